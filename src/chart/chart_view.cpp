/*
 * Holds and lays out a K-line chart: a main pane with bars, a time axis and optional overlay or
 * arbitrage series, plus sub-panes whose content comes from PaneContentHook objects that the view
 * does not own. Each change of series, instrument, overlays, visible range, hooks or layout ends
 * in UpdateAxes. UpdateAxes maps the time axis onto the main plot, gives each pane a value range
 * merged from its bars and its hook, and chooses ticks; Paint and HitTest only read that state.
 * Layout must run before painting or hit testing does anything, since the pane rectangles and
 * layouts start empty. Free helpers align an overlay series to the main series by time and build a
 * spread series for arbitrage.
 */
#include "chart/chart_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "chart/chart_tips.h"

namespace hx {

namespace {

// Pointer confinement of a border drag, inside each neighbour.
constexpr int kBorderKeep = 30;
// A border is grabbed within this many pixels.
constexpr int kBorderGrab = 2;

// Open of the first bar with data at or after `first` (the percent base).
double FirstOpen(const KLineSeries& s, int first, int last) {
  // Skips bars with a zero time or a non-positive open, so the empty slots of an aligned overlay
  // never serve as a base. It returns 0 when no bar qualifies, which callers treat as having no
  // base.
  for (int i = std::max(first, 0); i <= last && i < s.count; ++i)
    if (s.bars[static_cast<size_t>(i)].time != 0 && s.bars[static_cast<size_t>(i)].open > 0)
      return s.bars[static_cast<size_t>(i)].open;
  return 0;
}

// Multiplies both ends by f; used to turn ranges into multiples of a base open and back.
ValueRange Scaled(const ValueRange& r, double f) { return {r.minimum * f, r.maximum * f}; }

}  // namespace

KLineSeries AlignOverlaySeries(const KLineSeries& main, const KLineSeries& other) {
  // Bar i of the result is the other series' bar with the same time, or an empty record. j only
  // moves forward, so both series must be in ascending time order; a main bar with time 0 always
  // gets an empty record. Example: main times 1,2,3 and other times 2,3 give empty, other[0],
  // other[1].
  KLineSeries out(main.period, std::max(main.count, 0));
  out.count = std::max(main.count, 0);
  int j = 0;
  for (int i = 0; i < out.count; ++i) {
    const int64_t t = main.bars[static_cast<size_t>(i)].time;
    while (j < other.count && other.bars[static_cast<size_t>(j)].time < t) ++j;
    KLineRecord& r = out.bars[static_cast<size_t>(i)];
    if (t != 0 && j < other.count && other.bars[static_cast<size_t>(j)].time == t)
      r = other.bars[static_cast<size_t>(j)];
    else
      r = KLineRecord{};
  }
  return out;
}

KLineSeries ArbitrageSeries(const KLineSeries& main, const KLineSeries& other) {
  // Volume and time stay those of the main bar.
  KLineSeries out = main;
  float spread = 0;
  for (int i = 0; i < out.count; ++i) {
    KLineRecord& r = out.bars[static_cast<size_t>(i)];
    const KLineRecord* o = i < other.count ? &other.bars[static_cast<size_t>(i)] : nullptr;
    // Where the other bar is missing or either close is not positive, all four prices carry the
    // last computed close spread (0 before the first), so the line stays flat across gaps.
    // Example: main open 10 and close 12 against other open 7 and close 8 give open 3, close 4,
    // high 4, low 3.
    if (o && r.close > 0 && o->close > 0) {
      const float open = r.open - o->open, close = r.close - o->close;
      r.open = open;
      r.close = close;
      r.high = std::max(open, close);
      r.low = std::min(open, close);
      spread = close;
    } else {
      r.open = r.high = r.low = r.close = spread;
    }
  }
  return out;
}

ChartView::ChartView(const RegistrySettings& settings, ChartViewState state)
    : settings_(settings), state_(std::move(state)) {
  // Normalise runs first so that the pane count below is usable. The split, axes, hooks and range
  // flags are then all sized to that count, with every hook null.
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
  // The count is clamped to 0..capacity before the visible range is reloaded. Each overlay is
  // realigned from its kept source, because alignment depends on the main bars' times.
  series_.count = std::clamp(series_.count, 0, series_.capacity());
  range_.Load(series_.count, std::max(1, settings_.option.Int(5)));
  for (Overlay& o : overlays_) o.bars = AlignOverlaySeries(series_, o.source);
  UpdateAxes();
}

void ChartView::KeepRangeFrom(const ChartView& other, bool newSeries) {
  range_ = other.range_;
  if (newSeries) range_.ForNewSeries();
  crossCursor_ = other.crossCursor_;
  // A selected pane beyond this view's pane count becomes -1. newSeries lets the copied range
  // adjust through ForNewSeries.
  selectedPane_ = other.selectedPane_ < state_.paneCount ? other.selectedPane_ : -1;
  UpdateAxes();
}

void ChartView::AddOverlay(std::string nameUtf8, const KLineSeries& series) {
  Overlay o;
  o.name = std::move(nameUtf8);
  o.source = series;
  // The source is kept so SetSeries can realign it later; the aligned copy is what gets painted.
  o.bars = AlignOverlaySeries(series_, series);
  overlays_.push_back(std::move(o));
  UpdateAxes();
}

void ChartView::SetOverlaySeries(size_t index, const KLineSeries& series) {
  // An index outside the overlays is ignored.
  if (index >= overlays_.size()) return;
  overlays_[index].source = series;
  overlays_[index].bars = AlignOverlaySeries(series_, series);
  UpdateAxes();
}

void ChartView::ClearOverlays() {
  // Clearing the arbitrage name as well leaves plain-overlay mode behind.
  overlays_.clear();
  arbitrageName_.clear();
  UpdateAxes();
}

// Only stores the name; the axes are refreshed by the next call that runs UpdateAxes.
void ChartView::SetArbitrage(std::string otherNameUtf8) { arbitrageName_ = std::move(otherNameUtf8); }

void ChartView::SetCoordinateMode(int mode) {
  // Only the main axis takes the mode; UpdateAxes copies it to the overlay axes.
  axes_[0].SetMode(mode);
  UpdateAxes();
}

void ChartView::SetPaneContent(int pane, PaneContentHook* hook) {
  // A pane outside 0..paneCount-1 is ignored. A null hook detaches the pane's content. The pointer
  // is not owned and must stay valid while attached.
  if (pane < 0 || pane >= state_.paneCount) return;
  hooks_[static_cast<size_t>(pane)] = hook;
  UpdateAxes();
}

// Does no bounds check; pane must lie in 0..paneCount-1.
PaneContentHook* ChartView::Hook(int pane) const { return hooks_[static_cast<size_t>(pane)]; }

PaneMetrics ChartView::MeasureMetrics(Canvas& canvas, const RegistrySettings& settings) {
  // Measures with the first configured font, the same font Paint sets, so the metrics match the
  // drawn text.
  canvas.SetFont(settings.fonts[0]);
  return PaneMetricsFor(canvas);
}

void ChartView::Layout(const Rect& area, const PaneMetrics& metrics) {
  area_ = area;
  metrics_ = metrics;
  paneRects_ = split_.Layout(area);
  paneLayouts_.clear();
  // Only the first pane is laid out as the main pane; HitTest and PaintMainPane use the time-axis
  // strip of that layout alone.
  for (size_t i = 0; i < paneRects_.size(); ++i) paneLayouts_.push_back(LayoutPane(paneRects_[i], metrics, i == 0));
  UpdateAxes();
}

bool ChartView::ZoomIn() {
  // The zoom and scroll commands recompute the axes only when the range reports a change.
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

bool ChartView::ZoomToSelection(int first, int last) {
  const bool changed = range_.ZoomToSelection(first, last);
  if (changed) UpdateAxes();
  return changed;
}

bool ChartView::RestoreZoom() {
  const bool changed = range_.RestoreZoom();
  if (changed) UpdateAxes();
  return changed;
}

bool ChartView::TimeAxisDragTo(int x) {
  // The drag is measured against the time axis's end pixel.
  const bool changed = range_.AxisDragTo(x, timeAxis_.endPixel());
  if (changed) UpdateAxes();
  return changed;
}

int ChartView::PaneAt(int y) const {
  for (size_t i = 0; i < paneRects_.size(); ++i)
    if (y >= paneRects_[i].top && y < paneRects_[i].bottom) return static_cast<int>(i);
  return -1;
}

ChartHit ChartView::HitTest(Point p) const {
  if (!area_.Contains(p)) return {};
  const int pane = PaneAt(p.y);
  if (pane < 0) return {};
  // The border with the pane below, or with the one above.
  const Rect& r = paneRects_[static_cast<size_t>(pane)];
  // The order of tests matters: the border bands win over the axis strips and the title. Example:
  // with a 2-pixel grab, a pane whose bottom is 200 reports its border for y 198 and 199. The
  // first pane's top and the last pane's bottom have no border.
  if (pane + 1 < static_cast<int>(paneRects_.size()) && p.y >= r.bottom - kBorderGrab) return {ChartArea::kBorder, pane};
  if (pane > 0 && p.y < r.top + kBorderGrab) return {ChartArea::kBorder, pane - 1};
  const PaneLayout& l = paneLayouts_[static_cast<size_t>(pane)];
  if (p.x >= l.valueAxis.left) return {ChartArea::kValueAxis, pane};
  if (pane == 0 && p.y >= l.timeAxis.top) return {ChartArea::kTimeAxis, 0};
  if (p.y < l.plot.top) return {ChartArea::kTitle, pane};
  return {ChartArea::kPlot, pane};
}

bool ChartView::MoveBorder(int upper, int y) {
  if (upper < 0 || upper + 1 >= static_cast<int>(paneRects_.size())) return false;
  const Rect& up = paneRects_[static_cast<size_t>(upper)];
  const Rect& low = paneRects_[static_cast<size_t>(upper + 1)];
  // Each neighbour keeps kBorderKeep pixels. Example: upper top 0 and lower bottom 300 confine y
  // to 30..270. Panes too short for that, or a split that refuses the move, give false; on success
  // the view is laid out again with the same metrics.
  const int lo = up.top + kBorderKeep, hi = low.bottom - kBorderKeep;
  if (lo > hi) return false;
  if (!split_.MoveBorder(upper, std::clamp(y, lo, hi), area_)) return false;
  Layout(area_, metrics_);
  return true;
}

bool ChartView::DragMainRange(int fromY, int toY) {
  ChartAxis& axis = axes_[0];
  ValueRange r{axis.minimum(), axis.maximum()};
  // The bounds shift by the value difference between the two rows; ticks are then chosen again for
  // the visible bars.
  if (!ShiftValueRange(r, axis.YToValue(fromY), axis.YToValue(toY))) return false;
  axis.SetBounds(static_cast<float>(r.minimum), static_cast<float>(r.maximum));
  axis.ChooseTicks(TickInputsFrom(series_, range_.firstVisible, range_.lastVisible, decimals_));
  return true;
}

bool ChartView::StretchMainRange(int dy) {
  ChartAxis& axis = axes_[0];
  const int pixels = axis.pixelLength();
  if (pixels <= 0) return false;
  const double minimum = axis.minimum(), maximum = axis.maximum();
  // Only the top moves, by dy pixels at the axis's value per pixel. Example: minimum 10, maximum
  // 20 over 100 pixels with dy 10 gives a top of 21. A non-finite top, a top or minimum beyond
  // kValueDragLimit, or a top not above the minimum is refused.
  const double top = maximum + (maximum - minimum) * dy / pixels;
  if (!std::isfinite(top) || top > kValueDragLimit || minimum < -kValueDragLimit || !(top > minimum)) return false;
  axis.SetBounds(static_cast<float>(minimum), static_cast<float>(top));
  axis.ChooseTicks(TickInputsFrom(series_, range_.firstVisible, range_.lastVisible, decimals_));
  return true;
}

void ChartView::SetCursor(int bar, int y) {
  // The bar is clamped into the visible bars only when the range has bars (lastIndex >= 0); the
  // row is always stored.
  if (range_.lastIndex >= 0) range_.cursor = std::clamp(bar, range_.firstVisible, std::max(range_.firstVisible, range_.lastVisible));
  cursorY_ = y;
}

bool ChartView::StepCursor(int delta) {
  if (range_.lastIndex < 0) return false;
  // The first step only turns the cross cursor on: on the last visible bar when moving left, on
  // the first when moving right.
  if (!crossCursor_) {
    crossCursor_ = true;
    range_.cursor = delta < 0 ? range_.lastVisible : range_.firstVisible;
    return true;
  }
  int bar = range_.cursor + delta;
  // Leaving the view on the left scrolls one bar, unless bar 0 is already shown; the cursor then
  // sits on the new edge bar.
  if (bar < range_.firstVisible) {
    if (range_.firstVisible == 0) return false;
    Scroll(-1);
    bar = range_.firstVisible;
  } else if (bar > range_.lastVisible) {
    // Scrolls only while the newest bar is not in view.
    if (range_.lastVisible >= range_.lastIndex) return false;
    Scroll(1);
    bar = range_.lastVisible;
  }
  range_.cursor = bar;
  return true;
}

bool ChartView::CursorHome() {
  // Both end keys do nothing without bars; otherwise they put the cursor on the first or last
  // visible bar.
  if (range_.lastIndex < 0) return false;
  range_.cursor = range_.firstVisible;
  return true;
}

bool ChartView::CursorEnd() {
  if (range_.lastIndex < 0) return false;
  range_.cursor = range_.lastVisible;
  return true;
}

void ChartView::UpdateOverlayAxes(const std::optional<ValueRange>& mainRange) {
  // Arbitrage mode leaves the main axis to UpdateAxes alone.
  if (overlays_.empty() || arbitrage()) return;
  const int first = range_.firstVisible, last = range_.lastVisible;
  ChartAxis& main = axes_[0];
  std::optional<ValueRange> all;
  if (main.mode() == kCoordPercent) {
    // Relative to each series' own first open, so that all start at one height.
    const double mainBase = FirstOpen(series_, first, last);
    if (mainRange && mainBase > 0) all = Scaled(*mainRange, 1 / mainBase);
    for (const Overlay& o : overlays_) {
      const double base = FirstOpen(o.bars, first, last);
      if (const auto r = BarValueRange(o.bars, first, last); r && base > 0) all = MergeRanges(all, Scaled(*r, 1 / base));
    }
    if (!all) return;
    if (mainBase > 0) {
      const ValueRange m = WidenTinyRange(Scaled(*all, mainBase));
      main.SetRange(static_cast<float>(m.minimum), static_cast<float>(m.maximum));
    }
    for (Overlay& o : overlays_) {
      const double base = FirstOpen(o.bars, first, last);
      const ValueRange r = WidenTinyRange(Scaled(*all, base > 0 ? base : mainBase));
      o.axis.SetRange(static_cast<float>(r.minimum), static_cast<float>(r.maximum));
    }
    return;
  }
  // Outside percent mode, the main axis and every overlay axis share one merged price range.
  all = mainRange;
  for (const Overlay& o : overlays_) all = MergeRanges(all, BarValueRange(o.bars, first, last));
  if (!all) return;
  const ValueRange r = WidenTinyRange(*all);
  main.SetRange(static_cast<float>(r.minimum), static_cast<float>(r.maximum));
  for (Overlay& o : overlays_) o.axis.SetRange(static_cast<float>(r.minimum), static_cast<float>(r.maximum));
}

void ChartView::UpdateAxes() {
  if (!paneLayouts_.empty()) {
    const PaneLayout& main = paneLayouts_[0];
    // The pixel mappings are set only once Layout has run.
    timeAxis_.SetPixels(main.plot.left, main.plot.right);
    // The pane's value range ends on the plot's last row: its bottom edge is
    // exclusive, and a minimum drawn there would be cut off by the plot's clip.
    for (size_t i = 0; i < axes_.size() && i < paneLayouts_.size(); ++i)
      axes_[i].SetPixels(paneLayouts_[i].valueTop, paneLayouts_[i].valueBottom - 1);
  }
  // The visible count is at least 1, so the time axis never receives zero bars.
  timeAxis_.SetVisibleRange(range_.firstVisible, std::max(1, range_.visibleCount), range_.lastVisible);

  const int first = range_.firstVisible, last = range_.lastVisible;
  for (int pane = 0; pane < state_.paneCount; ++pane) {
    // The main pane merges its bars' range with the hook's; sub-panes use the hook's range alone,
    // and hooks are asked only while there is data.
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
    if (pane == 0) {
      for (Overlay& o : overlays_) {
        // Overlays take the main axis's mode and pixels before UpdateOverlayAxes, which may
        // replace the main range with the merged one.
        o.axis.SetMode(axis.mode());
        o.axis.SetPixels(axis.startPixel(), axis.endPixel());
      }
      UpdateOverlayAxes(r ? std::optional<ValueRange>(WidenTinyRange(*r)) : std::nullopt);
    }
    axis.ChooseTicks(TickInputsFrom(series_, first, last, decimals_));
    if (PaneContentHook* hook = Hook(pane)) {
      // Ticks the hook gives replace the chosen ones only when there are any.
      std::vector<double> given = hook->GivenTicks();
      if (!given.empty()) axis.SetGivenTicks(std::move(given));
    }
  }
}

void ChartView::Paint(Canvas& canvas) const {
  // Nothing is drawn before Layout. The cursor is drawn last so that it lies over every pane and
  // the selection rectangle.
  if (paneLayouts_.empty()) return;
  canvas.SetFont(settings_.fonts[0]);
  PaintMainPane(canvas);
  for (int pane = 1; pane < static_cast<int>(paneLayouts_.size()); ++pane) PaintSubPane(canvas, pane);
  if (selection_) {
    canvas.SetPen(settings_.Color(kColorChartText), 1, PenStyle::kDot);
    canvas.SetNoBrush();
    canvas.Rectangle(*selection_);
  }
  if (crossCursor_) PaintCursor(canvas);
}

void ChartView::PaintSelectionFrame(Canvas& canvas, int pane) const {
  // Only the selected pane gets this frame.
  if (selectedPane_ != pane) return;
  // Inside the value-axis strip: 1 pixel in at the left and top, 2 at the
  // right and bottom.
  const Rect& strip = paneLayouts_[static_cast<size_t>(pane)].valueAxis;
  canvas.SetPen(settings_.Color(kColorAxisLine), 1, PenStyle::kSolid);
  canvas.SetNoBrush();
  canvas.Rectangle({strip.left + 1, strip.top + 1, strip.right - 1, strip.bottom - 1});
}

void ChartView::PaintCursor(Canvas& canvas) const {
  const int bar = range_.cursor;
  // Nothing is drawn when the cursor bar is outside the visible bars or beyond the data.
  if (series_.count <= 0 || bar < range_.firstVisible || bar > range_.lastVisible || bar >= series_.count) return;
  const Colour text = settings_.Color(kColorChartText), back = settings_.Color(kColorChartBack);
  const int x = timeAxis_.BarToX(bar);
  canvas.SetPen(text, 1, PenStyle::kSolid);
  for (const PaneLayout& l : paneLayouts_) canvas.Line({x, l.plot.top}, {x, l.plot.bottom - 1});
  const PaneLayout& main = paneLayouts_[0];

  // The date box on the time axis, sized for the widest date.
  const std::string date = CursorTimeBoxText(series_.bars[static_cast<size_t>(bar)].time, state_.period);
  // The box is sized from a fixed sample date, so its width does not change as the cursor moves.
  // It is then clamped inside the time-axis strip.
  const int boxWidth = canvas.MeasureText("99/08/24,四").width + 4;
  const Rect& strip = main.timeAxis;
  int left = std::clamp(x - boxWidth / 2, strip.left, std::max(strip.left, strip.right - boxWidth));
  const Rect timeBox{left, strip.top, left + boxWidth, strip.top + metrics_.timeAxisHeight};
  canvas.SetBrush(back);
  canvas.Rectangle(timeBox);
  canvas.SetTextColour(text);
  canvas.Text({(timeBox.left + timeBox.right) / 2, timeBox.top + 1}, date, kAlignHCenter | kAlignTop);

  // The row and its value on the axis of the pane under the pointer.
  const int pane = PaneAt(cursorY_);
  if (pane < 0) return;
  const PaneLayout& l = paneLayouts_[static_cast<size_t>(pane)];
  // The horizontal line and value box appear only while the pointer row lies inside a pane's plot.
  if (cursorY_ < l.plot.top || cursorY_ >= l.plot.bottom) return;
  canvas.SetPen(text, 1, PenStyle::kSolid);
  canvas.Line({l.plot.left, cursorY_}, {l.plot.right - 1, cursorY_});
  const ChartAxis& axis = axes_[static_cast<size_t>(pane)];
  const double v = axis.YToValue(cursorY_);
  char label[64];
  // The main pane uses the instrument's decimals, capped at 8; sub-panes always use two.
  const int decimals = pane == 0 ? std::clamp(decimals_, 0, 8) : 2;
  std::snprintf(label, sizeof label, "%.*f", decimals, v);
  const int h = metrics_.timeAxisHeight;
  const Rect valueBox{l.valueAxis.left, cursorY_ - h / 2, l.valueAxis.right, cursorY_ - h / 2 + h};
  canvas.SetBrush(back);
  canvas.Rectangle(valueBox);
  canvas.Text({valueBox.right - 2, cursorY_}, label, kAlignRight | kAlignVCenter);
}

void ChartView::PaintFrame(Canvas& canvas, int pane) const {
  const Rect& r = paneRects_[static_cast<size_t>(pane)];
  const PaneLayout& p = paneLayouts_[static_cast<size_t>(pane)];
  canvas.SetPen(settings_.Color(kColorAxisLine), 1, PenStyle::kSolid);
  canvas.SetBrush(settings_.Color(kColorChartBack));
  // The whole pane is filled with the background and framed in the axis-line colour before
  // anything else is drawn on it.
  canvas.Rectangle(r);
  // The value-axis strip's border with the plot and title.
  canvas.Line({p.valueAxis.left, r.top}, {p.valueAxis.left, r.bottom - 1});
}

void ChartView::PaintMainPane(Canvas& canvas) const {
  const PaneLayout& p = paneLayouts_[0];
  const Rect& pane = paneRects_[0];
  const ChartAxis& value = axes_[0];
  // The order is frame, time axis, value axis, then, clipped to the plot, high/low marks, bars,
  // hook content and overlays, and last the title.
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
    options.bounds = p.plot;
    if (chartType_ == MainChartType::kCandle || chartType_ == MainChartType::kBar)
      PaintHighLowMarks(canvas, series_, timeAxis_, value, options);
    std::vector<Colour> barColours;
    if (PaneContentHook* hook = Hook(0)) {
      // Bars and price lines are drawn in one colour where the pattern does
      // not hold; candles keep their rising and falling colours.
      KLineColours usual = options.colours;
      if (chartType_ == MainChartType::kBar || chartType_ == MainChartType::kPriceLine)
        usual.up = usual.flat = usual.down = usual.ohlc;
      // An empty result leaves the bars in their normal colours. barColours is a local, so options
      // point at it only for the PaintBars call below.
      barColours = hook->BarColours(series_, usual);
    }
    if (!barColours.empty()) options.barColours = &barColours;
    PaintBars(canvas, series_, timeAxis_, value, options);
    if (PaneContentHook* hook = Hook(0)) hook->Paint(canvas, series_, timeAxis_, value, p.plot);
    if (!arbitrage()) {
      for (size_t i = 0; i < overlays_.size(); ++i) {
        KLinePaintOptions o = options;
        // Each overlay is drawn in one colour, cycling through 16 indicator colours, on its own
        // axis and without the hook's bar colours.
        const Colour c = settings_.Color(kColorIndicator1 + static_cast<int>(i % 16));
        o.colours.up = o.colours.flat = o.colours.down = o.colours.ohlc = c;
        o.barColours = nullptr;
        PaintBars(canvas, overlays_[i].bars, timeAxis_, overlays_[i].axis, o);
      }
    }
  }
  canvas.ResetClip();
  PaintSelectionFrame(canvas, 0);

  // Title line: name, "no data" or the formulas' titles, last price on the right.
  const Rect& title = p.title;
  int x = title.left + 2;
  canvas.SetTextColour(settings_.Color(kColorChartText));
  if (!name_.empty()) {
    canvas.Text({x, title.top}, name_, kAlignLeft | kAlignTop);
    x += canvas.MeasureText(name_).width + canvas.MeasureText(" ").width;
  }
  if (!hasData) {
    // Without data the title stops here, so neither the hook's title nor the quote is drawn.
    canvas.Text({x, title.top}, "无数据", kAlignLeft | kAlignTop);
    return;
  }
  if (!overlays_.empty()) {
    // "叠加 < name name >", or "套利分析 < main - other >".
    auto piece = [&](const std::string& text, Colour colour) {
      canvas.SetTextColour(colour);
      canvas.Text({x, title.top}, text, kAlignLeft | kAlignTop);
      // Each piece moves x by its measured width, so the hook's title starts after the overlay
      // names.
      x += canvas.MeasureText(text).width;
    };
    const Colour text = settings_.Color(kColorChartText);
    piece(arbitrage() ? "套利分析 < " : "叠加 < ", text);
    if (arbitrage()) {
      piece(name_ + " - " + arbitrageName_ + " ", settings_.Color(kColorIndicator1));
    } else {
      for (size_t i = 0; i < overlays_.size(); ++i)
        piece(overlays_[i].name + " ", settings_.Color(kColorIndicator1 + static_cast<int>(i % 16)));
    }
    piece("> ", text);
    canvas.SetTextColour(text);
  }
  if (PaneContentHook* hook = Hook(0)) hook->PaintTitle(canvas, title, x);
  if (quote_ && !quote_->text.empty()) {
    canvas.SetTextColour(quote_->colour);
    // The quote is right-aligned at the title's right edge.
    canvas.Text({title.right - 2, title.top}, quote_->text, kAlignRight | kAlignTop);
  }
}

void ChartView::PaintSubPane(Canvas& canvas, int pane) const {
  const PaneLayout& p = paneLayouts_[static_cast<size_t>(pane)];
  PaintFrame(canvas, pane);
  PaneContentHook* hook = Hook(pane);
  // The value axis is drawn only once this pane has had a range and a hook is attached. The
  // content needs data, while the title is drawn whenever there is a hook.
  if (hasRange_[static_cast<size_t>(pane)] && hook) {
    const Rect strip{p.valueAxis.left, p.valueTop, p.valueAxis.right, p.valueBottom};
    axes_[static_cast<size_t>(pane)].DrawValueAxis(canvas, strip, p.plot, settings_);
  }
  canvas.SetClip(p.plot);
  if (hook && series_.count > 0) hook->Paint(canvas, series_, timeAxis_, axes_[static_cast<size_t>(pane)], p.plot);
  canvas.ResetClip();
  PaintSelectionFrame(canvas, pane);
  if (hook) {
    canvas.SetTextColour(settings_.Color(kColorChartText));
    hook->PaintTitle(canvas, p.title, p.title.left + 2);
  }
}

}  // namespace hx
