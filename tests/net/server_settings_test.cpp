/*
 * Tests ServerSettings loading and saving Servers.ini together with a separate private credential
 * file. The fixture points HALVORIX_CONFIG_DIR into a temporary directory for each test and
 * restores it afterwards. Each test writes or saves the file, then checks it through Written,
 * which parses the bytes on disk, or through Reloaded, a fresh Load. The cases cover first-run
 * defaults, reading keys whatever their case, caption truncation, the rules for keeping passwords,
 * proxy and server-list rewriting, UseServer, keys that pass through a save untouched, and paths
 * that exist but cannot be read and must stay unchanged.
 */
#include "net/server_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/ini_file.h"
#include "net/login_session.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The expected caption is compared as raw bytes, with no conversion of encoding.
const std::string kDefaultCaptionGbk = "\xE1\xB0\x20\xCD\xD8\x20\xD7\xCA\x20\xD1\xB6";  // 岚 拓 资 讯

class ServerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An optional tells an unset variable apart from an empty one, so TearDown can put back
    // exactly what was there before.
    if (const char* v = std::getenv("HALVORIX_CONFIG_DIR")) oldConfig_ = v;
    ::setenv("HALVORIX_CONFIG_DIR", (dir_ / "config").c_str(), 1);  // never the real one
    // Only System is created; private is left missing so the tests can see Save create it with its
    // own mode.
    std::filesystem::create_directories(dir_ / "System");
  }
  void TearDown() override {
    if (oldConfig_)
      ::setenv("HALVORIX_CONFIG_DIR", oldConfig_->c_str(), 1);
    else
      ::unsetenv("HALVORIX_CONFIG_DIR");
  }

  std::string Ini() const { return dir_ / "System/Servers.ini"; }
  std::string Cred() const { return dir_ / "private/credentials"; }
  // Parses the bytes on disk, so assertions see what Save wrote rather than what is held in
  // memory.
  IniFile Written() const {
    IniFile ini;
    ini.Parse(ReadFile(Ini()));
    return ini;
  }
  ServerSettings Reloaded() const {
    ServerSettings s;
    // Load must return true here, meaning the file existed and was read; a missing file returns
    // false.
    EXPECT_TRUE(s.Load(Ini(), Cred()));
    return s;
  }

  TempDir dir_;
  std::optional<std::string> oldConfig_;
};

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so a private file compares as 0600.
  return st.st_mode & 07777;
}

// Keys in mixed case such as name_1, ADDRESS_1 and cur_server show that lookup ignores case. PORT,
// Use_Dial, CAPTION, Colour, the comment line and the Extra section are kept to show that Save
// leaves them alone.
const char kHandWritten[] =
    "[HQ_SERVER]\r\n"
    "Server_Num=2\r\n"
    "Name_0=\xD6\xF7\xD5\xBE\r\n"  // 主站
    "Address_0=10.0.0.1\r\n"
    "Port_0=7709\r\n"
    "name_1=Backup\r\n"
    "ADDRESS_1=quotes.example.net\r\n"
    "Port_1=7710\r\n"
    "cur_server=1\r\n"
    "UID=trader\r\n"
    "PWD=\r\n"
    "Save_Pwd=0\r\n"
    "Network_Environment=2\r\n"
    "Launch_Conn=1\r\n"
    "Auto_Conn=1\r\n"
    "Cycle_Conn=0\r\n"
    "Use_Proxy=1\r\n"
    "Proxy_IP=192.168.1.5\r\n"
    "Proxy_Port=1080\r\n"
    "PORT=555\r\n"
    "Use_Dial=1\r\n"
    "CAPTION=Test Caption\r\n"
    "Colour=blue\r\n"
    "[REC_WAY]\r\n"
    "Mode=2\r\n"
    "Com=3\r\n"
    "Baud=9600\r\n"
    "Delay=20\r\n"
    "SourceIP=10.1.1.1\r\n"
    "SourcePort=9300\r\n"
    "RecHisData=0\r\n"
    "RecF10=0\r\n"
    "RecFile=0\r\n"
    "; local notes\r\n"
    "[Extra]\r\n"
    "Key=Value\r\n";

