// hx backtest: one trade-system test over one instrument's history, printed
// as its trades and its summary figures.
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/parameter_search.h"
#include "analysis/trade_report.h"
#include "analysis/trade_test.h"
#include "app/formula_environment.h"
#include "app/registry_settings.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "chart/chart_axis.h"
#include "cli/cli_common.h"
#include "cli/formula_options.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_objects.h"
#include "formula/formula_store.h"
#include "marketdata/instrument_store.h"
#include "marketdata/period_series.h"

namespace hx::cli {
namespace {

// Takes every "NAME VALUE" pair of a repeatable option out of c.args.
std::vector<std::string> TakeRepeated(Context& c, const std::string& name) {
  // Arguments are scanned in pairs, and a match takes the next argument as its value: "--stop
  // --no-fees" would use "--no-fees" as a stop text. A trailing name with no value stays in
  // c.args, where ParseOptions later refuses it as unexpected. All matches are kept in order,
  // unlike ParseOptions, which keeps only the last value of a name.
  std::vector<std::string> values, rest;
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (c.args[i] == name && i + 1 < c.args.size())
      values.push_back(c.args[++i]);
    else
      rest.push_back(c.args[i]);
  }
  // Removing the pairs here lets ParseOptions run later on what remains without seeing the
  // repeatable option.
  c.args = rest;
  return values;
}

// Takes a flag out of c.args; true when it was there.
bool TakeFlag(Context& c, const std::string& name) {
  // Every occurrence is removed, so a flag given twice still counts once.
  bool found = false;
  std::vector<std::string> rest;
  for (const std::string& a : c.args) {
    if (a == name)
      found = true;
    else
      rest.push_back(a);
  }
  c.args = rest;
  return found;
}

// A number in lo..hi, all of the text.
bool ParseNumber(const std::string& text, double lo, double hi, double& out) {
  try {
    size_t used = 0;
    // std::stod throws on text with no number or a value out of double range; the catch turns both
    // into false.
    const double v = std::stod(text, &used);
    // The whole text must be consumed, so "5%" fails (1 of 2 characters used). The negated range
    // test also rejects NaN, because every comparison with NaN is false.
    if (used != text.size() || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
  } catch (...) {
    return false;
  }
}

// One --stop setting: max-loss=PCT, target=PCT, fall=BARS:PCT, sideways=BARS:PCT,
// with the ranges the stop settings dialog allows.
bool ParseStop(const std::string& text, CStopSet& s) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  // The kind is the text before the first '=' and the value is everything after it: "fall=5:3"
  // gives kind "fall" and value "5:3".
  const std::string kind = text.substr(0, eq), value = text.substr(eq + 1);
  double pct = 0;
  if (kind == "max-loss" || kind == "target") {
    const bool loss = kind == "max-loss";
    // Percentages are stored as fractions: "max-loss=10" sets maxLossOn and stores 0.10 as
    // maxLossRate, and "target=250" stores 2.5. Each call touches only its own kind's fields, so
    // several --stop options add up in one CStopSet, and a repeated kind keeps its last value.
    if (!ParseNumber(value, 1, loss ? 80 : 1000, pct)) return false;
    (loss ? s.maxLossOn : s.targetOn) = 1;
    (loss ? s.maxLossRate : s.targetRate) = static_cast<float>(pct) * 0.01f;
    return true;
  }
  if (kind != "fall" && kind != "sideways") return false;
  const bool fall = kind == "fall";
  const size_t colon = value.find(':');
  int bars = 0;
  // Fall and sideways stops take BARS:PCT: "fall=5:3" stores 5 bars and a rate of 0.03. The
  // setting fails on a missing colon, bars outside 1..100, or a percentage above 80 for fall or
  // above 20 for sideways.
  if (colon == std::string::npos || !ParseInt(value.substr(0, colon), 1, 100, bars) ||
      !ParseNumber(value.substr(colon + 1), 1, fall ? 80 : 20, pct))
    return false;
  (fall ? s.lossOverDaysOn : s.sidewaysOn) = 1;
  (fall ? s.lossOverDaysBars : s.sidewaysBars) = bars;
  (fall ? s.lossOverDaysRate : s.sidewaysRate) = static_cast<float>(pct) * 0.01f;
  return true;
}

// Reads exactly four comma-separated whole numbers 0..9 into kinds, in order, and returns false
// otherwise. A failure can leave the first kinds already overwritten.
bool ParseEntry(const std::string& text, std::array<int32_t, 4>& kinds) {
  size_t pos = 0;
  for (size_t k = 0; k < 4; ++k) {
    const size_t comma = text.find(',', pos);
    // The first three fields must end at a comma and the last must not. "1,2,3" fails at the third
    // field, and "1,2,3,4,5" fails at the fourth because another comma follows it.
    if ((k < 3) == (comma == std::string::npos)) return false;
    int v = 0;
    // The last field runs to the end of the text. An empty field, as in "1,,3,4", makes ParseInt
    // fail.
    if (!ParseInt(text.substr(pos, k < 3 ? comma - pos : std::string::npos), 0, 9, v)) return false;
    kinds[k] = v;
    pos = comma + 1;
  }
  return true;
}

// Prints one tab-separated row per trade, under a header with the same seven columns.
void PrintTrades(std::ostream& out, const std::vector<TradeRecord>& trades) {
  out << "direction\tentryTime\texitTime\tbuyPrice\tsellPrice\treturnPct\treason\n";
  for (const TradeRecord& t : trades) {
    // An open trade has no exit yet, so its exit time, return and close reason are printed as
    // empty cells.
    const bool open = t.IsOpen();
    // A negative price is printed as an empty cell, not as a number.
    auto price = [](float p) { return p < 0 ? std::string() : Num(p); };
    out << t.direction << '\t' << FormatLocalTime(t.entryTime) << '\t' << (open ? "" : FormatLocalTime(t.exitTime))
        << '\t' << price(t.buyPrice) << '\t' << price(t.sellPrice) << '\t' << (open ? "" : Num(t.returnPct)) << '\t'
        << (open ? "" : std::to_string(t.closeReason)) << '\n';
  }
}

// Prints the run summary as a two-column name/value table in a fixed order. Counts print as
// integers; all other figures go through Num.
void PrintSummary(std::ostream& out, const RunSummary& s) {
  out << "name\tvalue\n"
      << "sameRise\t" << Num(s.sameRise) << "\ntotalReturn\t" << Num(s.totalReturn) << "\nannualReturn\t"
      << Num(s.annualReturn) << "\naverageReturn\t" << Num(s.averageReturn) << "\nlessBest\t" << Num(s.lessBest)
      << "\naverageWin\t" << Num(s.averageWin) << "\naverageLoss\t" << Num(s.averageLoss) << "\nbest\t"
      << Num(s.best) << "\nworst\t" << Num(s.worst) << "\ntrades\t" << s.trades << "\nwins\t" << s.wins
      << "\nlosses\t" << s.losses << "\nfactor\t" << Num(s.factor) << "\nopenDirection\t" << s.openDirection
      << '\n';
}

}  // namespace

