// hx alert: one alert condition watched on the live quotes, each alert
// printed as it is raised.
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>

#include "analysis/alert_editor.h"
#include "analysis/alert_manager.h"
#include "app/formula_environment.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "cli/cli_common.h"
#include "cli/formula_options.h"
#include "cli/live_session.h"
#include "formula/formula_store.h"

namespace hx::cli {
namespace {

const char* const kCmd = "alert";

// The whole string must be consumed by strtod and give a finite value in 0..1e30. For example, "5"
// passes, while "5x", "-1" and "inf" fail; an empty string fails before parsing.
bool ParseNumber(const std::string& text, float& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || v < 0 || v > 1e30) return false;
  out = static_cast<float>(v);
  return true;
}

// up=X,down=X,rise=PCT,fall=PCT,volume=N,oi=N into parameters 1..6.
bool ParsePriceTests(Context& c, const std::string& text, CAlertCondition& cond) {
  // A key's position in this list is the params slot its value goes to.
  static const char* const kKeys[] = {"up", "down", "rise", "fall", "volume", "oi"};
  bool any = false;
  size_t pos = 0;
  // The <= lets an empty item after a trailing comma be parsed and rejected, so "up=5," fails, and
  // so does an empty --price.
  while (pos <= text.size()) {
    const size_t comma = text.find(',', pos);
    const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
    const size_t eq = item.find('=');
    int index = -1;
    // The compare requires the text before '=' to equal the key exactly. A key given twice keeps
    // its last value.
    for (int i = 0; i < 6 && eq != std::string::npos; ++i)
      if (item.compare(0, eq, kKeys[i]) == 0) index = i;
    float v = 0;
    if (index < 0 || !ParseNumber(item.substr(eq + 1), v)) {
      c.err << "hx alert: --price takes up=X,down=X,rise=PCT,fall=PCT,volume=N,oi=N (numbers not below 0), not '"
            << item << "'\n";
      return false;
    }
    cond.params[static_cast<size_t>(index)] = v;
    // A test counts as used only above 0.0001, so input that is all zeros is refused.
    any = any || v > 0.0001f;
  }
  if (!any) {
    c.err << "hx alert: --price needs at least one value above 0 (0 means the test is not used)\n";
    return false;
  }
  return true;
}

}  // namespace

