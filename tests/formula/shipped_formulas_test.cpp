// The shipped system formulas: their sources parse and compile, the default
// lists resolve, and Formula.sys reads back unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formula/editor_checks.h"
#include "formula/formula_store.h"
// test_formula links hx_formula only, so the parser is compiled in here.
#include "../../tools/formulas/formula_sources.cpp"

namespace hx {
namespace {

std::string SourceDir() {
  return (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "tools" / "formulas").string();
}

// Fills the store from the shipped sources by reading them first, then compiling them. A fatal
// assertion here returns only from this helper, so the calling test keeps running with whatever
// the store already holds. The source error is printed on failure.
void BuildShipped(FormulaStore& store) {
  std::vector<SourceFormula> sources;
  SourceError error;
  ASSERT_TRUE(ReadFormulaSources(SourceDir(), sources, error)) << FormatSourceError(error);
  ASSERT_TRUE(CompileIntoStore(sources, store, error)) << FormatSourceError(error);
}

// Compares the name against each drawn output line exactly. A formula with no outputs gives false.
bool HasOutput(const CFormula& f, std::string_view name) {
  for (const OutputLineDef& o : f.outputs) {
    if (o.name == name) return true;
  }
  return false;
}

// Every kind from 0 up to kFormulaKindCount must have at least one formula. Each formula in it
// must be a system formula with compiled code, at least one output and a description.
TEST(ShippedFormulas, AllCompileAsSystemFormulasOfEveryKind) {
  FormulaStore store;
  BuildShipped(store);
  for (int32_t kind = 0; kind < kFormulaKindCount; ++kind) {
    const CFormulaType& g = store.Group(kind);
    EXPECT_GT(g.GetSize(), 0u) << "kind " << kind;
    for (size_t i = 0; i < g.GetSize(); ++i) {
      const CFormula* f = g.Formula(i);
      ASSERT_NE(f, nullptr);
      EXPECT_TRUE(f->IsSystem()) << f->name;
      EXPECT_FALSE(f->code.empty()) << f->name;
      EXPECT_FALSE(f->outputs.empty()) << f->name;
      EXPECT_FALSE(f->description.empty()) << f->name;
    }
  }
}

TEST(ShippedFormulas, DefaultChartAndCommonListsResolveToIndicators) {
  FormulaStore store;
  BuildShipped(store);
  // These six names must all exist as indicators. The list test that follows reaches them through
  // kInitialCommonList.
  for (const char* name : {"MA", "VOL", "MACD", "KDJ", "RSI", "ARBR"}) {
    EXPECT_NE(store.Find(name, kFormulaIndicator), nullptr) << name;
  }
  store.ApplyCommonListText(kInitialCommonList);
  std::vector<std::string> names;
  // Names are collected in the order CommonIndicators returns them, so the expected vector checks
  // both membership and order.
  for (const CIndicator* i : store.CommonIndicators()) names.push_back(i->name);
  EXPECT_EQ(names, (std::vector<std::string>{"DMI", "KDJ", "MACD", "OBV", "RSI"}));
}

TEST(ShippedFormulas, IndicatorsCarryTheirLinesAndSettings) {
  FormulaStore store;
  BuildShipped(store);
  const auto* macd = dynamic_cast<const CIndicator*>(store.Find("MACD", kFormulaIndicator));
  ASSERT_NE(macd, nullptr);
  EXPECT_TRUE(HasOutput(*macd, "DIF") && HasOutput(*macd, "DEA") && HasOutput(*macd, "MACD"));
  ASSERT_EQ(macd->paramCount, 3);
  EXPECT_EQ(macd->paramNames[0], "SHORT");
  // Index 1 is MACD's second parameter, the long average, declared with default 26.
  EXPECT_EQ(macd->params[1].defaultValue, 26.0f);
  EXPECT_EQ(macd->mainChartOverlay, 0);
  const auto* ma = dynamic_cast<const CIndicator*>(store.Find("MA", kFormulaIndicator));
  ASSERT_NE(ma, nullptr);
  EXPECT_EQ(ma->mainChartOverlay, 1);
  const auto* kdj = dynamic_cast<const CIndicator*>(store.Find("KDJ", kFormulaIndicator));
  ASSERT_NE(kdj, nullptr);
  EXPECT_EQ(kdj->referenceLines, (std::vector<float>{20.0f, 50.0f, 80.0f}));
  // RSV is an intermediate variable, not a drawn line.
  EXPECT_FALSE(HasOutput(*kdj, "RSV"));
  EXPECT_TRUE(HasOutput(*kdj, "K") && HasOutput(*kdj, "D") && HasOutput(*kdj, "J"));
  // Texts are stored in GBK, not as the UTF-8 of the source file.
  const CFormula* expma = store.Find("EXPMA", kFormulaIndicator);
  ASSERT_NE(expma, nullptr);
  EXPECT_EQ(expma->description, Utf8ToGbk("指数平均线"));
  EXPECT_NE(expma->description, "指数平均线");
}

TEST(ShippedFormulas, EveryTradeSystemOutputsTheFourSignals) {
  FormulaStore store;
  BuildShipped(store);
  const CFormulaType& g = store.Group(kFormulaTradeSystem);
  ASSERT_GT(g.GetSize(), 0u);
  for (size_t i = 0; i < g.GetSize(); ++i) {
    const CFormula* f = g.Formula(i);
    // Each trade system is checked for all four signal lines, and each missing one is reported
    // separately.
    for (const char* s : {"ENTERLONG", "EXITLONG", "ENTERSHORT", "EXITSHORT"}) {
      EXPECT_TRUE(HasOutput(*f, s)) << f->name << " lacks " << s;
    }
  }
}

// The editor refuses a trade system whose search grid passes 9999 steps; a
// shipped one must pass its own editor, or its search is refused as well.
TEST(ShippedFormulas, EveryTradeSystemPassesTheEditorsChecks) {
  FormulaStore store;
  BuildShipped(store);
  const CFormulaType& g = store.Group(kFormulaTradeSystem);
  for (size_t i = 0; i < g.GetSize(); ++i) {
    const CFormula* f = g.Formula(i);
    std::vector<ParamRow> rows;
    // One editor row is rebuilt per declared parameter from the stored default, minimum, maximum
    // and step. This lets the check see the same search grid the shipped formula carries.
    for (int32_t k = 0; k < f->paramCount; ++k) {
      const FormulaParam& p = f->params[static_cast<size_t>(k)];
      rows.push_back({f->paramNames[static_cast<size_t>(k)], p.defaultValue, p.minimum, p.maximum, p.step});
    }
    auto copy = f->Clone();
    // The check gets a clone plus the stored formula itself as the one being edited. A result of 0
    // counts as passing.
    EXPECT_EQ(CheckBeforeCompile(*copy, f->name, f->source, rows, store, f), 0) << f->name;
  }
}

TEST(ShippedFormulas, ConditionReferencesTheMacdIndicator) {
  FormulaStore store;
  BuildShipped(store);
  const CFormula* c = store.Find("MACDCROSS", kFormulaExploration);
  ASSERT_NE(c, nullptr);
  // Exactly two references are expected, with DIF before DEA.
  ASSERT_EQ(c->references.size(), 2u);
  EXPECT_EQ(c->references[0], (FormulaReference{"MACD", "DIF"}));
  EXPECT_EQ(c->references[1], (FormulaReference{"MACD", "DEA"}));
}

TEST(ShippedFormulas, SystemFileReadsBackUnchanged) {
  FormulaStore store;
  BuildShipped(store);
  int32_t written = 0;
  // The flag true makes EncodeFile report through written how many formulas went into the image.
  // That count must equal the store's total.
  std::optional<std::string> image = store.EncodeFile(true, &written);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(written, store.TotalCount());

  FormulaStore back;
  // LoadBytes returns the number of formulas it read. On a mismatch, LastError explains why.
  ASSERT_EQ(back.LoadBytes(*image, kFormulaSystemFile), store.TotalCount()) << back.LastError();
  for (int32_t kind = 0; kind < kFormulaKindCount; ++kind) {
    const CFormulaType& a = store.Group(kind);
    const CFormulaType& b = back.Group(kind);
    ASSERT_EQ(a.GetSize(), b.GetSize());
    for (size_t i = 0; i < a.GetSize(); ++i) {
      const CFormula& x = *a.Formula(i);
      const CFormula& y = *b.Formula(i);
      EXPECT_EQ(x.name, y.name);
      EXPECT_EQ(x.source, y.source) << x.name;
      EXPECT_EQ(x.code, y.code) << x.name;
      EXPECT_EQ(x.outputs, y.outputs) << x.name;
      EXPECT_EQ(x.references, y.references) << x.name;
      EXPECT_EQ(x.params, y.params) << x.name;
      EXPECT_EQ(x.usageNote, y.usageNote) << x.name;
      EXPECT_TRUE(y.IsSystem()) << x.name;
    }
  }
  // Encoding the reloaded store must give the first image byte for byte, so a load and save cycle
  // changes nothing.
  std::optional<std::string> again = back.EncodeFile(true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *image);
}

TEST(ShippedFormulas, CompileErrorNamesTheFileLine) {
  const std::string text =
      "# header\n"
      "[GOOD]\n"
      "description=ok\n"
      "text:\n"
      "A:CLOSE;\n"
      "\n"
      "[BAD]\n"
      "description=broken\n"
      "text:\n"
      "A:CLOSE;\n"
      "B:MA(CLOSE,5;\n";
  std::vector<SourceFormula> sources;
  SourceError error;
  ASSERT_TRUE(ParseFormulaSource(text, "x.txt", kFormulaIndicator, sources, error)) << FormatSourceError(error);
  ASSERT_EQ(sources.size(), 2u);
  FormulaStore store;
  EXPECT_FALSE(CompileIntoStore(sources, store, error));
  EXPECT_EQ(error.name, "BAD");
  EXPECT_NE(error.code, 0);
  EXPECT_EQ(error.line, 11);  // the second formula line of BAD
  // rfind with position 0 succeeds only at the start, so this checks that the message begins with
  // file, line, name, code and formula line. The column is left unchecked.
  EXPECT_EQ(FormatSourceError(error).rfind("x.txt:11: BAD: error " + std::to_string(error.code) + " line 2 column ", 0),
            0u)
      << FormatSourceError(error);
  // The failure at BAD leaves GOOD, compiled earlier, in the store, and BAD is not added.
  EXPECT_NE(store.Find("GOOD", kFormulaIndicator), nullptr);
  EXPECT_EQ(store.Find("BAD", kFormulaIndicator), nullptr);
}

TEST(ShippedFormulas, FormatErrorsAreRefused) {
  std::vector<SourceFormula> sources;
  SourceError error;
  EXPECT_FALSE(ParseFormulaSource("[A]\nparam=N,5,1\ntext:\nC;\n", "p.txt", 0, sources, error));
  EXPECT_EQ(error.line, 2);
  sources.clear();
  // A header with no text block is refused with this exact message.
  EXPECT_FALSE(ParseFormulaSource("[A]\ndescription=x\n", "p.txt", 0, sources, error));
  EXPECT_EQ(error.text, "formula without text");
  sources.clear();
  EXPECT_FALSE(ParseFormulaSource("[A]\ntext:\nC;\n[A]\ntext:\nC;\n", "p.txt", 0, sources, error));
  EXPECT_EQ(error.line, 4);
  sources.clear();
  // A colour key is refused; no line is checked.
  EXPECT_FALSE(ParseFormulaSource("[A]\ncolour=1\ntext:\nC;\n", "p.txt", 0, sources, error));
  sources.clear();
  EXPECT_FALSE(ParseFormulaSource("[T]\nmain=1\ntext:\nENTERLONG:C>O;\n", "p.txt", kFormulaTradeSystem, sources,
                                  error));
  EXPECT_EQ(error.line, 2);
}

}  // namespace
}  // namespace hx