// Runs one test. The options are parsed, the trade system is found in the store or compiled, and
// the instrument's bars for the period are loaded. A TradeTestRun is then configured and run, and
// either the report text or the trades and summary are printed. The exit code starts from
// LoadFormulas and is changed only by damage or a failed run.
int CmdBacktest(Context& c) {
  const char* const cmd = "backtest";
  // The repeatable and bare options are taken out of c.args first, because ParseOptions below
  // refuses anything not on its list.
  const std::vector<std::string> params = TakeParams(c);
  const std::vector<std::string> stops = TakeRepeated(c, "--stop");
  const bool noFees = TakeFlag(c, "--no-fees");
  const bool report = TakeFlag(c, "--report");
  std::map<std::string, std::string> opt;
  if (!ParseOptions(c, cmd,
                    {"--name", "--text", "--file", "--market", "--code", "--period", "--from", "--to", "--entry"}, opt,
                    nullptr))
    return kExitUsage;
  TestRangeOptions range;
  if (!ParseTestRangeOptions(c, "backtest", opt, range)) return kExitUsage;
  const int period = range.period;
  const int64_t from = range.from, to = range.to;
  // These default entry kinds are used for compiled systems, and for stored ones only when --entry
  // is given.
  std::array<int32_t, 4> entry{5, 5, 5, 5};
  if (opt.count("--entry") && !ParseEntry(opt["--entry"], entry)) {
    c.err << "hx backtest: --entry wants four price kinds 0..9, as K1,K2,K3,K4\n";
    return kExitUsage;
  }
  CStopSet stopSet;
  for (const std::string& s : stops) {
    if (!ParseStop(s, stopSet)) {
      c.err << "hx backtest: --stop wants max-loss=PCT (1..80), target=PCT (1..1000), fall=BARS:PCT (1..100:1..80)"
               " or sideways=BARS:PCT (1..100:1..20), not '"
            << s << "'\n";
      return kExitUsage;
    }
  }

  FormulaStore formulas;
  int exitCode = LoadFormulas(c, formulas);
  std::unique_ptr<CFormula> f;
  std::vector<float> values;
  if (opt.count("--name")) {
    const CFormula* stored = formulas.Find(UpperName(opt["--name"]), kFormulaTradeSystem);
    if (!stored) {
      c.err << "hx backtest: no trade system '" << opt["--name"] << "'\n";
      return kExitError;
    }
    // The stored formula is cloned, so the entry kinds, stops and evaluation below change only
    // this copy.
    f = stored->Clone();
    if (!StoredParamValues(c, cmd, opt["--name"], *f, params, values)) return kExitUsage;
  } else {
    const int rc = CompileFromOptions(c, cmd, opt, kFormulaTradeSystem, params, formulas, f);
    if (rc != kExitOk) return rc;
    // A compiled system runs with the defaults of the parameters declared through --param, in the
    // order they were given.
    for (int i = 0; i < f->paramCount; ++i) values.push_back(f->params[static_cast<size_t>(i)].defaultValue);
  }
  // Only a trade-system formula object can be tested; any other type ends the run with an error
  // and no message.
  auto* system = dynamic_cast<CTradeSystem*>(f.get());
  if (!system) return kExitError;
  // A stored system keeps its own entry points and stops unless given here.
  if (!opt.count("--name") || opt.count("--entry")) system->entryPriceKind = entry;
  if (!opt.count("--name") || !stops.empty()) system->stops = stopSet;

  RegistrySettings rs;
  ReadUserSettings(c, rs, exitCode);
  PeriodSettings settings;
  // Option slots 3 and 4 of the user settings give the multi-minute and multi-day counts used to
  // build the period series.
  settings.multiMinuteCount = rs.option.Int(3);
  settings.multiDayCount = rs.option.Int(4);
  InstrumentStore store(c.paths);
  if (!Load(c, store, exitCode)) return exitCode;
  InstrumentInfo* inst = FindInstrument(c, store, cmd, opt["--market"], opt["--code"]);
  if (!inst) return kExitError;
  std::shared_ptr<const KLineSeries> series = LoadPeriodSeries(store, *inst, period, 0, settings);
  if (!series || series->count == 0) {
    c.err << "hx backtest: " << opt["--code"] << " has no bars of period " << period << "\n";
    return kExitError;
  }
  // Without dates the whole history; --to takes in the whole day.
  const int64_t start = opt.count("--from") ? from : series->bars.front().time;
  // --to is the local midnight of its day, so adding 86400 - 1 seconds reaches that day's last
  // second: midnight plus 86399 seconds is 23:59:59.
  const int64_t end = opt.count("--to") ? to + 86400 - 1 : series->Last().time;

  TradeTestRun run;
  run.SetInstrument(inst);
  run.SetSeries(series, period);
  run.SetSystem(system);
  run.SetParameterValues(values);
  run.SetDateRange(start, end);
  run.SetDeductFees(!noFees);
  // The fee rates come from option slots 1 and 2 of the user settings; they matter only when fees
  // are deducted.
  run.SetFeeRates({rs.option[1], rs.option[2]});
  StoreFormulaEnvironment env(&store, &formulas, c.paths.programDir + "FmlDLL/", settings);
  FormulaEvaluator ev(&env);
  const int32_t rc = run.Run(ev);
  // A failed run is reported with its message and code. The output below is still printed from
  // what the run holds, and the run exits as an error.
  if (rc != kRunOk) {
    c.err << "hx backtest: " << RunCodeMessage(rc) << " (" << rc << ")\n";
    exitCode = kExitError;
  }
  if (report) {
    // The names, description and codes are held in GBK and are converted to UTF-8 for the report
    // header.
    const ReportHeader header{GbkToUtf8(system->name), GbkToUtf8(system->description), ParameterText(values),
                              GbkToUtf8(inst->Code()), GbkToUtf8(inst->Name()), PeriodName(period)};
    c.out << TradeReportText(run, header);
    return exitCode;
  }
  PrintTrades(c.out, run.Trades());
  c.out << '\n';
  PrintSummary(c.out, run.Summary());
  return exitCode;
}

}  // namespace hx::cli