TEST_F(ServerSettingsTest, FirstRunKeepsDefaultsAndWritesTheFileAtOnce) {
  ServerSettings s;
  // Load reports false for a missing file yet still writes the defaults, as the assertions below
  // check.
  EXPECT_FALSE(s.Load(Ini(), Cred()));
  EXPECT_TRUE(s.servers.empty());
  EXPECT_EQ(s.CurrentServer(), nullptr);
  EXPECT_EQ(s.caption, kDefaultCaptionGbk);
  EXPECT_EQ(ServerSettings::DefaultCaption(), kDefaultCaptionGbk);
  // WindowTitle pads the caption with one space on each side.
  EXPECT_EQ(s.WindowTitle(), " " + kDefaultCaptionGbk + " ");

  ASSERT_TRUE(std::filesystem::exists(Ini()));
  IniFile ini = Written();
  struct Key {
    const char* name;
    const char* value;
  } rec[] = {{"Mode", "0"},           {"Com", "1"},           {"Baud", "38400"},
             {"Delay", "10"},         {"SourceIP", "127.0.0.1"}, {"SourcePort", "9200"},
             {"RecHisData", "1"},     {"RecF10", "1"},        {"RecFile", "1"}};
  for (const Key& k : rec) EXPECT_EQ(ini.GetString("REC_WAY", k.name, "<missing>"), k.value) << k.name;
  // The empty server list is written out explicitly as a count of 0.
  EXPECT_EQ(ini.GetString("HQ_SERVER", "Server_Num", "<missing>"), "0");

  // The next run reads the written defaults back.
  ServerSettings next = Reloaded();
  EXPECT_TRUE(next.servers.empty());
  EXPECT_EQ(next.recWay.mode, 0);
  EXPECT_EQ(next.recWay.com, 1);
  EXPECT_EQ(next.recWay.baud, 38400);
  EXPECT_EQ(next.recWay.delay, 10);
  EXPECT_EQ(next.recWay.sourceIp, "127.0.0.1");
  EXPECT_EQ(next.recWay.sourcePort, 9200);
  EXPECT_EQ(next.recWay.recHisData, 1);
  EXPECT_EQ(next.recWay.recF10, 1);
  EXPECT_EQ(next.recWay.recFile, 1);
}

TEST_F(ServerSettingsTest, ReadsAHandWrittenFile) {
  WriteFile(Ini(), kHandWritten);
  ServerSettings s = Reloaded();
  ASSERT_EQ(s.servers.size(), 2u);
  EXPECT_EQ(s.servers[0].name, "\xD6\xF7\xD5\xBE");
  EXPECT_EQ(s.servers[0].address, "10.0.0.1");
  EXPECT_EQ(s.servers[0].port, 7709);
  EXPECT_EQ(s.servers[1].name, "Backup");
  EXPECT_EQ(s.servers[1].address, "quotes.example.net");
  EXPECT_EQ(s.servers[1].port, 7710);
  EXPECT_EQ(s.curServer, 1);
  ASSERT_NE(s.CurrentServer(), nullptr);
  EXPECT_EQ(s.CurrentServer()->address, "quotes.example.net");
  EXPECT_EQ(s.uid, "trader");
  EXPECT_EQ(s.pwd, "");
  EXPECT_EQ(s.savePwd, 0);
  EXPECT_EQ(s.networkEnvironment, 2);
  EXPECT_EQ(s.launchConn, 1);
  EXPECT_EQ(s.autoConn, 1);
  EXPECT_EQ(s.cycleConn, 0);
  EXPECT_EQ(s.useProxy, 1);
  EXPECT_EQ(s.proxyIp, "192.168.1.5");
  EXPECT_EQ(s.proxyPort, 1080);
  EXPECT_EQ(s.port, 555);
  EXPECT_EQ(s.useDial, 1);
  EXPECT_EQ(s.caption, "Test Caption");
  EXPECT_EQ(s.WindowTitle(), " Test Caption ");
  EXPECT_EQ(s.recWay.mode, 2);
  EXPECT_EQ(s.recWay.com, 3);
  EXPECT_EQ(s.recWay.baud, 9600);
  EXPECT_EQ(s.recWay.delay, 20);
  EXPECT_EQ(s.recWay.sourceIp, "10.1.1.1");
  EXPECT_EQ(s.recWay.sourcePort, 9300);
  EXPECT_EQ(s.recWay.recHisData, 0);
  EXPECT_EQ(s.recWay.recF10, 0);
  EXPECT_EQ(s.recWay.recFile, 0);
}

