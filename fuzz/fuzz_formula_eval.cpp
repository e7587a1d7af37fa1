// Runs arbitrary compiled code, as a damaged or hostile formula file could
// hold it: every outcome is a run-time code or output lines, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formula/formula_evaluator.h"
#include "formula/function_table.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const hx::fuzz::Environment env;
  if (size < 2) return 0;
  hx::CIndicator f;
  f.paramCount = data[0] % 4;
  for (int i = 0; i < f.paramCount; ++i) f.params[static_cast<size_t>(i)].defaultValue = static_cast<float>(i * 3 + 2);
  f.references = {{"MACD", "DIF"}, {"IF", ""}, {"NOLIB", "F"}, {"MACD", "DEA"}};
  f.stringList = "up9down9";
  f.outputs.resize(data[1] % 5);
  // Opcodes come from a table of the meaningful ones so that the fuzzer spends
  // its time on plausible programs; the operand bytes are taken as they are.
  static const int32_t kOps[] = {31, 32, 33, 34, 39, 40, 41, 42, 43, 44, 45, 46, 65, 66, 67, 68, 70, 71, 65281};
  const auto table = hx::FunctionTable();
  for (size_t at = 2; at + 5 <= size; at += 5) {
    hx::FormulaInstruction ins;
    const uint8_t pick = data[at];
    if (pick < 128) {
      ins.opcode = kOps[pick % (sizeof kOps / sizeof kOps[0])];
    } else {
      ins.opcode = table[static_cast<size_t>(pick) % table.size()].id;
    }
    std::memcpy(ins.operand.data(), data + at + 1, 4);
    if (ins.opcode == 65 && (ins.operand[3] & 0x7F) > 0x45) ins.operand[3] = 0x40;  // keep numbers moderate
    f.code.push_back(ins);
  }
  const std::vector<hx::KLineRecord> bars = hx::fuzz::Bars(data[1], 3 + data[1] % 30);
  hx::InstrumentInfo inst;
  inst.SetCode("CU2601");
  hx::FormulaEvaluator ev(&env);
  ev.SetInstrument(&inst);
  ev.SetData(bars.data(), static_cast<int32_t>(bars.size()), 2 + data[0] % 13);
  ev.SetFormula(&f);
  (void)ev.Evaluate();
  (void)ev.Evaluate();  // a second run on the same instance reuses its buffers
  return 0;
}
