/*
 * Tests Application start-up, shutdown and half-hour housekeeping, with every outside step
 * replaced by hooks that record their names in order. The fixture points HALVORIX_CONFIG_DIR into
 * a temporary directory, clears HALVORIX_HOME, and builds applications whose root, program,
 * settings and credential paths all lie there. Start-up tests cover the order of steps, fatal
 * failures and their messages, login outcomes, an off-line start from "Market.dat", and when the
 * default page opens. Shutdown tests cover the confirmation, the files written, the view settings
 * kept, and failed writes. Housekeeping tests drive the instrument store's clock around the
 * morning and noon windows.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "base/value_store.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// Same option defaults as the settings test. StoreOptions writes these values except for the
// entries it switches on.
const float kOptionDefaults[40] = {3, 0.05f, 0.05f, 20, 3, 150, 1, 1, 1, 0, 0, 0, 0, 0, 10, 5, 10, 10, 0, 0,
                                   1, 0,     1,     0,  1, 0,   1, 0, 0, 0, 20, 10, 0, 1, 1, 10, 5, 0, 0, 0};

// Local time of day on 2024-03-05 (a Tuesday), or `dayOffset` days from it.
int64_t At(int hour, int minute, int dayOffset = 0) {
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 5 + dayOffset;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return MakeLocal(tm);
}

class StartUpTest : public ::testing::Test {
 protected:
  // Saves any existing values of both variables so that TearDown can put them back.
  void SetUp() override {
    for (const char* name : {"HALVORIX_CONFIG_DIR", "HALVORIX_HOME"})
      if (const char* v = std::getenv(name)) saved_.push_back({name, v});
    ::setenv("HALVORIX_CONFIG_DIR", (dir_ / "config").c_str(), 1);  // never the real one
    ::unsetenv("HALVORIX_HOME");
  }
  // Restores only the variables that were set before the test. HALVORIX_HOME stays unset if it had
  // no value.
  void TearDown() override {
    ::unsetenv("HALVORIX_CONFIG_DIR");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Root ends in a slash because tests append names directly, as in Root() + "System/".
  std::string Root() const { return dir_ / "root/"; }
  std::string SettingsPath() const { return dir_ / "private/settings"; }
  std::string CredentialPath() const { return dir_ / "private/credentials"; }
  // Arguments in order: root, program directory, settings path, credentials path. Each call gives
  // a new application that reads whatever the earlier ones saved.
  std::unique_ptr<Application> NewApp() const {
    return std::make_unique<Application>(Root(), dir_ / "program/", SettingsPath(), CredentialPath());
  }

  // Stored options with the given entries switched on.
  void StoreOptions(std::initializer_list<size_t> on) const {
    Bytes option;
    for (size_t i = 0; i < 40; ++i) {
      bool set = std::find(on.begin(), on.end(), i) != on.end();
      option.f32(set ? 1.0f : kOptionDefaults[i]);
    }
    ValueStore store(SettingsPath(), RegistrySettings::SettingsKey());
    store.Set("Option", option.str());
    ASSERT_TRUE(store.Save());
  }

  // Every hook records its name; runLogin gives `login` and may fill the store.
  StartUpHooks Recording(LoginOutcome login, Application* app = nullptr, int instruments = 0) {
    StartUpHooks h;
    auto ok = [this](const char* name) {
      return [this, name] {
        calls_.push_back(name);
        return true;
      };
    };
    auto step = [this](const char* name) { return [this, name] { calls_.push_back(name); }; };
    h.initSockets = ok("initSockets");
    h.initComponents = ok("initComponents");
    h.loadFormulas = ok("loadFormulas");
    h.loadParameterSets = step("loadParameterSets");
    h.runLogin = [this, login, app, instruments] {
      calls_.push_back("runLogin");
      if (app && instruments > 0) AddMarketWithInstruments(*app->store, instruments);
      return login;
    };
    h.loadLineStudies = step("loadLineStudies");
    h.registerWindowKinds = step("registerWindowKinds");
    h.createMainWindow = step("createMainWindow");
    h.openDefaultPage = step("openDefaultPage");
    h.openQuoteList = step("openQuoteList");
    h.message = [this](const std::string& text) { messages_.push_back(text); };
    return h;
  }

  ShutDownHooks RecordingShutDown(bool answer) {
    ShutDownHooks h;
    // Records the question and title so tests can check the texts, then returns the chosen answer.
    h.confirm = [this, answer](const std::string& question, const std::string& title) {
      calls_.push_back("confirm");
      question_ = question;
      title_ = title;
      return answer;
    };
    h.saveDefaultPage = [this] { calls_.push_back("saveDefaultPage"); };
    h.saveUserFormulas = [this] { calls_.push_back("saveUserFormulas"); };
    h.saveLineStudies = [this] { calls_.push_back("saveLineStudies"); };
    h.closeMainWindow = [this] { calls_.push_back("closeMainWindow"); };
    return h;
  }

  // Adds one market with four session times on the test day, then `count` instruments with keys
  // 1..count and codes "cu2401", "cu2402" and so on.
  static void AddMarketWithInstruments(InstrumentStore& store, int count) {
    store.AddMarketsFromServer({ServerMarketRecord{"Shanghai", "SQ", static_cast<int32_t>(At(9, 0)),
                                                   static_cast<int32_t>(At(11, 30)), static_cast<int32_t>(At(13, 30)),
                                                   static_cast<int32_t>(At(15, 0))}});
    std::vector<ServerInstrumentRecord> records;
    for (int i = 0; i < count; ++i) {
      ServerInstrumentRecord r;
      r.key = static_cast<uint32_t>(i + 1);  // market 0, futures, serial i+1
      r.code = "cu240" + std::to_string(i + 1);
      r.name = "\xBB\xA6\xCD\xAD";  // 沪铜
      r.decimals = 0;
      records.push_back(r);
    }
    store.AddInstrumentsFromServer(static_cast<int32_t>(At(9, 1)), records);
  }

  TempDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::string> calls_;
  std::vector<std::string> messages_;
  std::string question_, title_;
};

// For each fatal hook, StartUp returns false, no later hook runs, and exactly one message with
// that step's text is shown.
TEST_F(StartUpTest, FatalFailuresShowTheirTextAndEndTheRun) {
  struct Case {
    const char* failing;
    const char* text;
    std::vector<std::string> calls;
  } cases[] = {
      {"initSockets", "Windows 通信端口初始化失败。", {"initSockets"}},
      {"initComponents", "OLE 程序初始化失败。请确认 OLE 库程序是正确的版本。", {"initSockets", "initComponents"}},
      {"loadFormulas", "调入系统公式失败，系统退出！", {"initSockets", "initComponents", "loadFormulas"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    calls_.clear();
    messages_.clear();
    auto app = NewApp();
    StartUpHooks h = Recording(LoginOutcome::kOnline);
    // The failing hook records its own name too, so the expected call list ends with it.
    auto fail = [this, &c] {
      calls_.push_back(c.failing);
      return false;
    };
    if (std::string(c.failing) == "initSockets") h.initSockets = fail;
    if (std::string(c.failing) == "initComponents") h.initComponents = fail;
    if (std::string(c.failing) == "loadFormulas") h.loadFormulas = fail;
    EXPECT_FALSE(app->StartUp(h));
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(messages_, std::vector<std::string>{c.text});
  }
}

// Servers.ini and a stored Period exist beforehand. The replaced loadFormulas checks that the data
// directories already exist, and runLogin checks that servers and settings are already loaded.
TEST_F(StartUpTest, StepsRunInOrderWithSettingsReadBeforeLogin) {
  WriteFile(Root() + "System/Servers.ini", "[HQ_SERVER]\r\nUID=trader\r\n");
  {
    ValueStore store(SettingsPath(), RegistrySettings::SettingsKey());
    store.Set("Period", Bytes().i32(5).str());
    ASSERT_TRUE(store.Save());
  }
  auto app = NewApp();
  StartUpHooks h = Recording(LoginOutcome::kOnline);
  h.loadFormulas = [&] {
    calls_.push_back("loadFormulas");
    for (const char* d : {"DATA", "System", "User", "Block", "News", "Download"})
      EXPECT_TRUE(fs::is_directory(Root() + d)) << d;
    EXPECT_FALSE(fs::exists(Root() + "TradeTest"));
    return true;
  };
  h.runLogin = [&] {
    calls_.push_back("runLogin");
    EXPECT_EQ(app->servers.uid, "trader");
    EXPECT_EQ(app->settings.period, 5);
    return LoginOutcome::kOnline;
  };
  ASSERT_TRUE(app->StartUp(h));
  // openQuoteList rather than openDefaultPage, because option 19 is not stored.
  EXPECT_EQ(calls_, (std::vector<std::string>{"initSockets", "initComponents", "loadFormulas", "loadParameterSets",
                                              "runLogin", "loadLineStudies", "registerWindowKinds",
                                              "createMainWindow", "openQuoteList"}));
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(app->paths.systemDir, Root() + "System/");
  // NumChart was not stored, so numChart keeps its default of 3.
  EXPECT_EQ(app->settings.numChart, 3);
}

// With nothing on disk, start-up uses defaults, creates Servers.ini with no servers, and records
// no settings problems.
TEST_F(StartUpTest, FirstRunWithoutAnySettings) {
  auto app = NewApp();
  ASSERT_TRUE(app->StartUp(Recording(LoginOutcome::kOnline)));
  EXPECT_EQ(app->settings.period, 10);
  EXPECT_EQ(app->settings.numChart, 3);
  EXPECT_EQ(app->settings.fields.size(), 39u);
  EXPECT_TRUE(app->servers.servers.empty());
  EXPECT_TRUE(fs::exists(Root() + "System/Servers.ini"));
  EXPECT_FALSE(fs::exists(SettingsPath()));  // nothing is written until shutdown
  EXPECT_TRUE(app->settingsProblems.empty());
}

TEST_F(StartUpTest, CancelledLoginEndsTheRun) {
  auto app = NewApp();
  // A cancelled login ends start-up right after runLogin, and StartUp returns false.
  EXPECT_FALSE(app->StartUp(Recording(LoginOutcome::kCancelled)));
  EXPECT_EQ(calls_, (std::vector<std::string>{"initSockets", "initComponents", "loadFormulas", "loadParameterSets",
                                              "runLogin"}));
}

// The default page opens only when option 19 is on, at least one instrument exists, and an
// openDefaultPage hook is set. Otherwise the quote list opens, and exactly one of the two is ever
// called.
TEST_F(StartUpTest, DefaultPageOnlyWithTheOptionAndInstruments) {
  struct Case {
    bool option19;
    int instruments;
    bool pageHook;
    const char* opened;
  } cases[] = {
      {true, 2, true, "openDefaultPage"},
      {true, 0, true, "openQuoteList"},
      {false, 2, true, "openQuoteList"},
      {true, 2, false, "openQuoteList"},  // no page loader: a quote list instead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.option19 << " " << c.instruments << " " << c.pageHook);
    // Removes the settings file left by the previous case so that option 19 is on only where the
    // case asks for it.
    fs::remove_all(dir_ / "private");
    if (c.option19) StoreOptions({19});
    calls_.clear();
    auto app = NewApp();
    StartUpHooks h = Recording(LoginOutcome::kOnline, app.get(), c.instruments);
    if (!c.pageHook) h.openDefaultPage = nullptr;
    ASSERT_TRUE(app->StartUp(h));
    EXPECT_EQ(app->store->instrumentCount, c.instruments);
    EXPECT_EQ(calls_.back(), c.opened);
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "openDefaultPage") +
                  std::count(calls_.begin(), calls_.end(), "openQuoteList"),
              1);
  }
}

// "Market.dat" laid out by hand: one market, no instrument file.
std::string OneMarketFile() {
  return Bytes()
      .i32(1)
      .text("Shanghai")
      .text("SQ")
      .u8(0)
      .text("")
      .i64(At(9, 0))
      .i64(At(11, 30))
      .i64(At(13, 30))
      .i64(At(15, 0))
      .count(0)
      .str();
}

// A "Market.dat" that is there but cannot be read is not called missing.
TEST_F(StartUpTest, UnreadableMarketFileIsSaidSo) {
  auto app = NewApp();
  StartUpHooks h = Recording(LoginOutcome::kOnline);
  // Without a login hook, start-up goes on off-line from the saved "Market.dat".
  h.runLogin = nullptr;
  // A directory at that path exists but cannot be read as a file.
  std::filesystem::create_directories(Root() + "System/Market.dat");  // unreadable as a file, even for root
  EXPECT_FALSE(app->StartUp(h));
  EXPECT_EQ(messages_, std::vector<std::string>{"初始化文件无法读取，无法脱机运行"});
  EXPECT_TRUE(std::filesystem::is_directory(Root() + "System/Market.dat"));
}

// Off-line with no "Market.dat": StartUp fails with its message and the main window is never
// created.
TEST_F(StartUpTest, OfflineStartNeedsMarketFile) {
  auto app = NewApp();
  StartUpHooks h = Recording(LoginOutcome::kOnline);
  h.runLogin = nullptr;
  EXPECT_FALSE(app->StartUp(h));
  EXPECT_EQ(messages_, std::vector<std::string>{"初始化文件不存在，无法脱机运行"});
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "createMainWindow"), 0);

  // With markets but no instruments the option cannot open the page.
  StoreOptions({19});
  WriteFile(Root() + "System/Market.dat", OneMarketFile());
  calls_.clear();
  messages_.clear();
  auto offline = NewApp();
  ASSERT_TRUE(offline->StartUp(h));
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(offline->store->marketCount, 1);
  EXPECT_EQ(offline->store->instrumentCount, 0);
  EXPECT_EQ(calls_.back(), "openQuoteList");
}

// A refused confirmation writes nothing: no market or instrument files are created, and the
// settings file stays byte-for-byte as it was.
TEST_F(StartUpTest, ShutDownAnsweredCancelSavesNothing) {
  StoreOptions({18});
  std::string storedSettings = ReadFile(SettingsPath());
  auto app = NewApp();
  ASSERT_TRUE(app->StartUp(Recording(LoginOutcome::kOnline, app.get(), 2)));
  app->settings.period = 3;
  calls_.clear();
  EXPECT_FALSE(app->ShutDown(RecordingShutDown(false)));
  EXPECT_EQ(calls_, std::vector<std::string>{"confirm"});
  EXPECT_EQ(question_, "您确认退出系统吗?");
  EXPECT_EQ(title_, "退出行情系统");
  EXPECT_FALSE(fs::exists(Root() + "System/Market.dat"));
  EXPECT_FALSE(fs::exists(Root() + "DATA/Tavrel.dat"));
  EXPECT_FALSE(fs::exists(Root() + "System/SQ.Mkt"));
  EXPECT_EQ(ReadFile(SettingsPath()), storedSettings);
}

// With option 18 on, saveDefaultPage runs before the other saves. Either way the market,
// instrument and settings files are written, the view settings are saved, and TradePath is not.
TEST_F(StartUpTest, ShutDownSavesTheRunAndTheViewSettings) {
  struct Case {
    bool option18;
    std::vector<std::string> calls;
  } cases[] = {
      {true, {"confirm", "saveDefaultPage", "saveUserFormulas", "saveLineStudies", "closeMainWindow"}},
      {false, {"confirm", "saveUserFormulas", "saveLineStudies", "closeMainWindow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option18);
    fs::remove_all(dir_ / "private");
    fs::remove_all(Root());
    if (c.option18) StoreOptions({18});
    auto app = NewApp();
    ASSERT_TRUE(app->StartUp(Recording(LoginOutcome::kOnline, app.get(), 2)));
    app->settings.period = 3;
    app->settings.numChart = 5;
    app->settings.lastIndi = "MACD";
    app->settings.tradePath = "/changed/in/memory";  // written by its dialog, not at exit
    calls_.clear();
    ASSERT_TRUE(app->ShutDown(RecordingShutDown(true)));
    EXPECT_EQ(calls_, c.calls);
    EXPECT_TRUE(fs::exists(Root() + "System/Market.dat"));
    EXPECT_TRUE(fs::exists(Root() + "System/SQ.Mkt"));
    EXPECT_TRUE(fs::exists(Root() + "DATA/Tavrel.dat"));

    // Reads the saved settings file directly to check the view values written at exit.
    ValueStore saved(SettingsPath(), RegistrySettings::SettingsKey());
    ASSERT_EQ(saved.Load(), LoadStatus::kOk);
    EXPECT_EQ(saved.Get("Period"), Bytes().i32(3).str());
    EXPECT_EQ(saved.Get("NumChart"), Bytes().i32(5).str());
    EXPECT_EQ(saved.Get("LastIndi").value_or("").substr(0, 4), "MACD");
    EXPECT_TRUE(saved.Get("ChartSplitPos").has_value());
    EXPECT_TRUE(saved.Get("InfoPanel").has_value());
    EXPECT_FALSE(saved.Get("TradePath").has_value());

    // The next run starts off-line from what was saved.
    calls_.clear();
    auto next = NewApp();
    StartUpHooks h = Recording(LoginOutcome::kOnline);
    h.runLogin = nullptr;
    ASSERT_TRUE(next->StartUp(h));
    EXPECT_EQ(next->store->instrumentCount, 2);
    EXPECT_NE(next->store->FindByCode("cu2402"), nullptr);
    EXPECT_EQ(next->settings.period, 3);
    EXPECT_EQ(next->settings.lastIndi, "MACD");
  }
}

// A directory in the way of a file fails its write as a full disk or a
// read-only root would. Every such file is named, and what it should hold
// stays in memory: the next shutdown writes it.
TEST_F(StartUpTest, ShutDownNamesEveryFileItCouldNotWriteAndALaterSaveWritesIt) {
  auto app = NewApp();
  ASSERT_TRUE(app->StartUp(Recording(LoginOutcome::kOnline, app.get(), 2)));
  app->settings.period = 3;
  // Listed in the order the shutdown writes them, since failedWrites is compared element by
  // element.
  const std::vector<std::string> blocked = {Root() + "System/SQ.Mkt", Root() + "System/Market.dat",
                                            Root() + "DATA/Tavrel.dat", SettingsPath()};
  // Puts a non-empty directory at each file path so that writing the file there fails.
  for (const std::string& p : blocked) fs::create_directories(p + "/in-the-way");
  ASSERT_TRUE(app->ShutDown(RecordingShutDown(true)));
  EXPECT_EQ(app->failedWrites, blocked);

  // Once the paths are cleared, a second shutdown writes everything still held in memory and
  // empties failedWrites.
  for (const std::string& p : blocked) fs::remove_all(p);
  ASSERT_TRUE(app->ShutDown(RecordingShutDown(true)));
  EXPECT_TRUE(app->failedWrites.empty());
  auto next = NewApp();
  StartUpHooks h = Recording(LoginOutcome::kOnline);
  h.runLogin = nullptr;
  ASSERT_TRUE(next->StartUp(h));
  EXPECT_EQ(next->store->instrumentCount, 2);
  EXPECT_EQ(next->settings.period, 3);
}

// An unreadable settings file leaves the defaults in place and records problems. At shutdown the
// old bytes are kept in "settings.damaged", and a settings file that loads is written in its
// place.
TEST_F(StartUpTest, DamagedSettingsKeepDefaultsAndAreKeptAside) {
  const std::string damaged = "HXVALUES garbage that is no value file";
  WriteFile(SettingsPath(), damaged);
  auto app = NewApp();
  ASSERT_TRUE(app->StartUp(Recording(LoginOutcome::kOnline)));
  EXPECT_EQ(app->settings.period, 10);
  EXPECT_FALSE(app->settingsProblems.empty());
  ASSERT_TRUE(app->ShutDown(RecordingShutDown(true)));
  EXPECT_EQ(ReadFile(SettingsPath() + ".damaged"), damaged);
  ValueStore saved(SettingsPath(), RegistrySettings::SettingsKey());
  EXPECT_EQ(saved.Load(), LoadStatus::kOk);
}

// saveNewsList always runs. From 7:00 to 7:29, text lines are discarded and the market's session
// day moves to today. From 12:00 to 12:29, old news is purged with the current time. The cases sit
// on both sides of each boundary.
TEST_F(StartUpTest, HalfHourHousekeepingByLocalTime) {
  struct Case {
    int hour, minute;
    bool morning;  // session day rolled, text lines discarded
    bool noon;     // old news purged
  } cases[] = {
      {6, 59, false, false}, {7, 0, true, false},   {7, 10, true, false},  {7, 29, true, false},
      {7, 30, false, false}, {12, 0, false, true},  {12, 10, false, true}, {12, 29, false, true},
      {12, 30, false, false}, {15, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hour << ":" << c.minute);
    auto app = NewApp();
    app->InitPathsAndSettings();
    // A market whose session day is yesterday's.
    int64_t clock = At(16, 0, -1);
    app->store->clock = [&clock] { return clock; };
    AddMarketWithInstruments(*app->store, 1);
    MarketInfo& m = *app->store->markets[0];
    ASSERT_EQ(m.firstOpen, At(9, 0, -1));

    int64_t now = At(c.hour, c.minute);
    // The clock is moved to the test time before housekeeping so that the session roll sees the
    // current day.
    clock = now;
    std::vector<std::string> calls;
    int64_t purgedAt = 0;
    Application::HalfHourHooks h;
    h.saveNewsList = [&] { calls.push_back("saveNewsList"); };
    h.discardTextLines = [&] { calls.push_back("discardTextLines"); };
    h.purgeOldNews = [&](int64_t t) {
      calls.push_back("purgeOldNews");
      purgedAt = t;
    };
    app->HalfHourHousekeeping(now, h);

    std::vector<std::string> expected{"saveNewsList"};
    if (c.morning) expected.push_back("discardTextLines");
    if (c.noon) expected.push_back("purgeOldNews");
    EXPECT_EQ(calls, expected);
    if (c.noon) {
      EXPECT_EQ(purgedAt, now);
    }
    // After the roll, both session ends move to the current day. Without it, they stay on the
    // previous day.
    EXPECT_EQ(m.firstOpen, c.morning ? At(9, 0) : At(9, 0, -1));
    EXPECT_EQ(m.secondClose, c.morning ? At(15, 0) : At(15, 0, -1));
  }
}

// At 7:10 the session day rolls only if the second session closed more than 600 seconds earlier:
// 600 seconds does not roll, 601 does.
TEST_F(StartUpTest, MorningRollNeedsTheSessionEndTenMinutesPast) {
  struct Case {
    int64_t secondsPast;
    bool rolled;
  } cases[] = {{600, false}, {601, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondsPast);
    auto app = NewApp();
    app->InitPathsAndSettings();
    int64_t now = At(7, 10);
    app->store->clock = [now] { return now; };
    AddMarketWithInstruments(*app->store, 1);
    MarketInfo& m = *app->store->markets[0];
    // A previous-day evening session whose second close is set by each case relative to now.
    m.firstOpen = At(21, 0, -1);
    m.firstClose = At(23, 0, -1);
    m.secondOpen = At(23, 30, -1);
    m.secondClose = now - c.secondsPast;
    // Housekeeping with an empty hook set must still roll the session.
    app->HalfHourHousekeeping(now, {});
    EXPECT_EQ(m.firstOpen != At(21, 0, -1), c.rolled);
  }
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// The standard formula step: no "Formula.sys" ends the start-up with its text;
// a system file with formulas lets it go on and fills the store.
TEST(StartUpFormulas, SystemFormulaFileDecidesTheStart) {
  // The same directory serves as root and program directory. The login is off-line, and only the
  // formula, login and message hooks are set.
  test::TempDir root, config;
  Application app(root.path(), root.path(), config / "settings", config / "credentials");
  std::vector<std::string> messages;
  StartUpHooks hooks;
  hooks.loadFormulas = [&] { return app.LoadFormulaFiles(); };
  hooks.runLogin = [] { return LoginOutcome::kOffline; };
  hooks.message = [&](const std::string& m) { messages.push_back(m); };
  EXPECT_FALSE(app.StartUp(hooks));
  EXPECT_EQ(messages, std::vector<std::string>{"调入系统公式失败，系统退出！"});

  // Writes a system formula file under the root's System/ directory for the next application to
  // load.
  FormulaStore shipped;
  shipped.SetDirectories(root / "System/", root / "User/");
  auto f = CreateFormula(kFormulaIndicator);
  f->name = "MA";
  f->source = "MA(C,5);";
  f->systemFlag = 1;
  f->code.push_back(FormulaInstruction::WithFloat(65, 5.0f));
  ASSERT_NE(shipped.Insert(std::move(f), kFormulaIndicator, false), nullptr);
  // Save(true) must return 1 for this single system formula.
  ASSERT_EQ(shipped.Save(true), 1);

  // A fresh Application, so nothing loaded by the failed first start carries over.
  Application again(root.path(), root.path(), config / "settings", config / "credentials");
  hooks.loadFormulas = [&] { return again.LoadFormulaFiles(); };
  messages.clear();
  EXPECT_TRUE(again.StartUp(hooks));
  EXPECT_TRUE(messages.empty());
  ASSERT_NE(again.formulas.Find("MA", kFormulaIndicator), nullptr);
  EXPECT_EQ(again.formulas.Find("MA", kFormulaIndicator)->source, "MA(C,5);");
}

}  // namespace
}  // namespace hx
