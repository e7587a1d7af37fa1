#pragma once
#include <string>

namespace hx {

// The program's directories; each ends in '/'.
struct AppPaths {
  std::string programDir;
  std::string dataDir;
  std::string systemDir;
  std::string userDir;
  std::string newsDir;
  std::string blockDir;
  std::string downloadDir;
  std::string tradeTestDir;  // formed only; nothing reads or writes it

  // Root: `rootOption` when given, else $HALVORIX_HOME, else `programDir`.
  static AppPaths Resolve(const std::string& rootOption, const std::string& programDir);
  static AppPaths UnderRoot(const std::string& root);
  // Creates DATA, System, User, Block, News and Download (existing ones are
  // fine). False when one of them cannot be made.
  bool CreateDirectories() const;
  // Clears the data directories (DATA and its market folders, System, User,
  // Block, News) of temporaries left by writers that were killed before
  // their rename. Returns how many were removed.
  int RemoveDeadTemporaries() const;
};

// The directory holding the running executable, ending in '/'.
std::string ExecutableDir();

}  // namespace hx
