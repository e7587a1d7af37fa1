// Calls of external formula libraries ("LIB@FUNC"(...)) against the sample
// library built with the tests (formula/sample_library/sample_library.c).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formula/formula_compiler.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_objects.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

// Also the bound for returned first-valid indices: 39 is the last bar, and 40 already lies past
// the bars.
constexpr int32_t kBars = 40;
// The directory comes from the build as HX_SAMPLE_LIBRARY_DIR; the trailing slash lets paths be
// built by concatenation, as in kSampleDir + "SAMPLE.so".
const std::string kSampleDir = std::string(HX_SAMPLE_LIBRARY_DIR) + "/";

// Report slots of SAMPLE@INFO, as sample_library.c writes them.
enum InfoSlot : int32_t {
  // The values start at 0 and rise by one, so kArgs is 12. Argument i takes four slots from kArgs
  // + 4 * i, so five arguments use slots 12 to 31, all within the 40 bars of output.
  kArgCount,
  kBarCount,
  kIsIndex,
  kPeriod,
  kCodeLength,
  kCodeFirstByte,
  kFirstOpen,
  kLastClose,
  kLastTickAsk,
  kLastFinance,
  kAbsent,
  kFirstValid1,
  kArgs,  // then per argument: kind, value (number) or first valid (series), last value, agree
};

// Points the evaluator at a chosen library directory; the plain FormulaEnvironment is used
// unchanged as the no-directory case.
class LibraryEnvironment : public FormulaEnvironment {
 public:
  explicit LibraryEnvironment(std::string dir) : dir_(std::move(dir)) {}
  std::string LibraryDirectory() const override { return dir_; }

 private:
  std::string dir_;
};

std::unique_ptr<CFormula> Compile(const std::string& text) {
  std::unique_ptr<CFormula> f = CreateFormula(kFormulaIndicator);
  f->source = text;
  const CompileResult r = CompileFormula(*f, {});
  // A compile failure is reported, but the formula is still returned, so the test goes on.
  EXPECT_EQ(r.code, 0) << text;
  return f;
}

class LibraryCall : public ::testing::Test {
 protected:
  // Bars are one day apart; close rises 0.5 per bar plus 0.25 * (j % 3), so j=0 gives close 10 and
  // open 9.25, and j=1 gives close 10.75 and open 10.125. All values are multiples of 0.125, small
  // enough to be exact in float, which lets EXPECT_EQ compare prices exactly.
  LibraryCall() : env_(kSampleDir) {
    for (int32_t j = 0; j < kBars; ++j) {
      KLineRecord b;
      b.time = 1704178800 + j * 86400;
      b.close = 10.0f + 0.5f * static_cast<float>(j) + 0.25f * static_cast<float>(j % 3);
      b.open = b.close - 0.75f + 0.125f * static_cast<float>(j % 4);
      b.high = std::max(b.open, b.close) + 1.0f;
      b.low = std::min(b.open, b.close) - 1.0f;
      b.volume = 100.0f + static_cast<float>(j);
      bars_.push_back(b);
    }
    // Six characters starting with 'c', matching the kCodeLength and kCodeFirstByte checks; the
    // finance value is the 7.5 that kLastFinance must report.
    inst_.SetCode("cu2601");
    inst_.finance[37] = 7.5f;
  }

  // The first output line of `f`; the evaluation itself must succeed.
  ValueSeries Eval(const CFormula& f, const FormulaEnvironment* env, int32_t period = kPeriodDay) {
    FormulaEvaluator ev(env);
    ev.SetInstrument(&inst_);
    ev.SetData(bars_.data(), static_cast<int32_t>(bars_.size()), period);
    ev.SetFormula(&f);
    // The instrument, data and formula are all set before Evaluate runs.
    EXPECT_EQ(ev.Evaluate(), kRunOk);
    if (ev.Outputs().empty()) {
      ADD_FAILURE() << "no output line";
      return {};
    }
    return ev.Outputs()[0].values;
  }
  // The formula that Compile returns lives until the end of this full expression, and the series
  // is returned by value.
  ValueSeries Eval(const std::string& text, int32_t period = kPeriodDay) { return Eval(*Compile(text), &env_, period); }

  float C(int32_t j) const { return bars_[static_cast<size_t>(j)].close; }
  float O(int32_t j) const { return bars_[static_cast<size_t>(j)].open; }
  // Averages closes j-n+1 to j in double; it needs j >= n-1, so MaC(2, 3) averages C(0), C(1) and
  // C(2).
  float MaC(int32_t j, int32_t n) const {
    double sum = 0;
    for (int32_t k = j - n + 1; k <= j; ++k) sum += C(k);
    return static_cast<float>(sum / n);
  }

