// Pages through the real main window: "保存布局(&A)" and "调入布局(&D)" bring
// back the same windows with their instruments, periods and placement; a
// damaged page changes nothing; "default.pag" is opened at start and written
// at exit.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/page_file.h"
#include "app/startup.h"
#include "base/gbk.h"
#include "frame_fixture.h"
#include "qt_app.h"
#include "run_program.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "ui/chart_window.h"
#include "ui/main_window.h"
#include "ui/quote_list_window.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

using test::Command;
using test::Key;

// One visible sub-window as compared across saving and loading a page.
struct Shown {
  std::string what;  // "list BLOCK" or "chart CODE PERIOD"
  bool maximised;
  QRect rect;        // for windows shown normal
};

// Walks the sub-windows in creation order and skips hidden ones, so a reopened page must recreate
// its windows in the order they were saved.
std::vector<Shown> Windows(MainWindow& w) {
  std::vector<Shown> out;
  for (QMdiSubWindow* sub : w.mdiArea()->subWindowList(QMdiArea::CreationOrder)) {
    if (sub->isHidden()) continue;
    // A maximised window gets an empty QRect, so its maximised geometry, which depends on the MDI
    // area's size, is not compared.
    Shown s{"", sub->isMaximized(), sub->isMaximized() ? QRect() : sub->geometry()};
    // A list is named by its block, converted from GBK to UTF-8, or by an empty name when it has
    // no block.
    if (auto* list = qobject_cast<QuoteListWindow*>(sub->widget()))
      s.what = "list " + (list->list().block() ? GbkToUtf8(list->list().block()->name) : std::string());
    else if (auto* chart = qobject_cast<ChartWindow*>(sub->widget()))
      s.what = "chart " + std::string(chart->instrument().Code()) + " " + std::to_string(chart->period());
    out.push_back(s);
  }
  return out;
}

// Linear search for the sub-window holding the widget; null if there is none.
QMdiSubWindow* SubOf(MainWindow& w, QWidget* widget) {
  for (QMdiSubWindow* sub : w.mdiArea()->subWindowList())
    if (sub->widget() == widget) return sub;
  return nullptr;
}

class PageWindow : public test::FrameFixture {
 protected:
  // A quote list on the second block, a chart of cu2409 in period 5 and a
  // maximised chart of m2409 in period 10, each first placed normal.
  void Arrange(MainWindow& w) {
    // Fails only Arrange, not the test, if the fixture did not load the formulas the charts are
    // opened with.
    ASSERT_TRUE(formulasLoaded);
    // The main window is sized and shown so the sub-window geometries set below take effect.
    w.resize(1000, 700);
    w.show();
    QuoteListWindow* list = w.OpenQuoteList(true);
    list->NextBlock();
    QMdiSubWindow* listSub = SubOf(w, list);
    // showNormal comes before setGeometry so the rectangle set is the window's normal one.
    listSub->showNormal();
    listSub->setGeometry(10, 20, 420, 300);
    ChartWindow* a = w.OpenChart(terminal.app.store->FindByCode("cu2409"), 5, true);
    QMdiSubWindow* aSub = SubOf(w, a);
    aSub->showNormal();
    aSub->setGeometry(200, 100, 500, 320);
    ChartWindow* b = w.OpenChart(terminal.app.store->FindByCode("m2409"), 10, true);
    QMdiSubWindow* bSub = SubOf(w, b);
    bSub->showNormal();
    // Given a normal rectangle before it is maximised, so the page must carry both that rectangle
    // and the maximised state.
    bSub->setGeometry(60, 40, 450, 350);
    bSub->showMaximized();
    // Lets the pending show and resize events run before the layout is read.
    QApplication::processEvents();
  }

  void CloseAll(MainWindow& w) {
    // processEvents afterwards lets the closes finish before the window list is checked.
    for (QMdiSubWindow* sub : w.mdiArea()->subWindowList()) sub->close();
    QApplication::processEvents();
  }

};

