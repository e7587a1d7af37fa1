#pragma once
// The two mappings painting needs, kept apart from the axes that compute
// them so that painters can be tested with simple stand-ins.
namespace hx {

// Bars to pixels along the time axis.
class TimeMapping {
 public:
  virtual ~TimeMapping() = default;
  virtual int BarToX(int bar) const = 0;     // centre of the bar's slot
  virtual int XToBar(int x) const = 0;       // nearest bar slot (may lie outside the series)
  virtual int HalfBodyWidth() const = 0;     // candle body half-width
  virtual double PixelsPerBar() const = 0;
  virtual int FirstVisible() const = 0;
  virtual int LastVisible() const = 0;       // last bar with data in the visible range
};

// Values to pixels along a value axis.
class ValueMapping {
 public:
  virtual ~ValueMapping() = default;
  virtual int ValueToY(double v) const = 0;
  virtual double YToValue(int y) const = 0;
};

}  // namespace hx
