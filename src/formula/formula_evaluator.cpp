/*
 * Runs a compiled postfix formula on a value stack over the bars set on the evaluator. Evaluate
 * first checks the formula's availability flags against the period and the instrument. It then
 * loads the parameter values into the first variable slots and executes the instructions in order
 * until one sets a failing code. Execute sends operators to Operator, pushes numbers, parameters,
 * variables and string indexes itself, gives stores to Store and passes everything else to the
 * function table and CallFunction. After a successful run each variable marked as output becomes
 * one FormulaLine. A back-to-back EMA pair on the same series is fused by EmaPair, which parks the
 * second result in pendingEma until its own instruction comes.
 */
#include "formula/formula_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/file_util.h"
#include "base/local_time.h"
#include "formula/chip_distribution.h"
#include "formula/fml_library.h"
#include "formula/formula_compiler.h"
#include "formula/formula_evaluator_impl.h"
#include "formula/formula_functions.h"
#include "formula/function_table.h"

namespace hx {

// Checks at compile time that HxBar matches KLineRecord and HxTick matches TickRecord in size and
// in the offsets of the named fields; on 32-bit builds the call data record must be exactly 76
// bytes.
static_assert(sizeof(HxBar) == sizeof(KLineRecord) && offsetof(HxBar, close) == offsetof(KLineRecord, close) &&
              offsetof(HxBar, eighth) == offsetof(KLineRecord, eighth));
static_assert(sizeof(HxTick) == sizeof(TickRecord) && offsetof(HxTick, ask) == offsetof(TickRecord, ask) &&
              offsetof(HxTick, askVolume) == offsetof(TickRecord, askVolume));
static_assert(sizeof(void*) != 4 || sizeof(HxFunctionCallData) == 76);

// The base environment finds nothing: no formulas, no other instruments, no stored day bars and no
// library directory, so a derived environment overrides only what it can supply.
const CFormula* FormulaEnvironment::FindFormula(int, std::string_view) const { return nullptr; }
bool FormulaEnvironment::InstrumentBars(std::string_view, int, std::vector<KLineRecord>&) const { return false; }
const KLineSeries* FormulaEnvironment::StoredDaySeries(const InstrumentInfo&) const { return nullptr; }
std::string FormulaEnvironment::LibraryDirectory() const { return {}; }

// A compiler text takes precedence; a code without one gets a fixed message for the missing
// instrument or a generic message with the number appended, so 109 without a text ends in "109".
std::string RunCodeMessage(int32_t code) {
  std::string_view text = CompileErrorText(code);
  if (!text.empty()) return std::string(text);
  if (code == kRunInstrumentNotFound) return "引用的品种不存在或没有数据";
  return "公式运行错误 " + std::to_string(code);
}


// The Impl is built with a reference to this evaluator and reads the bars, formula and parameters
// through it.
FormulaEvaluator::FormulaEvaluator(const FormulaEnvironment* environment)
    : environment_(environment), impl_(std::make_unique<Impl>(*this)) {}
FormulaEvaluator::~FormulaEvaluator() = default;

void FormulaEvaluator::SetInstrument(const InstrumentInfo* inst) { inst_ = inst; }

// A null bar pointer or a negative count leaves zero bars; columns from an earlier SetData are
// dropped because they no longer describe these bars.
void FormulaEvaluator::SetData(const KLineRecord* bars, int32_t count, int32_t period) {
  columns_.reset();
  bars_ = bars;
  count_ = bars ? std::max(count, 0) : 0;
  period_ = period;
}

// Parameter values restart from the formula's defaults, at most kMaxFormulaParams of them even
// when paramCount claims more; drawings of the previous formula are discarded.
void FormulaEvaluator::SetFormula(const CFormula* formula) {
  formula_ = formula;
  paramValues_.clear();
  if (formula) {
    const int32_t pc = std::clamp(formula->paramCount, 0, kMaxFormulaParams);
    for (int32_t i = 0; i < pc; ++i) paramValues_.push_back(formula->params[static_cast<size_t>(i)].defaultValue);
  }
  impl_->drawings.clear();
}

// Copies values[i] only while i is below both n and the number of parameters; surplus values are
// ignored.
void FormulaEvaluator::SetParameterValues(int32_t n, const float* values) {
  for (int32_t i = 0; i < n && i < static_cast<int32_t>(paramValues_.size()); ++i)
    paramValues_[static_cast<size_t>(i)] = values[i];
}

// Scans every line and keeps the last match, so when two lines share a name the later one is
// returned.
const FormulaLine* FormulaEvaluator::FindOutput(std::string_view name) const {
  const FormulaLine* found = nullptr;
  for (const FormulaLine& l : outputs_)
    if (l.name == name) found = &l;
  return found;
}

int32_t FormulaEvaluator::Evaluate() { return impl_->Evaluate(); }

// The previous run's output buffers go back to the pool before anything else, so Outputs() is
// empty after any failure, including an availability refusal.
int32_t FormulaEvaluator::Impl::Evaluate() {
  for (FormulaLine& l : ev.outputs_) {
    Recycle(l.values);
    for (ValueSeries& s : l.drawing.series) Recycle(s);
  }
  ev.outputs_.clear();
  drawings.clear();
  const CFormula* f = ev.formula_;
  if (!f) return kRunBadCode;

  // Availability, each later check overriding an earlier one.
  const int32_t p = ev.period_;
  // Only the low 16 bits count: 0x08 demands the tick period, 0x10 the day period, 0x20 an index
  // and 0x40 a non-index instrument.
  const int flags = static_cast<uint16_t>(f->availability);
  const int mask = static_cast<uint16_t>(f->excludedPeriods);
  code = kRunOk;
  if ((flags & 0x08) && p != kPeriodTick) code = kRunTickOnly;
  if ((flags & 0x10) && p != kPeriodDay) code = kRunDailyOnly;
  // Bit p of excludedPeriods excludes period p. When bits 3 to 14 are all set, every bar period is
  // out and the code says tick only; mask 0x7FF8 with p 5 gives kRunTickOnly, mask 0x0020 with p 5
  // gives kRunPeriodExcluded, or kRunNotTick when p is the tick period.
  if (p >= 0 && p < 16 && (mask >> p) & 1) {
    constexpr int kAllBars = 0x7FF8;  // periods 3..14
    code = (mask & 0xFFF8) == kAllBars ? kRunTickOnly : p == kPeriodTick ? kRunNotTick : kRunPeriodExcluded;
  }
  const bool isIndex = ev.inst_ && ev.inst_->indexFlag != 0;
  if ((flags & 0x20) && !isIndex) code = kRunIndexOnly;
  if ((flags & 0x40) && isIndex) code = kRunInstrumentOnly;
  if (code != kRunOk) return code;

  // Clears the stack, variables and cached bar fields left from an earlier run before any
  // instruction reads them.
  Drop(top);
  ClearVariables();
  ClearBarFields();
  const int32_t pc = static_cast<int32_t>(ev.paramValues_.size());
  // Parameters are preloaded into variable slots 0 to pc-1 as set plain numbers.
  for (int32_t i = 0; i < pc; ++i) {
    Var(static_cast<size_t>(i)).set = true;
    vars[static_cast<size_t>(i)].number = ev.paramValues_[static_cast<size_t>(i)];
  }
  outputsNamed = 0;
  created = 0;
  // SIZE_MAX means no fused EMA result is waiting; the loop stops at the first instruction that
  // leaves a non-OK code.
  pendingAt = SIZE_MAX;
  for (size_t i = 0; i < f->code.size() && code == kRunOk; ++i) Execute(i);
  // A fused pair whose second EMA never ran leaves its result parked; it is released here on every
  // path.
  pendingAt = SIZE_MAX;
  Recycle(pendingEma);
  pendingEma = ValueSeries{};
  Drop(top);
  ClearBarFields();
  // On failure no lines are produced and the variables are released.
  if (code != kRunOk) {
    ClearVariables();
    return code;
  }
  // Lines follow variable slot order, not statement order; outputDef, numbered by first output
  // store, picks name and style from f->outputs, and an index outside them leaves the defaults.
  for (size_t i = 0; i < varsUsed; ++i) {
    Variable& v = vars[i];
    if (!v.output) continue;
    FormulaLine line;
    if (v.outputDef >= 0 && v.outputDef < static_cast<int32_t>(f->outputs.size())) {
      line.name = f->outputs[static_cast<size_t>(v.outputDef)].name;
      line.style = f->outputs[static_cast<size_t>(v.outputDef)].style;
    }
    // A drawing line carries its series in drawing, plus a one-bar value series with no valid bar.
    if (v.drawing) {
      line.isDrawing = true;
      line.drawing = std::move(v.draw);
      line.values.count = 1;
      line.values.firstValid = -1;
    } else {
      line.values = std::move(v.series);
    }
    ev.outputs_.push_back(std::move(line));
  }
  ClearVariables();
  return kRunOk;
}

// Returns false and leaves code set when the instruction cannot run; Evaluate's loop tests code,
// not this result.
bool FormulaEvaluator::Impl::Execute(size_t i) {
  const CFormula& f = *ev.formula_;
  const FormulaInstruction& ins = f.code[i];
  const int32_t op = ins.opcode;
  switch (op) {
    case kOpAdd: case kOpSub: case kOpMul: case kOpDiv: case kOpEq: case kOpNe:
    case kOpGt: case kOpGe: case kOpLt: case kOpLe: case kOpAnd: case kOpOr:
      // Binary operators need two stack entries; fewer means the code does not fit its formula.
      if (top < 2) {
        code = kRunBadCode;
        return false;
      }
      Operator(op);
      return true;
    case kOpNumber:
      return PushNumber(ins.OperandFloat());
    case kOpParam: {
      const size_t idx = ins.operand[0];
      if (idx >= ev.paramValues_.size()) {
        code = kRunBadCode;
        return false;
      }
      return PushNumber(ev.paramValues_[idx]);
    }
    case kOpVariable: {
      const Variable& v = vars[ins.operand[0]];
      // Reading a variable before any store to it is refused as bad code; a series is pushed
      // sharing the variable's buffer.
      if (!v.set) {
        code = kRunBadCode;
        return false;
      }
      if (v.isSeries) return PushSeries(v.series);
      return PushNumber(v.number);
    }
    case kOpStore:
      if (top < 1) {
        code = kRunBadCode;
        return false;
      }
      // A store right after a drawing function takes the drawing just recorded instead of the
      // valueless placeholder the drawing left on the stack.
      Store(ins, i > 0 && IsDrawingFunction(f.code[i - 1].opcode));
      return true;
    case kOpReference:
      Reference(ins);
      return code == kRunOk;
    case kOpString:
      // A string literal is pushed as its index number; DRAWTEXT later turns that number back into
      // text from the formula's string list.
      return PushNumber(static_cast<float>(ins.operand[0]));
    case kOpBlock:
      return true;
    default: {
      // Any other opcode is a function id; an unknown id, id 0 or a stack shorter than the
      // function's argument count is refused.
      const FunctionTableEntry* fe = FindFunctionById(op);
      if (!fe || op == 0 || top < fe->argCount) {
        code = kRunBadCode;
        return false;
      }
      // For a two-argument EMA: when this is the second half of a fused pair its result is ready
      // and just replaces the two arguments; otherwise it tries to fuse with an EMA three
      // instructions later before the plain call.
      if (op == kFnEma && fe->argCount == 2) {
        if (pendingAt == i) {
          pendingAt = SIZE_MAX;
          ReplaceSeries(2, std::move(pendingEma));
          pendingEma = ValueSeries{};
          return true;
        }
        if (EmaPair(i)) return true;
      }
      CallFunction(op, fe->argCount);
      return code == kRunOk;
    }
  }
}

// The series an instruction pushes without computing anything (a bar field
// or a variable), when it is known before running it; null otherwise.
const float* FormulaEvaluator::Impl::PushedSeries(const FormulaInstruction& ins) const {
  // Bar field ids index barFields by their offset from kFnOpen; a field not loaded yet yields
  // null, which never equals a real buffer.
  if (ins.opcode >= kFnOpen && ins.opcode <= kFnAmount) return barFields[ins.opcode - kFnOpen].values.get();
  if (ins.opcode == kOpVariable) {
    const Variable& v = vars[ins.operand[0]];
    return v.set && v.isSeries ? v.series.values.get() : nullptr;
  }
  return nullptr;
}

// Only literal numbers and in-range parameters count as known before running.
bool FormulaEvaluator::Impl::PushedNumber(const FormulaInstruction& ins, float& v) const {
  if (ins.opcode == kOpNumber) {
    v = ins.OperandFloat();
    return true;
  }
  if (ins.opcode == kOpParam && ins.operand[0] < ev.paramValues_.size()) {
    v = ev.paramValues_[ins.operand[0]];
    return true;
  }
  return false;
}

// EMA(X,N1) followed at once by EMA(X,N2) of the same X (as in MACD's
// EMA(CLOSE,12)-EMA(CLOSE,26)): both recursions run in one pass; the second
// result waits for its own instruction.
bool FormulaEvaluator::Impl::EmaPair(size_t i) {
  const std::vector<FormulaInstruction>& code = ev.formula_->code;
  // In postfix the pattern is X N1 EMA X N2 EMA: i is the first EMA, i+1 must push the very same
  // buffer as X (pointer equality), i+2 a known number and i+3 the second EMA.
  if (i + 3 >= code.size() || code[i + 3].opcode != kFnEma) return false;
  const Entry& x = Arg(2, 0);
  const Entry& n1 = Arg(2, 1);
  float n2 = 0.0f;
  if (x.type != kTypeSeries || n1.type == kTypeSeries || x.series.firstValid < 0 || !x.series.values ||
      PushedSeries(code[i + 1]) != x.series.values.get() || !PushedNumber(code[i + 2], n2))
    return false;
  // CountOf turns both float periods into bar counts; both results start at the bar fn::EmaPair
  // reports.
  const int32_t count = n(), b = x.series.firstValid;
  const int64_t N1 = fn::CountOf(n1.value), N2 = fn::CountOf(n2);
  ValueSeries first = NewSeries(), second = NewSeries();
  const int32_t from = fn::EmaPair(x.series.values.get(), b, count, N1, N2, first.values.get(), second.values.get());
  if (from < 0 || from >= count) {
    Recycle(first);
    Recycle(second);
    return false;  // the plain calls give what a missing value means
  }
  // The first result replaces X and N1 now; the second waits in pendingEma until instruction i+3.
  first.firstValid = second.firstValid = from;
  pendingAt = i + 3;
  pendingEma = std::move(second);
  ReplaceSeries(2, std::move(first));
  return true;
}

// ---- operators ----------------------------------------------------------------

namespace {

// Equality compares values scaled by 10000 and truncated, so differences below 1/10000 can vanish:
// 1.00004 and 1.00001 both give 10000 and compare equal.
inline int64_t Scaled10000(float v) { return fn::TruncInt(v * 10000.0f); }

inline float ApplyOperator(int32_t op, float a, float b) {
  switch (op) {
    case kOpAdd: return a + b;
    case kOpSub: return a - b;
    case kOpMul: return a * b;
    // A divisor smaller in magnitude than the smallest normal float, zero included, gives 0 rather
    // than an infinity or NaN.
    case kOpDiv: return std::fabs(b) < 1.1754944e-38f ? 0.0f : a / b;
    case kOpEq: return Scaled10000(a) == Scaled10000(b) ? 1.0f : 0.0f;
    case kOpNe: return Scaled10000(a) != Scaled10000(b) ? 1.0f : 0.0f;
    case kOpGt: return a > b ? 1.0f : 0.0f;
    case kOpGe: return a >= b ? 1.0f : 0.0f;
    case kOpLt: return a < b ? 1.0f : 0.0f;
    case kOpLe: return a <= b ? 1.0f : 0.0f;
    // Logical operators truncate first, so 0.5 counts as false and -1.2 as true.
    case kOpAnd: return fn::TruncInt(a) != 0 && fn::TruncInt(b) != 0 ? 1.0f : 0.0f;
    case kOpOr: return fn::TruncInt(a) != 0 || fn::TruncInt(b) != 0 ? 1.0f : 0.0f;
    default: return 0.0f;
  }
}

// AS and BS fix at compile time whether each side is a series, so the loop has no per-bar kind
// test; only bars from `from` on are written.
template <int32_t Op, bool AS, bool BS>
void OperatorLoop(const float* a, float av, const float* b, float bv, int32_t from, int32_t n, float* out) {
  for (int32_t j = from; j < n; ++j) out[j] = ApplyOperator(Op, AS ? a[j] : av, BS ? b[j] : bv);
}

template <int32_t Op>
void OperatorKind(const Entry& a, const Entry& b, int32_t from, int32_t n, float* out) {
  const float* ap = a.type == kTypeSeries ? a.series.values.get() : nullptr;
  const float* bp = b.type == kTypeSeries ? b.series.values.get() : nullptr;
  if (ap && bp)
    OperatorLoop<Op, true, true>(ap, 0, bp, 0, from, n, out);
  else if (ap)
    OperatorLoop<Op, true, false>(ap, 0, nullptr, b.value, from, n, out);
  else
    OperatorLoop<Op, false, true>(nullptr, a.value, bp, 0, from, n, out);
}

}  // namespace

void FormulaEvaluator::Impl::Operator(int32_t op) {
  Entry& a = Arg(2, 0);
  Entry& b = Arg(2, 1);
  if (a.type != kTypeSeries && b.type != kTypeSeries) {
    ReplaceNumber(2, ApplyOperator(op, a.value, b.value));
    return;
  }
  int32_t from = 0;
  // The result starts at the later first valid bar of the series operands, e.g. 4 and 9 give 9; a
  // series with no values at all empties the result.
  for (const Entry* e : {&a, &b}) {
    if (e->type != kTypeSeries) continue;
    if (e->series.firstValid < 0) {
      ReplaceSeries(2, NoValues());
      return;
    }
    from = std::max(from, e->series.firstValid);
  }
  // A start at or past the bar count also leaves nothing to compute.
  if (from >= n()) {
    ReplaceSeries(2, NoValues());
    return;
  }
  ValueSeries r = NewSeries();
  float* out = r.values.get();
  switch (op) {
    case kOpAdd: OperatorKind<kOpAdd>(a, b, from, n(), out); break;
    case kOpSub: OperatorKind<kOpSub>(a, b, from, n(), out); break;
    case kOpMul: OperatorKind<kOpMul>(a, b, from, n(), out); break;
    case kOpDiv: OperatorKind<kOpDiv>(a, b, from, n(), out); break;
    case kOpEq: OperatorKind<kOpEq>(a, b, from, n(), out); break;
    case kOpNe: OperatorKind<kOpNe>(a, b, from, n(), out); break;
    case kOpGt: OperatorKind<kOpGt>(a, b, from, n(), out); break;
    case kOpGe: OperatorKind<kOpGe>(a, b, from, n(), out); break;
    case kOpLt: OperatorKind<kOpLt>(a, b, from, n(), out); break;
    case kOpLe: OperatorKind<kOpLe>(a, b, from, n(), out); break;
    case kOpAnd: OperatorKind<kOpAnd>(a, b, from, n(), out); break;
    default: OperatorKind<kOpOr>(a, b, from, n(), out); break;
  }
  r.firstValid = from;
  ReplaceSeries(2, std::move(r));
}

// ---- store ----------------------------------------------------------------------

void FormulaEvaluator::Impl::Store(const FormulaInstruction& ins, bool afterDrawing) {
  // operand[0] is the variable slot and a zero operand[2] marks an output statement; the top stack
  // entry is consumed at the end.
  Variable& v = Var(ins.operand[0]);
  const bool output = ins.operand[2] == 0;
  Entry& e = stack[static_cast<size_t>(top - 1)];
  Recycle(v.series);
  v.set = true;
  // A variable gets its output number once, at its first output store, so reassigning it keeps its
  // place among f->outputs.
  if (output && !v.output) {
    v.output = true;
    v.outputDef = outputsNamed++;
  }
  if (afterDrawing && !drawings.empty()) {
    // A drawing is always reported, also from a ':=' statement.
    v.output = true;
    v.drawing = true;
    v.draw = drawings.back();
    v.isSeries = true;
    v.series = NoValues();
  } else if (e.type == kTypeSeries) {
    v.isSeries = true;
    v.series = e.series;
  } else if (v.output) {
    v.isSeries = true;
    v.series = Constant(e.value);
  } else {
    v.isSeries = false;
    v.number = e.value;
  }
  Drop(1);
}

}  // namespace hx
