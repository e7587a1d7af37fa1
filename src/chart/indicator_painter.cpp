/*
 * Turns the outputs of evaluated formulas into painters and draws them on a chart pane's canvas.
 * FormulaInstance runs its evaluator over the pane's bars and turns each output into a LinePainter
 * with a kind, pen width and colour, taking colours from a palette counter shared across the pane.
 * ChartPaneContent owns the instances, resets that counter in EvaluateAll, and passes every
 * painter to PaintLine, which sends drawing commands on to PaintDrawing. The same painters also
 * give the value range, title texts, hit testing, copy-data text and pattern candle colours, so
 * those reflect new bars only after Evaluate has run.
 */
#include "chart/indicator_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/gbk.h"
#include "base/local_time.h"

namespace hx {

namespace {

// A visible range narrower than this counts as flat, and FormulaInstance::Range widens it.
constexpr double kTinyRange = 1.1754944e-38;

// The value of s at bar i when there is a usable one.
bool ValueAt(const ValueSeries& s, int i, float& out) {
  if (!s.values || !s.HasValue(i)) return false;
  out = s.At(i);
  // out is written even when the value is not finite; only the return value says whether it may be
  // used.
  return std::isfinite(out);
}

// A condition series holds at a bar when its value there is usable and TruncSaturated of it is not
// 0; a missing or non-finite value never holds.
bool Holds(const ValueSeries& s, int i) {
  float v = 0;
  return ValueAt(s, i, v) && TruncSaturated(v) != 0;
}

// A series with any valid bar is treated as valid up to its last bar; -1 makes the callers' loops
// run zero times.
int LastValid(const ValueSeries& s) { return s.firstValid >= 0 ? s.count - 1 : -1; }

// First bar from which every series the command uses has values.
int DrawingFirstValid(const DrawCommand& d) {
  // Series with count 0 are unused slots and are skipped. A used series with no valid bar makes
  // the whole command undrawable. For used series valid from bars 3 and 10, the result is 10.
  int first = 0;
  bool any = false;
  for (const ValueSeries& s : d.series) {
    if (s.count == 0) continue;
    if (s.firstValid < 0) return -1;
    first = std::max(first, s.firstValid);
    any = true;
  }
  return any ? first : -1;
}

// The longest series bounds the bars a command can reach.
int DrawingCount(const DrawCommand& d) {
  int n = 0;
  for (const ValueSeries& s : d.series) n = std::max(n, s.count);
  return n;
}

// Non-finite values are ignored, and the first finite value opens the range as a single point.
void Widen(std::optional<ValueRange>& r, double v) {
  if (!std::isfinite(v)) return;
  if (!r) {
    r = ValueRange{v, v};
  } else {
    r->minimum = std::min(r->minimum, v);
    r->maximum = std::max(r->maximum, v);
  }
}

// snprintf truncates output longer than the 64-byte buffer instead of overflowing it.
std::string Printf(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The points of a line over the visible part of its valid range.
struct BarPoint {
  // The bar index and raw value are kept beside the pixel point because colour sticks test the
  // value's sign and volume sticks look up the bar's record.
  int bar;
  float value;
  Point p;
};
std::vector<BarPoint> VisiblePoints(const LinePainter& line, const TimeMapping& time, const ValueMapping& value) {
  std::vector<BarPoint> pts;
  // firstValid may be -1, hence the clamp to 0; in that case LastValid is also -1 and no points
  // result.
  const int first = std::max(time.FirstVisible(), std::max(line.values.firstValid, 0));
  const int last = std::min(time.LastVisible(), LastValid(line.values));
  for (int i = first; i <= last; ++i) {
    float v = 0;
    if (!ValueAt(line.values, i, v)) continue;
    pts.push_back({i, v, {time.BarToX(i), value.ValueToY(v)}});
  }
  return pts;
}

void PaintDrawing(Canvas& c, const LinePainter& line, const TimeMapping& time, const ValueMapping& value,
                  const IndicatorColours& colours) {
  const DrawCommand& d = line.drawing;
  // Slot roles by kind: s[0] is the condition and s[1] the price. For lines, s[2]/s[3] are the end
  // condition and end price. For sticks, s[2] is the second price and s[3] the width. For numbers,
  // s[2] is the number shown.
  const int firstValid = DrawingFirstValid(d);
  if (firstValid < 0) return;
  const int count = DrawingCount(d);
  // Clipping to count-1 keeps every series lookup inside the longest series.
  const int lastVisible = std::min(time.LastVisible(), count - 1);
  const int firstVisible = std::max(time.FirstVisible(), firstValid);
  c.SetPen(line.colour, line.penWidth, PenStyle::kSolid);
  c.SetTextColour(line.colour);
  const ValueSeries* s = d.series;
  auto at = [&](int bar, float v) { return Point{time.BarToX(bar), value.ValueToY(v)}; };
  float p1 = 0, p2 = 0;
  switch (d.kind) {
    case kDrawIcon: {
      const int type = static_cast<int>(d.parameter);
      // The type is reduced mod 3 to a non-negative value and then offset by 8, so a parameter of
      // -1 gives ((-1)+3)%3+8 = 10 (a diamond) and 4 gives 9 (arrow down).
      const int icon = ((type % 3) + 3) % 3 + 8;
      for (int i = firstVisible; i <= lastVisible; ++i) {
        if (!Holds(s[0], i) || !ValueAt(s[1], i, p1)) continue;
        const Point p = at(i, p1);
        // DrawChartIcon centres at topLeft+7, so shifting x by 7 centres the icon on the bar,
        // while its box starts at the price's y.
        DrawChartIcon(c, icon, {p.x - 7, p.y}, line.colour, colours.back);
      }
      break;
    }
    case kDrawLine: {
      // Segments may start left of the view, so the scan begins at the first valid bar.
      for (int i = firstValid; i <= lastVisible; ++i) {
        if (!Holds(s[0], i) || !ValueAt(s[1], i, p1)) continue;
        // Each start is paired with the first bar at or after it where the end condition holds and
        // the end price is usable.
        int end = -1;
        for (int j = i; j <= lastVisible; ++j) {
          if (Holds(s[2], j) && ValueAt(s[3], j, p2)) {
            end = j;
            break;
          }
        }
        if (end < 0) break;  // later starts cannot find an end either
        Point a = at(i, p1), b = at(end, p2);
        // A non-zero parameter extends the segment to the last visible bar at the same slope. For
        // example, 10 at bar 5 and 12 at bar 9 give a slope of 0.5, so with bar 13 last visible
        // the line ends at 14.
        if (d.parameter != 0 && end > i && end < lastVisible) {
          const double slope = (static_cast<double>(p2) - p1) / (end - i);
          b = at(lastVisible, static_cast<float>(p2 + slope * (lastVisible - end)));
        }
        c.Line(a, b);
        // Resuming after the end bar keeps segments from overlapping; a start found at 5 with its
        // end at 9 makes the next search begin at 10.
        i = end;
      }
      break;
    }
    case kDrawPolyline: {
      std::vector<Point> pts;
      // Scanning from firstValid rather than firstVisible lets the polyline enter from the left
      // edge instead of starting at the first visible point.
      for (int i = firstValid; i <= lastVisible; ++i) {
        if (Holds(s[0], i) && ValueAt(s[1], i, p1)) pts.push_back(at(i, p1));
      }
      if (pts.size() == 1) c.SetPixel(pts[0], line.colour);
      if (pts.size() >= 2) c.Polyline(pts);
      break;
    }
    case kDrawStickLine: {
      // h is half of the bar's whole-pixel width. The width value is clamped to 10, and anything
      // below 1 becomes 0, so half = w*h/10. For example, 9 pixels per bar gives h = 4, and w = 5
      // gives half = 2.
      const double h = std::floor(time.PixelsPerBar()) / 2;
      // A non-zero parameter draws hollow sticks, filled with the background colour.
      if (d.parameter != 0) {
        c.SetBrush(colours.back);
      } else {
        c.SetBrush(line.colour);
      }
      for (int i = firstVisible; i <= lastVisible; ++i) {
        float w = 0;
        if (!Holds(s[0], i) || !ValueAt(s[1], i, p1) || !ValueAt(s[2], i, p2) || !ValueAt(s[3], i, w)) continue;
        if (w > 10) w = 10;
        if (w < 1) w = 0;
        const int half = static_cast<int>(w * h * 0.1);
        const int x = time.BarToX(i);
        const int y1 = value.ValueToY(p1), y2 = value.ValueToY(p2);
        // A stick with equal prices becomes a horizontal dash, a zero half-width becomes a
        // vertical line, and anything else becomes a filled rectangle between the two prices.
        if (y1 == y2) {
          c.Line({x - half, y1}, {x + half, y1});
        } else if (half == 0) {
          c.Line({x, y1}, {x, y2});
        } else {
          c.Rectangle({x - half, std::min(y1, y2), x + half + 1, std::max(y1, y2) + 1});
        }
      }
      break;
    }
    case kDrawText: {
      // The text is converted from GBK once and reused for every bar.
      const std::string text = GbkToUtf8(d.text);
      for (int i = firstVisible; i <= lastVisible; ++i) {
        if (!Holds(s[0], i) || !ValueAt(s[1], i, p1)) continue;
        const Point p = at(i, p1);
        c.SetPixel(p, line.colour);
        c.Text({p.x + 2, p.y + 2}, text, kAlignLeft | kAlignTop);
      }
      break;
    }
    case kDrawNumber: {
      // The precision is clamped to 0..15 and written into a format such as "%.2f" for a parameter
      // of 2, which keeps it within the 16-byte buffer.
      const int precision = std::clamp(static_cast<int>(d.parameter), 0, 15);
      char format[16];
      std::snprintf(format, sizeof format, "%%.%df", precision);
      for (int i = firstVisible; i <= lastVisible; ++i) {
        float n = 0;
        if (!Holds(s[0], i) || !ValueAt(s[1], i, p1) || !ValueAt(s[2], i, n)) continue;
        const Point p = at(i, p1);
        c.SetPixel(p, line.colour);
        c.Text({p.x + 3, p.y}, Printf(format, n), kAlignLeft | kAlignTop);
      }
      break;
    }
    default:
      break;
  }
}

// Prices a drawing places in view (its conditions holding).
void DrawingRange(const LinePainter& line, int firstVisible, int lastVisible, std::optional<ValueRange>& r) {
  // Only prices whose condition holds count. Line end prices count under their own condition s[2],
  // whatever s[0] says. Stick second prices count under s[0]. Number values in s[2] are excluded
  // by the kind checks.
  const DrawCommand& d = line.drawing;
  const int firstValid = DrawingFirstValid(d);
  if (firstValid < 0) return;
  const int last = std::min(lastVisible, DrawingCount(d) - 1);
  float v = 0;
  for (int i = std::max(firstVisible, firstValid); i <= last; ++i) {
    const bool held = Holds(d.series[0], i);
    if (held && ValueAt(d.series[1], i, v)) Widen(r, v);
    if (d.kind == kDrawLine && Holds(d.series[2], i) && ValueAt(d.series[3], i, v)) Widen(r, v);
    if (d.kind == kDrawStickLine && held && ValueAt(d.series[2], i, v)) Widen(r, v);
  }
}

double SegmentDistance(Point p, Point a, Point b) {
  // p is projected onto ab, and clamping t to [0,1] gives the nearest point on the segment itself.
  // A zero-length segment measures from a. With a=(0,0), b=(10,0) and p=(15,3), t is 1.5, which
  // clamps to 1, giving a distance of hypot(5,3) ≈ 5.83.
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool HitsLine(const LinePainter& line, Point p, const TimeMapping& time, const ValueMapping& value) {
  const ValueSeries& s = line.values;
  const int first = std::max(time.FirstVisible(), std::max(s.firstValid, 0));
  const int last = std::min(time.LastVisible(), LastValid(s));
  // Only the bar under p.x is tested, so p must lie within that bar's valid, visible range.
  const int bar = time.XToBar(p.x);
  if (bar < first || bar > last) return false;
  float v = 0;
  if (!ValueAt(s, bar, v)) return false;
  const Point q{time.BarToX(bar), value.ValueToY(v)};
  // A stick is hit within its horizontal reach and between the zero line and its value, give or
  // take 2 pixels. Volume sticks add the painted half-width: 12 pixels per bar gives floor(9)/2 =
  // 4.5, floored to 4, for a reach of 6.
  if (line.IsStick()) {
    const int y0 = value.ValueToY(0);
    int reach = 2;
    if (line.kind == PainterKind::kVolumeStick) {
      reach += static_cast<int>(std::floor(std::floor(time.PixelsPerBar() * 0.75) / 2));
    }
    return std::abs(p.x - q.x) <= reach && p.y >= std::min(y0, q.y) - 2 && p.y <= std::max(y0, q.y) + 2;
  }
  // Other lines are hit within a 5-pixel box around the point. Markers stop there, while lines
  // also test the segment to the neighbouring bar on p's side.
  if (std::abs(p.x - q.x) <= 5 && std::abs(p.y - q.y) <= 5) return true;
  if (line.kind == PainterKind::kMarker) return false;
  const int neighbour = p.x >= q.x ? bar + 1 : bar - 1;
  if (neighbour < first || neighbour > last || !ValueAt(s, neighbour, v)) return false;
  return SegmentDistance(p, q, {time.BarToX(neighbour), value.ValueToY(v)}) <= 5;
}

}  // namespace

IndicatorColours IndicatorColours::From(const RegistrySettings& s) {
  IndicatorColours c;
  c.back = s.Color(kColorChartBack);
  c.text = s.Color(kColorChartText);
  c.up = s.Color(kColorUpBar);
  c.down = s.Color(kColorDownBar);
  c.axisLine = s.Color(kColorAxisLine);
  // The palette is read from 16 consecutive setting ids starting at kColorIndicator1.
  for (int i = 0; i < 16; ++i) c.palette[static_cast<size_t>(i)] = s.Color(kColorIndicator1 + i);
  return c;
}

// Codes below 2 give width 1, and others are halved with integer division: 4 gives 2, and 5 also
// gives 2.
int PenWidthForThickness(int code) { return code < 2 ? 1 : code / 2; }

void DrawMarker(Canvas& c, int shape, int x, int y, int hw, int hh, Colour colour, int width, bool filled,
                Colour background) {
  // Pen and brush are set once, so every shape below uses them; hollow shapes take the background
  // as their fill.
  c.SetPen(colour, width, PenStyle::kSolid);
  c.SetBrush(filled ? colour : background);
  // With hw 6 the shaft spans x-2 to x+2, and the arrow polygons run from the tip to the barbs and
  // then down the shaft.
  const int s = hw / 3;  // half the arrow's shaft
  const std::vector<Point> diamond{{x - hw, y}, {x, y - hh}, {x + hw, y}, {x, y + hh}};
  switch (shape) {
    case 0:
      c.Polygon({{x, y - hh}, {x + hw, y}, {x + s, y}, {x + s, y + hh}, {x - s, y + hh}, {x - s, y}, {x - hw, y}});
      break;
    case 1:
      c.Polygon({{x, y + hh}, {x + hw, y}, {x + s, y}, {x + s, y - hh}, {x - s, y - hh}, {x - s, y}, {x - hw, y}});
      break;
    case 2:
    case 4:
      c.Polygon({{x, y - hh}, {x + hw, y + hh}, {x - hw, y + hh}});
      break;
    case 3:
    case 5:
      c.Polygon({{x, y + hh}, {x - hw, y - hh}, {x + hw, y - hh}});
      break;
    case 7:
      c.Polygon({{x - hw, y - hh}, {x - hw, y + hh}, {x, y}});
      break;
    case 8:
      c.Rectangle({x - hw, y - hh, x + hw + 1, y + hh + 1});
      break;
    case 9:
      c.Ellipse({x - hw, y - hh, x + hw + 1, y + hh + 1});
      break;
    case 10:
      c.Line({x, y - hh}, {x, y + hh});
      c.Line({x - hw, y}, {x + hw, y});
      break;
    case 11:
      c.Line({x - hw, y - hh}, {x + hw, y + hh});
      c.Line({x - hw, y + hh}, {x + hw, y - hh});
      break;
    case 12:
      c.Line({x, y - hh}, {x, y + hh});
      c.Line({x - hw, y}, {x + hw, y});
      c.Line({x - hw, y - hh}, {x + hw, y + hh});
      c.Line({x - hw, y + hh}, {x + hw, y - hh});
      // The diamond is drawn after the four lines, so when filled it covers their centre.
      c.Polygon(diamond);
      break;
    case 13:
      c.Polygon(diamond);
      break;
    case 14:
      if (width <= 1) {
        c.SetPixel({x, y}, colour);
      } else {
        c.Line({x, y}, {x, y});  // a dot as wide as the pen
      }
      break;
    default:
      break;
  }
}

void DrawChartIcon(Canvas& c, int icon, Point topLeft, Colour colour, Colour background) {
  // The icon pictures are the platform's; a marker of the same size stands in.
  const int shape = icon == 8 ? 0 : icon == 9 ? 1 : 13;
  // A half-size of 6 around topLeft+7 spans 13 pixels, which stays inside the 14x14 box.
  DrawMarker(c, shape, topLeft.x + 7, topLeft.y + 7, 6, 6, colour, 1, true, background);
}

std::string FormatIndicatorValue(double v) {
  const double m = std::fabs(v);
  // Decimals decrease as the magnitude grows, judged by the absolute value: 3.14159 gives
  // "3.1416", 1234.5 gives "1234.5", and 12345.6 gives "12346".
  const char* f = m < 10 ? "%.4f" : m < 100 ? "%.3f" : m < 1000 ? "%.2f" : m < 10000 ? "%.1f" : "%.0f";
  return Printf(f, v);
}

std::string ValueText(const LinePainter& line, int bar) {
  float v = 0;
  // Drawings and bars without a usable value give "", which TitlePieces leaves out.
  if (line.IsDrawing() || !ValueAt(line.values, bar, v)) return {};
  const std::string number = FormatIndicatorValue(v);
  return line.name.empty() ? number : GbkToUtf8(line.name) + ":" + number;
}

void PaintLine(Canvas& c, const LinePainter& line, const TimeMapping& time, const ValueMapping& value,
               const IndicatorColours& colours, const KLineSeries* series) {
  // Drawings return early because they use their command's series, not the painter's values.
  if (line.IsDrawing()) {
    PaintDrawing(c, line, time, value, colours);
    return;
  }
  const std::vector<BarPoint> pts = VisiblePoints(line, time, value);
  if (pts.empty()) return;
  // y0 is the pixel row of 0, the baseline of every stick kind.
  const int y0 = value.ValueToY(0);
  switch (line.kind) {
    case PainterKind::kPolyline: {
      c.SetPen(line.colour, line.penWidth, PenStyle::kSolid);
      // The first point is set as a pixel so that a single visible point still shows.
      c.SetPixel(pts[0].p, line.colour);
      if (pts.size() < 2) break;
      std::vector<Point> poly;
      for (const BarPoint& b : pts) poly.push_back(b.p);
      c.Polyline(poly);
      break;
    }
    case PainterKind::kStick:
    case PainterKind::kLineStick:
      c.SetPen(line.colour, 1, PenStyle::kSolid);
      // Sticks use a 1-pixel pen; LINESTICK then draws the polyline over the stick tops at the
      // line's own pen width.
      for (const BarPoint& b : pts) c.Line({b.p.x, y0}, b.p);
      if (line.kind == PainterKind::kLineStick && pts.size() >= 2) {
        std::vector<Point> tops;
        for (const BarPoint& b : pts) tops.push_back(b.p);
        c.SetPen(line.colour, line.penWidth, PenStyle::kSolid);
        c.Polyline(tops);
      }
      break;
    case PainterKind::kColourStick:
      for (const BarPoint& b : pts) {
        // Values above 0 use the up colour, while 0 and negative values use the down colour.
        c.SetPen(b.value > 0 ? colours.up : colours.down, 1, PenStyle::kSolid);
        c.Line({b.p.x, y0}, b.p);
      }
      break;
    case PainterKind::kVolumeStick: {
      // Half-width is three quarters of the bar's pixel width, floored, then halved and floored
      // again: 10 pixels per bar gives 7, then 3.
      const int w = static_cast<int>(std::floor(std::floor(time.PixelsPerBar() * 0.75) / 2));
      for (size_t k = 0; k < pts.size(); ++k) {
        const BarPoint& b = pts[k];
        bool rising = true;
        const KLineRecord* bar = series ? series->At(b.bar) : nullptr;
        const KLineRecord* previous = series ? series->At(b.bar - 1) : nullptr;
        // Rising compares this bar's close with the previous bar's. The first visible point, or a
        // missing record, counts as rising. Rising bodies are hollow (back colour) and falling
        // bodies are filled with the down colour.
        if (k > 0 && bar && previous) rising = bar->close > previous->close;
        const Colour colour = rising ? colours.up : colours.down;
        c.SetPen(colour, 1, PenStyle::kSolid);
        c.SetBrush(rising ? colours.back : colours.down);
        if (w > 0) {
          c.Rectangle({b.p.x - w, std::min(b.p.y, y0), b.p.x + w + 1, std::max(b.p.y, y0) + 1});
        } else {
          c.Line(b.p, {b.p.x, y0});
        }
      }
      break;
    }
    case PainterKind::kMarker:
      for (const BarPoint& b : pts) {
        // Dot markers use a fixed half-size and are always hollow.
        DrawMarker(c, line.markerShape, b.p.x, b.p.y, kDotMarkerHalf, kDotMarkerHalf, line.colour, line.penWidth,
                   false, colours.back);
      }
      break;
    case PainterKind::kDrawing:
      break;
  }
  if (line.selected) {
    // Selection marks about 50 pixels apart; white stands in for the
    // inverting pen, which the canvas does not offer.
    const double spacing = std::max(time.PixelsPerBar(), 1.0);
    // Marks go every step-th point. At 8 pixels per bar, 50/8 truncates to 6, so marks fall every
    // 6 bars, about 48 pixels apart. Spacing of at least 1 keeps the division bounded.
    const size_t step = std::max<size_t>(1, static_cast<size_t>(50 / spacing));
    c.SetPen(0xFFFFFF, 1, PenStyle::kSolid);
    c.SetNoBrush();
    for (size_t k = 0; k < pts.size(); k += step)
      c.Rectangle({pts[k].p.x - 3, pts[k].p.y - 3, pts[k].p.x + 4, pts[k].p.y + 4});
  }
}

FormulaInstance::FormulaInstance(const CFormula* f, const std::vector<float>* parameters) : formula(f) {
  // The parameter count is clamped to 0..kMaxFormulaParams. Given values are used by index, and
  // defaults fill the rest: a 3-parameter formula given {5} gets {5, default1, default2}.
  const int n = f ? std::clamp(f->paramCount, 0, kMaxFormulaParams) : 0;
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    parameterValues.push_back(parameters && k < parameters->size() ? (*parameters)[k] : f->params[k].defaultValue);
  }
  if (const auto* indicator = dynamic_cast<const CIndicator*>(f)) {
    for (size_t i = 0; i < indicator->referenceLines.size() && i < kMaxReferenceLines; ++i) {
      const float v = indicator->referenceLines[i];
      if (!std::isfinite(v)) continue;
      // The first finite reference line sets both bounds because axisLines is still empty;
      // non-finite lines are skipped and do not count against the limit's index.
      if (axisLines.empty() || v < axisMinimum) axisMinimum = v;
      if (axisLines.empty() || v > axisMaximum) axisMaximum = v;
      axisLines.push_back(v);
    }
  }
}

int FormulaInstance::Evaluate(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period,
                              const std::array<Colour, 16>& palette, int& paletteCounter,
                              const std::shared_ptr<const BarColumns>& columns) {
  // Painters are cleared first, so a failed run leaves none to paint, and error records the result
  // for ErrorText and Paint.
  painters.clear();
  if (!formula) {
    error = kRunBadCode;
    return error;
  }
  evaluator_.SetInstrument(instrument);
  // Null bars or a negative count both give the evaluator zero bars.
  evaluator_.SetData(bars, bars ? std::max(count, 0) : 0, period);
  evaluator_.SetColumns(columns);
  evaluator_.SetFormula(formula);
  evaluator_.SetParameterValues(static_cast<int32_t>(parameterValues.size()), parameterValues.data());
  error = evaluator_.Evaluate();
  evaluator_.SetColumns(nullptr);  // they may be updated in place before the next run
  if (error != 0) return error;

  const std::vector<FormulaLine>& outputs = evaluator_.Outputs();
  for (size_t i = 0; i < outputs.size(); ++i) {
    const FormulaLine& out = outputs[i];
    OutputLineDef def;
    // An output takes the definition at its own index when the names agree. Otherwise it takes the
    // last definition with the same name. Unnamed, unmatched outputs keep the default definition.
    if (i < formula->outputs.size() && formula->outputs[i].name == out.name) {
      def = formula->outputs[i];
    } else {
      for (const OutputLineDef& d : formula->outputs) {
        if (!out.name.empty() && d.name == out.name) def = d;
      }
    }
    LinePainter p;
    if (out.isDrawing) {
      p.kind = PainterKind::kDrawing;
      p.drawing = out.drawing;
    } else {
      // Lines with no valid bar are dropped, so a painter's index may differ from its output
      // index.
      if (out.values.firstValid < 0 || out.values.firstValid >= out.values.count || !out.values.values) continue;
      p.values = out.values;
      switch (out.style) {
        case kStyleStick: p.kind = PainterKind::kStick; break;
        case kStyleColourStick: p.kind = PainterKind::kColourStick; break;
        case kStyleVolumeStick: p.kind = PainterKind::kVolumeStick; break;
        case kStyleLineStick: p.kind = PainterKind::kLineStick; break;
        // The dot styles map to marker shapes: 10 (plus), 9 (ellipse) and 14 (point).
        case kStyleCrossDot: p.kind = PainterKind::kMarker; p.markerShape = 10; break;
        case kStyleCircleDot: p.kind = PainterKind::kMarker; p.markerShape = 9; break;
        case kStylePointDot: p.kind = PainterKind::kMarker; p.markerShape = 14; break;
        default: p.kind = PainterKind::kPolyline; break;
      }
    }
    p.style = out.style;
    p.penWidth = PenWidthForThickness(def.thickness);
    // Lines without a positive colour take the palette round-robin: counter 15 uses palette[15]
    // and wraps the counter to 0.
    if (def.colour > 0) {
      p.colour = static_cast<Colour>(def.colour);
    } else {
      p.colour = palette[static_cast<size_t>(paletteCounter % 16)];
      paletteCounter = (paletteCounter + 1) % 16;
    }
    p.name = out.name;
    painters.push_back(std::move(p));
  }
  return error;
}

std::optional<ValueRange> FormulaInstance::Range(int firstVisible, int lastVisible) const {
  std::optional<ValueRange> r;
  for (const LinePainter& p : painters) {
    // Drawings add only the prices their conditions place in view, and lines add every usable
    // value in the visible and valid bars.
    if (p.IsDrawing()) {
      DrawingRange(p, firstVisible, lastVisible, r);
      continue;
    }
    const int last = std::min(lastVisible, LastValid(p.values));
    float v = 0;
    for (int i = std::max(firstVisible, std::max(p.values.firstValid, 0)); i <= last; ++i) {
      if (ValueAt(p.values, i, v)) Widen(r, v);
    }
  }
  // Axis lines widen the range only when some value was found; otherwise no range is returned.
  if (!r) return r;
  if (!axisLines.empty()) {
    Widen(r, axisMinimum);
    Widen(r, axisMaximum);
  }
  if (r->maximum - r->minimum < kTinyRange) {
    // A flat range below 100 is scaled by 4% each way (50 becomes 48..52); at 100 or above it is
    // padded by 5 (200 becomes 195..205).
    if (r->maximum < 100) {
      *r = {r->minimum * 0.96, r->maximum * 1.04};
    } else {
      *r = {r->minimum - 5, r->maximum + 5};
    }
  }
  return r;
}

std::vector<FormulaInstance::TitlePiece> FormulaInstance::TitlePieces(int bar, Colour textColour) const {
  std::vector<TitlePiece> pieces;
  if (!formula) return pieces;
  std::string head = GbkToUtf8(formula->name);
  if (!parameterValues.empty()) {
    head += "(";
    for (size_t i = 0; i < parameterValues.size(); ++i) {
      if (i > 0) head += ",";
      const float v = parameterValues[i];
      // Parameters are shown truncated, so 12.7 shows as 12. Non-finite values, or magnitudes of
      // 2e9 or more, show 0 so that the int cast stays in range.
      head += std::to_string(std::isfinite(v) && std::fabs(v) < 2e9f ? static_cast<int>(v) : 0);
    }
    head += ")";
  }
  pieces.push_back({head, textColour});
  for (const LinePainter& p : painters) {
    std::string text = ValueText(p, bar);
    if (!text.empty()) pieces.push_back({std::move(text), p.colour});
  }
  return pieces;
}

std::string FormulaInstance::ErrorText() const {
  // The text is empty after a successful run or when there is no formula.
  if (error == 0 || !formula) return {};
  return GbkToUtf8(formula->name) + "指标" + RunCodeMessage(error);
}

FormulaInstance& ChartPaneContent::Add(const CFormula* formula, const std::vector<float>* parameters) {
  // Each instance is held by unique_ptr, so the returned reference stays valid as the vector
  // grows, until the instance is removed or replaced.
  instances_.push_back(std::make_unique<FormulaInstance>(formula, parameters));
  // A new instance gets the pane's environment so it evaluates like the others.
  instances_.back()->SetEnvironment(environment_);
  return *instances_.back();
}

bool ChartPaneContent::Remove(size_t index) {
  if (index >= instances_.size()) return false;
  // Erasing destroys the instance and invalidates references to it and shifts the indices of the
  // instances after it.
  instances_.erase(instances_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

FormulaInstance& ChartPaneContent::Replace(size_t index, const CFormula* formula,
                                          const std::vector<float>* parameters) {
  // An index past the end appends instead.
  if (index >= instances_.size()) return Add(formula, parameters);
  instances_[index] = std::make_unique<FormulaInstance>(formula, parameters);
  instances_[index]->SetEnvironment(environment_);
  return *instances_[index];
}

void ChartPaneContent::SetEnvironment(const FormulaEnvironment* environment) {
  // The environment is kept so that later Add and Replace calls pass it on.
  environment_ = environment;
  for (auto& i : instances_) i->SetEnvironment(environment);
}

void ChartPaneContent::EvaluateAll(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period,
                                   const std::shared_ptr<const BarColumns>& columns) {
  // Resetting the counter makes each full evaluation assign the same palette colours in the same
  // order.
  paletteCounter_ = 0;
  for (auto& i : instances_) i->Evaluate(instrument, bars, count, period, colours_.palette, paletteCounter_, columns);
}

int ChartPaneContent::EvaluateOne(size_t index, const InstrumentInfo* instrument, const KLineRecord* bars, int count,
                                  int period) {
  if (index >= instances_.size()) return kRunBadCode;
  // The counter carries on from the last run, and no columns are passed.
  return instances_[index]->Evaluate(instrument, bars, count, period, colours_.palette, paletteCounter_);
}

std::optional<ValueRange> ChartPaneContent::Range(int firstVisible, int lastVisible) const {
  std::optional<ValueRange> r;
  // Each instance's range is merged with MergeRanges; instances with no range return an empty
  // optional.
  for (const auto& i : instances_) r = MergeRanges(r, i->Range(firstVisible, lastVisible));
  return r;
}

std::vector<AxisLineTick> ChartPaneContent::AxisLineTicks() const {
  std::vector<AxisLineTick> ticks;
  for (const auto& i : instances_) {
    for (float v : i->axisLines) {
      // Labels show the value truncated to an int, and magnitudes of 2e9 or more are labelled 0.
      const int n = std::fabs(v) < 2e9f ? static_cast<int>(v) : 0;
      ticks.push_back({v, std::to_string(n)});
    }
  }
  return ticks;
}

void ChartPaneContent::Paint(Canvas& c, const TimeMapping& time, const ValueMapping& value,
                             const IndicatorColours& colours, const KLineSeries* series, const Rect& plot) const {
  // Only the first instance's error is shown, centred horizontally and ending 8 pixels above the
  // plot's middle.
  if (!instances_.empty() && instances_.front()->error != 0) {
    c.SetTextColour(colours.text);
    const int mx = (plot.left + plot.right) / 2, my = (plot.top + plot.bottom) / 2;
    c.Text({mx, my - 8}, instances_.front()->ErrorText(), kAlignHCenter | kAlignBottom);
  }
  // Instances are painted in order, so later formulas draw over earlier ones.
  for (const auto& i : instances_) {
    for (const LinePainter& p : i->painters) PaintLine(c, p, time, value, colours, series);
  }
}

void ChartPaneContent::DrawTitle(Canvas& c, const Rect& title, int bar, const IndicatorColours& colours) const {
  int x = title.left;
  for (const auto& i : instances_) {
    for (const FormulaInstance::TitlePiece& piece : i->TitlePieces(bar, colours.text)) {
      c.SetTextColour(piece.colour);
      c.Text({x, title.top}, piece.text, kAlignLeft | kAlignTop);
      // Each piece starts 3 pixels after the measured width of the one before.
      x += c.MeasureText(piece.text).width + 3;
    }
  }
}

std::optional<IndicatorHit> ChartPaneContent::HitTest(Point p, const TimeMapping& time,
                                                      const ValueMapping& value) const {
  // The first hit in instance order, then painter order, wins; drawings are skipped.
  for (size_t i = 0; i < instances_.size(); ++i) {
    const std::vector<LinePainter>& painters = instances_[i]->painters;
    for (size_t k = 0; k < painters.size(); ++k) {
      if (!painters[k].IsDrawing() && HitsLine(painters[k], p, time, value)) return IndicatorHit{i, k};
    }
  }
  return std::nullopt;
}

std::string ChartPaneContent::CopyDataText(const KLineSeries& series, int first, int last, int period) const {
  std::vector<const LinePainter*> lines;
  for (const auto& i : instances_) {
    for (const LinePainter& p : i->painters) {
      // Only non-drawing painters become columns, in pane order.
      if (!p.IsDrawing()) lines.push_back(&p);
    }
  }
  std::string text = "日期";
  for (const LinePainter* l : lines) text += "\t" + GbkToUtf8(l->name);
  text += "\r\n";
  for (int b = std::max(first, 0); b <= last && b < series.count; ++b) {
    const std::tm tm = LocalTm(series.bars[static_cast<size_t>(b)].time);
    char date[32];
    // Periods above 9 print the date alone; others add hours and minutes.
    std::strftime(date, sizeof date, period > 9 ? "%Y/%m/%d" : "%Y/%m/%d %H:%M", &tm);
    text += date;
    for (const LinePainter* l : lines) {
      float v = 0;
      text += "\t";
      // A missing value still adds its tab, so the row's columns stay aligned with the header.
      if (ValueAt(l->values, b, v)) text += FormatIndicatorValue(v);
    }
    text += "\r\n";
  }
  return text;
}

std::vector<Colour> PatternBarColours(const FormulaInstance& pattern, const KLineSeries& series,
                                      const KLineColours& colours) {
  const LinePainter* line = nullptr;
  // Only the first non-drawing painter decides the colours.
  for (const LinePainter& p : pattern.painters) {
    if (!p.IsDrawing()) {
      line = &p;
      break;
    }
  }
  if (!line || series.count <= 0) return {};
  std::vector<Colour> out(static_cast<size_t>(series.count));
  for (int i = 0; i < series.count; ++i) {
    const KLineRecord& b = series.bars[static_cast<size_t>(i)];
    // Candles take the up, down or flat colour by close against open, and the pattern's colour
    // overrides this wherever its line holds.
    Colour c = b.close > b.open ? colours.up : b.close < b.open ? colours.down : colours.flat;
    if (Holds(line->values, i)) c = line->colour;
    out[static_cast<size_t>(i)] = c;
  }
  return out;
}

}  // namespace hx
