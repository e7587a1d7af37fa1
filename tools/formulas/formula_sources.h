#pragma once
// Reads the source texts of the shipped system formulas and compiles them
// into a formula store (used by hx-formula-build and its test).
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formula/formula_objects.h"
#include "formula/formula_store.h"

namespace hx {

struct FormulaSourceFile {
  const char* fileName;
  int32_t kind;
};
// In build order: later kinds may refer to the indicators.
extern const std::array<FormulaSourceFile, 4> kFormulaSourceFiles;

struct SourceFormula {
  std::string file;
  int headerLine = 0;  // 1-based line of "[NAME]"
  int textLine = 0;    // 1-based line of the first formula line
  std::unique_ptr<CFormula> formula;  // texts already GBK, not compiled
};

struct SourceError {
  std::string file;
  int line = 0;  // 1-based file line
  std::string name;
  int code = 0;  // compile error code; 0 for a format error
  int formulaLine = 0;
  int formulaColumn = 0;
  std::string text;  // UTF-8
};

// "FILE:LINE: NAME: error CODE line L column C: TEXT" (compile errors) or
// "FILE:LINE: NAME: error: TEXT" (format errors).
std::string FormatSourceError(const SourceError& e);

// Parses one UTF-8 source text of the given kind and appends its formulas.
bool ParseFormulaSource(std::string_view text, const std::string& fileName, int32_t kind,
                        std::vector<SourceFormula>& out, SourceError& error);

// Reads and parses the four files of `dir` in kFormulaSourceFiles order.
bool ReadFormulaSources(const std::string& dir, std::vector<SourceFormula>& out, SourceError& error);

// Compiles each formula in order (references see the formulas before it),
// marks it as a system formula and moves it into `store`.
bool CompileIntoStore(std::vector<SourceFormula>& sources, FormulaStore& store, SourceError& error);

}  // namespace hx
