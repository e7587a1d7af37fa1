#pragma once
// The K-line chart of one instrument without a window: panes laid out in a
// rectangle, the visible range, one value axis per pane and the shared time
// axis, painted on any Canvas. Indicators reach the panes through
// PaneContentHook, so this view paints bars, axes, frames and titles only.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/registry_settings.h"
#include "chart/canvas.h"
#include "chart/chart_axis.h"
#include "chart/chart_layout.h"
#include "chart/coordinates.h"
#include "chart/kline_painter.h"
#include "marketdata/kline.h"

namespace hx {

// What a pane's formulas contribute. The view asks the hook of a pane for the
// value range of the visible bars, to paint inside the clipped plot and to
// paint its part of the title line.
class PaneContentHook {
 public:
  virtual ~PaneContentHook() = default;
  // Bars first..last of the series; none when the content has no values there.
  virtual std::optional<ValueRange> Range(const KLineSeries& series, int first, int last) = 0;
  virtual void Paint(Canvas& canvas, const KLineSeries& series, const TimeMapping& time, const ValueMapping& value,
                     const Rect& plot) = 0;
  // Title text from x on within the strip; returns the x after what it painted.
  virtual int PaintTitle(Canvas& canvas, const Rect& title, int x) = 0;
  // Values the pane's axis must show as its ticks instead of chosen ones
  // (a formula's axis lines); none: the axis chooses.
  virtual std::vector<double> GivenTicks() const { return {}; }
  // Main pane: one colour per bar of the series for the bars (a K-line
  // pattern), `colours` being what the bars use without one; empty: none.
  virtual std::vector<Colour> BarColours(const KLineSeries&, const KLineColours&) const { return {}; }
};

// Where a point of the view lies. kBorder: on the border below `pane`.
enum class ChartArea { kNone, kTitle, kPlot, kValueAxis, kTimeAxis, kBorder };
struct ChartHit {
  ChartArea area = ChartArea::kNone;
  int pane = -1;
  bool operator==(const ChartHit&) const = default;
};

// Another instrument's bars aligned to the main series: one entry per main
// bar, time 0 where the other has no bar at that time.
KLineSeries AlignOverlaySeries(const KLineSeries& main, const KLineSeries& other);
// The spread main − other for arbitrage (other aligned): where both closes
// are positive open and close are the differences and high / low the larger
// and smaller of the two; elsewhere all four repeat the last spread (0 before
// the first).
KLineSeries ArbitrageSeries(const KLineSeries& main, const KLineSeries& alignedOther);

// The last price shown right-aligned in the main title, written and coloured
// by the caller with the quote display rules every quote view shares.
struct TitleQuote {
  std::string text;
  Colour colour = 0;
};

class ChartView {
 public:
  // The settings are read while painting and must outlive the view.
  ChartView(const RegistrySettings& settings, ChartViewState state = {});

  const ChartViewState& state() const { return state_; }

  void SetInstrument(std::string nameUtf8, int decimals);
  void SetQuote(std::optional<TitleQuote> quote) { quote_ = std::move(quote); }
  const std::optional<TitleQuote>& quote() const { return quote_; }
  // A new or reloaded series: the visible range stays where the user left it,
  // or follows the newest bar when that was shown.
  void SetSeries(KLineSeries series);
  const KLineSeries& series() const { return series_; }
  // Takes over another view's zoom and position (a rebuilt view). With
  // newSeries (another period or instrument) the zoom stays and the newest
  // bars are shown.
  void KeepRangeFrom(const ChartView& other, bool newSeries);

  // Overlays: other instruments drawn on the main pane in the main chart
  // type, each in its palette colour. Series are aligned here.
  void AddOverlay(std::string nameUtf8, const KLineSeries& series);
  void SetOverlaySeries(size_t index, const KLineSeries& series);
  void ClearOverlays();
  size_t overlayCount() const { return overlays_.size(); }
  const KLineSeries& overlaySeries(size_t index) const { return overlays_[index].bars; }
  const ChartAxis& overlayAxis(size_t index) const { return overlays_[index].axis; }
  // Arbitrage: the title shows "套利分析 < main - other >" and no overlay is drawn.
  void SetArbitrage(std::string otherNameUtf8);
  bool arbitrage() const { return !arbitrageName_.empty(); }

