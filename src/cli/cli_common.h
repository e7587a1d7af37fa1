#pragma once
// What the command groups of `hx` share: the context of one run, the table
// cells, option parsing and the off-line load with its reports.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_paths.h"
#include "cli/commands.h"

namespace hx {
class InstrumentStore;
struct RegistrySettings;
}  // namespace hx

namespace hx::cli {

extern const char* const kUsage;

struct Context {
  AppPaths paths;
  std::vector<std::string> args;  // after the command name
  std::ostream& out;
  std::ostream& err;
};

// Cells are UTF-8; tabs and line breaks inside a cell would break the table.
std::string Cell(std::string_view gbk);
std::string Num(double v);
// Parses "--name value" options; false (with a message) on anything else.
bool ParseOptions(Context& c, const std::string& command, const std::vector<std::string>& names,
                  std::map<std::string, std::string>& values, std::vector<std::string>* positional);
bool ParseInt(const std::string& text, int lo, int hi, int& out);
// Local midnight of a calendar date written YYYY-MM-DD; false for anything
// else (including dates that do not exist, such as 2025-02-30).
bool ParseDay(const std::string& text, int64_t& out);

// An exit that was fine becomes "complete as far as damaged files allow";
// an error stays an error.
void MarkDamaged(int& exitCode);
// Loads the off-line files; reports problems. Returns false when nothing can be shown.
bool Load(Context& c, InstrumentStore& store, int& exitCode);
// The user's settings file; a damaged or unreadable one is named and the
// defaults are used.
void ReadUserSettings(Context& c, RegistrySettings& settings, int& exitCode);
// Why `path` could not be written, as far as the file system still shows it.
std::string WriteFailureReason(const std::string& path);

int CmdConnect(Context& c);
int CmdBacktest(Context& c);
int CmdOptimize(Context& c);
int CmdPage(Context& c);
int CmdScan(Context& c);
int CmdAlert(Context& c);
int CmdOption(Context& c);
int CmdData(Context& c);
int CmdTicks(Context& c);
int CmdNews(Context& c);

}  // namespace hx::cli
