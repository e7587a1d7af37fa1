/*
 * Tests a store of named binary values kept in one file. A hand-built file in the stated layout
 * must load exactly, and values that are set and saved must load back byte for byte. Damaged files
 * must load nothing, and the next save keeps their old bytes as settings.damaged. Each test uses
 * its own temporary directory, builds a store from a path and key, and calls Load, Get, Set, Erase
 * and Save in that order. Further checks cover the 0600 mode of saved files and the order in which
 * environment variables choose the config directory.
 */
#include "base/value_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Key text written after the version; a store opened with another key still loads a file written
// under this one.
const std::string kKey = "Software\\Halvorix1.0\\Settings";

// A complete value file built from its layout: magic, version, key, then
// a counted list of (name, uint32 length, bytes).
std::string GoldenFile() {
  return Bytes()
      .raw("HXVALUES")
      .u32(1)
      .text(kKey)
      .count(3)
      .text("Empty")
      .u32(0)
      .text("NumChart")
      .u32(4)
      .i32(3)
      .text("Period")
      .u32(3)
      .raw(std::string("\x0A\x00\xFF", 3))
      .str();
}

// Keeps only the permission bits, masking off the file-type bits, so the result can be compared
// with 0600; a failed stat is reported as a test failure.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ValueStore, ReadsAHandBuiltFile) {
  TempDir dir;
  WriteFile(dir / "settings", GoldenFile());
  ValueStore store(dir / "settings", kKey);
  ASSERT_EQ(store.Load(), LoadStatus::kOk);
  std::map<std::string, std::string> expected{
      {"Empty", ""}, {"NumChart", Bytes().i32(3).str()}, {"Period", std::string("\x0A\x00\xFF", 3)}};
  // A zero-length value and a binary value holding a zero byte both come back unchanged.
  EXPECT_EQ(store.values(), expected);
  // An absent name gives nullopt, which differs from the "Empty" value that is present but holds
  // no bytes.
  EXPECT_EQ(store.Get("Nope"), std::nullopt);
}

TEST(ValueStore, SavedValuesAreLoadedBackExactly) {
  TempDir dir;
  ValueStore store(dir / "cfg/deeper/settings", kKey);  // directories made on demand
  store.Set("Binary", std::string("\0\1\2\xFF", 4));
  store.Set("Empty", "");
  store.Set("Big", std::string(70000, 'z'));  // beyond the short length forms
  store.Set(std::string(300, 'n'), "long name");
  ASSERT_TRUE(store.Save());

  // Opened with a different key, Load still succeeds and yields the same map, so the key given
  // here does not gate loading.
  ValueStore back(dir / "cfg/deeper/settings", "ignored");
  ASSERT_EQ(back.Load(), LoadStatus::kOk);
  EXPECT_EQ(back.values(), store.values());
  // Erasing, saving and reloading shows that the removal persists while the other values survive.
  back.Erase("Big");
  ASSERT_TRUE(back.Save());
  ValueStore again(dir / "cfg/deeper/settings", kKey);
  ASSERT_EQ(again.Load(), LoadStatus::kOk);
  EXPECT_FALSE(again.Get("Big").has_value());
  EXPECT_EQ(again.Get("Binary"), std::string("\0\1\2\xFF", 4));
}

TEST(ValueStore, MissingFileIsNotDamage) {
  TempDir dir;
  ValueStore store(dir / "settings", kKey);
  // An absent file reports kMissing, not kDamaged, so the later Save leaves no .damaged copy
  // behind.
  EXPECT_EQ(store.Load(), LoadStatus::kMissing);
  EXPECT_TRUE(store.values().empty());
  store.Set("A", "1");
  ASSERT_TRUE(store.Save());
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.damaged"));
}

std::vector<std::pair<std::string, std::string>> DamagedFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  std::string good = GoldenFile();
  // Every proper prefix of the golden file, the empty one included, must count as damage, so each
  // field is checked against the end of the data.
  for (size_t k = 0; k < good.size(); ++k) files.push_back({"cut at " + std::to_string(k), good.substr(0, k)});
  std::string badMagic = good;
  badMagic[2] = 'x';
  files.push_back({"bad magic", badMagic});
  std::string badVersion = good;
  // Byte 8 is the low byte of the little-endian version that follows the eight-byte magic, so the
  // version becomes 2.
  badVersion[8] = 2;
  files.push_back({"other version", badVersion});
  // One extra byte after the last entry is also damage: a load must consume exactly the whole
  // file.
  files.push_back({"trailing byte", good + "!"});
  // A count far beyond what the file holds.
  files.push_back({"huge count",
                   Bytes().raw("HXVALUES").u32(1).text(kKey).u16(0xFFFF).u32(0x7FFFFFFF).text("A").u32(0).str()});
  // A value length running past the end.
  files.push_back({"long value", Bytes().raw("HXVALUES").u32(1).text(kKey).count(1).text("A").u32(1000).raw("abc").str()});
  return files;
}

// Each damaged file loads as kDamaged with no values. The next Save keeps the old bytes unchanged
// in settings.damaged and writes a new file that loads cleanly with the newly set value.
TEST(ValueStore, DamagedFilesLoadNothingAndAreKeptAsideOnSave) {
  for (const auto& [what, bytes] : DamagedFiles()) {
    SCOPED_TRACE(what);
    TempDir dir;
    std::string path = dir / "settings";
    WriteFile(path, bytes);
    ValueStore store(path, kKey);
    EXPECT_EQ(store.Load(), LoadStatus::kDamaged);
    EXPECT_TRUE(store.values().empty());
    store.Set("Period", Bytes().i32(11).str());
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadFile(path + ".damaged"), bytes);
    ValueStore back(path, kKey);
    ASSERT_EQ(back.Load(), LoadStatus::kOk);
    EXPECT_EQ(back.Get("Period"), Bytes().i32(11).str());
  }
}

// Saving over a 0644 file leaves mode 0600, and a store that never loaded also creates its new
// file, in a new directory, with 0600.
TEST(ValueStore, SavedFileIsPrivateEvenWhenTheOldOneWasNot) {
  TempDir dir;
  std::string path = dir / "settings";
  WriteFile(path, GoldenFile());
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ValueStore store(path, kKey);
  ASSERT_EQ(store.Load(), LoadStatus::kOk);
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ModeOf(path), 0600u);

  ValueStore fresh(dir / "new/settings", kKey);
  ASSERT_TRUE(fresh.Save());
  EXPECT_EQ(ModeOf(dir / "new/settings"), 0600u);
}

using test::EnvGuard;

TEST(UserConfigDir, ExplicitDirectoryBeatsXdgBeatsHome) {
  EnvGuard a("HALVORIX_CONFIG_DIR"), b("XDG_CONFIG_HOME"), c("HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  ::setenv("HALVORIX_CONFIG_DIR", "/explicit/cfg", 1);
  // The explicit directory variable wins even though XDG_CONFIG_HOME and HOME are also set.
  EXPECT_EQ(UserConfigDir(), "/explicit/cfg");
  ::unsetenv("HALVORIX_CONFIG_DIR");
  // With the explicit variable unset, XDG_CONFIG_HOME is used with a halvorix subdirectory added.
  EXPECT_EQ(UserConfigDir(), "/xdg/halvorix");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  // An empty XDG_CONFIG_HOME is treated like an unset one, so the path falls back to
  // HOME/.config/halvorix.
  EXPECT_EQ(UserConfigDir(), "/home/someone/.config/halvorix");
}

}  // namespace
}  // namespace hx
