/*
 * Runs the hx command line. RunHx handles the leading --root and --help options, builds a Context
 * holding the resolved paths, the remaining arguments and the two streams, and passes it to one
 * command function chosen from a name table. Each command parses its own arguments and loads the
 * off-line InstrumentStore or the FormulaStore when it needs them. It writes tab-separated tables
 * to c.out and messages to c.err, and returns an exit code that starts at kExitOk and moves to
 * damaged or error along the way. The cli-namespace helpers here are shared with commands in other
 * files, such as backtest: instrument lookup, test-range options, period names, formula loading,
 * parameter handling and compiling.
 */
#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <iostream>
#include <ostream>

#include "base/app_paths.h"
#include "base/gbk.h"
#include "base/file_util.h"
#include "base/local_time.h"
#include "app/registry_settings.h"
#include "marketdata/instrument_store.h"
#include "marketdata/period_series.h"
#include "marketdata/series_file.h"
#include "app/formula_environment.h"
#include "app/startup.h"
#include "formula/formula_compiler.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_functions.h"
#include "formula/formula_store.h"

#include "cli/cli_common.h"
#include "cli/formula_options.h"

namespace hx {
namespace {

using namespace cli;

// Takes no arguments. It prints one row per market with its two open/close time pairs and its
// instrument count, and returns kExitDamaged when Load saw damage.
int CmdMarkets(Context& c) {
  if (!c.args.empty()) {
    c.err << "hx markets: unexpected argument '" << c.args[0] << "'\n" << kUsage;
    return kExitUsage;
  }
  InstrumentStore store(c.paths);
  int code = kExitOk;
  if (!Load(c, store, code)) return code;
  c.out << "index\tdirCode\tname\tO1\tC1\tO2\tC2\tinstruments\n";
  for (const auto& m : store.markets) {
    c.out << static_cast<int>(m->index) << '\t' << Cell(m->dirCode) << '\t' << Cell(m->name) << '\t'
          << FormatLocalTime(m->firstOpen) << '\t' << FormatLocalTime(m->firstClose) << '\t'
          << FormatLocalTime(m->secondOpen) << '\t' << FormatLocalTime(m->secondClose) << '\t'
          << m->instruments.size() << '\n';
  }
  return code;
}

int CmdInstruments(Context& c) {
  std::string market;
  bool marketGiven = false;
  // --market is the only argument. It is converted to GBK because the store's dirCodes are GBK,
  // and a repeated --market keeps the last value. A --market with no value falls into the error
  // branch.
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (c.args[i] == "--market" && i + 1 < c.args.size()) {
      market = Utf8ToGbk(c.args[++i]);
      marketGiven = true;
    } else {
      c.err << "hx instruments: unexpected argument '" << c.args[i] << "'\n" << kUsage;
      return kExitUsage;
    }
  }
  InstrumentStore store(c.paths);
  int code = kExitOk;
  if (!Load(c, store, code)) return code;
  // An unknown market is an error here, not an empty table.
  if (marketGiven && !store.FindMarketByDirCode(market)) {
    c.err << "hx instruments: no market with dirCode '" << Cell(market) << "'\n";
    return kExitError;
  }
  c.out << "market\tcode\tname\tkey\tkind\tdecimals\tinitials\n";
  // Each instrument's market is looked up in a map built once, instead of scanning the markets for
  // every instrument.
  const auto marketOf = store.MarketsOfInstruments();  // one pass: per-instrument lookups were quadratic
  for (const auto& inst : store.instruments) {
    const auto found = marketOf.find(inst.get());
    const MarketInfo* m = found == marketOf.end() ? nullptr : found->second;
    // An instrument that belongs to no market prints an empty market cell, and it is left out
    // whenever a market is asked for.
    if (marketGiven && (!m || m->dirCode != market)) continue;
    char key[16];
    // %08X pads the key to at least eight hex digits, so a key of 0xABCD prints as 0x0000ABCD.
    std::snprintf(key, sizeof key, "0x%08X", inst->key);
    c.out << (m ? Cell(m->dirCode) : std::string()) << '\t' << Cell(inst->Code()) << '\t' << Cell(inst->Name())
          << '\t' << key << '\t' << static_cast<int>(inst->kind()) << '\t' << static_cast<int>(inst->decimals)
          << '\t' << Cell(inst->Initials()) << '\n';
  }
  return code;
}

int CmdBlocks(Context& c) {
  if (!c.args.empty()) {
    c.err << "hx blocks: unexpected argument '" << c.args[0] << "'\n" << kUsage;
    return kExitUsage;
  }
  InstrumentStore store(c.paths);
  int code = kExitOk;
  if (!Load(c, store, code)) return code;
  c.out << "category\tblock\ttag\tcount\tcodes\n";
  for (const BlockCategory& cat : store.blocks) {
    // One row per block, grouped by category. The codes column joins the block's instrument codes
    // with commas, and the count column gives their number.
    for (const Block& b : cat.blocks) {
      c.out << Cell(cat.name) << '\t' << Cell(b.name) << '\t' << b.tag << '\t' << b.instruments.size() << '\t';
      for (size_t i = 0; i < b.instruments.size(); ++i) c.out << (i ? "," : "") << Cell(b.instruments[i]->Code());
      c.out << '\n';
    }
  }
  return code;
}

// Prints the bars in the order given, under a header. An n of 0 prints only the header, which lets
// CmdSeries print an empty series with a null pointer.
void PrintBars(std::ostream& out, const KLineRecord* bars, size_t n) {
  out << "time\topen\thigh\tlow\tclose\tvolume\tseventh\teighth\n";
  for (size_t i = 0; i < n; ++i) {
    const KLineRecord& b = bars[i];
    out << FormatLocalTime(b.time) << '\t' << Num(b.open) << '\t' << Num(b.high) << '\t' << Num(b.low) << '\t'
        << Num(b.close) << '\t' << Num(b.volume) << '\t' << Num(b.seventh) << '\t' << Num(b.EighthFloat()) << '\n';
  }
}

}  // namespace

