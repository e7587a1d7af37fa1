#pragma once
// Runs a compiled formula over the bars of one instrument in one period and
// produces its output lines, drawings and trade signals.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formula/bar_columns.h"
#include "formula/formula_objects.h"
#include "marketdata/instrument.h"
#include "marketdata/kline.h"

namespace hx {

// One value per bar; values before firstValid are undefined and never read.
// The buffer is shared between a variable and the stack entries that push it:
// nothing writes a buffer after the function that made it has returned.
struct ValueSeries {
  std::shared_ptr<float[]> values;
  int32_t count = 0;
  int32_t firstValid = -1;  // -1: no bar has a value

  bool HasValue(int32_t i) const { return firstValid >= 0 && i >= firstValid && i < count; }
  float At(int32_t i) const { return values[static_cast<size_t>(i)]; }
};

enum DrawKind : int32_t {
  kDrawIcon = 1,
  kDrawLine = 2,
  kDrawPolyline = 3,
  kDrawStickLine = 4,
  kDrawText = 5,
  kDrawNumber = 12,
};

struct DrawCommand {
  int32_t kind = 0;
  ValueSeries series[4];  // unused ones have count 0
  float parameter = 0.0f;
  std::string text;  // DRAWTEXT only, as in the formula (GBK)
};

struct FormulaLine {
  std::string name;  // empty for an unnamed line (GBK)
  int16_t style = 1;
  ValueSeries values;
  bool isDrawing = false;
  DrawCommand drawing;
};

// Run-time codes (their texts: CompileErrorText).
enum FormulaRunCode : int32_t {
  kRunOk = 0,
  kRunInstrumentNotFound = 38,
  kRunFormulaDeleted = 101,
  kRunPeriodExcluded = 102,
  kRunNotTick = 103,
  kRunTickOnly = 104,
  kRunDailyOnly = 105,
  kRunIndexOnly = 106,
  kRunInstrumentOnly = 107,
  // Beyond the value stack (4000 entries) or the memory an evaluation may hold.
  kRunTooComplex = 108,
  // Compiled code that does not fit its formula (damaged or hostile file).
  kRunBadCode = 109,
};

// What an evaluation needs beyond its own bars. Every method may be called
// from any evaluating thread; the defaults find nothing.
class FormulaEnvironment {
 public:
  virtual ~FormulaEnvironment() = default;
  // A stored formula by kind (FormulaKind) and upper-case name, for references.
  virtual const CFormula* FindFormula(int kind, std::string_view upperName) const;
  // Bars of another instrument in `period`, oldest first; false when the
  // instrument is unknown or has no data.
  virtual bool InstrumentBars(std::string_view code, int period, std::vector<KLineRecord>& out) const;
  // The instrument's stored day bars (for the tradable capital); null when none.
  virtual const KLineSeries* StoredDaySeries(const InstrumentInfo& inst) const;
  // Directory holding the external formula libraries ("…/FmlDLL/"); empty: none.
  virtual std::string LibraryDirectory() const;
};

class FormulaEvaluator {
 public:
  static constexpr int32_t kStackSize = 4000;

  explicit FormulaEvaluator(const FormulaEnvironment* environment = nullptr);
  ~FormulaEvaluator();
  FormulaEvaluator(const FormulaEvaluator&) = delete;
  FormulaEvaluator& operator=(const FormulaEvaluator&) = delete;

  void SetEnvironment(const FormulaEnvironment* environment) { environment_ = environment; }

  // The caller keeps the instrument, the bars and the formula alive and
  // unchanged until evaluate() has returned.
  void SetInstrument(const InstrumentInfo* inst);
  void SetData(const KLineRecord* bars, int32_t count, int32_t period);
  // Columns extracted from the bars of the last SetData (which forgets any
  // given before); without them each evaluation reads the fields itself.
  void SetColumns(std::shared_ptr<const BarColumns> columns) { columns_ = std::move(columns); }
  void SetFormula(const CFormula* formula);
  void SetParameterValues(int32_t n, const float* values);
  int32_t Evaluate();

  const std::vector<FormulaLine>& Outputs() const { return outputs_; }
  // The output line of that name (upper case, GBK); null when none.
  const FormulaLine* FindOutput(std::string_view name) const;
  const std::vector<float>& ParameterValues() const { return paramValues_; }

  struct Impl;

 private:
  const FormulaEnvironment* environment_ = nullptr;
  const InstrumentInfo* inst_ = nullptr;
  const KLineRecord* bars_ = nullptr;
  int32_t count_ = 0;
  std::shared_ptr<const BarColumns> columns_;
  int32_t period_ = kPeriodDay;
  const CFormula* formula_ = nullptr;
  std::vector<float> paramValues_;
  std::vector<FormulaLine> outputs_;
  bool isReferenceEvaluator_ = false;
  std::unique_ptr<Impl> impl_;
};

// The text of a run-time code (UTF-8), with a fallback for codes without one.
std::string RunCodeMessage(int32_t code);

}  // namespace hx
