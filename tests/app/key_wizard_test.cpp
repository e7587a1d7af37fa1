// The keyboard wizard's candidate lists over a small market: what a first
// character offers and in which order, the narrowing while typing and the
// widening when a character is deleted.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/key_wizard.h"
#include "base/app_paths.h"
#include "base/gbk.h"
#include "formula/formula_store.h"
#include "marketdata/instrument_store.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

// Packs the market index into the top eight bits and the serial into the rest, so Key(1, 2) is
// 0x01000002.
uint32_t Key(uint32_t market, uint32_t serial) { return (market << 24) | serial; }

class KeyWizardTest : public testing::Test {
 protected:
  // Two markets, eight instruments with names converted to GBK, one extra user block, three
  // indicators and four page names make up the wizard's sources.
  KeyWizardTest() : paths(AppPaths::UnderRoot(root.path())), store(paths) {
    paths.CreateDirectories();
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}, {Utf8ToGbk("大连商品"), "DCE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {
        {Key(0, 1), "cu2701", Utf8ToGbk("沪铜"), 0, 0, 0, 0, 0},
        {Key(0, 2), "cu2703", Utf8ToGbk("沪铜"), 0, 0, 0, 0, 0},
        {Key(0, 3), "al2701", Utf8ToGbk("沪铝"), 0, 0, 0, 0, 0},
        {Key(0, 4), "au2706", Utf8ToGbk("黄金"), 0, 0, 0, 0, 0},
        {Key(0, 5), "ag2706", Utf8ToGbk("白银"), 0, 0, 0, 0, 0},
        {Key(1, 1), "a2701", Utf8ToGbk("豆一"), 0, 0, 0, 0, 0},
        {Key(1, 2), "m2701", Utf8ToGbk("豆粕"), 0, 0, 0, 0, 0},
        {Key(1, 3), "fu2701", Utf8ToGbk("安燃"), 0, 0, 0, 0, 0},
    });
    // A second user block whose initials start with "A".
    Block safe;
    safe.SetName(Utf8ToGbk("安全"));
    // The block joins the last category, after the self-selected block, so it becomes block index
    // 1 of category 2 as the first test checks.
    store.blocks.back().blocks.push_back(safe);
    for (const char* name : {"MACD", "MA", "KDJ"}) {
      auto f = std::make_unique<CIndicator>();
      f->name = name;
      f->description = Utf8ToGbk(std::string(name) + "指标");
      formulas.Insert(std::move(f), kFormulaIndicator, false);
    }
    sources.store = &store;
    sources.formulas = &formulas;
    sources.pages = {"Abc.pag", "a1.pag", "b.pag", "80.pag"};
  }

  // The shown list after typing `text` one character at a time.
  static std::vector<std::string> Type(WizardLists& lists, const std::string& text) {
    std::string typed;
    for (char c : text) {
      typed += c;
      lists.TextChanged(typed);
    }
    return Shown(lists);
  }
  static std::vector<std::string> Shown(const WizardLists& lists) {
    std::vector<std::string> out;
    for (size_t i = 0; i < lists.shownCount(); ++i) out.push_back(GbkToUtf8(lists.Shown(i).text));
    return out;
  }

  test::TempDir root;
  AppPaths paths;
  InstrumentStore store;
  FormulaStore formulas;
  WizardSources sources;
};

using Texts = std::vector<std::string>;