  std::vector<KLineRecord> bars_;
  InstrumentInfo inst_;
  LibraryEnvironment env_;
};

void ExpectNear(float actual, float expected, const std::string& what) {
  // The tolerance is relative, 1e-5 times |expected|, but never below 1e-5.
  EXPECT_NEAR(actual, expected, 1e-5 * std::max(1.0f, std::fabs(expected))) << what;
}

TEST_F(LibraryCall, ResultValuesAndFirstValidIndexComeFromTheLibrary) {
  struct Case {
    std::string text;
    int32_t first;  // -1: no values
    std::function<float(int32_t)> value;
  };
  // The first valid index follows the argument that starts latest: MA(C,3) starts at bar 2 and
  // REF(C,4) at bar 4, while MA(C,100) never becomes valid in 40 bars, so the result has no
  // values. The lower-case library name is accepted too.
  const Case cases[] = {
      {"\"SAMPLE@ADD\"(C,2)", 0, [&](int32_t j) { return C(j) + 2.0f; }},
      {"\"sample@add\"(C,2)", 0, [&](int32_t j) { return C(j) + 2.0f; }},
      {"\"SAMPLE@ADD\"(MA(C,3),C)", 2, [&](int32_t j) { return MaC(j, 3) + C(j); }},
      {"\"SAMPLE@ADD\"(2,REF(C,4))", 4, [&](int32_t j) { return 2.0f + C(j - 4); }},
      {"\"SAMPLE@ADD\"(1.5,2)", 0, [](int32_t) { return 3.5f; }},
      {"\"SAMPLE@ADD\"(C,O)*2", 0, [&](int32_t j) { return (C(j) + O(j)) * 2.0f; }},
      {"\"SAMPLE@ADD\"(C,MA(C,100))", -1, nullptr},
  };
  for (const Case& c : cases) {
    const ValueSeries s = Eval(c.text);
    EXPECT_EQ(s.count, kBars) << c.text;
    EXPECT_EQ(s.firstValid, c.first) << c.text;
    // Skipping the value loop on a mismatch keeps c.value from reaching bars before the first,
    // such as C(j - 4) for j < 4.
    if (c.first < 0 || s.firstValid != c.first) continue;
    for (int32_t j = c.first; j < kBars; ++j) ExpectNear(s.At(j), c.value(j), c.text + " bar " + std::to_string(j));
  }
}

TEST_F(LibraryCall, TheLibrarySeesTheCallRecord) {
  struct Arg {
    float kind;  // 2 number, 4 series
    float value;
    std::optional<float> last;  // unchecked for a series without values
  };
  struct Case {
    std::string text;
    std::optional<float> firstValid1;  // unchecked for a number
    float absent;
    std::vector<Arg> args;
  };
  const Case cases[] = {
      {"\"SAMPLE@INFO\"(C,2.5,MA(C,5),-3,REF(C,2))", 0, 0,
       {{4, 0, C(kBars - 1)}, {2, 2.5f, 2.5f}, {4, 4, MaC(kBars - 1, 5)}, {2, -3, -3}, {4, 2, C(kBars - 3)}}},
      {"\"SAMPLE@INFO\"(MA(C,3),O)", 2, 4 | 8, {{4, 2, MaC(kBars - 1, 3)}, {4, 0, O(kBars - 1)}}},
      {"\"SAMPLE@INFO\"(7)", std::nullopt, 2 | 4 | 8, {{2, 7, 7.0f}}},
      {"\"SAMPLE@INFO\"(MA(C,100),MA(C,100),9)", -1, 8, {{4, -1, std::nullopt}, {4, -1, std::nullopt}, {2, 9, 9.0f}}},
      {"\"SAMPLE@INFO\"", std::nullopt, 1 | 2 | 4 | 8 | 16, {}},
  };
  for (const Case& c : cases) {
    const ValueSeries s = Eval(c.text);
    // Report slots are read as bar indices, so the series must be valid from bar 0.
    ASSERT_EQ(s.firstValid, 0) << c.text;
    auto at = [&](int32_t slot) { return s.At(slot); };
    EXPECT_EQ(at(kArgCount), static_cast<float>(c.args.size())) << c.text;
    EXPECT_EQ(at(kBarCount), kBars) << c.text;
    EXPECT_EQ(at(kIsIndex), 0) << c.text;
    EXPECT_EQ(at(kPeriod), kPeriodDay) << c.text;
    EXPECT_EQ(at(kCodeLength), 6) << c.text;
    EXPECT_EQ(at(kCodeFirstByte), 'c') << c.text;
    EXPECT_EQ(at(kFirstOpen), O(0)) << c.text;
    EXPECT_EQ(at(kLastClose), C(kBars - 1)) << c.text;
    EXPECT_EQ(at(kLastTickAsk), -1) << c.text << ": ticks outside the tick period";
    EXPECT_EQ(at(kLastFinance), 7.5f) << c.text;
    EXPECT_EQ(at(kAbsent), c.absent) << c.text;
    if (c.firstValid1) {
      EXPECT_EQ(at(kFirstValid1), *c.firstValid1) << c.text;
    }
    for (size_t i = 0; i < c.args.size(); ++i) {
      // Four slots per argument: kind, value, last value, agreement flag.
      const int32_t slot = kArgs + 4 * static_cast<int32_t>(i);
      const std::string what = c.text + " argument " + std::to_string(i + 1);
      EXPECT_EQ(at(slot), c.args[i].kind) << what;
      EXPECT_EQ(at(slot + 1), c.args[i].value) << what;
      if (c.args[i].last) ExpectNear(at(slot + 2), *c.args[i].last, what);
      EXPECT_EQ(at(slot + 3), 1) << what << ": its pair disagrees with its own field";
    }
  }
}

