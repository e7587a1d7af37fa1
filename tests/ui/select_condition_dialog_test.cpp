// "选择指标": the tree of formulas, combined conditions and "财务数据", the
// right side for the chosen node, the refusals of OK and the condition or
// indication it builds.
#include "ui/select_condition_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <bit>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "analysis/condition_evaluator.h"
#include "base/gbk.h"
#include "formula/formula_compiler.h"
#include "qt_app.h"

namespace hx {
namespace {

// A null box gives an empty list, because the loop checks the pointer before reading the count.
QStringList Items(const QComboBox* box) {
  QStringList out;
  for (int i = 0; box && i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// Fills a store with one compiled indicator, one trade system and one condition-selection formula;
// the store owns them and the fixture keeps plain pointers to them for the tests.
class SelectConditionTest : public testing::Test {
 protected:
  SelectConditionTest() {
    test::TestApp();
    auto macd = std::make_unique<CIndicator>();
    macd->name = "XMACD";
    macd->description = Utf8ToGbk("平滑异同");
    macd->groupName = Utf8ToGbk("1.趋向指标");
    // The third line has no name.
    macd->source = "DIF:EMA(C,SHORT)-EMA(C,LONG); DEA:EMA(DIF,MID); (DIF-DEA)*2;";
    // The three names and the three params entries must agree with paramCount; the dialog builds
    // one parameter box per parameter and seeds it from the first field, so box 1 later reads 26.
    macd->paramCount = 3;
    macd->paramNames = {"SHORT", "LONG", "MID"};
    macd->params[0] = {12, 2, 200, 1};
    macd->params[1] = {26, 2, 200, 1};
    macd->params[2] = {9, 2, 200, 1};
    // Compiling each formula before insertion means a failing source is caught here, in the
    // fixture, and not by a later test that reads the lines.
    EXPECT_EQ(CompileFormula(*macd, {}).code, 0);
    indicator = store.Insert(std::move(macd), kFormulaIndicator, false);

    auto sys = std::make_unique<CTradeSystem>();
    sys->name = "XSYS";
    sys->source = "M:=MA(C,N); ENTERLONG:CROSS(C,M); EXITLONG:CROSS(M,C);";
    sys->paramCount = 1;
    sys->paramNames[0] = "N";
    sys->params[0] = {3, 2, 20, 1};
    EXPECT_EQ(CompileFormula(*sys, {}).code, 0);
    // Kept as CTradeSystem so a test can read the selectedSignal that OK writes back.
    system = dynamic_cast<CTradeSystem*>(store.Insert(std::move(sys), kFormulaTradeSystem, false));

    auto pick = std::make_unique<CExploration>();
    pick->name = "XPICK";
    pick->source = "C>MA(C,N);";
    pick->paramCount = 1;
    pick->paramNames[0] = "N";
    pick->params[0] = {5, 1, 50, 1};
    EXPECT_EQ(CompileFormula(*pick, {}).code, 0);
    // One parameter with 5 first, which the exploration test expects to see copied into the
    // condition.
    exploration = store.Insert(std::move(pick), kFormulaExploration, false);
  }

  // OK clicked: accepted or, after the message, still open.
  bool ClickOk(SelectConditionDialog& d) {
    // Cleared on each call so the check below sees only the messages from this click.
    messages.clear();
    d.messageHook = [this](const QString& text) { messages << text; };
    // The dialog is shown first so that isVisible can tell an accepted, hidden dialog from a
    // refused one that stays open.
    d.show();
    d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    const bool accepted = d.result() == QDialog::Accepted && !d.isVisible();
    // A refusal must leave exactly one message and keep the dialog open.
    if (!accepted) {
      EXPECT_EQ(messages, QStringList{"请设置合理的条件"});
      EXPECT_TRUE(d.isVisible());
    }
    return accepted;
  }
  // Returns the condition only when there is exactly one group holding exactly one condition;
  // otherwise it records a failure and hands back a static default, so callers can still read
  // fields without crashing.
  static const CCondition& Only(const CCombineCondition& c) {
    static const CCondition none;
    if (c.Count() != 1 || !c.GroupAt(0) || c.GroupAt(0)->Count() != 1) {
      ADD_FAILURE() << "not a single condition";
      return none;
    }
    return *c.GroupAt(0)->ConditionAt(0);
  }

  FormulaStore store;
  CFormula* indicator = nullptr;
  CTradeSystem* system = nullptr;
  CFormula* exploration = nullptr;
  QStringList messages;
};

// With one combined condition there are six top-level nodes. The exploration has no group name, so
// it lands under "其它".
TEST_F(SelectConditionTest, TheTreeListsTheKindsWithTheirGroupsThenFinance) {
  CCombineCondition combined;
  combined.name = Utf8ToGbk("金叉组合");
  SelectConditionDialog d(store, {combined}, kPeriodDay);
  QStringList top;
  for (int i = 0; i < d.tree()->topLevelItemCount(); ++i) top << d.tree()->topLevelItem(i)->text(0);
  EXPECT_EQ(top, (QStringList{"技术指标", "条件选股", "交易系统", "K线模式", "组合条件", "财务数据"}));
  QTreeWidgetItem* group = d.tree()->topLevelItem(0)->child(0);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->text(0), "1.趋向指标");
  EXPECT_EQ(group->child(0)->text(0), "XMACD  平滑异同");
  EXPECT_EQ(d.tree()->topLevelItem(1)->child(0)->text(0), "其它");  // no group name
  EXPECT_EQ(d.tree()->topLevelItem(4)->child(0)->text(0), "金叉组合");

  // No combined conditions: no node for them.
  SelectConditionDialog plain(store, {}, kPeriodDay);
  // Index 4 is "财务数据" here, so the combined-condition node is left out entirely rather than shown
  // empty.
  EXPECT_EQ(plain.tree()->topLevelItem(4)->text(0), "财务数据");
  // Nothing chosen: OK refuses.
  EXPECT_FALSE(ClickOk(plain));
}

TEST_F(SelectConditionTest, AnIndicatorShowsItsLinesOperatorsAndValueBoxes) {
  SelectConditionDialog d(store, {}, kPeriodDay);
  ASSERT_TRUE(d.SelectFormula(indicator));
  ASSERT_EQ(d.parameterBoxes().size(), 3u);
  EXPECT_EQ(d.parameterBoxes()[1]->value(), 26.0);
  ASSERT_NE(d.lineBox(), nullptr);
  EXPECT_EQ(Items(d.lineBox()), (QStringList{"DIF", "DEA", "第3条指标线"}));
  EXPECT_EQ(Items(d.operatorBox()), (QStringList{"大于", "小于", "等于", "介于", "上穿", "下破", "维持", "保持"}));
  // With no buy signal preset, the value boxes start at 100 and 1000.
  EXPECT_EQ(d.value1Box()->currentText(), "100");
  EXPECT_EQ(d.value2Box()->currentText(), "1000");
  // The value boxes offer the lines (more than one); choosing the first
  // one from the list takes it.
  EXPECT_EQ(Items(d.value1Box()), Items(d.lineBox()));
  d.value1Box()->setCurrentIndex(0);
  EXPECT_EQ(d.value1Box()->currentText(), "DIF");
  d.value1Box()->setEditText("100");
  d.show();
  d.tree()->expandAll();
  d.operatorBox()->setCurrentIndex(kOpHoldThenUp);
  // The picture is saved only when HX_SHOTS names a directory.
  if (const char* dir = std::getenv("HX_SHOTS")) d.grab().save(QString(dir) + "/select_condition.png");
  // An empty connect text means the operator takes one value, so the second box and the label must
  // be hidden. Op 3, for example, shows "到" between the two values, while op 4 shows neither.
  const struct {
    int op;
    const char* connect;
  } kRows[] = {{0, ""}, {3, "到"}, {4, ""}, {6, "周期后上穿"}, {7, "周期后下破"}};
  for (const auto& row : kRows) {
    d.operatorBox()->setCurrentIndex(row.op);
    const bool second = *row.connect != '\0';
    EXPECT_EQ(d.value2Box()->isVisible(), second) << row.op;
    EXPECT_EQ(d.connectLabel()->isVisible(), second) << row.op;
    if (second) {
      EXPECT_EQ(d.connectLabel()->text(), QString(row.connect));
    }
  }
}

TEST_F(SelectConditionTest, OkRefusesUnreasonableIndicatorTestsAndBuildsTheOthers) {
  struct Row {
    int line, op;
    const char* text1;
    const char* text2;
    bool accepted;
    // The defaults serve the refused rows, which are never checked past OK.
    int value1IsLine = 0;
    float value1 = 0;  // number, or line index when a line
    int value2IsLine = 0;
    float value2 = 0;
  };
  // For the accepted rows, a line given as value 1 stores its index, as DEA becomes 1. When the
  // operator takes one value, value2 still holds the number 10 whatever the second box says, as
  // the 上穿 and 小于 rows show.
  const Row kRows[] = {
      {0, 0, "abc", "1000", false},                 // not a number
      {0, 4, "DIF", "1000", false},                 // crossing itself
      {0, 6, "DEA", "DEA", false},                  // a bar count that is a line
      {1, 3, "1", "DEA", false},                    // value 2 is the tested line
      {0, 3, "1", "", false},                       // value 2 missing
      {0, 4, "DEA", "1000", true, 1, 1, 0, 10},     // DIF crossing above DEA
      {2, 3, "-1.5", "2.5", true, 0, -1.5f, 0, 2.5f},
      {0, 6, "3", "DEA", true, 0, 3, 1, 1},
      {1, 1, "0", "DIF", true, 0, 0, 0, 10},        // value 2 unused below 3
  };
  for (const Row& r : kRows) {
    // Built on weekly bars so that the condition's period can be checked against kPeriodWeek.
    SelectConditionDialog d(store, {}, kPeriodWeek);
    ASSERT_TRUE(d.SelectFormula(indicator));
    // SHORT is changed from 12 to 10 and must reach params[0], while MID keeps its 9.
    d.parameterBoxes()[0]->setValue(10);
    d.lineBox()->setCurrentIndex(r.line);
    d.operatorBox()->setCurrentIndex(r.op);
    d.value1Box()->setEditText(r.text1);
    d.value2Box()->setEditText(r.text2);
    SCOPED_TRACE(std::string(r.text1) + " op " + std::to_string(r.op) + " " + r.text2);
    // ASSERT stops the row here, so a refused dialog is never asked for a condition.
    ASSERT_EQ(ClickOk(d), r.accepted);
    if (!r.accepted) continue;
    EXPECT_FALSE(d.isIndication());
    const CCombineCondition& c = d.condition();
    EXPECT_EQ(c.kind, kFormulaIndicator);
    ASSERT_EQ(c.Count(), 1u);
    // A single indicator test becomes one group with allHold 1 and from and to both 0.
    EXPECT_EQ(c.GroupAt(0)->allHold, 1);
    EXPECT_EQ(c.GroupAt(0)->from, 0);
    EXPECT_EQ(c.GroupAt(0)->to, 0);
    const CCondition& k = Only(c);
    EXPECT_EQ(k.kind, kFormulaIndicator);
    EXPECT_EQ(k.formula, indicator);
    EXPECT_EQ(k.formulaName, "XMACD");
    EXPECT_EQ(k.period, kPeriodWeek);
    EXPECT_EQ(k.paramCount, 3);
    EXPECT_EQ(k.params[0], 10.0f);
    EXPECT_EQ(k.params[2], 9.0f);
    EXPECT_EQ(k.test.line, r.line);
    EXPECT_EQ(k.test.op, r.op);
    EXPECT_EQ(k.test.value1IsLine, r.value1IsLine);
    // Numbers are stored as the bits of a float, so -1.5f is bit-cast; line references are stored
    // as the plain index.
    EXPECT_EQ(k.test.value1, r.value1IsLine ? static_cast<uint32_t>(r.value1) : std::bit_cast<uint32_t>(r.value1));
    EXPECT_EQ(k.test.value2IsLine, r.value2IsLine);
    EXPECT_EQ(k.test.value2, r.value2IsLine ? static_cast<uint32_t>(r.value2) : std::bit_cast<uint32_t>(r.value2));
  }
}

TEST_F(SelectConditionTest, AnIndicatorsBuySignalPresetsTheTest) {
  auto* ind = dynamic_cast<CIndicator*>(indicator);
  ASSERT_NE(ind, nullptr);
  ind->buySignal = 1;
  ind->buyCondition.line = 1;
  ind->buyCondition.op = kOpCrossDown;
  ind->buyCondition.value1IsLine = 0;
  ind->buyCondition.value1 = std::bit_cast<uint32_t>(0.5f);
  SelectConditionDialog d(store, {}, kPeriodDay);
  ASSERT_TRUE(d.SelectFormula(indicator));
  EXPECT_EQ(d.lineBox()->currentText(), "DEA");
  EXPECT_EQ(d.operatorBox()->currentText(), "下破");
  EXPECT_EQ(d.value1Box()->currentText(), "0.5");
  ind->buyCondition.op = kOpGreater;
  ind->buyCondition.value1IsLine = 1;
  ind->buyCondition.value1 = 0;
  // Moving to finance and back makes the dialog rebuild the indicator side, which now reads the
  // changed preset: line value 0 shows as DIF.
  ASSERT_TRUE(d.SelectFinance());
  ASSERT_TRUE(d.SelectFormula(indicator));
  EXPECT_EQ(d.operatorBox()->currentText(), "大于");
  EXPECT_EQ(d.value1Box()->currentText(), "DIF");
}

TEST_F(SelectConditionTest, ATradeSystemOffersItsSignalsAndBecomesTheIndication) {
  SelectConditionDialog d(store, {}, kPeriodDay);
  // Choosing the kind opens its first formula, here XSYS.
  d.SelectKind(kFormulaTradeSystem);
  ASSERT_NE(d.signalBox(), nullptr);  // opened at the first trade system
  EXPECT_EQ(Items(d.signalBox()), (QStringList{"任意交易信号", "多头买入信号", "多头卖出信号"}));
  EXPECT_EQ(d.lineBox(), nullptr);
  // Index 2 is "多头卖出信号". OK stores it on the trade system itself and in test.line, with op set to
  // -1.
  d.signalBox()->setCurrentIndex(2);
  d.parameterBoxes()[0]->setValue(7);
  ASSERT_TRUE(ClickOk(d));
  EXPECT_TRUE(d.isIndication());
  EXPECT_EQ(d.indication(), system);
  EXPECT_EQ(d.indicationParameters(), std::vector<float>{7.0f});
  // OK changes the formula held in the shared store, not just the dialog's condition.
  EXPECT_EQ(system->selectedSignal, 2);
  const CCondition& k = Only(d.condition());
  EXPECT_EQ(k.kind, kFormulaTradeSystem);
  EXPECT_EQ(k.test.line, 2);
  EXPECT_EQ(k.test.op, -1);

  // A condition-selection formula: its parameters, no test.
  SelectConditionDialog e(store, {}, kPeriodDay);
  ASSERT_TRUE(e.SelectFormula(exploration));
  // A condition-selection formula has no test to set, so there is no operator box.
  EXPECT_EQ(e.operatorBox(), nullptr);
  ASSERT_TRUE(ClickOk(e));
  EXPECT_FALSE(e.isIndication());
  EXPECT_EQ(e.condition().kind, kFormulaExploration);
  EXPECT_EQ(Only(e.condition()).params[0], 5.0f);
  EXPECT_EQ(Only(e.condition()).test.op, -1);
}

TEST_F(SelectConditionTest, FinanceTakesAFieldTheFirstFourOperatorsAndNumbers) {
  SelectConditionDialog d(store, {}, kPeriodDay);
  ASSERT_TRUE(d.SelectFinance());
  ASSERT_NE(d.fieldBox(), nullptr);
  // 38 fields; the value list stays empty because finance has no lines to offer.
  ASSERT_EQ(d.fieldBox()->count(), 38);
  EXPECT_EQ(d.fieldBox()->itemText(0), "总股本(万股)");
  EXPECT_EQ(d.fieldBox()->itemText(32), "每股收益");
  EXPECT_EQ(d.fieldBox()->itemText(36), "净资收益率");
  EXPECT_EQ(Items(d.operatorBox()), (QStringList{"大于", "小于", "等于", "介于"}));
  EXPECT_EQ(d.value1Box()->count(), 0);  // no lines to offer
  d.fieldBox()->setCurrentIndex(32);
  d.value1Box()->setEditText("x");
  // Non-numeric text is refused just as for an indicator.
  EXPECT_FALSE(ClickOk(d));
  d.value1Box()->setEditText("0.5");
  ASSERT_TRUE(ClickOk(d));
  EXPECT_EQ(d.condition().kind, kConditionFinance);
  const CCondition& k = Only(d.condition());
  EXPECT_EQ(k.kind, kConditionFinance);
  EXPECT_EQ(k.financeField, 32);
  // The operator was never touched, so it is the first entry, "大于".
  EXPECT_EQ(k.test.op, kOpGreater);
  EXPECT_EQ(k.test.value1, std::bit_cast<uint32_t>(0.5f));
  // The test as the evaluator reads it.
  InstrumentInfo inst;
  // Field 0 is set alongside the tested field 32 in the instrument the evaluator reads.
  inst.finance[0] = 1000;
  inst.finance[32] = 0.6f;
  // 0.6 is greater than 0.5, so the test holds; 0.4 is not, so it fails.
  EXPECT_TRUE(FinanceTest(inst, k));
  inst.finance[32] = 0.4f;
  EXPECT_FALSE(FinanceTest(inst, k));
}

TEST_F(SelectConditionTest, ACombinedConditionShowsItsDescriptionAndIsCopied) {
  CCondition c;
  c.kind = kFormulaIndicator;
  c.formula = indicator;
  c.formulaName = indicator->name;
  c.test.op = kOpCrossUp;
  c.test.value1IsLine = 1;
  c.test.value1 = 1;
  CCombineCondition combined = SingleCondition(c);
  combined.kind = kConditionCombined;
  combined.name = Utf8ToGbk("金叉组合");
  // from = 3 appears in the description as "向前3-0天之间".
  combined.GroupAt(0)->from = 3;
  SelectConditionDialog d(store, {combined}, kPeriodDay);
  // The index counts into the list of combined conditions given to the constructor.
  ASSERT_TRUE(d.SelectCombined(0));
  ASSERT_NE(d.descriptionLabel(), nullptr);
  EXPECT_TRUE(d.descriptionLabel()->text().startsWith("1.向前3-0天之间 下列条件同时成立\n  1.1 (日线)"))
      << d.descriptionLabel()->text().toStdString();
  EXPECT_TRUE(d.descriptionLabel()->text().contains("DIF上穿DEA")) << d.descriptionLabel()->text().toStdString();
  // OK copies the combined condition as it stands, keeping its name, kind, group range and test.
  ASSERT_TRUE(ClickOk(d));
  EXPECT_FALSE(d.isIndication());
  EXPECT_EQ(d.condition().name, combined.name);
  EXPECT_EQ(d.condition().kind, kConditionCombined);
  EXPECT_EQ(d.condition().GroupAt(0)->from, 3);
  EXPECT_EQ(Only(d.condition()).test.op, kOpCrossUp);
}

}  // namespace
}  // namespace hx
