/*
 * Builds repeatable bar series and a small formula environment for the formula fuzz targets. Bars
 * turns a seed into a fixed walk of prices. Environment compiles one MACD indicator when it is
 * constructed. Its FindFormula answers only for that indicator, and its InstrumentBars only for
 * the code "IF", which it serves as Bars(7, 30). Because the targets hand an Environment to the
 * compiler lookup and to the evaluator, references in fuzzed formulas reach real formula and data
 * paths.
 */
#pragma once
// Shared fixtures of the formula fuzz targets: a small bar series and an
// environment that answers references, so evaluation paths are reached.
#include <cstdint>
#include <string_view>
#include <vector>

#include "formula/formula_compiler.h"
#include "formula/formula_evaluator.h"

namespace hx::fuzz {

inline std::vector<KLineRecord> Bars(uint32_t variant, int count) {
  std::vector<KLineRecord> bars(static_cast<size_t>(count));
  // The seed is mixed by a multiply so that neighbouring variants start far apart. Each bar then
  // takes one linear congruential step, and the top 8 bits minus 128 times 0.05 move the price by
  // between -6.4 and +6.35.
  uint32_t state = variant * 2654435761u + 1u;
  float price = 100.0f;
  for (int i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    price += static_cast<float>(static_cast<int>(state >> 24) - 128) * 0.05f;
    // The price is clamped to at least 1, so open stays at 0.5 or more and high at 2 or more.
    if (price < 1.0f) price = 1.0f;
    KLineRecord& b = bars[static_cast<size_t>(i)];
    // One bar per day from a fixed base time; seventh holds the bar's index.
    b.time = 1700000000 + i * 86400;
    b.open = price - 0.5f;
    b.close = price;
    b.high = price + 1.0f;
    b.low = price - 1.5f;
    b.volume = static_cast<float>((state >> 8) & 0xFFFF);
    b.seventh = static_cast<float>(i);
  }
  return bars;
}

class Environment : public FormulaEnvironment {
 public:
  Environment() {
    macd.paramCount = 2;
    macd.params[0].defaultValue = 12;
    macd.params[1].defaultValue = 26;
    macd.paramNames[0] = "SHORT";
    macd.paramNames[1] = "LONG";
    macd.source = "DIF:EMA(C,SHORT)-EMA(C,LONG);DEA:EMA(DIF,9);";
    // MACD references nothing, so a lookup that always returns null is enough; the result is not
    // checked.
    CompileFormula(macd, [](int, std::string_view) -> const CFormula* { return nullptr; });
  }
  const CFormula* FindFormula(int kind, std::string_view name) const override {
    return kind == kFormulaIndicator && name == "MACD" ? &macd : nullptr;
  }
  bool InstrumentBars(std::string_view code, int, std::vector<KLineRecord>& out) const override {
    if (code != "IF") return false;
    out = Bars(7, 30);
    return true;
  }
  CIndicator macd;
};

}  // namespace hx::fuzz
