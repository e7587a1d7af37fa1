// The tick detail list's logic: classification, the day's first trade, the
// order-size estimate, cell texts, scrolling and instrument paging, and the
// trade-report lines.
#include "views/tick_detail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_fixtures.h"

namespace hx {
namespace {

// Builds a trade record for the tests. The open interest is stored in the record's seventh field.
TickRecord Trade(float price, float bid, float ask, float volume = 0, float oi = 0) {
  TickRecord t;
  t.price = price;
  t.bid = bid;
  t.ask = ask;
  t.volume = volume;
  t.seventh = oi;
  return t;
}

struct ClassCase {
  float price, bid, ask, oiChange;
  char side;
  std::string text;
  int color;
};

// Price is compared with the midpoint of bid and ask, here 2600: below it is a sell in the down
// colour, exactly on it is balanced in the flat colour, above it is a buy in the up colour. A rise
// in open interest reads as opening, a fall as closing, and no change as turnover.
TEST(TickClassification, EveryRowOfTheTable) {
  const std::vector<ClassCase> cases = {
      // below the midpoint
      {2599, 2599, 2601, 4, 'S', "S 空头卖出开仓", kColorListDown},
      {2599, 2599, 2601, -4, 'S', "S 多头卖出平仓", kColorListDown},
      {2599, 2599, 2601, 0, 'S', "S 主动卖出换手", kColorListDown},
      // above the midpoint with no ask counts as a sell
      {2601, 2599, 0, 4, 'S', "S 空头卖出开仓", kColorListDown},
      {2601, 2599, 0, -4, 'S', "S 多头卖出平仓", kColorListDown},
      {2601, 2599, 0, 0, 'S', "S 主动卖出换手", kColorListDown},
      // at the midpoint, whatever the open interest does
      {2600, 2599, 2601, 4, ' ', "  多空相对平衡", kColorListFlat},
      {2600, 2599, 2601, -4, ' ', "  多空相对平衡", kColorListFlat},
      {2600, 2599, 2601, 0, ' ', "  多空相对平衡", kColorListFlat},
      // above the midpoint
      {2601, 2599, 2601, 4, 'B', "B 多头买入开仓", kColorListUp},
      {2601, 2599, 2601, -4, 'B', "B 空头买入平仓", kColorListUp},
      {2601, 2599, 2601, 0, 'B', "B 主动买入换手", kColorListUp},
  };
  for (const ClassCase& c : cases) {
    // The open-interest change is passed in beside the trade, not read from the record.
    const TradeNature n = ClassifyTrade(Trade(c.price, c.bid, c.ask), c.oiChange);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(n.side, c.side);
    EXPECT_EQ(std::string(n.text), c.text);
    EXPECT_EQ(n.color, c.color);
    // Words drops the side letter and the space from the front of the text.
    EXPECT_EQ(std::string(n.Words()), c.text.substr(2));
  }
}

TEST(TickClassification, CellAndLineColourFollowTheOpenInterestOfThePreviousTrade) {
  test::Universe u;
  InstrumentInfo* f = u.Add("cu2601", test::kGbCopper, 0, 0);
  // Open interest runs 100, 104, 99. Trade 1 is at 2601 against a midpoint of 2600.5, a buy, and
  // its interest rose by 4, so it is an opening buy.
  f->ticks = {Trade(2600, 2599, 2601, 10, 100), Trade(2601, 2600, 2601, 14, 104), Trade(2601, 2600, 2601, 20, 99)};
  EXPECT_EQ(TickCellText(*f, 1, 2), "B 多头买入开仓");
  EXPECT_EQ(TickLineColor(*f, 1), kColorListUp);
  // Trade 2's interest fell from 104 to 99, so it is a closing buy, and column 4 shows -5.
  EXPECT_EQ(TickCellText(*f, 2, 2), "B 空头买入平仓");
  EXPECT_EQ(TickCellText(*f, 2, 4), "-5");
  // Column 3 shows the volume since the previous trade: 20 - 14 = 6.
  EXPECT_EQ(TickCellText(*f, 2, 3), "6");
}

TEST(TickFirstTrade, FuturesCompareWithThePreviousOpenInterest) {
  test::Universe u;
  InstrumentInfo* f = u.Add("cu2601", test::kGbCopper, 0, 0);
  f->quote[kFieldPrevOpenInterest] = 1000;
  f->ticks = {Trade(2601, 2599, 2601, 30, 1004)};
  // With a third argument of 0, the first trade's predecessor is made up with volume 0 and the
  // previous open interest of 1000, so the change is 1004 - 1000 = 4 and the volume 30.
  const TickRecord prev = PreviousTrade(*f, 0);
  EXPECT_EQ(prev.volume, 0);
  EXPECT_EQ(prev.seventh, 1000);
  EXPECT_EQ(TickCellText(*f, 0, 4), "4");
  EXPECT_EQ(TickCellText(*f, 0, 3), "30");
  EXPECT_EQ(TickCellText(*f, 0, 2), "B 多头买入开仓");

  // Without a previous open interest the whole interest is the change.
  f->quote[kFieldPrevOpenInterest] = 0;
  // With no previous open interest, the whole 1004 counts as the change.
  EXPECT_EQ(TickCellText(*f, 0, 4), "1004");

  // Other kinds compare the first trade with itself: no change.
  InstrumentInfo* cash = u.Add("c1", test::kGbCopper, 1, 0);
  cash->quote[kFieldPrevOpenInterest] = 1000;
  cash->ticks = {Trade(2601, 2599, 2601, 30, 1004)};
  // With a third argument of 1, the first trade is compared with itself: open interest 1004,
  // volume 0, so the change is 0 and the trade reads as turnover.
  EXPECT_EQ(PreviousTrade(*cash, 0).seventh, 1004);
  EXPECT_EQ(PreviousTrade(*cash, 0).volume, 0);
  EXPECT_EQ(TickCellText(*cash, 0, 4), "0");
  EXPECT_EQ(TickCellText(*cash, 0, 2), "B 主动买入换手");
}

TEST(TickOrderSize, EstimateFollowsTheMidpointMove) {
  TickRecord prev = Trade(2600, 2599, 2601, 100);
  TickRecord cur = Trade(2600, 2600, 2602, 107);  // midpoint rose, traded at the bid
  cur.bidVolume = 12;
  cur.askVolume = 30;
  // The base is the volume since the previous trade, 107 - 100 = 3. The midpoint rose from 2600 to
  // 2601 and the trade was at the bid, so the bid volume of 12 is added, giving 15.
  EXPECT_EQ(OrderSizeEstimate(prev, cur), 12 + 3);
  cur.price = 2601;  // not at the bid
  EXPECT_EQ(OrderSizeEstimate(prev, cur), 3);
  // Midpoint fell, traded at the ask.
  cur = Trade(2600, 2598, 2600, 107);
  cur.askVolume = 30;
  // The midpoint fell from 2600 to 2599 and the trade was at the ask, so the ask volume of 30 is
  // added, giving 33.
  EXPECT_EQ(OrderSizeEstimate(prev, cur), 30 + 3);
  // Unchanged midpoint.
  EXPECT_EQ(OrderSizeEstimate(prev, Trade(2600, 2599, 2601, 107)), 3);
  // No ask: nothing to estimate, shown as dashes.
  EXPECT_EQ(OrderSizeEstimate(prev, Trade(2600, 2599, 0, 107)), 0);
  test::Universe u;
  InstrumentInfo* f = u.Add("cu2601", test::kGbCopper, 0, 0);
  f->ticks = {prev, Trade(2600, 2599, 0, 107)};
  // Columns 7 and 9 show dashes when there is no ask, while column 8 still shows the bid.
  EXPECT_EQ(TickCellText(*f, 1, 7), "----");
  EXPECT_EQ(TickCellText(*f, 1, 9), "----");
  EXPECT_EQ(TickCellText(*f, 1, 8), "2599");
}

TEST(TickCells, PricesUseTheInstrumentsDecimalsAndCutToTheColumn) {
  test::Universe u;
  InstrumentInfo* f = u.Add("cu2601", test::kGbCopper, 0, 2);
  f->ticks = {Trade(12.5f, 12.25f, 12.75f, 3, 0)};
  // Prices use the instrument's two decimals.
  EXPECT_EQ(TickCellText(*f, 0, 1), "12.50");
  EXPECT_EQ(TickCellText(*f, 0, 1, 4), "12.5");
  // The optional width cuts the text to that many character cells. A Chinese character takes two,
  // so six cells keep the two spaces and two characters.
  EXPECT_EQ(TickCellText(*f, 0, 2, 6), "  多空");
  EXPECT_EQ(TickCellText(*f, 0, 12), "持仓走势？");
  // Column 13 lies past the columns, and trade 5 past the single trade, so both are empty.
  EXPECT_EQ(TickCellText(*f, 0, 13), "");
  EXPECT_EQ(TickCellText(*f, 5, 1), "");
}

TEST(TickColumns, AnchorsByAlignmentFromTheFirstVisibleColumn) {
  // Entries are type, width in characters and alignment. Traced: 0 anchors at the left edge, 2 at
  // the right edge and 6 at the middle. Column 0 covers 0..10 and anchors at 5, column 1 covers
  // 10..18 and anchors at 18, column 2 anchors at its start, 18, and column 3 covers 34..44 and
  // anchors at 39.
  const std::vector<TraceColumn> cols = {{0, 10, 6}, {1, 8, 2}, {2, 16, 0}, {3, 10, 6}};
  const auto all = PlaceTraceColumns(cols, 0);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].anchorChars, 5);
  EXPECT_EQ(all[1].anchorChars, 18);
  EXPECT_EQ(all[2].anchorChars, 18);
  EXPECT_EQ(all[3].anchorChars, 39);
  // AnchorX multiplies the anchor by the character width and adds 5.
  EXPECT_EQ(all[3].AnchorX(7), 39 * 7 + 5);
  // Placing from the third column restarts the positions at 0, so column 3 anchors at 16 + 5.
  const auto scrolled = PlaceTraceColumns(cols, 2);
  ASSERT_EQ(scrolled.size(), 2u);
  EXPECT_EQ(scrolled[0].type, 2);
  EXPECT_EQ(scrolled[0].anchorChars, 0);
  EXPECT_EQ(scrolled[1].anchorChars, 16 + 5);

