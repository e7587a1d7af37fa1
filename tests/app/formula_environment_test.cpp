#include "app/formula_environment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formula/formula_compiler.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

constexpr int32_t kFirstDay = 1704178800;  // 2024-01-02 15:00 local
constexpr int32_t kDaySeconds = 86400;

// Day bars held in the instrument's cache, as a loaded day file leaves them.
std::unique_ptr<KLineSeries> Days(const std::vector<float>& closes) {
  auto s = std::make_unique<KLineSeries>(kPeriodDay, 0);
  for (size_t i = 0; i < closes.size(); ++i) {
    const float c = closes[i];
    s->Append(KLineRecord{kFirstDay + static_cast<int32_t>(i) * kDaySeconds, c, c + 1, c - 1, c, 10, 0, 0});
  }
  return s;
}

class FormulaEnvironmentTest : public ::testing::Test {
 protected:
  FormulaEnvironmentTest() : store_(AppPaths::UnderRoot(root_.path())) {}

  InstrumentInfo& Add(const std::string& code, const std::vector<float>& closes) {
    auto inst = std::make_unique<InstrumentInfo>();
    inst->key = static_cast<uint32_t>(store_.instruments.size() + 1);
    inst->SetCode(code);
    inst->daySeries = Days(closes);
    InstrumentInfo& ref = *inst;
    store_.instruments.push_back(std::move(inst));
    ++store_.instrumentCount;
    return ref;
  }

  // Evaluates `text` over `bars` and returns its first output line; the run
  // code goes to `code`.
  std::vector<float> Evaluate(const std::string& text, const InstrumentInfo& inst, int32_t& code) {
    std::unique_ptr<CFormula> f = CreateFormula(kFormulaIndicator);
    f->source = text;
    const CompileResult compiled = CompileFormula(*f, {});
    EXPECT_EQ(compiled.code, 0) << text;
    StoreFormulaEnvironment env(&store_, nullptr, "");
    FormulaEvaluator ev(&env);
    ev.SetInstrument(&inst);
    ev.SetData(inst.daySeries->bars.data(), inst.daySeries->count, kPeriodDay);
    ev.SetFormula(f.get());
    code = ev.Evaluate();
    std::vector<float> out;
    if (code != kRunOk || ev.Outputs().empty()) return out;
    const ValueSeries& v = ev.Outputs()[0].values;
    for (int32_t j = 0; j < v.count; ++j) out.push_back(v.HasValue(j) ? v.At(j) : -1.0f);
    return out;
  }

  test::TempDir root_;
  InstrumentStore store_;
};

// Exchanges such as SHFE and DCE list their codes in lower case, while a
// formula's words are upper-cased when it is compiled.
TEST_F(FormulaEnvironmentTest, AnotherInstrumentsFieldFindsALowerCaseCode) {
  InstrumentInfo& own = Add("IF2601", {1, 2, 3});
  Add("m2601", {3050, 3060, 3070});
  int32_t code = -1;
  EXPECT_EQ(Evaluate("X:\"m2601$CLOSE\";", own, code), (std::vector<float>{3050, 3060, 3070}));
  EXPECT_EQ(code, kRunOk);
  EXPECT_EQ(Evaluate("X:\"M2601$HIGH\";", own, code), (std::vector<float>{3051, 3061, 3071}));
  EXPECT_EQ(code, kRunOk);

  // Still nothing for a code that differs in more than the case of a letter.
  Evaluate("X:\"m2602$CLOSE\";", own, code);
  EXPECT_EQ(code, kRunInstrumentNotFound);
}

TEST_F(FormulaEnvironmentTest, AnExactCodeWinsOverOneOfAnotherCase) {
  Add("m2601", {1, 2});
  Add("M2601", {5, 6});
  Add("Ab1", {7, 8});
  StoreFormulaEnvironment env(&store_, nullptr, "");
  struct Case {
    std::string code;
    float firstClose;  // 0: not found
  };
  for (const Case& c : {Case{"m2601", 1}, Case{"M2601", 5}, Case{"AB1", 7}, Case{"ab1", 7}, Case{"aB1", 7},
                        Case{"M260", 0}, Case{"", 0}}) {
    std::vector<KLineRecord> bars;
    const bool found = env.InstrumentBars(c.code, kPeriodDay, bars);
    EXPECT_EQ(found, c.firstClose != 0) << c.code;
    if (!found) continue;
    ASSERT_FALSE(bars.empty()) << c.code;
    EXPECT_EQ(bars[0].close, c.firstClose) << c.code;
  }
  // And through a compiled reference, whose code is upper-cased.
  int32_t code = -1;
  EXPECT_EQ(Evaluate("X:\"m2601$CLOSE\";", *store_.instruments[2], code), (std::vector<float>{5, 6}));
  EXPECT_EQ(code, kRunOk);
}

}  // namespace
}  // namespace hx
