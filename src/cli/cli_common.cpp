/*
 * Holds what the hx commands share: the usage text, table-cell and number formatting, option and
 * value parsing, the off-line store load, the user-settings read and a diagnosis of failed writes.
 * Problems go to c.err. The run's exit code is passed by reference so that MarkDamaged can turn an
 * ok into kExitDamaged while keeping any other code. Load and ReadUserSettings both work through
 * that rule, so a command that calls several of them keeps an error once one is set.
 */
#include "cli/cli_common.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <ostream>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "app/registry_settings.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "base/value_store.h"
#include "marketdata/instrument_store.h"

namespace hx::cli {

// Printed after usage errors and on --help or -h; it lists the commands and options the parsers in
// these files accept.
const char* const kUsage =
    "usage: hx [--root DIR] COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  markets                        one row per market\n"
    "  instruments [--market DIRCODE] one row per instrument, in store order\n"
    "  blocks                         block categories, blocks and their instrument codes\n"
    "  history info (FILE | --market M --code C --period day|1m|5m)\n"
    "                                 the header of a history file\n"
    "  history dump (FILE | --market M --code C --period day|1m|5m)\n"
    "                                 the bars of a history file, oldest first\n"
    "  series --market M --code C --period N [--recent K] [--multi-minute N] [--multi-day N]\n"
    "                                 the bars of analysis period N (1..14, or intraday tick 1m 3m 5m\n"
    "                                 15m 30m 60m multi-minute day week month year multi-day)\n"
    "  connect --server HOST:PORT --user U [--proxy HOST:PORT] [--watch CODE,...]\n"
    "          [--history day|1m|5m] [--seconds N]      log in (password from HX_PASSWORD or a prompt)\n"
    "  connect --offline                              the off-line start on the local files\n"
    "  alert --server HOST:PORT --user U [--proxy HOST:PORT] --watch CODE,...\n"
    "        (--price up=X,down=X,rise=PCT,fall=PCT,volume=N,oi=N | --formula NAME --type condition|system\n"
    "        [--period N] [--param NAME=VALUE]...) [--keep-watching] [--seconds N]\n"
    "                                 log in and print each alert as it is raised\n"
    "  ticks --server HOST:PORT --user U --code CODE [--seconds N]\n"
    "                                 the day's trades of CODE as the tick list classifies them, then\n"
    "                                 N seconds of new ones\n"
    "  news list                      the held news list, newest first\n"
    "  news show ID                   a stored news text (UTF-8)\n"    "  formula compile [--kind 0..3] [--param NAME=DEFAULT[:MIN:MAX:STEP]]... (--text TEXT | --file FILE)\n"
    "  formula list [--kind 0..3]\n"
    "  formula show NAME [--kind 0..3]\n"
    "  formula eval (--name NAME [--kind 0..3] | --text TEXT | --file FILE)\n"
    "               (--market M --code C | --bars FILE.tsv) [--period N] [--param NAME=VALUE[:MIN:MAX:STEP]]...\n"
    "                                 the formula's output lines, one row per bar, then its drawings;\n"
    "                                 --period as for series (default day)\n"
    "  backtest (--name NAME | --text TEXT | --file FILE) --market M --code C [--period N]\n"
    "           [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--param NAME=VALUE[:MIN:MAX:STEP]]...\n"
    "           [--entry K1,K2,K3,K4] [--stop max-loss=PCT] [--stop target=PCT] [--stop fall=BARS:PCT]\n"
    "           [--stop sideways=BARS:PCT] [--no-fees] [--report]\n"
    "                                 a trade system's trades over the history, then its summary;\n"
    "                                 --report: the test report text instead (CR LF lines)\n"
    "  optimize (--name NAME | --text TEXT | --file FILE) --market M --code C[,C...] [--period N]\n"
    "           [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--objective 0..5] [--threads N]\n"
    "           [--param NAME=DEFAULT:MIN:MAX:STEP]...\n"
    "                                 every grid point of the parameters on every instrument, then the\n"
    "                                 best run per instrument and, for several, the averaged best\n"
    "  scan (--formula NAME [--kind 0..3] | --text TEXT) [--param NAME=VALUE]... [--line NAME|#K]\n"
    "       [--op gt|lt|eq|between|cross-up|cross-down|hold-up|hold-down --value A [--value2 B]]\n"
    "       [--period N] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--market DIRCODE]... [--threads N]\n"
    "       [--success N:R[:fall]]\n"
    "                                 one condition over every instrument of the markets (all when\n"
    "                                 none): market code hits firstHit lastHit [successes failures];\n"
    "                                 a --text formula is a condition; A, B: a number or @LINE\n"
    "  page show FILE                 the windows and panes of a page file (a bare name: in the user\n"
    "                                 directory), one row each, panes indented by their depth\n"
    "  option price --type call|put --underlying S --strike K --vol PCT --rate PCT --years T [--market-price M]\n"
    "                                 the Black-model price, Greeks and implied volatility (percent) of one option\n"
    "  option chains                  the option chains of the stored instrument list: underlying, strike,\n"
    "                                 call and put codes\n"
    "  data export --type day|1m|5m [--format system|text] [--market DIRCODE]... [--code CODE]...\n"
    "              [--from YYYY-MM-DD --to YYYY-MM-DD] --out FILE\n"
    "                                 the stored bars of whole markets and/or instruments into one text file\n"
    "  data import --type day|1m|5m [--mode overwrite|supplement|range] [--from ... --to ...]\n"
    "              [--market DIRCODE]... FILE\n"
    "                                 a system-format file into the store (all markets when none given)\n"
    "  data clean --type day|1m|5m --market DIRCODE... [--rules NAME,...] [--price-limit X]\n"
    "             [--drop-from YYYY-MM-DD --drop-to YYYY-MM-DD] [--change A:B]\n"
    "                                 drops invalid bars; rules time,order,equal,negative,price,highlow,\n"
    "                                 limit,range,sort,change (default all but limit, range and sort);\n"
    "                                 the values apply when their rule is chosen\n"
    "\n"
    "The root is --root DIR, else $HALVORIX_HOME, else the program's directory.\n"
    "Exit codes: 0 ok, 1 error (also: a file could not be written), 2 usage, 3 output complete\n"
    "as far as damaged files allow.\n";

// The GBK text is converted to UTF-8 first. Each tab, line feed or carriage return then becomes a
// space, so a cell cannot add a column or a row: "a\tb" prints as "a b".
std::string Cell(std::string_view gbk) {
  std::string s = GbkToUtf8(gbk);
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

bool Load(Context& c, InstrumentStore& store, int& exitCode) {
  // The problems from LoadOffline and from the blocks are printed even when the load fails, so
  // every damaged file is named before the failure message.
  LoadReport report = store.LoadOffline();
  for (const std::string& p : report.problems) c.err << "hx: damaged: " << p << "\n";
  for (const std::string& p : store.blockProblems) c.err << "hx: damaged: " << p << "\n";
  // Without the initialization file nothing can be shown. The message says whether the file was
  // missing or unreadable and names Market.dat in the system directory, and the run ends as an
  // error.
  if (!report.found) {
    c.err << "hx: " << (report.unreadable ? "初始化文件无法读取" : "初始化文件不存在") << "，无法脱机运行 ("
          << c.paths.systemDir << "Market.dat)\n";
    exitCode = kExitError;
    return false;
  }
  // Damage found during a load that still succeeded only moves an ok exit to kExitDamaged.
  if (!report.problems.empty() || !store.blockProblems.empty()) MarkDamaged(exitCode);
  return true;
}

void MarkDamaged(int& exitCode) {
  // Only kExitOk changes, so an error, a usage code or an earlier kExitDamaged stays, and repeated
  // calls leave the same result.
  if (exitCode == kExitOk) exitCode = kExitDamaged;
}

void ReadUserSettings(Context& c, RegistrySettings& settings, int& exitCode) {
  ValueStore values(RegistrySettings::DefaultFilePath(), RegistrySettings::SettingsKey());
  const LoadStatus status = values.Load();
  std::vector<std::string> problems;
  // ReadFrom runs whatever the load status, so the settings are always filled in; the status only
  // decides whether the extra message is printed.
  settings.ReadFrom(values, &problems);
  if (status == LoadStatus::kDamaged || status == LoadStatus::kUnreadable) {
    c.err << "hx: damaged: " << values.path() << ": "
          << (status == LoadStatus::kDamaged ? "not a sound settings file" : "cannot be read")
          << "; the default settings are used\n";
    MarkDamaged(exitCode);
  }
  // Each field problem that ReadFrom reports is printed on its own line with the file path, and
  // each one marks the run as damaged.
  for (const std::string& p : problems) {
    c.err << "hx: damaged: " << values.path() << ": " << p << "\n";
    MarkDamaged(exitCode);
  }
}

// Works out the cause after the write has failed and returns the first cause found, in this order:
// the path itself, its directory, write permission, a read-only file system, no free blocks. When
// none applies it returns a generic text.
std::string WriteFailureReason(const std::string& path) {
  struct stat st {};
  // lstat looks at the path itself without following a symbolic link, so a link counts as "not a
  // regular file" and a directory gets the EISDIR text. A path that does not exist passes on to
  // the directory checks.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  const size_t slash = path.rfind('/');
  // The directory keeps its trailing slash: "out/a.txt" gives "out/", "/a.txt" gives "/", and a
  // bare "a.txt" gives ".".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (::stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  // access tests write permission with the real user and group IDs.
  if (::access(dir.c_str(), W_OK) != 0) return std::strerror(errno);
  struct statvfs fs {};
  // A failing statvfs skips its check instead of returning an error. f_bavail counts the blocks
  // free to an unprivileged user.
  if (::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return std::strerror(EROFS);
  if (::statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0) return std::strerror(ENOSPC);
  return "the write failed";
}

bool ParseOptions(Context& c, const std::string& command, const std::vector<std::string>& names,
                  std::map<std::string, std::string>& values, std::vector<std::string>* positional) {
  // Walks c.args once. A listed name takes the next argument as its value whatever it looks like,
  // so "--text --from" sets --text to "--from", and a repeated name keeps its last value. Other
  // arguments that do not start with "--" are positional only when positional is non-null;
  // otherwise the first stray argument stops the parse with the usage text.
  for (size_t i = 0; i < c.args.size(); ++i) {
    const std::string& a = c.args[i];
    if (std::find(names.begin(), names.end(), a) != names.end()) {
      // A listed name at the very end has no value; that is a usage error, not an empty value.
      if (i + 1 >= c.args.size()) {
        c.err << "hx " << command << ": " << a << " needs a value\n";
        return false;
      }
      values[a] = c.args[++i];
    } else if (positional && !a.starts_with("--")) {
      positional->push_back(a);
    } else {
      c.err << "hx " << command << ": unexpected argument '" << a << "'\n" << kUsage;
      return false;
    }
  }
  return true;
}

bool ParseInt(const std::string& text, int lo, int hi, int& out) {
  try {
    size_t used = 0;
    // std::stol skips leading white space and throws when there are no digits or the value
    // overflows long; the catch maps both to false. The whole text must be used, so "12x" fails,
    // and the range is checked on the long before narrowing, so "3000000000" with hi 100 fails.
    long v = std::stol(text, &used);
    if (used != text.size() || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
  } catch (...) {
    return false;
  }
}

bool ParseDay(const std::string& text, int64_t& out) {
  // The shape is checked before std::stoi, so stoi only ever sees digits and cannot throw.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  const int y = std::stoi(text.substr(0, 4)), m = std::stoi(text.substr(5, 2)), d = std::stoi(text.substr(8, 2));
  // Times are int32 seconds: nothing before 1971 or after 2037 fits them whole.
  if (y < 1971 || y > 2037 || m < 1 || m > 12 || d < 1) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // -1 is std::tm's value for unknown daylight saving.
  tm.tm_isdst = -1;
  out = MakeLocal(tm);
  // MakeLocal moves 30 February to March: such a date does not exist.
  const std::tm back = LocalTm(out);
  // The round trip catches days past the month's end: "2025-02-30" comes back as 2 March, day 2
  // against 30, so it is refused. "2024-02-29" survives because 2024 is a leap year.
  return back.tm_mday == d && back.tm_mon == m - 1;
}

std::string Num(double v) {
  char buf[64];
  // %.9g keeps nine significant digits, which is enough to tell any two floats apart, and drops
  // trailing zeros: 12.5 prints as "12.5", and 0.1f prints as "0.100000001".
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

}  // namespace hx::cli
