// The quote list's logic: blocks, cells, live quotes and flashing, sorting,
// and the edits of rows and columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_fixtures.h"
#include "marketdata/realtime.h"
#include "views/quote_list.h"

namespace hx {
namespace {

using test::Codes;
using test::ListWorld;
using test::MakeBlock;
using test::MakeCategory;

// Three categories: one market block, two "other" blocks, the user's two blocks.
class QuoteList : public testing::Test {
 protected:
  // The fixture registers every instrument in the universe before it builds the categories, so the
  // blocks can hold its pointers. The first block lists c3 ahead of a1 and b2, which is why the
  // cell, sort and edit tests below read c3 as row 1, a1 as row 2 and b2 as row 3. a1 sits in both
  // SHFE and Mine, and m5 sits in both M5 and M6.
  QuoteList() {
    a1 = u.Add("a1", "alpha");
    b2 = u.Add("b2", "beta");
    c3 = u.Add("c3", test::kGbCopper);
    m5 = u.Add("m5", "m five");
    m6 = u.Add("m6", "m six");
    mine = u.Add("x9", "mine");
    // Category indices used throughout: 0 is SHFE with one block, 1 is Other with blocks M5 and
    // M6, and 2 is the self-selected category, whose first block is empty and whose second is
    // Mine.
    world = std::make_unique<ListWorld>(std::vector<BlockCategory>{
        MakeCategory("SHFE", {MakeBlock("SHFE", {c3, a1, b2})}),
        MakeCategory("Other", {MakeBlock("M5", {m5}), MakeBlock("M6", {m6, m5})}),
        MakeCategory(test::kGbSelfSelected,
                     {MakeBlock(test::kGbSelfSelected, {}), MakeBlock("Mine", {mine, a1})}),
    });
  }
  QuoteListModel& model() { return *world->model; }
  // Returns a reference into the world's own categories. Assigning to its instruments changes what
  // the model lists the next time that block is shown, so tests edit a block before they call
  // ShowBlockByName.
  Block& BlockAt(size_t c, size_t b) { return world->categories[c].blocks[b]; }
  // Gives "none" while no block is shown, so comparisons never dereference a null block.
  std::string Shown() { return model().block() ? model().block()->name : "none"; }

