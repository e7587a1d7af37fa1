// The quote fields: titles, value texts, colours, the looks of changed values
// and the column chooser.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "list_fixtures.h"
#include "views/quote_fields.h"
#include "views/quote_list.h"

namespace hx {
namespace {

using test::kBack;
using test::kDown;
using test::kFlat;
using test::kText;
using test::kUp;

// Ids 51 and -1 are outside the table and have empty titles.
TEST(FieldTable, TitlesAndWhatTheChooserOffers) {
  const std::vector<std::pair<int, std::string>> titles = {
      {0, "名称"},  {1, "代码"},      {2, "编号"},      {3, "昨收"},     {4, "昨结算"},
      {8, "最新"},  {9, "涨跌"},      {17, "卖三价"},   {26, "买三量"},  {30, "历史最高价"},
      {41, "持仓走势"}, {42, "量比"}, {47, "5日均量"},  {50, "流通市值"}, {51, ""},
      {-1, ""}};
  for (const auto& [id, title] : titles) {
    SCOPED_TRACE(id);
    EXPECT_EQ(FieldTitle(id), title);
  }
  for (int id = -2; id <= 52; ++id) {
    SCOPED_TRACE(id);
    // Only ids 1 to 41 are offered. Id 0 never is, and ids 42 to 50 have titles but are not
    // offered either.
    EXPECT_EQ(OfferedByChooser(id), id >= 1 && id <= 41);
  }
}

// An instrument of the given kind whose values are all "no value" but the
// ones a case sets.
InstrumentInfo Quoted(unsigned kind, uint8_t decimals) {
  InstrumentInfo inst;
  // The key packs market 1, the kind and serial 9 as (1 << 24) | (kind << 16) | 9.
  inst.key = test::Key(1, kind, 9);
  inst.decimals = decimals;
  // Only ids from 3 up are filled with kNoValue; ids 0 to 2 are left as they are.
  for (int id = 3; id < kQuoteFieldCount; ++id) inst.quote[id] = kNoValue;
  return inst;
}

TEST(FieldValueText, FollowsTheFieldsClass) {
  struct Case {
    int id;
    float value;
    uint8_t decimals;
    std::string text;
  };
  const std::vector<Case> cases = {
      {5, 0.0f, 2, ""},          // a price at 0 is empty
      {21, -3.0f, 2, ""},        // so is a negative one
      {8, 2495.5f, 1, "2495.5"}, // instrument decimals
      {8, 2495.0f, 0, "2495"},
      {9, 0.0f, 2, "0.00"},      // the change shows 0
      {9, -1.5f, 2, "-1.50"},
      {9, 0.0f, 0, "0"},
      {10, 1.234f, 0, "1.23"},   // two decimals whatever the instrument has
      {39, -12.5f, 3, "-12.50"},
      {13, 1234.4f, 2, "1234"},  // no decimals
      {40, -7.0f, 2, "-7"},
      {13, 0.0f, 2, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
    InstrumentInfo inst = Quoted(0, c.decimals);
    inst.quote[c.id] = c.value;
    // Prices at or below 0 are empty and use the instrument's decimals. The change shows 0 and
    // also uses them. Ids 10 and 39 always use two decimals, and ids 13 and 40 use none, so 1234.4
    // becomes "1234".
    EXPECT_EQ(FieldValueText(inst, c.id), c.text);
  }
}

TEST(FieldValueText, NoValueIsEmptyInEveryColumn) {
  // Both -1e8 and -2e8 give empty text in every column from 0 to 52.
  for (float v : {-1.0e8f, -2.0e8f}) {
    InstrumentInfo inst = Quoted(0, 2);
    for (int id = 3; id < kQuoteFieldCount; ++id) inst.quote[id] = v;
    for (int id = 0; id <= 52; ++id) {
      SCOPED_TRACE(id);
      EXPECT_EQ(FieldValueText(inst, id), "");
    }
  }
}

TEST(FieldColorRole, ReferenceIsSettlementForKindsZeroAndFourOnly) {
  struct Case {
    unsigned kind;
    ColorRole open;
  };
  // settlement 2500, close 2490, open 2495
  for (const Case& c : std::vector<Case>{{0, ColorRole::kDown}, {4, ColorRole::kDown}, {1, ColorRole::kUp},
                                         {2, ColorRole::kUp}, {7, ColorRole::kUp}}) {
    SCOPED_TRACE(c.kind);
    InstrumentInfo inst = Quoted(c.kind, 0);
    inst.quote[kFieldPrevSettle] = 2500;
    inst.quote[kFieldPrevClose] = 2490;
    inst.quote[kFieldOpen] = 2495;
    // The open of 2495 is below the settlement of 2500, which gives down for kinds 0 and 4. It is
    // above the close of 2490, which gives up for every other kind.
    EXPECT_EQ(FieldColorRole(inst, kFieldOpen), c.open);
  }
}

TEST(FieldColorRole, ReferenceAboveBelowAndEqual) {
  InstrumentInfo inst = Quoted(1, 0);
  inst.quote[kFieldPrevClose] = 100;
  inst.quote[kFieldHigh] = 101;
  inst.quote[kFieldLow] = 99;
  inst.quote[kFieldAsk1] = 100;
  EXPECT_EQ(FieldColorRole(inst, kFieldHigh), ColorRole::kUp);
  EXPECT_EQ(FieldColorRole(inst, kFieldLow), ColorRole::kDown);
  // With the close at 100, 101 is up, 99 is down and an equal 100 is flat.
  EXPECT_EQ(FieldColorRole(inst, kFieldAsk1), ColorRole::kFlat);
}

TEST(FieldColorRole, WithoutPreviousCloseEveryReferencedPriceIsFlat) {
  for (unsigned kind : {0u, 1u}) {
    InstrumentInfo inst = Quoted(kind, 0);
    inst.quote[kFieldPrevClose] = 0;
    inst.quote[kFieldPrevSettle] = 100;
    for (int id : {5, 6, 7, 15, 16, 17, 21, 22, 23, 37, 38}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " id " << id);
      for (float v : {50.0f, 100.0f, 150.0f}) {
        inst.quote[id] = v;
        // A close of 0 makes these prices flat whether they are below, at or above 100, even for
        // kind 0, whose reference is the settlement of 100.
        EXPECT_EQ(FieldColorRole(inst, id), ColorRole::kFlat);
      }
    }
  }
}

TEST(FieldColorRole, SignsTextAndFlatClasses) {
  struct Case {
    int id;
    float change, own;
    ColorRole role;
  };
  // Id 8 follows the sign of the change, not its own value. Ids 9, 39 and 40 follow their own
  // value. Ids 10, 41, 13 and 3 are always flat, ids 0 to 2 use the list text, and the unknown id
  // 60 is flat.
  const std::vector<Case> cases = {
      {8, 1, -5, ColorRole::kUp},     {8, -1, 5, ColorRole::kDown},  {10, 0, 5, ColorRole::kFlat},
      {9, 0, 2, ColorRole::kUp},      {39, -1, 3, ColorRole::kUp},   {40, 1, -3, ColorRole::kDown},
      {41, 1, 0, ColorRole::kFlat},   {13, 1, 5, ColorRole::kFlat},  {3, 1, 5, ColorRole::kFlat},
      {0, 1, 5, ColorRole::kListText}, {1, 1, 5, ColorRole::kListText}, {2, 1, 5, ColorRole::kListText},
      {60, 1, 5, ColorRole::kFlat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    InstrumentInfo inst = Quoted(1, 0);
    // Only ids inside the quote array get their own value, so ids 0 to 2 and 60 never write
    // outside it.
    if (c.id >= 3 && c.id < kQuoteFieldCount) inst.quote[c.id] = c.own;
    // For the change field itself, its own value is not overwritten by the case's change.
    if (c.id != kFieldChange) inst.quote[kFieldChange] = c.change;
    EXPECT_EQ(FieldColorRole(inst, c.id), c.role);
  }
}

// The order is the list text, background, up, down and flat colours of the fixture.
ListColors Colors() { return {kText, kBack, kUp, kDown, kFlat}; }

TEST(CellStyles, PlainCellsUseTheRoleColourOnTheListBackground) {
  struct Case {
    ColorRole role;
    uint32_t text;
  };
  for (const Case& c : std::vector<Case>{{ColorRole::kListText, kText}, {ColorRole::kUp, kUp},
                                         {ColorRole::kDown, kDown}, {ColorRole::kFlat, kFlat}}) {
    // A plain cell always uses the list background and the role's colour, with neither inversion
    // nor the flash font.
    CellStyle s = PlainCellStyle(c.role, Colors());
    EXPECT_EQ(s.background, kBack);
    EXPECT_EQ(s.text, c.text);
    EXPECT_FALSE(s.inverted);
    EXPECT_FALSE(s.flashFont);
  }
}

TEST(CellStyles, ChangedValuesByFlashMode) {
  struct Case {
    int mode;
    uint32_t background, text;
    bool inverted, arial;
  };
  const std::vector<Case> cases = {
      {0, kBack, 0x00EFDFCF, false, false},  // complement of the background
      {1, kUp, 0x00C3C300, true, false},     // background takes the up colour, text its complement
      {2, kBack, 0x00EFDFCF, false, true},
      {5, kBack, 0x00EFDFCF, false, false},  // unknown modes paint as mode 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The complement inverts the low 24 bits: 0x00FFFFFF − 0x00102030 (kBack) = 0x00EFDFCF, and
    // 0x00FFFFFF − 0x003C3CFF (kUp) = 0x00C3C300.
    CellStyle s = FlashCellStyle(ColorRole::kUp, Colors(), c.mode);
    EXPECT_EQ(s.role, ColorRole::kUp);
    EXPECT_EQ(s.background, c.background);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.inverted, c.inverted);
    EXPECT_EQ(s.flashFont, c.arial);
  }
  CellStyle down = FlashCellStyle(ColorRole::kDown, Colors(), 1);
  EXPECT_EQ(down.background, kDown);
  // The same rule applies to down: 0x00FFFFFF − 0x0000E600 = 0x00FF19FF.
  EXPECT_EQ(down.text, 0x00FF19FFu);
}

TEST(CellStyles, TextGivesWayOnlyWhereItWouldNotRead) {
  struct Case {
    uint32_t text, background, expected;
  };
  const std::vector<Case> cases = {
      {0x00000000, 0x00800000, 0x00FFFFFF},  // black on navy: white instead
      {0x00200000, 0x00000000, 0x00FFFFFF},  // near-black on black
      {0x00F0F0F0, 0x00FFFFFF, 0x00000000},  // near-white on white: black instead
      {0x003C3CFF, 0x00800000, 0x003C3CFF},  // red on navy reads
      {0x0000E600, 0x00800000, 0x0000E600},  // green on navy reads
      {0x00FFFFFF, 0x00800000, 0x00FFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.text << " on " << c.background);
    // The text is replaced only when it is too close to the background: near-black goes to white
    // and near-white goes to black. Coloured text on navy keeps its own colour.
    EXPECT_EQ(ReadableTextOn(c.text, c.background), c.expected);
  }
  // Selected: a plain cell takes the highlight, a changed one keeps its looks.
  const CellStyle plain = SelectedCellStyle(PlainCellStyle(ColorRole::kFlat, Colors()), 0x00800000);
  // A plain cell takes the highlight background and keeps its text colour.
  EXPECT_EQ(plain.background, 0x00800000u);
  EXPECT_EQ(plain.text, kFlat);
  for (int mode : {0, 1, 2}) {
    const CellStyle changed = FlashCellStyle(ColorRole::kFlat, Colors(), mode);
    const CellStyle selected = SelectedCellStyle(changed, 0x00800000);
    EXPECT_EQ(selected.background, changed.background) << mode;
    EXPECT_EQ(selected.text, changed.text) << mode;
  }
}

TEST(CellStyles, FlashFontIsArialWithItsHeightValueLoweredByTwo) {
  FontDesc list;
  list.height = -12;
  list.weight = 700;
  list.faceName = "\xCB\xCE\xCC\xE5";
  // The height value -12 becomes -14, the weight stays 700 and the face becomes Arial.
  FontDesc f = FlashFont(list);
  EXPECT_EQ(f.height, -14);
  EXPECT_EQ(f.faceName, "Arial");
  EXPECT_EQ(f.weight, 700);
}

TEST(AutoPage, IntervalInWholeMillisecondsWithinItsRange) {
  const std::vector<std::pair<float, int>> cases = {{10, 10000}, {12.5f, 12500}, {240, 240000},
                                                    {0, 10000},  {999, 240000},  {-3, 10000}};
  for (const auto& [seconds, ms] : cases) {
    SCOPED_TRACE(seconds);
    OptionBlock o;
    o[kAutoPageOption] = seconds;
    // The seconds are multiplied by 1000 and held between 10000 and 240000, so 0 and -3 give
    // 10000, 999 gives 240000 and 12.5 gives 12500. An empty option block also gives 10000.
    EXPECT_EQ(AutoPageIntervalMs(o), ms);
  }
  EXPECT_EQ(AutoPageIntervalMs(OptionBlock()), 10000);
}

// ---- column chooser

std::vector<int> Ids(const std::vector<ColumnSpec>& cols) {
  std::vector<int> ids;
  for (const ColumnSpec& c : cols) ids.push_back(c.id);
  return ids;
}

TEST(ColumnChooser, NeverListsTheFirstColumn) {
  RegistrySettings defaults;
  ColumnChooser chooser(defaults.fields);
  const std::vector<int> left = ColumnChooser::OfferedIds();
  EXPECT_EQ(left.size(), 41u);
  EXPECT_EQ(left.front(), 1);
  EXPECT_EQ(left.back(), 41);
  // chosen() leaves out the fixed first column, so it has one entry fewer than the full field
  // list.
  EXPECT_EQ(chooser.chosen().size(), defaults.fields.size() - 1);
  for (const ColumnSpec& c : chooser.chosen()) EXPECT_NE(c.id, 0);
  // Removing everything still keeps it in the result.
  chooser.RemoveAll();
  EXPECT_TRUE(chooser.chosen().empty());
  ASSERT_EQ(chooser.Result().size(), 1u);
  EXPECT_EQ(chooser.Result()[0].id, 0);
  // After RemoveAll the result still holds column 0 at width 75.
  EXPECT_EQ(chooser.Result()[0].width, 75);
  // The fixed column's id is not offered, even when asked for.
  EXPECT_EQ(chooser.Add({0}), 0);
}

TEST(ColumnChooser, RefusesToGrowBeyondFortyOneColumns) {
  RegistrySettings defaults;  // 39 columns
  ColumnChooser chooser(defaults.fields);
  EXPECT_EQ(chooser.AddAll(), 2);  // ids 1, 2 and 3 are missing; there is room for two
  // The result is capped at 41 entries, the first column included, so only two of ids 1, 2 and 3
  // fit and a later Add of 3 adds none.
  EXPECT_EQ(chooser.Result().size(), 41u);
  EXPECT_EQ(chooser.Add({3}), 0);

  chooser.RemoveAll();
  EXPECT_EQ(chooser.AddAll(), 40);  // 41 ids offered, one place is the first column's
  const std::vector<ColumnSpec> all = chooser.Result();
  ASSERT_EQ(all.size(), 41u);
  EXPECT_EQ(all[1].id, 1);
  // After RemoveAll, AddAll appends ids 1 to 40 in order at width 60, and id 41 has no room.
  EXPECT_EQ(all[1].width, 60);
  EXPECT_EQ(all[40].id, 40);
}

TEST(ColumnChooser, AddsOnlyNewIdsAtWidthSixty) {
  ColumnChooser chooser({{0, 75}, {8, 68}});
  // The returned count is the entries actually added. 8 is already present, 9 is added once, and
  // 42 and -1 are not offered, so only 9 and 1 go in. They are appended in the order given, and 8
  // keeps its width of 68.
  EXPECT_EQ(chooser.Add({8, 9, 9, 42, -1, 1}), 2);
  EXPECT_EQ(Ids(chooser.Result()), (std::vector<int>{0, 8, 9, 1}));
  EXPECT_EQ(chooser.Result()[1].width, 68);
  EXPECT_EQ(chooser.Result()[2].width, 60);
}

TEST(ColumnChooser, RemovesTheSelectedEntries) {
  ColumnChooser chooser({{0, 75}, {5, 60}, {6, 60}, {7, 60}, {8, 60}});
  // The numbers are positions in chosen (5 6 7 8), not ids: 3 and 1 remove 8 and 6. The duplicate
  // 1 and the out-of-range 9 and -2 change nothing.
  chooser.Remove({3, 1, 1, 9, -2});
  EXPECT_EQ(Ids(chooser.Result()), (std::vector<int>{0, 5, 7}));
}

TEST(ColumnChooser, MovesSelectionsOnePlaceNotPastTheEnds) {
  struct Case {
    bool up;
    std::vector<int> selected;
    std::vector<int> ids;  // of the chosen entries afterwards
    std::vector<int> selectedAfter;
  };
  // chosen: 5 6 7 8
  const std::vector<Case> cases = {
      {true, {2}, {5, 7, 6, 8}, {1}},
      {true, {0}, {5, 6, 7, 8}, {0}},
      {true, {0, 2}, {5, 7, 6, 8}, {0, 1}},
      {true, {2, 3}, {5, 7, 8, 6}, {1, 2}},
      {false, {1}, {5, 7, 6, 8}, {2}},
      {false, {3}, {5, 6, 7, 8}, {3}},
      {false, {0, 1}, {7, 5, 6, 8}, {1, 2}},
      {false, {1, 3}, {5, 7, 6, 8}, {2, 3}},
      {true, {7, -1}, {5, 6, 7, 8}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.up ? "up" : "down") << " " << c.selected.size());
    ColumnChooser chooser({{0, 75}, {5, 60}, {6, 60}, {7, 60}, {8, 60}});
    // A selection already at the top or bottom stays where it is and the others still move. For
    // example, up {0, 2} leaves 5 and lifts 7, so the selection becomes {0, 1}, while down {0, 1}
    // moves 6 and then 5, giving 7 5 6 8. Invalid positions are dropped from the selection that is
    // returned.
    std::vector<int> after = c.up ? chooser.MoveUp(c.selected) : chooser.MoveDown(c.selected);
    EXPECT_EQ(Ids(chooser.chosen()), c.ids);
    EXPECT_EQ(after, c.selectedAfter);
  }
}

}  // namespace
}  // namespace hx
