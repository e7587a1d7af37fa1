#include "cli/commands.h"

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>

#include "base/app_paths.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "marketdata/instrument_store.h"

namespace hx {
namespace {

const char* const kUsage =
    "usage: hx [--root DIR] COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  markets                        one row per market\n"
    "  instruments [--market DIRCODE] one row per instrument, in store order\n"
    "  blocks                         block categories, blocks and their instrument codes\n"
    "\n"
    "The root is --root DIR, else $HALVORIX_HOME, else the program's directory.\n"
    "Exit codes: 0 ok, 1 error, 2 usage, 3 output complete as far as damaged files allow.\n";

struct Context {
  AppPaths paths;
  std::vector<std::string> args;  // after the command name
  std::ostream& out;
  std::ostream& err;
};

// Cells are UTF-8; tabs and line breaks inside a cell would break the table.
std::string Cell(std::string_view gbk) {
  std::string s = GbkToUtf8(gbk);
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

// Loads the off-line files; reports problems. Returns false when nothing can be shown.
bool Load(Context& c, InstrumentStore& store, int& exitCode) {
  LoadReport report = store.LoadOffline();
  for (const std::string& p : report.problems) c.err << "hx: damaged: " << p << "\n";
  for (const std::string& p : store.blockProblems) c.err << "hx: damaged: " << p << "\n";
  if (!report.found) {
    c.err << "hx: 初始化文件不存在，无法脱机运行 (" << c.paths.systemDir << "Market.dat)\n";
    exitCode = kExitError;
    return false;
  }
  exitCode = report.problems.empty() && store.blockProblems.empty() ? kExitOk : kExitDamaged;
  return true;
}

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
  if (marketGiven && !store.FindMarketByDirCode(market)) {
    c.err << "hx instruments: no market with dirCode '" << Cell(market) << "'\n";
    return kExitError;
  }
  c.out << "market\tcode\tname\tkey\tkind\tdecimals\tinitials\n";
  for (const auto& inst : store.instruments) {
    const MarketInfo* m = store.MarketOf(*inst);
    if (marketGiven && (!m || m->dirCode != market)) continue;
    char key[16];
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
    for (const Block& b : cat.blocks) {
      c.out << Cell(cat.name) << '\t' << Cell(b.name) << '\t' << b.tag << '\t' << b.instruments.size() << '\t';
      for (size_t i = 0; i < b.instruments.size(); ++i) c.out << (i ? "," : "") << Cell(b.instruments[i]->Code());
      c.out << '\n';
    }
  }
  return code;
}

}  // namespace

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
  Context c{AppPaths::Resolve(root, ExecutableDir()), {argsIn.begin() + static_cast<long>(i) + 1, argsIn.end()}, out,
            err};
  static const std::map<std::string, std::function<int(Context&)>> commands = {
      {"markets", CmdMarkets}, {"instruments", CmdInstruments}, {"blocks", CmdBlocks}};
  auto it = commands.find(command);
  if (it == commands.end()) {
    err << "hx: unknown command '" << command << "'\n" << kUsage;
    return kExitUsage;
  }
  return it->second(c);
}

}  // namespace hx
