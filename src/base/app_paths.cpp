/*
 * Turns a root choice into the program's directory set, creates those directories and sweeps
 * leftover write temporaries out of them. Resolve picks the root and hands it to UnderRoot, which
 * makes it absolute and ends every directory with '/'. CreateDirectories and RemoveDeadTemporaries
 * then rely on that trailing slash.
 */
#include "base/app_paths.h"

#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

#include "base/file_util.h"

namespace hx {

AppPaths AppPaths::UnderRoot(const std::string& rootIn) {
  std::string root = rootIn.empty() ? "." : rootIn;
  // Absolute, so no later change of the working directory moves the data.
  if (root[0] != '/') {
    // If getcwd fails, the root stays relative. Otherwise a cwd of /srv turns "." into /srv/ and
    // "data" into /srv/data/.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) root = std::string(cwd) + "/" + (root == "." ? "" : root);
  }
  if (root.back() != '/') root += '/';
  AppPaths p;
  p.programDir = root;
  p.dataDir = root + "DATA/";
  p.systemDir = root + "System/";
  p.userDir = root + "User/";
  p.newsDir = root + "News/";
  p.blockDir = root + "Block/";
  p.downloadDir = root + "Download/";
  p.tradeTestDir = root + "TradeTest/";
  return p;
}

AppPaths AppPaths::Resolve(const std::string& rootOption, const std::string& programDir) {
  if (!rootOption.empty()) return UnderRoot(rootOption);
  if (const char* home = std::getenv("HALVORIX_HOME"); home && *home) return UnderRoot(home);
  return UnderRoot(programDir);
}

bool AppPaths::CreateDirectories() const {
  // Every path ends in '/', and substr drops it. programDir may need missing parents, while the
  // subfolders sit directly below it. MakeDir is called before the && so that every directory is
  // still tried after an earlier one failed.
  bool ok = MakeDirs(programDir.substr(0, programDir.size() - 1));
  for (const std::string* d : {&dataDir, &systemDir, &userDir, &blockDir, &newsDir, &downloadDir})
    ok = MakeDir(d->substr(0, d->size() - 1)) && ok;
  return ok;
}

int AppPaths::RemoveDeadTemporaries() const {
  int removed = 0;
  for (const std::string* d : {&dataDir, &systemDir, &userDir, &blockDir, &newsDir})
    removed += hx::RemoveDeadTemporaries(*d);
  // History files live one level down, a folder per market.
  if (DIR* d = ::opendir(dataDir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // IsSafeFileName rejects "." and ".." and hidden entries, so the loop never sweeps dataDir
      // itself or its parent a second time.
      if (IsSafeFileName(name) && IsDirectory(dataDir + name)) removed += hx::RemoveDeadTemporaries(dataDir + name);
    }
    ::closedir(d);
  }
  return removed;
}

std::string ExecutableDir() {
  char buf[4096];
  // readlink does not NUL-terminate, so n alone gives the length; on failure the working directory
  // "./" is returned.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  // The trailing slash is kept: /usr/bin/hx gives /usr/bin/.
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace hx
