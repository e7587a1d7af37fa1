#include "chart/chart_view.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace hx {

ChartView::ChartView(const RegistrySettings& settings, ChartViewState state)
    : settings_(settings), state_(std::move(state)) {
  state_.Normalise();
  split_ = PaneSplit::FromSettings(settings_, state_.paneCount);
  axes_.resize(static_cast<size_t>(state_.paneCount));
  hooks_.assign(static_cast<size_t>(state_.paneCount), nullptr);
  hasRange_.assign(static_cast<size_t>(state_.paneCount), false);
  UpdateAxes();
}

void ChartView::SetInstrument(std::string nameUtf8, int decimals) {
  name_ = std::move(nameUtf8);
  decimals_ = decimals;
  UpdateAxes();
}

void ChartView::SetSeries(KLineSeries series) {
  series_ = std::move(series);
  series_.count = std::clamp(series_.count, 0, series_.capacity());
  range_.Load(series_.count, std::max(1, settings_.option.Int(5)));
  UpdateAxes();
}

void ChartView::SetCoordinateMode(int mode) {
  axes_[0].SetMode(mode);
  UpdateAxes();
}

void ChartView::SetPaneContent(int pane, PaneContentHook* hook) {
  if (pane < 0 || pane >= state_.paneCount) return;
  hooks_[static_cast<size_t>(pane)] = hook;
  UpdateAxes();
}

PaneContentHook* ChartView::Hook(int pane) const { return hooks_[static_cast<size_t>(pane)]; }

PaneMetrics ChartView::MeasureMetrics(Canvas& canvas, const RegistrySettings& settings) {
  canvas.SetFont(settings.fonts[0]);
  return PaneMetricsFor(canvas);
}

void ChartView::Layout(const Rect& area, const PaneMetrics& metrics) {
  area_ = area;
  metrics_ = metrics;
  paneRects_ = split_.Layout(area);
  paneLayouts_.clear();
  for (size_t i = 0; i < paneRects_.size(); ++i) paneLayouts_.push_back(LayoutPane(paneRects_[i], metrics, i == 0));
  UpdateAxes();
}

bool ChartView::ZoomIn() {
  const bool changed = range_.ZoomIn();
  if (changed) UpdateAxes();
  return changed;
}

bool ChartView::ZoomOut() {
  const bool changed = range_.ZoomOut();
  if (changed) UpdateAxes();
  return changed;
}

void ChartView::Scroll(int bars) {
  range_.Scroll(bars);
  UpdateAxes();
}

void ChartView::UpdateAxes() {
  if (!paneLayouts_.empty()) {
    const PaneLayout& main = paneLayouts_[0];
    timeAxis_.SetPixels(main.plot.left, main.plot.right);
    // The pane's value range ends on the plot's last row: its bottom edge is
    // exclusive, and a minimum drawn there would be cut off by the plot's clip.
    for (size_t i = 0; i < axes_.size() && i < paneLayouts_.size(); ++i)
      axes_[i].SetPixels(paneLayouts_[i].valueTop, paneLayouts_[i].valueBottom - 1);
  }
  timeAxis_.SetVisibleRange(range_.firstVisible, std::max(1, range_.visibleCount), range_.lastVisible);

  const int first = range_.firstVisible, last = range_.lastVisible;
  for (int pane = 0; pane < state_.paneCount; ++pane) {
    std::optional<ValueRange> r = pane == 0 ? BarValueRange(series_, first, last) : std::nullopt;
    if (PaneContentHook* hook = Hook(pane); hook && series_.count > 0)
      r = MergeRanges(r, hook->Range(series_, first, last));
    ChartAxis& axis = axes_[static_cast<size_t>(pane)];
    // Without values the axis keeps its last range.
    if (r) {
      const ValueRange wide = WidenTinyRange(*r);
      axis.SetRange(static_cast<float>(wide.minimum), static_cast<float>(wide.maximum));
      hasRange_[static_cast<size_t>(pane)] = true;
    }
    axis.ChooseTicks(TickInputsFrom(series_, first, last, decimals_));
    if (PaneContentHook* hook = Hook(pane)) {
      std::vector<double> given = hook->GivenTicks();
      if (!given.empty()) axis.SetGivenTicks(std::move(given));
    }
  }
}

void ChartView::Paint(Canvas& canvas) const {
  if (paneLayouts_.empty()) return;
  canvas.SetFont(settings_.fonts[0]);
  PaintMainPane(canvas);
  for (int pane = 1; pane < static_cast<int>(paneLayouts_.size()); ++pane) PaintSubPane(canvas, pane);
}