namespace cli {

// Finds an instrument of the off-line store by market and code.
InstrumentInfo* FindInstrument(Context& c, InstrumentStore& store, const std::string& command,
                               const std::string& marketUtf8, const std::string& codeUtf8) {
  // Market and code arrive in UTF-8 and are compared in GBK, the store's encoding. The first
  // instrument of that market whose code is exactly equal is returned, and the messages quote the
  // user's UTF-8 text.
  const std::string market = Utf8ToGbk(marketUtf8), code = Utf8ToGbk(codeUtf8);
  const MarketInfo* m = store.FindMarketByDirCode(market);
  if (!m) {
    c.err << "hx " << command << ": no market with dirCode '" << marketUtf8 << "'\n";
    return nullptr;
  }
  for (InstrumentInfo* inst : m->instruments)
    if (inst->Code() == code) return inst;
  c.err << "hx " << command << ": no instrument '" << codeUtf8 << "' in market '" << marketUtf8 << "'\n";
  return nullptr;
}

}  // namespace cli

namespace {

int CmdHistory(Context& c) {
  // The first argument chooses info or dump and is removed before the options are parsed. A
  // history file is named either directly, with its period then taken from its extension, or by
  // market, code and period through the store.
  if (c.args.empty() || (c.args[0] != "info" && c.args[0] != "dump")) {
    c.err << "hx history: say 'info' or 'dump'\n" << kUsage;
    return kExitUsage;
  }
  const std::string what = c.args[0];
  const std::string command = "history " + what;
  c.args.erase(c.args.begin());
  std::map<std::string, std::string> opt;
  std::vector<std::string> files;
  if (!ParseOptions(c, command, {"--market", "--code", "--period"}, opt, &files)) return kExitUsage;
  std::string path;
  int period = kPeriodDay;
  // A bare FILE must come with no options. A mix of FILE and options, or more than one file, is a
  // usage error.
  if (files.size() == 1 && opt.empty()) {
    path = files[0];
    std::string ext = path.size() > 4 ? path.substr(path.size() - 4) : "";
    // Only the last four characters count, and they are compared exactly. "SH600000.M05" is read
    // as 5-minute bars and "a.M01" as 1-minute bars. ".M01" alone, a lower-case ".m01" or any
    // other ending means day bars.
    period = ext == ".M01" ? kPeriodMin1 : ext == ".M05" ? kPeriodMin5 : kPeriodDay;
  } else if (files.empty() && opt.count("--market") && opt.count("--code") && opt.count("--period")) {
    const std::string& p = opt["--period"];
    if (p == "day") period = kPeriodDay;
    else if (p == "1m") period = kPeriodMin1;
    else if (p == "5m") period = kPeriodMin5;
    else {
      c.err << "hx " << command << ": --period is day, 1m or 5m, not '" << p << "'\n";
      return kExitUsage;
    }
    InstrumentStore store(c.paths);
    int code = kExitOk;
    if (!Load(c, store, code)) return code;
    InstrumentInfo* inst = FindInstrument(c, store, command, opt["--market"], opt["--code"]);
    if (!inst) return kExitError;
    path = SeriesPath(store, *inst, period);
    // An empty path means the instrument code cannot be turned into a file name.
    if (path.empty()) {
      c.err << "hx " << command << ": the instrument code cannot name a file\n";
      return kExitError;
    }
  } else {
    c.err << "hx " << command << ": give a FILE, or --market, --code and --period\n" << kUsage;
    return kExitUsage;
  }

  SeriesFile f(path, period);
  if (!f.Open(true)) {
    c.err << "hx " << command << ": cannot open " << path << " (missing, locked, or shorter than its header)\n";
    return kExitError;
  }
  if (what == "info") {
    const SeriesHeader& h = f.header();
    c.out << "field\tvalue\n"
          << "magic\t" << h.magic << "\nversion\t" << h.version << "\ncapacity\t" << h.capacity << "\ncount\t"
          << h.count << "\nrecordSize\t" << h.recordSize << "\nstart\t" << h.start << "\nnext\t" << h.next
          << "\nlastTime\t" << FormatLocalTime(h.lastTime) << "\nextraHeader\t" << h.extraHeader << "\nwriterValue\t"
          << h.writerValue << "\n";
  } else {
    std::vector<KLineRecord> bars;
    f.ReadAllBars(bars);
    PrintBars(c.out, bars.data(), bars.size());
  }
  // Damage noted while reading is reported after the output, which is still printed as far as it
  // goes, and the run exits with kExitDamaged.
  if (!f.Problem().empty()) {
    c.err << "hx: damaged: " << path << ": " << f.Problem() << "\n";
    return kExitDamaged;
  }
  return kExitOk;
}

}  // namespace