TEST_F(ServerSettingsTest, MissingKeysOfAnExistingFileReadAsZeroOrEmpty) {
  WriteFile(Ini(), "[HQ_SERVER]\r\nServer_Num=1\r\nName_0=Only\r\n");
  ServerSettings s = Reloaded();
  ASSERT_EQ(s.servers.size(), 1u);
  EXPECT_EQ(s.servers[0].address, "");
  EXPECT_EQ(s.servers[0].port, 0);
  // REC_WAY defaults apply only when the file is missing; in an existing file, absent keys read as
  // zero or empty, while the caption still falls back to its default.
  EXPECT_EQ(s.recWay.com, 0);
  EXPECT_EQ(s.recWay.baud, 0);
  EXPECT_EQ(s.recWay.sourceIp, "");
  EXPECT_EQ(s.caption, kDefaultCaptionGbk);
  s.curServer = 5;  // beyond the list after a deletion
  // CurrentServer checks bounds, so an index past the list yields null rather than an entry.
  EXPECT_EQ(s.CurrentServer(), nullptr);
}

TEST_F(ServerSettingsTest, CaptionIsCutToFortyBytes) {
  std::string longCaption(50, 'C');
  // Cycling the letters A to Z makes the cut point visible: byte 40 would be 'O' (40 % 26 = 14),
  // which must not appear.
  for (size_t i = 0; i < longCaption.size(); ++i) longCaption[i] = static_cast<char>('A' + i % 26);
  WriteFile(Ini(), "[HQ_SERVER]\r\nCAPTION=" + longCaption + "\r\n");
  ServerSettings s = Reloaded();
  EXPECT_EQ(s.caption, longCaption.substr(0, 40));
  EXPECT_EQ(s.WindowTitle(), " " + longCaption.substr(0, 40) + " ");
}

TEST_F(ServerSettingsTest, PasswordNotSavedStaysOutOfBothFiles) {
  ServerSettings s;
  s.Load(Ini(), Cred());
  s.uid = "trader";
  s.pwd = "s3cret-pass";
  s.savePwd = 1;
  ASSERT_TRUE(s.Save());
  ASSERT_TRUE(std::filesystem::exists(Cred()));
  s.savePwd = 0;  // the user unticks "保存密码"
  ASSERT_TRUE(s.Save());

  IniFile ini = Written();
  // The PWD key stays in the file, always written empty.
  EXPECT_TRUE(ini.Has("HQ_SERVER", "PWD"));
  EXPECT_EQ(ini.GetString("HQ_SERVER", "PWD", "<missing>"), "");
  EXPECT_EQ(ReadFile(Ini()).find("s3cret"), std::string::npos);
  // Clearing savePwd also removes the password that was stored in the credential file.
  EXPECT_EQ(ReadFile(Cred()).find("s3cret"), std::string::npos);
  EXPECT_EQ(Reloaded().pwd, "");

  // A remembered password is not offered once "Save_Pwd" is 0 in the file.
  s.savePwd = 1;
  ASSERT_TRUE(s.Save());
  std::string text = ReadFile(Ini());
  ASSERT_NE(text.find("Save_Pwd=1"), std::string::npos);
  // Editing the file by hand to Save_Pwd=0 is enough to make Load ignore a password still held in
  // the credential file.
  WriteFile(Ini(), text.replace(text.find("Save_Pwd=1"), 10, "Save_Pwd=0"));
  EXPECT_EQ(Reloaded().pwd, "");
}

TEST_F(ServerSettingsTest, SavedPasswordLivesInThePrivateCredentialFile) {
  ServerSettings s;
  s.Load(Ini(), Cred());
  s.uid = "trader";
  s.pwd = "s3cret-pass";
  s.savePwd = 1;
  ASSERT_TRUE(s.Save());

  EXPECT_EQ(Written().GetString("HQ_SERVER", "PWD", "<missing>"), "");
  EXPECT_EQ(Written().GetInt("HQ_SERVER", "Save_Pwd"), 1);
  EXPECT_EQ(ReadFile(Ini()).find("s3cret"), std::string::npos);
  // The credential file must be readable only by its owner, and its directory only by its owner
  // too.
  EXPECT_EQ(ModeOf(Cred()), 0600u);
  EXPECT_EQ(ModeOf(dir_ / "private"), 0700u);
  ServerSettings next = Reloaded();
  EXPECT_EQ(next.uid, "trader");
  EXPECT_EQ(next.pwd, "s3cret-pass");

  // Another user's password is kept apart.
  next.uid = "other";
  next.pwd = "second";
  ASSERT_TRUE(next.Save());
  EXPECT_EQ(Reloaded().pwd, "second");
  std::string text = ReadFile(Ini());
  ASSERT_NE(text.find("UID=other"), std::string::npos);
  // Stored passwords are kept per UID, so pointing UID back at the first user brings back that
  // user's password.
  WriteFile(Ini(), text.replace(text.find("UID=other"), 9, "UID=trader"));
  EXPECT_EQ(Reloaded().pwd, "s3cret-pass");
}

