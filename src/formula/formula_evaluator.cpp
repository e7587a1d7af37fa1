#include "formula/formula_evaluator.h"

#include <dlfcn.h>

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
#include "formula/formula_functions.h"
#include "formula/function_table.h"

namespace hx {

static_assert(sizeof(HxBar) == sizeof(KLineRecord) && offsetof(HxBar, close) == offsetof(KLineRecord, close) &&
              offsetof(HxBar, eighth) == offsetof(KLineRecord, eighth));
static_assert(sizeof(HxTick) == sizeof(TickRecord) && offsetof(HxTick, ask) == offsetof(TickRecord, ask) &&
              offsetof(HxTick, askVolume) == offsetof(TickRecord, askVolume));
static_assert(sizeof(void*) != 4 || sizeof(HxFunctionCallData) == 76);

const CFormula* FormulaEnvironment::FindFormula(int, std::string_view) const { return nullptr; }
bool FormulaEnvironment::InstrumentBars(std::string_view, int, std::vector<KLineRecord>&) const { return false; }
const KLineSeries* FormulaEnvironment::StoredDaySeries(const InstrumentInfo&) const { return nullptr; }
std::string FormulaEnvironment::LibraryDirectory() const { return {}; }

std::string RunCodeMessage(int32_t code) {
  std::string_view text = CompileErrorText(code);
  if (!text.empty()) return std::string(text);
  if (code == kRunInstrumentNotFound) return "引用的品种不存在或没有数据";
  return "公式运行错误 " + std::to_string(code);
}

namespace {

// An evaluation may hold at most this much series memory at once.
constexpr int64_t kMaxEvaluationBytes = int64_t{1} << 30;

enum FunctionId : int32_t {
  kFnOpen = 2, kFnHigh = 3, kFnLow = 4, kFnClose = 5, kFnVol = 6, kFnAmount = 7,
  kFnDay = 11, kFnWeekday = 12, kFnMonth = 13, kFnYear = 14, kFnMinute = 15, kFnHour = 16,
  kFnCount = 18, kFnSum = 19, kFnRef = 20, kFnHhv = 21, kFnLlv = 22, kFnMa = 23, kFnEma = 24,
  kFnIsUp = 26, kFnIsEqual = 27, kFnIsDown = 28, kFnIf = 29, kFnMod = 35, kFnMax = 36, kFnMin = 37,
  kFnCross = 38, kFnReverse = 47, kFnAbs = 48, kFnSgn = 49, kFnNot = 50, kFnLog = 52, kFnLn = 53,
  kFnPow = 54, kFnExp = 55, kFnSqrt = 56, kFnStd = 58, kFnStdp = 59, kFnVar = 60, kFnVarp = 61,
  kFnAvedev = 62, kFnDevsq = 63, kFnSar = 73, kFnSarTurn = 74, kFnZig = 75, kFnPeak = 76,
  kFnPeakBars = 77, kFnTrough = 78, kFnTroughBars = 79, kFnCost = 80, kFnWinner = 81,
  kFnSma = 211, kFnBarsSince = 212, kFnBarsLast = 213, kFnHhvBars = 214, kFnLlvBars = 215,
  kFnBarsCount = 216, kFnDma = 217, kFnBackset = 218, kFnSumBars = 219, kFnFilter = 220,
  kFnSin = 231, kFnCos = 232, kFnTan = 233, kFnAsin = 234, kFnAcos = 235, kFnAtan = 236,
  kFnBuyVol = 241, kFnSellVol = 242, kFnIsBuyOrder = 243, kFnBidPrice = 244, kFnBidVol = 245,
  kFnAskPrice = 246, kFnAskVol = 247, kFnExtData = 248, kFnForcast = 271, kFnSlope = 272,
  kFnDate = 291, kFnTime = 292, kFnLongCross = 311, kFnBetween = 312, kFnRange = 313,
  kFnCeiling = 314, kFnFloor = 315, kFnIntPart = 316, kFnDrawIcon = 331, kFnDrawLine = 332,
  kFnPolyline = 333, kFnStickLine = 334, kFnDrawText = 335, kFnDrawNumber = 53121,
};

bool IsDrawingFunction(int32_t id) {
  return id == kFnDrawIcon || id == kFnDrawLine || id == kFnPolyline || id == kFnStickLine || id == kFnDrawText ||
         id == kFnDrawNumber;
}

constexpr int32_t kTypeNumber = 2;
constexpr int32_t kTypeSeries = 4;

struct Entry {
  float value = 0.0f;
  int32_t type = kTypeNumber;
  ValueSeries series;
};

struct Variable {
  bool set = false;
  bool isSeries = false;
  float number = 0.0f;
  ValueSeries series;
  bool output = false;
  bool drawing = false;
  int32_t outputDef = -1;
  DrawCommand draw;
};

// Entry i of a text list split at `sep`; empty when missing.
std::string ListEntry(const std::string& text, char sep, size_t index) {
  size_t pos = 0;
  for (size_t i = 0; i < index; ++i) {
    const size_t at = text.find(sep, pos);
    if (at == std::string::npos) return {};
    pos = at + 1;
  }
  const size_t end = text.find(sep, pos);
  return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// A library name from a formula must stay a plain file name in its directory.
bool IsSafeLibraryName(const std::string& name) {
  return IsSafeFileName(name) && name.find("..") == std::string::npos && name.find('\\') == std::string::npos;
}

// Local calendar fields, with the breakdown cached per clock hour.
class LocalCalendar {
 public:
  const std::tm& At(int64_t t) {
    if (t < hourStart_ || t >= hourStart_ + 3600) {
      tm_ = LocalTm(t);
      hourStart_ = t - tm_.tm_min * 60 - tm_.tm_sec;
      base_ = tm_;
    }
    const int64_t inHour = t - hourStart_;
    tm_ = base_;
    tm_.tm_min = static_cast<int>(inHour / 60);
    tm_.tm_sec = static_cast<int>(inHour % 60);
    return tm_;
  }

 private:
  int64_t hourStart_ = INT64_MIN / 2;
  std::tm base_{}, tm_{};
};

}  // namespace

struct FormulaEvaluator::Impl {
  FormulaEvaluator& ev;
  std::vector<Entry> stack;
  int32_t top = 0;
  std::vector<Variable> vars;
  std::vector<std::shared_ptr<float[]>> pool;
  int32_t poolCount = -1;  // bar count the pooled buffers were made for
  int64_t created = 0;
  int32_t code = kRunOk;
  int32_t outputsNamed = 0;
  size_t varsUsed = 0;  // variables past this index are untouched
  std::vector<DrawCommand> drawings;
  // OPEN .. AMOUNT, each read from the bars once per evaluation.
  ValueSeries barFields[6];
  fn::ExponentRange barFieldRanges[6];
  // The exponent range of a series when it is one of the bar fields.
  const fn::ExponentRange* KnownRange(const float* values) const {
    for (int i = 0; i < 6; ++i)
      if (values && barFields[i].values.get() == values) return &barFieldRanges[i];
    return nullptr;
  }
  std::unique_ptr<FormulaEvaluator> reference;  // only used through ReferenceEvaluator()
  // The second EMA of a pair computed in one pass, for the EMA instruction at
  // pendingAt; -1: none.
  size_t pendingAt = SIZE_MAX;
  ValueSeries pendingEma;

