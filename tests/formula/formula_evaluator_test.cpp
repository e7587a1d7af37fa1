/*
 * Exercises the formula evaluator by compiling formula text, or hand-building instruction lists,
 * into CFormula objects, running them over synthetic bars and checking each output line bar by
 * bar. MakeBars builds the bars. Compile and Store compile formulas and can register them in a
 * TestEnvironment, which answers stored-formula and other-instrument lookups. Evaluate drives a
 * FormulaEvaluator in a fixed order: SetInstrument, SetData, SetFormula, optionally
 * SetParameterValues, then Evaluate and Outputs. ExpectSeries checks a ValueSeries against a table
 * in which kNo marks the bars before the first valid index. ShanghaiTime pins the TZ variable for
 * the calendar tests and restores it afterwards.
 */
#include "formula/formula_evaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formula/formula_compiler.h"
#include "formula/function_table.h"

namespace hx {
namespace {

// A bar that has no value (before the first valid index).
constexpr float kNo = std::numeric_limits<float>::quiet_NaN();
using Values = std::vector<float>;

// 2024-01-02 15:00 Asia/Shanghai; generic fixtures are consecutive days from it.
constexpr int32_t kFirstDay = 1704178800;
// Bar i gets kFirstDay + i·kDaySeconds, so bars are exactly one day apart; the other-instrument
// test relies on this spacing when it aligns bars by time.
constexpr int32_t kDaySeconds = 86400;

// Bars from closes; opens default to the closes, high/low to the larger/smaller
// of open and close; volume 100·(i+1), amount 1000·(i+1).
std::vector<KLineRecord> MakeBars(const Values& c, const Values& o = {}, const Values& h = {}, const Values& l = {}) {
  // The result has one bar per close. Non-empty o, h and l are indexed with the same i, so each
  // must be at least as long as c. Example: c = {1, 3} with no opens gives high 3 and low 3 at bar
  // 1.
  std::vector<KLineRecord> bars(c.size());
  for (size_t i = 0; i < c.size(); ++i) {
    KLineRecord& b = bars[i];
    b.time = kFirstDay + static_cast<int32_t>(i) * kDaySeconds;
    b.close = c[i];
    b.open = o.empty() ? c[i] : o[i];
    b.high = h.empty() ? std::max(b.open, b.close) : h[i];
    b.low = l.empty() ? std::min(b.open, b.close) : l[i];
    // VOL and AMOUNT read these two fields; BarFields expects 100, 200, 300 and 1000, 2000, 3000
    // from them.
    b.volume = 100.0f * static_cast<float>(i + 1);
    b.seventh = 1000.0f * static_cast<float>(i + 1);
  }
  return bars;
}

// Stored formulas and other instruments' bars, as the store and the history
// files would supply them.
class TestEnvironment : public FormulaEnvironment {
 public:
  // The lookup is an exact match on kind and stored name. References written in lower case (such
  // as "maf.y") still resolve, so the name must already be upper-cased when it arrives here.
  const CFormula* FindFormula(int kind, std::string_view upperName) const override {
    const auto it = formulas.find({kind, std::string(upperName)});
    return it == formulas.end() ? nullptr : it->second.get();
  }
  // The period argument is ignored and the stored bars are copied whole. Returning false for an
  // unknown code is what produces kRunInstrumentNotFound in OtherInstrumentByBarTime.
  bool InstrumentBars(std::string_view code, int, std::vector<KLineRecord>& out) const override {
    const auto it = instruments.find(std::string(code));
    if (it == instruments.end()) return false;
    out = it->second;
    return true;
  }
  // The lambda captures this, so the environment must outlive every use of the lookup; Compile
  // uses it only while CompileFormula runs.
  FormulaLookup Lookup() const {
    return [this](int kind, std::string_view name) { return FindFormula(kind, name); };
  }

  // Owns each compiled formula, keyed by kind and upper-case name. Erasing an entry makes later
  // references to it fail with kRunFormulaDeleted.
  std::map<std::pair<int, std::string>, std::unique_ptr<CFormula>> formulas;
  std::map<std::string, std::vector<KLineRecord>> instruments;
};

// One parameter's name and default value, passed to Compile.
struct Param {
  std::string name;
  float value;
};

// Fills the formula's source, parameter count, names and defaults before compiling; every
// parameter gets the range [-1000, 1000]. A compile error is only an EXPECT failure, so the
// formula is still returned and the caller goes on.
std::unique_ptr<CFormula> Compile(std::string_view text, const std::vector<Param>& params = {},
                                  const TestEnvironment* env = nullptr, int kind = kFormulaIndicator) {
  std::unique_ptr<CFormula> f = CreateFormula(kind);
  f->source = std::string(text);
  f->paramCount = static_cast<int32_t>(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    f->paramNames[i] = params[i].name;
    f->params[i].defaultValue = params[i].value;
    f->params[i].minimum = -1000;
    f->params[i].maximum = 1000;
  }
  // Without an environment an empty lookup is passed, so references to stored formulas cannot be
  // resolved at compile time.
  const FormulaLookup lookup = env ? env->Lookup() : FormulaLookup{};
  const CompileResult r = CompileFormula(*f, lookup);
  EXPECT_EQ(r.code, 0) << "compiling \"" << text << "\": line " << r.line << " column " << r.column;
  return f;
}

// Adds a compiled formula to the environment under its upper-case name.
CFormula& Store(TestEnvironment& env, int kind, const std::string& name, std::string_view text,
                const std::vector<Param>& params = {}) {
  // Compiling with the environment lets this formula refer to formulas stored before it. The name
  // is set only after compilation.
  std::unique_ptr<CFormula> f = Compile(text, params, &env, kind);
  f->name = name;
  CFormula& ref = *f;
  // Assigning into the map replaces any earlier formula with the same key. The returned reference
  // points into the unique_ptr now held by the map, so edits through it change the stored formula.
  env.formulas[{kind, name}] = std::move(f);
  return ref;
}

// Built on first use and never deleted, so the reference stays valid for the whole process.
// Function-local static initialization runs once even when both worker threads of the concurrent
// test reach it.
const InstrumentInfo& PlainInstrument() {
  static const InstrumentInfo* inst = [] {
    auto* i = new InstrumentInfo;
    i->SetCode("TEST");
    return i;
  }();
  return *inst;
}

// The defaults are the daily period, the plain instrument, no environment and the formula's
// default parameters.
struct RunSetup {
  int32_t period = kPeriodDay;
  const InstrumentInfo* inst = nullptr;  // null: a plain, non-index instrument
  const FormulaEnvironment* env = nullptr;
  std::optional<std::vector<float>> params;  // SetParameterValues when given
};

// The code starts at -1 so that an Outcome that was never filled in cannot pass for success, which
// is 0.
struct Outcome {
  int32_t code = -1;
  std::vector<FormulaLine> lines;
};

// A fresh evaluator is built per call, and the calls run in the order the evaluator needs.
Outcome Evaluate(const CFormula& f, const std::vector<KLineRecord>& bars, const RunSetup& s = {}) {
  FormulaEvaluator ev(s.env);
  ev.SetInstrument(s.inst ? s.inst : &PlainInstrument());
  ev.SetData(bars.data(), static_cast<int32_t>(bars.size()), s.period);
  ev.SetFormula(&f);
  // Parameter overrides must come after SetFormula, because SetFormula restores the defaults (see
  // OverridesReplaceDefaults).
  if (s.params) ev.SetParameterValues(static_cast<int32_t>(s.params->size()), s.params->data());
  Outcome o;
  o.code = ev.Evaluate();
  o.lines = ev.Outputs();  // the series buffers are shared, so they outlive the evaluator
  return o;
}

// Compiles the text and evaluates it over the bars.
Outcome RunText(std::string_view text, const std::vector<KLineRecord>& bars, const RunSetup& s = {},
            const std::vector<Param>& params = {}) {
  // dynamic_cast gives null when no environment is set or it is not a TestEnvironment; Compile
  // then uses an empty lookup.
  const std::unique_ptr<CFormula> f = Compile(text, params, dynamic_cast<const TestEnvironment*>(s.env));
  return Evaluate(*f, bars, s);
}

// Failure-message form of a series: its first valid index, its count, and each bar's value, with
// "-" for bars that have none.
std::string Show(const ValueSeries& s) {
  std::ostringstream os;
  os << "first valid " << s.firstValid << ", count " << s.count << ": {";
  for (int32_t i = 0; i < s.count; ++i) {
    if (i) os << ", ";
    if (s.HasValue(i))
      os << s.At(i);
    else
      os << "-";
  }
  os << "}";
  return os.str();
}

// Prints an expected table in the same shape as the series form, with NaN shown as "-".
std::string Show(const Values& v) {
  std::ostringstream os;
  os << "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) os << ", ";
    if (std::isnan(v[i]))
      os << "-";
    else
      os << v[i];
  }
  os << "}";
  return os.str();
}

// The tolerance is relative for |want| above 1 and absolute 1e-4 below. Example: want 3e30 allows
// a difference of 3e26, while want 0.25 allows 0.0001.
bool Near(float got, float want) {
  if (std::isnan(got) || std::isnan(want)) return false;
  return std::fabs(got - want) <= 1e-4f * std::max(1.0f, std::fabs(want));
}

// The expected series: kNo up to the first valid index, values after it.
void ExpectSeries(const ValueSeries& s, const Values& want) {
  // This is the index of the first non-NaN entry. It stays -1 for an all-kNo row, which then must
  // match a series whose firstValid is -1.
  int32_t first = -1;
  for (size_t i = 0; i < want.size(); ++i) {
    if (!std::isnan(want[i])) {
      first = static_cast<int32_t>(i);
      break;
    }
  }
  // A ValueSeries has a single firstValid boundary, so a table with NaN after its first value
  // could never match; such a row is rejected as malformed.
  for (size_t i = static_cast<size_t>(std::max(first, 0)); first >= 0 && i < want.size(); ++i)
    ASSERT_FALSE(std::isnan(want[i])) << "a table row has a gap after its first value";
  const std::string msg = "want " + Show(want) + "\n got " + Show(s);
  ASSERT_EQ(s.count, static_cast<int32_t>(want.size())) << msg;
  ASSERT_EQ(s.firstValid, first) << msg;
  // For a series with no values only the count and the first valid index are checked; its values
  // pointer is not read.
  if (first < 0) return;
  ASSERT_TRUE(s.values) << msg;
  // EXPECT rather than ASSERT, so every mismatching bar is reported, not only the first.
  for (int32_t i = first; i < s.count; ++i) EXPECT_TRUE(Near(s.At(i), want[static_cast<size_t>(i)])) << "bar " << i << "\n" << msg;
}

// The first output line of a successful evaluation.
void ExpectFirstLine(const Outcome& o, const Values& want) {
  // The first line must come from a successful run and be a value line, not a drawing.
  ASSERT_EQ(o.code, 0);
  ASSERT_FALSE(o.lines.empty());
  ASSERT_FALSE(o.lines[0].isDrawing);
  ExpectSeries(o.lines[0].values, want);
}

Values Constant(size_t n, float v) { return Values(n, v); }

// One row of a table: formula text over bars built from closes (and opens).
struct Case {
  // Formula text; it is also used as the SCOPED_TRACE label.
  const char* text;
  Values c;
  // Opens; left empty, they equal the closes, so high and low equal the close as well.
  Values o;
  Values want;
};

// Each row builds its bars from closes and opens only, so high and low follow MakeBars' max/min
// rule.
void RunTable(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ExpectFirstLine(RunText(k.text, MakeBars(k.c, k.o)), k.want);
  }
}