TEST_F(ServerSettingsTest, PlaintextPasswordOfAnOldFileMovesOutOnSave) {
  struct Case {
    int savePwd;
    const char* expectedAfter;
  } cases[] = {{1, "old-clear"}, {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.savePwd);
    // Removing the credential file gives each case a clean start.
    std::filesystem::remove(Cred());
    WriteFile(Ini(), "[HQ_SERVER]\r\nUID=trader\r\nPWD=old-clear\r\nSave_Pwd=" + std::to_string(c.savePwd) + "\r\n");
    ServerSettings s = Reloaded();
    EXPECT_EQ(s.pwd, "old-clear");
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(ReadFile(Ini()).find("old-clear"), std::string::npos);
    EXPECT_EQ(Written().GetString("HQ_SERVER", "PWD", "<missing>"), "");
    EXPECT_EQ(Reloaded().pwd, c.expectedAfter);
  }
}

TEST_F(ServerSettingsTest, ClearedProxyIsNotWritten) {
  WriteFile(Ini(), kHandWritten);
  ServerSettings s = Reloaded();
  s.useProxy = 0;  // proxy address and port stay in memory only
  ASSERT_TRUE(s.Save());
  // With the proxy off, Save drops Proxy_IP and Proxy_Port, so the next Load reads them as empty
  // and zero.
  EXPECT_FALSE(Written().Has("HQ_SERVER", "Proxy_IP"));
  EXPECT_FALSE(Written().Has("HQ_SERVER", "Proxy_Port"));
  ServerSettings next = Reloaded();
  EXPECT_EQ(next.useProxy, 0);
  EXPECT_EQ(next.proxyIp, "");
  EXPECT_EQ(next.proxyPort, 0);

  next.useProxy = 1;
  next.proxyIp = "127.0.0.1";
  next.proxyPort = 1081;
  ASSERT_TRUE(next.Save());
  ServerSettings again = Reloaded();
  EXPECT_EQ(again.proxyIp, "127.0.0.1");
  EXPECT_EQ(again.proxyPort, 1081);
}

TEST_F(ServerSettingsTest, ServerListIsWrittenWhole) {
  WriteFile(Ini(), kHandWritten);
  ServerSettings s = Reloaded();
  s.servers.erase(s.servers.begin());  // delete the first row
  ASSERT_TRUE(s.Save());
  IniFile ini = Written();
  EXPECT_EQ(ini.GetInt("HQ_SERVER", "Server_Num"), 1);
  EXPECT_EQ(ini.GetString("HQ_SERVER", "Name_0"), "Backup");
  // The whole list is rewritten, so keys for rows that no longer exist are removed rather than
  // left behind.
  EXPECT_FALSE(ini.Has("HQ_SERVER", "Name_1"));
  EXPECT_FALSE(ini.Has("HQ_SERVER", "Address_1"));
  EXPECT_FALSE(ini.Has("HQ_SERVER", "Port_1"));

  s.servers.clear();  // delete the last row
  ASSERT_TRUE(s.Save());
  ini = Written();
  EXPECT_EQ(ini.GetString("HQ_SERVER", "Server_Num", "<missing>"), "0");
  EXPECT_FALSE(ini.Has("HQ_SERVER", "Name_0"));
  EXPECT_TRUE(Reloaded().servers.empty());

  // Added entries are stored as given, without validation.
  s.servers.push_back({"", "0.0.0.0", 0});
  s.servers.push_back({"\xD6\xF7\xD5\xBE", "10.9.8.7", 65535});
  ASSERT_TRUE(s.Save());
  ServerSettings next = Reloaded();
  ASSERT_EQ(next.servers.size(), 2u);
  EXPECT_EQ(next.servers[0].name, "");
  EXPECT_EQ(next.servers[0].address, "0.0.0.0");
  EXPECT_EQ(next.servers[1].name, "\xD6\xF7\xD5\xBE");
  EXPECT_EQ(next.servers[1].port, 65535);
}

