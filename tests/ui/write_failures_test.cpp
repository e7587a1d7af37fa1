// Files a save could not write, and damaged files start-up read past, are
// each said once in one box that names them all.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "qt_app.h"
#include "run_program.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// Answers every message box shown while it lives with `answer` and keeps
// its texts; boxes run event loops of their own, so it polls from a timer.
class BoxWatcher {
 public:
  // Each 5 ms tick looks at the active modal widget and, if it is a message box, records its text
  // and a picture of it, then clicks the requested button. If the box has no such button, the
  // first of its buttons is clicked instead, and if it has none, nothing is clicked.
  explicit BoxWatcher(QMessageBox::StandardButton answer) {
    QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The "seen" property stops a box that is still open on the next tick from being recorded or
      // clicked a second time.
      if (!box || box->property("seen").toBool()) return;
      box->setProperty("seen", true);
      texts.push_back(box->text());
      // The picture is taken before the click closes the box; the first test checks that it is not
      // null.
      shot = box->grab();
      QAbstractButton* button = box->button(answer);
      if (!button) button = box->buttons().value(0);
      if (button) button->click();
    });
    // The timer is a member, so it stops when the watcher is destroyed; the tests put each watcher
    // in its own scope so that it answers only the boxes of one close.
    timer_.start(5);
  }
  // One entry for each box, in the order the boxes appeared; the tests count them to check that
  // the failures come in one box.
  std::vector<QString> texts;
  QPixmap shot;

 private:
  // Declared last, so it is destroyed before the texts and the picture that its handler writes.
  QTimer timer_;
};

class WriteFailuresWindow : public testing::Test {
 protected:
  // root is declared before terminal, so the temporary directory exists before the terminal is
  // built from its path.
  WriteFailuresWindow() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    terminal.app.InitPathsAndSettings();
    InstrumentStore& store = *terminal.app.store;
    // The names are converted to GBK before they are handed to the store.
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{1, "cu2409", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0}});
    // The session is created only after the market and its instrument are in the store.
    terminal.CreateSession();
  }

  test::TempDir root;
  Terminal terminal;
};

// A directory where a file belongs refuses its write, as a full disk or a
// read-only root would.
TEST_F(WriteFailuresWindow, OneBoxNamesEveryFileAndStayingLetsALaterCloseWriteThem) {
  // These are the four files the close writes; the check after the second close expects each of
  // them to be a regular file.
  const std::vector<std::string> blocked = {root / "System/SHFE.Mkt", root / "System/Market.dat",
                                            root / "DATA/Tavrel.dat", root / "settings.dat"};
  // A non-empty directory sits at each file's path, so that file cannot be written there.
  for (const std::string& p : blocked) fs::create_directories(p + "/in-the-way");
  // Setting the period to 5 lets the last check find that value in the written settings.
  terminal.app.settings.period = 5;  // a view setting the close saves
  MainWindow w(terminal);
  w.show();
  // The quit question is always confirmed, so the only boxes the watchers see are failure boxes.
  w.askHook = [](const QString&, const QString&) { return true; };  // "您确认退出系统吗?"

  {
    BoxWatcher stay(QMessageBox::No);
    // Answering No keeps the window open: close returns false and the window stays visible.
    EXPECT_FALSE(w.close());
    ASSERT_EQ(stay.texts.size(), 1u);
    // The single box must name all four blocked paths.
    for (const std::string& p : blocked) EXPECT_TRUE(stay.texts[0].contains(QString::fromStdString(p))) << p;
    EXPECT_FALSE(stay.shot.isNull());
  }
  EXPECT_TRUE(w.isVisible());

  // With the blocking directories gone, the same window's next close can write every file.
  for (const std::string& p : blocked) fs::remove_all(p);
  {
    BoxWatcher none(QMessageBox::No);
    EXPECT_TRUE(w.close());
    // Writing succeeds this time, so no box may appear at all.
    EXPECT_TRUE(none.texts.empty());
  }
  for (const std::string& p : blocked) EXPECT_TRUE(fs::is_regular_file(p)) << p;
  ValueStore saved(root / "settings.dat", RegistrySettings::SettingsKey());
  ASSERT_EQ(saved.Load(), LoadStatus::kOk);
  // The period was written as the same bytes that test::Bytes builds for the int32 5.
  EXPECT_EQ(saved.Get("Period"), test::Bytes().i32(5).str());
}

TEST_F(WriteFailuresWindow, AnswerYesClosesWithOneBox) {
  fs::create_directories(root / "System/Market.dat/in-the-way");
  MainWindow w(terminal);
  w.show();
  w.askHook = [](const QString&, const QString&) { return true; };
  BoxWatcher leave(QMessageBox::Yes);
  // When the answer is Yes, close succeeds even though Market.dat was not written, and exactly one
  // box is still shown.
  EXPECT_TRUE(w.close());
  ASSERT_EQ(leave.texts.size(), 1u);
  EXPECT_TRUE(leave.texts[0].contains(QString::fromStdString(root / "System/Market.dat")));
}

// With 500 paths the text gives their number and keeps the first path (cu1000). It drops the last
// path (cu1499) and stays under 20 lines. A one-path list is still named in full.
TEST(FailedWritesText, ALongListIsShortened) {
  std::vector<std::string> paths;
  for (int i = 0; i < 500; ++i) paths.push_back("/data/DATA/SHFE/cu" + std::to_string(1000 + i) + ".DAY");
  const QString text = FailedWritesText(paths);
  EXPECT_TRUE(text.contains("500"));
  EXPECT_TRUE(text.contains("/data/DATA/SHFE/cu1000.DAY"));
  EXPECT_FALSE(text.contains("/data/DATA/SHFE/cu1499.DAY"));
  EXPECT_LT(text.count('\n'), 20);
  EXPECT_TRUE(FailedWritesText({"/a/Market.dat"}).contains("/a/Market.dat"));
}