// Calendar functions read local time; the markets' zone is fixed for them.
class ShanghaiTime {
 public:
  // The previous TZ is saved before the new one is set. tzset makes the C library's local-time
  // conversions use the new zone at once.
  ShanghaiTime() {
    if (const char* v = std::getenv("TZ")) old_ = v;
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
  // Restores the saved TZ, or removes the variable if there was none, then calls tzset so later
  // local-time calls use the restored zone.
  ~ShanghaiTime() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // Copying is deleted so the saved zone is restored exactly once.
  ShanghaiTime(const ShanghaiTime&) = delete;
  ShanghaiTime& operator=(const ShanghaiTime&) = delete;

 private:
  // Empty when TZ was not set before construction.
  std::optional<std::string> old_;
};

// ---- edge cases ----------------------------------------------------------------

TEST(FormulaEvaluatorEdge, MovingAverageNeedsAFullWindow) {
  // MA waits for a full window: with four bars a five-bar average has no value, and the fifth bar
  // gives (1+2+3+4+5)/5 = 3.
  ExpectFirstLine(RunText("MA(C,5)", MakeBars({1, 2, 3, 4})), {kNo, kNo, kNo, kNo});
  ExpectFirstLine(RunText("MA(C,5)", MakeBars({1, 2, 3, 4, 5})), {kNo, kNo, kNo, kNo, 3});
}

TEST(FormulaEvaluatorEdge, EmaOfOneIsTheSeriesFromBarOne) {
  // With N = 1 the values start at bar 1, not bar 0, and equal the closes from there.
  ExpectFirstLine(RunText("EMA(C,1)", MakeBars({4, 7, 2, 9})), {kNo, 7, 2, 9});
}

TEST(FormulaEvaluatorEdge, HighestValueWindows) {
  const Values h = {3, 1, 4, 1, 5, 9, 2, 6};
  const auto bars = MakeBars(h);
  // N = 0 is a running maximum from bar 0. Unlike MA, a windowed HHV does not wait for a full
  // window.
  ExpectFirstLine(RunText("HHV(H,0)", bars), {3, 3, 4, 4, 5, 9, 9, 9});
  // Shortened windows at the start: values from bar 0.
  ExpectFirstLine(RunText("HHV(H,5)", bars), {3, 3, 4, 4, 5, 9, 9, 9});
  // At bar 7 the two-bar window holds 2 and 6, so the 9 from bar 5 drops out and the value is 6.
  ExpectFirstLine(RunText("HHV(H,2)", bars), {3, 3, 4, 4, 5, 9, 9, 6});
}

TEST(FormulaEvaluatorEdge, RefStartsAfterItsDistance) {
  const auto bars = MakeBars({1, 2, 3, 4, 5});
  // The first valid index equals the distance, since bar i reads bar i − distance.
  ExpectFirstLine(RunText("REF(C,1)", bars), {kNo, 1, 2, 3, 4});
  ExpectFirstLine(RunText("REF(C,4)", bars), {kNo, kNo, kNo, kNo, 1});
  // A distance equal to or above the bar count leaves every bar without a value.
  ExpectFirstLine(RunText("REF(C,5)", bars), {kNo, kNo, kNo, kNo, kNo});
  ExpectFirstLine(RunText("REF(C,9)", bars), {kNo, kNo, kNo, kNo, kNo});
}

TEST(FormulaEvaluatorEdge, CountRunningAndNegative) {
  const auto bars = MakeBars({2, 1, 3, 3}, {1, 2, 2, 3});  // C>O: 1 0 1 0
  ExpectFirstLine(RunText("COUNT(C>O,0)", bars), {1, 1, 2, 2});
  // A negative window gives no values at all, not an error code.
  ExpectFirstLine(RunText("COUNT(C>O,-1)", bars), {kNo, kNo, kNo, kNo});
}

TEST(FormulaEvaluatorEdge, IfThresholdIsOneTenth) {
  const auto bars = MakeBars({1, 2, 3});
  // 0.05 is below one tenth, so it counts as false and IF takes the third argument.
  ExpectFirstLine(RunText("IF(0.05,1,2)", bars), Constant(3, 2));
  ExpectFirstLine(RunText("IF(0.1,1,2)", bars), Constant(3, 1));
}

TEST(FormulaEvaluatorEdge, EqualityComparesFourTruncatedDecimals) {
  // 20001.1 and 20001.9 truncate alike; 20002.1 does not; -0.5 and 0.5 both
  // truncate toward zero.
  const auto bars = MakeBars({2.00011f, 2.00011f, -0.00005f, 3}, {2.00019f, 2.00021f, 0.00005f, 3});
  ExpectFirstLine(RunText("C=O", bars), {1, 0, 1, 1});
  // <> is the exact bar-by-bar negation of = under the same truncation.
  ExpectFirstLine(RunText("C<>O", bars), {0, 1, 0, 0});
}

TEST(FormulaEvaluatorEdge, DivisionByZeroGivesZero) {
  // Division by zero gives 0 on every bar, not infinity or NaN.
  ExpectFirstLine(RunText("1/0", MakeBars({1, 2})), {0, 0});
}

TEST(FormulaEvaluatorEdge, ModOfNumbersAndOfSeries) {
  // Two numbers: trunc(5.95) mod 3; a series value: trunc(5.95 + 0.1) mod 3.
  ExpectFirstLine(RunText("MOD(5.95,3)", MakeBars({1, 2})), {2, 2});
  // Traced: the number form gives trunc(5.95) = 5, and 5 mod 3 = 2. The series form gives
  // trunc(5.95 + 0.1) = 6, and 6 mod 3 = 0; for 7, trunc(7.1) = 7, and 7 mod 3 = 1.
  ExpectFirstLine(RunText("MOD(C,3)", MakeBars({5.95f, 7})), {0, 1});
}

TEST(FormulaEvaluatorEdge, SarNeedsMoreThanTenBars) {
  Values c, h, l;
  // Eleven bars that rise by 1 each, with low = close − 1 and high = close + 1.
  for (int i = 0; i < 11; ++i) {
    l.push_back(10.0f + static_cast<float>(i));
    h.push_back(12.0f + static_cast<float>(i));
    c.push_back(11.0f + static_cast<float>(i));
  }
  const Values eleven(11, kNo);
  Values want = eleven;
  want[10] = 10;  // rising: the lowest low of bars 0..10
  ExpectFirstLine(RunText("SAR(10,2,20)", MakeBars(c, c, h, l)), want);
  // Dropping the last bar leaves ten bars, one too few, so SAR gives no values at all.
  c.pop_back();
  h.pop_back();
  l.pop_back();
  ExpectFirstLine(RunText("SAR(10,2,20)", MakeBars(c, c, h, l)), Values(10, kNo));
}

// A price-field argument of 3 selects the closes, as in ZigZag. With M = 2 the value is the
// second-latest peak: 11 once bar 4's peak is known, then 12 once bar 6's is.
TEST(FormulaEvaluatorEdge, PeakNeedsTwoPeaks) {
  // 5 %: peaks at bars 1 (11), 4 (12) and 6 (13).
  ExpectFirstLine(RunText("PEAK(3,5,2)", MakeBars({10, 11, 10, 11, 12, 11, 13, 12})),
                  {kNo, kNo, kNo, kNo, 11, 11, 12, 12});
}

// In a minute period TIME is hours·10000 + minutes·100 + seconds, which gives 93100 for 09:31:00.
TEST(FormulaEvaluatorEdge, TimeOfAOneMinuteBar) {
  ShanghaiTime tz;
  std::vector<KLineRecord> bars = MakeBars({1});
  bars[0].time = 1709256660;  // 2024-03-01 09:31:00
  RunSetup s;
  s.period = kPeriodMin1;
  ExpectFirstLine(RunText("TIME", bars, s), {93100});
}

// Compiling a quote function makes the formula refuse the daily period, and a refused run reports
// no lines.
TEST(FormulaEvaluatorEdge, QuoteFunctionInTheDailyPeriod) {
  const Outcome o = RunText("X:BIDPRICE(1);", MakeBars({1, 2}));
  EXPECT_EQ(o.code, kRunPeriodExcluded);
  EXPECT_TRUE(o.lines.empty());
}

// ---- operators -----------------------------------------------------------------

TEST(FormulaEvaluatorOperators, Table) {
  // Some rows traced: REF(C,2)+REF(C,1) gives 1+2 = 3 at bar 2, the first bar where both sides
  // have values. "1 OR 0 AND 0" groups as (1 OR 0) AND 0 = 0. A divisor of ±1e-39 lies below the
  // smallest normal float and gives 0, while 1e-30 is normal, so 3/1e-30 = 3e30.
  RunTable({
      {"C+1", {1, 2, 3}, {}, {2, 3, 4}},
      {"1-C", {1, 2, 3}, {}, {0, -1, -2}},
      {"C*O", {1, 2, 3}, {4, 5, 6}, {4, 10, 18}},
      {"C/2", {1, 2, 3}, {}, {0.5f, 1, 1.5f}},
      {"2+3*4", {1, 2}, {}, {14, 14}},
      {"-C", {1, -2}, {}, {-1, 2}},
      // The later first valid index of the two sides.
      {"REF(C,2)+REF(C,1)", {1, 2, 3, 4}, {}, {kNo, kNo, 3, 5}},
      {"REF(C,1)-MA(C,3)", {1, 2, 3, 4}, {}, {kNo, kNo, 0, 0}},
      {"REF(C,1)*2", {1, 2, 3}, {}, {kNo, 2, 4}},
      // A side without values has none.
      {"C+REF(C,5)", {1, 2, 3}, {}, {kNo, kNo, kNo}},
      {"REF(C,5)+C", {1, 2, 3}, {}, {kNo, kNo, kNo}},
      {"1+REF(C,5)", {1, 2, 3}, {}, {kNo, kNo, kNo}},
      {"C>O", {1, 2, 3}, {2, 2, 2}, {0, 0, 1}},
      {"C>=O", {1, 2, 3}, {2, 2, 2}, {0, 1, 1}},
      {"C<O", {1, 2, 3}, {2, 2, 2}, {1, 0, 0}},
      {"C<=O", {1, 2, 3}, {2, 2, 2}, {1, 1, 0}},
      // Only the first four decimals count, truncated.
      {"C=O", {1.23451f, 1.23451f, 1.2345f}, {1.23459f, 1.23462f, 1.2345f}, {1, 0, 1}},
      {"C=2.00019", {2.00011f, 2.00021f}, {}, {1, 0}},
      {"0.00005=-0.00005", {1, 2}, {}, {1, 1}},
      {"0.00005<>-0.00005", {1, 2}, {}, {0, 0}},
      {"1.00001<>1.00021", {1}, {}, {1}},
      // AND and OR truncate each operand.
      {"C AND O", {0.5f, 1, 2, -1.5f, 0}, {1, 1, 0.99f, -1, 1}, {0, 1, 0, 1, 0}},
      {"C OR O", {0.5f, 1, 0.9f, -0.9f, 0}, {0.9f, 0, -0.9f, 0.5f, -1.2f}, {0, 1, 0, 0, 1}},
      {"0.5 AND 1", {1, 2}, {}, {0, 0}},
      {"1.5 AND -1.2", {1, 2}, {}, {1, 1}},
      {"0.9 OR -0.9", {1, 2}, {}, {0, 0}},
      {"0.9 OR 2", {1, 2}, {}, {1, 1}},
      // AND and OR bind alike, from the left.
      {"1 OR 0 AND 0", {1}, {}, {0}},
      // A divisor below the smallest normal float gives 0.
      {"C/O", {3, 3, 3, 3, 3}, {1e-39f, -1e-39f, 0, 2, 1e-30f}, {0, 0, 0, 1.5f, 3e30f}},
      {"1/O", {1, 1}, {0, 4}, {0, 0.25f}},
  });
}

TEST(FormulaEvaluatorOperators, NumbersStayNumbersUntilStored) {
  // A number stored with := stays a number: MA sees a count, not a series.
  ExpectFirstLine(RunText("K:=2; X:MA(C,K);", MakeBars({1, 2, 3})), {kNo, 1.5f, 2.5f});
  // The compiler folds 1+1 and K*1 into numbers too, so MA still gets the count 2: bar 1 gives
  // (1+2)/2 = 1.5.
  ExpectFirstLine(RunText("K:=1+1; X:MA(C,K*1);", MakeBars({1, 2, 3})), {kNo, 1.5f, 2.5f});
}

// ---- argument forms ------------------------------------------------------------

TEST(FormulaEvaluatorArguments, SeriesSecondArguments) {
  // Traced COUNT(C,O) at bar 5: O = 9, so the window is [max(0, 5−9+1), 5] = [0, 5], and the
  // truthy closes at 0, 2, 3 and 5 give 4. At bar 1, O = 1.95 counts as 2, giving [0, 1] and a
  // count of 1.
  RunTable({
      // Window [max(b, j - N[j] + 1), j]; 1.95 counts as 2; a 0 window counts 0.
      {"COUNT(C,O)", {1, 0, 1, 1, 0, 1}, {1, 1.95f, 3, 0, 2, 9}, {1, 1, 2, 0, 1, 4}},
      {"SUM(C,O)", {1, 2, 3, 4, 5}, {1, 2, 0, 9, 2}, {1, 3, 0, 10, 9}},
      {"REF(C,O)", {10, 20, 30, 40, 50, 60}, {0, 1, 1, 3, 2, 1}, {10, 10, 20, 10, 30, 50}},
      // A bar reaching back before b has no value and moves the first valid index.
      {"REF(C,O)", {10, 20, 30, 40, 50, 60}, {1, 1, 5, 1, 1, 1}, {kNo, kNo, kNo, kNo, kNo, 50}},
      {"REF(C,O)", {10, 20, 30}, {3, 0, 0}, {kNo, kNo, kNo}},
      // A window of 0 bars gives the bar's own value.
      {"HHV(C,O)", {3, 1, 4, 1, 5, 9}, {1, 2, 0, 2, 9, 1}, {3, 3, 4, 4, 5, 9}},
      {"LLV(C,O)", {3, 1, 4, 1, 5, 9}, {1, 2, 0, 2, 9, 1}, {3, 1, 4, 1, 1, 9}},
      // Oldest position among equal extremes.
      {"HHVBARS(C,O)", {5, 3, 5, 2, 1, 4}, {1, 3, 3, 2, 9, 2}, {0, 1, 2, 1, 4, 0}},
      {"LLVBARS(C,O)", {5, 3, 5, 2, 1, 4}, {1, 3, 3, 2, 9, 2}, {0, 0, 1, 0, 0, 1}},
      {"LLVBARS(C,O)", {2, 1, 3, 1, 1, 5}, {1, 3, 3, 3, 3, 3}, {0, 0, 1, 2, 1, 2}},
      {"BACKSET(C,O)", {1, 0, 0, 1, 0, 1}, {3, 1, 1, 2, 1, 1}, {1, 0, 1, 1, 0, 1}},
      // Threshold per bar, processed from the last bar backwards.
      {"SUMBARS(C,O)", {1, 2, 3, 4, 5}, {1, 3, 5, 4, 9}, {0, 1, 1, 0, 1}},
      {"MOD(C,O)", {7, 5.95f, 9}, {3, 2.95f, 4}, {1, 0, 1}},
      {"MAX(C,O)", {1, 5, 3}, {2, 4, 3}, {2, 5, 3}},
      {"MIN(C,O)", {1, 5, 3}, {2, 4, 3}, {1, 4, 3}},
      {"CROSS(C,O)", {1, 3, 2, 4, 4}, {2, 2, 3, 3, 5}, {0, 1, 0, 1, 0}},
      // Series exponent: the real power.
      {"POW(C,O)", {2, 4, 9}, {2.95f, 1.5f, 0.5f}, {7.7274906f, 8, 3}},
      // DMA: a clamped to [0, 1].
      {"DMA(C,O)", {10, 20, 30, 40}, {0.5f, 0.5f, 2, -1}, {10, 15, 30, 30}},
      // The later first valid index of the two arguments.
      {"SUM(C,REF(O,1))", {1, 2, 3, 4}, {1, 1, 2, 2}, {kNo, 2, 3, 7}},
      {"MAX(REF(C,2),O)", {5, 1, 1, 1}, {2, 2, 2, 2}, {kNo, kNo, 5, 2}},
      {"REF(C,BARSLAST(C>5))", {6, 1, 2, 7, 3}, {}, {6, 6, 6, 7, 7}},
  });
}

// Where BARSLAST has no value (bar 0) the whole result still has none, and these functions accept
// no per-bar window, so every bar is empty.
TEST(FormulaEvaluatorArguments, OtherFunctionsHaveNoSeriesForm) {
  const auto bars = MakeBars({1, 3, 2, 5, 4}, {2, 2, 2, 2, 2});
  for (const char* text : {"MA(C,BARSLAST(C>O))", "EMA(C,BARSLAST(C>O))", "STD(C,BARSLAST(C>O))",
                           "FILTER(C,BARSLAST(C>O))", "SLOPE(C,BARSLAST(C>O))", "ZIG(C,BARSLAST(C>O))"}) {
    SCOPED_TRACE(text);
    ExpectFirstLine(RunText(text, bars), Values(5, kNo));
  }
}

TEST(FormulaEvaluatorArguments, PowerWithNumberOrSeries) {
  // POW(C,-2) at −3 gives 1/9, and a zero exponent gives 1 even for a negative base.
  RunTable({
      {"POW(C,2)", {2, -3, 1.5f}, {}, {4, 9, 2.25f}},
      {"POW(C,-2)", {2, -3, 0.5f}, {}, {0.25f, 1.0f / 9, 4}},
      {"POW(C,0)", {2, -3}, {}, {1, 1}},
      // trunc(2.95 + 0.1) = 3: an integer power, so a negative base is fine.
      {"POW(C,2.95)", {2, -3, 1.5f}, {}, {8, -27, 3.375f}},
      {"POW(C,O)", {2, 2}, {2.95f, -1}, {7.7274906f, 0.5f}},
  });
}

TEST(FormulaEvaluatorArguments, DmaWithANumber) {
  // No scalar form is defined: the recurrence with the constant, clamped.
  RunTable({
      {"DMA(C,0.5)", {10, 20, 30, 40}, {}, {10, 15, 22.5f, 31.25f}},
      {"DMA(C,3)", {10, 20, 30}, {}, {10, 20, 30}},
  });
}

// ---- function computations -----------------------------------------------------

TEST(FormulaEvaluatorFunctions, CountSumRef) {
  const Values truth = {1, 0, 0.5f, 1, 1, 0, -1};  // true: 1 0 0 1 1 0 1
  // COUNT(C,3) waits for a full window, so its first value is at bar 2. A window of 2.95 behaves
  // as 3. REF(REF(C,1),2) shifts by 3 in all, which equals the bar count, so it has no values.
  RunTable({
      {"COUNT(C,3)", truth, {}, {kNo, kNo, 1, 1, 2, 2, 2}},
      {"COUNT(C,0)", truth, {}, {1, 1, 1, 2, 3, 3, 4}},
      {"COUNT(C,7)", truth, {}, {kNo, kNo, kNo, kNo, kNo, kNo, 4}},
      {"COUNT(C,8)", truth, {}, Values(7, kNo)},
      {"COUNT(REF(C,1),2)", truth, {}, {kNo, kNo, 1, 0, 1, 2, 1}},
      {"COUNT(C,2.95)", truth, {}, {kNo, kNo, 1, 1, 2, 2, 2}},
      {"SUM(C,3)", {1, 2, 3, 4, 5}, {}, {kNo, kNo, 6, 9, 12}},
      {"SUM(C,0)", {1, 2, 3, 4, 5}, {}, {1, 3, 6, 10, 15}},
      {"SUM(C,5)", {1, 2, 3, 4, 5}, {}, {kNo, kNo, kNo, kNo, 15}},
      {"SUM(C,6)", {1, 2, 3, 4, 5}, {}, Values(5, kNo)},
      {"SUM(C,-1)", {1, 2, 3, 4, 5}, {}, Values(5, kNo)},
      {"SUM(REF(C,2),0)", {1, 2, 3, 4, 5}, {}, {kNo, kNo, 1, 3, 6}},
      {"REF(C,0)", {1, 2, 3}, {}, {1, 2, 3}},
      {"REF(C,2)", {1, 2, 3}, {}, {kNo, kNo, 1}},
      {"REF(REF(C,1),1)", {1, 2, 3}, {}, {kNo, kNo, 1}},
      {"REF(REF(C,1),2)", {1, 2, 3}, {}, Values(3, kNo)},
  });
}

TEST(FormulaEvaluatorFunctions, Extremes) {
  const Values x = {3, 1, 4, 1, 5, 9, 2, 6};
  // LLV(L,3) uses shortened windows at the start, like HHV. HHVBARS(C,3) at bar 2 sees 5, 3, 5 and
  // picks the older 5 at bar 0, a distance of 2. The running form (N = 0) picks the newer one and
  // gives 0 there.
  RunTable({
      {"LLV(L,3)", x, {}, {3, 1, 1, 1, 1, 1, 2, 2}},
      {"LLV(L,0)", x, {}, {3, 1, 1, 1, 1, 1, 1, 1}},
      {"HHV(REF(C,2),2)", x, {}, {kNo, kNo, 3, 3, 4, 4, 5, 9}},
      // Windows: oldest position among equal extremes.
      {"HHVBARS(C,3)", {5, 3, 5, 2, 1, 4, 4, 0}, {}, {kNo, kNo, 2, 1, 2, 0, 1, 2}},
      {"LLVBARS(C,3)", {5, 3, 5, 2, 1, 4, 4, 0}, {}, {kNo, kNo, 1, 0, 0, 1, 2, 0}},
      {"LLVBARS(C,3)", {2, 1, 3, 1, 1, 5}, {}, {kNo, kNo, 1, 2, 1, 2}},
      {"HHVBARS(C,8)", {5, 3, 5, 2, 1, 4, 4, 0}, {}, {kNo, kNo, kNo, kNo, kNo, kNo, kNo, 7}},
      {"HHVBARS(C,9)", {5, 3, 5, 2, 1, 4, 4, 0}, {}, Values(8, kNo)},
      // N = 0: running, the newest among equal extremes.
      {"HHVBARS(C,0)", {5, 3, 5, 2, 1, 4, 4, 0}, {}, {0, 1, 0, 1, 2, 3, 4, 5}},
      {"LLVBARS(C,0)", {2, 1, 3, 1, 1, 5}, {}, {0, 0, 1, 0, 0, 1}},
  });
}

TEST(FormulaEvaluatorFunctions, Averages) {
  // EMA(C,3) uses the weight 2/(3+1) = 0.5, seeded with bar 0's close: 0.5·4 + 0.5·2 = 3, then
  // 4.5, then 6.25. SMA(C,3,1) gives (6 + 2·3)/3 = 4, then (9 + 2·4)/3 = 17/3. M ≥ N or M = 0
  // gives no values.
  RunTable({
      {"MA(C,3)", {1, 2, 3, 4, 5, 6}, {}, {kNo, kNo, 2, 3, 4, 5}},
      {"MA(C,6)", {1, 2, 3, 4, 5, 6}, {}, {kNo, kNo, kNo, kNo, kNo, 3.5f}},
      {"MA(C,7)", {1, 2, 3, 4, 5, 6}, {}, Values(6, kNo)},
      {"MA(C,0)", {1, 2, 3}, {}, Values(3, kNo)},
      {"MA(REF(C,2),2)", {1, 2, 3, 4, 5, 6}, {}, {kNo, kNo, kNo, 1.5f, 2.5f, 3.5f}},
      {"EMA(C,3)", {2, 4, 6, 8}, {}, {kNo, 3, 4.5f, 6.25f}},
      {"EMA(C,0)", {2, 4, 6, 8}, {}, Values(4, kNo)},
      {"EMA(C,3)", {2}, {}, {kNo}},
      {"EMA(REF(C,1),3)", {2, 4, 6, 8}, {}, {kNo, kNo, 3, 4.5f}},
      {"SMA(C,3,1)", {3, 6, 9, 3}, {}, {kNo, 4, 17.0f / 3, 43.0f / 9}},
      {"SMA(C,3,3)", {3, 6, 9, 3}, {}, Values(4, kNo)},
      {"SMA(C,2,0)", {3, 6, 9, 3}, {}, Values(4, kNo)},
  });
}

TEST(FormulaEvaluatorFunctions, BarCounting) {
  // SUMBARS(C,6) at bar 2 adds 3+2+1 = 6 and reaches bar 0, two bars back; at bar 3, 4+3 = 7 ≥ 6
  // gives 1. FILTER(C,2) keeps a true bar and clears the next two: bars 0, 3 and 6 remain.
  RunTable({
      {"BARSCOUNT(C)", {5, 5, 5}, {}, {1, 2, 3}},
      {"BARSCOUNT(REF(C,2))", {5, 5, 5, 5, 5}, {}, {kNo, kNo, 1, 2, 3}},
      {"BARSSINCE(C>3)", {1, 5, 2, 6}, {}, {kNo, 0, 1, 2}},
      {"BARSSINCE(C>9)", {1, 5, 2, 6}, {}, Values(4, kNo)},
      {"BARSLAST(C>3)", {1, 5, 2, 6, 1}, {}, {kNo, 0, 1, 0, 1}},
      {"BARSLAST(C>9)", {1, 5, 2, 6, 1}, {}, Values(5, kNo)},
      // Stops at the first bar (from the end) that cannot reach the sum.
      {"SUMBARS(C,6)", {1, 2, 3, 4, 5}, {}, {kNo, kNo, 2, 1, 1}},
      {"SUMBARS(C,3)", {1, 2, 3, 4, 5}, {}, {kNo, 1, 0, 0, 0}},
      // The threshold is not made a count: 5.5 needs bars 0..2 at bar 2.
      {"SUMBARS(C,5.5)", {1, 2, 3, 4, 5}, {}, {kNo, kNo, 2, 1, 1}},
      {"SUMBARS(C,100)", {1, 2, 3, 4, 5}, {}, Values(5, kNo)},
      {"FILTER(C,2)", {1, 1, 0, 1, 0.5f, 1, 1, 2}, {}, {1, 0, 0, 1, 0, 0, 1, 0}},
      {"FILTER(C,1)", {0.5f, 1, 1, 0, 1, 1, 0, 1}, {}, {0, 1, 0, 0, 1, 0, 0, 1}},
      {"FILTER(C,0)", {0.5f, 1, -1, 0, 1.5f}, {}, {0, 1, 0, 0, 1}},
      {"BACKSET(C,2)", {0, 0, 1, 0, 0, 1}, {}, {0, 1, 1, 0, 1, 1}},
      // A true bar before b + N - 1 marks nothing.
      {"BACKSET(C,3)", {1, 0, 0, 1, 0, 0}, {}, {0, 1, 1, 1, 0, 0}},
      {"BACKSET(C,6)", {1, 0, 0, 0, 0, 0}, {}, {0, 0, 0, 0, 0, 0}},
      {"BACKSET(C,7)", {1, 0, 0, 0, 0, 1}, {}, Values(6, kNo)},
      {"BACKSET(C,0)", {1, 0, 0, 0, 0, 1}, {}, Values(6, kNo)},
  });
}

TEST(FormulaEvaluatorFunctions, LogicAndArithmetic) {
  // LONGCROSS(C,3,2) fires at bar 3, where bars 1 and 2 lay below 3, but not at bar 5, which has
  // only one bar below before it. NOT(0.5) is 1 because 0.5 truncates to false. RANGE is strictly
  // between its bounds in the given order; BETWEEN accepts either order.
  RunTable({
      {"CROSS(C,3)", {1, 3, 2, 4, 3}, {}, {0, 1, 0, 1, 0}},
      {"CROSS(REF(C,1),2)", {1, 1, 3, 3}, {}, {kNo, 0, 0, 1}},
      {"LONGCROSS(C,3,2)", {1, 1, 1, 5, 1, 5, 2, 5}, {}, {0, 0, 0, 1, 0, 0, 0, 0}},
      {"LONGCROSS(C,3,1)", {1, 1, 1, 5, 1, 5, 2, 5}, {}, {0, 0, 0, 1, 0, 1, 0, 1}},
      {"LONGCROSS(C,3,5)", {1, 1, 1, 5, 1, 5, 2, 5}, {}, {0, 0, 0, 1, 0, 0, 0, 0}},
      {"LONGCROSS(C,3,0)", {1, 1, 1, 5}, {}, {0, 0, 0, 0}},
      {"NOT(C)", {0, 0.5f, -0.5f, 1, -2}, {}, {1, 1, 1, 0, 0}},
      {"NOT(0.5)", {1, 2}, {}, {1, 1}},
      {"SGN(C)", {-2, 0, 3}, {}, {-1, 0, 1}},
      {"ABS(C)", {-2, 0, 3}, {}, {2, 0, 3}},
      {"REVERSE(C)", {-2, 0, 3}, {}, {2, 0, -3}},
      {"BETWEEN(C,1,3)", {0, 1, 2, 3, 4}, {}, {0, 0, 1, 0, 0}},
      {"BETWEEN(C,3,1)", {0, 1, 2, 3, 4}, {}, {0, 0, 1, 0, 0}},
      {"RANGE(C,1,3)", {0, 1, 2, 3, 4}, {}, {0, 0, 1, 0, 0}},
      {"RANGE(C,3,1)", {0, 1, 2, 3, 4}, {}, {0, 0, 0, 0, 0}},
      {"IF(C>O,C,O)", {1, 5, 3}, {2, 2, 2}, {2, 5, 3}},
      {"IF(REF(C,1),C,REF(C,2))", {1, 0, 3, 4}, {}, {kNo, kNo, 1, 4}},
      {"CEILING(C)", {1.5f, -1.5f, 2, -0.2f}, {}, {2, -1, 2, 0}},
      {"FLOOR(C)", {1.5f, -1.5f, 2, -0.2f}, {}, {1, -2, 2, -1}},
      {"INTPART(C)", {1.5f, -1.5f, 2, -0.2f}, {}, {1, -1, 2, 0}},
      {"INTPART(-1.5)", {1}, {}, {-1}},
      {"MOD(-7,3)", {1}, {}, {-1}},
      {"MOD(5.95,2.5)", {1}, {}, {1}},
      {"MAX(C,3)", {1, 5, 3}, {}, {3, 5, 3}},
      {"MIN(C,3)", {1, 5, 3}, {}, {1, 3, 3}},
      {"SQRT(C)+LOG(100)+LN(1)", {4, 9}, {}, {4, 5}},
  });
}

// Traced at bar 2 over {1, 2, 4}: the mean is 7/3 and DEVSQ is 14/3. VAR divides by 2 (2.333) and
// VARP by 3. AVEDEV is 10/9. SLOPE through (0,1), (1,3), (2,2) is 0.5, and FORCAST = 2 + 0.5·(2 −
// 1) = 2.5.
TEST(FormulaEvaluatorFunctions, Statistics) {
  const Values x = {1, 2, 4, 7};
  RunTable({
      {"STD(C,3)", x, {}, {kNo, kNo, 1.5275252f, 2.5166115f}},
      {"STDP(C,3)", x, {}, {kNo, kNo, 1.2472191f, 2.0548047f}},
      {"VAR(C,3)", x, {}, {kNo, kNo, 2.3333333f, 6.3333333f}},
      {"VARP(C,3)", x, {}, {kNo, kNo, 1.5555556f, 4.2222222f}},
      {"AVEDEV(C,3)", x, {}, {kNo, kNo, 1.1111111f, 1.7777778f}},
      {"DEVSQ(C,3)", x, {}, {kNo, kNo, 4.6666667f, 12.666667f}},
      {"STD(C,5)", x, {}, Values(4, kNo)},
      {"DEVSQ(C,0)", x, {}, Values(4, kNo)},
      {"STDP(C,8)", {2, 4, 4, 4, 5, 5, 7, 9}, {}, {kNo, kNo, kNo, kNo, kNo, kNo, kNo, 2}},
      {"VAR(C,8)", {2, 4, 4, 4, 5, 5, 7, 9}, {}, {kNo, kNo, kNo, kNo, kNo, kNo, kNo, 32.0f / 7}},
      {"AVEDEV(C,8)", {2, 4, 4, 4, 5, 5, 7, 9}, {}, {kNo, kNo, kNo, kNo, kNo, kNo, kNo, 1.5f}},
      {"STD(REF(C,1),2)", x, {}, {kNo, kNo, 0.70710678f, 1.4142136f}},
      // Least squares over the last 3 bars, abscissa = bar index.
      {"SLOPE(C,3)", {1, 3, 2, 5, 4}, {}, {kNo, kNo, 0.5f, 1, 1}},
      {"FORCAST(C,3)", {1, 3, 2, 5, 4}, {}, {kNo, kNo, 2.5f, 13.0f / 3, 14.0f / 3}},
      {"SLOPE(C,6)", {1, 3, 2, 5, 4}, {}, Values(5, kNo)},
      {"FORCAST(REF(C,1),2)", {1, 3, 2, 5, 4}, {}, {kNo, kNo, 3, 2, 5}},
  });
}

TEST(FormulaEvaluatorFunctions, ZigZag) {
  // 10 %: peak at bar 2 (12), trough at bar 4 (9), the last bar is the final pivot.
  const Values c = {10, 10.5f, 12, 11.5f, 9, 9.5f, 10.5f};
  // Between pivots the values are straight lines: bar 1 is halfway from 10 to 12, so 11; bar 3 is
  // 10.5; bar 5 is halfway from 9 to 10.5, so 9.75.
  const Values zig = {10, 11, 12, 10.5f, 9, 9.75f, 10.5f};
  // A price field of 4 or a percentage of 0 gives no values rather than an error code.
  RunTable({
      {"ZIG(3,10)", c, {}, zig},
      {"ZIG(C,10)", c, {}, zig},
      // Opens are 1 below the closes: the price field selects them.
      {"ZIG(0,10)", c, {9, 9.5f, 11, 10.5f, 8, 8.5f, 9.5f}, {9, 10, 11, 9.5f, 8, 8.75f, 9.5f}},
      // From b = 1; the going-down candidate at bar 5 ends it, then a line to the last bar.
      {"ZIG(REF(C,1),10)", c, {}, {kNo, 10, 11, 12, 10.5f, 9, 9.5f}},
      {"ZIG(4,10)", c, {}, Values(7, kNo)},
      {"ZIG(3,0)", c, {}, Values(7, kNo)},
  });
}

TEST(FormulaEvaluatorFunctions, PeaksAndTroughs) {
  // 10 %: peaks (2, 12) and (7, 13); troughs (4, 9) and the final (8, 11).
  const Values c = {10, 10.5f, 12, 11.5f, 9, 9.5f, 10.5f, 13, 11, 12};
  // PEAKBARS counts bars since the chosen peak: 0 at bar 7, the new peak, and 5 at bar 7 for the
  // older peak at bar 2.
  RunTable({
      {"PEAK(C,10,1)", c, {}, {kNo, kNo, 12, 12, 12, 12, 12, 13, 13, 13}},
      {"PEAK(3,10,1)", c, {}, {kNo, kNo, 12, 12, 12, 12, 12, 13, 13, 13}},
      {"PEAK(C,10,2)", c, {}, {kNo, kNo, kNo, kNo, kNo, kNo, kNo, 12, 12, 12}},
      {"PEAK(C,10,3)", c, {}, Values(10, kNo)},
      {"PEAKBARS(C,10,1)", c, {}, {kNo, kNo, 0, 1, 2, 3, 4, 0, 1, 2}},
      {"PEAKBARS(C,10,2)", c, {}, {kNo, kNo, kNo, kNo, kNo, kNo, kNo, 5, 6, 7}},
      {"TROUGH(C,10,1)", c, {}, {kNo, kNo, kNo, kNo, 9, 9, 9, 9, 11, 11}},
      {"TROUGH(C,10,2)", c, {}, {kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, 9, 9}},
      {"TROUGHBARS(C,10,1)", c, {}, {kNo, kNo, kNo, kNo, 0, 1, 2, 3, 0, 1}},
      {"TROUGHBARS(C,10,2)", c, {}, {kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, 4, 5}},
      {"PEAK(C,10,0)", c, {}, Values(10, kNo)},
      {"PEAK(C,0,1)", c, {}, Values(10, kNo)},
      {"PEAK(7,10,1)", c, {}, Values(10, kNo)},
  });
}

TEST(FormulaEvaluatorFunctions, ParabolicStop) {
  // Builds bars that move one point per bar, with high = low + 2 and close = low + 1; rising from
  // a low of 10, or falling from a low of 30.
  auto bars = [](bool rising, int count) {
    Values c, h, l;
    for (int i = 0; i < count; ++i) {
      const float base = rising ? static_cast<float>(i) : -static_cast<float>(i);
      l.push_back(rising ? 10 + base : 30 + base);
      h.push_back(l.back() + 2);
      c.push_back(l.back() + 1);
    }
    return MakeBars(c, c, h, l);
  };
  Values rise(12, kNo), riseTurn(12, kNo), fall(12, kNo), fallTurn(12, kNo);
  rise[10] = 10;      // the lowest low of bars 0..10
  rise[11] = 10.52f;  // AF 0.04 toward the new extreme 23
  riseTurn[10] = 1;
  riseTurn[11] = 0;
  fall[10] = 32;      // the highest high of bars 0..10
  fall[11] = 31.48f;  // AF 0.04 toward the new extreme 19
  fallTurn[10] = -1;
  fallTurn[11] = 0;
  ExpectFirstLine(RunText("SAR(10,2,20)", bars(true, 12)), rise);
  ExpectFirstLine(RunText("SARTURN(10,2,20)", bars(true, 12)), riseTurn);
  ExpectFirstLine(RunText("SAR(10,2,20)", bars(false, 12)), fall);
  ExpectFirstLine(RunText("SARTURN(10,2,20)", bars(false, 12)), fallTurn);
  // A series in place of the window count, or a step of 0, gives no values on any bar.
  ExpectFirstLine(RunText("SAR(C,2,20)", bars(true, 12)), Values(12, kNo));
  ExpectFirstLine(RunText("SAR(10,0,20)", bars(true, 12)), Values(12, kNo));
}

// DATE is (year − 1900)·10000 + month·100 + day, and WEEKDAY counts Sunday as 0. In the daily
// period HOUR, MINUTE and TIME are 0 even though the bars carry an afternoon time.
TEST(FormulaEvaluatorFunctions, CalendarInTheDayPeriod) {
  ShanghaiTime tz;
  std::vector<KLineRecord> bars = MakeBars({1, 2, 3, 4});
  // 15:00 on 2023-12-30 (Sat), 2023-12-31 (Sun), 2024-01-01 (Mon), 2024-02-29 (Thu).
  const int32_t times[] = {1703919600, 1704006000, 1704092400, 1709190000};
  for (size_t i = 0; i < bars.size(); ++i) bars[i].time = times[i];
  const std::pair<const char*, Values> cases[] = {
      {"DAY", {30, 31, 1, 29}},
      {"WEEKDAY", {6, 0, 1, 4}},
      {"MONTH", {12, 12, 1, 2}},
      {"YEAR", {2023, 2023, 2024, 2024}},
      {"DATE", {1231230, 1231231, 1240101, 1240229}},
      {"HOUR", {0, 0, 0, 0}},
      {"MINUTE", {0, 0, 0, 0}},
      {"TIME", {0, 0, 0, 0}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    ExpectFirstLine(RunText(text, bars), want);
  }
  RunSetup week;
  week.period = kPeriodWeek;
  // The weekly period also reports HOUR as 0.
  ExpectFirstLine(RunText("HOUR", bars, week), {0, 0, 0, 0});
}

// In minute periods TIME keeps the seconds: 13:05:07 gives 130507.
TEST(FormulaEvaluatorFunctions, CalendarInMinutePeriods) {
  ShanghaiTime tz;
  std::vector<KLineRecord> bars = MakeBars({1, 2});
  bars[0].time = 1709256660;  // 2024-03-01 09:31:00
  bars[1].time = 1709269507;  // 2024-03-01 13:05:07
  RunSetup s;
  s.period = kPeriodMin5;
  const std::pair<const char*, Values> cases[] = {
      {"HOUR", {9, 13}}, {"MINUTE", {31, 5}}, {"TIME", {93100, 130507}},
      {"DATE", {1240301, 1240301}}, {"WEEKDAY", {5, 5}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    ExpectFirstLine(RunText(text, bars, s), want);
  }
}

// ISUP, ISEQUAL and ISDOWN compare close with open, and H and L come from MakeBars' max/min rule.
TEST(FormulaEvaluatorFunctions, BarFields) {
  RunTable({
      {"ISUP", {2, 2, 1}, {1, 2, 3}, {1, 0, 0}},
      {"ISEQUAL", {2, 2, 1}, {1, 2, 3}, {0, 1, 0}},
      {"ISDOWN", {2, 2, 1}, {1, 2, 3}, {0, 0, 1}},
      {"O", {2, 2, 1}, {1, 2, 3}, {1, 2, 3}},
      {"H", {2, 2, 1}, {1, 2, 3}, {2, 2, 3}},
      {"L", {2, 2, 1}, {1, 2, 3}, {1, 2, 1}},
      {"VOL", {2, 2, 1}, {1, 2, 3}, {100, 200, 300}},
      {"AMOUNT", {2, 2, 1}, {1, 2, 3}, {1000, 2000, 3000}},
  });
}

TEST(FormulaEvaluatorFunctions, TickRecordFunctions) {
  InstrumentInfo inst;
  inst.SetCode("IF01");
  // price, volume, bid, ask: at the ask, at the bid, between, above the ask.
  const float ticks[4][4] = {{10, 5, 9.9f, 10}, {9.9f, 3, 9.9f, 10}, {9.95f, 2, 9.9f, 10}, {10.1f, 4, 9.9f, 10}};
  Values closes;
  for (const auto& t : ticks) {
    TickRecord r;
    r.price = t[0];
    r.volume = t[1];
    r.bid = t[2];
    r.ask = t[3];
    inst.ticks.push_back(r);
    closes.push_back(t[0]);
  }
  const auto bars = MakeBars(closes);
  RunSetup s;
  s.period = kPeriodTick;
  s.inst = &inst;
  // BUYVOL takes the volume when the price is at or above the ask, and SELLVOL when it is at the
  // bid; a price between the two gives 0 on both. ISBUYORDER flags the same bars as BUYVOL.
  const std::pair<const char*, Values> cases[] = {
      {"BUYVOL", {5, 0, 0, 4}},
      {"SELLVOL", {0, 3, 0, 0}},
      {"ISBUYORDER", {1, 0, 0, 1}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    ExpectFirstLine(RunText(text, bars, s), want);
    // Without tick records: no values.
    InstrumentInfo bare;
    // A fresh InstrumentInfo has no tick records, so the run succeeds but every bar is empty.
    RunSetup noTicks = s;
    noTicks.inst = &bare;
    ExpectFirstLine(RunText(text, bars, noTicks), Values(4, kNo));
  }
}

TEST(FormulaEvaluatorFunctions, QuoteValues) {
  InstrumentInfo inst;
  inst.SetCode("IF01");
  inst.quote[21] = 9.9f;     // bid 1
  inst.quote[22] = 9.8f;     // bid 2
  inst.quote[23] = -9999;    // bid 3: no value
  inst.quote[24] = 11;       // bid volume 1
  inst.quote[26] = -9998.5f;  // bid volume 3: above the no-value mark
  inst.quote[15] = 10.1f;    // ask 1
  inst.quote[18] = 7;        // ask volume 1
  // ask volume 3 keeps the instrument's own no-value mark
  RunSetup s;
  s.period = kPeriodTick;
  s.inst = &inst;
  const auto bars = MakeBars({1, 2, 3});
  // A level of 1.95 reads level 2. Both the -9999 slot and the untouched ask-volume slot come out
  // as 10, while -9998.5 passes through unchanged.
  const std::pair<const char*, float> cases[] = {
      {"BIDPRICE(1)", 9.9f}, {"BIDPRICE(2)", 9.8f}, {"BIDPRICE(1.95)", 9.8f}, {"BIDPRICE(3)", 10},
      {"BIDVOL(1)", 11},     {"BIDVOL(3)", -9998.5f}, {"ASKPRICE(1)", 10.1f}, {"ASKVOL(1)", 7},
      {"ASKVOL(3)", 10},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    ExpectFirstLine(RunText(text, bars, s), Constant(3, want));
  }
  // EXTDATA gives the same constant 10 on the plain instrument in the daily period.
  ExpectFirstLine(RunText("EXTDATA(1)", bars), Constant(3, 10));
}

// ---- availability ----------------------------------------------------------------

TEST(FormulaEvaluatorAvailability, CodesInOrder) {
  InstrumentInfo index;
  index.SetCode("IDX");
  index.indexFlag = 1;
  constexpr int kAllMinuteToYear = 0x7FF8;  // periods 3..14
  struct Row {
    int16_t flags;
    int mask;
    int32_t period;
    bool isIndex;
    int32_t want;
  };
  const Row rows[] = {
      {0, 0, kPeriodDay, false, 0},
      {0x08, 0, kPeriodDay, false, kRunTickOnly},
      {0x08, 0, kPeriodTick, false, 0},
      {0x10, 0, kPeriodMin1, false, kRunDailyOnly},
      {0x10, 0, kPeriodDay, false, 0},
      {0x18, 0, kPeriodMin1, false, kRunDailyOnly},  // the later check wins
      {0, 1 << kPeriodMin5, kPeriodMin5, false, kRunPeriodExcluded},
      {0, 1 << kPeriodMin5, kPeriodDay, false, 0},
      {0, 1 << kPeriodTick, kPeriodTick, false, kRunNotTick},
      {0, kAllMinuteToYear, kPeriodMin5, false, kRunTickOnly},
      {0, kAllMinuteToYear, kPeriodTick, false, 0},
      {0x08, 1 << kPeriodDay, kPeriodDay, false, kRunPeriodExcluded},
      {0x08, kAllMinuteToYear, kPeriodDay, false, kRunTickOnly},
      {0x10, 1 << kPeriodMin1, kPeriodMin1, false, kRunPeriodExcluded},
      {0x20, 0, kPeriodDay, false, kRunIndexOnly},
      {0x20, 0, kPeriodDay, true, 0},
      {0x40, 0, kPeriodDay, true, kRunInstrumentOnly},
      {0x40, 0, kPeriodDay, false, 0},
      {0x30, 1 << kPeriodMin1, kPeriodMin1, false, kRunIndexOnly},
      {0x60, 0, kPeriodDay, false, kRunIndexOnly},
      {0x60, 0, kPeriodDay, true, kRunInstrumentOnly},
      {0x48, 1 << kPeriodDay, kPeriodDay, true, kRunInstrumentOnly},
  };
  const auto bars = MakeBars({1, 2, 3});
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << r.flags << " mask 0x" << r.mask << std::dec
                                    << " period " << r.period << (r.isIndex ? " index" : ""));
    std::unique_ptr<CFormula> f = Compile("X:C;");
    // The flags are overwritten after compiling, so whatever the compiler set plays no part here.
    f->availability = r.flags;
    f->excludedPeriods = static_cast<int16_t>(r.mask);
    RunSetup s;
    s.period = r.period;
    s.inst = r.isIndex ? &index : nullptr;
    const Outcome o = Evaluate(*f, bars, s);
    EXPECT_EQ(o.code, r.want);
    // A nonzero code always comes with an empty output list.
    EXPECT_EQ(o.lines.empty(), r.want != 0);
  }
}

// No flags are set by hand here: compiling a tick or quote function gives the formula its own
// period mask and tick-only flag.
TEST(FormulaEvaluatorAvailability, CompiledTickFunctionsAreTickOnly) {
  const auto bars = MakeBars({1, 2});
  RunSetup minute;
  minute.period = kPeriodMin1;
  EXPECT_EQ(RunText("X:BUYVOL;", bars, minute).code, kRunPeriodExcluded);
  RunSetup week;
  week.period = kPeriodWeek;
  EXPECT_EQ(RunText("X:ASKVOL(1);", bars, week).code, kRunPeriodExcluded);
  RunSetup month;
  month.period = kPeriodMonth;  // not excluded, but still tick only
  EXPECT_EQ(RunText("X:ASKVOL(1);", bars, month).code, kRunTickOnly);
  EXPECT_EQ(RunText("X:EXTDATA(1);", bars, minute).code, kRunPeriodExcluded);
}

// ---- output list -----------------------------------------------------------------

TEST(FormulaEvaluatorOutputs, NamesStylesAndConstants) {
  const auto bars = MakeBars({1, 2, 3});
  // B:= is an intermediate and is not listed. The bare 3 becomes an unnamed constant line. STICK
  // gives style 2, CIRCLEDOT 7, and the default is 1. D is B+1, so 3, 5, 7.
  const Outcome o = RunText("A:C; B:=C*2; 3; D:B+1,STICK; E:5; C+O,CIRCLEDOT;", bars);
  ASSERT_EQ(o.code, 0);
  ASSERT_EQ(o.lines.size(), 5u);
  const std::pair<const char*, int16_t> want[] = {{"A", 1}, {"", 1}, {"D", 2}, {"E", 1}, {"", 7}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(o.lines[i].name, want[i].first);
    EXPECT_EQ(o.lines[i].style, want[i].second);
    EXPECT_FALSE(o.lines[i].isDrawing);
  }
  ExpectSeries(o.lines[0].values, {1, 2, 3});
  ExpectSeries(o.lines[1].values, {3, 3, 3});  // a number becomes a constant series
  ExpectSeries(o.lines[2].values, {3, 5, 7});
  ExpectSeries(o.lines[3].values, {5, 5, 5});
  ExpectSeries(o.lines[4].values, {2, 4, 6});
}

TEST(FormulaEvaluatorOutputs, StyleAndNameComeFromTheDefinitions) {
  // Names and styles are edited after compilation; the evaluator reports what the output
  // definitions hold, not what the source text says.
  std::unique_ptr<CFormula> f = Compile("X:C; Y:O;");
  ASSERT_EQ(f->outputs.size(), 2u);
  f->outputs[0].style = 6;
  f->outputs[1].name = "ZZ";
  const Outcome o = Evaluate(*f, MakeBars({1, 2}));
  ASSERT_EQ(o.code, 0);
  ASSERT_EQ(o.lines.size(), 2u);
  EXPECT_EQ(o.lines[0].name, "X");
  EXPECT_EQ(o.lines[0].style, 6);
  EXPECT_EQ(o.lines[1].name, "ZZ");
}

TEST(FormulaEvaluatorOutputs, FindOutputAndRepeatedEvaluation) {
  std::unique_ptr<CFormula> f = Compile("A:C; B:C*10;");
  const auto bars = MakeBars({1, 2});
  FormulaEvaluator ev;
  ev.SetInstrument(&PlainInstrument());
  ev.SetData(bars.data(), 2, kPeriodDay);
  ev.SetFormula(f.get());
  ASSERT_EQ(ev.Evaluate(), 0);
  // A second run on the same evaluator replaces the list, so two lines remain, not four.
  ASSERT_EQ(ev.Evaluate(), 0);  // the list is replaced, not appended to
  ASSERT_EQ(ev.Outputs().size(), 2u);
  ASSERT_NE(ev.FindOutput("B"), nullptr);
  ExpectSeries(ev.FindOutput("B")->values, {10, 20});
  EXPECT_EQ(ev.FindOutput("Q"), nullptr);
  // Changing the formula after SetFormula takes effect at the next Evaluate, so the evaluator
  // reads the formula when it runs, and the failed run clears the earlier outputs.
  f->availability = 0x20;
  EXPECT_EQ(ev.Evaluate(), kRunIndexOnly);
  EXPECT_TRUE(ev.Outputs().empty());
}

// A drawing line's own values series has a count of 1 and no first valid index; the drawn data
// lives in drawing.series, with the trailing number in drawing.parameter.
void ExpectDrawingLine(const FormulaLine& l, int32_t kind) {
  EXPECT_TRUE(l.isDrawing);
  EXPECT_EQ(l.drawing.kind, kind);
  EXPECT_EQ(l.values.count, 1);
  EXPECT_EQ(l.values.firstValid, -1);
}

TEST(FormulaEvaluatorOutputs, DrawingFunctions) {
  // C>O: 0 1 0 1
  const auto bars = MakeBars({1, 3, 2, 4}, {2, 2, 3, 3});
  const Values up = {0, 1, 0, 1}, down = {1, 0, 1, 0};
  const Values c = {1, 3, 2, 4}, o = {2, 2, 3, 3}, h = {2, 3, 3, 4}, l = {1, 2, 2, 3};
  {
    SCOPED_TRACE("DRAWICON");
    const Outcome r = RunText("DRAWICON(C>O,L,3);", bars);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    ExpectDrawingLine(r.lines[0], kDrawIcon);
    ExpectSeries(r.lines[0].drawing.series[0], up);
    ExpectSeries(r.lines[0].drawing.series[1], l);
    EXPECT_EQ(r.lines[0].drawing.parameter, 3);
  }
  {
    SCOPED_TRACE("DRAWLINE");
    const Outcome r = RunText("DRAWLINE(C>O,H,C<O,L,1);", bars);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    ExpectDrawingLine(r.lines[0], kDrawLine);
    ExpectSeries(r.lines[0].drawing.series[0], up);
    ExpectSeries(r.lines[0].drawing.series[1], h);
    ExpectSeries(r.lines[0].drawing.series[2], down);
    ExpectSeries(r.lines[0].drawing.series[3], l);
    EXPECT_EQ(r.lines[0].drawing.parameter, 1);
  }
  {
    SCOPED_TRACE("POLYLINE");
    const Outcome r = RunText("POLYLINE(C>O,C);", bars);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    ExpectDrawingLine(r.lines[0], kDrawPolyline);
    ExpectSeries(r.lines[0].drawing.series[0], up);
    ExpectSeries(r.lines[0].drawing.series[1], c);
  }
  {
    SCOPED_TRACE("STICKLINE");
    const Outcome r = RunText("STICKLINE(C>O,O,C,2,1);", bars);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    ExpectDrawingLine(r.lines[0], kDrawStickLine);
    ExpectSeries(r.lines[0].drawing.series[0], up);
    ExpectSeries(r.lines[0].drawing.series[1], o);
    ExpectSeries(r.lines[0].drawing.series[2], c);
    ExpectSeries(r.lines[0].drawing.series[3], Constant(4, 2));  // a number becomes a constant series
    EXPECT_EQ(r.lines[0].drawing.parameter, 1);
  }
  {
    SCOPED_TRACE("DRAWNUMBER");
    const Outcome r = RunText("DRAWNUMBER(C>O,H,C*2,2);", bars);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    ExpectDrawingLine(r.lines[0], kDrawNumber);
    ExpectSeries(r.lines[0].drawing.series[0], up);
    ExpectSeries(r.lines[0].drawing.series[1], h);
    ExpectSeries(r.lines[0].drawing.series[2], {2, 6, 4, 8});
    EXPECT_EQ(r.lines[0].drawing.parameter, 2);
  }
  {
    SCOPED_TRACE("DRAWTEXT");
    // Value lines and drawing lines are listed in source order. A number where a series is
    // expected becomes a constant series, as the 5 in the second DRAWTEXT shows.
    const Outcome r = RunText("A:C; DRAWTEXT(C>O,L,'UP'); B:O; DRAWTEXT(C<O,5,'DOWN');", bars);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0].name, "A");
    EXPECT_FALSE(r.lines[0].isDrawing);
    ExpectDrawingLine(r.lines[1], kDrawText);
    ExpectSeries(r.lines[1].drawing.series[0], up);
    ExpectSeries(r.lines[1].drawing.series[1], l);
    EXPECT_EQ(r.lines[1].drawing.text, "UP");
    EXPECT_EQ(r.lines[2].name, "B");
    EXPECT_FALSE(r.lines[2].isDrawing);
    ExpectSeries(r.lines[2].values, o);
    ExpectDrawingLine(r.lines[3], kDrawText);
    ExpectSeries(r.lines[3].drawing.series[0], down);
    ExpectSeries(r.lines[3].drawing.series[1], Constant(4, 5));
    EXPECT_EQ(r.lines[3].drawing.text, "DOWN");
  }
}