// A server named on the command line joins the list (once) and becomes the
// current one; the rows already there stay as they are.
TEST_F(ServerSettingsTest, UseServerListsTheGivenServerAndMakesItCurrent) {
  struct Case {
    const char* what;
    std::string address;
    int port;
    bool changed;
    size_t count;  // servers afterwards
    int current;
  };
  // Address matching ignores case but needs the same port; an unmatched pair is appended under the
  // name "address:port". UseServer returns true when either the list or the current index changes.
  const Case cases[] = {
      {"listed, not current", "quotes.example.net", 7710, true, 2, 1},
      {"listed, host name in other case", "Quotes.Example.NET", 7710, true, 2, 1},
      {"listed and current already", "10.0.0.1", 7709, false, 2, 0},
      {"same address, other port", "10.0.0.1", 7800, true, 3, 2},
      {"not listed", "127.0.0.1", 9300, true, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Ini(), kHandWritten);
    ServerSettings s = Reloaded();
    // Starting at index 0 makes the row that is already current return false.
    s.curServer = 0;
    EXPECT_EQ(s.UseServer(c.address, c.port), c.changed);
    ASSERT_EQ(s.servers.size(), c.count);
    EXPECT_EQ(s.curServer, c.current);
    EXPECT_EQ(s.servers[0].name, "\xD6\xF7\xD5\xBE");
    EXPECT_EQ(s.servers[1].name, "Backup");
    ASSERT_NE(s.CurrentServer(), nullptr);
    EXPECT_EQ(s.CurrentServer()->port, c.port);
    if (c.count == 3) {
      EXPECT_EQ(s.servers[2].name, c.address + ":" + std::to_string(c.port));
      EXPECT_EQ(s.servers[2].address, c.address);
    }
    // Asking again changes nothing.
    EXPECT_FALSE(s.UseServer(c.address, c.port));
    EXPECT_EQ(s.servers.size(), c.count);
  }
}

// On a fresh root the file written at start lists no server; once the
// command line's server is used and saved, the file lists it and the next run
// reads it back, with the password kept out of the file.
TEST_F(ServerSettingsTest, AServerUsedOnAFreshRootIsWritten) {
  ServerSettings s;
  EXPECT_FALSE(s.Load(Ini(), Cred()));
  ASSERT_TRUE(s.servers.empty());
  EXPECT_TRUE(s.UseServer("127.0.0.1", 7709));
  s.uid = "alice";
  s.pwd = "s3cret-pw";
  s.savePwd = 1;
  ASSERT_TRUE(s.Save());
  IniFile ini = Written();
  EXPECT_EQ(ini.GetInt("HQ_SERVER", "Server_Num"), 1);
  EXPECT_EQ(ini.GetString("HQ_SERVER", "Name_0"), "127.0.0.1:7709");
  EXPECT_EQ(ini.GetString("HQ_SERVER", "Address_0"), "127.0.0.1");
  EXPECT_EQ(ini.GetInt("HQ_SERVER", "Port_0"), 7709);
  // The default of -1 tells a missing Cur_Server key apart from a real index of 0.
  EXPECT_EQ(ini.GetInt("HQ_SERVER", "Cur_Server", -1), 0);
  EXPECT_EQ(ini.GetString("HQ_SERVER", "UID"), "alice");
  EXPECT_EQ(ReadFile(Ini()).find("s3cret-pw"), std::string::npos);
  ServerSettings next = Reloaded();
  ASSERT_NE(next.CurrentServer(), nullptr);
  EXPECT_EQ(next.CurrentServer()->address, "127.0.0.1");
  EXPECT_EQ(next.CurrentServer()->port, 7709);
}

TEST_F(ServerSettingsTest, KeysItDoesNotWriteSurviveASave) {
  WriteFile(Ini(), kHandWritten);
  ServerSettings s = Reloaded();
  s.caption = "changed in memory";  // read only: never written
  s.port = 1;
  s.useDial = 0;
  s.launchConn = 0;
  ASSERT_TRUE(s.Save());
  IniFile ini = Written();
  // Save does not write PORT, Use_Dial or CAPTION, so the file keeps its old values; Launch_Conn
  // is written, and becomes 0.
  EXPECT_EQ(ini.GetString("HQ_SERVER", "PORT"), "555");
  EXPECT_EQ(ini.GetString("HQ_SERVER", "Use_Dial"), "1");
  EXPECT_EQ(ini.GetString("HQ_SERVER", "CAPTION"), "Test Caption");
  EXPECT_EQ(ini.GetString("HQ_SERVER", "Colour"), "blue");
  EXPECT_EQ(ini.GetString("Extra", "Key"), "Value");
  EXPECT_EQ(ini.GetInt("HQ_SERVER", "Launch_Conn", -1), 0);
  // Comment lines and unknown sections pass through a save unchanged.
  EXPECT_NE(ReadFile(Ini()).find("; local notes"), std::string::npos);
  ServerSettings next = Reloaded();
  EXPECT_EQ(next.recWay.baud, 9600);  // REC_WAY goes back unchanged
  EXPECT_EQ(next.recWay.sourceIp, "10.1.1.1");
  EXPECT_EQ(next.WindowTitle(), " Test Caption ");
}