TEST(StartProblems, DamagedSettingsAndFormulaFilesAreSaidOnceInOneBox) {
  test::TestApp();
  struct Case {
    const char* what;
    // marketEmpty has a default, so the first four cases give only two flags.
    bool settingsDamaged, userFormulasDamaged, marketEmpty = false;
  };
  for (const Case& c : {Case{"sound", false, false}, Case{"settings", true, false}, Case{"formulas", false, true},
                        Case{"both", true, true}, Case{"empty Market.dat", false, false, true}}) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh directory, so one case's damaged files never reach the next.
    test::TempDir root;
    // A sound Formula.sys is copied in, so that LoadFormulaFiles succeeds in every case.
    test::WriteFile(root / "System/Formula.sys", test::ReadFile(HX_FORMULA_SYS));
    if (c.settingsDamaged) test::WriteFile(root / "settings.dat", "HXVALUES garbage");
    // A formula file in every way but its first int32.
    if (c.userFormulasDamaged)
      test::WriteFile(root / "User/Formula.usr", test::Bytes().i32(-5).i32(1000).i32(0).u16(0xFFFF).str());
    Terminal terminal(root.path(), root.path(), root / "settings.dat", root / "credentials");
    terminal.app.InitPathsAndSettings();
    ASSERT_TRUE(terminal.app.LoadFormulaFiles());
    // Market.dat is emptied only after the formulas are loaded, and the offline load then reads
    // the empty file.
    if (c.marketEmpty) {  // an off-line start over it
      test::WriteFile(root / "System/Market.dat", "");
      terminal.app.store->LoadOffline();
    }
    BoxWatcher boxes(QMessageBox::Ok);
    terminal.ReportStartProblems(nullptr, true);
    // A sound start must show no box; continue skips the checks on the box's content.
    if (!c.settingsDamaged && !c.userFormulasDamaged && !c.marketEmpty) {
      EXPECT_TRUE(boxes.texts.empty());
      continue;
    }
    ASSERT_EQ(boxes.texts.size(), 1u);
    // Each path appears exactly when its own case damaged it, so both a box for one file and a box
    // for all of them are checked.
    EXPECT_EQ(boxes.texts[0].contains(QString::fromStdString(root / "settings.dat")), c.settingsDamaged);
    EXPECT_EQ(boxes.texts[0].contains(QString::fromStdString(root / "User/Formula.usr")), c.userFormulasDamaged);
    EXPECT_EQ(boxes.texts[0].contains(QString::fromStdString(root / "System/Market.dat")), c.marketEmpty);
  }
}

// The real program, started off-line and ended by its timer: with nobody
// to answer a box, the start's damaged files and the shutdown's unwritten
// files go to stderr, each named.
TEST(WriteFailuresProgram, ATimedRunNamesTheFilesOnStderr) {
  // root holds the program's data, and dir holds its config directory and log, outside root.
  test::TempDir root, dir;
  test::Bytes market;
  market.i32(1).text("SHFE").text("SHFE").u8(0).text("").i64(1699999200).i64(1700008200).i64(1700010000)
      .i64(1700031600).count(0);
  // Market.dat and SHFE.Mkt are written readable, so the only problem files are the settings and
  // Tavrel.dat.
  test::WriteFile(root / "System/Market.dat", market.str());
  test::WriteFile(root / "System/SHFE.Mkt",
                  test::Bytes().count(1).u32(0x00000001).fixed("cu", 18).u16(0).fixed("cu2601", 10).u8(0).str());
  test::WriteFile(root / "System/Formula.sys", test::ReadFile(HX_FORMULA_SYS));
  // Unreadable at start and unwritable at the end.
  const std::string settings = dir / "cfg/settings";
  // A directory at the settings path makes it unreadable at start and unwritable at the end.
  fs::create_directories(settings + "/in-the-way");
  fs::create_directories(root / "DATA/Tavrel.dat/in-the-way");
  // The offscreen platform lets the program run with no display. HALVORIX_CONFIG_DIR puts its
  // config under dir/cfg, and TZ is fixed. Everything the program prints goes to halvorix.log.
  const int rc = test::RunProgram({HX_HALVORIX, "--root", root.path(), "--offline", "--quit-after", "1000"},
                                  {"QT_QPA_PLATFORM=offscreen", "HALVORIX_CONFIG_DIR=" + (dir / "cfg"), "TZ=Asia/Shanghai"},
                                  dir / "halvorix.log");
  const std::string log = test::ReadFile(dir / "halvorix.log");
  // The exit code is still 0 despite the failures; the log is printed when a check fails.
  EXPECT_EQ(rc, 0) << log;
  EXPECT_NE(log.find("启动时发现以下文件已损坏"), std::string::npos) << log;
  EXPECT_NE(log.find(settings + ": damaged"), std::string::npos) << log;
  for (const std::string& p : {settings, root / "DATA/Tavrel.dat"})
    EXPECT_NE(log.find("halvorix: cannot write " + p + "\n"), std::string::npos) << p << "\n" << log;
  // The run leaves Market.dat in place as a regular file.
  EXPECT_TRUE(fs::is_regular_file(root / "System/Market.dat"));
}

}  // namespace
}  // namespace hx
