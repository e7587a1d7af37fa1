// A new data directory must just work: it gets the system formulas shipped
// beside the program, and a start clears what killed writers left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/file_util.h"
#include "support/env_guard.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using test::DeadPid;
namespace fs = std::filesystem;

// A formula file holding one system indicator `name`, as the build writes it.
std::string FormulaImage(const std::string& scratch, const char* name) {
  // Builds the library with a real FormulaStore in a scratch directory and returns the saved
  // file's bytes, so tests can compare copies byte for byte.
  EXPECT_TRUE(MakeDirs(scratch + "System"));
  FormulaStore store;
  store.SetDirectories(scratch + "System/", scratch + "User/");
  auto f = CreateFormula(kFormulaIndicator);
  f->name = name;
  f->source = "MA(C,5);";
  f->systemFlag = 1;
  // The formula carries one compiled instruction besides its source text.
  f->code.push_back(FormulaInstruction::WithFloat(65, 5.0f));
  EXPECT_NE(store.Insert(std::move(f), kFormulaIndicator, false), nullptr);
  EXPECT_EQ(store.Save(true), 1);
  return ReadFile(scratch + "System/Formula.sys");
}

struct Outcome {
  bool started = false;
  std::vector<std::string> messages;
  bool hasShipped = false;
};

// Starts the terminal's sequence on `root` for a program living in `programDir`.
Outcome Start(const TempDir& dir, const std::string& root, const std::string& programDir) {
  // Settings and credentials paths point into the test directory.
  Application app(root, programDir, dir / "config/settings", dir / "config/credentials");
  Outcome run;
  StartUpHooks hooks;
  // Formula loading is the application's own, login always ends offline, and messages are
  // collected instead of shown, so the outcome can be checked.
  hooks.loadFormulas = [&] { return app.LoadFormulaFiles(); };
  hooks.runLogin = [] { return LoginOutcome::kOffline; };
  hooks.message = [&](const std::string& m) { run.messages.push_back(m); };
  run.started = app.StartUp(hooks);
  // True only if the formula named SHIPPED was loaded into the application.
  run.hasShipped = app.formulas.Find("SHIPPED", kFormulaIndicator) != nullptr;
  return run;
}

// Writers' temporaries carry ".hxtmp-" in their names, followed by a process id as the last test
// builds them.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".hxtmp-") != std::string::npos) found.push_back(e.path());
  return found;
}

// The installed layout and the build tree: the program's directory and where
// its formulas lie, both below the test's directory.
struct Layout {
  const char* label;
  const char* programDir;
  const char* shipped;
};
// One installed layout, where the formulas lie under share beside bin, and two build-tree layouts
// whose terminal and command-line program directories share one formulas directory.
const Layout kLayouts[] = {
    {"installed", "prefix/bin/", "prefix/share/halvorix/Formula.sys"},
    {"build tree, terminal", "build/src/ui/", "build/formulas/System/Formula.sys"},
    {"build tree, command line", "build/src/cli/", "build/formulas/System/Formula.sys"},
};

TEST(FreshRoot, GetsTheFormulasShippedBesideTheProgram) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.label);
    TempDir dir;
    const std::string image = FormulaImage(dir / "scratch/", "SHIPPED");
    WriteFile(dir / l.shipped, image);
    fs::create_directories(dir / l.programDir);

    // The root does not exist yet; the start must create it, copy the shipped file into its System
    // directory unchanged, leave no temporaries and leave the source as it was.
    const Outcome run = Start(dir, dir / "new/root", dir / l.programDir);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_TRUE(run.hasShipped);
    EXPECT_EQ(ReadFile(dir / "new/root/System/Formula.sys"), image);
    EXPECT_TRUE(Temporaries(dir / "new/root/System").empty());
    EXPECT_EQ(ReadFile(dir / l.shipped), image);
  }
}

TEST(FreshRoot, TheProgramDirectoryAsDefaultRootGetsThemToo) {
  // With HALVORIX_HOME unset and an empty root, the program directory itself becomes the root.
  test::EnvGuard home("HALVORIX_HOME");
  ::unsetenv("HALVORIX_HOME");
  TempDir dir;
  const std::string image = FormulaImage(dir / "scratch/", "SHIPPED");
  WriteFile(dir / "prefix/share/halvorix/Formula.sys", image);
  fs::create_directories(dir / "prefix/bin");

  const Outcome run = Start(dir, "", dir / "prefix/bin/");
  EXPECT_TRUE(run.started);
  EXPECT_TRUE(run.hasShipped);
  EXPECT_EQ(ReadFile(dir / "prefix/bin/System/Formula.sys"), image);
}

TEST(FreshRoot, ARootsOwnFormulaFileIsKept) {
  TempDir dir;
  WriteFile(dir / "prefix/share/halvorix/Formula.sys", FormulaImage(dir / "scratch/", "SHIPPED"));
  fs::create_directories(dir / "prefix/bin");
  // The root already has its own library holding only OWN, so nothing is copied over it and
  // SHIPPED never loads.
  const std::string own = FormulaImage(dir / "root/", "OWN");

  const Outcome run = Start(dir, dir / "root", dir / "prefix/bin/");
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.hasShipped);
  EXPECT_EQ(ReadFile(dir / "root/System/Formula.sys"), own);
}

TEST(FreshRoot, WithoutShippedFormulasTheStartEndsAsBefore) {
  TempDir dir;
  fs::create_directories(dir / "prefix/bin");
  WriteFile(dir / "prefix/share/halvorix/Formula.sys", "");  // an empty file is no formula library
  const Outcome run = Start(dir, dir / "root", dir / "prefix/bin/");
  // Without a usable shipped library the start fails with this one message and creates no
  // System/Formula.sys in the root.
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.messages, std::vector<std::string>{"调入系统公式失败，系统退出！"});
  EXPECT_FALSE(FileExists(dir / "root/System/Formula.sys"));
}

TEST(FreshRoot, AStartRemovesTheTemporariesOfKilledWriters) {
  TempDir dir;
  const std::string root = dir / "root/";
  WriteFile(root + "System/Formula.sys", FormulaImage(dir / "scratch/", "SHIPPED"));
  // A temporary named for a dead process is a leftover; one named for this live process, which
  // could still be writing, must stay.
  const std::string dead = ".hxtmp-" + std::to_string(DeadPid()), live = ".hxtmp-" + std::to_string(::getpid());
  const std::vector<std::string> leftovers = {root + "DATA/Tavrel.dat" + dead, root + "DATA/SQ/cu2406.DAY" + dead,
                                              root + "System/Market.dat" + dead, root + "User/Self.typ" + dead,
                                              root + "Block/Mine.Blk" + dead, root + "News/news.lib" + dead};
  const std::vector<std::string> kept = {root + "DATA/Tavrel.dat", root + "DATA/SQ/cu2406.DAY",
                                         root + "System/Market.dat" + live, root + "News/news.lib"};
  for (const std::string& f : leftovers) WriteFile(f, "half written");
  for (const std::string& f : kept) WriteFile(f, "whole");

  // Leftovers are removed in every data directory listed, while the finished files beside them and
  // the live process's temporary keep their contents.
  EXPECT_TRUE(Start(dir, root, dir / "prefix/bin/").started);
  for (const std::string& f : leftovers) EXPECT_FALSE(FileExists(f)) << f;
  for (const std::string& f : kept) EXPECT_EQ(ReadFile(f), "whole") << f;
}

}  // namespace
}  // namespace hx
