/*
 * Supplies the equity sub-pane's content by asking a callback for the current curve each time it
 * is needed, so the pane follows whatever curve its owner holds at that moment. Range scans the
 * visible finite values for the axis and remembers the last visible bar. PaintTitle falls back on
 * that bar when no cursor bar is set, so until Range has run the title shows only its name. Paint
 * builds a named, coloured line painter with Line and hands it to PaintLine.
 */
#include "chart/equity_pane.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/gbk.h"

namespace hx {

EquityPaneHook::EquityPaneHook(std::function<const std::vector<float>*()> curve, const IndicatorColours& colours)
    : curve_(std::move(curve)), colours_(colours) {}

LinePainter EquityPaneHook::Line() const {
  LinePainter line;
  line.kind = PainterKind::kPolyline;
  line.colour = colours_.palette[0];
  line.name = Utf8ToGbk(kEquityTitle);
  // An empty callback counts as no curve.
  const std::vector<float>* values = curve_ ? curve_() : nullptr;
  if (!values || values->empty()) return line;
  line.values.count = static_cast<int32_t>(values->size());
  line.values.firstValid = 0;
  // The values are copied into a buffer the painter owns, so the line does not depend on the
  // caller's vector.
  line.values.values = std::shared_ptr<float[]>(new float[values->size()]);
  std::copy(values->begin(), values->end(), line.values.values.get());
  return line;
}

std::optional<ValueRange> EquityPaneHook::Range(const KLineSeries&, int first, int last) {
  // Stored before the curve check, so the title follows the visible range even when no curve
  // exists.
  lastVisible_ = last;
  const std::vector<float>* values = curve_ ? curve_() : nullptr;
  if (!values) return std::nullopt;
  std::optional<ValueRange> r;
  // A curve shorter than the visible range contributes only the bars it has.
  const int end = std::min(last, static_cast<int>(values->size()) - 1);
  for (int i = std::max(first, 0); i <= end; ++i) {
    const double v = (*values)[static_cast<size_t>(i)];
    // Non-finite values are skipped; if none remain the pane has no range.
    if (!std::isfinite(v)) continue;
    if (!r) r = ValueRange{v, v};
    r->minimum = std::min(r->minimum, v);
    r->maximum = std::max(r->maximum, v);
  }
  // A flat stretch (no trade in view) still gets an axis around its value.
  if (r && r->maximum - r->minimum < FLT_MIN) *r = {r->minimum - 5, r->maximum + 5};
  return r;
}

void EquityPaneHook::Paint(Canvas& canvas, const KLineSeries& series, const TimeMapping& time,
                           const ValueMapping& value, const Rect&) {
  const LinePainter line = Line();
  if (line.values.count > 0) PaintLine(canvas, line, time, value, colours_, &series);
}

int EquityPaneHook::PaintTitle(Canvas& canvas, const Rect& title, int x) {
  // A cursor bar of 0 or more takes precedence over the last visible bar.
  const int bar = cursor_ >= 0 ? cursor_ : lastVisible_;
  canvas.SetTextColour(colours_.text);
  canvas.Text({x, title.top}, kEquityTitle, kAlignLeft | kAlignTop);
  x += canvas.MeasureText(kEquityTitle).width + 3;
  const std::vector<float>* values = curve_ ? curve_() : nullptr;
  // A bar beyond the curve leaves only the name in the title.
  if (values && bar >= 0 && static_cast<size_t>(bar) < values->size()) {
    const std::string text = FormatIndicatorValue((*values)[static_cast<size_t>(bar)]);
    canvas.SetTextColour(colours_.palette[0]);
    canvas.Text({x, title.top}, text, kAlignLeft | kAlignTop);
    x += canvas.MeasureText(text).width + 3;
  }
  return x;
}

}  // namespace hx
