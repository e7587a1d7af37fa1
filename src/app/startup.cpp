/*
 * Runs the application's start and end. StartUp runs optional hooks in a fixed order around the
 * loading of paths, settings, server lists and the instrument store, and it stops at the first
 * failing step with a message. Every hook is optional, and a missing one is skipped. ShutDown
 * saves each part and collects every path that failed to write, without repeats, into
 * failedWrites. The settings are bound to one value store that is created in InitPathsAndSettings,
 * and the save methods return false until it exists.
 */
#include "app/startup.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "base/file_util.h"
#include "base/local_time.h"

namespace hx {

const char* const kSocketInitFailed = "Windows 通信端口初始化失败。";
const char* const kComponentInitFailed = "OLE 程序初始化失败。请确认 OLE 库程序是正确的版本。";
const char* const kFormulaLoadFailed = "调入系统公式失败，系统退出！";
const char* const kNoOfflineData = "初始化文件不存在，无法脱机运行";
const char* const kOfflineDataUnreadable = "初始化文件无法读取，无法脱机运行";

// An empty settings or credential path selects the default file location.
Application::Application(std::string rootOption, std::string programDir, std::string settingsPath,
                         std::string credentialPath)
    : rootOption_(std::move(rootOption)),
      programDir_(std::move(programDir)),
      settingsPath_(settingsPath.empty() ? RegistrySettings::DefaultFilePath() : std::move(settingsPath)),
      credentialPath_(credentialPath.empty() ? ServerSettings::CredentialFilePath() : std::move(credentialPath)) {}

// Tries the candidate directories in order and returns the first one that holds a regular,
// non-empty formula file, or an empty string when none does. For example, with a programDir of
// /a/bin the second candidate is /a/bin/formulas/System/.
std::string FindShippedFormulas(const std::string& programDir) {
  std::string dir = programDir.empty() ? "./" : programDir;
  if (dir.back() != '/') dir += '/';
  const std::string candidates[] = {dir + "../share/halvorix/", dir + "formulas/System/",
                                    dir + "../formulas/System/", dir + "../../formulas/System/"};
  for (const std::string& c : candidates) {
    struct stat st {};
    const std::string path = c + kFormulaSystemFile;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return path;
  }
  return {};
}

// An existing target is never overwritten. lstat succeeds on any entry, including a symbolic link,
// and any error other than ENOENT counts as a failure.
bool ProvideShippedFormulas(const AppPaths& paths, const std::string& programDir) {
  const std::string target = paths.systemDir + kFormulaSystemFile;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return true;
  if (errno != ENOENT) return false;
  const std::string shipped = FindShippedFormulas(programDir);
  std::string bytes;
  if (shipped.empty() || ReadWholeFile(shipped, bytes) != ReadResult::kOk || bytes.empty()) return false;
  // systemDir must end with a separator: the file name is appended to it directly, and its last
  // character is dropped to name the directory to create.
  return MakeDirs(paths.systemDir.substr(0, paths.systemDir.size() - 1)) && WriteFileAtomic(target, bytes);
}

// The settings are reset to their defaults before the store is read, so a reload drops any earlier
// values. The instrument store is built last, from the resolved paths.
void Application::InitPathsAndSettings() {
  paths = AppPaths::Resolve(rootOption_, programDir_);
  settings = RegistrySettings{};
  values_ = std::make_unique<ValueStore>(settingsPath_, RegistrySettings::SettingsKey());
  LoadStatus st = values_->Load();
  // Loading goes on after this problem, and ReadFrom then keeps the defaults for any value it
  // cannot find.
  if (st == LoadStatus::kDamaged || st == LoadStatus::kUnreadable)
    settingsProblems.push_back(settingsPath_ + ": damaged; the defaults are used and the file is kept aside on the next save");
  settings.ReadFrom(*values_, &settingsProblems);
  if (!paths.CreateDirectories()) settingsProblems.push_back("cannot create the directories under " + paths.programDir);
  paths.RemoveDeadTemporaries();
  servers.Load(paths.systemDir + "Servers.ini", credentialPath_);
  store = std::make_unique<InstrumentStore>(paths);
}

// The sockets and components start before any path is resolved, and the formulas load only after
// the settings, because LoadFormulaFiles binds the value store that this loading creates.
bool Application::StartUp(const StartUpHooks& hooks) {
  auto say = [&](const std::string& text) {
    if (hooks.message) hooks.message(text);
  };
  if (hooks.initSockets && !hooks.initSockets()) {
    say(kSocketInitFailed);
    return false;
  }
  if (hooks.initComponents && !hooks.initComponents()) {
    say(kComponentInitFailed);
    return false;
  }
  InitPathsAndSettings();
  if (hooks.loadFormulas && !hooks.loadFormulas()) {
    say(kFormulaLoadFailed);
    return false;
  }
  if (hooks.loadParameterSets) hooks.loadParameterSets();
  if (hooks.runLogin) {
    // A cancelled login ends start-up without a message.
    if (hooks.runLogin() == LoginOutcome::kCancelled) return false;
  } else {
    // Without a login dialog the run starts off-line on the local files.
    offlineReport = store->LoadOffline();
    if (!offlineReport.found) {
      say(offlineReport.unreadable ? kOfflineDataUnreadable : kNoOfflineData);
      return false;
    }
  }
  if (hooks.loadLineStudies) hooks.loadLineStudies();
  if (hooks.registerWindowKinds) hooks.registerWindowKinds();
  if (hooks.createMainWindow) hooks.createMainWindow();
  // The default page opens only when the option is set, instruments are loaded and the hook
  // exists; in every other case the quote list opens if it can.
  if (settings.option.Flag(kOptionOpenPageAtStart) && store->instrumentCount > 0 && hooks.openDefaultPage)
    hooks.openDefaultPage();
  else if (hooks.openQuoteList)
    hooks.openQuoteList();
  return true;
}

bool Application::ShutDown(const ShutDownHooks& hooks) {
  if (hooks.confirm && !hooks.confirm("您确认退出系统吗?", "退出行情系统")) return false;
  // Cleared here, so failedWrites lists only this shutdown's failures.
  failedWrites.clear();
  if (settings.option.Flag(kOptionSavePageOnExit) && hooks.saveDefaultPage) hooks.saveDefaultPage();
  if (store) {
    if (!store->SaveAll())
      for (const std::string& path : store->failedWrites) NoteFailedWrite(path);
    if (!store->SaveUserCategory())
      for (const std::string& path : store->failedWrites) NoteFailedWrite(path);
  }
  if (hooks.saveUserFormulas) hooks.saveUserFormulas();
  if (hooks.saveLineStudies) hooks.saveLineStudies();
  // Only the view settings are written at exit; the other settings are saved through
  // SaveAllSettings.
  if (values_ && !SaveViewSettings()) NoteFailedWrite(settingsPath_);
  if (hooks.closeMainWindow) hooks.closeMainWindow();
  return true;
}

void Application::NoteFailedWrite(const std::string& path) {
  if (std::find(failedWrites.begin(), failedWrites.end(), path) == failedWrites.end()) failedWrites.push_back(path);
}

bool Application::SaveUserFormulas() {
  // A missing formula directory counts as success, because there is nothing to save to.
  if (formulas.SaveIfChanged(false) || !formulas.HasDirectories()) return true;
  NoteFailedWrite(formulas.FilePath(false));
  return false;
}

bool Application::LoadFormulaFiles() {
  ProvideShippedFormulas(paths, programDir_);
  formulas.SetDirectories(paths.systemDir, paths.userDir);
  if (values_) formulas.BindSettings(values_.get());
  formulaProblems.clear();
  // Only messages raised by StartupLoad reach formulaProblems, because the sink is removed right
  // after it returns.
  formulas.SetMessageSink([this](const std::string& text) { formulaProblems.push_back(text); });
  const bool ok = formulas.StartupLoad();
  formulas.SetMessageSink(nullptr);
  return ok;
}

bool Application::SaveViewSettings() {
  if (!values_) return false;
  settings.WriteViewSettings(*values_);
  return values_->Save();
}

bool Application::SaveAllSettings() {
  if (!values_) return false;
  settings.WriteAll(*values_);
  return values_->Save();
}

// The news-list hook runs on every call, and the other work depends on the local time of `now`.
void Application::HalfHourHousekeeping(int64_t now, const HalfHourHooks& hooks) {
  if (hooks.saveNewsList) hooks.saveNewsList();
  std::tm tm = LocalTm(now);
  int minuteOfDay = tm.tm_hour * 60 + tm.tm_min;
  // The morning window covers 07:00 to 07:29 local time: at 07:10 minuteOfDay is 430, which falls
  // inside [420, 450).
  if (minuteOfDay >= 7 * 60 && minuteOfDay < 7 * 60 + 30) {
    if (store)
      for (auto& m : store->markets)
        if (m->secondClose < now - 600) store->RollSessionDay(*m);
    if (hooks.discardTextLines) hooks.discardTextLines();
  }
  if (minuteOfDay >= 12 * 60 && minuteOfDay < 12 * 60 + 30 && hooks.purgeOldNews) hooks.purgeOldNews(now);
}

}  // namespace hx
