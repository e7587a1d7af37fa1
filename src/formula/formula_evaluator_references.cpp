// References to other formulas and instruments, and external library calls.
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
#include "formula/formula_evaluator_impl.h"
#include "formula/formula_functions.h"
#include "formula/function_table.h"

namespace hx {

// ---- references ----------------------------------------------------------------

FormulaEvaluator& FormulaEvaluator::Impl::ReferenceEvaluator() {
  // One per thread: the alert and test workers evaluate while the UI does.
  thread_local std::unique_ptr<FormulaEvaluator> shared;
  // Created on first use in each thread and kept for that thread's lifetime. The flag makes
  // Reference answer with no values for any reference inside a formula this evaluator runs, so the
  // single instance is never entered a second time while it is busy on its own thread.
  if (!shared) {
    shared = std::make_unique<FormulaEvaluator>();
    shared->isReferenceEvaluator_ = true;
  }
  return *shared;
}

// Operands hold the reference index, the output field, the argument count and the reference kind.
// On success the top argc stack entries become one series; on an error only code is set and the
// stack is left as it was.
void FormulaEvaluator::Impl::Reference(const FormulaInstruction& ins) {
  const CFormula& f = *ev.formula_;
  const size_t index = ins.operand[0];
  const int field = ins.operand[1];
  const int32_t argc = ins.operand[2];
  const int kind = ins.operand[3];
  // The argc check keeps Arg from reading below the bottom of the stack.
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
    // A missing instrument sets code here, and the arguments then stay on the stack.
    if (code != kRunOk) return;
    ReplaceSeries(argc, std::move(r));
    return;
  }
  // Only the three formula kinds go on to the shared evaluator; any other kind stops the run with
  // kRunBadCode.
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
  // The name is upper-cased to match the stored formula names. With no environment, the reference
  // is reported like a deleted formula.
  const CFormula* target = ev.environment_ ? ev.environment_->FindFormula(formulaKind, UpperAscii(ref.name)) : nullptr;
  if (!target) {
    code = kRunFormulaDeleted;
    return;
  }
  // Only number arguments pass through as given. A series argument i falls back to the target's
  // default for parameter i, or to 0 past its parameter list, because parameters are single
  // values.
  std::vector<float> args;
  for (int32_t i = 0; i < argc; ++i) {
    const Entry& e = Arg(argc, i);
    args.push_back(e.type == kTypeSeries ? (i < target->paramCount ? target->params[static_cast<size_t>(i)].defaultValue
                                                                   : 0.0f)
                                         : e.value);
  }
  // The shared evaluator is reconfigured on every call with this evaluator's instrument, bars and
  // period, so the referenced formula's outputs line up bar for bar with this one.
  FormulaEvaluator& other = ReferenceEvaluator();
  other.SetEnvironment(ev.environment_);
  other.SetInstrument(ev.inst_);
  other.SetData(ev.bars_, ev.count_, ev.period_);
  other.SetFormula(target);
  other.SetParameterValues(static_cast<int32_t>(args.size()), args.data());
  const int32_t rc = other.Evaluate();
  // Any failure inside the referenced formula fails this run with the same code.
  if (rc != kRunOk) {
    code = rc;
    return;
  }
  // The output is chosen by its upper-cased line name. Drawings and lines of another length are
  // skipped, and when several lines match, the last one wins. No match gives a series with no
  // values rather than an error.
  const std::string want = UpperAscii(ref.line);
  ValueSeries r = NoValues();
  for (const FormulaLine& l : other.Outputs())
    if (!l.isDrawing && l.name == want && l.values.count == n()) r = l.values;
  ReplaceSeries(argc, std::move(r));
}