  explicit Impl(FormulaEvaluator& e) : ev(e), stack(static_cast<size_t>(kStackSize)), vars(256) {}

  int32_t n() const { return ev.count_; }

  // ---- series buffers ----
  void Recycle(ValueSeries& s) {
    if (s.values && s.values.use_count() == 1 && poolCount == n() && pool.size() < 64) pool.push_back(std::move(s.values));
    s.values.reset();
  }
  ValueSeries NewSeries() {
    ValueSeries s;
    s.count = n();
    if (poolCount != n()) {
      pool.clear();
      poolCount = n();
    }
    if (!pool.empty()) {
      s.values = std::move(pool.back());
      pool.pop_back();
      return s;
    }
    ++created;
    if (created * std::max<int64_t>(n(), 1) * 4 > kMaxEvaluationBytes && code == kRunOk) code = kRunTooComplex;
    s.values = std::shared_ptr<float[]>(new float[static_cast<size_t>(std::max(n(), 1))]);
    return s;
  }
  ValueSeries NoValues() const {
    ValueSeries s;
    s.count = n();
    s.firstValid = -1;
    return s;
  }
  ValueSeries Constant(float v) {
    if (n() == 0) return NoValues();
    ValueSeries s = NewSeries();
    std::fill_n(s.values.get(), n(), v);
    s.firstValid = 0;
    return s;
  }
  ValueSeries AsSeries(const Entry& e) { return e.type == kTypeSeries ? e.series : Constant(e.value); }
  // Turns a number argument into a constant series where it lies, so that the
  // stack entry stays the only holder and its buffer returns to the pool.
  const ValueSeries& SeriesArg(int32_t argc, int32_t i) {
    Entry& e = Arg(argc, i);
    if (e.type != kTypeSeries) {
      e.series = Constant(e.value);
      e.type = kTypeSeries;
    }
    return e.series;
  }

  // ---- stack ----
  bool Push(Entry e) {
    if (top >= kStackSize) {
      code = kRunTooComplex;
      return false;
    }
    stack[static_cast<size_t>(top++)] = std::move(e);
    return true;
  }
  bool PushSeries(ValueSeries s) {
    Entry e;
    e.type = kTypeSeries;
    e.series = std::move(s);
    return Push(std::move(e));
  }
  bool PushNumber(float v) {
    Entry e;
    e.value = v;
    return Push(std::move(e));
  }
  void Drop(int32_t k) {
    for (int32_t i = 0; i < k; ++i) {
      Entry& e = stack[static_cast<size_t>(--top)];
      Recycle(e.series);
      e.series = ValueSeries{};
    }
  }
  Entry& Arg(int32_t argc, int32_t i) { return stack[static_cast<size_t>(top - argc + i)]; }
  // Replaces the top argc entries by one result.
  void Replace(int32_t argc, Entry result) {
    Drop(argc);
    Push(std::move(result));
  }
  void ReplaceSeries(int32_t argc, ValueSeries s) {
    Entry e;
    e.type = kTypeSeries;
    e.series = std::move(s);
    Replace(argc, std::move(e));
  }
  void ReplaceNumber(int32_t argc, float v) {
    Entry e;
    e.value = v;
    Replace(argc, std::move(e));
  }

  // A kernel call: fills a new series; no values when it says so.
  template <typename F>
  ValueSeries Make(F&& kernel) {
    ValueSeries s = NewSeries();
    s.firstValid = kernel(s.values.get());
    if (s.firstValid < 0 || s.firstValid >= n()) {
      Recycle(s);
      return NoValues();
    }
    return s;
  }

  void ClearBarFields() {
    for (ValueSeries& f : barFields) {
      Recycle(f);
      f = ValueSeries{};
    }
  }
  void ClearVariables() {
    for (size_t i = 0; i < varsUsed; ++i) {
      Recycle(vars[i].series);
      for (ValueSeries& d : vars[i].draw.series) Recycle(d);
      vars[i] = Variable{};
    }
    varsUsed = 0;
  }
  Variable& Var(size_t i) {
    varsUsed = std::max(varsUsed, i + 1);
    return vars[i];
  }

