/*
 * Paints the main chart pane's bars for one series. PaintBars clips the series to the visible bar
 * range, then passes that span to one painter per chart type (candles, OHLC bars, close line,
 * tower) or, for intraday and tick series, to the time-line painter. Every painter gets x from
 * TimeMapping and y from ValueMapping. Each takes a bar's own colour from the options when one
 * exists and otherwise falls back to the palette read from settings. PaintHighLowMarks is
 * separate: it finds the visible extremes and labels them with leader lines that it keeps inside
 * the plot bounds where it can.
 */
#include "chart/kline_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace hx {

KLineColours KLineColours::From(const RegistrySettings& settings) {
  KLineColours c;
  c.back = settings.Color(kColorChartBack);
  c.text = settings.Color(kColorChartText);
  c.up = settings.Color(kColorUpBar);
  c.flat = settings.Color(kColorFlatBar);
  c.down = settings.Color(kColorDownBar);
  c.ohlc = settings.Color(kColorOhlcBar);
  return c;
}

namespace {

// Only PaintTimeLine uses this. A close below it counts as missing there, so a zero or near-zero
// price keeps the previous level instead of pulling the line down to the axis.
constexpr double kGapPrice = 1e-6;

// Bars of time 0 are gaps; non-finite prices cannot be mapped to pixels.
bool Usable(const KLineRecord& b) {
  return b.time != 0 && std::isfinite(b.open) && std::isfinite(b.high) && std::isfinite(b.low) &&
         std::isfinite(b.close);
}

struct Span {
  int first = 0, last = -1;
};

Span VisibleSpan(const KLineSeries& series, const TimeMapping& time) {
  // The count is capped by capacity(), and the visible range is clipped to 0..count-1. For
  // example, count 100 with visible bars -5..120 gives 0..99. An empty series, or a range wholly
  // past the end, gives first > last, which PaintBars treats as nothing to paint.
  const int count = std::min<int>(series.count, series.capacity());
  return {std::max(0, time.FirstVisible()), std::min(count - 1, time.LastVisible())};
}

std::optional<Colour> BarColour(const KLinePaintOptions& o, int i) {
  // A bar gets its own colour only when the vector exists and is long enough to reach index i.
  // Otherwise callers fall back to a palette colour through value_or.
  if (o.barColours && i >= 0 && static_cast<size_t>(i) < o.barColours->size())
    return (*o.barColours)[static_cast<size_t>(i)];
  return std::nullopt;
}

const KLineRecord& BarAt(const KLineSeries& s, int i) { return s.bars[static_cast<size_t>(i)]; }

void HorizontalLine(Canvas& c, int x, int w, int y, Colour colour) {
  // With a zero half-width a tick would shrink to its centre point, so one pixel is set instead.
  // The line uses the pen already selected, while the pixel is given the colour explicitly.
  if (w > 0)
    c.Line({x - w, y}, {x + w, y});
  else
    c.SetPixel({x, y}, colour);
}

// An open equal to the close draws in the flat colour, as a wick and a tick. Otherwise a rising
// bar draws a hollow body, because the brush is the background, and a falling bar draws a filled
// body; both are outlined in the up or down colour.
void PaintCandles(Canvas& c, const KLineSeries& s, const TimeMapping& t, const ValueMapping& v,
                  const KLinePaintOptions& o, Span span) {
  // A negative half-width is clamped to 0, which means wick only.
  const int w = std::max(0, t.HalfBodyWidth());
  for (int i = span.first; i <= span.last; ++i) {
    const KLineRecord& b = BarAt(s, i);
    if (!Usable(b)) continue;
    const int x = t.BarToX(i);
    const int yo = v.ValueToY(b.open), yh = v.ValueToY(b.high), yl = v.ValueToY(b.low), yc = v.ValueToY(b.close);
    const std::optional<Colour> own = BarColour(o, i);
    if (b.close == b.open) {
      const Colour colour = own.value_or(o.colours.flat);
      c.SetPen(colour, 1, PenStyle::kSolid);
      c.Line({x, yh}, {x, yl});
      HorizontalLine(c, x, w, yc, colour);
      // A bar with no range at all would vanish into a one-pixel line.
      if (yh == yl) HorizontalLine(c, x, w, yc - 1, colour);
      continue;
    }
    const bool rising = b.close > b.open;
    const Colour colour = own.value_or(rising ? o.colours.up : o.colours.down);
    c.SetPen(colour, 1, PenStyle::kSolid);
    c.Line({x, yh}, {x, yl});
    // With no body width only the wick is drawn.
    if (w == 0) continue;
    // Open and close differ in price but map to the same pixel row. A rectangle here would have no
    // height, so a flat line stands for the body.
    if (yo == yc) {
      c.Line({x - w, yo}, {x + w, yo});
      continue;
    }
    c.SetBrush(rising ? o.colours.back : colour);
    // The +1 on the right and bottom makes the box 2w+1 pixels wide, centred on the wick. For
    // example, w 3 at x 50 covers columns 47..53.
    c.Rectangle({x - w, std::min(yo, yc), x + w + 1, std::max(yo, yc) + 1});
  }
}

// One colour regardless of direction: a wick from high to low, the open tick to the left and the
// close tick to the right.
void PaintOhlcBars(Canvas& c, const KLineSeries& s, const TimeMapping& t, const ValueMapping& v,
                   const KLinePaintOptions& o, Span span) {
  const int w = std::max(0, t.HalfBodyWidth());
  for (int i = span.first; i <= span.last; ++i) {
    const KLineRecord& b = BarAt(s, i);
    if (!Usable(b)) continue;
    const int x = t.BarToX(i);
    c.SetPen(BarColour(o, i).value_or(o.colours.ohlc), 1, PenStyle::kSolid);
    c.Line({x, v.ValueToY(b.high)}, {x, v.ValueToY(b.low)});
    if (w == 0) continue;
    c.Line({x - w, v.ValueToY(b.open)}, {x, v.ValueToY(b.open)});
    c.Line({x, v.ValueToY(b.close)}, {x + w, v.ValueToY(b.close)});
  }
}

// Keeps the bar index with each screen point so each segment can look up that bar's own colour.
struct LinePoint {
  Point p;
  int bar;
};

// The closes as a line; the first point is set on its own so that a single
// bar still shows.
void PaintCloseLine(Canvas& c, const std::vector<LinePoint>& pts, const KLinePaintOptions& o, Colour colour,
                    int penWidth, bool firstAsPixel) {
  if (pts.empty()) return;
  c.SetPen(colour, penWidth, PenStyle::kSolid);
  // The first point is set as a pixel when asked, or when it is the only point, in its bar's
  // colour if it has one.
  if (firstAsPixel || pts.size() == 1) c.SetPixel(pts[0].p, BarColour(o, pts[0].bar).value_or(colour));
  if (pts.size() < 2) return;
  // Without per-bar colours a single polyline is enough. With them, each segment takes the colour
  // of the bar it ends at, so the segment from bar 4 to bar 5 uses bar 5's colour.
  if (!o.barColours) {
    std::vector<Point> line;
    for (const LinePoint& lp : pts) line.push_back(lp.p);
    c.Polyline(line);
    return;
  }
  for (size_t k = 1; k < pts.size(); ++k) {
    c.SetPen(BarColour(o, pts[k].bar).value_or(colour), penWidth, PenStyle::kSolid);
    c.Line(pts[k - 1].p, pts[k].p);
  }
}

void PaintPriceLine(Canvas& c, const KLineSeries& s, const TimeMapping& t, const ValueMapping& v,
                    const KLinePaintOptions& o, Span span) {
  std::vector<LinePoint> pts;
  // Unusable bars add no point, so a gap is bridged by a straight segment between the usable bars
  // around it instead of breaking the line.
  for (int i = span.first; i <= span.last; ++i) {
    const KLineRecord& b = BarAt(s, i);
    if (Usable(b)) pts.push_back({{t.BarToX(i), v.ValueToY(b.close)}, i});
  }
  PaintCloseLine(c, pts, o, o.colours.ohlc, 1, true);
}

// Intraday and tick series: missing prices keep the line level.
void PaintTimeLine(Canvas& c, const KLineSeries& s, const TimeMapping& t, const ValueMapping& v,
                   const KLinePaintOptions& o, Span span, bool tick) {
  std::vector<LinePoint> pts;
  std::optional<double> price;
  // The last valid close carries forward over missing ones, and bars before the first valid close
  // add no point. For example, closes 10, NaN, 0, 11 plot at 10, 10, 10, 11.
  for (int i = span.first; i <= span.last; ++i) {
    const double close = BarAt(s, i).close;
    if (std::isfinite(close) && close >= kGapPrice) price = close;
    if (price) pts.push_back({{t.BarToX(i), v.ValueToY(*price)}, i});
  }
  // A half body width of 2 or more draws the line two pixels thick.
  const int width = t.HalfBodyWidth() >= 2 ? 2 : 1;
  // An index's tick line ignores bar colours and uses the flat colour. It does not set the first
  // point as a pixel unless that point is the only one.
  if (tick && o.isIndex) {
    KLinePaintOptions plain = o;
    plain.barColours = nullptr;
    PaintCloseLine(c, pts, plain, o.colours.flat, width, false);
  } else {
    PaintCloseLine(c, pts, o, o.colours.ohlc, width, tick);
  }
}

// One price band drawn in a tower column. rising chooses the up or down colour and the hollow or
// filled style.
struct Block {
  double low, high;
  bool rising;
};

void PaintBlock(Canvas& c, const ValueMapping& v, const KLineColours& colours, int x, int w, const Block& b) {
  const int y1 = v.ValueToY(b.high), y2 = v.ValueToY(b.low);
  // Sorting the two rows keeps the rectangle valid whichever way the value axis runs. A band with
  // no height becomes a horizontal line, and one with no width a vertical line.
  const int top = std::min(y1, y2), bottom = std::max(y1, y2);
  const Colour colour = b.rising ? colours.up : colours.down;
  c.SetPen(colour, 1, PenStyle::kSolid);
  c.SetBrush(b.rising ? colours.back : colour);
  if (top == bottom)
    c.Line({x - w, top}, {x + w, top});
  else if (w == 0)
    c.Line({x, top}, {x, bottom});
  else
    c.Rectangle({x - w, top, x + w + 1, bottom + 1});
}

// The blocks follow from the whole series, so they do not change with scrolling.
void PaintTower(Canvas& c, const KLineSeries& s, const TimeMapping& t, const ValueMapping& v,
                const KLinePaintOptions& o, Span span, bool flip) {
  const int w = std::max(0, t.HalfBodyWidth());
  bool started = false, rising = false;
  double top = 0, bottom = 0;
  // The walk always starts at bar 0, so top, bottom and direction are the same whatever is
  // scrolled into view. Blocks for bars before span.first are built and then discarded.
  for (int i = 0; i <= span.last; ++i) {
    const KLineRecord& b = BarAt(s, i);
    if (!Usable(b)) continue;
    const double close = b.close;
    std::vector<Block> blocks;
    // The first usable bar seeds the band from its open and close. An open equal to the close
    // starts the tower falling.
    if (!started) {
      started = true;
      top = std::max<double>(b.open, close);
      bottom = std::min<double>(b.open, close);
      rising = close > b.open;
      blocks.push_back({bottom, top, rising});
    } else if (rising) {
      if (close > top) {
        blocks.push_back({top, close, true});
        bottom = top;
        top = close;
      } else if (close >= bottom) {
        blocks.push_back({close, top, true});
        bottom = close;
      } else {
        // In flip mode a reversal first repaints the old band in its old direction, so the column
        // shows both colours.
        if (flip) blocks.push_back({bottom, top, true});
        blocks.push_back({close, bottom, false});
        top = bottom;
        bottom = close;
        rising = false;
      }
    } else {
      // Mirror of the rising case. A close below the bottom extends the tower down, a close inside
      // the band trims the top, and a close above the top reverses it.
      if (close < bottom) {
        blocks.push_back({close, bottom, false});
        top = bottom;
        bottom = close;
      } else if (close <= top) {
        blocks.push_back({bottom, close, false});
        top = close;
      } else {
        if (flip) blocks.push_back({bottom, top, false});
        blocks.push_back({top, close, true});
        bottom = top;
        top = close;
        rising = true;
      }
    }
    if (i < span.first) continue;
    const int x = t.BarToX(i);
    for (const Block& block : blocks) PaintBlock(c, v, o.colours, x, w, block);
  }
}

}  // namespace