TEST_F(KeyWizardTest, LetterInTheQuoteListOffersPagesCodesBlocksAndInitialsInOrder) {
  // For "a" pages come first, matched regardless of case, then codes in market order, then the
  // block's initials AQ, then instrument initials such as AR for fu2701.
  WizardLists lists(kWizardQuoteListFlags | kWizardPages, sources);
  EXPECT_EQ(Type(lists, "a"), (Texts{"Abc.pag", "a1.pag", "al2701\t沪铝", "au2706\t黄金", "ag2706\t白银",
                                     "a2701\t豆一", "AQ\t安全", "AR\t安燃"}));
  lists.TextChanged("ab");
  EXPECT_EQ(Shown(lists), Texts{"Abc.pag"});
  // Deleting the second character brings back what it removed.
  lists.TextChanged("a");
  EXPECT_EQ(Shown(lists).size(), 8u);
  EXPECT_EQ(Shown(lists)[7], "AR\t安燃");
  // The entries carry their values.
  EXPECT_EQ(lists.Shown(2).kind, kWizardKindInstrument);
  EXPECT_EQ(lists.Shown(2).instrument, store.FindByCode("al2701"));
  EXPECT_EQ(lists.Shown(2).rgb, 0x000080u);
  EXPECT_EQ(lists.Shown(0).kind, kWizardKindPage);
  EXPECT_EQ(lists.Shown(0).page, "Abc.pag");
  EXPECT_EQ(lists.Shown(6).kind, kWizardKindBlock);
  // category and blockIndex locate the block within store.blocks.
  EXPECT_EQ(lists.Shown(6).category, 2);
  EXPECT_EQ(lists.Shown(6).blockIndex, 1);
  // An emptied edit line empties both lists.
  lists.TextChanged("");
  EXPECT_EQ(lists.shownCount(), 0u);
  EXPECT_TRUE(lists.full().empty());
}

TEST_F(KeyWizardTest, DotListsTheSelfSelectedBlockFirstThenNumberedBlocks) {
  WizardLists lists(kWizardQuoteListFlags, sources);
  // ".0" goes to the self-selected block, which sits first in category 2; the market blocks follow
  // numbered from 1.
  EXPECT_EQ(Type(lists, "."), (Texts{".0\t自选板块", ".1\t上海期货", ".2\t大连商品"}));
  const WizardEntry& self = lists.Shown(0);
  EXPECT_EQ(self.kind, kWizardKindBlock);
  EXPECT_EQ(self.block, &store.blocks[2].blocks[0]);
  EXPECT_EQ(lists.Shown(2).category, 1);
  EXPECT_EQ(lists.Shown(2).blockIndex, 0);
  lists.TextChanged(".2");
  EXPECT_EQ(Shown(lists), Texts{".2\t大连商品"});
}

// The numbers repeat across categories: category position + block position + 1.
TEST_F(KeyWizardTest, DotNumbersAddTheCategoryAndBlockPositions) {
  Block second;
  second.SetName(Utf8ToGbk("有色"));
  // With a second block in category 0, the numbers are 0+0+1 = 1 and 0+1+1 = 2 there, and 1+0+1 =
  // 2 for the first block of category 1, so ".2" appears twice.
  store.blocks[0].blocks.push_back(second);
  WizardLists lists(kWizardBlocks, sources);
  EXPECT_EQ(Type(lists, "."), (Texts{".0\t自选板块", ".1\t上海期货", ".2\t有色", ".2\t大连商品"}));
}

struct TypedCase {
  const char* typed;
  int flags;
  Texts texts;
};

// Lets gtest print a failing parameter as its typed text and flags rather than raw bytes.
void PrintTo(const TypedCase& c, std::ostream* os) { *os << '"' << c.typed << "\" flags " << c.flags; }

class KeyWizardCases : public KeyWizardTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(KeyWizardCases, OffersExactlyTheseEntries) {
  const TypedCase& c = GetParam();
  WizardLists lists(c.flags, sources);
  EXPECT_EQ(Type(lists, c.typed), c.texts) << c.typed;
}