TEST_F(PageWindow, SavedPageReopensTheSameWindows) {
  MainWindow w(terminal);
  std::vector<QString> messages;
  // Collects the texts of message boxes instead of showing them.
  w.messageHook = [&](const QString&, const QString& text) { messages.push_back(text); };
  Arrange(w);
  const std::vector<Shown> before = Windows(w);
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[1].what, "chart cu2409 5");
  EXPECT_TRUE(before[2].maximised);

  const QString path = QString::fromStdString(root / "User/two-charts.pag");
  // Answers the file dialog with the same path for both saving and opening.
  w.pageFileHook = [&](bool) { return path; };
  Command(w, "保存布局(&A)")->trigger();
  std::string saved = test::ReadFile(path.toStdString());
  ASSERT_FALSE(saved.empty());

  CloseAll(w);
  EXPECT_TRUE(Windows(w).empty());
  Command(w, "调入布局(&D)")->trigger();
  QApplication::processEvents();
  // Loading the page raised no message.
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();

  const std::vector<Shown> after = Windows(w);
  ASSERT_EQ(after.size(), before.size());
  // Compared index by index, which relies on the creation order Windows walks.
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].what, before[i].what) << i;
    EXPECT_EQ(after[i].maximised, before[i].maximised) << i;
    EXPECT_EQ(after[i].rect, before[i].rect) << i;
  }
  // The maximised chart is in front.
  QMdiSubWindow* active = w.mdiArea()->activeSubWindow();
  ASSERT_TRUE(active);
  auto* front = qobject_cast<ChartWindow*>(active->widget());
  ASSERT_TRUE(front);
  EXPECT_EQ(front->instrument().Code(), "m2409");
  EXPECT_TRUE(active->isMaximized());

  // Saved again, the page is the same to the byte: columns, block, chart
  // settings and the maximised chart's normal rectangle came back too.
  const QString again = QString::fromStdString(root / "User/again.pag");
  // SavePage writes straight to the path without asking for a file.
  ASSERT_TRUE(w.SavePage(again));
  EXPECT_EQ(test::ReadFile(again.toStdString()), saved);
}

TEST_F(PageWindow, DamagedPageLeavesWindowsAndFileAlone) {
  MainWindow w(terminal);
  std::vector<QString> messages;
  w.messageHook = [&](const QString&, const QString& text) { messages.push_back(text); };
  Arrange(w);
  const QString path = QString::fromStdString(root / "User/good.pag");
  ASSERT_TRUE(w.SavePage(path));
  const std::string good = test::ReadFile(path.toStdString());
  // Snapshot of the sub-window pointers, to check later that no window is closed, added or
  // replaced.
  const std::vector<QMdiSubWindow*> open = [&] {
    std::vector<QMdiSubWindow*> v;
    for (QMdiSubWindow* s : w.mdiArea()->subWindowList()) v.push_back(s);
    return v;
  }();

  const std::string bad = root / "User/bad.pag";
  // Three damaged variants: the file cut short by one byte; bytes 20 to 23 overwritten with the
  // 32-bit value 9; and the first 16 bytes followed by the largest signed 32-bit value.
  const std::vector<std::string> damaged = {
      good.substr(0, good.size() - 1),
      good.substr(0, 20) + std::string("\x09\x00\x00\x00", 4) + good.substr(24),  // unknown kind 9
      test::Bytes().raw(good.substr(0, 16)).i32(0x7FFFFFFF).str(),
  };
  for (const std::string& bytes : damaged) {
    test::WriteFile(bad, bytes);
    messages.clear();
    EXPECT_FALSE(w.OpenPage(QString::fromStdString(bad)));
    QApplication::processEvents();
    // Exactly one message per damaged file, containing "已损坏".
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("已损坏")) << messages[0].toStdString();
    // The damaged file is left exactly as written.
    EXPECT_EQ(test::ReadFile(bad), bytes);
    std::vector<QMdiSubWindow*> now;
    for (QMdiSubWindow* s : w.mdiArea()->subWindowList()) now.push_back(s);
    EXPECT_EQ(now, open);
  }
  // A page that is not there: nothing happens.
  messages.clear();
  // A missing file returns false with no message and leaves the three windows open.
  EXPECT_FALSE(w.OpenPage(QString::fromStdString(root / "User/none.pag")));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Windows(w).size(), 3u);
}

TEST(PageWindowEmptyStore, OpeningIsRefusedWithoutInstruments) {
  test::TempDir root;
  Terminal terminal(root.path(), root.path(), root / "settings.dat", root / "credentials");
  test::TestApp();
  terminal.app.InitPathsAndSettings();
  terminal.CreateSession();
  MainWindow w(terminal);
  std::vector<QString> messages;
  w.messageHook = [&](const QString&, const QString& text) { messages.push_back(text); };
  bool asked = false;
  // Records whether opening ever reached the file dialog.
  w.pageFileHook = [&](bool) {
    asked = true;
    return QString();
  };
  Command(w, "调入布局(&D)")->trigger();
  // The refusal comes before any file is asked for.
  EXPECT_FALSE(asked);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "当前品种个数为0，不能调入页面！");
}

