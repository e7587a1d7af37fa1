// Closing the terminal writes "Formula.usr" only when the run changed the
// user's formulas.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "formula/formula_compiler.h"
#include "formula/formula_store.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"

namespace hx {
namespace {

// A compile error (non-zero code) is reported as a test failure, but the formula is still returned
// and inserted.
std::unique_ptr<CFormula> Indicator(const std::string& name, const std::string& text, bool system) {
  std::unique_ptr<CFormula> f = CreateFormula(kFormulaIndicator);
  f->name = name;
  f->source = text;
  f->systemFlag = system ? 1 : 0;
  EXPECT_EQ(CompileFormula(*f, {}).code, 0) << text;
  return f;
}

// A write that replaces the file changes the inode, and one that writes in place changes the
// modification time, so a difference in either field counts as written.
struct Stamp {
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::string& path) {
  struct stat st {};
  // A missing file gives the zero stamp, which also differs from any real stamp.
  if (::stat(path.c_str(), &st) != 0) return {};
  // Nanoseconds since the epoch: for example, 978307200 s and 0 ns give 978307200000000000.
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

TEST(FormulaShutdown, TheUserFileIsWrittenOnlyAfterAChange) {
  test::TestApp();
  test::TempDir root;
  {
    // The files an earlier run left behind, dated long ago.
    FormulaStore writer;
    writer.SetDirectories(root / "System/", root / "User/");
    std::filesystem::create_directories(root / "System");
    std::filesystem::create_directories(root / "User");
    writer.Insert(Indicator("SYS", "A:C;", true), kFormulaIndicator, false);
    writer.Insert(Indicator("MINE", "B:C*2;", false), kFormulaIndicator, false);
    ASSERT_EQ(writer.Save(true), 1);
    // Both saves, once with true and once with false, must report 1, so that the System and User
    // files exist before any case runs.
    ASSERT_EQ(writer.Save(false), 1);
  }
  const std::string userFile = root / "User/Formula.usr";
  struct Case {
    const char* what;
    std::function<void(FormulaStore&)> act;
    bool written;
  };
  const Case cases[] = {
      {"no change", [](FormulaStore&) {}, false},
      {"a formula added",
       [](FormulaStore& s) { s.Insert(Indicator("NEW", "HL:H-L;", false), kFormulaIndicator, false); }, true},
      {"a formula edited in place",
       [](FormulaStore& s) {
         CFormula* f = s.Find("MINE", kFormulaIndicator);
         ASSERT_NE(f, nullptr);
         f->description = "changed";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is back-dated before every case, so a rewrite shows even when it lands in the same
    // clock tick as the previous one.
    const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, userFile.c_str(), old, 0), 0);
    const Stamp before = StampOf(userFile);
    Terminal terminal(root.path(), root.path(), root / "settings.dat", root / "credentials");
    terminal.app.InitPathsAndSettings();
    ASSERT_TRUE(terminal.app.LoadFormulaFiles());
    terminal.CreateSession();
    c.act(terminal.app.formulas);
    {
      // The window exists only for this block. Its close without a question is the shutdown that
      // may write Formula.usr.
      MainWindow w(terminal);
      w.CloseWithoutQuestion();
    }
    // For "no change" the stamp must stay equal; for an added or edited formula it must differ.
    EXPECT_EQ(!(StampOf(userFile) == before), c.written);
    // Reloading from disk must match memory in MINE's description and in the total count. This
    // shows both that a skipped write lost nothing and that a real write carried the change.
    FormulaStore back;
    back.SetDirectories(root / "System/", root / "User/");
    ASSERT_TRUE(back.StartupLoad(std::optional<std::string>(kInitialCommonList)));
    const CFormula* mine = back.Find("MINE", kFormulaIndicator);
    ASSERT_NE(mine, nullptr);
    const CFormula* want = terminal.app.formulas.Find("MINE", kFormulaIndicator);
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(mine->description, want->description);
    EXPECT_EQ(back.TotalCount(), terminal.app.formulas.TotalCount());
  }
}

}  // namespace
}  // namespace hx