TEST_F(LibraryCall, AnIndexInTheTickPeriodGetsItsTicks) {
  // The ask starts at 100 and rises by one per tick, so the last tick's ask is 100 + 39.
  inst_.indexFlag = 1;
  for (int32_t j = 0; j < kBars; ++j) {
    TickRecord t;
    t.time = bars_[static_cast<size_t>(j)].time;
    t.price = C(j);
    t.ask = 100.0f + static_cast<float>(j);
    inst_.ticks.push_back(t);
  }
  const ValueSeries s = Eval("\"SAMPLE@INFO\"(C)", kPeriodTick);
  ASSERT_EQ(s.firstValid, 0);
  EXPECT_EQ(s.At(kIsIndex), 1);
  EXPECT_EQ(s.At(kPeriod), kPeriodTick);
  EXPECT_EQ(s.At(kLastTickAsk), 100.0f + kBars - 1);
}

TEST_F(LibraryCall, TheExactNameComesBeforeTheVarName) {
  // SAMPLE exports both BOTH (ones) and BOTHVAR (twos); INFO only as INFOVAR.
  const ValueSeries both = Eval("\"SAMPLE@BOTH\"(C)");
  ASSERT_EQ(both.firstValid, 0);
  // All ones shows that BOTH was called rather than BOTHVAR.
  for (int32_t j = 0; j < kBars; ++j) EXPECT_EQ(both.At(j), 1.0f) << j;
  EXPECT_EQ(Eval("\"SAMPLE@INFO\"(C)").firstValid, 0);
  EXPECT_EQ(Eval("\"SAMPLE@INFOVAR\"(C)").firstValid, 0);
}

TEST_F(LibraryCall, AReturnedIndexOutsideTheBarsMeansNoValues) {
  struct Case {
    std::string k;
    int32_t first;
  };
  // Only indices 0 to 39 keep values; 40, negative indices and values beyond the 32-bit range all
  // give -1. Where values remain, the output at bar j equals j.
  const Case cases[] = {{"0", 0},   {"39", 39}, {"40", -1},         {"1000000", -1},
                        {"-1", -1}, {"-5", -1}, {"3000000000", -1}, {"-3000000000", -1}};
  for (const Case& c : cases) {
    const ValueSeries s = Eval("\"SAMPLE@FIRST\"(" + c.k + ")");
    EXPECT_EQ(s.firstValid, c.first) << c.k;
    for (int32_t j = std::max(c.first, 0); c.first >= 0 && j < kBars; ++j) EXPECT_EQ(s.At(j), j) << c.k;
  }
}

