/*
 * Tests for ConditionEvaluator, which follows one call order throughout. SetCondition takes a
 * combined condition. EvaluateSeries then runs it over one series between two times, or Evaluate
 * runs it over an instrument, which needs a series loader to find bars. HitBars, Hits, and after
 * SuccessTest the marks and counts read the results back. The conditions come from
 * condition_formulas.h helpers over compiled formulas, and the bars are built one per day. The
 * cases cover the operator table, how groups combine, financial tests, inputs that yield nothing,
 * each formula kind, bars-back windows and the success test.
 */
#include "analysis/condition_evaluator.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis/bars.h"
#include "analysis/condition_formulas.h"

namespace hx {
namespace {

using test_bars::Days;
using test_bars::DayTime;
using test_bars::Flat;
using test_conditions::Compiled;
using test_conditions::Indicator;
using test_conditions::Owned;

// Bars whose close is L and whose open is M of the indicator "X:C; Y:O;".
std::shared_ptr<KLineSeries> Lines(const std::vector<float>& l, const std::vector<float>& m = {}) {
  // Starts from an empty day series and appends bars itself so the open can differ from the close.
  // High and low just span the two, so each bar stays consistent.
  auto s = Days({});
  for (size_t i = 0; i < l.size(); ++i) {
    KLineRecord r;
    r.time = DayTime(static_cast<int32_t>(i));
    r.close = l[i];
    // With no M given, every open is 0, so line Y is flat at zero.
    r.open = i < m.size() ? m[i] : 0.0f;
    r.high = std::max(r.open, r.close);
    r.low = std::min(r.open, r.close);
    s->Append(r);
  }
  return s;
}

// Evaluates from the series' first bar time to its last, so the whole series is in range. It
// returns the indexes of the bars where the combined condition held.
std::vector<int32_t> HitBarsOf(const CCombineCondition& cc, const KLineSeries& s, InstrumentInfo* inst = nullptr) {
  ConditionEvaluator ev;
  ev.SetCondition(cc);
  ev.EvaluateSeries(inst, s, kPeriodDay, s.bars.front().time, s.Last().time);
  return ev.HitBars(s);
}

struct OperatorCase {
  const char* what;
  std::vector<float> l, m;
  int32_t op;
  float a, b;
  int aIsLine, bIsLine;
  std::vector<int32_t> hits;
};

TEST(ConditionOperators, HoldAtTheBarsOfTheirTable) {
  auto f = Compiled<CIndicator>("LM", "X:C; Y:O;");
  // Two rows traced. In "greater", closes 1,3,2,5 above 2 are bars 1 and 3. In "hold 3 then up",
  // bars 0 to 2 sit below 0 and bar 3 rises to 1, so only bar 3 hits. Moving one of those
  // below-bars above 0 leaves two, which is too few.
  const OperatorCase cases[] = {
      {"greater", {1, 3, 2, 5}, {}, kOpGreater, 2, 10, 0, 0, {1, 3}},
      {"less than a line", {1, 3, 2, 5}, {2, 2, 2, 6}, kOpLess, 1, 10, 1, 0, {0, 3}},
      {"equal within 0.00001", {1.000001f, 1.0f, 1.1f, 0.99f}, {}, kOpEqual, 1, 10, 0, 0, {0, 1}},
      {"between, both ends open", {1, 2, 3, 4}, {}, kOpBetween, 1, 4, 0, 0, {1, 2}},
      {"cross up from below", {-1, 1}, {}, kOpCrossUp, 0, 10, 0, 0, {1}},
      {"cross up needs the previous bar below", {0, 1}, {}, kOpCrossUp, 0, 10, 0, 0, {}},
      {"cross up a line", {1, 1, 3, 3}, {2, 2, 2, 2}, kOpCrossUp, 1, 10, 1, 0, {2}},
      {"cross down to equal", {3, 2, 1}, {}, kOpCrossDown, 2, 10, 0, 0, {1}},
      {"hold 3 then up", {-1, -1, -1, 1}, {}, kOpHoldThenUp, 3, 0, 0, 0, {3}},
      {"hold 3 then up: two below are not enough", {1, -1, -1, 1}, {}, kOpHoldThenUp, 3, 0, 0, 0, {}},
      {"hold 3 then up a line", {0, 0, 0, 0, 5, 0}, {1, 1, 1, 1, 1, 1}, kOpHoldThenUp, 3, 1, 0, 1, {4}},
      {"hold 2 then down", {5, 5, 5, 0, 5}, {}, kOpHoldThenDown, 2, 1, 0, 0, {3}},
  };
  // Each row gets its own single-condition combination and a fresh evaluator. The row's name is
  // printed if its hits differ.
  for (const OperatorCase& k : cases) {
    CCombineCondition cc =
        SingleCondition(Indicator(f.get(), 0, k.op, k.a, k.b, k.aIsLine, k.bIsLine));
    auto s = Lines(k.l, k.m);
    EXPECT_EQ(HitBarsOf(cc, *s), k.hits) << k.what;
  }
}

TEST(ConditionOperators, BarsBeforeTheRangeOrTheFirstValueAreFalse) {
  // MA(C,3) has its first value at bar 2.
  auto f = Compiled<CIndicator>("MA3", "A:MA(C,3);");
  auto s = Lines({5, 5, 5, 5, 5, 5});
  ConditionEvaluator ev;
  // Greater ignores value 2, so the default 10 from Indicator plays no part here.
  ev.SetCondition(SingleCondition(Indicator(f.get(), 0, kOpGreater, 0)));
  ev.EvaluateSeries(nullptr, *s, kPeriodDay, DayTime(0), DayTime(5));
  EXPECT_EQ(ev.HitBars(*s), (std::vector<int32_t>{2, 3, 4, 5}));
  // A one-bar range at bar 4 yields only that bar, even though MA has values from bar 2.
  ev.EvaluateSeries(nullptr, *s, kPeriodDay, DayTime(4), DayTime(4));
  EXPECT_EQ(ev.HitBars(*s), (std::vector<int32_t>{4}));
  // A crossing starts one bar after the range start.
  auto up = Lines({-1, 1, -1, 1});
  auto c = Compiled<CIndicator>("L", "X:C;");
  ev.SetCondition(SingleCondition(Indicator(c.get(), 0, kOpCrossUp, 0)));
  // Bar 1 crosses up from bar 0 but lies on the range start, so comparison begins at bar 2. Bar 3
  // crossing from bar 2 is the only hit.
  ev.EvaluateSeries(nullptr, *up, kPeriodDay, DayTime(1), DayTime(3));
  EXPECT_EQ(ev.HitBars(*up), (std::vector<int32_t>{3}));
}

TEST(ConditionCombination, AllHoldKeepsTheCommonBarsAndOneOfTheUnion) {
  auto f = Compiled<CIndicator>("L", "X:C;");
  auto s = Lines({1, 2, 3, 4, 5, 6});
  // All-hold intersects {2..5}, {0,1} and {0..3}, which is empty. One-of unites them into all six
  // bars.
  for (int allHold : {1, 0}) {
    CCombineCondition cc;
    CConditionGroup& g = cc.AddGroup();
    g.allHold = allHold;
    g.AddCondition(Owned(Indicator(f.get(), 0, kOpGreater, 2)));  // bars 2..5
    g.AddCondition(Owned(Indicator(f.get(), 0, kOpLess, 3)));     // bars 0..1
    g.AddCondition(Owned(Indicator(f.get(), 0, kOpLess, 5)));     // bars 0..3
    const std::vector<int32_t> expected = allHold ? std::vector<int32_t>{} : std::vector<int32_t>{0, 1, 2, 3, 4, 5};
    EXPECT_EQ(HitBarsOf(cc, *s), expected) << allHold;
  }
  CCombineCondition two;
  CConditionGroup& g = two.AddGroup();
  g.AddCondition(Owned(Indicator(f.get(), 0, kOpGreater, 2)));
  g.AddCondition(Owned(Indicator(f.get(), 0, kOpLess, 5)));
  // The group's allHold was left unset, and the result is the intersection of {2..5} and {0..3}.
  EXPECT_EQ(HitBarsOf(two, *s), (std::vector<int32_t>{2, 3}));
  // A later one-of group adds its bars to what the first group kept.
  CConditionGroup& more = two.AddGroup();
  more.allHold = 0;
  more.AddCondition(Owned(Indicator(f.get(), 0, kOpEqual, 6)));
  // Close 6 is bar 5, added to the {2,3} the first group kept.
  EXPECT_EQ(HitBarsOf(two, *s), (std::vector<int32_t>{2, 3, 5}));
}

TEST(ConditionCombination, FinancialConditionsAloneQualifyWithoutHits) {
  InstrumentInfo inst;
  inst.finance[0] = 1000;  // total capital
  inst.finance[9] = 60;
  CCondition fin;
  fin.kind = kConditionFinance;
  fin.financeField = 9;
  fin.test.op = kOpGreater;
  fin.test.value1 = test_conditions::Bits(50);
  ConditionEvaluator ev;
  ev.SetCondition(SingleCondition(fin));
  // With only a financial condition, Evaluate succeeds with no bar hits, and the times passed are
  // unused by this check.
  EXPECT_TRUE(ev.Evaluate(inst, 0, 1));
  EXPECT_TRUE(ev.Hits().empty());
  inst.finance[9] = 40;
  // 40 is not greater than 50.
  EXPECT_FALSE(ev.Evaluate(inst, 0, 1));
  // No total capital: the test is false whatever the field.
  inst.finance[9] = 60;
  inst.finance[0] = 0;
  EXPECT_FALSE(ev.Evaluate(inst, 0, 1));
  // Operators beyond "between" are false on financial values.
  inst.finance[0] = 1000;
  fin.test.op = kOpCrossUp;
  ev.SetCondition(SingleCondition(fin));
  EXPECT_FALSE(ev.Evaluate(inst, 0, 1));

  // With a formula condition, a failed financial test in an all-hold group
  // makes the instrument fail although it has hits.
  auto f = Compiled<CIndicator>("L", "X:C;");
  auto s = Lines({1, 2, 3});
  fin.test.op = kOpLess;  // 60 < 50: false
  CCombineCondition cc;
  CConditionGroup& g = cc.AddGroup();
  g.AddCondition(Owned(Indicator(f.get(), 0, kOpGreater, 0)));
  g.AddCondition(Owned(fin));
  ev.SetCondition(cc);
  // The closes 1,2,3 are all above 0, so all three bars hit. The failed financial test in the same
  // all-hold group still makes the result false, while the hits stay recorded.
  EXPECT_FALSE(ev.EvaluateSeries(&inst, *s, kPeriodDay, DayTime(0), DayTime(2)));
  EXPECT_EQ(ev.Hits().size(), 3u);
}

TEST(ConditionFailures, MissingFormulaRunCodeOrNoBarsGiveNoTrueBars) {
  auto f = Compiled<CIndicator>("L", "X:C;");
  auto s = Lines({1, 2, 3});
  ConditionEvaluator ev;
  // A condition with a null formula finds no formula to run, so no bar can be true.
  ev.SetCondition(SingleCondition(Indicator(nullptr, 0, kOpGreater, 0)));
  EXPECT_FALSE(ev.EvaluateSeries(nullptr, *s, kPeriodDay, DayTime(0), DayTime(2)));
  // A range after the last bar selects none.
  ev.SetCondition(SingleCondition(Indicator(f.get(), 0, kOpGreater, 0)));
  // The series has bars 0 to 2 only, so a range from bar 3 onward is empty.
  EXPECT_FALSE(ev.EvaluateSeries(nullptr, *s, kPeriodDay, DayTime(3), DayTime(9)));
  // A line the formula does not have.
  ev.SetCondition(SingleCondition(Indicator(f.get(), 4, kOpGreater, 0)));
  EXPECT_FALSE(ev.EvaluateSeries(nullptr, *s, kPeriodDay, DayTime(0), DayTime(2)));
  // No loader: Evaluate finds no series.
  InstrumentInfo inst;
  ev.SetCondition(SingleCondition(Indicator(f.get(), 0, kOpGreater, 0)));
  // The evaluator has no loader yet, so it cannot fetch bars for the instrument.
  EXPECT_FALSE(ev.Evaluate(inst, DayTime(0), DayTime(2)));
  // The loader ignores the instrument and the period and always hands back the same series.
  ev.SetSeriesLoader([&](const InstrumentInfo&, int32_t) { return std::shared_ptr<const KLineSeries>(s); });
  EXPECT_TRUE(ev.Evaluate(inst, DayTime(0), DayTime(2)));
  EXPECT_EQ(ev.Hits().size(), 3u);
}

TEST(ConditionKinds, ExplorationTradeSystemAndCandlePatternTestPositiveValues) {
  auto s = Lines({1, 3, 2, 5, 4});
  auto expl = Compiled<CExploration>("UP", "C>REF(C,1);");
  CCondition c;
  c.kind = kFormulaExploration;
  c.formula = expl.get();
  // Closes 1,3,2,5,4 rise only at bars 1 and 3.
  EXPECT_EQ(HitBarsOf(SingleCondition(c), *s), (std::vector<int32_t>{1, 3}));

  auto sys = Compiled<CTradeSystem>("TS", "ENTERLONG:C>REF(C,1); EXITLONG:C<REF(C,1);");
  c.kind = kFormulaTradeSystem;
  c.formula = sys.get();
  c.test.line = 0;  // any signal
  EXPECT_EQ(HitBarsOf(SingleCondition(c), *s), (std::vector<int32_t>{1, 2, 3, 4}));
  c.test.line = 2;  // the second line, EXITLONG
  EXPECT_EQ(HitBarsOf(SingleCondition(c), *s), (std::vector<int32_t>{2, 4}));

  auto candle = Compiled<CCandlesForm>("CF", "A:C=5; B:C=1;");
  c.kind = kFormulaCandlesForm;
  c.formula = candle.get();
  // A bar counts when either line is positive. Close 1 makes B true at bar 0, and close 5 makes A
  // true at bar 3.
  EXPECT_EQ(HitBarsOf(SingleCondition(c), *s), (std::vector<int32_t>{0, 3}));
}

TEST(ConditionBarsBack, NarrowsAGroupsHitsToItsWindowBeforeTheLastBar) {
  auto f = Compiled<CIndicator>("L", "X:C;");
  auto s = Lines({1, 1, 1, 1, 1, 1});
  CCombineCondition cc = SingleCondition(Indicator(f.get(), 0, kOpGreater, 0));
  EXPECT_EQ(HitBarsOf(cc, *s).size(), 6u);  // 0,0: no window
  cc.GroupAt(0)->from = 1;
  cc.GroupAt(0)->to = 3;
  // The window counts bars back from the last bar, bar 5. From 1 to 3 back keeps bars 4, 3 and 2.
  EXPECT_EQ(HitBarsOf(cc, *s), (std::vector<int32_t>{2, 3, 4}));
  cc.GroupAt(0)->from = 0;
  cc.GroupAt(0)->to = 1;
  // From 0 to 1 back keeps bars 5 and 4.
  EXPECT_EQ(HitBarsOf(cc, *s), (std::vector<int32_t>{4, 5}));
  // The window counts back from the range's last bar, not the series'.
  ConditionEvaluator ev;
  ev.SetCondition(cc);
  ev.EvaluateSeries(nullptr, *s, kPeriodDay, DayTime(0), DayTime(3));
  // The range ends at bar 3, so 0 to 1 back keeps bars 3 and 2.
  EXPECT_EQ(ev.HitBars(*s), (std::vector<int32_t>{2, 3}));
}

TEST(ConditionSuccessTest, RatesEachHitByTheNextBars) {
  // Hits where the close is 10; the highs after bar 0 reach 11 (10 %) at
  // bar 5, after bar 6 only 10.9 within five bars.
  auto s = Days({Flat(10), Flat(9), {9, 10.5f, 9, 9}, Flat(9), Flat(9), {9, 11, 9, 9}, Flat(10), {10, 10.9f, 9, 9},
                 Flat(9), Flat(9), Flat(9), Flat(9), {9, 12, 9, 9}, Flat(10)});
  auto f = Compiled<CIndicator>("L", "X:C;");
  ConditionEvaluator ev;
  ev.SetCondition(SingleCondition(Indicator(f.get(), 0, kOpEqual, 10)));
  ev.EvaluateSeries(nullptr, *s, kPeriodDay, DayTime(0), DayTime(13));
  ASSERT_EQ(ev.HitBars(*s), (std::vector<int32_t>{0, 6, 13}));
  // Arguments are the series, 5 bars to look ahead, a 10 percent move, and direction 0, rising.
  // Bars that were not hits keep mark 0.
  ev.SuccessTest(*s, 5, 10, 0);
  std::vector<int32_t> marks(14, 0);
  marks[0] = 1;   // 11 at bar 5, the fifth bar after
  marks[6] = 2;   // 10.9 within five bars; 12 at bar 12 is the sixth
  marks[13] = 2;  // no bars after: -1
  EXPECT_EQ(ev.BarMarks(), marks);
  // Only bar 0 succeeded. Bars 6 and 13 count as failures.
  EXPECT_EQ(ev.Successes(), 1);
  EXPECT_EQ(ev.Failures(), 2);
  EXPECT_EQ(ev.Hits()[0].mark, 1);
  EXPECT_EQ(ev.Hits()[1].mark, 2);
  // Falling: the lows of the next five bars against the close.
  ev.SuccessTest(*s, 5, 10, 1);
  // The low of 9 after bar 0 is 10 percent under its close of 10.
  EXPECT_EQ(ev.BarMarks()[0], 1);  // 9 is 10 % below 10
  EXPECT_EQ(ev.BarMarks()[6], 1);
}

}  // namespace
}  // namespace hx