namespace cli {

// Checks the options the testing commands share: exactly one of --name, --text and --file, both
// --market and --code, a known period (day when none is given), and valid --from and --to dates.
// out.from and out.to are written only for the dates given, so callers must check opt before using
// them.
bool ParseTestRangeOptions(Context& c, const std::string& command, std::map<std::string, std::string>& opt,
                           TestRangeOptions& out) {
  if (opt.count("--name") + opt.count("--text") + opt.count("--file") != 1) {
    c.err << "hx " << command << ": give one of --name NAME, --text TEXT or --file FILE\n";
    return false;
  }
  if (!opt.count("--market") || !opt.count("--code")) {
    c.err << "hx " << command << ": --market and --code are needed\n";
    return false;
  }
  out.period = kPeriodDay;
  // The assignment inside the test stores the period and checks it in one step; PeriodByName
  // returns 0 for a name it does not know.
  if (opt.count("--period") && (out.period = PeriodByName(opt["--period"])) == 0) {
    c.err << "hx " << command << ": unknown period '" << opt["--period"] << "'\n";
    return false;
  }
  // Each pair ties an option name to the field it fills, so both dates share one check and one
  // message.
  for (const auto& [name, target] : {std::pair<const char*, int64_t*>{"--from", &out.from}, {"--to", &out.to}}) {
    if (opt.count(name) && !ParseDay(opt[name], *target)) {
      c.err << "hx " << command << ": " << name << " wants a date YYYY-MM-DD, not '" << opt[name] << "'\n";
      return false;
    }
  }
  return true;
}

int PeriodByName(const std::string& s) {
  // Named periods are looked up first. Any other text must be a whole number from 1 to 14, which
  // is taken as the period number itself, and 0 means unknown: "week" gives kPeriodWeek, "7" gives
  // 7, and "15" or "Day" gives 0.
  static const std::map<std::string, int> names = {
      {"intraday", kPeriodIntraday}, {"tick", kPeriodTick},   {"1m", kPeriodMin1},     {"3m", kPeriodMin3},
      {"5m", kPeriodMin5},           {"15m", kPeriodMin15},   {"30m", kPeriodMin30},   {"60m", kPeriodMin60},
      {"multi-minute", kPeriodMinN}, {"day", kPeriodDay},     {"week", kPeriodWeek},   {"month", kPeriodMonth},
      {"year", kPeriodYear},         {"multi-day", kPeriodDayN}};
  auto it = names.find(s);
  if (it != names.end()) return it->second;
  int n = 0;
  return ParseInt(s, 1, 14, n) ? n : 0;
}

}  // namespace cli

namespace {

// Prints the bars of one analysis period, built by LoadPeriodSeries from the stored history, and
// then checks the source history file for damage.
int CmdSeries(Context& c) {
  std::map<std::string, std::string> opt;
  if (!ParseOptions(c, "series", {"--market", "--code", "--period", "--recent", "--multi-minute", "--multi-day"}, opt,
                    nullptr))
    return kExitUsage;
  if (!opt.count("--market") || !opt.count("--code") || !opt.count("--period")) {
    c.err << "hx series: --market, --code and --period are needed\n" << kUsage;
    return kExitUsage;
  }
  const int period = PeriodByName(opt["--period"]);
  if (period == 0) {
    c.err << "hx series: unknown period '" << opt["--period"] << "'\n";
    return kExitUsage;
  }
  // The user's own period settings, unless given here.
  PeriodSettings settings;
  int code = kExitOk;
  {
    // The RegistrySettings object lives only in this block; only its two counts are kept, in
    // settings.
    RegistrySettings rs;
    ReadUserSettings(c, rs, code);
    settings.multiMinuteCount = rs.option.Int(3);
    settings.multiDayCount = rs.option.Int(4);
  }
  int recent = 0;
  // Each entry ties an option to its allowed range and to the variable it sets, so all three
  // options share one parse and one message.
  struct IntOption {
    const char* name;
    int lo, hi;
    int* target;
  };
  // An option that is not given leaves its value alone: recent stays 0 and the counts keep the
  // user's settings.
  for (const IntOption& o : {IntOption{"--recent", 0, 100000000, &recent},
                             IntOption{"--multi-minute", 1, 1200, &settings.multiMinuteCount},
                             IntOption{"--multi-day", 0, 3000, &settings.multiDayCount}}) {
    if (opt.count(o.name) && !ParseInt(opt[o.name], o.lo, o.hi, *o.target)) {
      c.err << "hx series: " << o.name << " must be a whole number from " << o.lo << " to " << o.hi << "\n";
      return kExitUsage;
    }
  }
  InstrumentStore store(c.paths);
  if (!Load(c, store, code)) return code;
  InstrumentInfo* inst = FindInstrument(c, store, "series", opt["--market"], opt["--code"]);
  if (!inst) return kExitError;
  std::unique_ptr<KLineSeries> series = LoadPeriodSeries(store, *inst, period, recent, settings);
  // A null series still prints the header, so the output always has its table.
  if (series)
    PrintBars(c.out, series->bars.data(), static_cast<size_t>(series->count));
  else
    PrintBars(c.out, nullptr, 0);
  // Intraday and tick periods are not checked. For the others, the file of SourcePeriodOf(period)
  // is opened only to report damage, and a file that cannot be opened is passed over silently.
  if (period != kPeriodIntraday && period != kPeriodTick) {
    std::string path = SeriesPath(store, *inst, SourcePeriodOf(period));
    SeriesFile f(path, SourcePeriodOf(period));
    if (f.Open(true) && !f.Problem().empty()) {
      c.err << "hx: damaged: " << path << ": " << f.Problem() << "\n";
      MarkDamaged(code);
    }
  }
  return code;
}

}  // namespace

