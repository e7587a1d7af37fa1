/*
 * Tests the base helpers for text conversion, file handling and program paths. GBK conversion is
 * checked in both directions, with bad input replaced rather than dropped. The file tests cover
 * atomic replacement, including the fsync order recorded by a linker-wrapped fsync, refusal of
 * FIFOs and device links, numbered set-aside copies, and the sweeping of temporaries whose writer
 * process has ended. Name and text filtering is checked against control characters and path
 * tricks, and AppPaths against root precedence and the directory layout it creates and sweeps.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/app_paths.h"
#include "base/file_util.h"
#include "base/gbk.h"
#include "support/env_guard.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using test::InChild;
using test::DeadPid;
namespace fs = std::filesystem;

// Keeps the permission, setuid, setgid and sticky bits and drops the file type, so results compare
// directly with plain modes such as 0640.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sorted because directory_iterator yields entries in no set order.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- GBK ----

TEST(Gbk, ChineseTextConvertsBothWays) {
  struct Case {
    const char* gbk;
    const char* utf8;
  } cases[] = {
      {"\xCB\xCE\xCC\xE5", "宋体"},
      {"\xE1\xB0 \xCD\xD8 \xD7\xCA \xD1\xB6", "岚 拓 资 讯"},
      {"IF2406 \xB9\xC9\xD6\xB8", "IF2406 股指"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
  }
}

// EF BF BD is the UTF-8 form of U+FFFD, the replacement character. One stands in for each bad byte
// or cut-off lead byte, and the surrounding text is kept.
TEST(Gbk, UndecodableBytesAreReplacedAndTheRestKept) {
  struct Case {
    std::string gbk;
    std::string utf8;
  } cases[] = {
      {"A\xFF" "B", "A\xEF\xBF\xBD" "B"},
      {"A\x81", "A\xEF\xBF\xBD"},  // lead byte cut off at the end
      {"\xCB\xCE\xFF\xCC\xE5", "宋\xEF\xBF\xBD体"},
  };
  for (const Case& c : cases) EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  // In the other direction a broken UTF-8 byte becomes '?', and the bytes after it are decoded
  // afresh.
  EXPECT_EQ(Utf8ToGbk("a\xC3(b"), "a?(b");  // broken UTF-8 sequence
  EXPECT_EQ(Utf8ToGbk("\xFF\xE5\xAE\x8B"), "?\xCB\xCE");
}

// A whole character outside GBK, here a four-byte sequence, yields a single '?' rather than one
// per byte; so does a three-byte sequence cut off at the end.
TEST(Gbk, CharacterGbkLacksBecomesOneQuestionMark) {
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80" "b"), "a?b");
  EXPECT_EQ(Utf8ToGbk("x\xE5\xAE"), "x?");
}

// ---- Files ----

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir / "Servers.ini";
  ASSERT_TRUE(WriteFileAtomic(path, "first version, rather long"));
  // A shorter content written after a longer one must not leave the old tail behind.
  ASSERT_TRUE(WriteFileAtomic(path, "second"));
  EXPECT_EQ(ReadFile(path), "second");
  ASSERT_TRUE(WriteFileAtomic(path, ""));
  EXPECT_EQ(ReadFile(path), "");
  // Only the target remains, so no temporary from the three writes survives.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"Servers.ini"});
}

// Every fsync of the process, by the path of what was synced (test_base is
// linked with fsync wrapped).
std::vector<std::string>& Synced() {
  // A function-local static, so the vector exists before the first wrapped fsync regardless of the
  // order of static initialisation.
  static std::vector<std::string> paths;
  return paths;
}

}  // namespace
}  // namespace hx

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink adds no terminating NUL, so the returned length builds the string; a failed lookup
  // records an empty path.
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  hx::Synced().push_back(n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string());
  return __real_fsync(fd);
}

namespace hx {
namespace {

// The file's data before the rename, then its directory after it, so the new
// name survives a power loss.
TEST(WriteFileAtomic, SyncsTheFileAndThenItsDirectory) {
  TempDir dir;
  const std::string path = dir / "Market.dat";
  Synced().clear();
  ASSERT_TRUE(WriteFileAtomic(path, "contents"));
  // The /proc link names the resolved path, so the directory is compared in canonical form.
  const std::string real = std::filesystem::canonical(dir.path()).string();
  // Exactly two syncs happen: the first records a path containing Market.dat, and the second
  // records the directory itself.
  ASSERT_EQ(Synced().size(), 2u);
  EXPECT_NE(Synced()[0].find("Market.dat"), std::string::npos) << Synced()[0];
  EXPECT_EQ(Synced()[1], real);
}

TEST(WriteFileAtomic, KeepsTheModeOfTheReplacedFileUnlessForced) {
  TempDir dir;
  std::string path = dir / "file";
  WriteFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Without the force flag the given mode applies only to new files, so the existing file keeps
  // 0640.
  ASSERT_TRUE(WriteFileAtomic(path, "new", 0644));
  EXPECT_EQ(ModeOf(path), 0640u);
  // The fourth argument forces the given mode over the replaced file's own mode.
  ASSERT_TRUE(WriteFileAtomic(path, "secret", 0600, true));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ReadFile(path), "secret");
}

TEST(WriteFileAtomic, FailsCleanlyWhenTheDirectoryIsMissing) {
  TempDir dir;
  // A missing parent is not created, and nothing is left behind.
  EXPECT_FALSE(WriteFileAtomic(dir / "absent/file", "x"));
  EXPECT_TRUE(Names(dir.path()).empty());
  // A directory in the way: the rename fails and the temporary file goes.
  fs::create_directory(dir / "taken");
  EXPECT_FALSE(WriteFileAtomic(dir / "taken", "x"));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"taken"});
}

TEST(ReadWholeFile, TellsMissingFromUnreadable) {
  TempDir dir;
  std::string out = "stale";
  // The output string is cleared even when the file is missing.
  EXPECT_EQ(ReadWholeFile(dir / "absent", out), ReadResult::kNotFound);
  EXPECT_EQ(out, "");
  // A path that exists but cannot be read as a file gives kError, not kNotFound.
  EXPECT_EQ(ReadWholeFile(dir.path(), out), ReadResult::kError);  // a directory
  WriteFile(dir / "f", std::string("a\0b", 3));
  ASSERT_EQ(ReadWholeFile(dir / "f", out), ReadResult::kOk);
  // Content is read as raw bytes, embedded NUL included.
  EXPECT_EQ(out, std::string("a\0b", 3));
}

// ---- FIFOs and devices where a data file belongs ----

// What a user may leave in place of a data file: a FIFO nobody writes to, or
// a link to a device.
struct Special {
  const char* label;
  bool fifo;
};
const Special kSpecials[] = {{"FIFO", true}, {"device", false}};

// Puts either a FIFO or a symbolic link to /dev/null at the data file's path.
void MakeSpecial(const Special& s, const std::string& path) {
  if (s.fifo)
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  else
    ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0) << path;
}

// lstat does not follow the link, so this checks that the link itself, and not a regular file, is
// still at the path.
bool StillThere(const Special& s, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (s.fifo) return S_ISFIFO(st.st_mode);
  return S_ISLNK(st.st_mode) && fs::read_symlink(path) == "/dev/null";
}

TEST(SpecialFiles, ReadingRefusesThemWithoutWaiting) {
  for (const Special& s : kSpecials) {
    SCOPED_TRACE(s.label);
    TempDir dir;
    const std::string path = dir / "Tavrel.dat";
    MakeSpecial(s, path);
    // The lambda returns 1, 2 or 3 to name the first check that failed, and 0 when all pass. A
    // plain read-only open of a FIFO would wait for a writer, so both open modes must be refused
    // with EINVAL.
    EXPECT_EQ(InChild([&] {
                std::string out;
                if (ReadWholeFile(path, out) != ReadResult::kError) return 1;
                if (OpenRegularFile(path, O_RDWR) != -1 || errno != EINVAL) return 2;
                return OpenRegularFile(path, O_RDONLY) == -1 && errno == EINVAL ? 0 : 3;
              }),
              0);
    EXPECT_TRUE(StillThere(s, path));
  }
}

// Every damaged copy is kept: a second damaged file goes beside the first.
TEST(SetAsideDamaged, KeepsEveryCopyNumbered) {
  TempDir dir;
  const std::string path = dir / "Formula.usr";
  // An absent file counts as success.
  EXPECT_TRUE(SetAsideDamaged(path));  // nothing there: nothing to keep
  for (const char* content : {"first", "second", "third"}) {
    WriteFile(path, content);
    EXPECT_TRUE(SetAsideDamaged(path)) << content;
    EXPECT_FALSE(FileExists(path)) << content;
  }
  // The first copy takes the bare .damaged suffix, and later copies count upward from 2.
  EXPECT_EQ(ReadFile(path + ".damaged"), "first");
  EXPECT_EQ(ReadFile(path + ".damaged.2"), "second");
  EXPECT_EQ(ReadFile(path + ".damaged.3"), "third");
}

TEST(SpecialFiles, SavesNeitherReplaceNorSetThemAside) {
  for (const Special& s : kSpecials) {
    SCOPED_TRACE(s.label);
    TempDir dir;
    const std::string path = dir / "news.lib";
    MakeSpecial(s, path);
    // Neither call may remove, rename or replace a special file.
    EXPECT_FALSE(SetAsideDamaged(path));
    EXPECT_FALSE(WriteFileAtomic(path, "new contents"));
    EXPECT_TRUE(StillThere(s, path));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"news.lib"});  // no .damaged, no temporary
  }
}

// ---- Temporaries of killed writers ----

TEST(RemoveDeadTemporaries, OnlyThoseOfEndedWritersGo) {
  // A file is swept only when it is a regular file and its name is a non-empty base, then .hxtmp-,
  // then the pid of an ended process, with no leading zeros and no trailing text. The two dead-pid
  // rows marked true are the only such names, hence the expected count of 2.
  TempDir dir;
  const std::string dead = std::to_string(DeadPid()), live = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"Tavrel.dat.hxtmp-" + dead, true},
      {"SQ.Mkt.hxtmp-" + dead, true},
      {"Tavrel.dat.hxtmp-" + live, false},  // a writer still at work
      {"Tavrel.dat", false},
      {"Tavrel.dat.hxtmp-", false},
      {".hxtmp-" + dead, false},
      {"Tavrel.dat.hxtmp-" + dead + ".bak", false},
      {"Tavrel.dat.hxtmp-0" + dead, false},
      {"Tavrel.dat.hxtmp-" + dead + "x", false},
      {"Tavrel.dat.hxtmp-zzzzzzzzz", false},
      {"Tavrel.dat.hxtmp-9999999999", false},  // no pid has ten digits
      {"Tavrel.dat.tmp-" + dead, false},
      {"Tavrel.dat.damaged", false},
  };
  for (const Case& c : cases) WriteFile(dir / c.name, "x");
  // A directory and a symlink with matching names must both survive.
  fs::create_directory(dir / ("folder.hxtmp-" + dead));  // only files are temporaries
  ASSERT_EQ(::symlink("Tavrel.dat", (dir / ("link.hxtmp-" + dead)).c_str()), 0);

  EXPECT_EQ(RemoveDeadTemporaries(dir.path()), 2);
  for (const Case& c : cases) EXPECT_EQ(FileExists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(IsDirectory(dir / ("folder.hxtmp-" + dead)));
  EXPECT_TRUE(fs::is_symlink(dir / ("link.hxtmp-" + dead)));
  EXPECT_EQ(ReadFile(dir / "Tavrel.dat"), "x");
  // A missing directory yields 0.
  EXPECT_EQ(RemoveDeadTemporaries(dir / "absent"), 0);
}

TEST(MakeDirs, CreatesParentsAndAcceptsExistingDirectories) {
  TempDir dir;
  EXPECT_TRUE(MakeDirs(dir / "a/b/c"));
  EXPECT_TRUE(IsDirectory(dir / "a/b/c"));
  // Calling again on an existing path still succeeds.
  EXPECT_TRUE(MakeDirs(dir / "a/b/c"));
  EXPECT_TRUE(MakeDir(dir / "a"));
  WriteFile(dir / "plain", "x");
  // A regular file in the way is an error for both calls and is not turned into a directory.
  EXPECT_FALSE(MakeDir(dir / "plain"));
  EXPECT_FALSE(MakeDirs(dir / "plain/sub"));
  EXPECT_FALSE(IsDirectory(dir / "plain"));
}

// Accepted names are single path components with no leading dot, no slash or backslash, no NUL and
// no control bytes. Bytes of 0x80 and above pass, so GBK names are allowed.
TEST(IsSafeFileName, OnlySingleHarmlessComponents) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"SQ", true},
      {"IF2406.DAY", true},
      {"a..b", true},
      {"...", false},      // hidden names are not plain names
      {".hidden", false},
      {"a\x1b[2Jb", false},  // terminal escapes, line breaks, bells: names from a hostile server
      {"a\nb", false},
      {"\x07", false},
      {"a\x7f", false},
      {"a\\b", false},
      {"\xC9\xCF\xC6\xDA", true},  // GBK market name
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/", false},
      {"../etc", false},
      {"/etc/passwd", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeFileName(c.name), c.safe) << '"' << c.name << '"';
}

// ESC, BEL, DEL and backspace vanish while their printable neighbours stay. With multiLine, CR is
// dropped and LF and tab are kept; without it, CRLF collapses to one space and a tab becomes a
// space. A cut of 3 on the four-byte text keeps only 2 bytes, because a third would split the
// second pair.
TEST(CleanServerText, DropsControlsKeepsGbkAndCutsOnCharacters) {
  struct Case {
    std::string in;
    size_t max;
    bool multiLine;
    std::string out;
  } cases[] = {
      {"\x1b]0;pwned\x07title\x1b[2J", 100, false, "]0;pwnedtitle[2J"},
      {"a\r\nb\tc\x7f\x08", 100, true, "a\nb\tc"},
      {"a\r\nb\tc", 100, false, "a b c"},
      {"\xC9\xCF\xBA\xA3", 3, true, "\xC9\xCF"},   // 上海 cut to whole characters
      {"\xC9\x0A", 10, false, "\xC9 "},            // a lead byte before a control is no pair
      {std::string(100000, 'x'), 1024, true, std::string(1024, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanServerText(c.in, c.max, c.multiLine), c.out) << c.in.substr(0, 20);
}

// ---- Program paths ----

using test::EnvGuard;

// Expects root to end in a slash; each directory is root plus a fixed name with its own trailing
// slash.
void ExpectLayoutUnder(const AppPaths& p, const std::string& root) {
  EXPECT_EQ(p.programDir, root);
  EXPECT_EQ(p.dataDir, root + "DATA/");
  EXPECT_EQ(p.systemDir, root + "System/");
  EXPECT_EQ(p.userDir, root + "User/");
  EXPECT_EQ(p.newsDir, root + "News/");
  EXPECT_EQ(p.blockDir, root + "Block/");
  EXPECT_EQ(p.downloadDir, root + "Download/");
  EXPECT_EQ(p.tradeTestDir, root + "TradeTest/");
}

// An explicit root comes first, then a non-empty HALVORIX_HOME, then the program directory. An
// empty variable counts as unset, and a missing trailing slash is added.
TEST(AppPaths, RootOptionBeatsEnvironmentBeatsProgramDirectory) {
  EnvGuard guard("HALVORIX_HOME");
  ::setenv("HALVORIX_HOME", "/from/env", 1);
  ExpectLayoutUnder(AppPaths::Resolve("/from/option", "/prog/"), "/from/option/");
  ExpectLayoutUnder(AppPaths::Resolve("", "/prog/"), "/from/env/");
  ::setenv("HALVORIX_HOME", "", 1);
  ExpectLayoutUnder(AppPaths::Resolve("", "/prog/"), "/prog/");
  ::unsetenv("HALVORIX_HOME");
  ExpectLayoutUnder(AppPaths::Resolve("", "/prog"), "/prog/");
  ExpectLayoutUnder(AppPaths::Resolve("/opt/hx/", "/prog/"), "/opt/hx/");
}

// A relative root is resolved against the current directory.
TEST(AppPaths, RelativeRootGivesAbsoluteDirectories) {
  EnvGuard guard("HALVORIX_HOME");
  ::unsetenv("HALVORIX_HOME");
  AppPaths p = AppPaths::Resolve("rel/root", "/prog/");
  std::string expected = (fs::current_path() / "rel/root").string() + "/";
  ExpectLayoutUnder(p, expected);
}

// Six directories appear under the root, and TradeTest is not among them.
TEST(AppPaths, CreateDirectoriesMakesAllButTheTradeTestDirectory) {
  TempDir dir;
  AppPaths p = AppPaths::UnderRoot(dir / "new/root");
  ASSERT_TRUE(p.CreateDirectories());
  EXPECT_EQ(Names(p.programDir),
            (std::vector<std::string>{"Block", "DATA", "Download", "News", "System", "User"}));
  WriteFile(p.systemDir + "Servers.ini", "keep");
  EXPECT_TRUE(p.CreateDirectories());  // existing directories are no error
  EXPECT_EQ(ReadFile(p.systemDir + "Servers.ini"), "keep");

  WriteFile(dir / "blocked/DATA", "a file where a directory belongs");
  // A regular file at the DATA path makes the call fail.
  EXPECT_FALSE(AppPaths::UnderRoot(dir / "blocked").CreateDirectories());
}

// The sweep covers DATA together with its subdirectories, System, User, Block and News. Download
// and the program directory are left alone, as are temporaries of a live pid and plain data files.
// The return value counts the files removed across all swept directories.
TEST(AppPaths, DeadTemporariesGoFromEveryDataDirectory) {
  TempDir dir;
  AppPaths p = AppPaths::UnderRoot(dir / "root");
  ASSERT_TRUE(p.CreateDirectories());
  const std::string dead = ".hxtmp-" + std::to_string(DeadPid()), live = ".hxtmp-" + std::to_string(::getpid());
  const std::vector<std::string> leftovers = {
      p.dataDir + "Tavrel.dat" + dead, p.dataDir + "SQ/cu2406.DAY" + dead, p.dataDir + "DL/m2409.M05" + dead,
      p.systemDir + "Market.dat" + dead, p.userDir + "Self.typ" + dead, p.blockDir + "Mine.Blk" + dead,
      p.newsDir + "news.lib" + dead};
  const std::vector<std::string> kept = {
      p.dataDir + "SQ/cu2406.DAY", p.dataDir + "SQ/cu2406.M01" + live, p.systemDir + "Formula.sys" + live,
      p.downloadDir + "file" + dead,  // not a data directory
      p.programDir + "halvorix" + dead};
  for (const std::string& f : leftovers) WriteFile(f, "x");
  for (const std::string& f : kept) WriteFile(f, "x");
  EXPECT_EQ(p.RemoveDeadTemporaries(), static_cast<int>(leftovers.size()));
  for (const std::string& f : leftovers) EXPECT_FALSE(FileExists(f)) << f;
  for (const std::string& f : kept) EXPECT_TRUE(FileExists(f)) << f;
}

}  // namespace
}  // namespace hx
