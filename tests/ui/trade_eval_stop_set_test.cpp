// The stop settings dialog: rates shown as whole percents and stored as
// hundredths, entries outside their ranges refused with nothing stored.
#include "ui/trade/stop_set_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <string>
#include <vector>

#include "qt_app.h"

namespace hx {
namespace {

using F = StopSetDialog::Field;

// The stored rates become whole percents by adding 0.5 to rate × 100 and cutting off the fraction:
// maxLossRate 0.081 gives 8.1 + 0.5 = 8.6, shown as 8, and sidewaysRate 0.051 gives 5.6, shown as
// 5.
TEST(TradeEvalStopSet, ShowsTheStoredSetAsWholePercents) {
  test::TestApp();
  CStopSet s;
  s.targetOn = 1;
  s.targetRate = 0.125f;  // 12.5 + 0.5 -> 13
  s.maxLossRate = 0.081f;
  s.lossOverDaysOn = 1;
  s.lossOverDaysBars = 7;
  s.lossOverDaysRate = 0.0849f;  // 8.49 + 0.5 -> 8
  s.sidewaysBars = 33;
  s.sidewaysRate = 0.051f;
  StopSetDialog d(s);
  EXPECT_EQ(d.windowTitle(), "交易系统止损平仓条件");
  EXPECT_EQ(d.box(StopSetDialog::kTarget)->text(), "目标利润止赢：与买入价相比利润率达到");
  EXPECT_EQ(d.box(StopSetDialog::kMaxLoss)->text(), "最大损失止损：与买入价相比损失率达到");
  // The fall box and its two edits carry the lossOverDays fields: lossOverDaysOn checks it,
  // lossOverDaysBars fills kFallBars with 7, and lossOverDaysRate fills kFallPercent.
  EXPECT_EQ(d.box(StopSetDialog::kFall)->text(), "回落平仓：与最高市值相比");
  EXPECT_EQ(d.box(StopSetDialog::kSideways)->text(), "横盘平仓：与买入市值比在");
  EXPECT_TRUE(d.box(StopSetDialog::kTarget)->isChecked());
  // maxLossOn and sidewaysOn are never set here, so a default CStopSet is expected to read as off.
  EXPECT_FALSE(d.box(StopSetDialog::kMaxLoss)->isChecked());
  EXPECT_TRUE(d.box(StopSetDialog::kFall)->isChecked());
  EXPECT_FALSE(d.box(StopSetDialog::kSideways)->isChecked());
  const std::vector<std::pair<F, QString>> shown = {
      {F::kTargetPercent, "13"}, {F::kMaxLossPercent, "8"},  {F::kFallBars, "7"},
      {F::kFallPercent, "8"},    {F::kSidewaysBars, "33"}, {F::kSidewaysPercent, "5"}};
  for (const auto& [field, text] : shown) EXPECT_EQ(d.edit(field)->text(), text) << field;
}

// Only checked boxes turn their flags on, but every edit is stored whatever its box, each percent
// divided by 100 (1000 gives 10.0, 8 gives 0.08). The dialog has no edit for first and second, so
// they come back as given.
TEST(TradeEvalStopSet, OkStoresTheEntriesAsHundredthsAndKeepsTheUnusedValues) {
  test::TestApp();
  CStopSet s;
  s.first = 3;
  s.second = 44;
  StopSetDialog d(s);
  d.box(StopSetDialog::kMaxLoss)->setChecked(true);
  d.box(StopSetDialog::kSideways)->setChecked(true);
  d.edit(F::kTargetPercent)->setText("1000");
  d.edit(F::kMaxLossPercent)->setText("8");
  d.edit(F::kFallBars)->setText("100");
  d.edit(F::kFallPercent)->setText("1");
  // Spaces around an entry are accepted, so " 12 " stores 12.
  d.edit(F::kSidewaysBars)->setText(" 12 ");
  d.edit(F::kSidewaysPercent)->setText("20");
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  const CStopSet& r = d.stops();
  EXPECT_EQ(r.first, 3);
  EXPECT_EQ(r.second, 44);
  EXPECT_EQ(r.targetOn, 0);
  EXPECT_EQ(r.maxLossOn, 1);
  EXPECT_EQ(r.lossOverDaysOn, 0);
  EXPECT_EQ(r.sidewaysOn, 1);
  EXPECT_FLOAT_EQ(r.targetRate, 10.0f);
  EXPECT_FLOAT_EQ(r.maxLossRate, 0.08f);
  EXPECT_EQ(r.lossOverDaysBars, 100);
  EXPECT_FLOAT_EQ(r.lossOverDaysRate, 0.01f);
  EXPECT_EQ(r.sidewaysBars, 12);
  EXPECT_FLOAT_EQ(r.sidewaysRate, 0.2f);
  // Opened again on what was stored, it shows the same entries.
  StopSetDialog again(r);
  // 0.08 × 100 + 0.5 is about 8.5, which truncates to 8, so the round trip holds even if the float
  // sits a little under 0.08.
  EXPECT_EQ(again.edit(F::kMaxLossPercent)->text(), "8");
  EXPECT_EQ(again.edit(F::kSidewaysPercent)->text(), "20");
  EXPECT_EQ(again.edit(F::kTargetPercent)->text(), "1000");
}

// The ranges are 1–1000 for target, 1–80 for max loss and fall percent, 1–100 for both bar counts
// and 1–20 for sideways percent. Fractions, empty text and letters are refused with the same range
// message.
TEST(TradeEvalStopSet, RefusesEntriesOutsideTheirRanges) {
  test::TestApp();
  struct Case {
    F field;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {F::kTargetPercent, "0", "请输入一个介于 1 和 1000 之间的整数。"},
      {F::kTargetPercent, "1001", "请输入一个介于 1 和 1000 之间的整数。"},
      {F::kMaxLossPercent, "81", "请输入一个介于 1 和 80 之间的整数。"},
      {F::kFallBars, "101", "请输入一个介于 1 和 100 之间的整数。"},
      {F::kFallPercent, "-3", "请输入一个介于 1 和 80 之间的整数。"},
      {F::kSidewaysBars, "0", "请输入一个介于 1 和 100 之间的整数。"},
      {F::kSidewaysPercent, "21", "请输入一个介于 1 和 20 之间的整数。"},
      {F::kSidewaysPercent, "5.5", "请输入一个介于 1 和 20 之间的整数。"},
      {F::kMaxLossPercent, "", "请输入一个介于 1 和 80 之间的整数。"},
      {F::kFallBars, "abc", "请输入一个介于 1 和 100 之间的整数。"},
  };
  for (const Case& c : cases) {
    // A fresh dialog for each case, so nothing accepted in one case carries into the next.
    const CStopSet initial;
    StopSetDialog d(initial);
    std::vector<QString> told;
    // The hook collects each refusal text, so the test can check that exactly one message was
    // given.
    d.messageHook = [&](const QString& text) { told.push_back(text); };
    d.box(StopSetDialog::kTarget)->setChecked(true);
    // A valid, checked target entry is set first, so the checks below can show that a refused
    // accept drops the valid entries too.
    d.edit(F::kTargetPercent)->setText("50");
    d.edit(c.field)->setText(c.text);
    // Shown first, so that isVisible afterwards proves the refused accept did not close the
    // dialog.
    d.show();
    d.accept();
    EXPECT_EQ(told, std::vector<QString>{c.message}) << c.field << " " << c.text;
    EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
    EXPECT_NE(d.result(), QDialog::Accepted);
    // Nothing stored, not even the entries that were right.
    EXPECT_EQ(d.stops().targetOn, 0);
    EXPECT_FLOAT_EQ(d.stops().targetRate, initial.targetRate);
    EXPECT_EQ(d.edit(c.field)->text(), c.text);
    // The refused entry stays in its edit and is selected whole, ready to be typed over; an empty
    // entry has nothing to select.
    EXPECT_EQ(d.edit(c.field)->selectedText(), QString(c.text).isEmpty() ? QString() : QString(c.text));
    d.hide();
  }
}

}  // namespace
}  // namespace hx