TEST(FormulaEvaluatorOutputs, DrawingFromAnIntermediateStatementIsReported) {
  // The store after a drawing function always appends a drawing output.
  const Outcome r = RunText("D:=DRAWICON(C>O,L,1); X:C;", MakeBars({1, 3}, {2, 2}));
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 2u);
  ExpectDrawingLine(r.lines[0], kDrawIcon);
  EXPECT_FALSE(r.lines[1].isDrawing);
  EXPECT_EQ(r.lines[1].name, "X");
}

// ---- references -----------------------------------------------------------------

// MAF(N = 3): X = MA(C,N), Y = C*2. DUP: two lines both named A (C, then O).
// UNN: an unnamed line and X. NEST refers to MAF. IDX is index-only.
class FormulaEvaluatorReferences : public testing::Test {
 protected:
  void SetUp() override {
    // N defaults to 3 for MAF; references can override it with an argument.
    Store(env, kFormulaIndicator, "MAF", "X:MA(C,N); Y:C*2;", {{"N", 3}});
    CFormula& dup = Store(env, kFormulaIndicator, "DUP", "A:C; B:O;");
    // Store returns a reference to the stored formula, so renaming its second output to A gives
    // DUP two lines with the same name.
    dup.outputs[1].name = "A";
    Store(env, kFormulaIndicator, "UNN", "C+1; X:C;");
    // NEST is stored after MAF, so compiling its reference finds MAF.
    Store(env, kFormulaIndicator, "NEST", "Z:\"MAF.X\"; W:C;");
    // The flag is set on the stored copy after compiling, so references to IDX compile but fail
    // when run.
    Store(env, kFormulaIndicator, "IDX", "X:C;").availability = 0x20;
    Store(env, kFormulaIndicator, "GONE", "X:C;");
    // The other kinds are reached through the EXPLORER. and SYSTEM. prefixes in FormulaLines.
    Store(env, kFormulaExploration, "EXP", "X:C>O;");
    Store(env, kFormulaTradeSystem, "SYS", "ENTERLONG:C<O; EXITLONG:C>O;");
  }

