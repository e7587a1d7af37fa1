#pragma once
// The two mappings painting needs, kept apart from the axes that compute
// them so that painters can be tested with simple stand-ins.
#include <algorithm>
#include <cmath>

namespace hx {

// The integer part of v as an integer type can hold it: damaged data can
// give values far outside any integer, and NaN, which count as 0.
inline long long TruncSaturated(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<long long>(std::trunc(std::clamp(v, -9.0e18, 9.0e18)));
}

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