  EXPECT_TRUE(IsValidTraceColumnSet(DefaultTraceColumns()));
  EXPECT_FALSE(IsValidTraceColumnSet({}));
  // Type 14 is past the last column type, 13.
  EXPECT_FALSE(IsValidTraceColumnSet({{14, 10, 6}}));
  EXPECT_EQ(TraceColumnTitle(0), "时  间");
  EXPECT_EQ(TraceColumnTitle(13), "保留1");
}

TEST(TickScroll, EndShowsTheOldestFiveTradesOnlyWhenThereAreMore) {
  test::Universe u;
  InstrumentInfo* f = u.Add("cu2601", test::kGbCopper, 0, 0);
  f->ticks.resize(5);
  TickListModel m;
  m.Show(f, {f});
  // With 5 trades and 10 lines there is nothing below to scroll to, so End changes nothing.
  EXPECT_FALSE(m.Key(ListKey::kEnd, 10));
  EXPECT_EQ(m.offset(), 0);
  EXPECT_EQ(m.TradeAt(0), 4);

  f->ticks.resize(20);
  EXPECT_TRUE(m.Key(ListKey::kEnd, 10));
  // With 20 trades, End sets the offset to 15, so the oldest five fill the top lines.
  EXPECT_EQ(m.offset(), 15);
  // Trades 5 down to 1 (indices 4..0) at the top, then empty lines.
  EXPECT_EQ(m.TradeAt(0), 4);
  EXPECT_EQ(m.TradeAt(4), 0);
  EXPECT_EQ(m.TradeAt(5), -1);
  // Down is refused at the end, while Up steps one line back. Page Up moves 10 lines and stops at
  // 0.
  EXPECT_FALSE(m.Key(ListKey::kDown, 10));
  EXPECT_TRUE(m.Key(ListKey::kUp, 10));
  EXPECT_EQ(m.offset(), 14);
  EXPECT_TRUE(m.Key(ListKey::kPageUp, 10));
  EXPECT_EQ(m.offset(), 4);
  EXPECT_TRUE(m.Key(ListKey::kPageUp, 10));
  EXPECT_EQ(m.offset(), 0);
  EXPECT_TRUE(m.Key(ListKey::kPageDown, 10));
  EXPECT_EQ(m.offset(), 10);
  EXPECT_TRUE(m.Key(ListKey::kHome, 10));
  // Home returns to the newest trade, and the wheel moves one line.
  EXPECT_EQ(m.TradeAt(0), 19);
  EXPECT_TRUE(m.Key(ListKey::kWheelDown, 10));
  EXPECT_EQ(m.TradeAt(0), 18);

  // Left is refused at the first column, while Right moves the first shown column to 1.
  EXPECT_FALSE(m.Key(ListKey::kLeft, 10));
  EXPECT_TRUE(m.Key(ListKey::kRight, 10));
  EXPECT_EQ(m.firstColumn(), 1);
  EXPECT_EQ(m.VisibleColumns().front().type, 1);
  EXPECT_EQ(ListScroll::VisibleLines(150, 15), 8);
}

