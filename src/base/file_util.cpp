#include "base/file_util.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hx {

namespace {
constexpr std::string_view kTemporaryMark = ".hxtmp-";
}

int OpenRegularFile(const std::string& path, int flags) {
  // O_NONBLOCK keeps open() itself from waiting for a FIFO's writer.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

ReadResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return errno == ENOENT ? ReadResult::kNotFound : ReadResult::kError;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return ReadResult::kError;
  }
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      out.clear();
      return ReadResult::kError;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadResult::kOk;
}

static bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

static void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode, bool forceMode) {
  struct stat st {};
  const bool replacing = ::stat(path.c_str(), &st) == 0;
  if (replacing && !S_ISREG(st.st_mode)) return false;
  std::string tmp = path + std::string(kTemporaryMark) + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // Keep the mode of the file being replaced.
  if (forceMode)
    ::fchmod(fd, mode);
  else if (replacing)
    ::fchmod(fd, st.st_mode & 07777);
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The new name lives in the directory: without this a power loss can
  // bring the old file back. The content is in place already, so a file
  // system that cannot sync a directory does not fail the write.
  SyncDirectoryOf(path);
  return true;
}

bool MakeDir(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) == 0) return true;
  return errno == EEXIST && IsDirectory(path);
}

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && path[i - 1] != '/') {
      std::string prefix = path.substr(0, i);
      if (!IsDirectory(prefix) && !MakeDir(prefix, mode)) return false;
    }
  }
  return MakeDir(path, mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSafeFileName(std::string_view name) {
  // A plain visible name: no hidden file, no path, no control character
  // (names come from servers and old files and end up in listings and shells).
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

int RemoveDeadTemporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) continue;
    const std::string_view digits = name.substr(mark + kTemporaryMark.size());
    // A pid as getpid() prints it: 1 to 9 digits, no leading zero.
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    pid_t pid = 0;
    for (char c : digits) pid = pid * 10 + (c - '0');
    // EPERM means the process runs under another user: still a live writer.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = prefix + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace hx

namespace hx {
bool SetAsideDamaged(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  constexpr int kMostCopies = 999;
  for (int k = 1; k <= kMostCopies; ++k) {
    const std::string aside = path + ".damaged" + (k == 1 ? "" : "." + std::to_string(k));
    // No-replace rename: a copy made meanwhile by another process stays.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL && ::link(path.c_str(), aside.c_str()) == 0) return ::unlink(path.c_str()) == 0;
    if (errno != EEXIST) return false;
  }
  return false;
}
}  // namespace hx
