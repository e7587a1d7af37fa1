#pragma once
// The checks the formula editor runs before it compiles, with the compiler's
// error codes: 2 no formula text, 1 name empty or taken, 31 a default outside
// its range, 32 a trade system whose parameter search would be too large.
#include <string>
#include <vector>

#include "formula/formula_objects.h"

namespace hx {

class FormulaStore;

// One row of the editor's parameter table; a row counts when its name is not empty.
struct ParamRow {
  std::string name;  // GBK
  float defaultValue = 0, minimum = 0, maximum = 0, step = 0;
};

// Checks the editor's fields in the editor's order and, when they pass,
// writes the parameter rows into `f` (minimum and maximum put in order, a
// trade system's step raised to 0.0001). Returns 0 or the error code.
// `self` is the formula being edited (it may keep its own name).
int CheckBeforeCompile(CFormula& f, const std::string& name, const std::string& text,
                       const std::vector<ParamRow>& rows, const FormulaStore& store, const CFormula* self);

}  // namespace hx