  int32_t Evaluate();
  bool Execute(size_t i);
  void CallFunction(int32_t id, int32_t argc);
  bool EmaPair(size_t i);
  const float* PushedSeries(const FormulaInstruction& ins) const;
  bool PushedNumber(const FormulaInstruction& ins, float& v) const;
  void Operator(int32_t op);
  void Store(const FormulaInstruction& ins, bool afterDrawing);
  void Reference(const FormulaInstruction& ins);
  void LibraryCall(const FormulaReference& ref, int32_t argc);
  ValueSeries InstrumentField(const FormulaReference& ref, int field);
  ValueSeries BarField(int32_t id);
  ValueSeries TimeField(int32_t id);
  ValueSeries TickField(int32_t id);
  void Drawing(int32_t id, int32_t argc);
  FormulaEvaluator& ReferenceEvaluator();
};

FormulaEvaluator::FormulaEvaluator(const FormulaEnvironment* environment)
    : environment_(environment), impl_(std::make_unique<Impl>(*this)) {}
FormulaEvaluator::~FormulaEvaluator() = default;

void FormulaEvaluator::SetInstrument(const InstrumentInfo* inst) { inst_ = inst; }

void FormulaEvaluator::SetData(const KLineRecord* bars, int32_t count, int32_t period) {
  columns_.reset();
  bars_ = bars;
  count_ = bars ? std::max(count, 0) : 0;
  period_ = period;
}

void FormulaEvaluator::SetFormula(const CFormula* formula) {
  formula_ = formula;
  paramValues_.clear();
  if (formula) {
    const int32_t pc = std::clamp(formula->paramCount, 0, kMaxFormulaParams);
    for (int32_t i = 0; i < pc; ++i) paramValues_.push_back(formula->params[static_cast<size_t>(i)].defaultValue);
  }
  impl_->drawings.clear();
}

void FormulaEvaluator::SetParameterValues(int32_t n, const float* values) {
  for (int32_t i = 0; i < n && i < static_cast<int32_t>(paramValues_.size()); ++i)
    paramValues_[static_cast<size_t>(i)] = values[i];
}

const FormulaLine* FormulaEvaluator::FindOutput(std::string_view name) const {
  const FormulaLine* found = nullptr;
  for (const FormulaLine& l : outputs_)
    if (l.name == name) found = &l;
  return found;
}

int32_t FormulaEvaluator::Evaluate() { return impl_->Evaluate(); }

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
  const int flags = static_cast<uint16_t>(f->availability);
  const int mask = static_cast<uint16_t>(f->excludedPeriods);
  code = kRunOk;
  if ((flags & 0x08) && p != kPeriodTick) code = kRunTickOnly;
  if ((flags & 0x10) && p != kPeriodDay) code = kRunDailyOnly;
  if (p >= 0 && p < 16 && (mask >> p) & 1) {
    constexpr int kAllBars = 0x7FF8;  // periods 3..14
    code = (mask & 0xFFF8) == kAllBars ? kRunTickOnly : p == kPeriodTick ? kRunNotTick : kRunPeriodExcluded;
  }
  const bool isIndex = ev.inst_ && ev.inst_->indexFlag != 0;
  if ((flags & 0x20) && !isIndex) code = kRunIndexOnly;
  if ((flags & 0x40) && isIndex) code = kRunInstrumentOnly;
  if (code != kRunOk) return code;

