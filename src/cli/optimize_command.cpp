// hx optimize: the best-parameter search of a trade system over one or more
// instruments, on a pool of workers; every grid point's figures, then the
// best run per instrument and the averaged best.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/parameter_search.h"
#include "app/formula_environment.h"
#include "app/registry_settings.h"
#include "base/gbk.h"
#include "cli/cli_common.h"
#include "cli/formula_options.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_objects.h"
#include "formula/formula_store.h"
#include "marketdata/instrument_store.h"
#include "marketdata/period_series.h"

namespace hx::cli {
namespace {

constexpr const char* kCmd = "optimize";

// Splits on every comma and keeps empty pieces. "600000,,600036" gives three codes with an empty
// middle one, which CmdOptimize refuses. An empty --code gives one empty code.
std::vector<std::string> SplitCodes(const std::string& text) {
  std::vector<std::string> codes;
  size_t b = 0;
  while (true) {
    const size_t e = text.find(',', b);
    codes.push_back(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return codes;
}

// A stored system's --param NAME=DEFAULT:MIN:MAX:STEP sets that parameter's
// range; NAME=VALUE pins it to one value.
bool SetStoredRanges(Context& c, const std::string& formulaName, CFormula& f, const std::vector<std::string>& params) {
  // Each --param is applied in turn. If the formula repeats a name, the last matching index wins.
  // "N=10:5:20:5" gives default 10, range 5..20 and step 5. "N=7" sets default, minimum and
  // maximum all to 7, with step 1.
  for (const std::string& p : params) {
    std::string name;
    std::vector<float> v;
    if (!ParseParam(p, name, v)) {
      c.err << "hx " << kCmd << ": --param wants NAME=DEFAULT:MIN:MAX:STEP or NAME=VALUE, not '" << p << "'\n";
      return false;
    }
    const std::string want = UpperName(name);
    int found = -1;
    for (int i = 0; i < std::min(f.paramCount, kMaxFormulaParams); ++i)
      if (f.paramNames[static_cast<size_t>(i)] == want) found = i;
    if (found < 0) {
      c.err << "hx " << kCmd << ": " << formulaName << " has no parameter '" << name << "'\n";
      return false;
    }
    FormulaParam& fp = f.params[static_cast<size_t>(found)];
    fp.defaultValue = v[0];
    fp.minimum = v.size() == 4 ? v[1] : v[0];
    fp.maximum = v.size() == 4 ? v[2] : v[0];
    fp.step = v.size() == 4 ? v[3] : 1.0f;
  }
  return true;
}

void PrintHeader(std::ostream& out) {
  out << "code\tparams\ttotalReturn\taverageReturn\tlessBest\taverageWin\taverageLoss\tbest\tworst\ttrades\twins\t"
         "losses\tfactor\n";
}

// The cells are in the same order as PrintHeader's columns, so the two change together.
void PrintRow(std::ostream& out, const std::string& code, const std::vector<float>& params, const RunSummary& s) {
  out << code << '\t' << ParameterText(params) << '\t' << Num(s.totalReturn) << '\t' << Num(s.averageReturn) << '\t'
      << Num(s.lessBest) << '\t' << Num(s.averageWin) << '\t' << Num(s.averageLoss) << '\t' << Num(s.best) << '\t'
      << Num(s.worst) << '\t' << s.trades << '\t' << s.wins << '\t' << s.losses << '\t' << Num(s.factor) << '\n';
}

// Prints "runs done/total" on stderr about once a second while the search runs.
class ProgressPrinter {
 public:
  // `thread_` is declared last, so the thread starts only after the mutex, condition variable and
  // flag exist.
  ProgressPrinter(std::ostream& err, const SearchControl& control, int64_t total)
      : err_(err), control_(control), total_(total), thread_([this] { Loop(); }) {}
  // `finished_` is set under the lock, then the thread is woken and joined. Destroying the printer
  // therefore stops all printing before `err_` and `control_` are released.
  ~ProgressPrinter() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      finished_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // Takes the same mutex as the progress loop, so a batch's line never interleaves with a progress
  // line.
  void Say(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    err_ << line;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    // wait_for returns false on each one-second timeout, which prints a line, and true once
    // `finished_` is set, which ends the loop. The mutex is held while printing and released while
    // waiting.
    while (!wake_.wait_for(hold, std::chrono::seconds(1), [this] { return finished_; }))
      err_ << "hx " << kCmd << ": " << control_.runsDone.load() << "/" << total_ << " runs done\n";
  }

  std::ostream& err_;
  const SearchControl& control_;
  const int64_t total_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

}  // namespace

int CmdOptimize(Context& c) {
  // The repeatable --param options are taken out of the arguments first, so that ParseOptions does
  // not see them.
  const std::vector<std::string> params = TakeParams(c);
  std::map<std::string, std::string> opt;
  if (!ParseOptions(c, kCmd,
                    {"--name", "--text", "--file", "--market", "--code", "--period", "--from", "--to", "--objective",
                     "--threads"},
                    opt, nullptr))
    return kExitUsage;
  TestRangeOptions range;
  if (!ParseTestRangeOptions(c, "optimize", opt, range)) return kExitUsage;
  const int period = range.period;
  const int64_t from = range.from, to = range.to;
  const std::vector<std::string> codes = SplitCodes(opt["--code"]);
  for (const std::string& code : codes) {
    if (code.empty()) {
      c.err << "hx optimize: --code wants codes separated by commas, not '" << opt["--code"] << "'\n";
      return kExitUsage;
    }
  }
  int objective = kObjectiveTotalReturn;
  if (opt.count("--objective") && !ParseInt(opt["--objective"], 0, kObjectiveCount - 1, objective)) {
    c.err << "hx optimize: --objective is 0 (total return), 1 (average return), 2 (return less the best trade), "
             "3 (average win), 4 (average loss, smallest) or 5 (profit-loss factor)\n";
    return kExitUsage;
  }
  // hardware_concurrency may return 0, so at least one worker is used.
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (opt.count("--threads") && !ParseInt(opt["--threads"], 1, 256, threads)) {
    c.err << "hx optimize: --threads wants a number of workers 1..256\n";
    return kExitUsage;
  }

  FormulaStore formulas;
  // Formula-loading problems are carried in exitCode to the end instead of stopping the command.
  int exitCode = LoadFormulas(c, formulas);
  std::unique_ptr<CFormula> f;
  if (opt.count("--name")) {
    const CFormula* stored = formulas.Find(UpperName(opt["--name"]), kFormulaTradeSystem);
    if (!stored) {
      c.err << "hx optimize: no trade system '" << opt["--name"] << "'\n";
      return kExitError;
    }
    // A clone, so setting ranges never changes the formula held in the store.
    f = stored->Clone();
    if (!SetStoredRanges(c, opt["--name"], *f, params)) return kExitUsage;
  } else {
    const int rc = CompileFromOptions(c, kCmd, opt, kFormulaTradeSystem, params, formulas, f);
    if (rc != kExitOk) return rc;
  }
  const auto* system = dynamic_cast<const CTradeSystem*>(f.get());
  // Ends with an error, without a message, when the formula is not a trade system.
  if (!system) return kExitError;
  for (int i = 0; i < std::min(system->paramCount, kMaxFormulaParams); ++i) {
    const FormulaParam& p = system->params[static_cast<size_t>(i)];
    // These warnings explain ranges that collapse to a single point; the search itself still runs.
    if (GridCount(p) == 1 && !(p.step > 0.0f) && p.maximum > p.minimum)
      c.err << "hx optimize: " << GbkToUtf8(system->paramNames[static_cast<size_t>(i)])
            << " has a step of 0 or less: only its minimum " << Num(p.minimum) << " is tried\n";
    else if (p.maximum < p.minimum)
      c.err << "hx optimize: " << GbkToUtf8(system->paramNames[static_cast<size_t>(i)])
            << " has a maximum below its minimum: only its minimum " << Num(p.minimum) << " is tried\n";
  }
  std::vector<std::vector<float>> grid;
  // Refused when the grid would exceed kMaxGridRuns points.
  if (!ParameterGrid(*system, grid)) {
    c.err << "hx optimize: the parameter grid has more than " << kMaxGridRuns << " points; narrow the ranges\n";
    return kExitUsage;
  }

  RegistrySettings rs;
  ReadUserSettings(c, rs, exitCode);
  PeriodSettings settings;
  settings.multiMinuteCount = rs.option.Int(3);
  settings.multiDayCount = rs.option.Int(4);
  InstrumentStore store(c.paths);
  if (!Load(c, store, exitCode)) return exitCode;

  // One batch per instrument that has bars of the period; the others are
  // left out, as the search dialog does.
  std::map<const InstrumentInfo*, std::shared_ptr<const KLineSeries>> loaded;
  // The loader ignores its second argument and serves only the series loaded below, returning null
  // for any other instrument. It captures `loaded` by reference, so the map must outlive the
  // search.
  SeriesLoader loader = [&loaded](const InstrumentInfo& inst, int32_t) {
    auto it = loaded.find(&inst);
    return it == loaded.end() ? nullptr : it->second;
  };
  std::vector<std::unique_ptr<SearchBatch>> batches;
  std::vector<std::string> batchCodes;
  for (const std::string& code : codes) {
    // An unknown instrument ends the whole command, while an instrument without bars is only left
    // out.
    InstrumentInfo* inst = FindInstrument(c, store, kCmd, opt["--market"], code);
    if (!inst) return kExitError;
    std::shared_ptr<const KLineSeries> series = LoadPeriodSeries(store, *inst, period, 0, settings);
    if (!series || series->count == 0) {
      c.err << "hx optimize: " << code << " has no bars of period " << period << ": left out\n";
      continue;
    }
    loaded[inst] = series;
    auto b = std::make_unique<SearchBatch>(loader);
    b->objective = objective;
    b->batch.SetPeriod(period);
    // Without dates the whole history; --to takes in the whole day.
    b->batch.SetDateRange(opt.count("--from") ? from : series->bars.front().time,
                          opt.count("--to") ? to + 86400 - 1 : series->Last().time);
    b->batch.SetDeductFees(true);
    b->batch.SetFeeRates({rs.option[1], rs.option[2]});
    // Keeps only instruments whose grid BuildGrid accepts. A failure ends the command with
    // kExitError.
    if (!BuildGrid(*b, inst, *system)) return kExitError;  // refused above already
    batches.push_back(std::move(b));
    batchCodes.push_back(code);
  }
  if (batches.empty()) {
    c.err << "hx optimize: no instrument has bars of period " << period << "\n";
    return kExitError;
  }

  StoreFormulaEnvironment env(&store, &formulas, c.paths.programDir + "FmlDLL/", settings);
  std::vector<SearchBatch*> pointers;
  for (auto& b : batches) pointers.push_back(b.get());
  SearchControl control;
  // Every grid point runs once per batch, so for example 50 points over 3 instruments give 150
  // runs.
  const int64_t total = static_cast<int64_t>(grid.size() * batches.size());
  {
    // The scope ends the progress thread before the final count and the tables are printed.
    ProgressPrinter progress(c.err, control, total);
    RunSearch(pointers, threads, &env, control, [&](size_t b) {
      progress.Say("hx optimize: " + batchCodes[b] + " done, best " + batches[b]->best.paramText + "\n");
    });
  }
  c.err << "hx optimize: " << control.runsDone.load() << "/" << total << " runs done\n";

  PrintHeader(c.out);
  // First every grid point's row for each instrument, then after a blank line each instrument's
  // best row under its own header.
  for (size_t b = 0; b < batches.size(); ++b) {
    const TradeTestBatch& tb = batches[b]->batch;
    for (size_t i = 0; i < tb.Size(); ++i) PrintRow(c.out, batchCodes[b], tb.At(i).ParameterValues(), tb.At(i).Summary());
  }
  c.out << '\n';
  PrintHeader(c.out);
  for (size_t b = 0; b < batches.size(); ++b) {
    const TradeTestBatch& tb = batches[b]->batch;
    const size_t best = batches[b]->best.index;
    PrintRow(c.out, batchCodes[b], tb.At(best).ParameterValues(), tb.At(best).Summary());
  }
  // The averaged row is printed only with two or more instruments. The grid runs are averaged
  // across batches, and the best is picked by the same objective.
  if (batches.size() > 1) {
    std::vector<const SearchBatch*> all(pointers.begin(), pointers.end());
    const std::vector<AveragedRun> averaged = AverageBatches(all);
    const BestRun best = PickBestAveraged(averaged, objective);
    PrintRow(c.out, "average", averaged[best.index].params, averaged[best.index].summary);
  }
  return exitCode;
}

}  // namespace hx::cli
