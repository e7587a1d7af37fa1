#pragma once
// Translates a formula's text (GBK) into its postfix instruction list, output
// line definitions, reference list, text lists and availability fields.
#include <functional>
#include <string_view>

#include "formula/formula_objects.h"

namespace hx {

// Opcodes of the compiled form (stored values).
enum FormulaOpcode : int32_t {
  kOpAdd = 31,
  kOpSub = 32,
  kOpMul = 33,
  kOpDiv = 34,
  kOpEq = 39,
  kOpNe = 40,
  kOpGt = 41,
  kOpGe = 42,
  kOpLt = 43,
  kOpLe = 44,
  kOpAnd = 45,
  kOpOr = 46,
  kOpNumber = 65,
  kOpParam = 66,
  kOpVariable = 67,
  kOpStore = 68,
  kOpReference = 70,
  kOpString = 71,
  kOpBlock = 65281,
};

// Kind byte of an opcode-70 reference.
enum FormulaReferenceKind : uint8_t {
  kRefIndicator = 0,
  kRefExploration = 2,
  kRefTradeSystem = 4,
  kRefInstrument = 64,
  kRefLibrary = 128,
};

// Limits of the working buffers; beyond them the formula is refused.
constexpr size_t kMaxCompiledInstructions = 20000;
constexpr size_t kMaxFormulaVariables = 256;  // parameters + variables + outputs
constexpr int kCompileErrorTooLong = 40;
constexpr int kCompileErrorTooManyVariables = 41;

struct CompileResult {
  int code = 0;
  int line = 0;    // 0-based, as the lexer counts
  int column = 0;  // 0-based, tabs to multiples of 4
};

// Finds a stored formula by kind (FormulaKind) and upper-case name; null when
// there is none (the caller owns the store).
using FormulaLookup = std::function<const CFormula*(int kind, std::string_view upperName)>;

// Compiles f.source with f's parameters. On error the compiled data stays
// empty and the availability fields keep their previous values.
CompileResult CompileFormula(CFormula& f, const FormulaLookup& lookup);

// True when the compiled code calls a function that looks at later bars.
bool UsesFutureData(const CFormula& f);

// Message text of an error code (UTF-8); empty for codes without text.
std::string_view CompileErrorText(int code);

}  // namespace hx