TEST_F(LibraryCall, AMissingLibraryOrFunctionGivesNoValues) {
  // Three failing setups: an empty temporary directory, the base environment, and no environment
  // at all (nullptr below).
  test::TempDir empty;
  const LibraryEnvironment emptyDir(empty.path());
  FormulaEnvironment noDirectory;
  struct Case {
    std::string text;
    const FormulaEnvironment* env;
    std::string what;
  };
  const Case cases[] = {
      {"\"NOPE@ADD\"(C,2)", &env_, "no such library"},
      {"\"SAMPLE@MISSING\"(C,2)", &env_, "no such function"},
      {"\"SAMPLE@ADD\"(C,2)", &emptyDir, "an empty library directory"},
      {"\"SAMPLE@ADD\"(C,2)", &noDirectory, "no library directory"},
      {"\"SAMPLE@ADD\"(C,2)", nullptr, "no environment"},
  };
  for (const Case& c : cases) {
    // The second line B shows whether evaluation continues past the failed call.
    const std::unique_ptr<CFormula> f = Compile("A:" + c.text + ";B:C+1;");
    FormulaEvaluator ev(c.env);
    ev.SetInstrument(&inst_);
    ev.SetData(bars_.data(), kBars, kPeriodDay);
    ev.SetFormula(f.get());
    ASSERT_EQ(ev.Evaluate(), kRunOk) << c.what;
    const FormulaLine* a = ev.FindOutput("A");
    const FormulaLine* b = ev.FindOutput("B");
    ASSERT_TRUE(a && b) << c.what;
    EXPECT_EQ(a->values.firstValid, -1) << c.what;
    EXPECT_EQ(b->values.firstValid, 0) << c.what << ": the rest of the formula still runs";
  }
}

// File names are case-sensitive here, while a compiled formula holds the
// library name upper-cased: libraries are often shipped in lower case.
TEST_F(LibraryCall, TheLibraryFileIsFoundAsWrittenInUpperOrInLowerCase) {
  namespace fs = std::filesystem;
  struct Case {
    std::string file;    // the copy of the sample library, without ".so"
    std::string stored;  // the library name the compiled formula holds; empty: as compiled
    bool found;
  };
  // Whatever the text's spelling, the compiled name is SAMPLE (checked below). The cases show that
  // a file is found when its name equals the stored name or that name's upper- or lower-case form;
  // Sampel differs in letters, so it never matches.
  const Case cases[] = {
      {"sample", "", true},        {"SAMPLE", "", true},        {"Sample", "", false},
      {"Sample", "Sample", true},  {"SAMPLE", "sample", true},  {"sample", "Sample", true},
      {"sample", "Sampel", false},
  };
  for (const char* text : {"\"SAMPLE@ADD\"(C,2)", "\"sample@add\"(C,2)", "\"Sample@Add\"(C,2)"}) {
    for (const Case& c : cases) {
      const std::string what = std::string(text) + " with " + c.file + ".so, stored as '" + c.stored + "'";
      test::TempDir dir;
      // A fresh directory per case holds only this one copy.
      fs::copy_file(kSampleDir + "SAMPLE.so", dir / (c.file + ".so"));
      const LibraryEnvironment env(dir.path());
      std::unique_ptr<CFormula> f = Compile(text);
      ASSERT_EQ(f->references.size(), 1u);
      ASSERT_EQ(f->references[0].name, "SAMPLE") << what;
      if (!c.stored.empty()) f->references[0].name = c.stored;
      const ValueSeries s = Eval(*f, &env);
      EXPECT_EQ(s.firstValid, c.found ? 0 : -1) << what;
      if (c.found && s.firstValid == 0) ExpectNear(s.At(kBars - 1), C(kBars - 1) + 2.0f, what);
    }
  }
}

TEST_F(LibraryCall, LibraryNamesCannotLeaveTheLibraryDirectory) {
  // Every hostile name below would reach a real copy of the library if the
  // name were joined to the directory as it is.
  namespace fs = std::filesystem;
  test::TempDir root;
  const std::string dir = root / "FmlDLL/";
  const fs::path sample = kSampleDir + "SAMPLE.so";
  fs::create_directories(dir + "sub");
  for (const std::string& copy :
       {root / "SAMPLE.so", dir + "SAMPLE.so", dir + "sub/SAMPLE.so", dir + "sub\\SAMPLE.so", dir + "...so"})
    fs::copy_file(sample, copy);
  const LibraryEnvironment env(dir);

  std::unique_ptr<CFormula> f = Compile("\"SAMPLE@ADD\"(C,2)");
  ASSERT_EQ(f->references.size(), 1u);
  EXPECT_EQ(Eval(*f, &env).firstValid, 0) << "the copy in the library directory";
  // Each of these names must give no values, while the plain name at the check above finds the
  // library.
  for (const std::string name : {"../SAMPLE", "sub/SAMPLE", "./SAMPLE", "sub\\SAMPLE", ".."}) {
    ASSERT_TRUE(fs::exists(dir + name + ".so")) << name;
    f->references[0].name = name;
    EXPECT_EQ(Eval(*f, &env).firstValid, -1) << name;
  }
}

}  // namespace
}  // namespace hx
