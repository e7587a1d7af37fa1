/*
 * Computes the K-line view's geometry and state, none of which depends on a window. It repairs
 * persisted view state and splits its formula list, derives pane metrics from the font's digit
 * size, divides the chart area into panes by stored fractions, lays out each pane's strips, tracks
 * the visible bar window and finds the value range of the visible bars. PaneSplit fractions come
 * from RegistrySettings or the defaults and go back with StoreIn. Layout and MoveBorder read the
 * same fractions, so a moved border shows on the next Layout. VisibleRange keeps firstVisible,
 * visibleCount and lastVisible consistent after each call, placing the newest bar kEmptySlots
 * before the right end when it follows that bar.
 */
#include "chart/chart_layout.h"

#include <algorithm>
#include <utility>
#include <cmath>

namespace hx {

namespace {

// Fewest slots that ZoomIn, AxisDragTo and ZoomToSelection allow. Load also treats a visibleCount
// below this as unset and picks the range afresh.
constexpr int kMinZoomBars = 10;
// Slots left empty right of the newest bar when the range is placed on it. With 100 bars and 50
// slots, firstVisible = 99 - 50 + 1 + 5 = 55, so slots 55..104 show bars 55..99 and then five
// empty slots.
constexpr int kEmptySlots = 5;
constexpr int kSplitRow = 6;  // floats per pane count in "ChartSplitPos"
constexpr double kTinyRange = 1.1754944e-38;

// When lo exceeds hi the result is lo.
int ClampInt(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// Bars with time 0 count as empty slots and are skipped by BarValueRange.
bool Valid(const KLineRecord& r) {
  return r.time != 0;
}

}  // namespace

// --- view state -------------------------------------------------------------

void ChartViewState::Normalise() {
  if (period < kPeriodIntraday || period > kPeriodDayN) period = kPeriodDay;
  if (paneCount < 1 || paneCount > kMaxPanes) paneCount = 3;
  if (formulaList.empty()) formulaList = kDefaultFormulaList;
}

// Empty names between two ';' are kept, so "MA;;VOL" gives MA, "", VOL. An empty list gives no
// names.
std::vector<std::string> SplitFormulaList(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = list.find(';', start);
    if (end == std::string::npos) {
      names.push_back(list.substr(start));
      break;
    }
    names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string ChartViewState::MainFormula() const {
  const std::vector<std::string> names = SplitFormulaList(formulaList);
  // The first name belongs to the main pane; "K" there means bars only, so no formula is returned.
  if (names.empty() || names[0] == "K") return "";
  return names[0];
}

std::string ChartViewState::SubFormula(int i) const {
  const std::vector<std::string> names = SplitFormulaList(formulaList);
  // Index 0 is the main pane, so sub-charts start at 1.
  if (i < 1 || i >= static_cast<int>(names.size())) return "";
  return names[static_cast<size_t>(i)];
}

// --- metrics and layout -----------------------------------------------------

PaneMetrics PaneMetricsFor(int digitWidth, int digitHeight) {
  // Negative sizes count as 0. With an "8" measuring 8 by 14, the axis is 56 wide, the title and
  // time axis are 16 high each, and the bottom margin is 8.
  const int w = std::max(0, digitWidth), h = std::max(0, digitHeight);
  return {7 * w, h + 2, h + 2, h / 2 + 1};
}

PaneMetrics PaneMetricsFor(Canvas& canvas) {
  const TextSize s = canvas.MeasureText("8");
  return PaneMetricsFor(s.width, s.height);
}

// The main pane weighs 1 and the sub panes share the rest; 3 and any unlisted count take the
// three-pane default.
std::vector<double> DefaultPaneWeights(int paneCount) {
  switch (paneCount) {
    case 1: return {1};
    case 2: return {1, 0.3};
    case 4: return {1, 0.22, 0.22, 0.22};
    case 5: return {1, 0.18, 0.18, 0.18, 0.18};
    case 6: return {1, 0.15, 0.15, 0.15, 0.15, 0.15};
    default: return {1, 0.23, 0.23};
  }
}

namespace {

// Normalises the weights to sum 1, so {1, 0.23, 0.23} gives about 0.685, 0.158 and 0.158.
std::vector<double> ToFractions(const std::vector<double>& weights) {
  double sum = 0;
  for (double w : weights) sum += w;
  std::vector<double> f;
  for (double w : weights) f.push_back(w / sum);
  return f;
}

}  // namespace

PaneSplit::PaneSplit(int paneCount) : fractions_(ToFractions(DefaultPaneWeights(paneCount))) {}

// A single pane keeps its default fraction of 1. For more panes the stored row is used only if
// every weight is finite, positive and at most 1e6; otherwise the defaults stay.
PaneSplit PaneSplit::FromSettings(const RegistrySettings& settings, int paneCount) {
  PaneSplit split(paneCount);
  const int n = split.paneCount();
  if (n < 2) return split;
  std::vector<double> weights;
  for (int i = 0; i < n; ++i) {
    // The row for n panes starts at (n - 2) * 6, so three panes read indices 6, 7 and 8.
    const double w = settings.splitRatios[static_cast<size_t>((n - 2) * kSplitRow + i)];
    if (!std::isfinite(w) || w <= 0 || w > 1e6) return split;
    weights.push_back(w);
  }
  split.fractions_ = ToFractions(weights);
  return split;
}

void PaneSplit::StoreIn(RegistrySettings& settings) const {
  const int n = paneCount();
  // Weights are stored relative to the main pane, so its own entry is 1. A non-positive main
  // fraction cannot serve as the divisor, so nothing is written then.
  if (n < 2 || fractions_[0] <= 0) return;
  for (int i = 0; i < n; ++i)
    settings.splitRatios[static_cast<size_t>((n - 2) * kSplitRow + i)] =
        static_cast<float>(fractions_[static_cast<size_t>(i)] / fractions_[0]);
}

// Sub panes are stacked from the bottom upward, each floor(height * fraction) tall but never above
// area.top. Pane 0 gets the top part that remains, so rounding losses go to the main pane. With
// height 400 and fractions 0.685, 0.158 and 0.158, each sub pane gets 63 rows and the main pane
// 274.
std::vector<Rect> PaneSplit::Layout(const Rect& area) const {
  const int n = paneCount();
  const int height = std::max(0, area.height());
  std::vector<Rect> rects(static_cast<size_t>(n));
  int bottom = area.top + height;
  for (int i = n - 1; i >= 1; --i) {
    const int h = static_cast<int>(std::floor(height * fractions_[static_cast<size_t>(i)]));
    const int top = std::max(area.top, bottom - h);
    rects[static_cast<size_t>(i)] = {area.left, top, area.right, bottom};
    bottom = top;
  }
  rects[0] = {area.left, area.top, area.right, bottom};
  return rects;
}

bool PaneSplit::MoveBorder(int upper, int y, const Rect& area) {
  const int n = paneCount();
  const int height = area.height();
  // Only a border between two existing panes can move, and an area without height gives no pixels
  // to map to.
  if (upper < 0 || upper + 1 >= n || height <= 0) return false;
  const std::vector<Rect> rects = Layout(area);
  const Rect& up = rects[static_cast<size_t>(upper)];
  const Rect& low = rects[static_cast<size_t>(upper + 1)];
  // The new border must leave each of the two panes at least one row.
  const int lo = up.top + 1, hi = low.bottom - 1;
  if (lo > hi) return false;
  y = ClampInt(y, lo, hi);
  const size_t u = static_cast<size_t>(upper), l = u + 1;
  // Half a pixel more, so that flooring gives back exactly the dragged heights;
  // the main pane's height is whatever the others leave.
  const double both = fractions_[u] + fractions_[l];
  // With height 400, low.bottom at 400 and y at 300, the fraction becomes 100.5 / 400. Then
  // floor(400 * 0.25125) = 100 gives back the dragged height.
  fractions_[l] = (low.bottom - y + 0.5) / height;
  // When the upper pane is the main pane, its fraction is the pair's old sum minus the lower
  // fraction, which keeps the total. A sub pane instead takes its own dragged height.
  fractions_[u] = upper == 0 ? std::max(0.0, both - fractions_[l]) : (y - up.top + 0.5) / height;
  return true;
}

// The value axis covers the full height at the right, and the title sits on top. In the main pane
// the time axis sits at the bottom, with the bottom margin between it and the plot. The plot is
// what remains.
PaneLayout LayoutPane(const Rect& pane, const PaneMetrics& m, bool mainPane) {
  const int L = pane.left, T = pane.top, R = pane.right, B = pane.bottom;
  const int a = m.axisWidth, t = m.titleHeight, s = mainPane ? m.timeAxisHeight : 0, mg = m.bottomMargin;
  PaneLayout p;
  p.plot = {L, T + t, R - a, B - s - mg};
  p.valueAxis = {R - a, T, R, B};
  p.valueTop = T + t;
  p.valueBottom = B - mg - s;
  if (mainPane) p.timeAxis = {L, B - s, R - a, B - 1};
  p.title = {L + 1, T + 1, R - a - 1, T + t - 1};
  return p;
}

// --- visible range ----------------------------------------------------------

void VisibleRange::Load(int count, int defaultVisibleBars) {
  // Whether the newest bar was on screen before this reload decides below whether the range
  // follows it.
  const bool newestShown = lastIndex >= 0 && lastVisible >= lastIndex;
  // An empty series is still waiting for its bars: the series is new to the
  // view until they arrive, so they open on the newest.
  const bool newSeries = newSeries_;
  if (count > 0) newSeries_ = false;
  // A reload leaves the cursor where the user put it, unless it was on the
  // newest bar, which it then follows.
  const bool keepCursor = !newSeries && visibleCount >= kMinZoomBars && cursor >= 0 && cursor < lastIndex;
  const int oldCursor = cursor;
  // A zero or negative count gives lastIndex -1.
  lastIndex = std::max(-1, count - 1);
  const int n = std::max(0, count);
  if (newSeries && visibleCount >= kMinZoomBars) {
    // A series with fewer bars than the slots of the period before takes
    // slots as on a first load, so its bars do not crowd the left edge.
    if (n > 0 && n + kEmptySlots < visibleCount) visibleCount = std::max(8, n + kEmptySlots);
    // Example: 3 bars arriving after a 60-slot view make visibleCount max(8, 8) = 8, and
    // firstVisible = max(0, 2 - 8 + 1 + 5) = 0.
    firstVisible = std::max(0, lastIndex - visibleCount + 1 + kEmptySlots);
  } else if (visibleCount < kMinZoomBars) {
    // First load: with 300 bars and defaultVisibleBars 100, visibleCount = 105 and firstVisible =
    // 299 - 105 + 1 + 5 = 200. With 2 bars, the count is max(8, 7) = 8 slots.
    visibleCount = std::max(8, n > defaultVisibleBars ? defaultVisibleBars + kEmptySlots : n + kEmptySlots);
    firstVisible = std::max(0, lastIndex - visibleCount + 1 + kEmptySlots);
  } else if (newestShown) {
    // The range moves only when the new newest bar has left the slots shown.
    const bool stillFits = firstVisible <= lastIndex && lastIndex <= AxisMaximum();
    if (!stillFits) firstVisible = std::max(0, lastIndex - visibleCount + 1 + kEmptySlots);
  } else {
    // Otherwise the left edge stays, pulled back only if the series shrank below it.
    firstVisible = ClampInt(firstVisible, 0, std::max(0, lastIndex));
  }
  lastVisible = std::min(lastIndex, firstVisible + visibleCount - 1);
  // The cursor is kept only if it still falls within the shown bars. Otherwise it goes to the
  // newest bar, or to -1 when there are no bars.
  cursor = keepCursor && oldCursor >= firstVisible && oldCursor <= lastVisible ? oldCursor : lastIndex;
}

// Resets everything but the zoom width and marks the series as new for the next Load.
void VisibleRange::ForNewSeries() {
  const int count = visibleCount;
  *this = VisibleRange();
  visibleCount = count;
  newSeries_ = true;
}

// Keeps the right-end slot fixed while the width changes. From firstVisible 55 with 50 slots
// (right end 104), widening to 75 slots gives firstVisible 30.
void VisibleRange::KeepRightEdge(int newCount) {
  const int right = AxisMaximum();
  visibleCount = newCount;
  firstVisible = ClampInt(right - visibleCount + 1, 0, std::max(0, lastIndex));
  lastVisible = std::min(firstVisible + visibleCount - 1, lastIndex);
}

bool VisibleRange::ZoomOut() {
  // The widest zoom shows every bar plus the empty slots. Each step grows the width by half, so 20
  // becomes 30.
  const int most = lastIndex + 1 + kEmptySlots;
  if (visibleCount <= 0 || visibleCount >= most) return false;
  KeepRightEdge(std::min(visibleCount + visibleCount / 2, most));
  return true;
}

bool VisibleRange::ZoomIn() {
  // Each step halves the width, rounding toward more slots: 30 becomes 15, and 15 becomes 8, which
  // is raised to the minimum of 10.
  if (visibleCount == kMinZoomBars) return false;
  KeepRightEdge(std::max(kMinZoomBars, visibleCount - visibleCount / 2));
  return true;
}

void VisibleRange::Scroll(int bars) {
  // The sum is taken in long long so a large scroll cannot overflow before clamping. The left edge
  // stays between 0 and the position that puts the newest bar kEmptySlots from the right.
  const long long first = static_cast<long long>(firstVisible) + bars;
  const int most = std::max(0, lastIndex - visibleCount + 1 + kEmptySlots);
  firstVisible = static_cast<int>(std::clamp<long long>(first, 0, most));
  lastVisible = std::min(lastIndex, firstVisible + visibleCount - 1);
}

void VisibleRange::BeginAxisDrag(int x) {
  dragStartX_ = dragLastX_ = x;
  dragStartCount_ = visibleCount;
  dragging_ = true;
}

bool VisibleRange::AxisDragTo(int x, int rightEnd) {
  // Moves of a pixel or less are ignored and not recorded, so a slow drag counts from the last
  // accepted position.
  if (!dragging_ || std::abs(x - dragLastX_) <= 1) return false;
  const bool left = x < dragLastX_;
  // Dragging left zooms in and dragging right zooms out. Each direction stops at its limit without
  // recording the position.
  if (left && visibleCount == kMinZoomBars) return false;
  if (!left && firstVisible == 0) return false;
  dragLastX_ = x;
  if (rightEnd - x <= 0) return false;
  // The width scales by the press point's distance from the right end over the pointer's current
  // distance. A press 200 px from the end with 50 slots, now 100 px away, gives 200 * 50 / 100 =
  // 100 slots.
  const long long n = static_cast<long long>(rightEnd - dragStartX_) * dragStartCount_ / (rightEnd - x);
  KeepRightEdge(static_cast<int>(std::clamp<long long>(n, kMinZoomBars, 1000000)));
  return true;
}

// The endpoints may come in either order and are cut to the existing bars. A selection narrower
// than the minimum is refused.
bool VisibleRange::ZoomToSelection(int s, int e) {
  if (s > e) std::swap(s, e);
  s = std::max(s, 0);
  e = std::min(e, lastIndex);
  if (e - s + 1 < kMinZoomBars) return false;
  // Only the range from before the first of several nested zooms is kept, so RestoreZoom returns
  // straight there.
  if (!saved_) saved_ = Saved{firstVisible, lastVisible, visibleCount};
  firstVisible = s;
  lastVisible = e;
  visibleCount = e - s + 1;
  return true;
}

bool VisibleRange::RestoreZoom() {
  if (!saved_) return false;
  // The saved left edge is clamped because the series may have changed in the meantime.
  firstVisible = ClampInt(saved_->first, 0, std::max(0, lastIndex));
  visibleCount = saved_->count;
  lastVisible = std::min(firstVisible + visibleCount - 1, lastIndex);
  saved_.reset();
  return true;
}

// --- value range ------------------------------------------------------------

std::optional<ValueRange> BarValueRange(const KLineSeries& series, int first, int last) {
  // The bounds are cut to the bars actually held, which is the smaller of count and capacity.
  first = std::max(first, 0);
  last = std::min(last, std::min(series.count, series.capacity()) - 1);
  std::optional<ValueRange> r;
  for (int i = first; i <= last; ++i) {
    const KLineRecord& b = series.bars[static_cast<size_t>(i)];
    if (!Valid(b)) continue;
    // A non-finite low counts as 0, and the zero check below then skips it.
    const double low = std::isfinite(b.low) ? b.low : 0.0;
    const double high = b.high;
    if (!r) {
      // A zero first low would pin the minimum at 0, so start high instead.
      r = ValueRange{low != 0 ? low : 100000.0, std::isfinite(high) ? high : -1e300};
      continue;
    }
    if (low != 0 && low < r->minimum) r->minimum = low;
    if (std::isfinite(high) && high > r->maximum) r->maximum = high;
  }
  // If no bar gave a finite high, the maximum still holds the -1e300 marker, so no range is
  // returned.
  if (r && r->maximum == -1e300) return std::nullopt;
  return r;
}

// Either side may be empty; otherwise the result covers both.
std::optional<ValueRange> MergeRanges(const std::optional<ValueRange>& a, const std::optional<ValueRange>& b) {
  if (!a) return b;
  if (!b) return a;
  return ValueRange{std::min(a->minimum, b->minimum), std::max(a->maximum, b->maximum)};
}

// A range narrower than kTinyRange is widened by 20% of each bound. For example, 10..10 becomes
// 8..12.
ValueRange WidenTinyRange(ValueRange r) {
  if (r.maximum - r.minimum < kTinyRange) {
    r.maximum = r.maximum * 1.2;
    r.minimum = r.minimum - 0.2 * r.minimum;
  }
  return r;
}

// The range moves opposite to the change in pointer value, so previous 10 and current 12 shift it
// down by 2. The range is left unchanged when the difference is not finite or a bound would pass
// the limit.
bool ShiftValueRange(ValueRange& r, double previousValue, double currentValue) {
  const double d = previousValue - currentValue;
  if (!std::isfinite(d)) return false;
  if (r.maximum + d > kValueDragLimit || r.minimum + d < -kValueDragLimit) return false;
  r.maximum += d;
  r.minimum += d;
  return true;
}

}  // namespace hx
