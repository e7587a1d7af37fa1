// The editor's checks before a formula is compiled.
#include <gtest/gtest.h>

#include "formula/editor_checks.h"
#include "formula/formula_store.h"

namespace hx {
namespace {

// Each case compiles nothing: it runs the checks on a fresh formula of the case's kind against a
// store holding one MA under kFormulaIndicator. The expected codes show the order: blank text (2)
// is reported before a blank or taken name (1), then the parameter rows are checked (31 for a
// default outside its range, 32 for a search that is too large).
TEST(EditorChecks, CodesInTheEditorsOrder) {
  FormulaStore store;
  auto existing = CreateFormula(kFormulaIndicator);
  existing->name = "MA";
  // The returned pointer becomes self in the case where a formula's own name must not count as
  // taken.
  CFormula* ma = store.Insert(std::move(existing), kFormulaIndicator, false);
  ASSERT_NE(ma, nullptr);

  struct Case {
    const char* what;
    int kind;
    std::string name, text;
    std::vector<ParamRow> rows;
    const CFormula* self;
    int code;
  };
  // By these cases, with kind 2 the search is too large once the product of (maximum - minimum) /
  // step over named rows reaches 10000: 100 x 100 = 10000 fails, 99 x 101 = 9999 passes. A zero
  // step is raised to 0.0001, so 0..1 gives 10000 and fails.
  const std::vector<Case> cases = {
      {"blank text", 0, "X", " \r\n\t", {}, nullptr, 2},
      {"blank text wins over a blank name", 0, "", "", {}, nullptr, 2},
      {"blank name", 0, "  ", "C;", {}, nullptr, 1},
      {"name taken by another formula", 0, "MA", "C;", {}, nullptr, 1},
      {"a formula keeps its own name", 0, "MA", "C;", {}, ma, 0},
      {"same name, other kind", 1, "MA", "C;", {}, nullptr, 0},
      {"default below the range", 0, "X", "C;", {{"N", 1, 2, 10, 1}}, nullptr, 31},
      {"minimum and maximum swapped first", 0, "X", "C;", {{"N", 5, 10, 2, 1}}, nullptr, 0},
      {"rows without a name do not count", 0, "X", "C;", {{"", 99, 1, 2, 1}}, nullptr, 0},
      {"search of 100 x 100 is too large", 2, "X", "C;", {{"A", 1, 0, 100, 1}, {"B", 1, 0, 100, 1}}, nullptr, 32},
      {"search of 99 x 101 is not", 2, "X", "C;", {{"A", 1, 0, 99, 1}, {"B", 1, 0, 101, 1}}, nullptr, 0},
      {"a step of 0 becomes 0.0001", 2, "X", "C;", {{"A", 0.5f, 0, 1, 0}}, nullptr, 32},
      {"step only matters for trade systems", 0, "X", "C;", {{"A", 0.5f, 0, 1, 0}}, nullptr, 0},
  };
  for (const Case& c : cases) {
    auto f = CreateFormula(c.kind);
    EXPECT_EQ(CheckBeforeCompile(*f, c.name, c.text, c.rows, store, c.self), c.code) << c.what;
  }
}

TEST(EditorChecks, PassingFieldsGoIntoTheFormula) {
  FormulaStore store;
  auto f = CreateFormula(kFormulaTradeSystem);
  ASSERT_EQ(CheckBeforeCompile(*f, " MACROSS ", "ENTERLONG:C>O;",
                               {{"S", 0.2f, 0.5f, 0, 0}, {"", 0, 0, 0, 0}, {"L", 10, 10, 11, 1}}, store, nullptr),
            0);
  // On success the name is stored trimmed of spaces and the text exactly as given.
  EXPECT_EQ(f->name, "MACROSS");
  EXPECT_EQ(f->source, "ENTERLONG:C>O;");
  // The row with an empty name is dropped, so the two named rows become parameters 0 and 1.
  ASSERT_EQ(f->paramCount, 2);
  EXPECT_EQ(f->paramNames[0], "S");
  EXPECT_EQ(f->params[0].defaultValue, 0.2f);
  EXPECT_EQ(f->params[0].minimum, 0.0f);  // put in order
  EXPECT_EQ(f->params[0].maximum, 0.5f);
  EXPECT_EQ(f->params[0].step, 0.0001f);  // raised: 5000 steps, within the limit
  EXPECT_EQ(f->paramNames[1], "L");
  EXPECT_EQ(f->params[1].step, 1.0f);
}

}  // namespace
}  // namespace hx
