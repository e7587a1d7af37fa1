/*
 * Builds the UTF-8 texts of the chart's data tips, cursor time box, range-selection tip and
 * clipboard copy from a KLineSeries, and lays out the tip window that shows them. Texts are put
 * together with a printf-style helper and strftime on local time. The hover and cursor tips share
 * one head of time plus six value lines, and the hover tip adds change and amplitude measured
 * against the previous close. A caller splits a text with SplitTipLines, measures each line, then
 * passes the sizes to ComputeTipGeometry for the window, background bands and line anchors. An
 * index that fails the bar check, or an unusable series, yields "".
 */
#include "chart/chart_tips.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "base/local_time.h"
#include "marketdata/period_series.h"

namespace hx {
namespace {

// Formats in two passes. A vsnprintf with a null buffer returns the needed length; the va_copy
// feeds the second pass, because a va_list cannot be reused once vsnprintf has consumed it. The
// buffer gets one extra byte for the terminator and is then cut back to n. A zero or negative
// length (an encoding error) gives "". The format attribute lets the compiler check the arguments
// against the format string.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// Converts with LocalTm and formats into a 64-byte buffer. strftime returns 0 when the result does
// not fit, so an over-long result comes back as "" rather than as truncated text.
std::string FormatTime(int64_t t, const char* format) {
  const std::tm tm = LocalTm(t);
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

// Prices beyond a float's precision say nothing more.
int ClampDecimals(int decimals) { return std::clamp(decimals, 0, 9); }

bool ValidBar(const KLineSeries& series, int index) {
  // Both the series' own At lookup and the vector size must accept the index before bars[index]
  // may be read.
  return series.At(index) != nullptr && static_cast<size_t>(index) < series.bars.size();
}

// Day-based periods show dates only.
bool DayBased(int period) { return period > kPeriodMinN; }

// value / base in percent; 0 where the base gives no meaning.
double Percent(double value, double base) {
  // A zero or non-finite base, or a non-finite quotient, gives 0, so the tips never print inf or
  // nan.
  if (base == 0 || !std::isfinite(base)) return 0;
  const double p = value / base * 100.0;
  return std::isfinite(p) ? p : 0;
}

// Time and the six value lines shared by the hover and the cursor tip.
std::string TipHead(const KLineRecord& k, int period, int decimals, int kind) {
  // The four prices use the clamped decimals, and volume and the seventh value print with none.
  // The seventh line is labelled 额 for kind 1 and 仓 for every other kind.
  const int d = ClampDecimals(decimals);
  const std::string time = FormatTime(k.time, DayBased(period) ? "%Y/%m/%d" : "%m/%d %H:%M");
  return Printf("%s\r\n开:  %.*f\r\n高:  %.*f\r\n低:  %.*f\r\n收:  %.*f\r\n量:  %.0f\r\n%s:  %.0f", time.c_str(), d,
                static_cast<double>(k.open), d, static_cast<double>(k.high), d, static_cast<double>(k.low), d,
                static_cast<double>(k.close), static_cast<double>(k.volume), kind == 1 ? "额" : "仓",
                static_cast<double>(k.seventh));
}

}  // namespace

std::string HoverTipText(const KLineSeries& series, int index, int period, int decimals, int kind) {
  if (!ValidBar(series, index)) return "";
  const KLineRecord& k = series.bars[static_cast<size_t>(index)];
  // The first bar has no previous close; its own open stands in.
  const double reference =
      index > 0 ? static_cast<double>(series.bars[static_cast<size_t>(index - 1)].close) : static_cast<double>(k.open);
  // Example: previous close 10, close 10.5, high 10.8, low 9.9 give 涨 5.00% and 震 9.00%, since
  // both are taken against the previous close.
  const double change = Percent(static_cast<double>(k.close) - reference, reference);
  const double amplitude = Percent(static_cast<double>(k.high) - static_cast<double>(k.low), reference);
  return TipHead(k, period, decimals, kind) + Printf("\r\n涨:  %.2f%%\r\n震:  %.2f%%", change, amplitude);
}

std::string CursorTipText(const KLineSeries& series, int index, int period, int decimals, int kind) {
  if (!ValidBar(series, index)) return "";
  // The same head as the hover tip, without the two percentage lines.
  return TipHead(series.bars[static_cast<size_t>(index)], period, decimals, kind);
}

std::string CursorTimeBoxText(int64_t time, int period) {
  // Periods that are not day-based show month, day and time. Day-based periods show a
  // two-digit-year date followed by the weekday numeral indexed by tm_wday; an index outside 0..6
  // falls back to the first entry.
  if (!DayBased(period)) return FormatTime(time, "%m/%d %H:%M");
  static const char* const kWeekdays[7] = {"日", "一", "二", "三", "四", "五", "六"};
  const std::tm tm = LocalTm(time);
  const int weekday = tm.tm_wday >= 0 && tm.tm_wday < 7 ? tm.tm_wday : 0;
  return FormatTime(time, "%y/%m/%d,") + kWeekdays[weekday];
}

std::string RangeSelectionTipText(const KLineSeries& series, int a, int b, int capital) {
  // The series needs a positive count that does not exceed its stored bars.
  if (series.count <= 0 || static_cast<size_t>(series.count) > series.bars.size()) return "";
  // A selection dragged leftwards covers the same bars.
  const int first = std::clamp(std::min(a, b), 0, series.count - 1);
  // Both ends are clamped into 0..count-1, so a selection reaching past either end of the data
  // only counts existing bars.
  const int last = std::clamp(std::max(a, b), 0, series.count - 1);
  const RangeStats s = RangeStatistics(series, first, last, capital);
  // Turnover prints as a whole percent, change and amplitude with one decimal, and the average
  // price with two.
  return Printf("数:%d 换:%.0f%% 涨:%.1f%% 震:%.1f%% 均:%.2f", s.bars, s.turnover,
                static_cast<double>(s.changePercent), static_cast<double>(s.amplitudePercent), s.averagePrice);
}

std::string CopyDataText(const std::string& code, const std::string& nameUtf8, const std::string& periodName,
                         const KLineSeries& series, int first, int last, int period, int decimals, int kind,
                         bool isIndex) {
  // The seventh value is the amount only for cash-type instruments; futures
  // and options carry the open interest there and count volume in contracts,
  // the others in lots of a hundred.
  const bool amount = kind == 1;
  // Example: a volume of 35 is written as 3500 for kind 1 and stays 35 for kind 0.
  const double volumeFactor = kind == 0 || kind == 2 || kind == 4 ? 1.0 : 100.0;
  std::string text = code + "\t" + nameUtf8 + "\t" + periodName + "\r\n日期\t开盘\t最高\t最低\t收盘\t成交量\t" +
                     (amount ? "成交额" : "持仓");
  if (isIndex) text += "\t上涨数\t下跌数";
  // Taking the smaller of count and stored bars keeps rows inside the vector. With no bars only
  // the header is returned.
  const int count = std::min(series.count, static_cast<int>(series.bars.size()));
  if (count <= 0) return text;
  first = std::max(first, 0);
  // first is raised to 0 and last lowered to the final bar; if first then lies above last, no rows
  // are written.
  last = std::min(last, count - 1);
  const int d = ClampDecimals(decimals);
  const char* const dateFormat = DayBased(period) ? "%Y/%m/%d" : "%Y/%m/%d %H:%M";
  for (int i = first; i <= last; ++i) {
    const KLineRecord& k = series.bars[static_cast<size_t>(i)];
    const std::string date = FormatTime(k.time, dateFormat);
    text += Printf("\r\n%s\t%.*f\t%.*f\t%.*f\t%.*f\t%.0f\t%.0f", date.c_str(), d, static_cast<double>(k.open), d,
                   static_cast<double>(k.high), d, static_cast<double>(k.low), d, static_cast<double>(k.close),
                   static_cast<double>(k.volume) * volumeFactor, static_cast<double>(k.seventh));
    // Index rows add the advancing and declining counts, truncated to int.
    if (isIndex) text += Printf("\t%d\t%d", static_cast<int>(k.Advancing()), static_cast<int>(k.Declining()));
  }
  return text;
}

std::vector<std::string> SplitTipLines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  while (true) {
    // Splits on '\n' and drops one '\r' right before it, so "\r\n" and "\n" texts split alike. A
    // trailing newline leaves a final empty line: "a\r\nb\r\n" gives "a", "b", "".
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

TipGeometry ComputeTipGeometry(const std::vector<TextSize>& lineSizes, Point pointer, const Rect& screen) {
  TipGeometry g;
  const int n = static_cast<int>(lineSizes.size());
  if (n == 0) {
    g.window = {pointer.x, pointer.y, pointer.x, pointer.y};
    g.separatorY = -1;
    return g;
  }
  int widest = 0, heights = 0;
  // Negative sizes count as 0. Example: lines of 40x12 and 60x12 give a window 68 wide and
  // 12+12+3+4 = 31 high.
  for (const TextSize& s : lineSizes) {
    widest = std::max(widest, std::max(s.width, 0));
    heights += std::max(s.height, 0);
  }
  const int width = widest + 8;
  const int height = heights + kTipLineGap * (n - 1) + 4;

  // Flip to the other side of the pointer only when the tip would hang out
  // by more than one and a half times its offset.
  int x = pointer.x + kTipOffsetX;
  int y = pointer.y + kTipOffsetY;
  if (screen.width() > 0 && screen.height() > 0) {
    // Example: screen right 1000, pointer x 930, width 80 puts x at 940, an overhang of 20; 2*20 >
    // 3*10, so x becomes max(930-10-80, left) = 840. A flipped tip never starts left of or above
    // the usable area, and an empty screen rectangle skips the check.
    if (2 * (x + width - screen.right) > 3 * kTipOffsetX) x = std::max(pointer.x - kTipOffsetX - width, screen.left);
    if (2 * (y + height - screen.bottom) > 3 * kTipOffsetY) y = std::max(pointer.y - kTipOffsetY - height, screen.top);
  }
  g.window = {x, y, x + width, y + height};

  const int firstHeight = std::max(lineSizes[0].height, 0);
  // The band never reaches past height - 1. With a single line the body gets zero height and no
  // separator is drawn.
  g.band = {1, 1, width - 1, std::min(firstHeight + 3, height - 1)};
  if (n > 1) {
    g.separatorY = firstHeight + 3;  // the middle of the gap under the first line
    g.body = {1, g.separatorY + 1, width - 1, height - 1};
  } else {
    g.separatorY = -1;
    g.body = {1, height - 1, width - 1, height - 1};
  }

  g.lines.reserve(lineSizes.size());
  // Lines start 2 pixels down and move on by their height plus the gap. With exactly two lines
  // both are centred; from three lines on, every line after the first is left-aligned 3 pixels in.
  int top = 2;
  for (int i = 0; i < n; ++i) {
    TipLinePlacement p;
    if (i == 0 || n == 2) {
      p.at = {width / 2, top};
      p.align = kAlignHCenter | kAlignTop;
    } else {
      p.at = {3, top};
      p.align = kAlignLeft | kAlignTop;
    }
    g.lines.push_back(p);
    top += std::max(lineSizes[static_cast<size_t>(i)].height, 0) + kTipLineGap;
  }
  return g;
}

}  // namespace hx