namespace cli {

// The formulas of the root: "Formula.sys" (the shipped one when the root has
// none) and "Formula.usr"; problems to stderr. The exit code of a run that
// read past a damaged formula file says so.
int LoadFormulas(Context& c, FormulaStore& store) {
  int code = kExitOk;
  // A failed copy of the shipped formulas counts only when a shipped file exists. In that case the
  // reason the target could not be written is printed and the run becomes an error.
  if (!ProvideShippedFormulas(c.paths, ExecutableDir()) && !FindShippedFormulas(ExecutableDir()).empty()) {
    const std::string target = c.paths.systemDir + kFormulaSystemFile;
    c.err << "hx formula: cannot write " << target << ": " << WriteFailureReason(target) << "\n";
    code = kExitError;
  }
  store.SetDirectories(c.paths.systemDir, c.paths.userDir);
  // While StartupLoad runs, each message it sends is printed and marks the run as damaged. The
  // sink captures c and the local code by reference, so it is removed before the function returns.
  store.SetMessageSink([&](const std::string& text) {
    c.err << "hx formula: " << text << "\n";
    MarkDamaged(code);
  });
  store.StartupLoad(std::optional<std::string>(std::string(kInitialCommonList)));
  store.SetMessageSink(nullptr);
  return code;
}

}  // namespace cli

namespace {

// Splits a text list at its separator.
std::vector<std::string> SplitList(const std::string& text, char sep) {
  // Splits at every separator. An empty text gives no parts, a leading or doubled separator gives
  // an empty part, and a trailing one adds none: "a,b," gives "a" and "b", while ",a" gives "" and
  // "a".
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find(sep, pos);
    if (at == std::string::npos) at = text.size();
    parts.push_back(text.substr(pos, at - pos));
    pos = at + 1;
  }
  return parts;
}

// Prints four tables separated by blank lines: the instructions, the output lines, the references
// and the named lists.
void PrintCompiled(std::ostream& out, const CFormula& f) {
  out << "index\topcode\toperand\tvalue\n";
  for (size_t i = 0; i < f.code.size(); ++i) {
    const FormulaInstruction& ins = f.code[i];
    char operand[16];
    // The operand is always printed as its integer reading in eight hex digits; only instructions
    // with opcode 65 also get a number in the value column.
    std::snprintf(operand, sizeof operand, "0x%08X", static_cast<unsigned>(ins.OperandInt()));
    out << i << '\t' << ins.opcode << '\t' << operand << '\t' << (ins.opcode == 65 ? Num(ins.OperandFloat()) : "")
        << '\n';
  }
  out << "\noutput\tname\tstyle\tthickness\tcolour\n";
  for (size_t i = 0; i < f.outputs.size(); ++i) {
    const OutputLineDef& o = f.outputs[i];
    out << i << '\t' << Cell(o.name) << '\t' << o.style << '\t' << o.thickness << '\t' << o.colour << '\n';
  }
  out << "\nreference\tname\tline\n";
  for (size_t i = 0; i < f.references.size(); ++i)
    out << i << '\t' << Cell(f.references[i].name) << '\t' << Cell(f.references[i].line) << '\n';
  out << "\nlist\tindex\ttext\n";
  // Each list is held as one string. It is split at its separator and printed as one row per item
  // with the item's index.
  const std::pair<const char*, std::vector<std::string>> lists[] = {
      {"string", SplitList(f.stringList, '9')},
      {"intermediate", SplitList(f.intermediateNames, '\xFF')},
      {"block", SplitList(f.blockList, '\xFF')}};
  for (const auto& [name, items] : lists)
    for (size_t i = 0; i < items.size(); ++i) out << name << '\t' << i << '\t' << Cell(items[i]) << '\n';
}

bool ParseKind(Context& c, std::map<std::string, std::string>& opt, int& kind) {
  // Without --kind the kind is 0; a given kind must be 0..3.
  kind = 0;
  if (opt.count("--kind") && !ParseInt(opt["--kind"], 0, 3, kind)) {
    c.err << "hx formula: --kind is 0 (indicator), 1 (condition), 2 (trade system) or 3 (candle pattern)\n";
    return false;
  }
  return true;
}

}  // namespace

namespace cli {

// Splits the repeatable --param options from the others.
std::vector<std::string> TakeParams(Context& c) {
  // Every "--param VALUE" pair is collected in order and removed from c.args. ParseOptions keeps
  // only the last value of an option and rejects unknown names, so it must not see these. A
  // --param at the very end stays in c.args and is refused there.
  std::vector<std::string> params, rest;
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (c.args[i] == "--param" && i + 1 < c.args.size())
      params.push_back(c.args[++i]);
    else
      rest.push_back(c.args[i]);
  }
  c.args = rest;
  return params;
}

// NAME=V or NAME=V:MIN:MAX:STEP; false when malformed.
bool ParseParam(const std::string& p, std::string& name, std::vector<float>& v) {
  // The name is everything before the first '=' and must not be empty. The rest is split on ':'
  // and each part must be a whole float. "N=5:1:20:1" gives N with 5, 1, 20 and 1, while "N=5:1"
  // has two values and fails, and "N=x" does not parse.
  const size_t eq = p.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = p.substr(0, eq);
  v.clear();
  for (const std::string& part : SplitList(p.substr(eq + 1), ':')) {
    try {
      size_t used = 0;
      // std::stof throws on text with no number or a value out of float range; both become false.
      v.push_back(std::stof(part, &used));
      if (used != part.size()) return false;
    } catch (...) {
      return false;
    }
  }
  return v.size() == 1 || v.size() == 4;
}

