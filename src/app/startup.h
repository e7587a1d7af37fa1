#pragma once
// The order in which a run starts and ends. Steps that belong to parts of the
// terminal not present in a given program (the CLI, tests) are hooks; an unset
// hook is skipped exactly as if that part did not exist.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/registry_settings.h"
#include "base/app_paths.h"
#include "formula/formula_store.h"
#include "marketdata/instrument_store.h"
#include "net/server_settings.h"

namespace hx {

enum class LoginOutcome { kCancelled, kOnline, kOffline };

struct StartUpHooks {
  // Each returns false on failure.
  std::function<bool()> initSockets;
  std::function<bool()> initComponents;
  std::function<bool()> loadFormulas;
  std::function<void()> loadParameterSets;
  std::function<LoginOutcome()> runLogin;
  std::function<void()> loadLineStudies;
  std::function<void()> registerWindowKinds;
  std::function<void()> createMainWindow;
  std::function<void()> openDefaultPage;  // "default.pag" of the user directory
  std::function<void()> openQuoteList;    // "新建行情窗口(&N)"
  // Shows a message to the user (a message box in the GUI, stderr in the CLI).
  std::function<void(const std::string& text)> message;
};

struct ShutDownHooks {
  // Asks "您确认退出系统吗?" titled "退出行情系统"; true for OK.
  std::function<bool(const std::string& question, const std::string& title)> confirm;
  std::function<void()> saveDefaultPage;
  std::function<void()> saveUserFormulas;
  std::function<void()> saveLineStudies;
  std::function<void()> closeMainWindow;
};

// Texts of the three fatal start-up failures.
extern const char* const kSocketInitFailed;
extern const char* const kComponentInitFailed;
extern const char* const kFormulaLoadFailed;
extern const char* const kNoOfflineData;  // off-line start without "Market.dat"

// Which option decides what. Start-up opens "default.pag" when [19] is on;
// shutdown saves it when [18] is on.
constexpr size_t kOptionSavePageOnExit = 18;
constexpr size_t kOptionOpenPageAtStart = 19;

// The "Formula.sys" shipped with the program in `programDir`: installed
// (<prefix>/bin/ beside <prefix>/share/halvorix/) or in the build tree
// (<build>/src/<part>/ below <build>/formulas/System/). Empty when there is none.
std::string FindShippedFormulas(const std::string& programDir);
// A root without "Formula.sys" gets a copy of the shipped one, so a new data
// directory starts with the system formulas; a root's own file, whatever it
// holds, is never touched. False when the root still has none.
bool ProvideShippedFormulas(const AppPaths& paths, const std::string& programDir);

class Application {
 public:
  Application(std::string rootOption, std::string programDir, std::string settingsPath = {},
              std::string credentialPath = {});

  // Runs the start-up sequence; false when the program must end (after the
  // message of the failure has been shown).
  bool StartUp(const StartUpHooks& hooks);
  // The close request; false when the user cancelled (nothing was saved).
  // `failedWrites` then names every file that could not be written; what
  // they hold stays in memory, so a later save can still write it.
  bool ShutDown(const ShutDownHooks& hooks);
  std::vector<std::string> failedWrites;
  // Adds a path to `failedWrites` once.
  void NoteFailedWrite(const std::string& path);
  // Fills paths, settings and the server settings (the second start-up step).
  void InitPathsAndSettings();
  bool SaveViewSettings();
  // Every value, for the dialogs that change them (columns, options, colours).
  bool SaveAllSettings();
  bool SaveServerSettings() { return servers.Save(); }
  // The user's settings file ("registry").
  const std::string& SettingsPath() const { return settingsPath_; }
  // "Formula.usr" when the run changed it; a failed write is noted in
  // `failedWrites`.
  bool SaveUserFormulas();
  // The standard formula step of start-up, for the host's loadFormulas hook:
  // "Formula.sys" (the shipped one when the root has none) and "Formula.usr"
  // into `formulas`, with the common list in the user's settings. False when
  // "Formula.sys" gave no formula.
  bool LoadFormulaFiles();

  // The half-hourly housekeeping of the main window (news and session day).
  struct HalfHourHooks {
    std::function<void()> saveNewsList;
    std::function<void()> discardTextLines;
    std::function<void(int64_t now)> purgeOldNews;
  };
  void HalfHourHousekeeping(int64_t now, const HalfHourHooks& hooks);

  AppPaths paths;
  RegistrySettings settings;
  ServerSettings servers;
  std::unique_ptr<InstrumentStore> store;
  FormulaStore formulas;
  LoadReport offlineReport;
  std::vector<std::string> settingsProblems;
  // The formula files start-up read past as damaged, one message each.
  std::vector<std::string> formulaProblems;

 private:
  std::string rootOption_, programDir_, settingsPath_, credentialPath_;
  std::unique_ptr<ValueStore> values_;
};

}  // namespace hx