  Drop(top);
  ClearVariables();
  ClearBarFields();
  const int32_t pc = static_cast<int32_t>(ev.paramValues_.size());
  for (int32_t i = 0; i < pc; ++i) {
    Var(static_cast<size_t>(i)).set = true;
    vars[static_cast<size_t>(i)].number = ev.paramValues_[static_cast<size_t>(i)];
  }
  outputsNamed = 0;
  created = 0;
  pendingAt = SIZE_MAX;
  for (size_t i = 0; i < f->code.size() && code == kRunOk; ++i) Execute(i);
  pendingAt = SIZE_MAX;
  Recycle(pendingEma);
  pendingEma = ValueSeries{};
  Drop(top);
  ClearBarFields();
  if (code != kRunOk) {
    ClearVariables();
    return code;
  }
  for (size_t i = 0; i < varsUsed; ++i) {
    Variable& v = vars[i];
    if (!v.output) continue;
    FormulaLine line;
    if (v.outputDef >= 0 && v.outputDef < static_cast<int32_t>(f->outputs.size())) {
      line.name = f->outputs[static_cast<size_t>(v.outputDef)].name;
      line.style = f->outputs[static_cast<size_t>(v.outputDef)].style;
    }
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

bool FormulaEvaluator::Impl::Execute(size_t i) {
  const CFormula& f = *ev.formula_;
  const FormulaInstruction& ins = f.code[i];
  const int32_t op = ins.opcode;
  switch (op) {
    case kOpAdd: case kOpSub: case kOpMul: case kOpDiv: case kOpEq: case kOpNe:
    case kOpGt: case kOpGe: case kOpLt: case kOpLe: case kOpAnd: case kOpOr:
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
      Store(ins, i > 0 && IsDrawingFunction(f.code[i - 1].opcode));
      return true;
    case kOpReference:
      Reference(ins);
      return code == kRunOk;
    case kOpString:
      return PushNumber(static_cast<float>(ins.operand[0]));
    case kOpBlock:
      return true;
    default: {
      const FunctionTableEntry* fe = FindFunctionById(op);
      if (!fe || op == 0 || top < fe->argCount) {
        code = kRunBadCode;
        return false;
      }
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
  if (ins.opcode >= kFnOpen && ins.opcode <= kFnAmount) return barFields[ins.opcode - kFnOpen].values.get();
  if (ins.opcode == kOpVariable) {
    const Variable& v = vars[ins.operand[0]];
    return v.set && v.isSeries ? v.series.values.get() : nullptr;
  }
  return nullptr;
}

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
  if (i + 3 >= code.size() || code[i + 3].opcode != kFnEma) return false;
  const Entry& x = Arg(2, 0);
  const Entry& n1 = Arg(2, 1);
  float n2 = 0.0f;
  if (x.type != kTypeSeries || n1.type == kTypeSeries || x.series.firstValid < 0 || !x.series.values ||
      PushedSeries(code[i + 1]) != x.series.values.get() || !PushedNumber(code[i + 2], n2))
    return false;
  const int32_t count = n(), b = x.series.firstValid;
  const int64_t N1 = fn::CountOf(n1.value), N2 = fn::CountOf(n2);
  ValueSeries first = NewSeries(), second = NewSeries();
  const int32_t from = fn::EmaPair(x.series.values.get(), b, count, N1, N2, first.values.get(), second.values.get());
  if (from < 0 || from >= count) {
    Recycle(first);
    Recycle(second);
    return false;  // the plain calls give what a missing value means
  }
  first.firstValid = second.firstValid = from;
  pendingAt = i + 3;
  pendingEma = std::move(second);
  ReplaceSeries(2, std::move(first));
  return true;
}

// ---- operators ----------------------------------------------------------------

namespace {

inline int64_t Scaled10000(float v) { return fn::TruncInt(v * 10000.0f); }

inline float ApplyOperator(int32_t op, float a, float b) {
  switch (op) {
    case kOpAdd: return a + b;
    case kOpSub: return a - b;
    case kOpMul: return a * b;
    case kOpDiv: return std::fabs(b) < 1.1754944e-38f ? 0.0f : a / b;
    case kOpEq: return Scaled10000(a) == Scaled10000(b) ? 1.0f : 0.0f;
    case kOpNe: return Scaled10000(a) != Scaled10000(b) ? 1.0f : 0.0f;
    case kOpGt: return a > b ? 1.0f : 0.0f;
    case kOpGe: return a >= b ? 1.0f : 0.0f;
    case kOpLt: return a < b ? 1.0f : 0.0f;
    case kOpLe: return a <= b ? 1.0f : 0.0f;
    case kOpAnd: return fn::TruncInt(a) != 0 && fn::TruncInt(b) != 0 ? 1.0f : 0.0f;
    case kOpOr: return fn::TruncInt(a) != 0 || fn::TruncInt(b) != 0 ? 1.0f : 0.0f;
    default: return 0.0f;
  }
}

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
  for (const Entry* e : {&a, &b}) {
    if (e->type != kTypeSeries) continue;
    if (e->series.firstValid < 0) {
      ReplaceSeries(2, NoValues());
      return;
    }
    from = std::max(from, e->series.firstValid);
  }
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
  Variable& v = Var(ins.operand[0]);
  const bool output = ins.operand[2] == 0;
  Entry& e = stack[static_cast<size_t>(top - 1)];
  Recycle(v.series);
  v.set = true;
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

// ---- built-in functions ---------------------------------------------------------

ValueSeries FormulaEvaluator::Impl::BarField(int32_t id) {
  if (n() == 0) return NoValues();
  ValueSeries s = NewSeries();
  float* out = s.values.get();
  const KLineRecord* bars = ev.bars_;
  const int32_t count = n();
  auto fill = [&](auto field) {
    for (int32_t j = 0; j < count; ++j) out[j] = field(bars[j]);
  };
  switch (id) {
    case kFnOpen: fill([](const KLineRecord& r) { return r.open; }); break;
    case kFnHigh: fill([](const KLineRecord& r) { return r.high; }); break;
    case kFnLow: fill([](const KLineRecord& r) { return r.low; }); break;
    case kFnClose: fill([](const KLineRecord& r) { return r.close; }); break;
    case kFnVol: fill([](const KLineRecord& r) { return r.volume; }); break;
    case kFnAmount: fill([](const KLineRecord& r) { return r.seventh; }); break;
    case kFnIsUp: fill([](const KLineRecord& r) { return r.close > r.open ? 1.0f : 0.0f; }); break;
    case kFnIsEqual: fill([](const KLineRecord& r) { return r.close == r.open ? 1.0f : 0.0f; }); break;
    default: fill([](const KLineRecord& r) { return r.close < r.open ? 1.0f : 0.0f; }); break;
  }
  s.firstValid = 0;
  return s;
}

ValueSeries FormulaEvaluator::Impl::TimeField(int32_t id) {
  if (n() == 0) return NoValues();
  const bool dayOrLonger = ev.period_ >= kPeriodDay;
  ValueSeries s = NewSeries();
  float* out = s.values.get();
  LocalCalendar cal;
  for (int32_t j = 0; j < n(); ++j) {
    const std::tm& tm = cal.At(ev.bars_[j].time);
    int v = 0;
    switch (id) {
      case kFnDay: v = tm.tm_mday; break;
      case kFnWeekday: v = tm.tm_wday; break;
      case kFnMonth: v = tm.tm_mon + 1; break;
      case kFnYear: v = tm.tm_year + 1900; break;
      case kFnDate: v = tm.tm_year * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday; break;
      case kFnHour: v = dayOrLonger ? 0 : tm.tm_hour; break;
      case kFnMinute: v = dayOrLonger ? 0 : tm.tm_min; break;
      case kFnTime: v = dayOrLonger ? 0 : tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec; break;
      default: break;
    }
    out[j] = static_cast<float>(v);
  }
  s.firstValid = 0;
  return s;
}

ValueSeries FormulaEvaluator::Impl::TickField(int32_t id) {
  const InstrumentInfo* inst = ev.inst_;
  if (n() == 0 || !inst || ev.period_ != kPeriodTick || inst->ticks.size() < static_cast<size_t>(n()))
    return NoValues();
  ValueSeries s = NewSeries();
  float* out = s.values.get();
  for (int32_t j = 0; j < n(); ++j) {
    const TickRecord& t = inst->ticks[static_cast<size_t>(j)];
    switch (id) {
      case kFnBuyVol: out[j] = t.price >= t.ask ? t.volume : 0.0f; break;
      case kFnSellVol: out[j] = t.price <= t.bid ? t.volume : 0.0f; break;
      default: out[j] = t.price >= t.ask ? 1.0f : 0.0f; break;
    }
  }
  s.firstValid = 0;
  return s;
}

namespace {

float Elementwise(int32_t id, float x) {
  switch (id) {
    case kFnNot: return fn::TruncInt(x) == 0 ? 1.0f : 0.0f;
    case kFnReverse: return -x;
    case kFnAbs: return std::fabs(x);
    case kFnSgn: return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f;
    case kFnCeiling: return std::ceil(x);
    case kFnFloor: return std::floor(x);
    case kFnIntPart: return std::trunc(x);
    case kFnSin: return std::sin(x);
    case kFnCos: return std::cos(x);
    case kFnTan: return std::tan(x);
    case kFnAsin: return std::asin(x);
    case kFnAcos: return std::acos(x);
    case kFnAtan: return std::atan2(x, 1.0f);
    case kFnLog: return std::log10(x);
    case kFnLn: return std::log(x);
    case kFnExp: return std::exp(x);
    case kFnSqrt: return std::sqrt(x);
    default: return 0.0f;
  }
}

bool IsElementwise(int32_t id) {
  switch (id) {
    case kFnNot: case kFnReverse: case kFnAbs: case kFnSgn: case kFnCeiling: case kFnFloor: case kFnIntPart:
    case kFnSin: case kFnCos: case kFnTan: case kFnAsin: case kFnAcos: case kFnAtan: case kFnLog: case kFnLn:
    case kFnExp: case kFnSqrt:
      return true;
    default:
      return false;
  }
}

float IntegerPower(float x, int64_t e) {
  const bool negative = e < 0;
  uint64_t k = negative ? static_cast<uint64_t>(-e) : static_cast<uint64_t>(e);
  float result = 1.0f, base = x;
  while (k) {
    if (k & 1) result *= base;
    base *= base;
    k >>= 1;
  }
  return negative ? 1.0f / result : result;
}

int64_t ModInt(int64_t a, int64_t b) { return b == 0 ? 0 : a % b; }

}  // namespace

void FormulaEvaluator::Impl::CallFunction(int32_t id, int32_t argc) {
  const int32_t count = n();
  auto isSeries = [&](int32_t i) { return Arg(argc, i).type == kTypeSeries; };
  auto number = [&](int32_t i) { return Arg(argc, i).value; };

  if (argc == 0) {
    ValueSeries s;
    if (id >= kFnOpen && id <= kFnAmount) {
      ValueSeries& cached = barFields[id - kFnOpen];
      const BarColumns* columns = ev.columns_.get();
      if (!cached.values && cached.firstValid < 0 && cached.count == 0 && columns && columns->count == n() &&
          n() > 0) {
        cached.values = columns->fields[id - kFnOpen];
        cached.count = n();
        cached.firstValid = 0;
        barFieldRanges[id - kFnOpen] = columns->ranges[id - kFnOpen];
      } else if (!cached.values && cached.firstValid < 0 && cached.count == 0) {
        cached = BarField(id);
        barFieldRanges[id - kFnOpen] =
            cached.values ? fn::ScanExponents(cached.values.get(), 0, n()) : fn::ExponentRange{};
      }
      s = cached;
    } else if (id == kFnIsUp || id == kFnIsEqual || id == kFnIsDown)
      s = BarField(id);
    else if (id == kFnBuyVol || id == kFnSellVol || id == kFnIsBuyOrder)
      s = TickField(id);
    else
      s = TimeField(id);
    PushSeries(std::move(s));
    return;
  }
  if (IsDrawingFunction(id)) {
    Drawing(id, argc);
    return;
  }

  // Quote values and extended data: numbers in, numbers out.
  if (id >= kFnBidPrice && id <= kFnExtData) {
    if (isSeries(0)) {
      ReplaceSeries(argc, NoValues());
      return;
    }
    float v = 10.0f;
    const int64_t k = fn::CountOf(number(0));
    if (id != kFnExtData && ev.inst_ && k >= 1 && k <= 3) {
      const int field = id == kFnBidPrice ? 20 : id == kFnBidVol ? 23 : id == kFnAskPrice ? 14 : 17;
      const float q = ev.inst_->quote[field + static_cast<int>(k)];
      v = q <= -9999.0f ? 10.0f : q;
    }
    ReplaceNumber(argc, v);
    return;
  }

  if (IsElementwise(id)) {
    const Entry& x = Arg(argc, 0);
    if (!isSeries(0)) {
      ReplaceNumber(argc, Elementwise(id, x.value));
      return;
    }
    const int32_t b = x.series.firstValid;
    if (b < 0) {
      ReplaceSeries(argc, NoValues());
      return;
    }
    ValueSeries r = NewSeries();
    const float* in = x.series.values.get();
    float* out = r.values.get();
    for (int32_t j = b; j < count; ++j) out[j] = Elementwise(id, in[j]);
    r.firstValid = b;
    ReplaceSeries(argc, std::move(r));
    return;
  }

  if (id == kFnCost || id == kFnWinner) {
    const Entry& x = Arg(argc, 0);
    ChipArgument arg;
    arg.isSeries = x.type == kTypeSeries;
    arg.number = x.value;
    arg.series = arg.isSeries ? x.series.values.get() : nullptr;
    arg.firstValid = arg.isSeries ? x.series.firstValid : 0;
    if ((arg.isSeries && arg.firstValid < 0) || !ev.inst_ || count == 0) {
      ReplaceSeries(argc, NoValues());
      return;
    }
    const KLineSeries* day = ev.environment_ ? ev.environment_->StoredDaySeries(*ev.inst_) : nullptr;
    ValueSeries r = Make([&](float* out) {
      return EvaluateChipFunction(ev.bars_, count, *ev.inst_, day,
                                  id == kFnCost ? ChipFunction::kCost : ChipFunction::kWinner, arg, out);
    });
    ReplaceSeries(argc, std::move(r));
    return;
  }

  if (argc == 1) {
    const ValueSeries& x = SeriesArg(argc, 0);
    const int32_t b = x.firstValid;
    if (b < 0) {
      ReplaceSeries(argc, NoValues());
      return;
    }
    const float* xv = x.values.get();
    ValueSeries r = Make([&](float* out) {
      switch (id) {
        case kFnBarsCount: return fn::BarsCount(xv, b, count, out);
        case kFnBarsSince: return fn::BarsSince(xv, b, count, out);
        case kFnBarsLast: return fn::BarsLast(xv, b, count, out);
        default: return fn::kNone;
      }
    });
    ReplaceSeries(argc, std::move(r));
    return;
  }

  if (argc == 2) {
    if (id == kFnMod && !isSeries(0) && !isSeries(1)) {
      ReplaceNumber(argc, static_cast<float>(ModInt(fn::TruncInt(number(0)), fn::TruncInt(number(1)))));
      return;
    }
    if (id == kFnZig && !isSeries(0) && !isSeries(1)) {
      const int64_t k = fn::CountOf(number(0));
      const float percent = number(1);
      ValueSeries r = NoValues();
      if (k >= 0 && k <= 3 && percent > 0 && count > 0) {
        std::vector<float> src(static_cast<size_t>(count));
        for (int32_t j = 0; j < count; ++j) {
          const KLineRecord& bar = ev.bars_[j];
          const float v = k == 0 ? bar.open : k == 1 ? bar.high : k == 2 ? bar.low : bar.close;
          src[static_cast<size_t>(j)] = std::fabs(v) < 0.01f ? 0.01f : v;
        }
        r = Make([&](float* out) { return fn::Zig(src.data(), 0, count, percent, out); });
      }
      ReplaceSeries(argc, std::move(r));
      return;
    }
    const bool seriesForm = isSeries(1);
    const ValueSeries& x = SeriesArg(argc, 0);
    const ValueSeries none;
    const ValueSeries& y = seriesForm ? Arg(argc, 1).series : none;
    const float nv = seriesForm ? 0.0f : number(1);
    const int64_t N = fn::CountOf(nv);
    int32_t b = x.firstValid;
    if (seriesForm) b = y.firstValid < 0 ? -1 : std::max(b, y.firstValid);
    if (b < 0 || x.firstValid < 0 || b >= count) {
      ReplaceSeries(argc, NoValues());
      return;
    }
    const float* xv = x.values.get();
    const float* yv = seriesForm ? y.values.get() : nullptr;
    const fn::ExponentRange* known = KnownRange(xv);
    ValueSeries r = Make([&](float* out) -> int32_t {
      if (seriesForm) {
        switch (id) {
          case kFnCount: return fn::CountSeries(xv, yv, b, count, out);
          case kFnSum: return fn::SumSeries(xv, yv, b, count, out);
          case kFnRef: return fn::RefSeries(xv, yv, b, count, out);
          case kFnHhv: return fn::ExtremeSeries(xv, yv, b, count, true, out);
          case kFnLlv: return fn::ExtremeSeries(xv, yv, b, count, false, out);
          case kFnHhvBars: return fn::ExtremeBarsSeries(xv, yv, b, count, true, out);
          case kFnLlvBars: return fn::ExtremeBarsSeries(xv, yv, b, count, false, out);
          case kFnDma: return fn::Dma(xv, yv, b, count, out);
          case kFnBackset: return fn::BacksetSeries(xv, yv, b, count, out);
          case kFnSumBars: return fn::SumBars(xv, yv, true, 0.0f, b, count, out);
          case kFnMod:
            for (int32_t j = b; j < count; ++j)
              out[j] = static_cast<float>(ModInt(fn::TruncInt(xv[j] + 0.1), fn::TruncInt(yv[j] + 0.1)));
            return b;
          case kFnMax:
            for (int32_t j = b; j < count; ++j) out[j] = std::max(xv[j], yv[j]);
            return b;
          case kFnMin:
            for (int32_t j = b; j < count; ++j) out[j] = std::min(xv[j], yv[j]);
            return b;
          case kFnCross: return fn::Cross(xv, yv, b, count, out);
          case kFnPow:
            for (int32_t j = b; j < count; ++j) out[j] = std::pow(xv[j], yv[j]);
            return b;
          default: return fn::kNone;  // no series form
        }
      }
      switch (id) {
        case kFnCount: return fn::Count(xv, b, count, N, out);
        case kFnSum: return fn::Sum(xv, b, count, N, out, known);
        case kFnRef: return fn::Ref(xv, b, count, N, out);
        case kFnHhv: return fn::Extreme(xv, b, count, N, true, out);
        case kFnLlv: return fn::Extreme(xv, b, count, N, false, out);
        case kFnHhvBars: return fn::ExtremeBars(xv, b, count, N, true, out);
        case kFnLlvBars: return fn::ExtremeBars(xv, b, count, N, false, out);
        case kFnMa: return fn::Ma(xv, b, count, N, out, known);
        case kFnEma: return fn::Ema(xv, b, count, N, out);
        case kFnDma: {
          const float a = std::isnan(nv) ? 0.0f : std::clamp(nv, 0.0f, 1.0f);
          return fn::DmaConstant(xv, a, b, count, out);
        }
        case kFnBackset: return fn::Backset(xv, b, count, N, out);
        case kFnSumBars: return fn::SumBars(xv, nullptr, false, nv, b, count, out);
        case kFnFilter: return fn::Filter(xv, b, count, N, out);
        case kFnMod:
          for (int32_t j = b; j < count; ++j)
            out[j] = static_cast<float>(ModInt(fn::TruncInt(xv[j] + 0.1), N));
          return b;
        case kFnMax:
          for (int32_t j = b; j < count; ++j) out[j] = std::max(xv[j], nv);
          return b;
        case kFnMin:
          for (int32_t j = b; j < count; ++j) out[j] = std::min(xv[j], nv);
          return b;
        case kFnCross: {
          std::vector<float> c(static_cast<size_t>(count), nv);
          return fn::Cross(xv, c.data(), b, count, out);
        }
        case kFnPow:
          for (int32_t j = b; j < count; ++j) out[j] = IntegerPower(xv[j], N);
          return b;
        case kFnStd: return fn::Statistic(fn::Stat::kStd, xv, b, count, N, out, known);
        case kFnStdp: return fn::Statistic(fn::Stat::kStdp, xv, b, count, N, out, known);
        case kFnVar: return fn::Statistic(fn::Stat::kVar, xv, b, count, N, out, known);
        case kFnVarp: return fn::Statistic(fn::Stat::kVarp, xv, b, count, N, out, known);
        case kFnAvedev: return fn::Avedev(xv, b, count, N, out, known);
        case kFnDevsq: return fn::Statistic(fn::Stat::kDevsq, xv, b, count, N, out, known);
        case kFnForcast: return fn::Slope(xv, b, count, N, true, out, known);
        case kFnSlope: return fn::Slope(xv, b, count, N, false, out, known);
        case kFnZig: {
          std::vector<float> src(xv, xv + count);
          for (int32_t j = b; j < count; ++j)
            if (std::fabs(src[static_cast<size_t>(j)]) < 0.01f) src[static_cast<size_t>(j)] = 0.01f;
          return fn::Zig(src.data(), b, count, nv, out);
        }
        default: return fn::kNone;
      }
    });
    ReplaceSeries(argc, std::move(r));
    return;
  }

  // Three arguments.
  if (id == kFnSar || id == kFnSarTurn) {
    ValueSeries r = NoValues();
    if (!isSeries(0) && !isSeries(1) && !isSeries(2) && fn::CountOf(number(0)) > 0 && fn::CountOf(number(1)) > 0 &&
        fn::CountOf(number(2)) > 0 && count > 10) {
      std::vector<float> hl(static_cast<size_t>(count) * 3);
      float* h = hl.data();
      float* l = h + count;
      float* c = l + count;
      for (int32_t j = 0; j < count; ++j) {
        h[j] = ev.bars_[j].high;
        l[j] = ev.bars_[j].low;
        c[j] = ev.bars_[j].close;
      }
      const float s = number(1), m = number(2);
      r = Make([&](float* out) { return fn::Sar(h, l, c, count, s, m, id == kFnSarTurn, out); });
    }
    ReplaceSeries(argc, std::move(r));
    return;
  }
  if (id >= kFnPeak && id <= kFnTroughBars) {
    const fn::TurnKind kind = id == kFnPeak       ? fn::TurnKind::kPeak
                              : id == kFnPeakBars ? fn::TurnKind::kPeakBars
                              : id == kFnTrough   ? fn::TurnKind::kTrough
                                                  : fn::TurnKind::kTroughBars;
    ValueSeries r = NoValues();
    if (!isSeries(1) && !isSeries(2) && count > 0) {
      const float percent = number(1);
      const int64_t M = fn::CountOf(number(2));
      std::vector<float> src(static_cast<size_t>(count));
      int32_t b = -1;
      if (!isSeries(0)) {
        const int64_t k = fn::CountOf(number(0));
        if (k >= 0 && k <= 3) {
          for (int32_t j = 0; j < count; ++j) {
            const KLineRecord& bar = ev.bars_[j];
            src[static_cast<size_t>(j)] = k == 0 ? bar.open : k == 1 ? bar.high : k == 2 ? bar.low : bar.close;
          }
          b = 0;
        }
      } else if (Arg(argc, 0).series.firstValid >= 0) {
        b = Arg(argc, 0).series.firstValid;
        std::copy(Arg(argc, 0).series.values.get() + b, Arg(argc, 0).series.values.get() + count, src.begin() + b);
      }
      if (b >= 0) {
        for (int32_t j = b; j < count; ++j)
          if (std::fabs(src[static_cast<size_t>(j)]) < 0.01f) src[static_cast<size_t>(j)] = 0.01f;
        r = Make([&](float* out) { return fn::Turns(src.data(), b, count, percent, M, kind, out); });
      }
    }
    ReplaceSeries(argc, std::move(r));
    return;
  }
  if (id == kFnSma) {
    const ValueSeries& x = SeriesArg(argc, 0);
    ValueSeries r = NoValues();
    if (!isSeries(1) && !isSeries(2) && x.firstValid >= 0) {
      const int64_t N = fn::CountOf(number(1)), M = fn::CountOf(number(2));
      r = Make([&](float* out) { return fn::Sma(x.values.get(), x.firstValid, count, N, M, out); });
    }
    ReplaceSeries(argc, std::move(r));
    return;
  }
  // IF, LONGCROSS, BETWEEN, RANGE: every argument a series.
  const ValueSeries* s[3];
  int32_t b = 0;
  for (int32_t i = 0; i < 3; ++i) {
    s[i] = &SeriesArg(argc, i);
    b = s[i]->firstValid < 0 || b < 0 ? -1 : std::max(b, s[i]->firstValid);
  }
  if (b < 0 || b >= count) {
    ReplaceSeries(argc, NoValues());
    return;
  }
  const float* x = s[0]->values.get();
  const float* a = s[1]->values.get();
  const float* c = s[2]->values.get();
  ValueSeries r = Make([&](float* out) -> int32_t {
    switch (id) {
      case kFnIf:
        for (int32_t j = b; j < count; ++j) out[j] = x[j] >= 0.1f ? a[j] : c[j];
        return b;
      case kFnLongCross: return fn::LongCross(x, a, c, b, count, out);
      case kFnBetween:
        for (int32_t j = b; j < count; ++j)
          out[j] = (a[j] < x[j] && x[j] < c[j]) || (c[j] < x[j] && x[j] < a[j]) ? 1.0f : 0.0f;
        return b;
      case kFnRange:
        for (int32_t j = b; j < count; ++j) out[j] = a[j] < x[j] && x[j] < c[j] ? 1.0f : 0.0f;
        return b;
      default: return fn::kNone;
    }
  });
  ReplaceSeries(argc, std::move(r));
}

void FormulaEvaluator::Impl::Drawing(int32_t id, int32_t argc) {
  DrawCommand d;
  d.kind = id == kFnDrawIcon ? kDrawIcon : id == kFnDrawLine ? kDrawLine : id == kFnPolyline ? kDrawPolyline
           : id == kFnStickLine ? kDrawStickLine : id == kFnDrawText ? kDrawText : kDrawNumber;
  // Which arguments are series 1..4 and which one is the parameter.
  int32_t seriesArgs = argc, paramArg = -1;
  switch (id) {
    case kFnDrawIcon: seriesArgs = 2; paramArg = 2; break;
    case kFnDrawLine: seriesArgs = 4; paramArg = 4; break;
    case kFnPolyline: seriesArgs = 2; break;
    case kFnStickLine: seriesArgs = 4; paramArg = 4; break;
    case kFnDrawText: seriesArgs = 2; break;
    default: seriesArgs = 3; paramArg = 3; break;  // DRAWNUMBER
  }
  for (int32_t i = 0; i < seriesArgs && i < 4; ++i) d.series[i] = AsSeries(Arg(argc, i));
  if (paramArg >= 0 && Arg(argc, paramArg).type != kTypeSeries) d.parameter = Arg(argc, paramArg).value;
  if (id == kFnDrawText && Arg(argc, 2).type != kTypeSeries) {
    const int64_t index = fn::TruncInt(Arg(argc, 2).value);
    if (index >= 0 && index < 256) d.text = ListEntry(ev.formula_->stringList, '9', static_cast<size_t>(index));
  }
  drawings.push_back(std::move(d));
  ReplaceSeries(argc, NoValues());
}

// ---- references ----------------------------------------------------------------

FormulaEvaluator& FormulaEvaluator::Impl::ReferenceEvaluator() {
  // One per thread: the alert and test workers evaluate while the UI does.
  thread_local std::unique_ptr<FormulaEvaluator> shared;
  if (!shared) {
    shared = std::make_unique<FormulaEvaluator>();
    shared->isReferenceEvaluator_ = true;
  }
  return *shared;
}

void FormulaEvaluator::Impl::Reference(const FormulaInstruction& ins) {
  const CFormula& f = *ev.formula_;
  const size_t index = ins.operand[0];
  const int field = ins.operand[1];
  const int32_t argc = ins.operand[2];
  const int kind = ins.operand[3];
  if (index >= f.references.size() || top < argc) {
    code = kRunBadCode;
    return;
  }
  const FormulaReference& ref = f.references[index];
  if (kind == kRefLibrary) {
    LibraryCall(ref, argc);
    return;
  }
  if (kind == kRefInstrument) {
    ValueSeries r = InstrumentField(ref, field);
    if (code != kRunOk) return;
    ReplaceSeries(argc, std::move(r));
    return;
  }
  const int formulaKind = kind == kRefIndicator ? kFormulaIndicator
                          : kind == kRefExploration ? kFormulaExploration
                          : kind == kRefTradeSystem ? kFormulaTradeSystem
                                                    : -1;
  if (formulaKind < 0) {
    code = kRunBadCode;
    return;
  }
  // The shared evaluator is not re-entered: a reference inside a referenced
  // formula has no values.
  if (ev.isReferenceEvaluator_) {
    ReplaceSeries(argc, NoValues());
    return;
  }
  const CFormula* target = ev.environment_ ? ev.environment_->FindFormula(formulaKind, UpperAscii(ref.name)) : nullptr;
  if (!target) {
    code = kRunFormulaDeleted;
    return;
  }
  std::vector<float> args;
  for (int32_t i = 0; i < argc; ++i) {
    const Entry& e = Arg(argc, i);
    args.push_back(e.type == kTypeSeries ? (i < target->paramCount ? target->params[static_cast<size_t>(i)].defaultValue
                                                                   : 0.0f)
                                         : e.value);
  }
  FormulaEvaluator& other = ReferenceEvaluator();
  other.SetEnvironment(ev.environment_);
  other.SetInstrument(ev.inst_);
  other.SetData(ev.bars_, ev.count_, ev.period_);
  other.SetFormula(target);
  other.SetParameterValues(static_cast<int32_t>(args.size()), args.data());
  const int32_t rc = other.Evaluate();
  if (rc != kRunOk) {
    code = rc;
    return;
  }
  const std::string want = UpperAscii(ref.line);
  ValueSeries r = NoValues();
  for (const FormulaLine& l : other.Outputs())
    if (!l.isDrawing && l.name == want && l.values.count == n()) r = l.values;
  ReplaceSeries(argc, std::move(r));
}

// Each current bar takes the other instrument's bar at the same time, or the
// last one before it when the other has none at that time.
ValueSeries FormulaEvaluator::Impl::InstrumentField(const FormulaReference& ref, int field) {
  std::vector<KLineRecord> other;
  if (!ev.environment_ || !ev.environment_->InstrumentBars(ref.name, ev.period_, other) || other.empty()) {
    code = kRunInstrumentNotFound;
    return NoValues();
  }
  if (field < 0 || field > 5 || n() == 0) return NoValues();
  ValueSeries s = NewSeries();
  float* out = s.values.get();
  size_t k = 0;
  int32_t first = -1;
  for (int32_t j = 0; j < n(); ++j) {
    const int32_t t = ev.bars_[j].time;
    while (k + 1 < other.size() && other[k + 1].time <= t) ++k;
    if (other[k].time > t) continue;
    if (first < 0) first = j;
    const KLineRecord& b = other[k];
    const float v[6] = {b.open, b.high, b.low, b.close, b.volume, b.seventh};
    out[j] = v[field];
  }
  s.firstValid = first;
  if (first < 0) {
    Recycle(s);
    return NoValues();
  }
  return s;
}

namespace {

struct LibraryHandle {
  void* handle = nullptr;
  ~LibraryHandle() {
    if (handle) ::dlclose(handle);
  }
};

}  // namespace

void FormulaEvaluator::Impl::LibraryCall(const FormulaReference& ref, int32_t argc) {
  const std::string dir = ev.environment_ ? ev.environment_->LibraryDirectory() : std::string();
  if (dir.empty() || !IsSafeLibraryName(ref.name) || ref.line.empty() || n() == 0) {
    ReplaceSeries(argc, NoValues());
    return;
  }
  LibraryHandle lib;
  // Names in a formula are upper-cased when it is compiled, while file names
  // on this system are case-sensitive: the name as stored, then in upper
  // and in lower case.
  for (const std::string& file : {ref.name, UpperAscii(ref.name), LowerAscii(ref.name)}) {
    lib.handle = ::dlopen((dir + file + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle) break;
  }
  HxLibraryFunction entry = nullptr;
  if (lib.handle) {
    // The decorated names first; an ELF linker reads "@4" as a symbol
    // version, so libraries built here export the plain names.
    for (const std::string& name : {"_" + ref.line + "@4", "_" + ref.line + "VAR@4", ref.line, ref.line + "VAR"}) {
      entry = reinterpret_cast<HxLibraryFunction>(::dlsym(lib.handle, name.c_str()));
      if (entry) break;
    }
  }
  if (!entry) {
    ReplaceSeries(argc, NoValues());
    return;
  }
  // Arguments as the library sees them; a series without values still comes
  // with a readable buffer.
  std::vector<ValueSeries> keep(static_cast<size_t>(argc));
  std::vector<HxSeries> series(static_cast<size_t>(argc));
  std::vector<HxStackEntry> entries(static_cast<size_t>(argc));
  std::vector<HxArgPair> pairs(static_cast<size_t>(argc));
  std::vector<float> numbers(static_cast<size_t>(argc));
  for (int32_t i = 0; i < argc; ++i) {
    const Entry& e = Arg(argc, i);
    const size_t u = static_cast<size_t>(i);
    if (e.type == kTypeSeries) {
      keep[u] = e.series;
      if (!keep[u].values) {
        keep[u] = NewSeries();
        std::fill_n(keep[u].values.get(), n(), 0.0f);
        keep[u].firstValid = -1;
      }
      series[u] = HxSeries{keep[u].values.get(), n(), keep[u].firstValid};
      entries[u] = HxStackEntry{0.0f, &series[u], HX_ENTRY_SERIES};
      pairs[u] = HxArgPair{reinterpret_cast<intptr_t>(keep[u].values.get()), keep[u].firstValid};
    } else {
      numbers[u] = e.value;
      entries[u] = HxStackEntry{e.value, nullptr, HX_ENTRY_NUMBER};
      uint32_t bits;
      std::memcpy(&bits, &numbers[u], 4);
      pairs[u] = HxArgPair{static_cast<intptr_t>(bits), -1};
    }
  }
  ValueSeries result = NewSeries();
  std::fill_n(result.values.get(), n(), 0.0f);
  HxFunctionCallData data{};
  const std::string code(ev.inst_ ? ev.inst_->Code() : std::string_view());
  data.code = code.c_str();
  data.isIndex = ev.inst_ && ev.inst_->indexFlag != 0;
  data.barCount = n();
  data.bars = reinterpret_cast<const HxBar*>(ev.bars_);
  data.ticks = ev.period_ == kPeriodTick && ev.inst_ && ev.inst_->ticks.size() >= static_cast<size_t>(n())
                   ? reinterpret_cast<const HxTick*>(ev.inst_->ticks.data())
                   : nullptr;
  if (argc > 0) {
    data.firstValid1 = entries[0].type == HX_ENTRY_SERIES ? series[0].firstValid : 0;
    data.arg1 = entries[0].type == HX_ENTRY_SERIES ? series[0].values : &numbers[0];
  }
  data.arg2 = argc > 1 ? &entries[1] : nullptr;
  data.arg3 = argc > 2 ? &entries[2] : nullptr;
  data.arg4 = argc > 3 ? &entries[3] : nullptr;
  data.result = result.values.get();
  data.period = ev.period_;
  data.finance = ev.inst_ ? ev.inst_->finance.data() : nullptr;
  data.functionId = 0;
  data.argCount = argc;
  data.args = argc > 0 ? pairs.data() : nullptr;
  int32_t first = -1;
  try {
    first = entry(&data);
  } catch (...) {
    first = -1;
  }
  if (first < 0 || first >= n()) {
    Recycle(result);
    result = NoValues();
  } else {
    result.firstValid = first;
  }
  ReplaceSeries(argc, std::move(result));
}

}  // namespace hx