void ChartView::PaintFrame(Canvas& canvas, int pane) const {
  const Rect& r = paneRects_[static_cast<size_t>(pane)];
  const PaneLayout& p = paneLayouts_[static_cast<size_t>(pane)];
  canvas.SetPen(settings_.Color(kColorAxisLine), 1, PenStyle::kSolid);
  canvas.SetBrush(settings_.Color(kColorChartBack));
  canvas.Rectangle(r);
  // The value-axis strip's border with the plot and title.
  canvas.Line({p.valueAxis.left, r.top}, {p.valueAxis.left, r.bottom - 1});
}

void ChartView::PaintMainPane(Canvas& canvas) const {
  const PaneLayout& p = paneLayouts_[0];
  const Rect& pane = paneRects_[0];
  const ChartAxis& value = axes_[0];
  PaintFrame(canvas, 0);

  if (axisStripFill_) canvas.FillRect(p.timeAxis, settings_.Color(kColorHighlightBack));
  canvas.SetPen(settings_.Color(kColorAxisLine), 1, PenStyle::kSolid);
  canvas.Line({pane.left, p.timeAxis.top}, {pane.right - 1, p.timeAxis.top});
  const Rect nameBox{p.valueAxis.left, p.timeAxis.top, p.valueAxis.right, p.timeAxis.bottom};
  timeAxis_.DrawTimeAxis(canvas, series_, state_.period, p.timeAxis, p.plot, nameBox, settings_);

  const Rect strip{p.valueAxis.left, p.valueTop, p.valueAxis.right, p.valueBottom};
  value.DrawValueAxis(canvas, strip, p.plot, settings_);

  canvas.SetClip(p.plot);
  const bool hasData = series_.count > 0;
  if (hasData) {
    KLinePaintOptions options;
    options.type = chartType_;
    options.colours = KLineColours::From(settings_);
    options.decimals = decimals_;
    if (chartType_ == MainChartType::kCandle || chartType_ == MainChartType::kBar)
      PaintHighLowMarks(canvas, series_, timeAxis_, value, options);
    PaintBars(canvas, series_, timeAxis_, value, options);
    if (PaneContentHook* hook = Hook(0)) hook->Paint(canvas, series_, timeAxis_, value, p.plot);
  }
  if (selectedPane_ == 0) {
    canvas.SetPen(settings_.Color(kColorChartText), 1, PenStyle::kDot);
    canvas.SetNoBrush();
    canvas.Rectangle(p.plot);
  }
  canvas.ResetClip();

  // Title line: name, "no data" or the formulas' titles, last price on the right.
  const Rect& title = p.title;
  int x = title.left + 2;
  canvas.SetTextColour(settings_.Color(kColorChartText));
  if (!name_.empty()) {
    canvas.Text({x, title.top}, name_, kAlignLeft | kAlignTop);
    x += canvas.MeasureText(name_).width + canvas.MeasureText(" ").width;
  }
  if (!hasData) {
    canvas.Text({x, title.top}, "无数据", kAlignLeft | kAlignTop);
    return;
  }
  if (PaneContentHook* hook = Hook(0)) hook->PaintTitle(canvas, title, x);
  if (quote_) {
    const double last = quote_->last, previous = quote_->previousClose;
    const int colour = last > previous ? kColorUpBar : last < previous ? kColorDownBar : kColorFlatBar;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals_, 0, 8), last);
    canvas.SetTextColour(settings_.Color(colour));
    canvas.Text({title.right - 2, title.top}, text, kAlignRight | kAlignTop);
  }
}

void ChartView::PaintSubPane(Canvas& canvas, int pane) const {
  const PaneLayout& p = paneLayouts_[static_cast<size_t>(pane)];
  PaintFrame(canvas, pane);
  PaneContentHook* hook = Hook(pane);
  if (hasRange_[static_cast<size_t>(pane)] && hook) {
    const Rect strip{p.valueAxis.left, p.valueTop, p.valueAxis.right, p.valueBottom};
    axes_[static_cast<size_t>(pane)].DrawValueAxis(canvas, strip, p.plot, settings_);
  }
  canvas.SetClip(p.plot);
  if (hook && series_.count > 0) hook->Paint(canvas, series_, timeAxis_, axes_[static_cast<size_t>(pane)], p.plot);
  if (selectedPane_ == pane) {
    canvas.SetPen(settings_.Color(kColorChartText), 1, PenStyle::kDot);
    canvas.SetNoBrush();
    canvas.Rectangle(p.plot);
  }
  canvas.ResetClip();
  if (hook) {
    canvas.SetTextColour(settings_.Color(kColorChartText));
    hook->PaintTitle(canvas, p.title, p.title.left + 2);
  }
}

}  // namespace hx