// The cases show that "h" offers HT once per copper contract, that a digit matches a period both
// by its position and by its minutes, and that each flag set limits which kinds appear.
INSTANTIATE_TEST_SUITE_P(
    Typed, KeyWizardCases,
    testing::Values(
        TypedCase{"cu", kWizardQuoteListFlags, {"cu2701\t沪铜", "cu2703\t沪铜"}},
        TypedCase{"CU27", kWizardQuoteListFlags, {"cu2701\t沪铜", "cu2703\t沪铜"}},
        TypedCase{"cu2701", kWizardQuoteListFlags, {"cu2701\t沪铜"}},
        TypedCase{"hj", kWizardQuoteListFlags, {"HJ\t黄金"}},
        TypedCase{"h", kWizardQuoteListFlags, {"HT\t沪铜", "HT\t沪铜", "HL\t沪铝", "HJ\t黄金"}},
        // "5" is the fifth period; "5分钟" is offered by its number too.
        TypedCase{"5", kWizardChartFlags, {"5   30分钟", "5   5分钟"}},
        TypedCase{"6", kWizardChartFlags, {"6   60分钟", "60  60分钟"}},
        TypedCase{"60", kWizardChartFlags, {"60  60分钟"}},
        TypedCase{"1", kWizardChartFlags, {"1   1分钟", "15  15分钟"}},
        TypedCase{"8", kWizardChartFlags | kWizardPages, {"80.pag", "8   日线"}},
        TypedCase{"c", kWizardChartFlags, {"C   多日线", "cu2701\t沪铜", "cu2703\t沪铜"}},
        TypedCase{"m", kWizardChartFlags, {"MA\tMA指标", "MACD\tMACD指标", "m2701\t豆粕"}},
        TypedCase{"MACD", kWizardChartFlags, {"MACD\tMACD指标"}},
        TypedCase{"k", kWizardChartFlags, {"K\t蜡烛线", "KDJ\tKDJ指标"}},
        TypedCase{"b", kWizardChartFlags, {"B   年线", "BAR\t美国线", "BY\t白银"}},
        TypedCase{"0", kWizardChartFlags, {"05\t图形切换"}},
        TypedCase{"0", kWizardQuoteListFlags, {"05\t图形切换"}},
        // The quote list asks for no periods, chart types or indicators.
        TypedCase{"8", kWizardQuoteListFlags, {}},
        TypedCase{"k", kWizardQuoteListFlags, {}},
        // Pages only where the page flag is given.
        TypedCase{"a1", kWizardInstruments, {}},
        TypedCase{"a1", kWizardPages, {"a1.pag"}},
        // Only the instrument choosers' flag: no blocks by initials.
        TypedCase{"a", kWizardInstruments, {"al2701\t沪铝", "au2706\t黄金", "ag2706\t白银", "a2701\t豆一", "AR\t安燃"}}));

TEST_F(KeyWizardTest, EightInAChartIsTheDayPeriodWithValueNine) {
  WizardLists lists(kWizardChartFlags, sources);
  // In a chart 8 offers only the day period; typing 0 after it leaves nothing, since no entry
  // reads "80" under these flags, which hold no pages.
  Type(lists, "8");
  ASSERT_EQ(lists.shownCount(), 1u);
  EXPECT_EQ(lists.Shown(0).kind, kWizardKindPeriod);
  EXPECT_EQ(lists.Shown(0).number, 9);
  EXPECT_EQ(lists.Shown(0).rgb, 0x800A0Au);
  Type(lists, "0");  // "80"
  EXPECT_EQ(lists.shownCount(), 0u);
}

TEST_F(KeyWizardTest, PeriodNumberEntriesCarryTheirPeriod) {
  WizardLists lists(kWizardChartFlags, sources);
  Type(lists, "60");
  ASSERT_EQ(lists.shownCount(), 1u);
  EXPECT_EQ(lists.Shown(0).number, 7);  // the 60-minute period minus one
  WizardLists five(kWizardChartFlags, sources);
  // "5" lists the fifth period first, 30 minutes with number 6, then the 5-minute period with
  // number 4.
  Type(five, "5");
  ASSERT_EQ(five.shownCount(), 2u);
  EXPECT_EQ(five.Shown(0).number, 6);
  EXPECT_EQ(five.Shown(1).number, 4);
}

