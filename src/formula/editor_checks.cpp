/*
 * Checks the formula editor's fields before compiling and, only when every check passes, copies
 * the trimmed name, the text and the parameter rows into the formula; on any error code `f` is
 * left unchanged. Text is checked before the name, so empty text reports 2 even when the name is
 * also empty.
 */
#include "formula/editor_checks.h"

#include <algorithm>
#include <cmath>

#include "formula/formula_store.h"

namespace hx {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

int CheckBeforeCompile(CFormula& f, const std::string& name, const std::string& text,
                       const std::vector<ParamRow>& rows, const FormulaStore& store, const CFormula* self) {
  if (Trim(text).empty()) return 2;
  const std::string trimmed = Trim(name);
  if (trimmed.empty()) return 1;
  const CFormula* other = store.Find(trimmed, f.kind);
  if (other && other != self) return 1;

  std::vector<ParamRow> used;
  // Named rows beyond kMaxFormulaParams are dropped without an error.
  for (const ParamRow& r : rows)
    if (!r.name.empty() && used.size() < static_cast<size_t>(kMaxFormulaParams)) used.push_back(r);
  double combinations = 1;
  for (ParamRow& r : used) {
    if (r.minimum > r.maximum) std::swap(r.minimum, r.maximum);
    if (r.defaultValue < r.minimum || r.defaultValue > r.maximum) return 31;
    if (f.kind == kFormulaTradeSystem) {
      if (r.step < 0.0001f) r.step = 0.0001f;
      // The search size is the product of trunc((max − min) / step): two parameters 1..10 with
      // step 1 give 9 × 9 = 81. Above 9999 the check fails with 32.
      combinations *= std::trunc((r.maximum - r.minimum) / r.step);
    }
  }
  if (f.kind == kFormulaTradeSystem && !used.empty() && combinations > 9999) return 32;

  f.name = trimmed;
  f.source = text;
  f.paramCount = static_cast<int32_t>(used.size());
  for (size_t i = 0; i < used.size(); ++i) {
    f.paramNames[i] = used[i].name;
    f.params[i] = FormulaParam{used[i].defaultValue, used[i].minimum, used[i].maximum, used[i].step};
  }
  return 0;
}

}  // namespace hx