  // Runs with the fixture's environment, so references resolve at evaluation time as well.
  RunSetup WithEnv() const {
    RunSetup s;
    s.env = &env;
    return s;
  }

  TestEnvironment env;
  const Values c = {1, 3, 2, 4, 6};
  const Values o = {2, 2, 3, 3, 3};
};

TEST_F(FormulaEvaluatorReferences, FormulaLines) {
  const auto bars = MakeBars(c, o);
  // Traced: "MAF.X"(2) at bar 1 is (1+3)/2 = 2. With 1+3 as N = 4, bar 3 gives (1+3+2+4)/4 = 2.5.
  // "MAF.Y"+1 at bar 1 is 6+1 = 7. A missing line or a nested reference gives no values, but the
  // run still succeeds.
  const std::pair<const char*, Values> cases[] = {
      {"R:\"MAF.X\";", {kNo, kNo, 2, 3, 4}},
      {"R:\"MAF.X\"(2);", {kNo, 2, 2.5f, 3, 5}},  // the argument replaces N
      {"R:\"MAF.X\"(1+3);", {kNo, kNo, kNo, 2.5f, 3.75f}},
      {"R:\"MAF.Y\"+1;", {3, 7, 5, 9, 13}},
      {"R:\"maf.y\";", {2, 6, 4, 8, 12}},
      {"R:\"MAF.Q\";", Values(5, kNo)},  // no such line
      {"R:\"DUP.A\";", o},                // the last match
      {"R:\"UNN\";", {2, 4, 3, 5, 7}},    // no line name: the unnamed line
      {"R:\"NEST.Z\";", Values(5, kNo)},  // a reference inside a reference
      {"R:\"NEST.W\";", c},
      {"R:\"EXPLORER.EXP.X\";", {0, 1, 0, 1, 1}},
      {"R:\"SYSTEM.SYS.ENTERLONG\";", {1, 0, 1, 0, 0}},
      {"R:MA(\"MAF.Y\",2);", {kNo, 4, 5, 6, 10}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    ExpectFirstLine(RunText(text, bars, WithEnv()), want);
  }
}

TEST_F(FormulaEvaluatorReferences, CallerParametersAreItsOwn) {
  // The referenced formula's parameter does not leak into the caller's.
  const auto bars = MakeBars(c, o);
  // The caller's own N is 4, so S at bar 3 is (1+3+2+4)/4 = 2.5, while the reference uses 2.
  const Outcome r = RunText("R:\"MAF.X\"(2); S:MA(C,N);", bars, WithEnv(), {{"N", 4}});
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 2u);
  ExpectSeries(r.lines[0].values, {kNo, 2, 2.5f, 3, 5});
  ExpectSeries(r.lines[1].values, {kNo, kNo, kNo, 2.5f, 3.75f});
}

