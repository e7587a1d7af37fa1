// Writing the formula files only when the run changed what they hold: an
// unchanged file keeps its bytes, its inode and its time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formula/formula_compiler.h"
#include "formula/formula_store.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// With `withN`, the formula has the parameter N (default 5).
std::unique_ptr<CFormula> Compiled(int32_t kind, const std::string& name, const std::string& text, bool system,
                                   bool withN = false) {
  std::unique_ptr<CFormula> f = CreateFormula(kind);
  f->name = name;
  f->source = text;
  f->systemFlag = system ? 1 : 0;
  if (withN) {
    f->paramCount = 1;
    f->paramNames[0] = "N";
    f->params[0] = {5.0f, 1.0f, 100.0f, 1.0f};
  }
  // Compiles with empty options. A failed compile is reported together with its text, but the
  // formula is still returned, so a case built on broken text fails its expectation instead of
  // aborting.
  EXPECT_EQ(CompileFormula(*f, {}).code, 0) << text;
  return f;
}

// Which file and when it was last replaced.
struct Stamp {
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  bool exists = false;
  // The defaulted equality compares all three fields. A rewrite therefore shows as a new inode or
  // a new mtime, and two missing files compare equal because both are the default Stamp.
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::string& path) {
  struct stat st {};
  // A failed stat, such as on a missing file, gives the default Stamp with exists false.
  if (::stat(path.c_str(), &st) != 0) return {};
  // Nanoseconds since the epoch. For example, tv_sec 2 with tv_nsec 5 gives 2000000005; the cast
  // keeps the product in 64 bits.
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, true};
}

