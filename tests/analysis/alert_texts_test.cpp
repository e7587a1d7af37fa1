// The condition editor's rules, the window's texts and the pop-up countdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/alert_editor.h"
#include "analysis/alert_popup.h"
#include "analysis/alert_texts.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "marketdata/instrument.h"

namespace hx {
namespace {

// Builds an alert instrument on the SHFE directory. The instrument pointer stays null unless
// given, and row texts use it for the display name.
CAlertStk Stk(const std::string& code, InstrumentInfo* inst = nullptr) {
  CAlertStk s;
  s.dirCode = "SHFE";
  s.code = code;
  s.instrument = inst;
  return s;
}

TEST(AlertEditor, ProposesNamesByType) {
  // ProposeAlertName returns GBK text, so each result is converted to UTF-8 before comparing. The
  // quote type ignores the formula name, while the other types append a suffix to it.
  EXPECT_EQ(GbkToUtf8(ProposeAlertName(kAlertQuote, "")), "行情");
  EXPECT_EQ(GbkToUtf8(ProposeAlertName(kAlertExploration, "MACD")), "MACD选股");
  EXPECT_EQ(GbkToUtf8(ProposeAlertName(kAlertTradeSystem, "MA")), "MA系统");
}

TEST(AlertEditor, ShowsDefaultsOrTheConditionsOwnValues) {
  CExploration f;
  f.name = "MACD";
  f.paramCount = 2;
  f.params[0].defaultValue = 12;
  f.params[1].defaultValue = 26;
  // With no condition, a quote alert shows six zeros and a formula alert shows one default per
  // declared parameter.
  EXPECT_EQ(AlertEditorParams(nullptr, kAlertQuote, nullptr), std::vector<float>(6, 0.0f));
  EXPECT_EQ(AlertEditorParams(nullptr, kAlertExploration, &f), (std::vector<float>{12, 26}));
  CAlertCondition own;
  own.type = kAlertExploration;
  own.formulaName = "MACD";
  own.params[0] = 5;
  own.params[1] = 9;
  EXPECT_EQ(AlertEditorParams(&own, kAlertExploration, &f), (std::vector<float>{5, 9}));
  own.formulaName = "KDJ";
  // The condition's own values are shown only while its formula name matches the chosen formula.
  // Under KDJ it falls back to the defaults 12 and 26.
  EXPECT_EQ(AlertEditorParams(&own, kAlertExploration, &f), (std::vector<float>{12, 26}));
  CAlertCondition quote;
  quote.params[0] = 2500;
  // A quote condition shows all six of its own parameters, here 2500 then five zeros.
  EXPECT_EQ(AlertEditorParams(&quote, kAlertQuote, nullptr), (std::vector<float>{2500, 0, 0, 0, 0, 0}));
}

TEST(AlertEditor, AddingTwentyFiveInstrumentsKeepsTheFirstTwenty) {
  CAlertCondition c;
  c.instruments.push_back(Stk("A0"));
  std::vector<CAlertStk> picked;
  for (int i = 1; i <= 25; ++i) picked.push_back(Stk("A" + std::to_string(i)));
  // One existing plus 25 picked makes 26, and the list is cut to 20. The existing A0 stays first,
  // picked A1 to A19 follow, and the limit message is returned.
  EXPECT_EQ(AddAlertInstruments(c, picked), "每条预警监控品种限制为最多20个");
  ASSERT_EQ(c.instruments.size(), 20u);
  EXPECT_EQ(c.instruments.front().code, "A0");
  EXPECT_EQ(c.instruments.back().code, "A19");
  CAlertCondition few;
  // Under the limit the result is the empty string and every picked instrument is added.
  EXPECT_EQ(AddAlertInstruments(few, {Stk("B1"), Stk("B2")}), "");
  EXPECT_EQ(few.instruments.size(), 2u);
}

TEST(AlertEditor, OkRefusesADuplicateNewNameAndAnEmptyList) {
  std::vector<std::unique_ptr<CAlertCondition>> existing;
  existing.push_back(std::make_unique<CAlertCondition>());
  existing.back()->name = "A";
  CAlertCondition edited;
  edited.name = "A";
  edited.instruments.push_back(Stk("cu2501"));
  // The third argument marks a new condition. Only then does an existing name count as a clash, so
  // editing under the same name passes.
  EXPECT_EQ(CheckAlertCondition(existing, edited, true), "已存在同名预警条件，请改名");
  EXPECT_EQ(CheckAlertCondition(existing, edited, false), "");
  edited.name = "B";
  EXPECT_EQ(CheckAlertCondition(existing, edited, true), "");
  edited.instruments.clear();
  // An empty instrument list is refused even when the name is unique.
  EXPECT_EQ(CheckAlertCondition(existing, edited, true), "请加入预警品种!");
}

TEST(AlertEditor, OkOnAnExistingConditionClearsTriggeredFlagsAndKeepsItsCount) {
  CAlertCondition target;
  target.name = "OLD";
  target.triggerCount = 4;
  target.instruments.push_back(Stk("cu2501"));
  target.instruments.back().triggered = 1;
  CAlertCondition edited;
  edited.name = "NEW";
  edited.type = kAlertExploration;
  edited.formulaName = "MACD";
  edited.period = 5;
  edited.flags = 8;
  edited.params[0] = 7;
  edited.instruments.push_back(Stk("al2501"));
  edited.instruments.back().triggered = 1;
  // Everything the editor can change is copied from the edited copy. The trigger count of 4
  // survives, and the copied instruments' triggered flags are reset to 0.
  ApplyEditedCondition(target, edited);
  EXPECT_EQ(target.name, "NEW");
  EXPECT_EQ(target.type, kAlertExploration);
  EXPECT_EQ(target.formulaName, "MACD");
  EXPECT_EQ(target.period, 5);
  EXPECT_EQ(target.flags, 8);
  EXPECT_FLOAT_EQ(target.params[0], 7);
  EXPECT_EQ(target.triggerCount, 4);
  ASSERT_EQ(target.instruments.size(), 1u);
  EXPECT_EQ(target.instruments[0].code, "al2501");
  EXPECT_EQ(target.instruments[0].triggered, 0);
}

TEST(AlertTexts, ConditionRows) {
  InstrumentInfo inst;
  inst.SetCode("cu2501");
  inst.SetName(Utf8ToGbk("沪铜2501"));
  CAlertCondition c;
  c.name = Utf8ToGbk("行情");
  c.triggerCount = 3;
  c.instruments.push_back(Stk("cu2501", &inst));
  // Names are stored in GBK and the row comes back in UTF-8. With a single instrument the third
  // column is that instrument's name from its InstrumentInfo.
  EXPECT_EQ(AlertConditionRow(c), (std::array<std::string, 4>{"行情", "行情预警", "沪铜2501", "3"}));
  c.type = kAlertTradeSystem;
  c.instruments.push_back(Stk("al2501"));
  EXPECT_EQ(AlertConditionRow(c)[1], "交易系统");
  // With more than one instrument, the third column gives the count instead of a name.
  EXPECT_EQ(AlertConditionRow(c)[2], "2只");
  EXPECT_EQ(AlertTypeName(kAlertExploration), "条件选股");
  EXPECT_EQ(AlertCountText(12), "共有12个预警");
  EXPECT_STREQ(kAlertConditionColumns[0], "预警条件 ");
  EXPECT_STREQ(kAlertRecordColumns[4], "现价/盈亏");
}

TEST(AlertTexts, RecordRowsAndTheClipboardText) {
  InstrumentInfo traded, untraded, fresh;
  traded.SetCode("cu2501");
  traded.SetName(Utf8ToGbk("沪铜"));
  // 2600.126 prints with two decimals as 2600.13.
  traded.quote[kFieldLast] = 2600.126f;
  untraded.SetCode("al2501");
  untraded.SetName(Utf8ToGbk("沪铝"));
  // With no last price set, the current-price cell falls back to the previous close, 1800.
  untraded.quote[kFieldPrevClose] = 1800;
  std::tm tm{};
  tm.tm_sec = 5;
  tm.tm_min = 4;
  tm.tm_hour = 9;
  tm.tm_mday = 3;
  tm.tm_mon = 1;
  tm.tm_year = 125;
  // MakeLocal reads the tm as local time. tm_mon counts from zero, so 1 shows as 02 in the
  // month/day cell.
  const int64_t t = MakeLocal(tm);
  CAlertRecord a, b, c;
  a.code = "cu2501";
  a.instrument = &traded;
  a.conditionName = Utf8ToGbk("行情");
  a.time = t;
  a.price = 2500;
  b = a;
  b.code = "al2501";
  b.instrument = &untraded;
  b.price = 1799.5f;
  c = a;
  c.instrument = &fresh;
  // The alert price prints with two decimals, and the last cell pairs the current price with --
  // for profit.
  EXPECT_EQ(AlertRecordRow(a), (std::array<std::string, 5>{"cu2501 沪铜", "行情", "02/03 09:04:05", "2500.00", "2600.13/--"}));
  EXPECT_EQ(AlertRecordRow(b)[4], "1800.00/--");
  EXPECT_EQ(AlertRecordRow(c)[4], "10.00/--");
  // The title and header lines end in \n\r, but each record ends in \r\n. The clipboard header
  // splits current price and profit into two columns. Record a leaves its profit cell empty, while
  // record b shows --.-- in all three price cells.
  EXPECT_EQ(AlertRecordsClipboardText({a, b}),
            "预警记录\n\r品种代码\t预警条件\t预警时间\t预警价格\t现价\t盈亏\n\r"
            "cu2501 沪铜\t行情\t02/03 09:04:05\t2500.00\t2600.13\t\r\n"
            "al2501 沪铝\t行情\t02/03 09:04:05\t--.--\t--.--\t--.--\r\n");
}

// While the pop-up is visible, a new alert appends a line and keeps the countdown. While hidden,
// it replaces the text and restarts at ten. Each Tick takes one second off the caption, and
// reaching zero hides the pop-up and stops the timer.
TEST(AlertPopup, CountsDownFromTenAndASecondAlertOnlyAddsALine) {
  AlertPopupModel p;
  EXPECT_FALSE(p.visible());
  p.OnAlert(Utf8ToGbk("行情"), "cu2501", Utf8ToGbk("沪铜"));
  EXPECT_TRUE(p.visible());
  EXPECT_TRUE(p.timerRunning());
  EXPECT_EQ(p.text(), "   预警条件触发！\r\n\r\n  预警：行情 品种：cu2501 沪铜　");
  // The first tick takes the countdown from 10 to 9.
  ASSERT_TRUE(p.Tick());
  EXPECT_EQ(p.caption(), "预警触发(9秒后消失)");
  for (int i = 0; i < 4; ++i) p.Tick();
  p.OnAlert("B", "al2501", "AL");  // inside the ten seconds
  // Five ticks in all brought it to 5, and the second alert did not reset it.
  EXPECT_EQ(p.countdown(), 5);
  EXPECT_EQ(p.text(), "   预警条件触发！\r\n\r\n  预警：行情 品种：cu2501 沪铜　\r\n  预警：B 品种：al2501 AL　");
  for (int i = 0; i < 4; ++i) p.Tick();
  EXPECT_TRUE(p.visible());
  EXPECT_EQ(p.caption(), "预警触发(1秒后消失)");
  // This fifth tick after the second alert reaches zero, so the pop-up hides and later ticks
  // return false.
  p.Tick();
  EXPECT_FALSE(p.visible());
  EXPECT_FALSE(p.timerRunning());
  EXPECT_FALSE(p.Tick());
  p.OnAlert("C", "x", "y");  // hidden: it restarts
  EXPECT_TRUE(p.visible());
  EXPECT_EQ(p.countdown(), 10);
  EXPECT_EQ(p.text(), "   预警条件触发！\r\n\r\n  预警：C 品种：x y　");
  // Close hides the pop-up and stops the timer at once, whatever remains of the countdown.
  p.Close();
  EXPECT_FALSE(p.visible());
  EXPECT_FALSE(p.timerRunning());
}

}  // namespace
}  // namespace hx