// The stored formula's default values with the --param NAME=VALUE ones set;
// false (with a message) on a malformed or unknown parameter.
bool StoredParamValues(Context& c, const std::string& command, const std::string& formulaName, const CFormula& f,
                       const std::vector<std::string>& params, std::vector<float>& values) {
  values.clear();
  // The values start as the stored defaults, in parameter order, with at most kMaxFormulaParams of
  // them.
  for (int i = 0; i < f.paramCount && i < kMaxFormulaParams; ++i)
    values.push_back(f.params[static_cast<size_t>(i)].defaultValue);
  for (const std::string& p : params) {
    std::string name;
    std::vector<float> v;
    // Only single values are accepted here: a range such as N=5:1:9:1 is refused.
    if (!ParseParam(p, name, v) || v.size() != 1) {
      c.err << "hx " << command << ": with --name, --param sets a value: NAME=VALUE, not '" << p << "'\n";
      return false;
    }
    // Names are compared after UpperName, so "--param n=3" sets a parameter stored as N.
    const std::string want = UpperName(name);
    int found = -1;
    // The loop always runs to the end, so among equal names the later parameter is set. A repeated
    // --param for the same name keeps its last value.
    for (int i = 0; i < static_cast<int>(values.size()); ++i)
      if (f.paramNames[static_cast<size_t>(i)] == want) found = i;
    if (found < 0) {
      c.err << "hx " << command << ": " << formulaName << " has no parameter '" << name << "'\n";
      return false;
    }
    values[static_cast<size_t>(found)] = v[0];
  }
  return true;
}

// The formula of --text or --file with the declared parameters, compiled
// against the root's formulas. Returns an exit code; kExitOk with `f` set.
int CompileFromOptions(Context& c, const std::string& command, std::map<std::string, std::string>& opt, int kind,
                       const std::vector<std::string>& params, const FormulaStore& store,
                       std::unique_ptr<CFormula>& f) {
  std::string text;
  // --text wins when both options are present; every caller has already required exactly one
  // source.
  if (opt.count("--text")) {
    text = opt["--text"];
  } else if (ReadWholeFile(opt["--file"], text) != ReadResult::kOk) {
    c.err << "hx " << command << ": cannot read " << opt["--file"] << "\n";
    return kExitError;
  }
  // The formula object is created for the requested kind, and its source is set from the UTF-8
  // text before any parameters are added.
  f = CreateFormula(kind);
  f->source = Utf8ToGbk(text);  // typed and file texts are UTF-8 on this system
  // Each --param adds one declared parameter. More params than the formula has name slots is
  // therefore a usage error, reported before any parameter is added.
  if (params.size() > f->paramNames.size()) {
    c.err << "hx " << command << ": at most " << f->paramNames.size() << " parameters\n";
    return kExitUsage;
  }
  for (const std::string& p : params) {
    std::string name;
    std::vector<float> v;
    if (!ParseParam(p, name, v)) {
      c.err << "hx " << command << ": --param wants NAME=DEFAULT or NAME=DEFAULT:MIN:MAX:STEP, not '" << p << "'\n";
      return kExitUsage;
    }
    // paramCount goes up once per parameter, so parameters take slots in the order given. A single
    // value sets the default, minimum and maximum alike, with step 1: "N=5" gives 5, 5, 5, 1, and
    // "N=5:1:20:1" gives default 5, range 1..20 and step 1.
    const size_t i = static_cast<size_t>(f->paramCount++);
    f->paramNames[i] = Utf8ToGbk(name);
    f->params[i].defaultValue = v[0];
    f->params[i].minimum = v.size() == 4 ? v[1] : v[0];
    f->params[i].maximum = v.size() == 4 ? v[2] : v[0];
    f->params[i].step = v.size() == 4 ? v[3] : 1.0f;
  }
  // When the source refers to another formula, the compiler resolves it by asking the loaded store
  // for that name and kind.
  const CompileResult r = CompileFormula(*f, [&](int k, std::string_view name) -> const CFormula* {
    return store.Find(name, k);
  });
  if (r.code != 0) {
    c.out << "error " << r.code << " line " << r.line + 1 << " column " << r.column + 1 << ": "
          << CompileErrorText(r.code) << "\n";
    return kExitError;
  }
  return kExitOk;
}

}  // namespace cli

