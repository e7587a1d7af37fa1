/*
 * Reads and writes the connection settings kept in an INI file with the sections HQ_SERVER and
 * REC_WAY. The parsed file is kept in `ini_`, and Save writes over a copy of it, so keys it does
 * not know survive. A saved password lives apart in a value store, keyed per user id, and the
 * INI's own password field is always written empty. Load resets every field before reading.
 * UseServer picks or adds a server entry by address and port.
 */
#include "net/server_settings.h"

#include <strings.h>

#include "base/file_util.h"
#include "base/gbk.h"
#include "base/value_store.h"

namespace hx {
namespace {
constexpr char kHq[] = "HQ_SERVER";
constexpr char kRec[] = "REC_WAY";
constexpr char kCredentialKey[] = "Halvorix1.0\\Credentials";

// One stored password per user id.
std::string PasswordValueName(const std::string& uid) { return "PWD/" + uid; }

// A prefix in any case followed only by digits, at least one: "port_3" matches, while "Port_" and
// "Port_x" do not.
bool IsServerListKey(const std::string& key) {
  for (const char* prefix : {"Name_", "Address_", "Port_"}) {
    size_t n = std::char_traits<char>::length(prefix);
    if (key.size() > n && ::strncasecmp(key.c_str(), prefix, n) == 0 &&
        key.find_first_not_of("0123456789", n) == std::string::npos)
      return true;
  }
  return false;
}

// At most `max` bytes, never half of a double-byte character.
std::string CutGbk(const std::string& s, size_t max) {
  size_t i = 0;
  while (i < s.size()) {
    // A byte of 0x81 or above with a byte after it counts as two, so a cut never splits a pair:
    // max 3 over two two-byte characters keeps 2 bytes.
    size_t len = static_cast<unsigned char>(s[i]) >= 0x81 && i + 1 < s.size() ? 2 : 1;
    if (i + len > max) break;
    i += len;
  }
  return s.substr(0, i);
}

}  // namespace

std::string ServerSettings::DefaultCaption() { return "\xE1\xB0 \xCD\xD8 \xD7\xCA \xD1\xB6"; }

std::string ServerSettings::CredentialFilePath() { return UserConfigDir() + "/credentials"; }

// Null when `curServer` is out of range, as with -1 or an index past a shortened list.
const ServerEntry* ServerSettings::CurrentServer() const {
  if (curServer < 0 || curServer >= static_cast<int>(servers.size())) return nullptr;
  return &servers[static_cast<size_t>(curServer)];
}

// The port must match exactly; a new entry is named "address:port" in GBK. True when the list or
// the choice changed.
bool ServerSettings::UseServer(const std::string& address, int port) {
  int found = -1;
  for (size_t i = 0; i < servers.size() && found < 0; ++i)
    // Host names are case-blind.
    if (servers[i].port == port && ::strcasecmp(servers[i].address.c_str(), address.c_str()) == 0)
      found = static_cast<int>(i);
  const bool added = found < 0;
  if (added) {
    servers.push_back(ServerEntry{Utf8ToGbk(address + ":" + std::to_string(port)), address, port});
    found = static_cast<int>(servers.size()) - 1;
  }
  const bool moved = curServer != found;
  curServer = found;
  return added || moved;
}

bool ServerSettings::Load(const std::string& iniPath, const std::string& credentialPath) {
  iniPath_ = iniPath;
  credentialPath_ = credentialPath;
  *this = ServerSettings{};
  // The reset above also cleared the paths, so they are set again.
  iniPath_ = iniPath;
  credentialPath_ = credentialPath;
  caption = DefaultCaption();

  std::string text;
  const ReadResult read = ReadWholeFile(iniPath, text);
  // Either failure leaves an empty INI and returns false. A missing file is written out with
  // defaults, while a read error marks the settings unreadable and blocks every later Save.
  if (read != ReadResult::kOk) {
    ini_.Parse("");
    // Only a missing file may be made anew: what could not be read stays as it is.
    unreadable_ = read == ReadResult::kError;
    if (!unreadable_) Save();
    return false;
  }
  ini_.Parse(text);
  // The count is held to 0..1000.
  int n = ini_.GetInt(kHq, "Server_Num");
  if (n < 0) n = 0;
  if (n > 1000) n = 1000;  // a damaged count must not make thousands of empty rows
  for (int i = 0; i < n; ++i) {
    std::string s = std::to_string(i);
    servers.push_back(ServerEntry{ini_.GetString(kHq, "Name_" + s), ini_.GetString(kHq, "Address_" + s),
                                  ini_.GetInt(kHq, "Port_" + s)});
  }
  curServer = ini_.GetInt(kHq, "Cur_Server");
  uid = ini_.GetString(kHq, "UID");
  pwd = ini_.GetString(kHq, "PWD");
  savePwd = ini_.GetInt(kHq, "Save_Pwd");
  networkEnvironment = ini_.GetInt(kHq, "Network_Environment");
  launchConn = ini_.GetInt(kHq, "Launch_Conn");
  autoConn = ini_.GetInt(kHq, "Auto_Conn");
  cycleConn = ini_.GetInt(kHq, "Cycle_Conn");
  useProxy = ini_.GetInt(kHq, "Use_Proxy");
  proxyIp = ini_.GetString(kHq, "Proxy_IP");
  proxyPort = ini_.GetInt(kHq, "Proxy_Port");
  port = ini_.GetInt(kHq, "PORT");
  useDial = ini_.GetInt(kHq, "Use_Dial");
  // Held to 40 bytes with no character split.
  if (ini_.Has(kHq, "CAPTION")) caption = CutGbk(ini_.GetString(kHq, "CAPTION"), 40);

  recWay.mode = ini_.GetInt(kRec, "Mode");
  recWay.com = ini_.GetInt(kRec, "Com");
  recWay.baud = ini_.GetInt(kRec, "Baud");
  recWay.delay = ini_.GetInt(kRec, "Delay");
  recWay.sourceIp = ini_.GetString(kRec, "SourceIP");
  recWay.sourcePort = ini_.GetInt(kRec, "SourcePort");
  recWay.recHisData = ini_.GetInt(kRec, "RecHisData");
  recWay.recF10 = ini_.GetInt(kRec, "RecF10");
  recWay.recFile = ini_.GetInt(kRec, "RecFile");

  // A stored password is looked up only when the INI's is empty and saving is on; a store that
  // fails to load leaves it empty.
  if (pwd.empty() && savePwd) {
    ValueStore cred(credentialPath_, kCredentialKey);
    if (cred.Load() == LoadStatus::kOk) pwd = cred.Get(PasswordValueName(uid)).value_or("");
  }
  return true;
}

bool ServerSettings::Save() const {
  // The copy keeps `ini_` untouched, so Save can stay const.
  if (unreadable_) return false;
  IniFile ini = ini_;
  // The server list and the proxy are written whole: entries and a proxy that
  // are gone from memory must be gone from the file.
  ini.RemoveKeys(kHq, [](const std::string& k) {
    return IsServerListKey(k) || ::strcasecmp(k.c_str(), "Proxy_IP") == 0 ||
           ::strcasecmp(k.c_str(), "Proxy_Port") == 0;
  });
  ini.SetInt(kHq, "Server_Num", static_cast<int>(servers.size()));
  for (size_t i = 0; i < servers.size(); ++i) {
    std::string s = std::to_string(i);
    ini.SetString(kHq, "Name_" + s, servers[i].name);
    ini.SetString(kHq, "Address_" + s, servers[i].address);
    ini.SetInt(kHq, "Port_" + s, servers[i].port);
  }
  ini.SetInt(kHq, "Cur_Server", curServer);
  ini.SetString(kHq, "UID", uid);
  ini.SetString(kHq, "PWD", "");  // the password never goes into this file
  ini.SetInt(kHq, "Save_Pwd", savePwd);
  ini.SetInt(kHq, "Network_Environment", networkEnvironment);
  ini.SetInt(kHq, "Launch_Conn", launchConn);
  ini.SetInt(kHq, "Auto_Conn", autoConn);
  ini.SetInt(kHq, "Cycle_Conn", cycleConn);
  ini.SetInt(kHq, "Use_Proxy", useProxy);
  if (useProxy) {
    ini.SetString(kHq, "Proxy_IP", proxyIp);
    ini.SetInt(kHq, "Proxy_Port", proxyPort);
  }
  ini.SetInt(kRec, "Mode", recWay.mode);
  ini.SetInt(kRec, "Com", recWay.com);
  ini.SetInt(kRec, "Baud", recWay.baud);
  ini.SetInt(kRec, "Delay", recWay.delay);
  ini.SetString(kRec, "SourceIP", recWay.sourceIp);
  ini.SetInt(kRec, "SourcePort", recWay.sourcePort);
  ini.SetInt(kRec, "RecHisData", recWay.recHisData);
  ini.SetInt(kRec, "RecF10", recWay.recF10);
  ini.SetInt(kRec, "RecFile", recWay.recFile);
  // `ok` starts with the INI write, and the credential writes are ANDed into it.
  bool ok = WriteFileAtomic(iniPath_, ini.Serialize());

  // A kept password is rewritten with mode 0600 only when it differs from the stored one.
  // Otherwise any stored entry for the user is erased, and a damaged store is rewritten even when
  // there is nothing to erase.
  ValueStore cred(credentialPath_, kCredentialKey);
  LoadStatus st = cred.Load();
  bool had = cred.Get(PasswordValueName(uid)).has_value();
  if (savePwd && !pwd.empty()) {
    if (cred.Get(PasswordValueName(uid)) != pwd) {
      cred.Set(PasswordValueName(uid), pwd);
      ok = cred.Save(0600) && ok;
    }
  } else if (had || st == LoadStatus::kDamaged) {
    cred.Erase(PasswordValueName(uid));
    ok = cred.Save(0600) && ok;
  }
  return ok;
}

}  // namespace hx