  void SetMainChartType(MainChartType type) { chartType_ = type; }
  MainChartType mainChartType() const { return chartType_; }
  void SetCoordinateMode(int mode);
  CoordinateMode coordinateMode() const { return axes_[0].mode(); }
  // -1: no pane selected.
  void SetSelectedPane(int pane) { selectedPane_ = pane; }
  int selectedPane() const { return selectedPane_; }
  // Fill the time-axis strip with the highlight colour.
  void SetAxisStripFill(bool on) { axisStripFill_ = on; }

  // Not owned; null removes the pane's content. Panes beyond the count are ignored.
  void SetPaneContent(int pane, PaneContentHook* hook);
  // Re-reads the hooks' ranges, after their content changed.
  void Refresh() { UpdateAxes(); }

  // The chart font's metrics, with the font set on the canvas.
  static PaneMetrics MeasureMetrics(Canvas& canvas, const RegistrySettings& settings);
  void Layout(const Rect& area, const PaneMetrics& metrics);
  const std::vector<Rect>& paneRects() const { return paneRects_; }
  const std::vector<PaneLayout>& paneLayouts() const { return paneLayouts_; }

  bool ZoomIn();
  bool ZoomOut();
  void Scroll(int bars);
  const VisibleRange& visibleRange() const { return range_; }
  bool ZoomToSelection(int first, int last);
  bool RestoreZoom();
  // Right-button drag on the time axis.
  void BeginTimeAxisDrag(int x) { range_.BeginAxisDrag(x); }
  bool TimeAxisDragTo(int x);

  ChartHit HitTest(Point p) const;
  // The pane whose rectangle holds y; -1 outside.
  int PaneAt(int y) const;
  // Border below pane `upper` dragged to y, kept 30 pixels inside both panes.
  bool MoveBorder(int upper, int y);
  const PaneSplit& split() const { return split_; }

  // Value-axis drag of the main pane: the range moves with the pointer.
  bool DragMainRange(int fromY, int toY);
  // Right-button drag: the maximum changes by range * dy / pixel height
  // (dy downwards positive), the minimum stays.
  bool StretchMainRange(int dy);

  // Cross cursor: on/off, its bar and the pointer's row.
  void SetCrossCursor(bool on) { crossCursor_ = on; }
  bool crossCursor() const { return crossCursor_; }
  void SetCursor(int bar, int y);
  int cursorBar() const { return range_.cursor; }
  int cursorY() const { return cursorY_; }
  // Left / Right: one bar, scrolling at the ends of the visible range; with
  // the cursor off it appears at the last (Left) or first (Right) visible bar.
  // Returns whether anything changed.
  bool StepCursor(int delta);
  bool CursorHome();
  bool CursorEnd();
  // The range selection rectangle, painted dotted; none: no selection.
  void SetSelection(std::optional<Rect> r) { selection_ = r; }

  const ChartAxis& timeAxis() const { return timeAxis_; }
  const ChartAxis& valueAxis(int pane) const { return axes_[static_cast<size_t>(pane)]; }

  void Paint(Canvas& canvas) const;

 private:
  void UpdateAxes();
  void UpdateOverlayAxes(const std::optional<ValueRange>& mainRange);
  void PaintCursor(Canvas& canvas) const;
  void PaintSelectionFrame(Canvas& canvas, int pane) const;
  void PaintMainPane(Canvas& canvas) const;
  void PaintSubPane(Canvas& canvas, int pane) const;
  void PaintFrame(Canvas& canvas, int pane) const;
  PaneContentHook* Hook(int pane) const;

  const RegistrySettings& settings_;
  ChartViewState state_;
  KLineSeries series_;
  std::string name_;
  int decimals_ = 2;
  std::optional<TitleQuote> quote_;
  MainChartType chartType_ = MainChartType::kCandle;
  int selectedPane_ = -1;
  bool axisStripFill_ = true;

  VisibleRange range_;
  PaneSplit split_;
  Rect area_;
  PaneMetrics metrics_;
  std::vector<Rect> paneRects_;
  std::vector<PaneLayout> paneLayouts_;
  ChartAxis timeAxis_{AxisOrientation::kTime};
  std::vector<ChartAxis> axes_;
  std::vector<PaneContentHook*> hooks_;
  std::vector<bool> hasRange_;  // per pane: whether its axis holds a range to label

  struct Overlay {
    std::string name;
    KLineSeries source;  // as given; aligned again for every new main series
    KLineSeries bars;
    ChartAxis axis{AxisOrientation::kValue};
  };
  std::vector<Overlay> overlays_;
  std::string arbitrageName_;

  bool crossCursor_ = false;
  int cursorY_ = -1;
  std::optional<Rect> selection_;
};

}  // namespace hx