namespace {

// Compiles one formula from --text or --file and prints its compiled form. On a compile failure,
// that exit code replaces the one from loading; otherwise the run returns whatever damage loading
// the formulas found.
int CmdFormulaCompile(Context& c) {
  std::map<std::string, std::string> opt;
  const std::vector<std::string> params = TakeParams(c);
  if (!ParseOptions(c, "formula compile", {"--kind", "--text", "--file"}, opt, nullptr)) return kExitUsage;
  int kind = 0;
  if (!ParseKind(c, opt, kind)) return kExitUsage;
  // Exactly one of --text and --file is allowed: both or neither is a usage error.
  if (opt.count("--text") == opt.count("--file")) {
    c.err << "hx formula compile: give --text TEXT or --file FILE\n";
    return kExitUsage;
  }
  FormulaStore store;
  const int loaded = LoadFormulas(c, store);
  std::unique_ptr<CFormula> f;
  const int rc = CompileFromOptions(c, "formula compile", opt, kind, params, store, f);
  if (rc != kExitOk) return rc;
  PrintCompiled(c.out, *f);
  return loaded;
}

// Bars in the columns of `history dump` (time, open, high, low, close,
// volume, then optionally seventh and eighth).
bool ReadBarsFile(Context& c, const std::string& path, std::vector<KLineRecord>& bars) {
  // The whole file is read first. Lines are then split at '\n' and a trailing '\r' is removed, so
  // files with CR LF line ends read the same.
  std::string text;
  if (ReadWholeFile(path, text) != ReadResult::kOk) {
    c.err << "hx formula eval: cannot read " << path << "\n";
    return false;
  }
  size_t lineNo = 0, pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are skipped anywhere. A line starting with "time" is skipped only as the first
    // line, so the header of `history dump` output can stay in the file.
    if (line.empty() || (lineNo == 1 && line.starts_with("time"))) continue;
    const std::vector<std::string> cells = SplitList(line, '\t');
    std::tm tm{};
    KLineRecord b;
    // A row needs at least six cells and a time made of six numbers. Year and month are read as
    // written and are moved to std::tm's base below.
    bool ok = cells.size() >= 6 && std::sscanf(cells[0].c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon,
                                                &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) == 6;
    float values[7] = {};
    // Cells 1..7 are read as floats, and each must be used whole. Cells after the eighth are
    // ignored, and a missing seventh or eighth value stays 0.
    for (size_t i = 1; ok && i < cells.size() && i <= 7; ++i) {
      char* used = nullptr;
      values[i - 1] = std::strtof(cells[i].c_str(), &used);
      ok = !cells[i].empty() && used && *used == '\0';
    }
    if (ok) {
      tm.tm_year -= 1900;
      tm.tm_mon -= 1;
      const int64_t t = MakeLocal(tm);
      // A date or time that does not exist (month 13, 15:61) is refused, not
      // carried into the next month or hour.
      const std::tm back = LocalTm(t);
      // The time must be positive and fit in int32, and every field must survive the round trip.
      // "2024-13-01 00:00:00" comes back in January 2025 and is refused, and so is "2024-01-01
      // 15:61:00".
      ok = t > 0 && t <= INT32_MAX && back.tm_year == tm.tm_year && back.tm_mon == tm.tm_mon &&
           back.tm_mday == tm.tm_mday && back.tm_hour == tm.tm_hour && back.tm_min == tm.tm_min &&
           back.tm_sec == tm.tm_sec;
      b.time = static_cast<int32_t>(t);
    }
    // The first bad line stops the read and leaves the bars collected so far in bars; the caller
    // treats false as an error.
    if (!ok) {
      c.err << "hx formula eval: " << path << " line " << lineNo
            << ": want time (YYYY-MM-DD HH:MM:SS), open, high, low, close, volume[, seventh[, eighth]]\n";
      return false;
    }
    b.open = values[0];
    b.high = values[1];
    b.low = values[2];
    b.close = values[3];
    b.volume = values[4];
    b.seventh = values[5];
    b.SetEighthFloat(values[6]);
    bars.push_back(b);
  }
  return true;
}

}  // namespace

namespace cli {

// Converts to GBK and then upper-cases only the bytes 'a'..'z' by subtracting 32, so "ma" becomes
// "MA". Stored formulas are looked up by names in this form.
std::string UpperName(const std::string& utf8) {
  std::string name = Utf8ToGbk(utf8);
  for (char& ch : name)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return name;
}

}  // namespace cli

