#pragma once
// Texts of the chart's data tips, the cross cursor's boxes, the range
// selection tip and "复制数据", and the layout of the tip window. All texts
// are UTF-8; the host only measures and paints them.
#include <cstdint>
#include <string>
#include <vector>

#include "chart/canvas.h"
#include "marketdata/kline.h"

namespace hx {

// The tip over bar `index`: time, 开 高 低 收 量, 额 (kind 1) or 仓, 涨 and 震,
// lines separated by "\r\n". "" when the bar does not exist.
std::string HoverTipText(const KLineSeries& series, int index, int period, int decimals, int kind);
// The cross cursor's tip: the hover tip without 涨 and 震.
std::string CursorTipText(const KLineSeries& series, int index, int period, int decimals, int kind);
// The cursor's box on the time axis: "99/08/24,四" for day-based periods,
// "08/24 14:35" for the others.
std::string CursorTimeBoxText(int64_t time, int period);
// "数:… 换:…% 涨:…% 震:…% 均:…" over the bars between a and b (either order).
std::string RangeSelectionTipText(const KLineSeries& series, int a, int b, int capital);
// The clipboard text of "复制数据" for bars first..last (clamped to the series).
// `kind` is the instrument's kind: it names the seventh column and tells
// whether volumes are counted in hands of a hundred.
std::string CopyDataText(const std::string& code, const std::string& nameUtf8, const std::string& periodName,
                         const KLineSeries& series, int first, int last, int period, int decimals, int kind,
                         bool isIndex);
// The lines of a tip text ("\r\n" or "\n" separated); none for "".
std::vector<std::string> SplitTipLines(const std::string& text);

// Where one line of the tip goes, in window coordinates: the anchor and the
// Canvas alignment (top-left, or top and horizontal centre).
struct TipLinePlacement {
  Point at;
  unsigned align = kAlignLeft | kAlignTop;
};

struct TipGeometry {
  Rect window;       // screen coordinates; empty when there are no lines
  Rect band;         // the first line's band, window coordinates, inside the frame
  int separatorY = 0;  // the line under the band, from x 1 to width - 2
  Rect body;         // the other lines' background, inside the frame
  std::vector<TipLinePlacement> lines;
};

constexpr int kTipOffsetX = 10, kTipOffsetY = 5;
constexpr int kTipLineGap = 3;

// Layout for lines of the given sizes with the pointer at `pointer` on a
// screen whose usable area is `screen` (both screen coordinates).
TipGeometry ComputeTipGeometry(const std::vector<TextSize>& lineSizes, Point pointer, const Rect& screen);

}  // namespace hx
