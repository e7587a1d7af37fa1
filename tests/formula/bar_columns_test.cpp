// Bar columns extracted once and shared by evaluators, and the evaluator's
// one-pass EMA pairs: both must give exactly what a plain evaluation gives.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formula/formula_compiler.h"
#include "formula/formula_evaluator.h"

namespace hx {
namespace {

// Builds n one-minute bars from a seeded random walk kept in whole ticks, so every run gives the
// same bars. Each close moves between −6 and +6 ticks, each open is the previous close, and the
// high and low reach 0 to 3 ticks beyond the body. The seventh field carries its own walk, oi.
std::vector<KLineRecord> Walk(int32_t n, uint32_t seed, float tick) {
  std::mt19937 g(seed);
  std::vector<KLineRecord> bars(static_cast<size_t>(n));
  // Counting in integer ticks keeps the walk from drifting. Prices are made by multiplying in
  // double and only then rounding to float.
  int64_t close = 17281, oi = 500000;
  for (int32_t j = 0; j < n; ++j) {
    KLineRecord& r = bars[static_cast<size_t>(j)];
    const int64_t open = close;
    close += static_cast<int64_t>(g() % 13) - 6;
    oi += static_cast<int64_t>(g() % 2001) - 1000;
    r.time = 1700000000 + 60 * j;
    r.open = static_cast<float>(static_cast<double>(open) * tick);
    r.close = static_cast<float>(static_cast<double>(close) * tick);
    r.high = std::max(r.open, r.close) + static_cast<float>(g() % 4) * tick;
    r.low = std::min(r.open, r.close) - static_cast<float>(g() % 4) * tick;
    r.volume = static_cast<float>(g() % 20000);
    r.seventh = static_cast<float>(oi);
  }
  return bars;
}

// Compiles an indicator with the given parameters, each defaulting to its value and limited to
// −1000..1000. A failed compile marks the test failed, but the formula is still returned.
std::unique_ptr<CFormula> Compile(const std::string& text, std::vector<std::pair<std::string, float>> params = {}) {
  std::unique_ptr<CFormula> f = CreateFormula(kFormulaIndicator);
  f->source = text;
  f->paramCount = static_cast<int32_t>(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    f->paramNames[i] = params[i].first;
    f->params[i].defaultValue = params[i].second;
    f->params[i].minimum = -1000;
    f->params[i].maximum = 1000;
  }
  const CompileResult r = CompileFormula(*f, FormulaLookup{});
  EXPECT_EQ(r.code, 0) << text;
  return f;
}

// Runs one evaluation. An empty columns pointer gives the plain evaluation that the shared-column
// runs are compared with.
std::vector<FormulaLine> Evaluated(const CFormula& f, const std::vector<KLineRecord>& bars,
                                   std::shared_ptr<const BarColumns> columns = {}) {
  FormulaEvaluator ev;
  ev.SetData(bars.data(), static_cast<int32_t>(bars.size()), kPeriodDay);
  ev.SetColumns(std::move(columns));
  ev.SetFormula(&f);
  EXPECT_EQ(ev.Evaluate(), kRunOk);
  return ev.Outputs();
}

// Lines must agree on firstValid and count. After that, every value from firstValid onward must
// match bit for bit, so NaNs and signed zeros are held to the same result too.
void ExpectSameLine(const FormulaLine& got, const FormulaLine& want, const std::string& what) {
  ASSERT_EQ(got.values.firstValid, want.values.firstValid) << what;
  ASSERT_EQ(got.values.count, want.values.count) << what;
  // If firstValid is negative, the line has no values and the loop compares nothing.
  for (int32_t j = std::max(want.values.firstValid, 0); want.values.firstValid >= 0 && j < want.values.count; ++j)
    ASSERT_EQ(std::bit_cast<uint32_t>(got.values.At(j)), std::bit_cast<uint32_t>(want.values.At(j)))
        << what << " bar " << j;
}

// Each of the six fields must be copied bar by bar. Each field's exponent range must equal what
// fn::ExponentRange gives when fed the same values.
TEST(BarColumns, ExtractHoldsEveryFieldAndItsExponents) {
  const auto bars = Walk(1000, 1, 0.2f);
  const auto c = ExtractBarColumns(bars.data(), 1000);
  ASSERT_EQ(c->count, 1000);
  for (int32_t j = 0; j < 1000; ++j) {
    const KLineRecord& r = bars[static_cast<size_t>(j)];
    const float want[6] = {r.open, r.high, r.low, r.close, r.volume, r.seventh};
    for (int k = 0; k < 6; ++k) ASSERT_EQ(c->fields[k][static_cast<size_t>(j)], want[k]) << k << " bar " << j;
  }
  for (int k = 0; k < 6; ++k) {
    fn::ExponentRange want;
    for (int32_t j = 0; j < 1000; ++j) want.Add(c->fields[k][static_cast<size_t>(j)]);
    EXPECT_EQ(c->ranges[k].emin, want.emin) << k;
    EXPECT_EQ(c->ranges[k].emax, want.emax) << k;
  }
  // A null bar pointer or a zero count gives empty columns, not a failure.
  EXPECT_EQ(ExtractBarColumns(nullptr, 5)->count, 0);
  EXPECT_EQ(ExtractBarColumns(bars.data(), 0)->count, 0);
}

// A live quote changes the newest bar: the columns follow in place while
// nothing else holds them, and a result that shares a column keeps its values.
TEST(BarColumns, UpdateInPlaceOnlyWhenNothingElseHoldsThem) {
  auto bars = Walk(500, 2, 1.0f);
  std::shared_ptr<const BarColumns> c = ExtractBarColumns(bars.data(), 500);
  // The close column's address shows whether a later update writes in place or makes a new buffer.
  const float* closeBefore = c->fields[3].get();
  bars.back().close = 1e6f;  // a wider exponent than any before
  UpdateBarColumns(c, bars.data(), 500, 499);
  EXPECT_EQ(c->fields[3].get(), closeBefore);
  EXPECT_EQ(c->fields[3][499], 1e6f);
  // 1e6 lies between 2^19 and 2^20, so its biased exponent is 127 + 19 = 146. The range must now
  // reach at least that.
  EXPECT_GE(c->ranges[3].emax, std::bit_cast<uint32_t>(1e6f) >> 23);

  const auto f = Compile("X:CLOSE;");
  // While this result is alive, the close column has a second holder.
  const std::vector<FormulaLine> held = Evaluated(*f, bars, c);  // the output shares the close column
  ASSERT_EQ(held.size(), 1u);
  bars.back().close = 2.0f;
  UpdateBarColumns(c, bars.data(), 500, 499);
  // With a second holder, the update makes a new close buffer and leaves the held output at 1e6.
  EXPECT_NE(c->fields[3].get(), closeBefore);
  EXPECT_EQ(c->fields[3][499], 2.0f);
  EXPECT_EQ(held[0].values.At(499), 1e6f);

  bars.push_back(bars.back());  // a new bar: another count, extracted afresh
  UpdateBarColumns(c, bars.data(), 501, 500);
  EXPECT_EQ(c->count, 501);
  // The new bar copies the previous last bar, so its close is 2.0.
  EXPECT_EQ(c->fields[3][500], 2.0f);
}

// Every field, the sums that take the columns' exponent ranges, and columns
// that do not belong to the bars (another count, or given before SetData).
TEST(BarColumns, EvaluationWithColumnsEqualsEvaluationWithout) {
  const auto bars = Walk(3000, 3, 0.2f);
  const auto f = Compile(
      "A:MA(C,30)+SUM(VOL,5)/1000; B:STD(H,20)+AVEDEV(L,9); D:SLOPE(O,14)+SUM(AMOUNT,3); "
      "E:EMA(C,12)-EMA(C,26); F:CROSS(C,MA(C,5));");
  const std::vector<FormulaLine> plain = Evaluated(*f, bars);
  const std::vector<FormulaLine> shared = Evaluated(*f, bars, ExtractBarColumns(bars.data(), 3000));
  ASSERT_EQ(plain.size(), shared.size());
  for (size_t k = 0; k < plain.size(); ++k) ExpectSameLine(shared[k], plain[k], plain[k].name);

  // These columns come from 2999 bars with another tick. Evaluation must ignore them and match the
  // plain run.
  const auto other = Walk(2999, 4, 1.0f);
  const std::vector<FormulaLine> mismatched = Evaluated(*f, bars, ExtractBarColumns(other.data(), 2999));
  for (size_t k = 0; k < plain.size(); ++k) ExpectSameLine(mismatched[k], plain[k], "mismatched " + plain[k].name);

  // Columns are given for one set of bars and then the data is replaced. The later evaluation must
  // not use the stale columns.
  FormulaEvaluator ev;
  ev.SetData(other.data(), 2999, kPeriodDay);
  ev.SetColumns(ExtractBarColumns(other.data(), 2999));
  ev.SetData(bars.data(), 3000, kPeriodDay);  // forgets the columns of the other bars
  ev.SetFormula(f.get());
  ASSERT_EQ(ev.Evaluate(), kRunOk);
  for (size_t k = 0; k < plain.size(); ++k) ExpectSameLine(ev.Outputs()[k], plain[k], "after SetData " + plain[k].name);
}

// Two EMAs of one source in a row run in one pass; the result must be what
// the two calls give apart (stored statements keep them apart).
TEST(EmaPairs, OnePassEqualsSeparateCalls) {
  const auto bars = Walk(4000, 5, 0.2f);
  struct Case {
    const char* fused;
    const char* apart;
  };
  // Each case pairs a formula with two EMAs side by side against one that stores each EMA in a
  // variable first. The cases cover a computed source, parameter periods, a period of 0 and a
  // negative period, and two different sources. They also cover a REF that leaves only the last 10
  // of 4000 bars valid, and the same EMA used twice.
  const Case cases[] = {
      {"D:EMA(CLOSE,12)-EMA(CLOSE,26);", "A:=EMA(CLOSE,12); B:=EMA(CLOSE,26); D:A-B;"},
      {"X:=C*2+O; D:EMA(X,5)+EMA(X,9);", "X:=C*2+O; A:=EMA(X,5); B:=EMA(X,9); D:A+B;"},
      {"D:EMA(C,P1)-EMA(C,P2);", "A:=EMA(C,P1); B:=EMA(C,P2); D:A-B;"},
      {"D:EMA(C,0)+EMA(C,7);", "A:=EMA(C,0); B:=EMA(C,7); D:A+B;"},
      {"D:EMA(C,7)+EMA(C,-3);", "A:=EMA(C,7); B:=EMA(C,-3); D:A+B;"},
      {"D:EMA(C,12)-EMA(O,26);", "A:=EMA(C,12); B:=EMA(O,26); D:A-B;"},
      {"D:EMA(REF(C,3990),2)-EMA(REF(C,3990),3);", "X:=REF(C,3990); A:=EMA(X,2); B:=EMA(X,3); D:A-B;"},
      {"D:EMA(C,3)*EMA(C,3);", "A:=EMA(C,3); D:A*A;"},
  };
  for (const Case& c : cases) {
    // Both formulas get P1 = 12 and P2 = 26, whether or not they use them.
    const auto fused = Compile(c.fused, {{"P1", 12}, {"P2", 26}});
    const auto apart = Compile(c.apart, {{"P1", 12}, {"P2", 26}});
    const std::vector<FormulaLine> got = Evaluated(*fused, bars), want = Evaluated(*apart, bars);
    // Statements written with := produce no output line, so each formula yields only D.
    ASSERT_EQ(got.size(), 1u) << c.fused;
    ASSERT_EQ(want.size(), 1u) << c.apart;
    ExpectSameLine(got[0], want[0], c.fused);
  }
}

}  // namespace
}  // namespace hx