TEST_F(FormulaEvaluatorReferences, MissingFormulaAndRunCodes) {
  const auto bars = MakeBars(c, o);
  std::unique_ptr<CFormula> gone = Compile("R:\"GONE.X\";", {}, &env);
  // The formula is erased after compiling, so the failure comes from evaluation, not from the
  // compiler.
  env.formulas.erase({kFormulaIndicator, "GONE"});
  const Outcome missing = Evaluate(*gone, bars, WithEnv());
  EXPECT_EQ(missing.code, kRunFormulaDeleted);
  EXPECT_TRUE(missing.lines.empty());

  // No environment at all: nothing is found either.
  std::unique_ptr<CFormula> maf = Compile("R:\"MAF.X\";", {}, &env);
  EXPECT_EQ(Evaluate(*maf, bars).code, kRunFormulaDeleted);

  // A:C is valid, but the failing reference drops the whole run, so no lines are returned.
  const Outcome index = RunText("A:C; R:\"IDX.X\";", bars, WithEnv());
  EXPECT_EQ(index.code, kRunIndexOnly);
  EXPECT_TRUE(index.lines.empty());
}

TEST_F(FormulaEvaluatorReferences, OtherInstrumentByBarTime) {
  // The other instrument has no bar at day 0 and day 3.
  const auto bars = MakeBars(c, o);
  std::vector<KLineRecord> other;
  for (int day : {1, 2, 4}) {
    KLineRecord b;
    b.time = kFirstDay + day * kDaySeconds;
    b.open = 100.0f + static_cast<float>(day);
    b.high = 200.0f + static_cast<float>(day);
    b.low = 300.0f + static_cast<float>(day);
    b.close = 400.0f + static_cast<float>(day);
    b.volume = 500.0f + static_cast<float>(day);
    b.seventh = 600.0f + static_cast<float>(day);
    other.push_back(b);
  }
  // The other instrument has bars only on days 1, 2 and 4; day 0 has no earlier bar and therefore
  // no value.
  env.instruments["IF2406"] = other;
  // Day 3 takes day 2, the last earlier bar.
  const std::pair<const char*, Values> cases[] = {
      {"R:\"IF2406$OPEN\";", {kNo, 101, 102, 102, 104}},  {"R:\"IF2406$HIGH\";", {kNo, 201, 202, 202, 204}},
      {"R:\"IF2406$LOW\";", {kNo, 301, 302, 302, 304}},   {"R:\"IF2406$CLOSE\";", {kNo, 401, 402, 402, 404}},
      {"R:\"IF2406$VOL\";", {kNo, 501, 502, 502, 504}},   {"R:\"IF2406$AMOUNT\";", {kNo, 601, 602, 602, 604}},
      {"R:\"IF2406$CLOSE\"-C;", {kNo, 398, 400, 398, 398}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    ExpectFirstLine(RunText(text, bars, WithEnv()), want);
  }
  const Outcome unknown = RunText("A:C; R:\"XX99$CLOSE\";", bars, WithEnv());
  EXPECT_EQ(unknown.code, kRunInstrumentNotFound);
  EXPECT_TRUE(unknown.lines.empty());
}

TEST_F(FormulaEvaluatorReferences, ConcurrentEvaluationsOnTwoThreads) {
  // Each thread evaluates a caller whose reference runs on the reference
  // evaluator; a shared, unguarded one would mix the two computations.
  constexpr int kBars = 600;
  Values c1, c2;
  for (int i = 0; i < kBars; ++i) {
    c1.push_back(static_cast<float>(i % 17));
    c2.push_back(static_cast<float>(1000 + (i * 7) % 23));
  }
  const auto bars1 = MakeBars(c1), bars2 = MakeBars(c2);
  // Both callers reference the same stored MAF with different N, so a shared reference computation
  // would show up as wrong windows.
  std::unique_ptr<CFormula> f1 = Compile("R:\"MAF.X\"(2); S:\"MAF.Y\";", {}, &env);
  std::unique_ptr<CFormula> f2 = Compile("R:\"MAF.X\"(5); S:\"MAF.Y\";", {}, &env);
  // The expected results come from single-threaded runs before any thread starts.
  const Outcome want1 = Evaluate(*f1, bars1, WithEnv());
  const Outcome want2 = Evaluate(*f2, bars2, WithEnv());
  ASSERT_EQ(want1.code, 0);
  ASSERT_EQ(want2.code, 0);
  ASSERT_EQ(want1.lines.size(), 2u);
  // MA over 2 bars first has a value at bar 1, and over 5 bars at bar 4.
  ASSERT_EQ(want1.lines[0].values.firstValid, 1);
  ASSERT_EQ(want2.lines[0].values.firstValid, 4);
  EXPECT_FLOAT_EQ(want2.lines[0].values.At(kBars - 1), (c2[kBars - 5] + c2[kBars - 4] + c2[kBars - 3] + c2[kBars - 2] + c2[kBars - 1]) / 5);

  std::atomic<int> mismatches{0};
  // Each thread has its own evaluator but shares the environment, the stored formulas and
  // PlainInstrument. Values are compared with exact equality, since the same inputs must give the
  // same bits. The counter is atomic because both threads increment it.
  auto worker = [&](const CFormula& f, const std::vector<KLineRecord>& bars, const Outcome& want) {
    FormulaEvaluator ev(&env);
    ev.SetInstrument(&PlainInstrument());
    for (int round = 0; round < 200; ++round) {
      ev.SetData(bars.data(), static_cast<int32_t>(bars.size()), kPeriodDay);
      ev.SetFormula(&f);
      if (ev.Evaluate() != 0 || ev.Outputs().size() != want.lines.size()) {
        ++mismatches;
        continue;
      }
      for (size_t k = 0; k < want.lines.size(); ++k) {
        const ValueSeries& got = ev.Outputs()[k].values;
        const ValueSeries& exp = want.lines[k].values;
        if (got.firstValid != exp.firstValid || got.count != exp.count) {
          ++mismatches;
          // Skips this line's values and goes on to the next line.
          continue;
        }
        for (int32_t j = exp.firstValid; j < exp.count; ++j)
          if (got.At(j) != exp.At(j)) {
            ++mismatches;
            break;
          }
      }
    }
  };
  std::thread t1(worker, std::cref(*f1), std::cref(bars1), std::cref(want1));
  std::thread t2(worker, std::cref(*f2), std::cref(bars2), std::cref(want2));
  t1.join();
  t2.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---- hostile compiled code --------------------------------------------------------

FormulaInstruction Num(float v) { return FormulaInstruction::WithFloat(kOpNumber, v); }
// An opcode with a zero operand, used for the operators.
FormulaInstruction Op(int32_t op) { return FormulaInstruction::WithInt(op, 0); }
// Turns a function name into its table id. An unknown name fails the test and yields opcode 0,
// which the evaluator refuses.
FormulaInstruction Fn(std::string_view name) {
  const FunctionTableEntry* e = FindFunction(name);
  EXPECT_NE(e, nullptr) << name;
  return FormulaInstruction::WithInt(e ? e->id : 0, 0);
}
// Stores the top of the stack into output slot i.
FormulaInstruction Out(uint8_t i) { return FormulaInstruction::WithBytes(kOpStore, i, 0, 0); }

// Each hand-built instruction list must be refused with kRunBadCode and no lines, never run.
TEST(FormulaEvaluatorHostileCode, RefusedWithoutCrashing) {
  struct Row {
    const char* what;
    std::vector<FormulaInstruction> code;
    int32_t paramCount;
    size_t references;
    int32_t want;
  };
  const std::vector<Row> rows = {
      {"operator on an empty stack", {Op(kOpAdd)}, 0, 0, kRunBadCode},
      {"operator with one operand", {Num(1), Op(kOpDiv), Out(0)}, 0, 0, kRunBadCode},
      {"comparison with one operand", {Num(1), Op(kOpEq)}, 0, 0, kRunBadCode},
      {"function with too few arguments", {Num(1), Fn("MA"), Out(0)}, 0, 0, kRunBadCode},
      {"three-argument function on an empty stack", {Fn("IF"), Out(0)}, 0, 0, kRunBadCode},
      {"drawing with too few arguments", {Fn("C"), Fn("DRAWLINE"), Out(0)}, 0, 0, kRunBadCode},
      {"store on an empty stack", {Out(0)}, 0, 0, kRunBadCode},
      {"variable never stored", {FormulaInstruction::WithBytes(kOpVariable, 3), Out(0)}, 0, 0, kRunBadCode},
      {"last variable never stored", {FormulaInstruction::WithBytes(kOpVariable, 255), Out(0)}, 0, 0, kRunBadCode},
      {"parameter without parameters", {FormulaInstruction::WithBytes(kOpParam, 0), Out(0)}, 0, 0, kRunBadCode},
      {"parameter past the count", {FormulaInstruction::WithBytes(kOpParam, 2), Out(0)}, 2, 0, kRunBadCode},
      {"reference without a list", {FormulaInstruction::WithBytes(kOpReference, 0, 0, 0, 0), Out(0)}, 0, 0, kRunBadCode},
      {"reference past the list", {FormulaInstruction::WithBytes(kOpReference, 1, 3, 0, 64), Out(0)}, 0, 1, kRunBadCode},
      {"reference arguments beyond the stack", {Num(1), FormulaInstruction::WithBytes(kOpReference, 0, 3, 3, 64), Out(0)}, 0, 1, kRunBadCode},
      {"unknown opcode", {Num(1), FormulaInstruction::WithInt(12345, 0), Out(0)}, 0, 0, kRunBadCode},
      {"opcode 0", {FormulaInstruction::WithInt(0, 0)}, 0, 0, kRunBadCode},
      {"opcode 1", {FormulaInstruction::WithInt(1, 0)}, 0, 0, kRunBadCode},
      {"negative opcode", {FormulaInstruction::WithInt(-31, 0)}, 0, 0, kRunBadCode},
      {"opcode 69", {Num(1), FormulaInstruction::WithInt(69, 0)}, 0, 0, kRunBadCode},
  };
  const auto bars = MakeBars({1, 2, 3});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CIndicator f;
    f.name = "HOSTILE";
    f.code = r.code;
    f.paramCount = r.paramCount;
    // Every row gets the single output definition X, so a store to slot 0 has a target.
    f.outputs.push_back({"X", 1, 0, -1});
    // Each reference entry names an instrument and field that the environment below can supply.
    for (size_t i = 0; i < r.references; ++i) f.references.push_back({"IF2406", "CLOSE"});
    TestEnvironment env;
    env.instruments["IF2406"] = bars;
    RunSetup s;
    s.env = &env;
    const Outcome o = Evaluate(f, bars, s);
    EXPECT_EQ(o.code, r.want);
    EXPECT_TRUE(o.lines.empty());
  }
}

TEST(FormulaEvaluatorHostileCode, ValueStackLimit) {
  const auto bars = MakeBars({1, 2, 3});
  // Pushes n ones and then adds them pairwise, so the stack peaks at n entries and the result is
  // n.
  auto pushes = [](int n) {
    auto f = std::make_unique<CIndicator>();
    f->outputs.push_back({"X", 1, 0, -1});
    for (int i = 0; i < n; ++i) f->code.push_back(Num(1));
    for (int i = 1; i < n; ++i) f->code.push_back(Op(kOpAdd));
    f->code.push_back(Out(0));
    return f;
  };
  // 4000 entries fit exactly.
  const auto fits = pushes(FormulaEvaluator::kStackSize);
  const Outcome ok = Evaluate(*fits, bars);
  ASSERT_EQ(ok.code, 0);
  ASSERT_EQ(ok.lines.size(), 1u);
  ExpectSeries(ok.lines[0].values, Constant(3, 4000));

  // One entry past kStackSize is refused with kRunTooComplex and no lines.
  const auto tooMany = pushes(FormulaEvaluator::kStackSize + 1);
  const Outcome refused = Evaluate(*tooMany, bars);
  EXPECT_EQ(refused.code, kRunTooComplex);
  EXPECT_TRUE(refused.lines.empty());

  // Series entries as well: 4001 closes.
  CIndicator series;
  // kStackSize + 1 close series, with no store; the limit applies to series entries too.
  for (int i = 0; i <= FormulaEvaluator::kStackSize; ++i) series.code.push_back(Fn("C"));
  EXPECT_EQ(Evaluate(series, bars).code, kRunTooComplex);

  // The evaluator is usable again afterwards.
  FormulaEvaluator ev;
  ev.SetInstrument(&PlainInstrument());
  ev.SetData(bars.data(), 3, kPeriodDay);
  ev.SetFormula(tooMany.get());
  // The refused run leaves the evaluator able to run a formula that fits.
  EXPECT_EQ(ev.Evaluate(), kRunTooComplex);
  ev.SetFormula(fits.get());
  EXPECT_EQ(ev.Evaluate(), 0);
}

// ---- parameters -------------------------------------------------------------------

TEST(FormulaEvaluatorParameters, OverridesReplaceDefaults) {
  std::unique_ptr<CFormula> f = Compile("X:SUM(C,N)+M;", {{"N", 3}, {"M", 100}});
  const auto bars = MakeBars({1, 2, 3, 4});
  FormulaEvaluator ev;
  ev.SetInstrument(&PlainInstrument());
  ev.SetData(bars.data(), 4, kPeriodDay);
  ev.SetFormula(f.get());
  // Before any override, the values are the defaults given to Compile.
  EXPECT_EQ(ev.ParameterValues(), (std::vector<float>{3, 100}));
  ASSERT_EQ(ev.Evaluate(), 0);
  // SUM(C,3)+100 at bar 2 is 1+2+3+100 = 106.
  ExpectSeries(ev.Outputs()[0].values, {kNo, kNo, 106, 109});

  // Only the first n values change.
  const float two[] = {2};
  ev.SetParameterValues(1, two);
  EXPECT_EQ(ev.ParameterValues(), (std::vector<float>{2, 100}));
  ASSERT_EQ(ev.Evaluate(), 0);
  // With N = 2, bar 1 is 1+2+100 = 103 and bar 3 is 3+4+100 = 107.
  ExpectSeries(ev.Outputs()[0].values, {kNo, 103, 105, 107});

  // More values than parameters: the extra ones are ignored.
  const float many[] = {0, 1, 2, 3, 4};
  ev.SetParameterValues(5, many);
  EXPECT_EQ(ev.ParameterValues(), (std::vector<float>{0, 1}));
  ASSERT_EQ(ev.Evaluate(), 0);
  // N = 0 makes SUM a running total and M = 1: 1+1 = 2, 3+1 = 4, 6+1 = 7, 10+1 = 11.
  ExpectSeries(ev.Outputs()[0].values, {2, 4, 7, 11});

  // Setting the formula again restores the defaults.
  ev.SetFormula(f.get());
  EXPECT_EQ(ev.ParameterValues(), (std::vector<float>{3, 100}));
  ASSERT_EQ(ev.Evaluate(), 0);
  ExpectSeries(ev.Outputs()[0].values, {kNo, kNo, 106, 109});
}

TEST(FormulaEvaluatorParameters, ThroughTheRunHelper) {
  RunSetup s;
  s.params = std::vector<float>{2};
  // The override N = 2 replaces the default 3, so bar 1 gives (1+2)/2 = 1.5.
  ExpectFirstLine(RunText("X:MA(C,N);", MakeBars({1, 2, 3}), s, {{"N", 3}}), {kNo, 1.5f, 2.5f});
}

}  // namespace
}  // namespace hx
