// Compiles arbitrary bytes as formula text: must terminate, stay inside its
// buffers, and leave no compiled data behind a failure. What compiles is
// evaluated, which must not crash either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formula/formula_compiler.h"
#include "formula/formula_evaluator.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const hx::fuzz::Environment env;
  hx::CIndicator f;
  // Raw bytes, including NULs and invalid text, become the source.
  f.source.assign(reinterpret_cast<const char*>(data), size);
  // Parameters N and M with defaults 5 and 3 let sources that use them compile.
  f.paramCount = 2;
  f.paramNames[0] = "N";
  f.paramNames[1] = "M";
  f.params[0].defaultValue = 5;
  f.params[1].defaultValue = 3;
  // Only the MACD indicator resolves, so references reach both the found and the not-found paths.
  const hx::FormulaLookup lookup = [&](int kind, std::string_view name) -> const hx::CFormula* {
    return env.FindFormula(kind, name);
  };
  const hx::CompileResult r = hx::CompileFormula(f, lookup);
  // A failed compile must leave code, outputs and references empty; abort turns any leftover into
  // a crash the fuzzer reports.
  if (r.code != 0 && (!f.code.empty() || !f.outputs.empty() || !f.references.empty())) std::abort();
  if (r.code == 0 && f.code.size() > hx::kMaxCompiledInstructions) std::abort();
  (void)hx::UsesFutureData(f);
  if (r.code != 0) return 0;

  // The last byte picks 5 to 44 bars and a third SetData argument of 2 to 14.
  const uint32_t variant = size > 0 ? data[size - 1] : 0;
  const std::vector<hx::KLineRecord> bars = hx::fuzz::Bars(variant, 5 + static_cast<int>(variant % 40));
  hx::InstrumentInfo inst;
  inst.SetCode("CU2601");
  hx::FormulaEvaluator ev(&env);
  ev.SetInstrument(&inst);
  ev.SetData(bars.data(), static_cast<int32_t>(bars.size()), 2 + static_cast<int32_t>(variant % 13));
  ev.SetFormula(&f);
  if (ev.Evaluate() == hx::kRunOk) {
    // Each non-drawing output line must hold exactly one value per bar.
    for (const hx::FormulaLine& line : ev.Outputs())
      if (!line.isDrawing && line.values.count != static_cast<int32_t>(bars.size())) std::abort();
  }
  return 0;
}