namespace {

std::string DrawingFunctionName(int32_t kind) {
  // Gives the names of the drawing kinds known here; any other kind prints as its number.
  switch (kind) {
    case kDrawIcon: return "DRAWICON";
    case kDrawLine: return "DRAWLINE";
    case kDrawPolyline: return "POLYLINE";
    case kDrawStickLine: return "STICKLINE";
    case kDrawText: return "DRAWTEXT";
    case kDrawNumber: return "DRAWNUMBER";
    default: return std::to_string(kind);
  }
}

// Evaluates one formula over bars from the store or from a bars file. It prints each output line's
// value per bar, then a table of the drawings.
int CmdFormulaEval(Context& c) {
  const std::vector<std::string> params = TakeParams(c);
  std::map<std::string, std::string> opt;
  if (!ParseOptions(c, "formula eval",
                    {"--name", "--kind", "--text", "--file", "--market", "--code", "--bars", "--period"}, opt, nullptr))
    return kExitUsage;
  int kind = 0;
  if (!ParseKind(c, opt, kind)) return kExitUsage;
  if (opt.count("--name") + opt.count("--text") + opt.count("--file") != 1) {
    c.err << "hx formula eval: give one of --name NAME, --text TEXT or --file FILE\n";
    return kExitUsage;
  }
  const bool fromStore = opt.count("--market") || opt.count("--code");
  // Either both --market and --code, or --bars, but never both: --market alone, or --code together
  // with --bars, is a usage error.
  if (fromStore == (opt.count("--bars") != 0) || (fromStore && (!opt.count("--market") || !opt.count("--code")))) {
    c.err << "hx formula eval: give --market M --code C, or --bars FILE.tsv\n";
    return kExitUsage;
  }
  int period = kPeriodDay;
  if (opt.count("--period") && (period = PeriodByName(opt["--period"])) == 0) {
    c.err << "hx formula eval: unknown period '" << opt["--period"] << "'\n";
    return kExitUsage;
  }

  FormulaStore formulas;
  int exitCode = LoadFormulas(c, formulas);
  std::unique_ptr<CFormula> f;
  std::vector<float> values;
  // A stored formula gets its defaults with the --param values set. A compiled formula leaves
  // values empty and runs on the defaults declared through --param.
  if (opt.count("--name")) {
    const CFormula* stored = formulas.Find(UpperName(opt["--name"]), kind);
    if (!stored) {
      c.err << "hx formula eval: no formula '" << opt["--name"] << "' of kind " << kind << "\n";
      return kExitError;
    }
    f = stored->Clone();
    if (!StoredParamValues(c, "formula eval", opt["--name"], *f, params, values)) return kExitUsage;
  } else {
    const int rc = CompileFromOptions(c, "formula eval", opt, kind, params, formulas, f);
    if (rc != kExitOk) return rc;
  }

  InstrumentStore store(c.paths);
  InstrumentInfo* inst = nullptr;
  InstrumentInfo fileInstrument;
  std::vector<KLineRecord> bars;
  PeriodSettings settings;
  if (fromStore) {
    RegistrySettings rs;
    ReadUserSettings(c, rs, exitCode);
    settings.multiMinuteCount = rs.option.Int(3);
    settings.multiDayCount = rs.option.Int(4);
    if (!Load(c, store, exitCode)) return exitCode;
    inst = FindInstrument(c, store, "formula eval", opt["--market"], opt["--code"]);
    if (!inst) return kExitError;
    std::unique_ptr<KLineSeries> s = LoadPeriodSeries(store, *inst, period, 0, settings);
    // A missing series leaves bars empty, so the formula runs over no bars and only the header row
    // is printed.
    if (s) bars.assign(s->bars.begin(), s->bars.begin() + s->count);
  } else {
    if (!ReadBarsFile(c, opt["--bars"], bars)) return kExitError;
    // Bars read from a file are evaluated against a default-constructed InstrumentInfo, and the
    // environment below gets a null store.
    inst = &fileInstrument;
  }

  StoreFormulaEnvironment env(fromStore ? &store : nullptr, &formulas, c.paths.programDir + "FmlDLL/", settings);
  FormulaEvaluator ev(&env);
  ev.SetInstrument(inst);
  ev.SetData(bars.data(), static_cast<int32_t>(bars.size()), period);
  ev.SetFormula(f.get());
  // Parameter values are passed only when there are some, which happens only for a stored formula.
  if (!values.empty()) ev.SetParameterValues(static_cast<int32_t>(values.size()), values.data());
  const int32_t rc = ev.Evaluate();
  // A failed evaluation prints nothing to c.out and ends as an error.
  if (rc != kRunOk) {
    c.err << "hx formula eval: " << RunCodeMessage(rc) << " (" << rc << ")\n";
    return kExitError;
  }
  const std::vector<FormulaLine>& lines = ev.Outputs();
  // An unnamed line is called "#" plus its 1-based position among all lines, drawings included, so
  // the third line is "#3".
  auto lineName = [&](size_t k) {
    return lines[k].name.empty() ? "#" + std::to_string(k + 1) : Cell(lines[k].name);
  };
  c.out << "time";
  for (size_t k = 0; k < lines.size(); ++k)
    if (!lines[k].isDrawing) c.out << '\t' << lineName(k);
  c.out << '\n';
  // One row per bar. A bar where a line has no value gets an empty cell, so the columns stay
  // aligned.
  for (int32_t j = 0; j < static_cast<int32_t>(bars.size()); ++j) {
    c.out << FormatLocalTime(bars[static_cast<size_t>(j)].time);
    for (const FormulaLine& l : lines) {
      if (l.isDrawing) continue;
      c.out << '\t';
      if (l.values.HasValue(j)) c.out << Num(l.values.At(j));
    }
    c.out << '\n';
  }
  // The drawings table and its header are printed only when at least one line is a drawing.
  bool header = false;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (!lines[k].isDrawing) continue;
    if (!header) {
      c.out << "\ndrawing\tfunction\tparameter\ttext\tbars\n";
      header = true;
    }
    const DrawCommand& d = lines[k].drawing;
    std::string where;
    const ValueSeries& cond = d.series[0];
    // The bars column lists, comma-separated, the indices of the bars where the drawing's first
    // series holds a value that counts as true.
    for (int32_t j = 0; j < cond.count; ++j)
      if (cond.HasValue(j) && fn::Truth(cond.At(j))) where += (where.empty() ? "" : ",") + std::to_string(j);
    c.out << lineName(k) << '\t' << DrawingFunctionName(d.kind) << '\t' << Num(d.parameter) << '\t' << Cell(d.text)
          << '\t' << where << '\n';
  }
  return exitCode;
}

// Lists the loaded formulas of kinds 0..3, or only those of --kind when it is given; empty slots
// in a group are skipped.
int CmdFormulaList(Context& c) {
  std::map<std::string, std::string> opt;
  if (!ParseOptions(c, "formula list", {"--kind"}, opt, nullptr)) return kExitUsage;
  int only = 0;
  if (!ParseKind(c, opt, only)) return kExitUsage;
  FormulaStore store;
  const int code = LoadFormulas(c, store);
  c.out << "kind\tname\tdescription\tsystem\tparameters\tinstructions\n";
  for (int kind = 0; kind < 4; ++kind) {
    // only is 0 when --kind is absent, so the filter tests opt itself instead of only.
    if (opt.count("--kind") && kind != only) continue;
    const CFormulaType& group = store.Group(kind);
    for (size_t i = 0; i < group.GetSize(); ++i) {
      const CFormula* f = group.Formula(i);
      if (!f) continue;
      c.out << kind << '\t' << Cell(f->name) << '\t' << Cell(f->description) << '\t' << (f->IsSystem() ? 1 : 0)
            << '\t' << f->paramCount << '\t' << f->code.size() << '\n';
    }
  }
  return code;
}

