#pragma once
// The evaluator's machinery, shared by its source files: the stack entries,
// the variables and the Impl that runs a compiled formula. Not for use
// outside src/formula.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/local_time.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_functions.h"

namespace hx {
namespace evaluation {


// An evaluation may hold at most this much series memory at once.
inline constexpr int64_t kMaxEvaluationBytes = int64_t{1} << 30;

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

inline bool IsDrawingFunction(int32_t id) {
  return id == kFnDrawIcon || id == kFnDrawLine || id == kFnPolyline || id == kFnStickLine || id == kFnDrawText ||
         id == kFnDrawNumber;
}

inline constexpr int32_t kTypeNumber = 2;
inline constexpr int32_t kTypeSeries = 4;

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
inline std::string ListEntry(const std::string& text, char sep, size_t index) {
  size_t pos = 0;
  for (size_t i = 0; i < index; ++i) {
    const size_t at = text.find(sep, pos);
    if (at == std::string::npos) return {};
    pos = at + 1;
  }
  const size_t end = text.find(sep, pos);
  return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

inline std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

inline std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// A library name from a formula must stay a plain file name in its directory.
inline bool IsSafeLibraryName(const std::string& name) {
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

}  // namespace evaluation

using namespace evaluation;  // a private header: only the evaluator's files see it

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

}  // namespace hx