void PaintBars(Canvas& canvas, const KLineSeries& series, const TimeMapping& time, const ValueMapping& value,
               const KLinePaintOptions& options) {
  const Span span = VisibleSpan(series, time);
  if (span.first > span.last) return;
  // Intraday and tick periods ignore options.type and always draw the time line.
  if (series.period == kPeriodIntraday || series.period == kPeriodTick) {
    PaintTimeLine(canvas, series, time, value, options, span, series.period == kPeriodTick);
    return;
  }
  switch (options.type) {
    case MainChartType::kCandle: PaintCandles(canvas, series, time, value, options, span); break;
    case MainChartType::kBar: PaintOhlcBars(canvas, series, time, value, options, span); break;
    case MainChartType::kPriceLine: PaintPriceLine(canvas, series, time, value, options, span); break;
    case MainChartType::kTower: PaintTower(canvas, series, time, value, options, span, false); break;
    case MainChartType::kFlip: PaintTower(canvas, series, time, value, options, span, true); break;
  }
}

void PaintHighLowMarks(Canvas& canvas, const KLineSeries& series, const TimeMapping& time,
                       const ValueMapping& value, const KLinePaintOptions& options) {
  // Marks are drawn only for the candle and bar chart types.
  if (options.type != MainChartType::kCandle && options.type != MainChartType::kBar) return;
  const Span span = VisibleSpan(series, time);
  int lowBar = -1, highBar = -1;
  for (int i = span.first; i <= span.last; ++i) {
    const KLineRecord& b = BarAt(series, i);
    if (!Usable(b)) continue;
    // A low of exactly 0 is never taken as the lowest low. Only a strictly lower low or higher
    // high replaces the current one, so on a tie the earliest bar wins.
    if (b.low != 0 && (lowBar < 0 || b.low < BarAt(series, lowBar).low)) lowBar = i;
    if (highBar < 0 || b.high > BarAt(series, highBar).high) highBar = i;
  }
  // No usable bar in view, or lows that are all 0, means no marks at all.
  if (lowBar < 0 || highBar < 0) return;
  // Clamped to 0..9 before being used as the %.*f precision.
  const int decimals = std::clamp(options.decimals, 0, 9);
  canvas.SetPen(options.colours.text, 1, PenStyle::kSolid);
  canvas.SetTextColour(options.colours.text);
  // The high sits on the plot's top and the low on its bottom: the price
  // hangs below the high's leader and stands on the low's, inside the plot.
  const Rect& bounds = options.bounds;
  const bool bounded = bounds.width() > 0;
  auto mark = [&](int bar, double price, bool toRight, unsigned vertical) {
    const Point at{time.BarToX(bar), value.ValueToY(price)};
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, price);
    if (bounded) {
      // A price that would run out of the plot on its side goes to the
      // other side, where there is room; the clip would cut it otherwise.
      const int width = canvas.MeasureText(text).width;
      const bool fitsRight = at.x + kMarkLeader + width <= bounds.right;
      const bool fitsLeft = at.x - kMarkLeader - width >= bounds.left;
      // The side changes only when the other side fits; if neither side fits, the requested side
      // stays. For example, x 590, leader 20, text width 40 and right edge 600 do not fit on the
      // right, so the text goes left if x 530 is still inside the plot.
      if (toRight && !fitsRight && fitsLeft) toRight = false;
      else if (!toRight && !fitsLeft && fitsRight) toRight = true;
    }
    const Point end{at.x + (toRight ? kMarkLeader : -kMarkLeader), at.y};
    canvas.Line(at, end);
    canvas.Text(end, text, (toRight ? kAlignLeft : kAlignRight) | vertical);
  };
  // The left mark points right and the other left, so the two texts part.
  const bool highIsLeft = highBar <= lowBar;
  mark(highBar, BarAt(series, highBar).high, highIsLeft, kAlignTop);
  mark(lowBar, BarAt(series, lowBar).low, !highIsLeft, kAlignBottom);
}

}  // namespace hx
