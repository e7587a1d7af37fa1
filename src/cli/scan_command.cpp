// hx scan: one condition over every stored instrument of the chosen markets,
// one row per instrument where it holds.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/condition.h"
#include "analysis/condition_evaluator.h"
#include "analysis/condition_scan.h"
#include "app/formula_environment.h"
#include "app/registry_settings.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "cli/cli_common.h"
#include "cli/formula_options.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_objects.h"
#include "formula/formula_store.h"
#include "marketdata/instrument_store.h"
#include "marketdata/period_series.h"

namespace hx::cli {
namespace {

constexpr const char* kCmd = "scan";

// Pulls every "NAME VALUE" pair out of c.args, so the option may repeat, and keeps the other
// arguments in order. A NAME given last with no value stays in the rest. Example: "--market sh x
// --market sz" gives {sh, sz} and leaves {x}.
std::vector<std::string> TakeAll(Context& c, const std::string& name) {
  std::vector<std::string> values, rest;
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (c.args[i] == name && i + 1 < c.args.size())
      values.push_back(c.args[++i]);
    else
      rest.push_back(c.args[i]);
  }
  // The taken pairs are removed, so later option parsing never sees them.
  c.args = rest;
  return values;
}

// Accepts only text that stof consumes whole and that yields a finite float: "1.5x", "inf" and
// "nan" are refused. The exceptions stof throws on text without digits or on overflow also become
// false.
bool ParseFloat(const std::string& text, float& out) {
  try {
    size_t used = 0;
    const float v = std::stof(text, &used);
    if (used != text.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
  } catch (...) {
    return false;
  }
}

// The output line of that name (UTF-8) or "#K" (1-based); -1 when none.
int32_t LineIndex(const CFormula& f, const std::string& spec) {
  // "#K" needs K in 1..outputs.size(): "#1" gives index 0. A lone "#" is too short for this branch
  // and is looked up as a name.
  if (spec.size() > 1 && spec[0] == '#') {
    int k = 0;
    if (!ParseInt(spec.substr(1), 1, static_cast<int>(f.outputs.size()), k)) return -1;
    return k - 1;
  }
  // Names are compared after UpperName. Outputs with an empty name never match, so they can be
  // reached only as "#K".
  const std::string want = UpperName(spec);
  for (size_t i = 0; i < f.outputs.size(); ++i)
    if (!f.outputs[i].name.empty() && f.outputs[i].name == want) return static_cast<int32_t>(i);
  return -1;
}

// --value / --value2: a number or @LINE.
bool ParseValue(Context& c, const CFormula& f, const std::string& option, const std::string& text, int32_t& isLine,
                uint32_t& bits) {
  // One uint32_t carries either kind of value: with isLine 1 it is an output-line index, with
  // isLine 0 the raw bits of a float. A reader must check isLine first.
  if (!text.empty() && text[0] == '@') {
    const int32_t line = LineIndex(f, text.substr(1));
    if (line < 0) {
      c.err << "hx scan: " << option << ": " << GbkToUtf8(f.name) << " has no output line '" << text.substr(1) << "'\n";
      return false;
    }
    isLine = 1;
    bits = static_cast<uint32_t>(line);
    return true;
  }
  float v = 0;
  if (!ParseFloat(text, v)) {
    c.err << "hx scan: " << option << " wants a number or @LINE, not '" << text << "'\n";
    return false;
  }
  isLine = 0;
  // bit_cast keeps the float exactly; 1.0, for example, is stored as 0x3F800000.
  bits = std::bit_cast<uint32_t>(v);
  return true;
}

// Unknown words give -1, which IndicatorTest reports; the map is built once, on the first call.
int32_t OperatorByName(const std::string& s) {
  static const std::map<std::string, int32_t> ops = {{"gt", kOpGreater},       {"lt", kOpLess},
                                                     {"eq", kOpEqual},         {"between", kOpBetween},
                                                     {"cross-up", kOpCrossUp}, {"cross-down", kOpCrossDown},
                                                     {"hold-up", kOpHoldThenUp}, {"hold-down", kOpHoldThenDown}};
  auto it = ops.find(s);
  return it == ops.end() ? -1 : it->second;
}

// N:R[:fall]: bars looked ahead 1..1000, percent above 0.
bool ParseSuccess(const std::string& text, ScanOptions& o) {
  // a is the first colon and b the second, if any. "20:5:fall" gives n 20, r 5 and direction 1;
  // "20:5" gives direction 0, its R substring running to the end because the length is npos.
  const size_t a = text.find(':');
  if (a == std::string::npos) return false;
  const size_t b = text.find(':', a + 1);
  int n = 0;
  float r = 0;
  if (!ParseInt(text.substr(0, a), 1, 1000, n) || !ParseFloat(text.substr(a + 1, b == std::string::npos ? b : b - a - 1), r) ||
      !(r > 0))
    return false;
  // Only "fall" may follow a second colon, so "20:5:" and "20:5:x" are refused.
  if (b != std::string::npos && text.substr(b + 1) != "fall") return false;
  // o is written only after every part has parsed, so refused text leaves the options as they
  // were.
  o.successTest = true;
  o.n = n;
  o.r = r;
  o.direction = b == std::string::npos ? 0 : 1;
  return true;
}

// Builds the test of an indicator from --line/--op/--value/--value2.
bool IndicatorTest(Context& c, const CFormula& f, std::map<std::string, std::string>& opt, CConditionParam& t) {
  if (!opt.count("--op")) {
    c.err << "hx scan: an indicator needs --op gt|lt|eq|between|cross-up|cross-down|hold-up|hold-down\n";
    return false;
  }
  t.op = OperatorByName(opt["--op"]);
  if (t.op < 0) {
    c.err << "hx scan: --op is gt, lt, eq, between, cross-up, cross-down, hold-up or hold-down, not '" << opt["--op"]
          << "'\n";
    return false;
  }
  // between and the two hold operators take a second value; the hold operators alone forbid a line
  // as --value.
  const bool two = t.op == kOpBetween || t.op == kOpHoldThenUp || t.op == kOpHoldThenDown;
  if (!opt.count("--value") || (two && !opt.count("--value2"))) {
    c.err << "hx scan: --op " << opt["--op"] << " wants --value" << (two ? " and --value2" : "") << "\n";
    return false;
  }
  if (!ParseValue(c, f, "--value", opt["--value"], t.value1IsLine, t.value1)) return false;
  if (two && !ParseValue(c, f, "--value2", opt["--value2"], t.value2IsLine, t.value2)) return false;
  // The checks below compare against t.line, which CmdScan sets from --line before calling; the
  // tested line must already be in place.
  const bool hold = t.op == kOpHoldThenUp || t.op == kOpHoldThenDown;
  // As the condition dialog: no line for a bar count, no line tested against itself.
  if ((t.value1IsLine && (hold || static_cast<int32_t>(t.value1) == t.line)) ||
      (two && t.value2IsLine && static_cast<int32_t>(t.value2) == t.line)) {
    c.err << "hx scan: a value cannot be the tested line" << (hold ? " nor, with hold-up/hold-down, --value a line" : "")
          << "\n";
    return false;
  }
  return true;
}

}  // namespace

// Order matters: --market is taken out of the arguments first, then options are checked, the
// formula is found or compiled, the condition built, settings and store loaded, every series
// loaded serially, the scan run on worker threads, and results sorted and printed.
int CmdScan(Context& c) {
  const std::vector<std::string> params = TakeParams(c);
  // --market is removed before ParseOptions sees the rest, because it may be given more than once
  // and ParseOptions is not told of it.
  const std::vector<std::string> markets = TakeAll(c, "--market");
  std::map<std::string, std::string> opt;
  if (!ParseOptions(c, kCmd,
                    {"--formula", "--kind", "--text", "--line", "--op", "--value", "--value2", "--period", "--from",
                     "--to", "--threads", "--success"},
                    opt, nullptr))
    return kExitUsage;
  // The counts are equal when both are given or neither is, and exactly one is required.
  if (opt.count("--formula") == opt.count("--text")) {
    c.err << "hx scan: give --formula NAME or --text TEXT\n";
    return kExitUsage;
  }
  // --text always yields an exploration formula; a stored formula defaults to an indicator unless
  // --kind 0..3 says otherwise.
  int kind = kFormulaExploration;
  if (opt.count("--formula")) {
    kind = kFormulaIndicator;
    if (opt.count("--kind") && !ParseInt(opt["--kind"], 0, 3, kind)) {
      c.err << "hx scan: --kind is 0 (indicator), 1 (condition), 2 (trade system) or 3 (candle pattern)\n";
      return kExitUsage;
    }
  } else if (opt.count("--kind")) {
    c.err << "hx scan: --kind goes with --formula; a --text formula is a condition (kind 1)\n";
    return kExitUsage;
  }
  if (kind != kFormulaIndicator && (opt.count("--op") || opt.count("--value") || opt.count("--value2"))) {
    c.err << "hx scan: --op and --value test an indicator's line; other kinds hold where their lines are positive\n";
    return kExitUsage;
  }
  if (kind != kFormulaIndicator && kind != kFormulaTradeSystem && opt.count("--line")) {
    c.err << "hx scan: --line chooses an indicator's line or a trade system's signal\n";
    return kExitUsage;
  }
  int period = kPeriodDay;
  // PeriodByName gives 0 for a name it does not know, and the result is assigned inside the test.
  if (opt.count("--period") && (period = PeriodByName(opt["--period"])) == 0) {
    c.err << "hx scan: --period wants day, week, 5m, ... or 1..14, not '" << opt["--period"] << "'\n";
    return kExitUsage;
  }
  // Without --from or --to the range spans all of int64, so every bar falls inside.
  int64_t from = std::numeric_limits<int64_t>::min(), to = std::numeric_limits<int64_t>::max();
  if (opt.count("--from") && !ParseDay(opt["--from"], from)) {
    c.err << "hx scan: --from wants a date YYYY-MM-DD, not '" << opt["--from"] << "'\n";
    return kExitUsage;
  }
  if (opt.count("--to")) {
    if (!ParseDay(opt["--to"], to)) {
      c.err << "hx scan: --to wants a date YYYY-MM-DD, not '" << opt["--to"] << "'\n";
      return kExitUsage;
    }
    // ParseDay gives the day's first second; adding 86399 reaches its last, so a bar at T+86399 is
    // still included.
    to += 86400 - 1;  // the whole day
  }
  ScanOptions options;
  // hardware_concurrency may return 0, so at least one worker is used.
  options.workers = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  int threads = 0;
  if (opt.count("--threads")) {
    if (!ParseInt(opt["--threads"], 1, 256, threads)) {
      c.err << "hx scan: --threads wants a number of workers 1..256\n";
      return kExitUsage;
    }
    options.workers = threads;
  }
  if (opt.count("--success") && !ParseSuccess(opt["--success"], options)) {
    c.err << "hx scan: --success wants N:R or N:R:fall (bars 1..1000, percent above 0), not '" << opt["--success"]
          << "'\n";
    return kExitUsage;
  }
  options.start = from;
  options.end = to;

  FormulaStore formulas;
  // This code is not checked here: it is passed on through ReadUserSettings and Load and returned
  // at the end.
  int exitCode = LoadFormulas(c, formulas);
  std::unique_ptr<CFormula> f;
  std::vector<float> values;
  if (opt.count("--formula")) {
    const CFormula* stored = formulas.Find(UpperName(opt["--formula"]), kind);
    if (!stored) {
      c.err << "hx scan: no " << GbkToUtf8(FormulaGroupName(kind)) << " formula '" << opt["--formula"] << "'\n";
      return kExitError;
    }
    // The condition points into f, so f must live until RunScan returns.
    f = stored->Clone();
    if (!StoredParamValues(c, kCmd, opt["--formula"], *f, params, values)) return kExitUsage;
  } else {
    const int rc = CompileFromOptions(c, kCmd, opt, kFormulaExploration, params, formulas, f);
    if (rc != kExitOk) return rc;
    // A --text formula scans with each parameter's default value.
    for (int i = 0; i < f->paramCount; ++i) values.push_back(f->params[static_cast<size_t>(i)].defaultValue);
  }

  CCondition cond;
  cond.kind = kind;
  cond.formula = f.get();
  cond.formulaName = f->name;
  cond.period = period;
  // At most kMaxFormulaParams values are copied; any further ones are dropped.
  cond.paramCount = static_cast<int32_t>(std::min<size_t>(values.size(), kMaxFormulaParams));
  std::copy_n(values.begin(), cond.paramCount, cond.params.begin());
  if (opt.count("--line")) {
    const int32_t line = LineIndex(*f, opt["--line"]);
    if (line < 0) {
      c.err << "hx scan: " << GbkToUtf8(f->name) << " has no output line '" << opt["--line"] << "'\n";
      return kExitUsage;
    }
    // A trade system's signal counts from 1; 0 is any signal.
    cond.test.line = kind == kFormulaTradeSystem ? line + 1 : line;
  }
  // This runs after --line is read, because IndicatorTest checks the values against the tested
  // line.
  if (kind == kFormulaIndicator && !IndicatorTest(c, *f, opt, cond.test)) return kExitUsage;
  const CCombineCondition combined = SingleCondition(cond);

  RegistrySettings rs;
  ReadUserSettings(c, rs, exitCode);
  const PeriodSettings settings = PeriodSettingsOf(rs);
  InstrumentStore store(c.paths);
  if (!Load(c, store, exitCode)) return exitCode;

  std::vector<MarketInfo*> chosen;
  for (const std::string& m : markets) {
    // An unknown dirCode fails the whole command before any series is loaded.
    MarketInfo* market = store.FindMarketByDirCode(Utf8ToGbk(m));
    if (!market) {
      c.err << "hx scan: no market with dirCode '" << m << "'\n";
      return kExitError;
    }
    chosen.push_back(market);
  }
  if (markets.empty())
    for (const auto& m : store.markets) chosen.push_back(m.get());

  // The series are loaded here, one instrument after another, so that the
  // workers only read them (the store's caches are not for several threads).
  std::vector<const InstrumentInfo*> list;
  // marketOf runs parallel to list: marketOf[i] is the market of list[i], and a result's index
  // selects both.
  std::vector<const MarketInfo*> marketOf;
  std::map<const InstrumentInfo*, std::shared_ptr<const KLineSeries>> loaded;
  for (MarketInfo* m : chosen) {
    for (InstrumentInfo* inst : m->instruments) {
      // An instrument met again, in a later market or in a market named twice, is skipped, so it
      // is scanned once, under the first market where it appears.
      if (!inst || loaded.count(inst)) continue;
      std::shared_ptr<const KLineSeries> s = LoadPeriodSeries(store, *inst, period, 0, settings);
      // Instruments without bars for the period never reach the scan.
      if (!s || s->count == 0) continue;
      loaded[inst] = std::move(s);
      list.push_back(inst);
      marketOf.push_back(m);
    }
  }
  // The period argument is ignored. Only preloaded series are served, and any other instrument
  // gets nullptr. loaded is captured by reference, so it must outlive RunScan.
  const SeriesLoader loader = [&loaded](const InstrumentInfo& inst, int32_t) -> std::shared_ptr<const KLineSeries> {
    auto it = loaded.find(&inst);
    return it == loaded.end() ? nullptr : it->second;
  };

  StoreFormulaEnvironment env(&store, &formulas, c.paths.programDir + "FmlDLL/", settings);
  ScanControl control;
  std::vector<ScanResult> results = RunScan(combined, list, loader, &env, options, control);
  // Rows are ordered by market dirCode, then by instrument code, both compared byte by byte as
  // strings.
  std::sort(results.begin(), results.end(), [&](const ScanResult& a, const ScanResult& b) {
    const std::string& ma = marketOf[a.index]->dirCode;
    const std::string& mb = marketOf[b.index]->dirCode;
    if (ma != mb) return ma < mb;
    return a.instrument->Code() < b.instrument->Code();
  });

  // The success columns appear only when --success was given.
  c.out << "market\tcode\thits\tfirstHit\tlastHit" << (options.successTest ? "\tsuccesses\tfailures" : "") << '\n';
  for (const ScanResult& r : results) {
    c.out << Cell(marketOf[r.index]->dirCode) << '\t' << Cell(r.instrument->Code()) << '\t' << r.hits << '\t'
          << FormatLocalTime(r.firstHit) << '\t' << FormatLocalTime(r.lastHit);
    if (options.successTest) c.out << '\t' << r.successes << '\t' << r.failures;
    c.out << '\n';
  }
  // A nonzero code left by the earlier loads is returned even when rows were printed.
  return exitCode;
}

}  // namespace hx::cli
