#pragma once
// Geometry and state of the K-line view that does not depend on a window:
// the persisted view state, pane metrics, the split of the chart area into
// panes, each pane's strips, the visible bar range and the main pane's
// value range.
#include <optional>
#include <string>
#include <vector>

#include "app/registry_settings.h"
#include "chart/canvas.h"
#include "marketdata/kline.h"

namespace hx {

inline constexpr const char* kDefaultFormulaList = "MA;VOL;MACD;KDJ;RSI;ARBR;";
inline constexpr int kMaxPanes = 6;

// What a page keeps of its view; Normalise() repairs what a damaged or old
// page file may hold.
struct ChartViewState {
  int period = kPeriodDay;
  int paneCount = 3;
  std::string formulaList = kDefaultFormulaList;

  void Normalise();
  // The main pane's formula, or "" when the list names "K" (bars only) or nothing.
  std::string MainFormula() const;
  // Name for sub-chart i (1..paneCount-1), "" when the list is too short.
  std::string SubFormula(int i) const;
};

// The list split at ";"; a trailing ";" adds no empty name.
std::vector<std::string> SplitFormulaList(const std::string& list);

// Sizes derived from the chart font's "8" (w wide, h high).
struct PaneMetrics {
  int axisWidth = 0;       // value axis, right of every pane
  int titleHeight = 0;
  int timeAxisHeight = 0;  // main pane only
  int bottomMargin = 0;
};
PaneMetrics PaneMetricsFor(int digitWidth, int digitHeight);
PaneMetrics PaneMetricsFor(Canvas& canvas);  // with the canvas's current font

// Weights of the panes for a pane count (1..6, anything else as 3).
std::vector<double> DefaultPaneWeights(int paneCount);

// Fractions of the chart area's height, main pane first (about 1 in sum).
class PaneSplit {
 public:
  explicit PaneSplit(int paneCount = 3);  // the default weights
  // The weights kept in "ChartSplitPos": a row of six floats per pane count
  // 2..6 starting at (count - 2) * 6; damaged rows give the defaults.
  static PaneSplit FromSettings(const RegistrySettings& settings, int paneCount);
  void StoreIn(RegistrySettings& settings) const;  // main pane's weight written as 1

  int paneCount() const { return static_cast<int>(fractions_.size()); }
  const std::vector<double>& fractions() const { return fractions_; }

  // Bottom-up floor(H * fraction); the main pane takes what is left on top.
  std::vector<Rect> Layout(const Rect& area) const;
  // Moves the border below pane `upper` to y (clamped so that both panes keep
  // at least one pixel); only the two fractions concerned change.
  bool MoveBorder(int upper, int y, const Rect& area);

 private:
  std::vector<double> fractions_;
};

struct PaneLayout {
  Rect plot;
  Rect valueAxis;
  int valueTop = 0, valueBottom = 0;  // the value axis's pixel range
  Rect timeAxis;                      // empty unless main pane
  Rect title;
};
PaneLayout LayoutPane(const Rect& pane, const PaneMetrics& metrics, bool mainPane);

// The bar slots across the plot.
class VisibleRange {
 public:
  // A new or reloaded series of `count` bars. While fewer than 10 slots are
  // shown the range is chosen afresh from defaultVisibleBars; otherwise it
  // stays where the user left it, or follows the newest bar if that was shown.
  void Load(int count, int defaultVisibleBars);
  void Reset() { *this = VisibleRange(); }
  // A different series follows (new period or instrument): the zoom stays
  // (narrowed to the bars when they are fewer), the next Load with bars
  // shows the newest bars with the empty slots on the right.
  void ForNewSeries();

  bool ZoomOut();
  bool ZoomIn();
  void Scroll(int bars);

  // Time-axis drag: press at x, then moves; rightEnd is the axis's right pixel.
  void BeginAxisDrag(int x);
  bool AxisDragTo(int x, int rightEnd);

  // Bars s..e (at least 10); the range before the first of these is remembered.
  bool ZoomToSelection(int s, int e);
  bool RestoreZoom();
  bool zoomed() const { return saved_.has_value(); }

  int AxisMinimum() const { return firstVisible; }
  int AxisMaximum() const { return firstVisible + visibleCount - 1; }

  int lastIndex = -1;
  int firstVisible = 0;
  int lastVisible = -1;
  int visibleCount = 0;
  int cursor = -1;

 private:
  struct Saved {
    int first, last, count;
  };
  void KeepRightEdge(int newCount);
  std::optional<Saved> saved_;
  bool newSeries_ = false;
  int dragStartX_ = 0, dragStartCount_ = 0, dragLastX_ = 0;
  bool dragging_ = false;
};

struct ValueRange {
  double minimum = 0, maximum = 0;
  bool operator==(const ValueRange&) const = default;
};

// Lowest non-zero low and highest high of bars first..last, skipping bars of
// time 0; none when no bar counts.
std::optional<ValueRange> BarValueRange(const KLineSeries& series, int first, int last);
std::optional<ValueRange> MergeRanges(const std::optional<ValueRange>& a, const std::optional<ValueRange>& b);
// A range too small to divide by is opened up around its values.
ValueRange WidenTinyRange(ValueRange r);

inline constexpr double kValueDragLimit = 9999999;
// Shifts the range by the value under the previous pointer position minus
// the value under the current one; refused past +-9999999.
bool ShiftValueRange(ValueRange& r, double previousValue, double currentValue);

}  // namespace hx