// What sits at the path when it cannot be read, and how to see that it is untouched.
struct UnreadableCase {
  const char* name;
  void (*make)(const std::string& path);
  // state is taken before and after the test; the two results must match.
  std::string (*state)(const std::string& path);  // what must not change
};

// gtest calls this to print the parameter, so failures name the case.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

std::string LinkTarget(const std::string& path) {
  char buf[256] = {};
  // readlink does not add a terminating NUL, so the result is built from the returned count n.
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string("<no link>") : std::string(buf, static_cast<size_t>(n));
}
std::string DirectoryState(const std::string& path) {
  // The user's own file inside the directory is what must still be intact afterwards.
  return std::filesystem::is_directory(path) ? ReadFile(path + "/note.txt") : std::string("<no directory>");
}
std::string FifoState(const std::string& path) {
  return std::filesystem::is_fifo(path) ? std::string("fifo") : std::string("<no fifo>");
}

class UnreadableServersIni : public ServerSettingsTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableServersIni, IsReportedAndNeverWrittenOver) {
  const std::string path = Ini();
  GetParam().make(path);
  const std::string before = GetParam().state(path);

  ServerSettings s;
  EXPECT_FALSE(s.Load(path, Cred()));
  // unreadable separates this case from a missing file, which returns false as well but may still
  // be saved.
  EXPECT_TRUE(s.unreadable());
  EXPECT_EQ(s.path(), path);
  EXPECT_TRUE(s.servers.empty());  // the run goes on with an empty list

  // Every way this run could write the file refuses, and says so.
  s.servers.push_back(ServerEntry{"main", "10.0.0.1", 7000});
  s.uid = "someone";
  EXPECT_FALSE(s.Save());
  NetworkPage page;
  page.useProxy = true;
  page.proxyAddress = "10.0.0.9";
  page.proxyPortText = "1080";
  // Applying the network page goes through the same refusal, so it too leaves the path untouched.
  EXPECT_FALSE(ApplyNetworkPage(s, page));

  EXPECT_EQ(GetParam().state(path), before);
  EXPECT_FALSE(std::filesystem::exists(Cred()));
  // Checks that no temporary or replacement file was left behind next to the path.
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "System"))
    EXPECT_EQ(e.path().filename(), "Servers.ini") << "stray file " << e.path();
}

// The three cases are a symlink that points at its own name, which makes a link loop; a directory
// holding a user file; and a FIFO. The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableServersIni,
    ::testing::Values(
        UnreadableCase{"LinkLoop", [](const std::string& p) { ASSERT_EQ(::symlink("Servers.ini", p.c_str()), 0); },
                       LinkTarget},
        UnreadableCase{"Directory",
                       [](const std::string& p) {
                         std::filesystem::create_directories(p);
                         WriteFile(p + "/note.txt", "the user's own");
                       },
                       DirectoryState},
        UnreadableCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, FifoState}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerSettingsTest, AMissingFileIsNotUnreadable) {
  ServerSettings s;
  EXPECT_FALSE(s.Load(Ini(), Cred()));
  EXPECT_FALSE(s.unreadable());
  s.uid = "someone";
  // A missing file, unlike an unreadable one, may still be created by Save.
  EXPECT_TRUE(s.Save());
  EXPECT_EQ(Reloaded().uid, "someone");
}

TEST_F(ServerSettingsTest, CredentialFileFollowsTheConfigurationDirectory) {
  // This path comes from the environment variable set in SetUp, while the tests above pass their
  // own credential path to Load.
  EXPECT_EQ(ServerSettings::CredentialFilePath(), dir_ / "config/credentials");
}

}  // namespace
}  // namespace hx