TEST_F(PageWindow, DefaultPageIsWrittenAtExitAndADamagedOneIsKeptAside) {
  // Saving on exit is switched on, and default.pag starts out as junk.
  terminal.app.settings.option.v[kOptionSavePageOnExit] = 1;
  const std::string path = root / "User/default.pag";
  test::WriteFile(path, "not a page");
  {
    MainWindow w(terminal);
    std::vector<QString> messages;
    w.messageHook = [&](const QString&, const QString& text) { messages.push_back(text); };
    // The damaged default page is reported once and a quote list is opened in its place; the file
    // is not touched yet.
    w.OpenDefaultPage();
    ASSERT_EQ(messages.size(), 1u);  // said once
    EXPECT_TRUE(messages[0].contains("default.pag")) << messages[0].toStdString();
    EXPECT_EQ(Windows(w).size(), 1u);  // a quote list instead
    EXPECT_EQ(test::ReadFile(path), "not a page");
    Arrange(w);
    // Closing writes default.pag; the junk file ends up copied at the same path plus ".damaged".
    w.CloseWithoutQuestion();
  }
  EXPECT_EQ(test::ReadFile(path + ".damaged"), "not a page");
  CLayout page;
  std::string error;
  ASSERT_TRUE(DecodePage(test::ReadFile(path), page, error)) << error;
  std::vector<std::string> codes;
  for (const CLayoutItem& item : page.items) codes.push_back(item.instrument.code);
  // Two items with empty codes, then the two charts.
  EXPECT_EQ(codes, (std::vector<std::string>{"", "", "cu2409", "m2409"}));
  // The last item keeps the maximised state.
  EXPECT_EQ(page.items.back().placement.showCmd, kShowMaximized);

  // Opened at the next start of the window.
  MainWindow again(terminal);
  again.OpenDefaultPage();
  std::vector<std::string> what;
  for (const Shown& s : Windows(again)) what.push_back(s.what);
  EXPECT_EQ(what.size(), 3u);
  // The last window shown is the m2409 chart in period 10.
  EXPECT_EQ(what.back(), "chart m2409 10");
}

// The real program: with both options on, a chart opened in one run is
// written to "default.pag" at its end and is there again in the next run.
TEST(PageProgram, DefaultPageCarriesTheChartsAcrossARestart) {
  // root holds the market and formula files; dir holds the config directory and the run logs.
  test::TempDir root, dir;
  test::Bytes market;
  // One market written field by field with test::Bytes.
  market.i32(1).text("SHFE").text("SHFE").u8(0).text("").i64(1699999200).i64(1700008200).i64(1700010000)
      .i64(1700031600).count(0);
  test::WriteFile(root / "System/Market.dat", market.str());
  // SHFE.Mkt with a single instrument, cu2601.
  test::WriteFile(root / "System/SHFE.Mkt",
                  test::Bytes().count(1).u32(0x00000001).fixed("cu", 18).u16(0).fixed("cu2601", 10).u8(0).str());
  test::WriteFile(root / "System/Formula.sys", test::ReadFile(HX_FORMULA_SYS));
  // Offscreen platform, a config directory under dir, and a fixed time zone for both runs.
  const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HALVORIX_CONFIG_DIR=" + (dir / "cfg"),
                                        "TZ=Asia/Shanghai"};
  // The options are set the way the options page stores them.
  {
    fs::create_directories(dir / "cfg");
    // A Terminal on the same config files sets and saves both page options, as the options page
    // would.
    Terminal t(root.path(), root.path(), dir / "cfg/settings", dir / "cfg/credentials");
    t.app.InitPathsAndSettings();
    t.app.settings.option.v[kOptionSavePageOnExit] = 1;
    t.app.settings.option.v[kOptionOpenPageAtStart] = 1;
    ASSERT_TRUE(t.app.SaveAllSettings());
  }
  // The first run opens a cu2601 chart in period 5 and quits on its own; a non-zero exit prints
  // its log.
  int rc = test::RunProgram({HX_HALVORIX, "--root", root.path(), "--offline", "--chart", "cu2601", "--period", "5",
                             "--quit-after", "1500"},
                            env, dir / "first.log");
  ASSERT_EQ(rc, 0) << test::ReadFile(dir / "first.log");
  CLayout page;
  std::string error;
  // The exit wrote a decodable page whose last item is that chart.
  ASSERT_TRUE(DecodePage(test::ReadFile(root / "User/default.pag"), page, error)) << error;
  ASSERT_FALSE(page.items.empty());
  EXPECT_EQ(page.items.back().instrument.code, "cu2601");
  EXPECT_EQ(page.items.back().period, 5);

  // Started again without --chart: the chart comes from the page, and the
  // exit writes it again.
  rc = test::RunProgram({HX_HALVORIX, "--root", root.path(), "--offline", "--quit-after", "1500"}, env,
                        dir / "second.log");
  ASSERT_EQ(rc, 0) << test::ReadFile(dir / "second.log");
  ASSERT_TRUE(DecodePage(test::ReadFile(root / "User/default.pag"), page, error)) << error;
  bool chart = false;
  // Any cu2601 chart item counts, since the page also holds other windows.
  for (const CLayoutItem& item : page.items) chart |= item.kind == kPageChart && item.instrument.code == "cu2601";
  EXPECT_TRUE(chart) << test::ReadFile(dir / "second.log");
}

}  // namespace
}  // namespace hx