int CmdAlert(Context& c) {
  const std::vector<std::string> params = TakeParams(c);
  bool keepWatching = false;
  std::vector<std::string> rest;
  // --keep-watching takes no value, so it is pulled out here and ParseOptions sees only options
  // from its list.
  for (const std::string& a : c.args) {
    if (a == "--keep-watching")
      keepWatching = true;
    else
      rest.push_back(a);
  }
  c.args = rest;
  std::map<std::string, std::string> opt;
  if (!ParseOptions(c, kCmd,
                    {"--server", "--user", "--proxy", "--watch", "--price", "--formula", "--type", "--period", "--seconds"},
                    opt, nullptr))
    return kExitUsage;

  auto cond = std::make_unique<CAlertCondition>();
  if (keepWatching) cond->flags |= kAlertKeepWatching;
  const bool byPrice = opt.count("--price") != 0, byFormula = opt.count("--formula") != 0;
  // Exactly one of --price or --formula must be given.
  if (byPrice == byFormula) {
    c.err << "hx alert: give either --price or --formula\n";
    return kExitUsage;
  }
  if (byPrice && (opt.count("--type") || opt.count("--period") || !params.empty())) {
    c.err << "hx alert: --type, --period and --param belong to --formula\n";
    return kExitUsage;
  }
  if (!opt.count("--watch")) {
    c.err << "hx alert: --watch CODE,... is needed\n";
    return kExitUsage;
  }
  int seconds = -1;
  // --seconds may be 0 up to one week.
  if (opt.count("--seconds") && !ParseInt(opt["--seconds"], 0, 86400 * 7, seconds)) {
    c.err << "hx alert: --seconds must be a whole number of seconds\n";
    return kExitUsage;
  }
  if (byPrice && !ParsePriceTests(c, opt["--price"], *cond)) return kExitUsage;
  if (byFormula) {
    const std::string& t = opt["--type"];
    if (t != "condition" && t != "system") {
      c.err << "hx alert: --formula needs --type condition or --type system\n";
      return kExitUsage;
    }
    cond->type = t == "condition" ? kAlertExploration : kAlertTradeSystem;
    if (opt.count("--period")) {
      cond->period = PeriodByName(opt["--period"]);
      // A period of 0 is treated as an unknown name.
      if (cond->period == 0) {
        c.err << "hx alert: unknown period '" << opt["--period"] << "'\n";
        return kExitUsage;
      }
    }
  }

  int exitCode = kExitOk;
  LiveSession live(c, kCmd);
  if (!live.Prepare(exitCode)) return kExitError;
  if (!live.ParseServerOptions(opt)) return kExitUsage;

  // The formulas outlive the alert system that points into them.
  FormulaStore formulas;
  if (byFormula) {
    const int loaded = LoadFormulas(c, formulas);
    // A failed or damaged formula load is not fatal here. It is only recorded in the exit code,
    // and the lookup below decides whether to go on.
    if (loaded == kExitError)
      exitCode = kExitError;
    else if (loaded == kExitDamaged)
      MarkDamaged(exitCode);
    // Looked up by upper-cased name, among the formula kind that matches the alert type.
    const CFormula* f = formulas.Find(UpperName(opt["--formula"]), AlertFormulaKind(cond->type));
    if (!f) {
      c.err << "hx alert: no " << (cond->type == kAlertExploration ? "condition-selection" : "trade-system")
            << " formula '" << opt["--formula"] << "'\n";
      return kExitError;
    }
    std::vector<float> values;
    if (!StoredParamValues(c, kCmd, opt["--formula"], *f, params, values)) return kExitUsage;
    cond->paramCount = static_cast<int32_t>(values.size());
    for (size_t i = 0; i < values.size(); ++i) cond->params[i] = values[i];
    cond->formula = f;
    cond->formulaName = f->name;
  }
  cond->name = ProposeAlertName(cond->type, cond->formulaName);

  if (!live.LogIn()) return kExitError;
  std::string codes = opt["--watch"];
  size_t pos = 0;
  // Split the same way as --price. Empty codes are skipped, while an unknown code, or one past the
  // instrument limit, ends the command.
  while (pos <= codes.size()) {
    const size_t comma = codes.find(',', pos);
    const std::string code = Utf8ToGbk(codes.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    pos = comma == std::string::npos ? codes.size() + 1 : comma + 1;
    if (code.empty()) continue;
    InstrumentInfo* inst = live.store.FindByCode(code);
    if (!inst) {
      c.err << "hx alert: no instrument '" << Cell(code) << "'\n";
      return kExitError;
    }
    if (!cond->AddInstrument(AlertStkOf(live.store, *inst))) {
      c.err << "hx alert: " << kAlertTooManyInstruments << "\n";
      return kExitUsage;
    }
  }
  if (cond->instruments.empty()) {
    c.err << "hx alert: " << kAlertNoInstrument << "\n";
    return kExitUsage;
  }

  // The watched list, period and type are copied now because cond is moved into the alert below
  // and cannot be read afterwards.
  const PeriodSettings periods = live.periods;
  // The worker reads no live model: other instruments' bars stay out of reach.
  StoreFormulaEnvironment env(nullptr, &formulas, c.paths.programDir + "FmlDLL/", periods);
  std::vector<InstrumentInfo*> watched;
  for (const CAlertStk& s : cond->instruments) watched.push_back(s.instrument);
  const int32_t condPeriod = cond->period, condType = cond->type;

  // The callback and the header share one mutex, so their lines never interleave.
  std::mutex outMutex;
  CAlert alert;
  alert.SetModel(&live.store, periods);
  alert.SetFormulaEnvironment(&env);
  alert.onRecord = [&](bool, const CAlertRecord& r) {
    std::lock_guard<std::mutex> lock(outMutex);
    c.out << FormatLocalTime(r.time) << '\t' << Cell(r.code) << '\t' << Cell(r.conditionName) << '\t' << Num(r.price)
          << '\n'
          << std::flush;
  };
  alert.AddCondition(std::move(cond));
  {
    std::lock_guard<std::mutex> lock(outMutex);
    c.out << "time\tcode\tcondition\tprice\n" << std::flush;
  }
  // Formula conditions need the history of their period's source.
  if (condType != kAlertQuote) {
    const int source = SourcePeriodOf(condPeriod);
    const uint16_t type = source == kPeriodMin1 ? kMsgHistoryMin1 : source == kPeriodMin5 ? kMsgHistoryMin5 : kMsgHistoryDay;
    live.protocol.RequestData(watched, type);
  }
  alert.Start(live.hub);
  // Without --seconds it watches until the connection ends.
  const int64_t runMs = seconds >= 0 ? static_cast<int64_t>(seconds) * 1000 : int64_t{86400} * 365 * 1000;
  live.loop.RunUntil([&] { return live.lost; }, runMs);
  // The alert is stopped before refusals are reported and everything is saved.
  alert.Stop();
  live.ReportRefusals();
  return live.SaveAll(exitCode);
}

}  // namespace hx::cli