TEST(TickPaging, CtrlPageDownWrapsToTheFirstInstrument) {
  test::Universe u;
  InstrumentInfo* a = u.Add("a1", "A");
  InstrumentInfo* b = u.Add("b1", "B");
  InstrumentInfo* c = u.Add("c1", "C");
  TickListModel m;
  // The position is the index of the shown instrument in the list given.
  m.Show(c, {a, b, c});
  EXPECT_EQ(m.listPosition(), 2);
  // Next wraps from the last instrument to the first, and Previous wraps back from the first to
  // the last.
  EXPECT_EQ(m.NextInstrument(), a);
  EXPECT_EQ(m.instrument(), a);
  EXPECT_EQ(m.PreviousInstrument(), c);
  EXPECT_EQ(m.PreviousInstrument(), b);
  TickListModel empty;
  // A model with no instruments has nowhere to page and returns null.
  EXPECT_EQ(empty.NextInstrument(), nullptr);
}

TEST(TickEvents, QuoteUpdatesRepaintOnlyWhenTradesArrived) {
  test::Universe u;
  InstrumentInfo* f = u.Add("cu2601", test::kGbCopper);
  TickListModel m;
  m.Show(f, {});
  // With this event code, a repaint is reported only when trades arrived since the last check:
  // none before the tick, once after it, then none again.
  EXPECT_FALSE(m.OnData(0x8010));
  f->ticks.resize(1);
  EXPECT_TRUE(m.OnData(0x8010));
  EXPECT_FALSE(m.OnData(0x8010));
  // This code always repaints, and the last code never does, even with ticks present.
  EXPECT_TRUE(m.OnData(0x2000));
  EXPECT_FALSE(m.OnData(0xA020));
}