  test::Universe u;
  InstrumentInfo *a1, *b2, *c3, *m5, *m6, *mine;
  std::unique_ptr<ListWorld> world;
};

// ---- blocks

TEST_F(QuoteList, ShowingABlockFillsTheListAndTheTabLabel) {
  // RowCount is one header row plus one row per listed instrument: 1 with nothing shown, and 3
  // once M6 shows its two instruments.
  EXPECT_EQ(model().RowCount(), 1);  // nothing shown yet: the header alone
  ASSERT_TRUE(model().ShowBlock(world->categories[1], BlockAt(1, 1)));
  EXPECT_EQ(Codes(model().instruments()), (std::vector<std::string>{"m6", "m5"}));
  EXPECT_EQ(model().RowCount(), 3);
  EXPECT_EQ(model().rowStates().size(), 2u);
  // Showing a block also records its index as the category's current block, and the tab label of
  // that category follows, reading M6 where it would have read M5.
  EXPECT_EQ(world->categories[1].current, 1);
  EXPECT_EQ(model().tabLabels(), (std::vector<std::string>{"SHFE", "M6", test::kGbSelfSelected}));
  EXPECT_EQ(model().category(), &world->categories[1]);
  // A block of another category is refused.
  EXPECT_FALSE(model().ShowBlock(world->categories[0], BlockAt(1, 0)));
  EXPECT_EQ(Shown(), "M6");
}

TEST_F(QuoteList, EmptyBlockEntriesAreSkipped) {
  // The block keeps its null entries; only the model's list drops them, so c3 and a1 become rows 1
  // and 2.
  BlockAt(0, 0).instruments = {nullptr, c3, nullptr, a1};
  model().ShowBlockByName("SHFE");
  EXPECT_EQ(Codes(model().instruments()), (std::vector<std::string>{"c3", "a1"}));
}

// Built without the fixture, because the normalising happens while ListWorld is constructed.
TEST(QuoteListCategories, ACategoryWithoutBlocksGetsOneNamedAfterIt) {
  std::vector<BlockCategory> cats = {MakeCategory("Empty", {}),
                                     MakeCategory("Two", {MakeBlock("x", {}), MakeBlock("y", {})})};
  // An out-of-range current index is reset to 0 during construction, as the last check shows.
  cats[1].current = -1;
  ListWorld again(std::move(cats));
  ASSERT_EQ(again.categories[0].blocks.size(), 1u);
  EXPECT_EQ(again.categories[0].blocks[0].name, "Empty");
  EXPECT_EQ(again.categories[0].current, 0);
  EXPECT_EQ(again.categories[1].current, 0);
}

// Blocks are walked in order within a category and then into the next category, wrapping from the
// last block of the last category back to SHFE. Starting at SHFE, six NextBlock calls give M5, M6,
// self-selected, Mine, SHFE and M5 again.
TEST_F(QuoteList, NextAndPreviousBlockWrapAcrossCategories) {
  const std::vector<std::string> forward = {"M5", "M6", test::kGbSelfSelected, "Mine", "SHFE", "M5"};
  model().ShowBlockByName("SHFE");
  for (const std::string& name : forward) {
    model().NextBlock();
    EXPECT_EQ(Shown(), name);
  }
  // Starts from M5, where the forward walk ended, so the first step back lands on SHFE.
  const std::vector<std::string> backward = {"SHFE", "Mine", test::kGbSelfSelected, "M6", "M5", "SHFE"};
  for (const std::string& name : backward) {
    model().PreviousBlock();
    EXPECT_EQ(Shown(), name);
  }
}

TEST_F(QuoteList, NextBlockOfAnUnlistedBlockIsTheFirstBlock) {
  for (bool next : {true, false}) {
    // The loose category is built afresh each round and is not among the world's categories, yet
    // ShowBlock accepts it because the block belongs to the category passed with it.
    BlockCategory loose = MakeCategory("Loose", {MakeBlock("L", {b2})});
    ASSERT_TRUE(model().ShowBlock(loose, loose.blocks[0]));
    // From a block outside the world's categories, both directions land on the first block, SHFE.
    next ? model().NextBlock() : model().PreviousBlock();
    EXPECT_EQ(Shown(), "SHFE");
  }
  // Nothing shown yet counts the same.
  ListWorld fresh({MakeCategory("A", {MakeBlock("A1", {}), MakeBlock("A2", {})})});
  // With no block shown, NextBlock goes to the first block, A1, rather than stepping past it to
  // A2.
  fresh.model->NextBlock();
  EXPECT_EQ(fresh.model->block(), &fresh.categories[0].blocks[0]);
}

TEST_F(QuoteList, ShowCategoryShowsItsCurrentBlock) {
  world->categories[2].current = 1;
  // ShowCategory shows the category's current block, here block 1, Mine.
  EXPECT_TRUE(model().ShowCategory(2));
  EXPECT_EQ(Shown(), "Mine");
  // Indices past the end or below zero return false and leave the shown block as it was.
  EXPECT_FALSE(model().ShowCategory(3));
  EXPECT_FALSE(model().ShowCategory(-1));
  EXPECT_EQ(Shown(), "Mine");
}

TEST_F(QuoteList, OpeningAndGoingToAnInstrument) {
  // Given block first, then the market block, else the first block.
  EXPECT_EQ(model().Open(m5, &BlockAt(1, 1), &BlockAt(1, 0)), 2);
  EXPECT_EQ(Shown(), "M6");
  // With no given block, the market block M5 is shown, and m5 is its first row.
  EXPECT_EQ(model().Open(m5, nullptr, &BlockAt(1, 0)), 1);
  EXPECT_EQ(Shown(), "M5");
  // A null instrument falls through to the first block, SHFE, and yields 0.
  EXPECT_EQ(model().Open(nullptr, nullptr, &BlockAt(1, 0)), 0);
  EXPECT_EQ(Shown(), "SHFE");
  // With neither block given, SHFE is shown even though it does not list mine.
  EXPECT_EQ(model().Open(mine, nullptr, nullptr), 0);  // not in the first block
  EXPECT_EQ(Shown(), "SHFE");

  // GoToInstrument keeps the shown block when that block lists the instrument: b2 is row 3 of
  // SHFE, and the given block is ignored.
  EXPECT_EQ(model().GoToInstrument(*b2, &BlockAt(1, 0)), 3);  // listed: stays in this block
  EXPECT_EQ(Shown(), "SHFE");
  // m6 is not in SHFE, so the given block M6 is shown, and m6 is its row 1.
  EXPECT_EQ(model().GoToInstrument(*m6, &BlockAt(1, 1)), 1);
  EXPECT_EQ(Shown(), "M6");
  // The given block is shown even when it does not hold the instrument, and the result is 0.
  EXPECT_EQ(model().GoToInstrument(*mine, &BlockAt(1, 0)), 0);  // its block does not hold it
  EXPECT_EQ(Shown(), "M5");
  // With no block to go to, the display stays on M5.
  EXPECT_EQ(model().GoToInstrument(*mine, nullptr), 0);
  EXPECT_EQ(Shown(), "M5");
}

// ---- cells

TEST_F(QuoteList, CellTexts) {
  model().ShowBlockByName("SHFE");
  // Each entry is a field id and a width, and a column's index is its position in this list. Id 77
  // matches no field, so its header and cells stay empty.
  ASSERT_TRUE(model().SetColumns({{0, 75}, {1, 60}, {2, 40}, {5, 68}, {9, 68}, {77, 10}}));
  // An open of 2495 prints with two decimals as "2495.00".
  c3->quote[kFieldOpen] = 2495;
  c3->quote[kFieldChange] = 0;
  struct Case {
    int row, column;
    std::string text;
  };
  // Row 0 holds the column titles. Row 1 is c3, whose name shows as 沪铜. Column 2 (id 2) numbers
  // the rows from 1, so row 3 shows "3". Row 4 lies past the three instruments, and columns 6 and
  // -1 lie outside the six columns, so all of them are empty.
  const std::vector<Case> cases = {
      {0, 0, "名称"}, {0, 1, "代码"}, {0, 2, "编号"}, {0, 3, "今开"}, {0, 4, "涨跌"}, {0, 5, ""},
      {1, 0, "沪铜"}, {1, 1, "c3"},   {1, 2, "1"},    {1, 3, "2495.00"}, {1, 4, "0.00"}, {1, 5, ""},
      {2, 0, "alpha"}, {3, 2, "3"},
      {4, 0, ""},     {4, 2, ""},     {-1, 0, ""},    {1, 6, ""},     {1, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
    EXPECT_EQ(model().CellText(c.row, c.column), c.text);
  }
}

TEST_F(QuoteList, CellColours) {
  model().ShowBlockByName("SHFE");
  // View columns: 0 name, 1 code, 2 open (id 5), 3 id 8, 4 id 3.
  ASSERT_TRUE(model().SetColumns({{0, 75}, {1, 60}, {5, 68}, {8, 68}, {3, 68}}));
  c3->quote[kFieldPrevClose] = 2490;
  c3->quote[kFieldPrevSettle] = 2500;
  // An open of 2495 is above the previous close of 2490 but below the previous settlement of 2500,
  // and the cell takes the down colour, so the settlement is the reference here.
  c3->quote[kFieldOpen] = 2495;   // below the settlement of a futures instrument
  c3->quote[kFieldChange] = 5;
  struct Case {
    int row, column;
    uint32_t text;
  };
  // Row 5 lies past the instruments and falls back to the plain text colour. Every case keeps the
  // plain background because nothing has flashed.
  const std::vector<Case> cases = {
      {0, 0, test::kText}, {0, 2, test::kText}, {1, 0, test::kText}, {1, 1, test::kText},
      {1, 2, test::kDown}, {1, 3, test::kUp},   {1, 4, test::kFlat}, {5, 2, test::kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
    CellStyle s = model().CellStyleAt(c.row, c.column);
    EXPECT_EQ(s.background, test::kBack);
    EXPECT_EQ(s.text, c.text);
  }
  // The list font is the second entry of the settings' fonts.
  EXPECT_EQ(model().ListFont().faceName, world->settings.fonts[1].faceName);
}

TEST_F(QuoteList, OutsideRowsAndColumnsGiveEmptyCells) {
  model().ShowBlockByName("SHFE");
  // Sweeps three rows and three columns beyond every edge of the default column set. Only cells
  // outside the grid are checked.
  for (int row = -3; row <= model().RowCount() + 3; ++row)
    for (int column = -3; column <= model().ColumnCount() + 3; ++column) {
      const bool inside = row >= 0 && row < model().RowCount() && column >= 0 && column < model().ColumnCount();
      if (inside) continue;
      EXPECT_EQ(model().CellText(row, column), "");
      EXPECT_EQ(model().CellStyleAt(row, column).text, test::kText);
    }
}

// ---- live quotes

TEST_F(QuoteList, VisibleRangesAskForQuotesWhenTheyChange) {
  // Builds the codes k0 to k29 for 30 extra instruments.
  auto code = [](int i) {
    std::string c = "k";
    c += std::to_string(i);
    return c;
  };
  std::vector<InstrumentInfo*> many;
  for (int i = 0; i < 30; ++i) many.push_back(u.Add(code(i), "n"));
  // Replaces SHFE's contents with the 30 new instruments before showing it.
  BlockAt(0, 0).instruments = many;
  model().ShowBlockByName("SHFE");
  // Row r shows instrument r - 1, because row 0 is the header.
  auto codes = [&](int first, int last) {
    std::vector<std::string> out;
    for (int r = first; r <= last; ++r) out.push_back(code(r - 1));
    return out;
  };
  struct Step {
    int first, last;
    bool needed;
    std::vector<std::string> codes;
  };
  // A range needs a request when it reaches rows outside the last set asked for. Growing from
  // 3..22 to 3..25 is needed, while shrinking to 3..10 stays inside and is not. 0..5 then needs
  // rows 1 and 2, which 3..25 did not cover. Rows are clipped to 1..30, so 25..40 asks for
  // k24..k29. Ranges that start below zero or end before they begin ask for nothing.
  const std::vector<Step> steps = {
      {1, 20, true, codes(1, 20)},
      {1, 20, false, {}},
      {4, 23, true, codes(4, 23)},   // less than a page down
      {3, 22, true, codes(3, 22)},   // and up
      {3, 22, false, {}},
      {3, 25, true, codes(3, 25)},   // the window grew
      {3, 10, false, {}},            // and shrank: what was asked covers it
      {0, 5, true, codes(1, 5)},     // the header row adds nothing
      {25, 40, true, codes(25, 30)}, // rows past the end add nothing
      {25, 40, false, {}},
      {-1, 5, false, {}},
      {9, 8, false, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.first << ".." << s.last);
    QuoteRequest q = model().VisibleRange(s.first, s.last);
    EXPECT_EQ(q.needed, s.needed);
    EXPECT_EQ(Codes(q.instruments), s.codes);
  }
  // After the last accepted range, the kept set holds rows 25 to 30.
  EXPECT_EQ(Codes(model().requestSet()), codes(25, 30));  // kept for renewals
  // Marking the set stale makes even an unchanged range ask again.
  model().MarkRequestStale();
  EXPECT_TRUE(model().VisibleRange(25, 40).needed);
  model().ShowBlockByName("SHFE");  // showing a block forgets the first row
  EXPECT_TRUE(model().VisibleRange(25, 40).needed);
}

TEST_F(QuoteList, FirstAnswerDoesNotFlashAndAPushMarksOnlyWhatChanged) {
  model().ShowBlockByName("SHFE");
  // View columns: 1 is the last price (id 8), 2 is the change (id 9), 3 is the open (id 5). a1 is
  // row 2, so its state is rowStates()[1].
  ASSERT_TRUE(model().SetColumns({{0, 75}, {8, 68}, {9, 68}, {5, 68}}));
  InstrumentInfo& inst = *a1;  // row 2
  inst.quote[kFieldPrevClose] = 100;
  inst.quote[kFieldOpen] = 99;
  inst.quote[kFieldLast] = 101;
  inst.quote[kFieldChange] = 1;

  // ApplyQuote returns the row of the instrument. The first answer only records the values in
  // last[] as the baseline and marks nothing.
  EXPECT_EQ(model().ApplyQuote(inst, kMsgQuotes), 2);
  for (int f : model().rowStates()[1].flash) EXPECT_EQ(f, 0);
  EXPECT_EQ(model().rowStates()[1].last[kFieldLast], 101.0f);
  for (int column = 1; column < 4; ++column) EXPECT_FALSE(model().CellStyleAt(2, column).flashFont);
  EXPECT_EQ(model().CellStyleAt(2, 1).background, test::kBack);  // not inverted (mode 1)
  EXPECT_TRUE(model().FlashTick().empty());

  inst.quote[kFieldLast] = 102;
  // A push compares each field with the recorded baseline. Only the last price moved from 101 to
  // 102, so only its counter is set, to 2.
  EXPECT_EQ(model().ApplyQuote(inst, kMsgQuoteUpdate), 2);
  for (int id = 0; id < kQuoteFieldCount; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(model().rowStates()[1].flash[static_cast<size_t>(id)], id == kFieldLast ? 2 : 0);
  }
  // Mode 1 (the default): the changed cell takes its colour as background.
  EXPECT_EQ(model().CellStyleAt(2, 1).background, test::kUp);
  EXPECT_TRUE(model().CellStyleAt(2, 1).inverted);
  EXPECT_FALSE(model().CellStyleAt(2, 2).inverted);
  EXPECT_FALSE(model().CellStyleAt(1, 1).inverted);

  EXPECT_TRUE(model().FlashTick().empty());  // still marked after one tick
  EXPECT_TRUE(model().CellStyleAt(2, 1).inverted);
  // The counter runs down one per tick, so the second tick clears it, and FlashTick reports the
  // rows whose marks ended, here {2}.
  EXPECT_EQ(model().FlashTick(), std::vector<int>{2});
  EXPECT_FALSE(model().CellStyleAt(2, 1).inverted);
  // After the flash, the cell keeps its ordinary up colour as text.
  EXPECT_EQ(model().CellStyleAt(2, 1).text, test::kUp);
  EXPECT_TRUE(model().FlashTick().empty());
}

// Quotes the instruments already hold (another list or chart asked for
// them) are no change: neither showing their block nor scrolling them into
// view marks them; the next push marks what it changed and nothing else.
TEST_F(QuoteList, ShowingRowsIsNoChangeOnlyAPushIs) {
  // Sets values the instrument already holds before its block is shown, as if another view had
  // requested them.
  auto hold = [](InstrumentInfo& inst, float last) {
    inst.quote[kFieldPrevClose] = 100;
    inst.quote[kFieldOpen] = 99;
    inst.quote[kFieldLast] = last;
    inst.quote[kFieldVolume] = 1530123;
    inst.quote[kFieldBid1] = last - 1;
  };
  // Row r's state lives at index r - 1, and only the last price may carry a mark, set to 2.
  auto onlyLastMarked = [&](int row) {
    for (int id = 0; id < kQuoteFieldCount; ++id) {
      SCOPED_TRACE(id);
      EXPECT_EQ(model().rowStates()[static_cast<size_t>(row - 1)].flash[static_cast<size_t>(id)],
                id == kFieldLast ? 2 : 0);
    }
  };
  hold(*mine, 101);
  hold(*a1, 55);
  ASSERT_TRUE(model().ShowBlockByName("Mine"));  // mine, a1
  // Asking for the visible rows takes the held quotes as the baseline, so the push below compares
  // against them rather than against zeros.
  ASSERT_TRUE(model().VisibleRange(1, 2).needed);
  a1->quote[kFieldLast] = 56;
  // a1 moved from 55 to 56 and is row 2 of Mine. Its other held fields, such as volume and bid,
  // are not marked.
  ASSERT_EQ(model().ApplyQuote(*a1, kMsgQuoteUpdate), 2);
  onlyLastMarked(2);
  EXPECT_EQ(model().ApplyQuote(*mine, kMsgQuoteUpdate), 1);  // nothing changed
  for (int f : model().rowStates()[0].flash) EXPECT_EQ(f, 0);

  // Scrolled away, the row changes unseen; back in view it starts from there.
  std::vector<InstrumentInfo*> many{mine, a1};
  for (int i = 0; i < 6; ++i) many.push_back(u.Add("k" + std::to_string(i), "n"));
  BlockAt(2, 1).instruments = many;
  ASSERT_TRUE(model().ShowBlockByName("Mine"));
  // Rows 1 and 2 leave the view here, so the open and volume changes made next to mine happen
  // while it is unseen.
  ASSERT_TRUE(model().VisibleRange(3, 8).needed);
  mine->quote[kFieldOpen] = 98;
  mine->quote[kFieldVolume] += 40;
  // Bringing row 1 back into view takes mine's current open and volume as the new baseline.
  ASSERT_TRUE(model().VisibleRange(1, 6).needed);
  mine->quote[kFieldLast] = 102;
  // Only the last price differs from that baseline, so only it is marked.
  ASSERT_EQ(model().ApplyQuote(*mine, kMsgQuoteUpdate), 1);
  onlyLastMarked(1);
}

// The selected row: plain cells on the highlight in a colour that reads on
// it; changed values exactly as on any other row, in every flash mode.
TEST_F(QuoteList, SelectedRowReadsInEveryFlashMode) {
  const uint32_t navy = 0x00800000;
  world->settings.SetColor(kColorHighlightBack, navy);
  world->settings.SetColor(kColorListFlat, 0x00FFFFFF);
  model().ShowBlockByName("SHFE");
  ASSERT_TRUE(model().SetColumns({{0, 75}, {13, 68}, {8, 68}}));  // volume: flat colour; last: change sign
  InstrumentInfo& inst = *a1;  // row 2
  inst.quote[kFieldPrevClose] = 100;
  inst.quote[kFieldLast] = 101;
  inst.quote[kFieldChange] = 1;
  inst.quote[kFieldVolume] = 10;
  // The first answer sets the baseline, so only the volume bumps below count as changes.
  model().ApplyQuote(inst, kMsgQuotes);
  for (float mode : {0.0f, 1.0f, 2.0f}) {
    SCOPED_TRACE(mode);
    world->settings.option[kFlashOption] = mode;
    // Each mode's round raises the volume by one, so column 1 is the changed cell of row 2 in
    // every mode.
    inst.quote[kFieldVolume] += 1;
    ASSERT_EQ(model().ApplyQuote(inst, kMsgQuoteUpdate), 2);
    // The third argument asks for the style on the selected row. The changed cell must look
    // exactly as it does unselected, while the plain name and last-price cells take the navy
    // highlight.
    const CellStyle changed = model().CellStyleAt(2, 1), changedSelected = model().CellStyleAt(2, 1, true);
    EXPECT_EQ(changedSelected.background, changed.background);
    EXPECT_EQ(changedSelected.text, changed.text);
    EXPECT_EQ(changedSelected.flashFont, changed.flashFont);
    for (int column : {0, 2}) {
      const CellStyle plain = model().CellStyleAt(2, column, true);
      EXPECT_EQ(plain.background, navy) << column;
      EXPECT_EQ(plain.text, model().CellStyleAt(2, column).text) << column;  // these read on navy
    }
  }
  // A text colour that would vanish on the highlight gives way.
  world->settings.SetColor(kColorChartText, 0x00400000);
  // On the selected row this text colour is replaced by 0x00FFFFFF, while the unselected row keeps
  // it.
  EXPECT_EQ(model().CellStyleAt(2, 0, true).text, 0x00FFFFFFu);
  EXPECT_EQ(model().CellStyleAt(2, 0).text, 0x00400000u);
}

TEST_F(QuoteList, QuotesOfOtherEventsOrInstrumentsChangeNothing) {
  model().ShowBlockByName("SHFE");
  // Records what row 2 holds now, so the check below shows that neither push touched it.
  const float shown = model().rowStates()[1].last[kFieldLast];
  m5->quote[kFieldLast] = 7;
  // m5 is not listed in SHFE, so the returned row is 0.
  EXPECT_EQ(model().ApplyQuote(*m5, kMsgQuoteUpdate), 0);
  a1->quote[kFieldLast] = 7;
  // A tick event for a listed instrument is ignored as well, and its value 7 is not recorded.
  EXPECT_EQ(model().ApplyQuote(*a1, kMsgTicks), 0);
  EXPECT_EQ(model().rowStates()[1].last[kFieldLast], shown);
  for (int f : model().rowStates()[1].flash) EXPECT_EQ(f, 0);
}

TEST_F(QuoteList, ChangedCellsByFlashMode) {
  model().ShowBlockByName("SHFE");
  // Column 1 is the change (id 9). b2 is row 3.
  ASSERT_TRUE(model().SetColumns({{0, 75}, {9, 68}}));
  // Each round lowers the change again, from -2 to -3, -4 and -5, so every push is a real change
  // in the down direction.
  b2->quote[kFieldChange] = -2;  // row 3, down colour
  struct Case {
    float mode;
    uint32_t background, text;
    bool arial;
  };
  // Mode 0 keeps the background and recolours the text. Mode 1 turns the background to the down
  // colour with its own text colour. Mode 2 keeps the first mode's colours and switches to the
  // flash font.
  const std::vector<Case> cases = {
      {0, test::kBack, 0x00EFDFCF, false},
      {1, test::kDown, 0x00FF19FF, false},
      {2, test::kBack, 0x00EFDFCF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    world->settings.option[kFlashOption] = c.mode;
    b2->quote[kFieldChange] -= 1;
    ASSERT_EQ(model().ApplyQuote(*b2, kMsgQuoteUpdate), 3);
    CellStyle s = model().CellStyleAt(3, 1);
    EXPECT_EQ(s.background, c.background);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.flashFont, c.arial);
    // The name column never flashes.
    EXPECT_EQ(model().CellStyleAt(3, 0).text, test::kText);
  }
}

// ---- sorting

TEST_F(QuoteList, CodeSortAscendsThenDescendsAndRestartsInAnotherBlock) {
  model().ShowBlockByName("SHFE");
  ASSERT_TRUE(model().SetColumns({{0, 75}, {1, 60}, {8, 68}}));
  // A request is made first, so the check after sorting shows that a sort makes the next request
  // needed again.
  model().VisibleRange(1, 3);

  // Sorting rewrites the block's own order as well, not only the model's list.
  model().SortByColumn(1);
  EXPECT_EQ(Codes(model().instruments()), (std::vector<std::string>{"a1", "b2", "c3"}));
  EXPECT_EQ(Codes(BlockAt(0, 0).instruments), (std::vector<std::string>{"a1", "b2", "c3"}));
  EXPECT_EQ(model().SortMarkColumn(), 1);
  EXPECT_TRUE(model().SortAscending());
  // The same range needs a new request because its rows now hold other instruments.
  EXPECT_TRUE(model().VisibleRange(1, 3).needed);

  // A second click on the marked column reverses the order.
  model().SortByColumn(1);
  EXPECT_EQ(Codes(model().instruments()), (std::vector<std::string>{"c3", "b2", "a1"}));
  EXPECT_EQ(Codes(BlockAt(0, 0).instruments), (std::vector<std::string>{"c3", "b2", "a1"}));
  EXPECT_FALSE(model().SortAscending());
  EXPECT_TRUE(world->savedBlocks.empty());  // the sorted order is kept in memory only

  model().ShowBlockByName("M6");
  // Showing another block clears the mark, so the next click there starts ascending.
  EXPECT_EQ(model().SortMarkColumn(), -1);
  model().SortByColumn(1);
  EXPECT_EQ(Codes(model().instruments()), (std::vector<std::string>{"m5", "m6"}));
  EXPECT_TRUE(model().SortAscending());
  // The sort state is recorded by block name in the world.
  EXPECT_EQ(world->sort.blockName, "M6");

  // "最新" sorts nothing and takes the mark away.
  model().SortByColumn(2);
  EXPECT_EQ(Codes(model().instruments()), (std::vector<std::string>{"m5", "m6"}));
  EXPECT_EQ(model().SortMarkColumn(), -1);
  EXPECT_EQ(world->sort.column, -1);
  // With the mark cleared, clicking the code column starts ascending again.
  model().SortByColumn(1);
  EXPECT_TRUE(model().SortAscending());
  EXPECT_EQ(model().SortMarkColumn(), 1);

  // Out-of-range column indices are ignored, leaving the mark and the direction as they were.
  model().SortByColumn(9);   // no such column
  model().SortByColumn(-1);
  EXPECT_EQ(model().SortMarkColumn(), 1);
  EXPECT_TRUE(model().SortAscending());
}

TEST_F(QuoteList, NameSortKeepsTheFirstOfEqualNamesAndItsRowState) {
  InstrumentInfo* p = u.Add("p", "X");
  InstrumentInfo* q = u.Add("q", "X");
  InstrumentInfo* r = u.Add("r", "A");
  // The null entry at block index 1 is skipped in the list but stays in the block, where Codes
  // prints it as "-".
  BlockAt(0, 0).instruments = {p, nullptr, q, r};
  model().ShowBlockByName("SHFE");
  p->quote[kFieldLast] = 5;
  // Marks p's last price, so the check below can follow p's row state through the sort.
  model().ApplyQuote(*p, kMsgQuoteUpdate);
  model().SortByColumn(0);
  // Position 0 takes r (swapped with p); position 1 keeps q, the first of the
  // two equal names left.
  EXPECT_EQ(Codes(model().instruments()), (std::vector<std::string>{"r", "q", "p"}));
  EXPECT_EQ(Codes(BlockAt(0, 0).instruments), (std::vector<std::string>{"r", "-", "q", "p"}));
  // p ends on row 3, index 2, and its mark went with it; r, now first, carries none.
  EXPECT_EQ(model().rowStates()[2].flash[kFieldLast], 2);
  EXPECT_EQ(model().rowStates()[0].flash[kFieldLast], 0);
}

TEST(QuoteListSort, ZhengzhouOptionNamesSortByStrikeBeforeLetter) {
  test::Universe u;
  std::vector<InstrumentInfo*> insts;
  // Each instrument's code is also its name, so the name and code columns sort the same strings.
  for (const char* name : {"SR609C5300", "SR609P5200", "SR609", "SR609C5200"}) insts.push_back(u.Add(name, name));
  struct Case {
    std::string block;
    int column;
    std::vector<std::string> order;
  };
  // In a block named kGbZhengzhouOptions, the name column orders by strike before the C or P
  // letter: C5200, P5200, C5300. The code column, and any other block name, use plain string
  // order, which puts both C entries before P.
  const std::vector<Case> cases = {
      {test::kGbZhengzhouOptions, 0, {"SR609", "SR609C5200", "SR609P5200", "SR609C5300"}},
      {test::kGbZhengzhouOptions, 1, {"SR609", "SR609C5200", "SR609C5300", "SR609P5200"}},
      {"Other", 0, {"SR609", "SR609C5200", "SR609C5300", "SR609P5200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.block << " " << c.column);
    // Each case builds its own world, so no sort state carries over between cases.
    ListWorld w({MakeCategory("Z", {MakeBlock(c.block, insts)})});
    ASSERT_TRUE(w.model->SetColumns({{0, 75}, {1, 60}}));
    w.model->ShowFirstBlock();
    w.model->SortByColumn(c.column);
    EXPECT_EQ(Codes(w.model->instruments()), c.order);
  }
}

// ---- edits

TEST_F(QuoteList, MovingARowMovesItInTheBlockAndSavesIt) {
  struct Case {
    int from, to;
    std::vector<std::string> order;
  };
  // Rows are counted from 1. The row taken out is put in at the target row: moving 1 to 3 gives
  // a1, b2, c3, and moving 3 to 1 gives b2, c3, a1. The same row, the header row 0, row 4 past the
  // end and -1 are all refused and leave the order.
  const std::vector<Case> cases = {
      {1, 3, {"a1", "b2", "c3"}},
      {3, 1, {"b2", "c3", "a1"}},
      {2, 1, {"a1", "c3", "b2"}},
      {1, 1, {"c3", "a1", "b2"}},
      {0, 2, {"c3", "a1", "b2"}},
      {2, 4, {"c3", "a1", "b2"}},
      {-1, 2, {"c3", "a1", "b2"}},
  };
  c3->quote[kFieldLast] = 100;  // each case below changes it
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
    // Each case restores the original order and clears the save record, so cases do not build on
    // each other.
    BlockAt(0, 0).instruments = {c3, a1, b2};
    world->savedBlocks.clear();
    model().ShowBlockByName("SHFE");
    // Bumping and pushing c3's last price marks its row, so the check below shows the mark follows
    // c3 to wherever it moves.
    c3->quote[kFieldLast] += 1;
    model().ApplyQuote(*c3, kMsgQuoteUpdate);
    // A case is a real move exactly when its expected order differs from the starting one.
    const bool valid = c.order != std::vector<std::string>{"c3", "a1", "b2"};
    EXPECT_EQ(model().MoveRow(c.from, c.to), valid);
    EXPECT_EQ(Codes(model().instruments()), c.order);
    EXPECT_EQ(Codes(BlockAt(0, 0).instruments), c.order);
    // Only a successful move saves, and it saves just the block that changed.
    EXPECT_EQ(world->savedBlocks, valid ? std::vector<std::string>{"SHFE"} : std::vector<std::string>{});
    const int c3Row = model().RowOf(c3);
    EXPECT_EQ(model().rowStates()[static_cast<size_t>(c3Row - 1)].flash[kFieldLast], 2);
  }
}

TEST_F(QuoteList, RemovingARowTakesItOutOfTheBlock) {
  model().ShowBlockByName("SHFE");
  // Marks a1, currently row 2, before c3 is removed from above it.
  a1->quote[kFieldLast] = 3;
  model().ApplyQuote(*a1, kMsgQuoteUpdate);
  model().VisibleRange(1, 3);
  // Row 0 is the header, 4 is past the three rows and -1 is negative. All are refused without
  // saving.
  for (int bad : {0, 4, -1}) EXPECT_FALSE(model().RemoveFromBlock(bad));
  EXPECT_TRUE(world->savedBlocks.empty());
  EXPECT_TRUE(model().RemoveFromBlock(1));
  EXPECT_EQ(Codes(model().instruments()), (std::vector<std::string>{"a1", "b2"}));
  EXPECT_EQ(Codes(BlockAt(0, 0).instruments), (std::vector<std::string>{"a1", "b2"}));
  EXPECT_EQ(world->savedBlocks, std::vector<std::string>{"SHFE"});
  ASSERT_EQ(model().rowStates().size(), 2u);
  // a1's mark moved up to index 0 together with its row.
  EXPECT_EQ(model().rowStates()[0].flash[kFieldLast], 2);
  EXPECT_EQ(model().RowCount(), 3);
  // The kept request no longer matches the rows, so the same range must be asked for again.
  EXPECT_TRUE(model().VisibleRange(1, 3).needed);
}

TEST_F(QuoteList, AddingToSelfSelectedAppendsToItsFirstBlockOnce) {
  model().ShowBlockByName("SHFE");
  // Row 2 of SHFE is a1, and it is appended to the self-selected category's first block, which is
  // then saved.
  EXPECT_TRUE(model().AddToSelfSelected(2));
  EXPECT_EQ(Codes(BlockAt(2, 0).instruments), std::vector<std::string>{"a1"});
  EXPECT_EQ(world->savedBlocks, std::vector<std::string>{test::kGbSelfSelected});
  // a1 is already in that block, so it is not added twice. Row 0 is the header and row 9 lies past
  // the list.
  EXPECT_FALSE(model().AddToSelfSelected(2));
  EXPECT_FALSE(model().AddToSelfSelected(0));
  EXPECT_FALSE(model().AddToSelfSelected(9));
  EXPECT_EQ(world->savedBlocks.size(), 1u);

  ListWorld none({MakeCategory("SHFE", {MakeBlock("SHFE", {a1})})});
  none.model->ShowFirstBlock();
  // Without a self-selected category there is nowhere to add to.
  EXPECT_FALSE(none.model->AddToSelfSelected(1));  // no such category
}

TEST_F(QuoteList, MovingColumnsKeepsTheFirstOneAndTheSortMark) {
  model().ShowBlockByName("SHFE");
  // View column ids 0, 1, 5, 6 with widths 75, 60, 61, 62. The code column, at index 1, is then
  // marked for sorting.
  ASSERT_TRUE(model().SetColumns({{0, 75}, {1, 60}, {5, 61}, {6, 62}}));
  model().SortByColumn(1);
  struct Case {
    int from, to;
    bool moved;
  };
  // Column 0 never moves and nothing may move onto it. A move to its own place, from 4 past the
  // end, or to -1 is refused.
  for (const Case& c : std::vector<Case>{{0, 2, false}, {2, 0, false}, {2, 2, false}, {4, 1, false}, {1, -1, false}}) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
    EXPECT_EQ(model().MoveColumn(c.from, c.to), c.moved);
  }
  // Moving 1 to 3 gives ids 0, 5, 6, 1. The width of 60 and the sort mark travel with the moved
  // column.
  EXPECT_TRUE(model().MoveColumn(1, 3));
  std::vector<int> ids;
  for (const ColumnSpec& col : model().columns()) ids.push_back(col.id);
  EXPECT_EQ(ids, (std::vector<int>{0, 5, 6, 1}));
  EXPECT_EQ(model().ColumnWidth(3), 60);
  EXPECT_EQ(model().SortMarkColumn(), 3);
  // Moving 2 to 1 gives 0, 6, 5, 1, so the marked column stays at 3.
  EXPECT_TRUE(model().MoveColumn(2, 1));
  EXPECT_EQ(model().SortMarkColumn(), 3);
  // Moving 3 to 1 brings the code column back to index 1, and the mark follows it.
  EXPECT_TRUE(model().MoveColumn(3, 1));
  EXPECT_EQ(model().SortMarkColumn(), 1);
  // Clicking the moved column again counts as the same column.
  model().SortByColumn(1);
  EXPECT_FALSE(model().SortAscending());
}

TEST_F(QuoteList, ResizingWritesTheViewAndTheGlobalSetAndSaves) {
  // The default set: 0, 5, 6, 7, 8, ...
  EXPECT_TRUE(model().ResizeColumn(2, 90));
  EXPECT_EQ(model().ColumnWidth(2), 90);
  EXPECT_EQ(world->settings.fields[2].id, 6);
  EXPECT_EQ(world->settings.fields[2].width, 90);
  EXPECT_EQ(world->settingsSaves, 1);
  // A view ordered otherwise still widens the same field in the global set.
  ASSERT_TRUE(model().SetColumns({{0, 75}, {8, 68}}));
  // View column 1 here is id 8, and the width goes to the global entry with that id, at index 4,
  // while entry 1 keeps 68.
  EXPECT_TRUE(model().ResizeColumn(1, 50));
  EXPECT_EQ(world->settings.fields[1].width, 68);
  EXPECT_EQ(world->settings.fields[4].id, 8);
  EXPECT_EQ(world->settings.fields[4].width, 50);
  // Column 2 lies past this two-column view, -1 is negative and -5 is a negative width. All are
  // refused without saving, so the count stays at 2.
  for (auto [column, width] : std::vector<std::pair<int, int>>{{2, 10}, {-1, 10}, {0, -5}})
    EXPECT_FALSE(model().ResizeColumn(column, width));
  EXPECT_EQ(world->settingsSaves, 2);
}

TEST_F(QuoteList, WideningToContentRaisesOnlyNarrowerColumnsAndSavesOnce) {
  // View ids 0, 13, 8, each 68 wide except the name at 75.
  ASSERT_TRUE(model().SetColumns({{0, 75}, {13, 68}, {8, 68}}));
  // The global set is the default one: 0, 5, 6, 7, 8, ..., 13 further on.
  const auto globalWidth = [&](int id) {
    for (const ColumnSpec& c : world->settings.fields)
      if (c.id == id) return c.width;
    return -1;
  };
  // No entry exceeds its column's width (75 equals, 40 is less, 68 equals), so nothing changes and
  // nothing is saved.
  EXPECT_FALSE(model().WidenToContent({75, 40, 68}));
  EXPECT_EQ(world->settingsSaves, 0);
  // Only larger widths win: 96 over 75 and 81 over 68, while 40 leaves the code column at 68.
  EXPECT_TRUE(model().WidenToContent({96, 40, 81, 200}));  // more entries than columns: ignored
  EXPECT_EQ(model().ColumnWidth(0), 96);
  EXPECT_EQ(model().ColumnWidth(1), 68);
  EXPECT_EQ(model().ColumnWidth(2), 81);
  // Each widened width is also written to the global entry with the same id, in a single save.
  EXPECT_EQ(globalWidth(0), 96);
  EXPECT_EQ(globalWidth(13), 68);
  EXPECT_EQ(globalWidth(8), 81);
  EXPECT_EQ(world->settingsSaves, 1);
}

TEST_F(QuoteList, ColumnSetsOfOneToFortyOneEntriesAreTaken) {
  const size_t defaults = model().columns().size();
  EXPECT_EQ(defaults, world->settings.fields.size());
  // Both an empty set and one of 42 entries are refused, and the view keeps its defaults.
  EXPECT_FALSE(model().SetColumns({}));
  EXPECT_FALSE(model().SetColumns(std::vector<ColumnSpec>(42, ColumnSpec{5, 60})));
  EXPECT_EQ(model().columns().size(), defaults);
  EXPECT_TRUE(model().SetColumns(std::vector<ColumnSpec>(41, ColumnSpec{5, 60})));
  EXPECT_TRUE(model().SetColumns({{0, 80}}));
  EXPECT_EQ(model().ColumnCount(), 1);

  // The chooser starts from the current single column, and Add appends ids 9 and 8.
  ColumnChooser chooser(model().columns());
  chooser.Add({9, 8});
  // Applying the chosen set replaces the view and the global set, with one save in all.
  EXPECT_TRUE(model().ApplyChosenColumns(chooser.Result()));
  EXPECT_EQ(model().ColumnCount(), 3);
  ASSERT_EQ(world->settings.fields.size(), 3u);
  EXPECT_EQ(world->settings.fields[1].id, 9);
  EXPECT_EQ(world->settingsSaves, 1);
}

TEST_F(QuoteList, AutoPageSwitch) {
  // Auto paging starts off.
  EXPECT_FALSE(model().autoPage());
  model().SetAutoPage(true);
  EXPECT_TRUE(model().autoPage());
  world->settings.option[kAutoPageOption] = 30;
  // The option is in seconds and the interval in milliseconds: 30 gives 30000.
  EXPECT_EQ(model().AutoPageInterval(), 30000);
}

}  // namespace
}  // namespace hx