// Back-dates a file so that a rewrite within the same clock tick still shows.
void BackDate(const std::string& path) {
  const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  // Both the access time and the modify time get the same moment. An ASSERT inside a void helper
  // returns only from BackDate, not from the calling test.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A root whose System/Formula.sys holds MA and MACD and whose
// User/Formula.usr holds two indicators and a condition-selection formula,
// read by a store as start-up reads them.
class FormulaFileSave : public ::testing::Test {
 protected:
  FormulaFileSave() {
    // The directories must exist before the writer saves into them.
    std::filesystem::create_directories(System());
    std::filesystem::create_directories(User());
    FormulaStore writer;
    writer.SetDirectories(System(), User());
    writer.Insert(Compiled(kFormulaIndicator, "MA", "MA1:MA(C,N);", true, true), kFormulaIndicator, false);
    writer.Insert(Compiled(kFormulaIndicator, "MACD", "DIFF:EMA(C,12)-EMA(C,26);", true), kFormulaIndicator, false);
    writer.Insert(Compiled(kFormulaIndicator, "MINE", "X:C*2;", false), kFormulaIndicator, false);
    writer.Insert(Compiled(kFormulaIndicator, "OURS", "Y:MA(C,N);", false, true), kFormulaIndicator, false);
    writer.Insert(Compiled(kFormulaExploration, "PICK", "C>O;", false), kFormulaExploration, false);
    // Save(true) writes the system file and returns its count: 2, for MA and MACD. Save(false)
    // then returns 3, for MINE, OURS and PICK.
    EXPECT_EQ(writer.Save(true), 2);
    EXPECT_EQ(writer.Save(false), 3);
    // Each file gets an old mtime, so any later rewrite changes the stamp even within one clock
    // tick.
    BackDate(SystemFile());
    BackDate(UserFile());
  }

  // The trailing slash lets SystemFile and UserFile append the file name by plain concatenation.
  std::string System() const { return root_ / "System/"; }
  std::string User() const { return root_ / "User/"; }
  std::string SystemFile() const { return System() + kFormulaSystemFile; }
  std::string UserFile() const { return User() + kFormulaUserFile; }

  // A store after start-up, as the terminal holds it.
  std::unique_ptr<FormulaStore> StartedStore() {
    auto store = std::make_unique<FormulaStore>();
    store->SetDirectories(System(), User());
    // 5 is the 2 system formulas plus the 3 user formulas that the constructor saved.
    EXPECT_TRUE(store->StartupLoad(std::optional<std::string>(kInitialCommonList)));
    EXPECT_EQ(store->TotalCount(), 5);
    return store;
  }

  // Members are built before the constructor body runs, so root_ already exists when the
  // directories are made.
  TempDir root_;
};

TEST_F(FormulaFileSave, AShutdownWithoutChangesWritesNoFile) {
  struct Case {
    const char* what;
    std::function<void(FormulaStore&)> act;
  };
  const Case cases[] = {
      {"nothing done", [](FormulaStore&) {}},
      // The common list lives in the user's settings, not in the file.
      {"a formula made common and back",
       [](FormulaStore& s) {
         s.SetCommon(s.Find("MINE", kFormulaIndicator), true);
         s.SetCommon(s.Find("MACD", kFormulaIndicator), false);
       }},
      {"an edit that puts the same text back",
       [](FormulaStore& s) {
         CFormula* f = s.Find("OURS", kFormulaIndicator);
         // The text is changed and compiled, then put back and compiled again. Changed must
         // therefore compare what the file would hold, not note that an edit happened.
         f->source = "Y:MA(C,N+1);";
         ASSERT_EQ(CompileFormula(*f, {}).code, 0);
         f->source = "Y:MA(C,N);";
         ASSERT_EQ(CompileFormula(*f, {}).code, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stamps and bytes are taken per case. No case is expected to write, so each case starts
    // from the fixture's files.
    const Stamp user = StampOf(UserFile()), system = StampOf(SystemFile());
    const std::string bytes = ReadFile(UserFile());
    std::unique_ptr<FormulaStore> store = StartedStore();
    c.act(*store);
    // false asks about the user file and true about the system file, matching Save(true) for the
    // system file above.
    EXPECT_FALSE(store->Changed(false));
    EXPECT_FALSE(store->Changed(true));
    // SaveIfChanged returns true here even though it writes nothing, so its result reports success
    // and not whether a write happened.
    EXPECT_TRUE(store->SaveIfChanged(false));
    EXPECT_TRUE(store->SaveIfChanged(true));
    EXPECT_EQ(StampOf(UserFile()), user);
    EXPECT_EQ(StampOf(SystemFile()), system);
    EXPECT_EQ(ReadFile(UserFile()), bytes);
  }
}

TEST_F(FormulaFileSave, EveryKindOfChangeWritesTheFileThatHoldsTheFormula) {
  struct Case {
    const char* what;
    std::function<void(FormulaStore&)> act;
    bool user, system;  // which file must be written
  };
  // Builds a case action that finds the named indicator and applies the change. If the lookup
  // fails, ASSERT_NE returns from the lambda and the change is skipped.
  auto edit = [](const char* name, std::function<void(CFormula&)> change) {
    return [name, change](FormulaStore& s) {
      CFormula* f = s.Find(name, kFormulaIndicator);
      ASSERT_NE(f, nullptr) << name;
      change(*f);
    };
  };
  const Case cases[] = {
      {"a user formula added",
       [](FormulaStore& s) { s.Insert(Compiled(kFormulaIndicator, "NEW", "Z:H-L;", false), kFormulaIndicator, false); },
       true, true},  // both headers hold the store's total count
      {"a user formula removed", [](FormulaStore& s) { s.Remove(s.Find("PICK", kFormulaExploration)); }, true, true},
      {"a user formula replaced",
       [](FormulaStore& s) { s.Insert(Compiled(kFormulaIndicator, "MINE", "X:C*3;", false), kFormulaIndicator, true); },
       true, false},
      {"its text edited and compiled", edit("MINE",
                                            [](CFormula& f) {
                                              f.source = "X:C*4;";
                                              ASSERT_EQ(CompileFormula(f, {}).code, 0);
                                            }),
       true, false},
      {"renamed", edit("MINE", [](CFormula& f) { f.name = "MINE2"; }), true, false},
      {"a parameter's default", edit("OURS", [](CFormula& f) { f.params[0].defaultValue = 7.0f; }), true, false},
      {"its group renamed", edit("OURS", [](CFormula& f) { f.groupName = "G2"; }), true, false},
      {"its description", edit("OURS", [](CFormula& f) { f.description = "d"; }), true, false},
      {"a password set", edit("OURS", [](CFormula& f) { f.passwordHash = PasswordHash("pw"); }), true, false},
      {"a system formula edited", edit("MA", [](CFormula& f) { f.params[0].defaultValue = 6.0f; }), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Back-dating again is needed because the restore at the end of the previous case wrote both
    // files with the current time.
    BackDate(UserFile());
    BackDate(SystemFile());
    const Stamp user = StampOf(UserFile()), system = StampOf(SystemFile());
    const std::string userBytes = ReadFile(UserFile()), systemBytes = ReadFile(SystemFile());
    {
      std::unique_ptr<FormulaStore> store = StartedStore();
      c.act(*store);
      EXPECT_EQ(store->Changed(false), c.user);
      EXPECT_EQ(store->Changed(true), c.system);
      EXPECT_TRUE(store->SaveIfChanged(false));
      EXPECT_TRUE(store->SaveIfChanged(true));
      // A differing stamp is how a write is detected; an unchanged stamp means the file was left
      // alone.
      EXPECT_EQ(StampOf(UserFile()) != user, c.user);
      EXPECT_EQ(StampOf(SystemFile()) != system, c.system);

      // Written once: the files now hold the change.
      EXPECT_FALSE(store->Changed(false));
      // After a successful save, the store treats both files as matching its contents.
      EXPECT_FALSE(store->Changed(true));
      const Stamp written = StampOf(UserFile());
      BackDate(UserFile());
      const Stamp backDated = StampOf(UserFile());
      // Back-dating must not replace the file, so the next comparison can see whether the save
      // touched it.
      EXPECT_EQ(backDated.inode, written.inode);
      EXPECT_TRUE(store->SaveIfChanged(false));
      // An equal stamp proves the second save wrote nothing, because an earlier write is already
      // in sync.
      EXPECT_EQ(StampOf(UserFile()), backDated);
    }
    // Put the files back for the next case.
    WriteFile(UserFile(), userBytes);
    WriteFile(SystemFile(), systemBytes);
  }
}

TEST_F(FormulaFileSave, ADamagedUserFileIsStillSetAsideAndRewritten) {
  // The first 30 bytes of a valid file make a truncated, unreadable copy.
  const std::string damaged = ReadFile(UserFile()).substr(0, 30);
  WriteFile(UserFile(), damaged);
  auto store = std::make_unique<FormulaStore>();
  store->SetDirectories(System(), User());
  ASSERT_TRUE(store->StartupLoad(std::optional<std::string>(kInitialCommonList)));
  // A store that read a damaged file counts as changed, so a save will replace it.
  EXPECT_TRUE(store->Changed(false));
  EXPECT_TRUE(store->SaveIfChanged(false));
  // The damaged bytes survive unchanged beside the rewritten file.
  EXPECT_EQ(ReadFile(UserFile() + ".damaged"), damaged);
  FormulaStore back;
  // The rewritten file loads without error and holds no formulas.
  EXPECT_EQ(back.Load(UserFile()), 0);
  EXPECT_TRUE(back.LastError().empty()) << back.LastError();
}

// A second damaged user file while the first damaged copy is still there:
// both copies stay, neither is replaced by the empty store.
TEST_F(FormulaFileSave, ASecondDamagedUserFileKeepsBothCopies) {
  const std::string good = ReadFile(UserFile());
  // Two different cut lengths, 30 and 41, make the two damaged copies distinguishable.
  const std::string first = good.substr(0, 30), second = good.substr(0, 41);
  WriteFile(UserFile() + ".damaged", first);
  WriteFile(UserFile(), second);
  auto store = std::make_unique<FormulaStore>();
  store->SetDirectories(System(), User());
  ASSERT_TRUE(store->StartupLoad(std::optional<std::string>(kInitialCommonList)));
  EXPECT_TRUE(store->SaveIfChanged(false));
  EXPECT_EQ(ReadFile(UserFile() + ".damaged"), first);
  // The existing ".damaged" copy is not overwritten; the new one gets the next numbered name.
  EXPECT_EQ(ReadFile(UserFile() + ".damaged.2"), second);
}

TEST_F(FormulaFileSave, WithoutUserFormulasNoUserFileIsMade) {
  // Only the system file remains, so start-up finds no user formulas.
  std::filesystem::remove(UserFile());
  std::unique_ptr<FormulaStore> store = std::make_unique<FormulaStore>();
  store->SetDirectories(System(), User());
  ASSERT_TRUE(store->StartupLoad(std::optional<std::string>(kInitialCommonList)));
  EXPECT_TRUE(store->SaveIfChanged(false));
  // With nothing to store, no empty user file is created.
  EXPECT_FALSE(std::filesystem::exists(UserFile()));

  store->Insert(Compiled(kFormulaIndicator, "NEW", "Z:H-L;", false), kFormulaIndicator, false);
  EXPECT_TRUE(store->SaveIfChanged(false));
  FormulaStore back;
  // The first user formula makes the save create the file, which then loads exactly 1 formula.
  EXPECT_EQ(back.Load(UserFile()), 1);
  EXPECT_NE(back.Find("NEW", kFormulaIndicator), nullptr);
}

// Without start-up nothing is known of the files: a save writes.
TEST_F(FormulaFileSave, AStoreThatReadNoFilesWrites) {
  const Stamp before = StampOf(UserFile());
  FormulaStore store;
  store.SetDirectories(System(), User());
  // A store that never ran StartupLoad reports Changed as true, even with nothing inserted.
  EXPECT_TRUE(store.Changed(false));
  EXPECT_TRUE(store.SaveIfChanged(false));
  // The fixture's existing user file is replaced, even though the store holds no formulas.
  EXPECT_NE(StampOf(UserFile()), before);
  FormulaStore back;
  EXPECT_EQ(back.Load(UserFile()), 0);
  // The written empty file is still valid and loads 0 formulas without an error.
  EXPECT_TRUE(back.LastError().empty());
}

}  // namespace
}  // namespace hx