TEST(TickHeader, ChangeAndDateOnlyOnADayWithTrades) {
  test::Universe u;
  InstrumentInfo* f = u.Add("cu2601", test::kGbCopper, 0, 1);
  f->quote[kFieldChange] = 12;
  f->quote[kFieldOiTrend] = 250;
  TickHeader h = MakeTickHeader(*f);
  EXPECT_EQ(h.name, "沪铜");
  // With no trades, the change and date texts stay empty, and the name colour follows the sign of
  // the change.
  EXPECT_EQ(h.mark, 1);
  EXPECT_EQ(h.nameColor, kColorListUp);
  EXPECT_EQ(h.changeText, "");
  EXPECT_EQ(h.dateText, "");
  TickRecord t = Trade(1, 1, 1);
  t.time = 1765670400;  // 2025-12-14 08:00 in Shanghai
  f->ticks = {t};
  h = MakeTickHeader(*f);
  // The change is printed signed with the instrument's one decimal, followed by the open-interest
  // trend.
  EXPECT_EQ(h.changeText, "  涨跌：+12.0  持仓走势：250     ");
  EXPECT_EQ(h.dateText, "[2025-12-14]");
  f->quote[kFieldChange] = -3;
  // A negative change turns the name to the down colour.
  EXPECT_EQ(MakeTickHeader(*f).nameColor, kColorListDown);
}

TEST(TradeReport, NewestFirstColouredByThe35thCharacter) {
  std::string buy(40, ' '), sell(40, ' ');
  // Index 34 is the 35th character, which carries the side.
  buy[34] = 'B';
  sell[34] = 'S';
  const std::vector<std::string> lines = {buy, sell, "short"};
  TradeReportModel m(lines);
  EXPECT_EQ(m.HeaderText(), "成交回报 共3条");
  // Display row 0 shows the newest line, index 2.
  EXPECT_EQ(m.ItemAt(0), 2);
  EXPECT_EQ(m.LineColor(0), kColorListUp);
  EXPECT_EQ(m.LineColor(1), kColorListDown);
  // LineColor takes a line index. A line too short to have a 35th character takes the down colour,
  // like a sell.
  EXPECT_EQ(m.LineColor(2), kColorListDown);
  EXPECT_EQ(m.LineText(2), "short");
  // A request is needed only when the argument is false.
  EXPECT_TRUE(TradeReportModel::NeedsRequest(false));
  EXPECT_FALSE(TradeReportModel::NeedsRequest(true));
}

}  // namespace
}  // namespace hx
