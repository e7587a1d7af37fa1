// hx data export|import|clean: the data manager's work on the local history
// store, from the command line.
#include <algorithm>
#include <ctime>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "marketdata/data_manager.h"
#include "marketdata/instrument_store.h"

namespace hx::cli {

namespace {

// Options that may repeat (--market, --code) keep every value.
struct DataArgs {
  // Each occurrence of an option is added to its list in order, so a repeated --market or --code
  // keeps every value.
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> positional;
  bool Has(const std::string& k) const { return values.count(k) > 0; }
  // For options given more than once, the last value wins. at() throws on an absent key, so
  // callers check Has first.
  const std::string& One(const std::string& k) const { return values.at(k).back(); }
};

// A listed name always takes the next argument as its value, even one starting with "--". Other
// words not starting with "--" are positional, and any other "--" word fails with the usage text.
bool ParseDataArgs(Context& c, const std::string& command, const std::vector<std::string>& names, DataArgs& a) {
  for (size_t i = 0; i < c.args.size(); ++i) {
    const std::string& s = c.args[i];
    if (std::find(names.begin(), names.end(), s) != names.end()) {
      if (i + 1 >= c.args.size()) {
        c.err << "hx " << command << ": " << s << " needs a value\n";
        return false;
      }
      a.values[s].push_back(c.args[++i]);
    } else if (!s.starts_with("--")) {
      a.positional.push_back(s);
    } else {
      c.err << "hx " << command << ": unexpected argument '" << s << "'\n" << kUsage;
      return false;
    }
  }
  return true;
}

bool ParseType(Context& c, const std::string& command, const DataArgs& a, int& period) {
  if (!a.Has("--type")) {
    c.err << "hx " << command << ": --type day|1m|5m is needed\n";
    return false;
  }
  const std::string& t = a.One("--type");
  // A period of 0 marks an unknown name, and the function's result is false.
  period = t == "day" ? kPeriodDay : t == "1m" ? kPeriodMin1 : t == "5m" ? kPeriodMin5 : 0;
  if (period == 0) c.err << "hx " << command << ": --type is day, 1m or 5m, not '" << t << "'\n";
  return period != 0;
}

// --from/--to (or other names) as a normalised range; both or neither.
bool ParseRange(Context& c, const std::string& command, const DataArgs& a, const std::string& fromName,
                const std::string& toName, bool& given, DateRange& range) {
  // Giving only one of the pair still sets given, so the check below rejects it instead of
  // ignoring it.
  given = a.Has(fromName) || a.Has(toName);
  if (!given) return true;
  int64_t from = 0, to = 0;
  if (!a.Has(fromName) || !a.Has(toName) || !ParseDay(a.One(fromName), from) || !ParseDay(a.One(toName), to)) {
    c.err << "hx " << command << ": " << fromName << " and " << toName << " take dates YYYY-MM-DD, both\n";
    return false;
  }
  range = DateRange::OfDays(from, to);
  return true;
}

// Without --market, out is left empty and the result is true. Import then takes all markets, while
// clean refuses to run.
bool ParseMarkets(Context& c, const std::string& command, const InstrumentStore& store, const DataArgs& a,
                  std::vector<const MarketInfo*>& out) {
  if (!a.Has("--market")) return true;
  for (const std::string& dir : a.values.at("--market")) {
    const MarketInfo* m = store.FindMarketByDirCode(dir);
    if (!m) {
      c.err << "hx " << command << ": no market '" << dir << "'\n";
      return false;
    }
    out.push_back(m);
  }
  return true;
}

// The whole text must be a number. "1.5" passes, but "1.5x" fails because characters remain, and
// "" fails because extraction fails.
bool ParseNumber(const std::string& text, double& out) {
  std::istringstream in(text);
  in >> out;
  return in && in.peek() == EOF;
}

int Export(Context& c) {
  const std::string command = "data export";
  DataArgs a;
  if (!ParseDataArgs(c, command, {"--type", "--format", "--market", "--code", "--from", "--to", "--out"}, a))
    return kExitUsage;
  ExportRequest req;
  // Export takes no positional argument. Its file comes from --out.
  if (!ParseType(c, command, a, req.period) || !a.positional.empty()) return kExitUsage;
  if (a.Has("--format")) {
    const std::string& f = a.One("--format");
    if (f != "system" && f != "text") {
      c.err << "hx " << command << ": --format is system or text, not '" << f << "'\n";
      return kExitUsage;
    }
    // Without --format, req.format keeps the default of ExportRequest.
    req.format = f == "text" ? ExportFormat::kText : ExportFormat::kSystem;
  }
  if (!ParseRange(c, command, a, "--from", "--to", req.useRange, req.range)) return kExitUsage;
  if (!a.Has("--out")) {
    c.err << "hx " << command << ": --out FILE is needed (the default would be "
          << DefaultExportPath(req.period, req.format, getenv("HOME") ? getenv("HOME") : "") << ")\n";
    return kExitUsage;
  }
  req.path = a.One("--out");
  InstrumentStore store(c.paths);
  int exitCode = kExitOk;
  // On failure, Load has already set exitCode, which is returned as it is.
  if (!Load(c, store, exitCode)) return exitCode;
  // Markets and codes are looked up only after the store is loaded, since they resolve against it.
  if (!ParseMarkets(c, command, store, a, req.markets)) return kExitUsage;
  if (a.Has("--code"))
    for (const std::string& code : a.values.at("--code")) {
      const InstrumentInfo* inst = store.FindByCode(code);
      if (!inst) {
        c.err << "hx " << command << ": no instrument '" << code << "'\n";
        return kExitUsage;
      }
      req.instruments.push_back(inst);
    }
  ExportResult r = ExportHistory(store, req);
  if (!r.created) {
    c.err << "hx " << command << ": " << req.path << " could not be written: " << WriteFailureReason(req.path) << "\n";
    return kExitError;
  }
  // This is checked after created, so the file is written even when nothing was chosen.
  if (r.nothingChosen) {
    c.err << "hx " << command << ": 您没有选择交易所或品种\n";
    return kExitError;
  }
  c.err << "导出数据完毕! " << r.instrumentsWritten << " instruments, " << r.barsWritten << " bars written to "
        << req.path << "\n";
  return exitCode;
}

int Import(Context& c) {
  const std::string command = "data import";
  DataArgs a;
  if (!ParseDataArgs(c, command, {"--type", "--mode", "--from", "--to", "--market"}, a)) return kExitUsage;
  ImportRequest req;
  if (!ParseType(c, command, a, req.period)) return kExitUsage;
  if (a.positional.size() != 1) {
    c.err << "hx " << command << ": say the one FILE to import\n";
    return kExitUsage;
  }
  // The command requires exactly one positional argument, the file to import.
  req.path = a.positional[0];
  if (a.Has("--mode")) {
    const std::string& m = a.One("--mode");
    if (m == "overwrite") req.mode = ImportMode::kOverwrite;
    else if (m == "supplement") req.mode = ImportMode::kSupplement;
    else if (m == "range") req.mode = ImportMode::kRange;
    else {
      c.err << "hx " << command << ": --mode is overwrite, supplement or range, not '" << m << "'\n";
      return kExitUsage;
    }
  }
  bool ranged = false;
  if (!ParseRange(c, command, a, "--from", "--to", ranged, req.range)) return kExitUsage;
  // Range mode needs both dates. The other modes accept a range but do not require one.
  if (req.mode == ImportMode::kRange && !ranged) {
    c.err << "hx " << command << ": --mode range needs --from and --to\n";
    return kExitUsage;
  }
  InstrumentStore store(c.paths);
  int exitCode = kExitOk;
  if (!Load(c, store, exitCode)) return exitCode;
  if (!ParseMarkets(c, command, store, a, req.markets)) return kExitUsage;
  // Without --market, the import covers every market of the store.
  if (req.markets.empty())
    for (const auto& m : store.markets) req.markets.push_back(m.get());
  req.now = static_cast<int64_t>(std::time(nullptr));
  ImportResult r = ImportHistory(store, req);
  if (!r.opened) {
    c.err << "hx " << command << ": 导入文件打开失败 (" << req.path << ")\n";
    return kExitError;
  }
  c.err << r.instrumentsWritten << " instruments, " << r.barsWritten << " bars written; " << r.linesDropped
        << " invalid lines dropped; " << r.instrumentsSkipped << " instruments skipped\n";
  if (r.gapInserts > 0) c.err << r.gapInserts << " imported blocks put into a gap of the stored bars\n";
  // The counts above are printed first, so the user sees what was written before the failure
  // stopped the import.
  if (r.createFailed) {
    c.err << "hx " << command << ": " << r.failedPath << " could not be written: " << WriteFailureReason(r.failedPath)
          << "; the import stopped there\n";
    return kExitError;
  }
  c.err << "导入数据完毕!\n";
  return exitCode;
}

int Clean(Context& c) {
  const std::string command = "data clean";
  DataArgs a;
  if (!ParseDataArgs(c, command, {"--type", "--market", "--rules", "--price-limit", "--drop-from", "--drop-to", "--change"},
                     a))
    return kExitUsage;
  int period = 0;
  if (!ParseType(c, command, a, period) || !a.positional.empty()) return kExitUsage;
  CleanRules rules;
  if (a.Has("--rules")) {
    static const std::map<std::string, unsigned> names = {
        {"time", kCleanTime},   {"order", kCleanOrder},     {"equal", kCleanEqual}, {"negative", kCleanNegative},
        {"price", kCleanPrice}, {"highlow", kCleanHighLow}, {"limit", kCleanLimit}, {"range", kCleanRange},
        {"sort", kCleanSort},   {"change", kCleanChange}};
    // With --rules, only the listed rules apply. Without it, the defaults of CleanRules stand.
    rules.flags = 0;
    std::istringstream list(a.One("--rules"));
    // An empty name, as in "time,,sort", is not in the table and fails like any unknown rule.
    for (std::string name; std::getline(list, name, ',');) {
      auto it = names.find(name);
      if (it == names.end()) {
        c.err << "hx " << command << ": no rule '" << name
              << "' (time, order, equal, negative, price, highlow, limit, range, sort, change)\n";
        return kExitUsage;
      }
      rules.flags |= it->second;
    }
  }
  if (a.Has("--price-limit") && !ParseNumber(a.One("--price-limit"), rules.priceLimit)) {
    c.err << "hx " << command << ": --price-limit takes a number\n";
    return kExitUsage;
  }
  if (a.Has("--change")) {
    const std::string& s = a.One("--change");
    // The text is split at the first colon. "-10:10" gives changeLow -10 and changeHigh 10, and
    // text without a colon is refused.
    const size_t colon = s.find(':');
    if (colon == std::string::npos || !ParseNumber(s.substr(0, colon), rules.changeLow) ||
        !ParseNumber(s.substr(colon + 1), rules.changeHigh)) {
      c.err << "hx " << command << ": --change takes A:B (percent)\n";
      return kExitUsage;
    }
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  bool ranged = false;
  if (!ParseRange(c, command, a, "--drop-from", "--drop-to", ranged, rules.drop)) return kExitUsage;
  if (!ranged) {
    // From 1 January of this year to today.
    std::tm tm{};
    const time_t t = static_cast<time_t>(now);
    // The local date of now is used. Only the month and day are moved to 1 January below, so the
    // year and the time of day are kept.
    localtime_r(&t, &tm);
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    // A value of -1 lets mktime decide whether daylight saving applies on 1 January.
    tm.tm_isdst = -1;
    rules.drop = DateRange::OfDays(static_cast<int64_t>(std::mktime(&tm)), now);
  }
  InstrumentStore store(c.paths);
  int exitCode = kExitOk;
  if (!Load(c, store, exitCode)) return exitCode;
  std::vector<const MarketInfo*> markets;
  if (!ParseMarkets(c, command, store, a, markets)) return kExitUsage;
  // Unlike import, clean never defaults to all markets and needs at least one --market.
  if (markets.empty()) {
    c.err << "hx " << command << ": 您还没有选择交易所\n";
    return kExitUsage;
  }
  CleanResult r = CleanMarkets(store, markets, period, rules, now);
  c.err << r.instrumentsWritten << " instruments written, " << r.barsKept << " bars kept, " << r.barsDropped
        << " dropped\n";
  // Every file that could not be written is named and left unchanged. Any such failure makes the
  // result kExitError, even after other files were written.
  for (const std::string& p : r.failedPaths)
    c.err << "hx " << command << ": " << p << " could not be written: " << WriteFailureReason(p) << "; left as it was\n";
  if (!r.failedPaths.empty()) return kExitError;
  c.err << "整理完毕!\n";
  return exitCode;
}

}  // namespace

int CmdData(Context& c) {
  // The first argument picks the sub-command. It is erased so that the sub-command's parser sees
  // only its own options.
  const std::string what = c.args.empty() ? "" : c.args[0];
  if (what != "export" && what != "import" && what != "clean") {
    c.err << "hx data: say export, import or clean\n" << kUsage;
    return kExitUsage;
  }
  c.args.erase(c.args.begin());
  return what == "export" ? Export(c) : what == "import" ? Import(c) : Clean(c);
}

}  // namespace hx::cli