int CmdFormulaShow(Context& c) {
  std::map<std::string, std::string> opt;
  std::vector<std::string> names;
  if (!ParseOptions(c, "formula show", {"--kind"}, opt, &names)) return kExitUsage;
  int kind = 0;
  if (!ParseKind(c, opt, kind)) return kExitUsage;
  if (names.size() != 1) {
    c.err << "hx formula show: name one formula\n";
    return kExitUsage;
  }
  FormulaStore store;
  const int code = LoadFormulas(c, store);
  std::string name = Utf8ToGbk(names[0]);
  // Upper-cases the name the same way UpperName does.
  for (char& ch : name)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  const CFormula* f = store.Find(name, kind);
  if (!f) {
    c.err << "hx formula show: no formula '" << names[0] << "' of kind " << kind << "\n";
    return kExitError;
  }
  c.out << "field\tvalue\n"
        << "name\t" << Cell(f->name) << "\nkind\t" << f->kind << "\ndescription\t" << Cell(f->description)
        << "\nsystem\t" << (f->IsSystem() ? 1 : 0) << "\npassword\t" << (f->HasPassword() ? 1 : 0);
  for (int i = 0; i < f->paramCount && i < static_cast<int>(f->paramNames.size()); ++i) {
    const FormulaParam& p = f->params[static_cast<size_t>(i)];
    c.out << "\nparameter\t" << Cell(f->paramNames[static_cast<size_t>(i)]) << "=" << Num(p.defaultValue) << ":"
          << Num(p.minimum) << ":" << Num(p.maximum) << ":" << Num(p.step);
  }
  // A password-protected formula shows an empty source.
  std::string source = GbkToUtf8(f->HasPassword() ? std::string() : f->source);
  for (char& ch : source)
    if (ch == '\t') ch = ' ';
  std::string oneLine;
  // Line feeds become the two characters \n and carriage returns are dropped, so the source fits
  // in one cell: "A:=1;\r\nB" prints as "A:=1;\nB".
  for (char ch : source) oneLine += ch == '\n' ? std::string("\\n") : ch == '\r' ? std::string() : std::string(1, ch);
  c.out << "\nsource\t" << oneLine << "\nuses future data\t" << (UsesFutureData(*f) ? 1 : 0) << "\n\n";
  PrintCompiled(c.out, *f);
  return code;
}

int CmdFormula(Context& c) {
  // The first argument chooses the subcommand and is removed before the subcommand sees c.args. An
  // empty argument list fails the check first, so the erase always has an element to remove.
  const std::string what = c.args.empty() ? "" : c.args[0];
  if (what != "compile" && what != "list" && what != "show" && what != "eval") {
    c.err << "hx formula: say compile, list, show or eval\n" << kUsage;
    return kExitUsage;
  }
  c.args.erase(c.args.begin());
  if (what == "eval") return CmdFormulaEval(c);
  return what == "compile" ? CmdFormulaCompile(c) : what == "list" ? CmdFormulaList(c) : CmdFormulaShow(c);
}

}  // namespace

// Options before the command are handled here. --root sets the root, and the last one wins; --help
// or -h prints the usage and exits 0 at once. The first other argument is the command, and every
// argument after it goes into the Context.
int RunHx(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err) {
  std::string root;
  size_t i = 0;
  for (; i < argsIn.size(); ++i) {
    if (argsIn[i] == "--root") {
      if (i + 1 >= argsIn.size()) {
        err << "hx: --root needs a directory\n" << kUsage;
        return kExitUsage;
      }
      root = argsIn[++i];
    } else if (argsIn[i] == "--help" || argsIn[i] == "-h") {
      out << kUsage;
      return kExitOk;
    } else {
      break;
    }
  }
  if (i >= argsIn.size()) {
    err << kUsage;
    return kExitUsage;
  }
  const std::string command = argsIn[i];
  // AppPaths::Resolve gets the --root text, which is empty when none was given, and the
  // executable's directory.
  Context c{AppPaths::Resolve(root, ExecutableDir()), {argsIn.begin() + static_cast<long>(i) + 1, argsIn.end()}, out,
            err};
  // The table is built once, on the first call. Each name maps to a function that takes the
  // Context and returns the exit code.
  static const std::map<std::string, std::function<int(Context&)>> commands = {
      {"markets", CmdMarkets}, {"instruments", CmdInstruments}, {"blocks", CmdBlocks},
      {"history", CmdHistory}, {"series", CmdSeries}, {"connect", cli::CmdConnect},
      {"formula", CmdFormula}, {"backtest", cli::CmdBacktest}, {"optimize", cli::CmdOptimize},
      {"scan", cli::CmdScan},
      {"page", cli::CmdPage},
      {"alert", cli::CmdAlert},
      {"option", cli::CmdOption},
      {"data", cli::CmdData},
      {"ticks", cli::CmdTicks}, {"news", cli::CmdNews}};
  auto it = commands.find(command);
  if (it == commands.end()) {
    err << "hx: unknown command '" << command << "'\n" << kUsage;
    return kExitUsage;
  }
  return it->second(c);
}

}  // namespace hx