TEST_F(KeyWizardTest, ValuesOfCommandChartTypesAndIndicators) {
  WizardLists zero(kWizardChartFlags, sources);
  Type(zero, "0");
  ASSERT_EQ(zero.shownCount(), 1u);
  EXPECT_EQ(zero.Shown(0).kind, kWizardKindCommand);
  EXPECT_EQ(zero.Shown(0).number, 5);
  EXPECT_EQ(zero.Shown(0).rgb, 0xFF0A0Au);
  struct {
    const char* typed;
    int32_t value;
  } types[] = {{"BAR", 31}, {"GBL", 34}, {"K", 30}, {"PRICE", 32}, {"TWR", 33}};
  for (const auto& t : types) {
    WizardLists lists(kWizardChartTypes, sources);
    Type(lists, t.typed);
    ASSERT_EQ(lists.shownCount(), 1u) << t.typed;
    EXPECT_EQ(lists.Shown(0).kind, kWizardKindChartType);
    EXPECT_EQ(lists.Shown(0).number, t.value) << t.typed;
  }
  WizardLists macd(kWizardChartFlags, sources);
  Type(macd, "macd");
  ASSERT_EQ(macd.shownCount(), 1u);
  EXPECT_EQ(macd.Shown(0).kind, kWizardKindIndicator);
  EXPECT_EQ(macd.Shown(0).formula, formulas.Find("MACD", kFormulaIndicator));
}

TEST_F(KeyWizardTest, OnlyLettersDigitsAndDotOpenTheWizard) {
  for (char c : std::string("0a9zAZ.")) EXPECT_TRUE(OpensKeyWizard(c)) << c;
  for (char c : std::string(",;-+/ *\t\x01\xB0")) {
    EXPECT_FALSE(OpensKeyWizard(c)) << static_cast<int>(c);
    // For any other character, including a byte above 0x7F, the candidates stay empty even with
    // flags 0xFF.
    EXPECT_TRUE(BuildWizardCandidates(c, 0xFF, sources).empty());
  }
}

TEST_F(KeyWizardTest, LongTextsAreCutOnACharacterBoundary) {
  auto f = std::make_unique<CIndicator>();
  f->name = "LONG";
  std::string description;
  // Sixty two-byte GBK characters follow the five bytes of "LONG\t"; cutting at 80 would keep half
  // of one, so the text stops at 79 bytes, 5 plus 37 whole characters.
  for (int i = 0; i < 60; ++i) description += Utf8ToGbk("长");
  f->description = description;  // "LONG\t" is odd: the 80th byte would split a character
  formulas.Insert(std::move(f), kFormulaIndicator, false);
  WizardLists lists(kWizardIndicators, sources);
  Type(lists, "LONG");
  ASSERT_EQ(lists.shownCount(), 1u);
  const std::string& text = lists.Shown(0).text;
  EXPECT_EQ(text.size(), 79u);
  EXPECT_EQ(GbkToUtf8(text).find("\xEF\xBF\xBD"), std::string::npos);  // no broken character
}

// An index made before a later log-in added instruments is not used for them.
TEST_F(KeyWizardTest, StaleIndexGivesWayToTheStoresInstruments) {
  WizardIndex index(store);
  EXPECT_TRUE(index.Covers(store));
  // A second log-in adds cu2709 after the index was built, so Covers turns false.
  store.AddInstrumentsFromServer(2, {{Key(0, 9), "cu2709", Utf8ToGbk("沪铜"), 0, 0, 0, 0, 0}});
  EXPECT_FALSE(index.Covers(store));
  WizardSources s = sources;
  s.index = &index;
  WizardLists lists(kWizardInstruments, s);
  // The lists still offer cu2709, taking instruments from the store rather than the stale index.
  EXPECT_EQ(Type(lists, "cu"), (Texts{"cu2701\t沪铜", "cu2703\t沪铜", "cu2709\t沪铜"}));
}

TEST_F(KeyWizardTest, ListsThePageFilesOfADirectory) {
  for (const char* name : {"b.pag", "a.pag", "default.pag", "notes.txt", "x.pagx"})
    test::WriteFile(paths.userDir + name, "");
  // Only names ending exactly in .pag are listed, sorted by name, and a missing directory gives an
  // empty list.
  EXPECT_EQ(ListPageFiles(paths.userDir), (std::vector<std::string>{"a.pag", "b.pag", "default.pag"}));
  EXPECT_TRUE(ListPageFiles(paths.userDir + "missing/").empty());
}

}  // namespace
}  // namespace hx
