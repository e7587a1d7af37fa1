// Choosing instruments: the filter over markets, codes, names and initials,
// and the ordered list the ticker and the self-selected block are edited in.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>

#include "base/gbk.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/instrument_picker.h"

namespace hx {
namespace {

// The market goes in the top 8 bits and the serial in the low 24 bits, so Key(1, 1) is 0x01000001.
uint32_t Key(uint32_t market, uint32_t serial) { return (market << 24) | serial; }

class InstrumentPickerTest : public testing::Test {
 protected:
  // Members are built in declaration order, so root (declared first) exists before the store is
  // given its paths.
  InstrumentPickerTest() : store(AppPaths::UnderRoot(root.path())) {
    test::TestApp();
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}, {Utf8ToGbk("大连商品"), "DCE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{Key(0, 1), "cu2409", Utf8ToGbk("沪铜2409"), 0, 1, 61000, 61000, 0},
                                       {Key(0, 2), "al2409", Utf8ToGbk("沪铝2409"), 0, 1, 19000, 19000, 0},
                                       {Key(1, 1), "m2409", Utf8ToGbk("豆粕2409"), 0, 0, 3000, 3000, 0}});
  }
  // Expectations compare these pointers, so a match must return the store's own InstrumentInfo
  // objects, not copies.
  InstrumentInfo* Code(const char* c) { return store.FindByCode(c); }

  test::TempDir root;
  InstrumentStore store;
};

// Market -1 means every market. Expected codes are listed in the store's insertion order, and the
// comparison checks that order.
TEST_F(InstrumentPickerTest, MatchesCodesNamesAndInitialsWithinAMarket) {
  struct Case {
    int market;
    std::string text;
    std::vector<const char*> codes;
  } cases[] = {
      {-1, "", {"cu2409", "al2409", "m2409"}},
      {0, "", {"cu2409", "al2409"}},
      {-1, "CU", {"cu2409"}},
      {-1, "2409", {"cu2409", "al2409", "m2409"}},
      {1, "cu", {}},
      {-1, Utf8ToGbk("豆粕"), {"m2409"}},
      {-1, "hl", {"al2409"}},  // initials of 沪铝
  };
  for (const Case& c : cases) {
    std::vector<InstrumentInfo*> want;
    for (const char* code : c.codes) want.push_back(Code(code));
    // The case's market and filter text label any mismatch.
    EXPECT_EQ(MatchInstruments(store, c.market, c.text), want) << c.market << " " << c.text;
  }
}

TEST_F(InstrumentPickerTest, ListModeAddsOnceRemovesAndMovesInOrder) {
  InstrumentPicker p(store, InstrumentPicker::kList, "设置品种", {Code("m2409")});
  EXPECT_EQ(p.windowTitle(), "设置品种");
  p.SetFilter(0, "");
  // After SetFilter(0, "") the candidates are cu2409 (0) and al2409 (1). The indices add al, then
  // cu; the second 1 is already chosen and 7 is past the two rows.
  p.AddCandidates({1, 0, 1, 7});  // al, cu; a repeat and a row past the end add nothing
  std::vector<InstrumentInfo*> want = {Code("m2409"), Code("al2409"), Code("cu2409")};
  EXPECT_EQ(p.chosen(), want);
  // Moving row 2 (cu) up one gives m, cu, al. Moving row 0 up stays put.
  p.MoveChosen(2, -1);
  p.MoveChosen(0, -1);  // not past the top
  want = {Code("m2409"), Code("cu2409"), Code("al2409")};
  EXPECT_EQ(p.chosen(), want);
  // Row 0 (m2409) is removed once; the repeated 0 and the out-of-range 9 remove nothing more.
  p.RemoveChosen({0, 0, 9});
  want = {Code("cu2409"), Code("al2409")};
  EXPECT_EQ(p.chosen(), want);
  p.accept();
  EXPECT_EQ(p.chosen(), want);
}

TEST_F(InstrumentPickerTest, SingleModeTakesTheCurrentCandidate) {
  InstrumentPicker p(store, InstrumentPicker::kSingle, "选择品种");
  // "m24" matches only m2409, so it is the current candidate that accept takes.
  p.SetFilter(-1, "m24");
  p.accept();
  ASSERT_EQ(p.chosen().size(), 1u);
  EXPECT_EQ(p.chosen()[0], Code("m2409"));
  InstrumentPicker none(store, InstrumentPicker::kSingle, "选择品种");
  // With "zz" nothing matches: accept chooses nothing and the dialog's result is not Accepted.
  none.SetFilter(-1, "zz");
  none.accept();
  EXPECT_TRUE(none.chosen().empty());
  EXPECT_NE(none.result(), QDialog::Accepted);
}

TEST_F(InstrumentPickerTest, TypingFiltersAtOnceAndTheArrowsWalkTheCandidates) {
  InstrumentPicker p(store, InstrumentPicker::kSingle, "选择品种");
  // Right after construction the filter line edit holds the focus; the asserts below rely on this.
  QWidget* typed = p.focusWidget();
  ASSERT_NE(typed, nullptr);
  const auto press = [&](int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(typed, &e);
  };
  // What the user types lands in the filter.
  auto* filter = qobject_cast<QLineEdit*>(typed);
  ASSERT_NE(filter, nullptr);
  // insert() goes through the line edit as typing does. All three codes contain "2409".
  filter->insert("2409");
  EXPECT_EQ(p.candidates().size(), 3u);
  // Down, Down, Up moves one step from the first candidate (cu2409) to al2409, while the keys
  // leave the focus in the filter.
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  press(Qt::Key_Up);
  EXPECT_EQ(p.focusWidget(), typed);
  p.accept();
  ASSERT_EQ(p.chosen().size(), 1u);
  EXPECT_EQ(p.chosen()[0], Code("al2409"));
}

}  // namespace
}  // namespace hx
