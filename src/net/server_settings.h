#pragma once
#include <string>
#include <vector>

#include "base/ini_file.h"

namespace hx {

struct ServerEntry {
  std::string name;     // GBK
  std::string address;  // host name or dotted address
  int port = 0;
};

// The connection settings kept in "Servers.ini" (system directory). The saved
// password is not kept there: it lives in a per-user credential file that only
// its owner can read (see CredentialFilePath).
class ServerSettings {
 public:
  std::vector<ServerEntry> servers;
  int curServer = 0;
  std::string uid;
  std::string pwd;  // in memory only
  int savePwd = 0;
  int networkEnvironment = 0;
  int launchConn = 0;
  int autoConn = 0;
  int cycleConn = 0;
  int useProxy = 0;
  std::string proxyIp;
  int proxyPort = 0;
  int port = 0;     // read, never written
  int useDial = 0;  // read, never written
  std::string caption;  // read only; GBK

  struct RecWay {
    int mode = 0, com = 1, baud = 38400, delay = 10;
    std::string sourceIp = "127.0.0.1";
    int sourcePort = 9200, recHisData = 1, recF10 = 1, recFile = 1;
  } recWay;

  // Reads the file. When it is missing the defaults stay and a new file is
  // written at once. A file that is there but cannot be read (a directory in
  // its place, a symbolic link loop, no permission) is the user's: the
  // defaults stay for this run, unreadable() tells, and nothing is ever
  // written over it. A password found in the clear in the file (older
  // versions) is taken over and moves to the credential file on the next save.
  // Returns false when the file was missing or unreadable.
  bool Load(const std::string& iniPath, const std::string& credentialPath);
  // Writes "Servers.ini" (with "PWD" empty) and the credential file; false,
  // writing nothing, after a load that could not read the file.
  bool Save() const;
  // The file of the last Load was there but could not be read.
  bool unreadable() const { return unreadable_; }
  const std::string& path() const { return iniPath_; }
  // Set by whoever told the user about an unreadable file, so that it is told once.
  bool unreadableReported = false;

  // The title shown: CAPTION with one space before and after.
  std::string WindowTitle() const { return " " + caption + " "; }
  // The current server, or none when the index is outside the list.
  const ServerEntry* CurrentServer() const;
  // Makes the server at `address` and `port` the current one, appending it
  // (named "ADDRESS:PORT") when the list does not hold it yet, so that a
  // server given on the command line is kept like one chosen in the dialog.
  // True when the list or the current index changed.
  bool UseServer(const std::string& address, int port);

  static std::string DefaultCaption();  // "岚 拓 资 讯" in GBK
  static std::string CredentialFilePath();

 private:
  std::string iniPath_, credentialPath_;
  bool unreadable_ = false;
  IniFile ini_;  // keeps keys and sections this class does not own
};

}  // namespace hx
