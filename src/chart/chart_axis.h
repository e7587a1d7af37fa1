#pragma once
// One axis of a chart pane: the horizontal time axis (bars to x) or a
// vertical value axis (values to y), with tick choice and labels. Label
// layout is computed by pure functions so it can be checked without a
// canvas; the Draw functions only paint what they return.
#include <functional>
#include <string>
#include <vector>

#include "app/registry_settings.h"
#include "chart/canvas.h"
#include "chart/coordinates.h"
#include "marketdata/kline.h"

namespace hx {

enum class AxisOrientation { kValue, kTime };

// Only kCoordLog changes the value-to-pixel mapping; the others change ticks and labels.
enum CoordinateMode : int {
  kCoordNormal = 0,
  kCoordPercent = 1,
  kCoordLog = 2,
  kCoordGolden = 3,
  kCoordGeometric = 4,
};
constexpr int kCoordinateModeCount = 5;
// Menu text of a mode, "" outside 0..4.
const char* CoordinateModeName(int mode);
// "分时" … "多日线" for periods 1..14, "" otherwise.
const char* PeriodName(int period);
// Boxed caption of a value-axis unit factor: "×10", "×1万", …; "" for 1.
std::string UnitFactorCaption(double factor);

// What tick choice needs from the series besides the axis's own range.
struct TickInputs {
  double percentBase = 0;    // open of the first visible bar; <= 0: no series
  double geometricBase = 0;  // close of the last visible bar
  int decimals = -1;         // price decimals of the instrument; < 0: unknown
};
// Bases taken from the bars first..last of a series (missing bars give 0).
TickInputs TickInputsFrom(const KLineSeries& series, int first, int last, int decimals = -1);

struct ValueAxisLabel {
  double tick = 0;   // tick value (percent in percent mode)
  int y = 0;
  std::string text;  // empty when the label is suppressed
};
struct ValueAxisLayout {
  std::vector<ValueAxisLabel> ticks;  // ticks inside the pixel range, top to bottom as listed
  double factor = 1;                  // labels show value / factor
  std::string caption;                // boxed "×…" caption, empty when factor is 1
  std::string format;                 // printf format of the labels
};

struct TimeAxisMark {
  enum Kind { kFullLine, kDayTick, kMonthTick };
  Kind kind = kFullLine;
  int x = 0;
  int bar = 0;
};
struct TimeAxisLabel {
  int x = 0;  // left edge of the text
  std::string text;
};
struct TimeAxisLayout {
  std::vector<TimeAxisMark> marks;
  std::vector<TimeAxisLabel> labels;
  std::string periodName;
};

class ChartAxis : public TimeMapping, public ValueMapping {
 public:
  explicit ChartAxis(AxisOrientation orientation = AxisOrientation::kValue);

  AxisOrientation orientation() const { return orientation_; }
  CoordinateMode mode() const { return mode_; }
  // Values outside 0..4 become normal.
  void SetMode(int mode);

  // Value axis: top and bottom y of the pixel range. Time axis: left of the
  // plot and left + plot width.
  void SetPixels(int start, int end);
  int startPixel() const { return start_; }
  int endPixel() const { return end_; }
  int pixelLength() const { return end_ - start_; }

  // Value axis: maximum = max(a, b), minimum = a; a degenerate range is
  // widened to ±10 % around a positive value, else 9..11.
  void SetRange(float a, float b);
  // Exact bounds, for dragging the range by hand.
  void SetBounds(float minimum, float maximum);
  float minimum() const { return minimum_; }
  float maximum() const { return maximum_; }
  float range() const { return range_; }
  double lnMinimum() const { return lnMinimum_; }
  double lnMaximum() const { return lnMaximum_; }

  // Time axis: the slots first .. first + visibleCount - 1, bars up to lastVisible.
  void SetVisibleRange(int first, int visibleCount, int lastVisible);
  int startMargin() const { return margin_; }
  int endMargin() const { return margin_; }

  // TimeMapping
  int BarToX(int bar) const override;
  int XToBar(int x) const override;
  int HalfBodyWidth() const override;
  double PixelsPerBar() const override { return scale_; }
  int FirstVisible() const override { return first_; }
  int LastVisible() const override { return lastVisible_; }

  // ValueMapping
  int ValueToY(double v) const override;
  double YToValue(int y) const override;

  // Value axis: re-chooses the ticks for the current range, length and mode.
  void ChooseTicks(const TickInputs& inputs);
  // Ticks given by the pane's formulas (their axis lines), labelled "%d";
  // the next ChooseTicks returns to automatic ticks.
  void SetGivenTicks(std::vector<double> ticks);
  bool givenTicks() const { return givenTicks_; }
  const std::vector<double>& ticks() const { return ticks_; }
  // Percent-mode base used by the last ChooseTicks (0 without a series).
  double percentBase() const { return percentBase_; }

  // Value-axis labels for a strip of the given rectangle; textHeight is the
  // chart font's line height.
  ValueAxisLayout LayOutValueLabels(const Rect& strip, int textHeight) const;
  void DrawValueAxis(Canvas& canvas, const Rect& strip, const Rect& plot, const RegistrySettings& settings) const;

  // Time-axis marks and labels over the visible bars; textWidth measures a label.
  TimeAxisLayout LayOutTimeLabels(const KLineSeries& series, int period, const Rect& strip,
                                  const std::function<int(const std::string&)>& textWidth) const;
  // nameBox: the part of the time-axis row under the value axis.
  void DrawTimeAxis(Canvas& canvas, const KLineSeries& series, int period, const Rect& strip, const Rect& plot,
                    const Rect& nameBox, const RegistrySettings& settings) const;

 private:
  void Recompute();

  AxisOrientation orientation_;
  CoordinateMode mode_ = kCoordNormal;
  float minimum_ = 9, maximum_ = 11, range_ = 2;
  double lnMinimum_ = 0, lnMaximum_ = 0;
  int start_ = 0, end_ = 0;
  int margin_ = 0;
  double scale_ = 0;
  int first_ = 0, visibleCount_ = 0, lastVisible_ = -1;
  std::vector<double> ticks_;
  bool givenTicks_ = false;
  double percentBase_ = 0;
};

}  // namespace hx
