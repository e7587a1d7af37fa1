/*
 * Tests the text and geometry helpers for chart tips. They cover the hover and cursor tips of one
 * bar, the cursor time box, the range-selection summary, tab-separated copy data and tip-window
 * placement. Bars are made with test::Bar at local times, so dates print the same everywhere.
 * Expected strings are written out in full with CRLF separators, and the comments trace the
 * arithmetic. The period chooses a date-only or a month-day-time format, decimals sets the price
 * digits, and kind chooses between the open-interest and amount column and whether volume is
 * scaled.
 */
#include "chart/chart_tips.h"

#include <gtest/gtest.h>

#include "chart_fixtures.h"

#include <ctime>
#include <string>
#include <vector>

#include "base/local_time.h"

namespace hx {
namespace {

using test::Bar;
// Hour and minute default to midnight.
int32_t Local(int year, int month, int day, int hour = 0, int minute = 0) {
  return test::LocalTime(year, month, day, hour, minute);
}

KLineSeries Series(int period, const std::vector<KLineRecord>& bars) {
  // The series starts empty and gets each bar appended in order.
  KLineSeries s(period, 0);
  for (const KLineRecord& k : bars) s.Append(k);
  return s;
}

// --- hover and cursor tips ---------------------------------------------------

TEST(ChartTips, HoverTipTexts) {
  const KLineSeries day = Series(kPeriodDay, {Bar(Local(2024, 3, 14), 100, 102, 99, 101, 50, 1200),
                                              Bar(Local(2024, 3, 15), 101.5f, 104.5f, 100.5f, 103.5f, 80, 1500)});
  const KLineSeries minutes = Series(kPeriodMin5, {Bar(Local(2024, 3, 15, 14, 35), 8, 8.5f, 7.5f, 7.5f, 12, 9300)});
  struct Case {
    const KLineSeries* series;
    int index, period, decimals, kind;
    const char* expected;
  };
  // Decimals only affect prices: 1 gives 101.5, 2 gives 8.00 and 0 gives 100. Volume is always
  // printed as a whole number.
  const Case cases[] = {
      // R = previous close 101: 涨 2.5 / 101 = 2.475 %, 震 4 / 101 = 3.960 %; futures show 仓.
      {&day, 1, kPeriodDay, 1, 3,
       "2024/03/15\r\n开:  101.5\r\n高:  104.5\r\n低:  100.5\r\n收:  103.5\r\n量:  80\r\n仓:  1500\r\n"
       "涨:  2.48%\r\n震:  3.96%"},
      // The first bar measures against its own open 100: 涨 1 %, 震 3 %.
      {&day, 0, kPeriodDay, 1, 3,
       "2024/03/14\r\n开:  100.0\r\n高:  102.0\r\n低:  99.0\r\n收:  101.0\r\n量:  50\r\n仓:  1200\r\n"
       "涨:  1.00%\r\n震:  3.00%"},
      // Kind 1 shows the amount as 额; minute periods show month, day and time.
      // R = open 8: 涨 -0.5 / 8 = -6.25 %, 震 1 / 8 = 12.5 %.
      {&minutes, 0, kPeriodMin5, 2, 1,
       "03/15 14:35\r\n开:  8.00\r\n高:  8.50\r\n低:  7.50\r\n收:  7.50\r\n量:  12\r\n额:  9300\r\n"
       "涨:  -6.25%\r\n震:  12.50%"},
      // Week bars are day-based: the date only.
      {&day, 0, kPeriodWeek, 0, 1,
       "2024/03/14\r\n开:  100\r\n高:  102\r\n低:  99\r\n收:  101\r\n量:  50\r\n额:  1200\r\n"
       "涨:  1.00%\r\n震:  3.00%"},
  };
  for (const Case& c : cases) {
    // Each case names its bar and period on failure, because the four expected strings are easy to
    // confuse.
    EXPECT_EQ(HoverTipText(*c.series, c.index, c.period, c.decimals, c.kind), c.expected)
        << "bar " << c.index << " period " << c.period;
  }
}

TEST(ChartTips, CursorTipDropsChangeAndAmplitude) {
  const KLineSeries day = Series(kPeriodDay, {Bar(Local(2024, 3, 14), 100, 102, 99, 101, 50, 1200),
                                              Bar(Local(2024, 3, 15), 101.5f, 104.5f, 100.5f, 103.5f, 80, 1500)});
  // The cursor tip is the hover tip without its last two percentage lines.
  EXPECT_EQ(CursorTipText(day, 1, kPeriodDay, 1, 3),
            "2024/03/15\r\n开:  101.5\r\n高:  104.5\r\n低:  100.5\r\n收:  103.5\r\n量:  80\r\n仓:  1500");
  // An hourly period uses the month-day-time format even for a bar at midnight.
  EXPECT_EQ(CursorTipText(day, 0, kPeriodMin60, 0, 1),
            "03/14 00:00\r\n开:  100\r\n高:  102\r\n低:  99\r\n收:  101\r\n量:  50\r\n额:  1200");
}

TEST(ChartTips, TipsOfMissingBarsAreEmptyAndZeroReferenceGivesZeroPercent) {
  const KLineSeries empty;
  const KLineSeries one = Series(kPeriodDay, {Bar(Local(2024, 3, 14), 0, 2, 0, 1, 5, 0)});
  // Index -1, one past the end and far past the end all give empty text, for both tips.
  for (int index : {-1, 1, 7}) {
    EXPECT_EQ(HoverTipText(one, index, kPeriodDay, 2, 3), "") << index;
    EXPECT_EQ(CursorTipText(one, index, kPeriodDay, 2, 3), "") << index;
  }
  EXPECT_EQ(HoverTipText(empty, 0, kPeriodDay, 2, 3), "");
  // An open of 0 on the first bar leaves nothing to measure against.
  const std::string text = HoverTipText(one, 0, kPeriodDay, 0, 3);
  EXPECT_NE(text.find("\r\n涨:  0.00%\r\n震:  0.00%"), std::string::npos) << text;
}

TEST(ChartTips, SplitTipLines) {
  // Both CRLF and a bare LF split lines. An empty string gives no lines at all, not one empty
  // line.
  EXPECT_EQ(SplitTipLines("交易指示\r\n开:  1\r\n收:  2"), (std::vector<std::string>{"交易指示", "开:  1", "收:  2"}));
  EXPECT_EQ(SplitTipLines("a\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitTipLines("one"), (std::vector<std::string>{"one"}));
  EXPECT_TRUE(SplitTipLines("").empty());
  const KLineSeries day = Series(kPeriodDay, {Bar(Local(2024, 3, 14), 100, 102, 99, 101, 50, 1200)});
  // A hover tip has nine lines (date, six values and two percentages), and a cursor tip drops to
  // seven.
  EXPECT_EQ(SplitTipLines(HoverTipText(day, 0, kPeriodDay, 2, 3)).size(), 9u);
  EXPECT_EQ(SplitTipLines(CursorTipText(day, 0, kPeriodDay, 2, 3)).size(), 7u);
}

TEST(ChartTips, CursorTimeBox) {
  // Day, week and N-day periods give a two-digit year, month and day, then a comma and a weekday
  // character. Minute and intraday periods give month, day and time.
  EXPECT_EQ(CursorTimeBoxText(Local(2024, 3, 15), kPeriodDay), "24/03/15,五");
  // The hour of 15 is not shown, because week bars print the date only.
  EXPECT_EQ(CursorTimeBoxText(Local(2024, 3, 17, 15), kPeriodWeek), "24/03/17,日");
  EXPECT_EQ(CursorTimeBoxText(Local(1999, 8, 26), kPeriodDayN), "99/08/26,四");
  EXPECT_EQ(CursorTimeBoxText(Local(2024, 3, 15, 14, 35), kPeriodMin5), "03/15 14:35");
  EXPECT_EQ(CursorTimeBoxText(Local(2024, 1, 2, 9, 1), kPeriodIntraday), "01/02 09:01");
}

// --- range selection ---------------------------------------------------------

TEST(ChartTips, RangeSelectionTip) {
  const KLineSeries s = Series(kPeriodDay, {Bar(Local(2024, 3, 11), 10, 11, 9, 10, 100, 100000),
                                            Bar(Local(2024, 3, 12), 10, 12, 9.5f, 11, 200, 220000),
                                            Bar(Local(2024, 3, 13), 11, 13, 10, 12.5f, 300, 360000),
                                            Bar(Local(2024, 3, 14), 12.5f, 12.8f, 11, 12, 500, 600000)});
  // Bars 1..3: open 10, close 12 → 20 %; high 13, low 9.5 → 35 % of the open;
  // volume 1000 over capital 40 → 25 %; amount 1180000 / 1000 × 0.01 = 11.8.
  EXPECT_EQ(RangeSelectionTipText(s, 1, 3, 40), "数:3 换:25% 涨:20.0% 震:35.0% 均:11.80");
  // Swapping the two ends gives the same text.
  EXPECT_EQ(RangeSelectionTipText(s, 3, 1, 40), "数:3 换:25% 涨:20.0% 震:35.0% 均:11.80");
  // A capital of 0 gives a turnover of 0% instead of dividing by zero.
  EXPECT_EQ(RangeSelectionTipText(s, 1, 3, 0), "数:3 换:0% 涨:20.0% 震:35.0% 均:11.80");
  // One bar (0): close = open → 0 %; 2 / 10 → 20 %; 100 / 4 → 25 %; 100000 / 100 × 0.01 = 10.
  EXPECT_EQ(RangeSelectionTipText(s, 0, 0, 4), "数:1 换:25% 涨:0.0% 震:20.0% 均:10.00");
  // Ends beyond the series are clamped to its bars: 0..3, open 10, close 12,
  // high 13, low 9, volume 1100 / 11 = 100 %, amount 1280000 / 1100 × 0.01.
  EXPECT_EQ(RangeSelectionTipText(s, -5, 40, 11), "数:4 换:100% 涨:20.0% 震:40.0% 均:11.64");
  // An empty series gives empty text, even though the ends would be clamped.
  EXPECT_EQ(RangeSelectionTipText(KLineSeries(), 0, 3, 40), "");
}

// --- copy data ---------------------------------------------------------------

TEST(ChartTips, CopyDataOfAnIndexAddsTheCounts) {
  KLineRecord a = Bar(Local(2024, 3, 13), 2990, 3001.5f, 2985.25f, 3000.5f, 1000, 5000);
  KLineRecord b = Bar(Local(2024, 3, 14), 3000.5f, 3010.25f, 2990, 3005.75f, 1234.5f, 98765);
  KLineRecord c = Bar(Local(2024, 3, 15), 3005.75f, 3020, 3004, 3018, 1500, 99999);
  a.SetCounts(700, 900);
  b.SetCounts(812, 1321);
  c.SetCounts(1500, 40);
  const KLineSeries s = Series(kPeriodDay, {a, b, c});
  // Bar a lies before the range and is not copied. With the last argument true, the header gains
  // two columns and each row gains the counts set by SetCounts. Kind 1 scales volume by a hundred,
  // so 1234.5 is written as 123450. The amount is printed as a whole number.
  EXPECT_EQ(CopyDataText("000001", "上证指数", "日线", s, 1, 2, kPeriodDay, 2, 1, true),
            "000001\t上证指数\t日线"
            "\r\n日期\t开盘\t最高\t最低\t收盘\t成交量\t成交额\t上涨数\t下跌数"
            "\r\n2024/03/14\t3000.50\t3010.25\t2990.00\t3005.75\t123450\t98765\t812\t1321"
            "\r\n2024/03/15\t3005.75\t3020.00\t3004.00\t3018.00\t150000\t99999\t1500\t40");
}

TEST(ChartTips, CopyDataOfMinuteBars) {
  const KLineSeries s = Series(kPeriodMin5, {Bar(Local(2024, 3, 15, 9, 35), 3550, 3556, 3548, 3552, 42, 120345),
                                             Bar(Local(2024, 3, 15, 9, 40), 3552, 3553, 3549, 3550, 7.25f, 120400)});
  const std::string header = "rb2405\t螺纹2405\t5分钟\r\n日期\t开盘\t最高\t最低\t收盘\t成交量\t持仓";
  // The visible range is clamped to the bars there are.
  EXPECT_EQ(CopyDataText("rb2405", "螺纹2405", "5分钟", s, -3, 99, kPeriodMin5, 0, 0, false),
            header +
                "\r\n2024/03/15 09:35\t3550\t3556\t3548\t3552\t42\t120345"
                "\r\n2024/03/15 09:40\t3552\t3553\t3549\t3550\t7\t120400");
  // A first index after the last one gives only the two header lines. So does an empty series.
  EXPECT_EQ(CopyDataText("rb2405", "螺纹2405", "5分钟", s, 1, 0, kPeriodMin5, 0, 0, false), header);
  EXPECT_EQ(CopyDataText("rb2405", "螺纹2405", "5分钟", KLineSeries(), 0, 10, kPeriodMin5, 0, 0, false), header);
}

// Futures and options count volume in contracts and keep the open interest
// in the seventh value; cash instruments count hands of a hundred and keep
// the amount there.
TEST(ChartTips, CopyDataNamesAndScalesByKind) {
  const KLineSeries s = Series(kPeriodDay, {Bar(Local(2024, 3, 15), 10, 12, 9, 11, 35, 4200)});
  struct Case {
    int kind;
    const char* column;
    const char* volume;
  };
  // Kinds 0, 2, 3 and 4 name the seventh column 持仓 and kind 1 names it 成交额. Only kinds 1 and 3
  // multiply the volume by a hundred.
  const Case cases[] = {{0, "持仓", "35"}, {1, "成交额", "3500"}, {2, "持仓", "35"}, {4, "持仓", "35"},
                        {3, "持仓", "3500"}};
  for (const Case& c : cases) {
    EXPECT_EQ(CopyDataText("x", "y", "日线", s, 0, 0, kPeriodDay, 0, c.kind, false),
              std::string("x\ty\t日线\r\n日期\t开盘\t最高\t最低\t收盘\t成交量\t") + c.column +
                  "\r\n2024/03/15\t10\t12\t9\t11\t" + c.volume + "\t4200")
        << "kind " << c.kind;
  }
}

// --- tip window geometry -----------------------------------------------------

TEST(ChartTips, TipGeometryOfThreeLines) {
  const Rect screen{0, 0, 800, 600};
  // Widest 60 + 4 + 4; heights 3 × 13 + 2 gaps of 3 + 2 + 2.
  const TipGeometry g = ComputeTipGeometry({{60, 13}, {40, 13}, {50, 13}}, {100, 100}, screen);
  // The window starts 10 to the right of and 5 below the pointer, at 110,105. Its size of 68 by 49
  // puts the far corner at 178,154.
  EXPECT_EQ(g.window, (Rect{110, 105, 178, 154}));
  // The band holds the first line: the 13-pixel line plus one pixel on each side makes it 15 high.
  // The separator sits on the band's lower edge, and the body fills the rest down to 48.
  EXPECT_EQ(g.band, (Rect{1, 1, 67, 16}));
  EXPECT_EQ(g.separatorY, 16);
  EXPECT_EQ(g.body, (Rect{1, 17, 67, 48}));
  ASSERT_EQ(g.lines.size(), 3u);
  // The first line is centred at half the width, 68 / 2 = 34. Later lines start at x 3, 16 pixels
  // apart (13 high plus a 3-pixel gap).
  EXPECT_EQ(g.lines[0].at, (Point{34, 2}));
  EXPECT_EQ(g.lines[0].align, kAlignHCenter | kAlignTop);
  EXPECT_EQ(g.lines[1].at, (Point{3, 18}));
  EXPECT_EQ(g.lines[1].align, kAlignLeft | kAlignTop);
  EXPECT_EQ(g.lines[2].at, (Point{3, 34}));
  EXPECT_EQ(g.lines[2].align, kAlignLeft | kAlignTop);
}

TEST(ChartTips, TipGeometryOfOneAndTwoLines) {
  const Rect screen{0, 0, 800, 600};
  // Two lines: the second is centred too.
  const TipGeometry two = ComputeTipGeometry({{30, 14}, {50, 12}}, {0, 0}, screen);
  // The width is 50 + 8 = 58 and the height 14 + 12 + 3 + 4 = 33, both measured from the pointer
  // offsets 10,5.
  EXPECT_EQ(two.window, (Rect{10, 5, 68, 38}));
  ASSERT_EQ(two.lines.size(), 2u);
  // Both lines are centred at 58 / 2 = 29. The second is at y 2 + 14 + 3 = 19.
  EXPECT_EQ(two.lines[0].at, (Point{29, 2}));
  EXPECT_EQ(two.lines[1].at, (Point{29, 19}));
  EXPECT_EQ(two.lines[1].align, kAlignHCenter | kAlignTop);
  EXPECT_EQ(two.separatorY, 17);
  // One line: the band fills the frame, no separator.
  const TipGeometry one = ComputeTipGeometry({{20, 13}}, {0, 0}, screen);
  // One line of 20 by 13 gives 28 by 17. A separator of -1 and a body height of 0 mark the missing
  // body.
  EXPECT_EQ(one.window, (Rect{10, 5, 38, 22}));
  EXPECT_EQ(one.band, (Rect{1, 1, 27, 16}));
  EXPECT_EQ(one.separatorY, -1);
  EXPECT_EQ(one.body.height(), 0);
  // No lines, no window.
  const TipGeometry none = ComputeTipGeometry({}, {5, 5}, screen);
  // No lines give a window of zero width.
  EXPECT_EQ(none.window.width(), 0);
  EXPECT_TRUE(none.lines.empty());
}

TEST(ChartTips, TipFlipsOnlyWhenItWouldHangOutByMoreThanHalfAgainItsOffset) {
  // 68 × 49 as above.
  const std::vector<TextSize> sizes{{60, 13}, {40, 13}, {50, 13}};
  struct Case {
    Rect screen;
    Point pointer;
    Point expectTopLeft;
  };
  const Case cases[] = {
      // Right edge at 737 + 78 = 815: 15 past 800 stays; 16 past flips to 738 - 10 - 68.
      {{0, 0, 800, 600}, {737, 100}, {747, 105}},
      {{0, 0, 800, 600}, {738, 100}, {660, 105}},
      // Bottom at 553 + 54 = 607: 7 past 600 stays; 8 past flips to 554 - 5 - 49.
      {{0, 0, 800, 600}, {100, 553}, {110, 558}},
      {{0, 0, 800, 600}, {100, 554}, {110, 500}},
      // Both at once, on a screen to the right of another.
      {{1920, 0, 2720, 600}, {2700, 590}, {2622, 536}},
      // Flipped past the screen's left edge: kept on the screen.
      {{0, 0, 60, 600}, {20, 100}, {0, 105}},
  };
  for (const Case& c : cases) {
    // Every case also checks that the window keeps its 68 by 49 size, so a flip or clamp moves the
    // window without changing its size.
    const TipGeometry g = ComputeTipGeometry(sizes, c.pointer, c.screen);
    EXPECT_EQ((Point{g.window.left, g.window.top}), c.expectTopLeft) << c.pointer.x << "," << c.pointer.y;
    EXPECT_EQ(g.window.width(), 68);
    EXPECT_EQ(g.window.height(), 49);
  }
}

}  // namespace
}  // namespace hx
