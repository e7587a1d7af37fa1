// Compiles arbitrary bytes as formula text: must terminate, stay inside its
// buffers, and leave no compiled data behind a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formula/formula_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hx::CIndicator f;
  f.source.assign(reinterpret_cast<const char*>(data), size);
  f.paramCount = 2;
  f.paramNames[0] = "N";
  f.paramNames[1] = "M";
  hx::CIndicator target;
  target.paramCount = 1;
  const hx::FormulaLookup lookup = [&](int kind, std::string_view name) -> const hx::CFormula* {
    return kind == hx::kFormulaIndicator && name == "MACD" ? &target : nullptr;
  };
  const hx::CompileResult r = hx::CompileFormula(f, lookup);
  if (r.code != 0 && (!f.code.empty() || !f.outputs.empty() || !f.references.empty())) std::abort();
  if (r.code == 0 && f.code.size() > hx::kMaxCompiledInstructions) std::abort();
  (void)hx::UsesFutureData(f);
  return 0;
}