// Each current bar takes the other instrument's bar at the same time, or the
// last one before it when the other has none at that time.
ValueSeries FormulaEvaluator::Impl::InstrumentField(const FormulaReference& ref, int field) {
  // The merge relies on both bar lists rising in time: k only moves forward, so it takes one pass
  // over each list.
  std::vector<KLineRecord> other;
  if (!ev.environment_ || !ev.environment_->InstrumentBars(ref.name, ev.period_, other) || other.empty()) {
    code = kRunInstrumentNotFound;
    return NoValues();
  }
  // field selects open, high, low, close, volume or the seventh record field, in that order; any
  // other value gives no series. A missing instrument is reported even when there are no current
  // bars.
  if (field < 0 || field > 5 || n() == 0) return NoValues();
  ValueSeries s = NewSeries();
  float* out = s.values.get();
  size_t k = 0;
  int32_t first = -1;
  for (int32_t j = 0; j < n(); ++j) {
    const int32_t t = ev.bars_[j].time;
    while (k + 1 < other.size() && other[k + 1].time <= t) ++k;
    // A current bar older than every bar of the other instrument is left unwritten, and firstValid
    // starts at the first bar that found one. Example: other times 100, 200, 300 and current times
    // 50, 150, 200 give no value, then the bar at 100, then the bar at 200, with firstValid 1.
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

// Closes the library when LibraryCall returns on any path, so the function pointer found in it is
// only used within that call.
struct LibraryHandle {
  void* handle = nullptr;
  ~LibraryHandle() {
    if (handle) ::dlclose(handle);
  }
};

}  // namespace

void FormulaEvaluator::Impl::LibraryCall(const FormulaReference& ref, int32_t argc) {
  const std::string dir = ev.environment_ ? ev.environment_->LibraryDirectory() : std::string();
  // A missing directory, a name that could leave the directory, an empty function name or no bars
  // give no values without failing the run.
  if (dir.empty() || !IsSafeLibraryName(ref.name) || ref.line.empty() || n() == 0) {
    ReplaceSeries(argc, NoValues());
    return;
  }
  LibraryHandle lib;
  // Names in a formula are upper-cased when it is compiled, while file names
  // on this system are case-sensitive: the name as stored, then in upper
  // and in lower case.
  for (const std::string& file : {ref.name, UpperAscii(ref.name), LowerAscii(ref.name)}) {
    // RTLD_NOW resolves all of the library's symbols at load time, so a library with unresolved
    // symbols fails to open here rather than in the middle of the call.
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
  // The five vectors are sized once and never grow, so the pointers stored in entries, pairs and
  // data stay valid throughout the call. keep also holds a share of each series buffer until the
  // method returns.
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
      // Each argument is also passed as a pair: a series as its buffer address and first valid
      // bar, a number as its raw float bits together with -1.
      pairs[u] = HxArgPair{reinterpret_cast<intptr_t>(keep[u].values.get()), keep[u].firstValid};
    } else {
      numbers[u] = e.value;
      entries[u] = HxStackEntry{e.value, nullptr, HX_ENTRY_NUMBER};
      uint32_t bits;
      std::memcpy(&bits, &numbers[u], 4);
      pairs[u] = HxArgPair{static_cast<intptr_t>(bits), -1};
    }
  }
  // The result starts zeroed, so any bar the library leaves untouched reads 0.
  ValueSeries result = NewSeries();
  std::fill_n(result.values.get(), n(), 0.0f);
  HxFunctionCallData data{};
  // This local string outlives the library call that reads data.code through its pointer.
  const std::string code(ev.inst_ ? ev.inst_->Code() : std::string_view());
  data.code = code.c_str();
  data.isIndex = ev.inst_ && ev.inst_->indexFlag != 0;
  data.barCount = n();
  data.bars = reinterpret_cast<const HxBar*>(ev.bars_);
  // Ticks are passed only for tick bars, and only when there is at least one tick per bar.
  data.ticks = ev.period_ == kPeriodTick && ev.inst_ && ev.inst_->ticks.size() >= static_cast<size_t>(n())
                   ? reinterpret_cast<const HxTick*>(ev.inst_->ticks.data())
                   : nullptr;
  // The first argument goes in as a bare float pointer: for a number argument this points at the
  // number itself, with firstValid1 0. Arguments two to four go in as stack entries, and any
  // argument past four is reachable only through args.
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
  // An exception thrown from the library counts as a call that produced no values.
  try {
    first = entry(&data);
  } catch (...) {
    first = -1;
  }
  // The library's return value is the first valid bar. Anything outside 0..n-1 discards the
  // buffer, the same rule Make applies to kernels.
  if (first < 0 || first >= n()) {
    Recycle(result);
    result = NoValues();
  } else {
    result.firstValid = first;
  }
  ReplaceSeries(argc, std::move(result));
}

}  // namespace hx
