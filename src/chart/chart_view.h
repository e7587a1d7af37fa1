#pragma once
// The K-line chart of one instrument without a window: panes laid out in a
// rectangle, the visible range, one value axis per pane and the shared time
// axis, painted on any Canvas. Indicators reach the panes through
// PaneContentHook, so this view paints bars, axes, frames and titles only.
#include <optional>
#include <string>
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
};

// The last quote shown right-aligned in the main title.
struct TitleQuote {
  double last = 0;
  double previousClose = 0;  // decides the up/down colour
};

class ChartView {
 public:
  // The settings are read while painting and must outlive the view.
  ChartView(const RegistrySettings& settings, ChartViewState state = {});

  const ChartViewState& state() const { return state_; }

  void SetInstrument(std::string nameUtf8, int decimals);
  void SetQuote(std::optional<TitleQuote> quote) { quote_ = quote; }
  // A new or reloaded series: the visible range stays where the user left it,
  // or follows the newest bar when that was shown.
  void SetSeries(KLineSeries series);
  const KLineSeries& series() const { return series_; }

  void SetMainChartType(MainChartType type) { chartType_ = type; }
  MainChartType mainChartType() const { return chartType_; }
  void SetCoordinateMode(int mode);
  CoordinateMode coordinateMode() const { return axes_[0].mode(); }
  // -1: no pane selected.
  void SetSelectedPane(int pane) { selectedPane_ = pane; }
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

  const ChartAxis& timeAxis() const { return timeAxis_; }
  const ChartAxis& valueAxis(int pane) const { return axes_[static_cast<size_t>(pane)]; }

  void Paint(Canvas& canvas) const;

 private:
  void UpdateAxes();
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
};

}  // namespace hx
