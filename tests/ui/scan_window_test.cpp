// "条件选股": a condition built through the widgets and scanned on the
// window's thread agrees with the core's scan; stopping keeps what was found;
// the hits become a block of "自选板块" that the quote lists see; the
// condition dialog refuses what is not a condition; a hit opens its chart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeWidget>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "analysis/condition_evaluator.h"
#include "analysis/condition_scan.h"
#include "app/formula_environment.h"
#include "chart/condition_marks.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "marketdata/block.h"
#include "marketdata/period_series.h"
#include "marketdata/series_file.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/chart_window.h"
#include "ui/main_window.h"
#include "ui/quote_list_window.h"
#include "ui/scan_condition_dialog.h"
#include "ui/scan_window.h"
#include "ui/terminal.h"
#include "recording_sender.h"

namespace hx::test {
namespace {

// Two markets; five instruments with 300 day bars of waves of different
// lengths (MACD crosses a few times, or more than ten times for the
// shortest), one flat (DIF and DEA never cross),
// one without bars.
class ScanWindowTest : public testing::Test {
 protected:
  // Both data roots point into the temporary directory, so every store file written below lands
  // there. Instrument keys put 0 or 1 in the top byte to separate the two markets' codes.
  ScanWindowTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    TestApp();
    terminal.app.InitPathsAndSettings();
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}, {Utf8ToGbk("大连商品"), "DCE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{(0u << 24) | 1, "cu2409", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0},
                                       {(0u << 24) | 2, "al2409", Utf8ToGbk("沪铝"), 0, 0, 100, 100, 0},
                                       {(0u << 24) | 3, "zn2409", Utf8ToGbk("沪锌"), 0, 0, 100, 100, 0},
                                       {(0u << 24) | 4, "ni2409", Utf8ToGbk("沪镍"), 0, 0, 100, 100, 0},
                                       {(1u << 24) | 1, "m2409", Utf8ToGbk("豆粕"), 0, 0, 100, 100, 0},
                                       {(1u << 24) | 2, "c2409", Utf8ToGbk("玉米"), 0, 0, 100, 100, 0},
                                       {(1u << 24) | 3, "a2409", Utf8ToGbk("豆一"), 0, 0, 100, 100, 0}});
    // struct tm counts years from 1900 and months from 0, so 124/0/2 is 2 January 2024. MakeLocal
    // turns it into that day's local midnight, the time of bar 0.
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    day0 = MakeLocal(tm);
    int wave = 0;
    // The wave lengths are 3, 8, 13, 18 and 23 for cu, al, ni, m and c in that order. A sine of
    // i/length repeats every 2π·length days, so cu's cycle of about 19 days crosses most often.
    // The 0.02-per-day drift keeps the series from repeating exactly. zn2409 is deliberately left
    // out and gets no file.
    for (const char* code : {"cu2409", "al2409", "ni2409", "m2409", "c2409"}) {
      const double length = 3 + 5 * wave++;
      WriteDays(code, [length](int i) { return 100 + 10 * std::sin(i / length) + 0.02 * i; });
    }
    // A constant close of 100 gives every bar the same values, so the MACD lines stay flat.
    WriteDays("a2409", [](int) { return 100.0; });
    terminal.CreateSession();
    // Records whether the system formula file yielded at least one formula. Every test asserts
    // this first, since MACD and the other formulas come from it.
    formulasLoaded = terminal.app.formulas.Load(HX_FORMULA_SYS) > 0;
  }

  template <typename F>
  void WriteDays(const char* code, F close) {
    const InstrumentInfo* inst = terminal.app.store->FindByCode(code);
    ASSERT_NE(inst, nullptr);
    // 300 consecutive calendar days from day0, weekends included. Open equals close and high/low
    // are one above and below, so only the close varies.
    KLineSeries day(kPeriodDay, 0);
    for (int i = 0; i < 300; ++i) {
      KLineRecord r;
      r.time = static_cast<int32_t>(day0 + 86400LL * i);
      const float c = static_cast<float>(close(i));
      r.open = c;
      r.high = c + 1;
      r.low = c - 1;
      r.close = c;
      r.volume = 100;
      day.Append(r);
    }
    // The file goes exactly where the store looks for this instrument's day series. Its directory
    // is created first so the save has somewhere to write.
    const std::string path = SeriesPath(*terminal.app.store, *inst, kPeriodDay);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(SaveSeries(path, day));
  }

  // Polls `done`, processing events in 20 ms slices between checks, so the window's work can
  // progress. It gives up after 120 s and returns false, so the caller's ASSERT fails instead of
  // the test hanging.
  static bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > 120000) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  static QPushButton* DialogButton(ScanConditionDialog& d, QDialogButtonBox::StandardButton which) {
    auto* box = d.findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
  }

  // Searches the second level of the formula tree only, comparing the first space-separated word
  // of each item's text with `name`. A miss is recorded with ADD_FAILURE and the caller carries
  // on.
  static void ChooseFormula(ScanConditionDialog& d, const QString& name) {
    for (int k = 0; k < d.formulaTree()->topLevelItemCount(); ++k) {
      QTreeWidgetItem* top = d.formulaTree()->topLevelItem(k);
      for (int i = 0; i < top->childCount(); ++i)
        if (top->child(i)->text(0).section(' ', 0, 0) == name) {
          d.formulaTree()->setCurrentItem(top->child(i));
          return;
        }
    }
    ADD_FAILURE() << "no formula " << name.toStdString();
  }

  // Types into an editable box, key by key.
  static void Type(QComboBox* box, const QString& text) {
    // Select-all followed by Backspace empties the box as a user would. Each character then goes
    // in as its own key press carrying the text, so the line edit's editing signals fire as in
    // real typing.
    box->lineEdit()->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(box->lineEdit(), &erase);
    for (QChar ch : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(box->lineEdit(), &press);
    }
  }

  static void Mouse(QWidget* w, QEvent::Type type, QPoint at) {
    // A press or double click has the left button both as the cause and as held; a release reports
    // no button still held.
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }

  // MACD's DIF crossing above DEA, chosen as a user would.
  static void MacdGoldenCross(ScanConditionDialog& d) {
    // The line is chosen before the operator and the value, the order a user follows in the
    // dialog.
    ChooseFormula(d, "MACD");
    d.lineBox()->setCurrentIndex(d.lineBox()->findText("指标线DIF"));
    d.operatorBox()->setCurrentIndex(d.operatorBox()->findText("上穿"));
    Type(d.value1Box(), "DEA");
    DialogButton(d, QDialogButtonBox::Ok)->click();
  }

  // Checks every market, so the scan covers all seven instruments of both.
  static void CheckAll(QTreeWidget* list) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setCheckState(0, Qt::Checked);
  }

  // A window with the MACD condition over both markets from 2024-03-01 to 2024-09-30.
  void Prepare(ScanWindow& w) {
    // The hook is installed before the click, so the dialog the click opens is filled in by
    // MacdGoldenCross instead of waiting for a user.
    w.conditionDialogHook = MacdGoldenCross;
    w.button("addCondition")->click();
    CheckAll(w.marketList());
    w.fromEdit()->setDate(QDate(2024, 3, 1));
    w.toEdit()->setDate(QDate(2024, 9, 30));
  }

  // The condition (MACD's golden cross when none) over the same range
  // through the core, on one worker.
  std::vector<ScanResult> CoreScan(const std::vector<const InstrumentInfo*>& list, bool success,
                                   const CCondition* given = nullptr) {
    const CFormula* macd = terminal.app.formulas.Find("MACD", kFormulaIndicator);
    EXPECT_NE(macd, nullptr);
    CCondition c;
    c.kind = kFormulaIndicator;
    c.formula = macd;
    c.formulaName = "MACD";
    c.paramCount = 3;
    c.params[0] = 12;
    c.params[1] = 26;
    c.params[2] = 9;
    c.test.line = 0;
    c.test.op = kOpCrossUp;
    c.test.value1IsLine = 1;
    c.test.value1 = 1;
    if (given) c.CopyFrom(*given);
    ScanOptions o;
    // From local midnight on 1 March to the last second of 30 September (midnight plus 86399 s),
    // covering both whole days.
    o.start = QDateTime(QDate(2024, 3, 1), QTime(0, 0)).toSecsSinceEpoch();
    o.end = QDateTime(QDate(2024, 9, 30), QTime(0, 0)).toSecsSinceEpoch() + 86399;
    o.successTest = success;
    // n = 5 and r = 3 match the success bar and rate values set through the widgets in the
    // success-rate test.
    o.n = 5;
    o.r = 3;
    InstrumentStore& store = *terminal.app.store;
    // The loader receives a const instrument, but LoadPeriodSeries takes a mutable one, hence the
    // const_cast.
    const SeriesLoader loader = [&store](const InstrumentInfo& inst, int32_t period) {
      return std::shared_ptr<const KLineSeries>(
          LoadPeriodSeries(store, const_cast<InstrumentInfo&>(inst), period, 0, PeriodSettings{}));
    };
    StoreFormulaEnvironment env(&store, &terminal.app.formulas, "", PeriodSettings{});
    // A fresh control is never stopped, so the core scan always runs to the end.
    ScanControl control;
    return RunScan(SingleCondition(c), list, loader, &env, o, control);
  }

  TempDir root;
  Terminal terminal;
  bool formulasLoaded = false;
  int64_t day0 = 0;
};

// The texts of every column of one top-level row, in column order.
QStringList Row(QTreeWidget* list, int row) {
  QStringList out;
  for (int c = 0; c < list->columnCount(); ++c) out << list->topLevelItem(row)->text(c);
  return out;
}

TEST_F(ScanWindowTest, AConditionBuiltThroughTheWidgetsScansAsTheCoreDoes) {
  ASSERT_TRUE(formulasLoaded);
  ScanWindow w(terminal);
  EXPECT_EQ(w.windowTitle(), "条件选股");
  // hardware_concurrency() may return 0, so the default worker count is at least 1.
  EXPECT_EQ(w.workersBox()->value(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  EXPECT_FALSE(w.successBox()->isChecked());
  EXPECT_EQ(w.fromEdit()->date(), QDate::currentDate().addYears(-1));
  EXPECT_EQ(w.toEdit()->date(), QDate::currentDate());
  Prepare(w);
  EXPECT_EQ(w.descriptionBox()->toPlainText(), "1.下列条件同时成立\n  1.1 (日线)技术指标:MACD(12,26,9)指标线DIF上穿DEA\n\n");
  w.workersBox()->setValue(2);
  w.button("start")->click();
  // The state is checked straight after the click, before any event processing: the scan already
  // counts as running and Start is disabled.
  EXPECT_TRUE(w.running());
  EXPECT_FALSE(w.button("start")->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return !w.running(); }));
  EXPECT_FALSE(w.stopped());

  // The instrument without bars is not scanned; the flat one never crosses.
  ASSERT_EQ(w.scanned().size(), 6u);
  // Run on the window's own scanned list, so both scans see the same instruments in the same
  // order.
  const std::vector<ScanResult> expected = CoreScan(w.scanned(), false);
  ASSERT_GT(expected.size(), 0u);
  // At least one hit and at least one miss, so the comparison is not trivially all or nothing.
  ASSERT_LT(expected.size(), w.scanned().size());
  ASSERT_EQ(w.results().size(), expected.size());
  EXPECT_EQ(w.doneText(), "已完成 6/6");
  EXPECT_EQ(w.progress()->value(), 6);
  EXPECT_EQ(w.statusText(), QString("共选出%1个品种").arg(expected.size()));
  // Rows sorted by code; each as the core found it.
  ASSERT_EQ(w.resultList()->topLevelItemCount(), static_cast<int>(expected.size()));
  // Column 4 holds the success rate, which stays hidden while the success test is off.
  EXPECT_TRUE(w.resultList()->isColumnHidden(4));
  std::map<QString, QStringList> rows;
  for (int i = 0; i < w.resultList()->topLevelItemCount(); ++i) {
    const QStringList r = Row(w.resultList(), i);
    // Codes must be strictly ascending, which also rules out duplicate rows.
    if (i > 0) {
      EXPECT_LT(Row(w.resultList(), i - 1)[0], r[0]);
    }
    rows[r[0]] = r;
  }
  // results() must be in the core's order, while the rows shown are looked up by code.
  for (size_t i = 0; i < expected.size(); ++i) {
    const ScanResult& e = expected[i];
    EXPECT_EQ(w.results()[i].instrument, e.instrument);
    EXPECT_EQ(w.results()[i].hits, e.hits);
    EXPECT_EQ(w.results()[i].lastHit, e.lastHit);
    const QString code = QString::fromStdString(std::string(e.instrument->Code()));
    ASSERT_TRUE(rows.count(code)) << code.toStdString();
    EXPECT_EQ(rows[code][1], QString::fromStdString(GbkToUtf8(e.instrument->Name())));
    EXPECT_EQ(rows[code][2], QString::number(e.hits));
    EXPECT_EQ(rows[code][3], QDateTime::fromSecsSinceEpoch(e.lastHit).toString("yyyy-MM-dd"));
    // No reported hit may fall before the start of the range, even though bars before it feed the
    // indicator.
    EXPECT_GE(e.lastHit, QDateTime(QDate(2024, 3, 1), QTime(0, 0)).toSecsSinceEpoch());
  }
  EXPECT_FALSE(rows.count("a2409"));
  EXPECT_TRUE(w.button("save")->isEnabled());
}

TEST_F(ScanWindowTest, TheSuccessRateIsShownAsAskedAndTheColumnsSort) {
  ASSERT_TRUE(formulasLoaded);
  ScanWindow w(terminal);
  Prepare(w);
  w.successBox()->setChecked(true);
  w.successBarsBox()->setValue(5);
  w.successRateBox()->setValue(3);
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(WaitFor([&] { return !w.running(); }));
  const std::vector<ScanResult> expected = CoreScan(w.scanned(), true);
  ASSERT_EQ(w.results().size(), expected.size());
  ASSERT_GE(expected.size(), 2u);
  EXPECT_FALSE(w.resultList()->isColumnHidden(4));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(w.results()[i].successes, expected[i].successes);
    EXPECT_EQ(w.results()[i].failures, expected[i].failures);
  }
  for (int i = 0; i < w.resultList()->topLevelItemCount(); ++i) {
    const QStringList r = Row(w.resultList(), i);
    for (const ScanResult& e : expected)
      if (r[0] == QString::fromStdString(std::string(e.instrument->Code()))) {
        // The rate is shown with one decimal. For example, 2 successes and 1 failure give "66.7%".
        EXPECT_EQ(r[4], QString::asprintf("%.1f%%", 100.0 * e.successes / (e.successes + e.failures)));
      }
  }
  // A click on "命中次数" sorts by the number, not its text.
  w.show();
  QHeaderView* header = w.resultList()->header();
  // The point at the middle of column 2's header section, in viewport coordinates.
  const QPoint section(header->sectionViewportPosition(2) + header->sectionSize(2) / 2, header->height() / 2);
  Mouse(header->viewport(), QEvent::MouseButtonPress, section);
  Mouse(header->viewport(), QEvent::MouseButtonRelease, section);
  EXPECT_EQ(w.resultList()->sortColumn(), 2);
  // Counts of one and two digits, so that an order by text would show.
  int most = 0, least = 1000;
  for (const ScanResult& r : w.results()) {
    most = std::max(most, r.hits);
    least = std::min(least, r.hits);
  }
  // "9" sorts after "10" as text, so counts on both sides of 10 make a text order fail the check
  // below.
  ASSERT_GE(most, 10);
  ASSERT_LT(least, 10);
  // The first pass checks whatever order the click set. The order is then flipped, so both
  // directions get checked.
  for (int pass = 0; pass < 2; ++pass) {
    const bool ascending = w.resultList()->header()->sortIndicatorOrder() == Qt::AscendingOrder;
    for (int i = 1; i < w.resultList()->topLevelItemCount(); ++i) {
      const int a = Row(w.resultList(), i - 1)[2].toInt(), b = Row(w.resultList(), i)[2].toInt();
      EXPECT_TRUE(ascending ? a <= b : a >= b) << a << " " << b;
    }
    w.resultList()->sortByColumn(2, ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
}

TEST_F(ScanWindowTest, AStoppedScanShowsWhatItFoundAndSaysSo) {
  ASSERT_TRUE(formulasLoaded);
  ScanWindow w(terminal);
  Prepare(w);
  w.workersBox()->setValue(1);
  // The worker waits after its third instrument until the stop was pressed.
  std::atomic<bool> reached{false};
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  // Runs on the worker thread. When three instruments are done it flags this and blocks on the
  // shared future, for at most 120 s, so the stop lands at a known point.
  w.workerProgressHook = [&](int64_t done) {
    if (done != 3) return;
    reached = true;
    go.wait_for(std::chrono::seconds(120));
  };
  ASSERT_TRUE(w.Start());
  // Wait until the worker is parked at its third instrument before pressing stop.
  ASSERT_TRUE(WaitFor([&] { return reached.load(); }));
  w.button("stop")->click();
  // The stop button is disabled at once, even though the worker has not yet finished.
  EXPECT_FALSE(w.button("stop")->isEnabled());
  // Only after the stop is the worker let go, so it sees the stop before a fourth instrument.
  release.set_value();
  ASSERT_TRUE(WaitFor([&] { return !w.running(); }));
  EXPECT_TRUE(w.stopped());
  EXPECT_EQ(w.doneText(), "已完成 3/6");
  // scanned() still lists all six chosen instruments; only the first three were done.
  ASSERT_EQ(w.scanned().size(), 6u);
  const std::vector<const InstrumentInfo*> first(w.scanned().begin(), w.scanned().begin() + 3);
  const std::vector<ScanResult> expected = CoreScan(first, false);
  ASSERT_EQ(w.results().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(w.results()[i].instrument, expected[i].instrument);
  EXPECT_EQ(w.statusText(), QString("选股已停止, 共选出%1个品种").arg(expected.size()));
  EXPECT_TRUE(w.button("start")->isEnabled());

  // A new run goes over everything again.
  w.workerProgressHook = nullptr;
  // Without the hook, a restarted run covers all six again and stopped() is cleared.
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(WaitFor([&] { return !w.running(); }));
  EXPECT_FALSE(w.stopped());
  EXPECT_EQ(w.results().size(), CoreScan(w.scanned(), false).size());
}

TEST_F(ScanWindowTest, TheHitsBecomeABlockOfTheUserCategoryThatTheQuoteListsSee) {
  ASSERT_TRUE(formulasLoaded);
  MainWindow main(terminal);
  QAction* command = nullptr;
  for (QAction* a : main.findChildren<QAction*>())
    if (a->text() == "条件选股(&X)") command = a;
  ASSERT_NE(command, nullptr);
  // The menu action is located by its text, so a change to that label breaks this lookup.
  QuoteListWindow* list = main.OpenQuoteList(false);
  ASSERT_NE(list, nullptr);
  InstrumentStore& store = *terminal.app.store;
  // The user category is expected to be the last one, which the assert confirms by its name.
  const int user = static_cast<int>(store.blocks.size()) - 1;
  ASSERT_EQ(store.blocks[static_cast<size_t>(user)].name, kUserCategory);
  list->ShowBlockAt(user, 0);

  command->trigger();
  ScanWindow* w = main.findChild<ScanWindow*>();
  ASSERT_NE(w, nullptr);
  Prepare(*w);
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(WaitFor([&] { return !w->running(); }));
  ASSERT_FALSE(w->results().empty());
  std::vector<InstrumentInfo*> hits;
  for (const ScanResult& r : w->results()) hits.push_back(const_cast<InstrumentInfo*>(r.instrument));

  // The name prompt is stubbed: it must be offered the window's title as the default, and it
  // renames the block to 金叉 and confirms.
  w->blockNameHook = [](QString& name) {
    EXPECT_EQ(name, "条件选股");
    name = "金叉";
    return true;
  };
  QStringList asked;
  // Answers No to any question. The first save of a new name must not ask at all.
  w->askHook = [&](const QString& text) {
    asked << text;
    return false;
  };
  w->button("save")->click();
  const Block* saved = store.FindBlockByName(Utf8ToGbk("金叉"));
  ASSERT_NE(saved, nullptr);
  // The block holds the hits in result order, and its kind is 0.
  EXPECT_EQ(saved->instruments, hits);
  EXPECT_EQ(saved->kind, 0);
  const BlockCategory& cat = store.blocks[static_cast<size_t>(user)];
  // The new block is appended after the category's existing one, at index 1.
  ASSERT_EQ(cat.blocks.size(), 2u);
  EXPECT_EQ(&cat.blocks[1], saved);
  EXPECT_TRUE(std::filesystem::exists(store.BlockFilePath(*saved)));
  EXPECT_TRUE(std::filesystem::exists(store.paths().userDir + "Self.typ"));
  EXPECT_TRUE(asked.isEmpty());
  // The frame's lists were told: the quote list starts again from the first
  // block (the category's blocks moved), the block tree lists the new one.
  EXPECT_EQ(list->list().block(), &store.blocks[0].blocks[0]);
  bool inTree = false;
  // Only trees outside the scan window count, so its own lists cannot satisfy the check.
  for (QTreeWidget* tree : main.findChildren<QTreeWidget*>())
    if (!w->isAncestorOf(tree) && !tree->findItems("金叉", Qt::MatchExactly | Qt::MatchRecursive).isEmpty())
      inTree = true;
  EXPECT_TRUE(inTree);
  // The quote list shows it as any block of the category.
  list->ShowBlockAt(user, 1);
  ASSERT_NE(list->list().block(), nullptr);
  EXPECT_EQ(list->list().block()->name, Utf8ToGbk("金叉"));
  // One row per hit instrument.
  EXPECT_EQ(list->tableModel()->rowCount(), static_cast<int>(hits.size()));

  // The same name again asks first; "No" keeps the block as it was.
  Block& kept = store.blocks[static_cast<size_t>(user)].blocks[1];
  // Dropping one instrument makes the block differ from the hits, so a replace would be visible.
  kept.instruments.pop_back();
  const auto before = kept.instruments;
  // The name now exists, so the save asks. With No it returns false and leaves the count and
  // contents untouched.
  EXPECT_FALSE(w->SaveAsBlock());
  EXPECT_EQ(asked, QStringList({"板块“金叉”已存在, 是否替换?"}));
  EXPECT_EQ(store.blocks[static_cast<size_t>(user)].blocks.size(), 2u);
  EXPECT_EQ(store.blocks[static_cast<size_t>(user)].blocks[1].instruments, before);
  // With Yes the block is replaced in place: still two blocks, and the contents are the hits
  // again.
  w->askHook = [](const QString&) { return true; };
  EXPECT_TRUE(w->SaveAsBlock());
  EXPECT_EQ(store.blocks[static_cast<size_t>(user)].blocks.size(), 2u);
  EXPECT_EQ(store.blocks[static_cast<size_t>(user)].blocks[1].instruments, hits);

  // A market block's name is not taken over.
  QStringList messages;
  w->messageHook = [&](const QString& text) { messages << text; };
  // 上海期货 is a market block's name. It is refused with a message, and the market block keeps its
  // four SHFE instruments.
  w->blockNameHook = [](QString& name) {
    name = "上海期货";
    return true;
  };
  EXPECT_FALSE(w->SaveAsBlock());
  EXPECT_EQ(messages, QStringList({"已有名为“上海期货”的板块, 请换一个名称"}));
  EXPECT_EQ(store.blocks[0].blocks[0].instruments.size(), 4u);
  // Nor a name that cannot be a file's.
  w->blockNameHook = [](QString& name) {
    // A name with path separators is refused as a file name, before any block is added.
    name = "../up";
    return true;
  };
  EXPECT_FALSE(w->SaveAsBlock());
  EXPECT_EQ(messages.size(), 2);
  EXPECT_EQ(messages.value(1), "板块名称“../up”不能用作文件名");
  EXPECT_EQ(store.blocks[static_cast<size_t>(user)].blocks.size(), 2u);
}

struct OtherKind {
  const char* formula;
  const char* signal;  // "" where the kind has no signal list
  // Expected test.line: the chosen signal's index in the signal list (0 for 任意交易信号, 2 for 多头卖出信号),
  // and 0 for a condition formula.
  int32_t line;
  const char* description;
};

TEST_F(ScanWindowTest, TradeSystemsAndConditionFormulasScanAsTheCoreDoes) {
  ASSERT_TRUE(formulasLoaded);
  const OtherKind cases[] = {
      {"MACROSS", "多头卖出信号", 2, "(日线)交易系统:MACROSS(5,20)(多头卖出)"},
      {"MACROSS", "任意交易信号", 0, "(日线)交易系统:MACROSS(5,20)任意交易信号"},
      {"MACDCROSS", "", 0, "(日线)条件选股:MACDCROSS(MACD金叉)"},
  };
  for (const OtherKind& k : cases) {
    SCOPED_TRACE(k.description);
    ScanWindow w(terminal);
    QStringList signalNames;
    // Records the whole signal list first, then picks the case's signal, if it has one, before
    // confirming.
    w.conditionDialogHook = [&](ScanConditionDialog& d) {
      ChooseFormula(d, k.formula);
      for (int i = 0; i < d.signalBox()->count(); ++i) signalNames << d.signalBox()->itemText(i);
      if (*k.signal) d.signalBox()->setCurrentIndex(d.signalBox()->findText(k.signal));
      DialogButton(d, QDialogButtonBox::Ok)->click();
    };
    w.button("addCondition")->click();
    if (*k.signal) {
      EXPECT_EQ(signalNames, QStringList({"任意交易信号", "多头买入信号", "多头卖出信号", "空头买入信号", "空头卖出信号"}));
    } else {
      EXPECT_TRUE(signalNames.isEmpty());
    }
    ASSERT_EQ(w.condition().GroupAt(0)->Count(), 1u);
    const CCondition& c = *w.condition().GroupAt(0)->ConditionAt(0);
    // These kinds have no comparison, so the operator stays at -1.
    EXPECT_EQ(c.test.op, -1);
    EXPECT_EQ(c.test.line, k.line);
    EXPECT_EQ(w.descriptionBox()->toPlainText(), QString("1.下列条件同时成立\n  1.1 %1\n\n").arg(k.description));
    CheckAll(w.marketList());
    w.fromEdit()->setDate(QDate(2024, 3, 1));
    w.toEdit()->setDate(QDate(2024, 9, 30));
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitFor([&] { return !w.running(); }));
    // CopyFrom makes the core scan use the window's condition instead of the MACD default.
    const std::vector<ScanResult> expected = CoreScan(w.scanned(), false, &c);
    EXPECT_GT(expected.size(), 0u);
    ASSERT_EQ(w.results().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(w.results()[i].instrument, expected[i].instrument);
      EXPECT_EQ(w.results()[i].hits, expected[i].hits);
      EXPECT_EQ(w.results()[i].lastHit, expected[i].lastHit);
    }
  }
}

struct Refusal {
  const char* formula;  // "" for none chosen
  const char* line;
  const char* op;
  const char* value1;
  const char* value2;
};

TEST_F(ScanWindowTest, TheConditionDialogRefusesWhatIsNotACondition) {
  ASSERT_TRUE(formulasLoaded);
  const Refusal cases[] = {
      {"", "", "", "", ""},                           // no formula chosen
      {"MACD", "指标线DIF", "上穿", "DIF", ""},       // the tested line as the value
      {"MACD", "指标线DIF", "维持", "DEA", "0"},      // a line as the bar count
      {"MACD", "指标线DIF", "介于", "1", "DIF"},      // the tested line as value 2
      {"MACD", "指标线DIF", "大于", "abc", ""},       // not a number
      {"MACD", "指标线DIF", "保持", "-2", "0"},       // a negative bar count
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(std::string(r.op) + " " + r.value1 + " " + r.value2);
    ScanWindow w(terminal);
    QStringList messages;
    bool openAfterOk = false;
    // Confirms once and records whether the dialog stayed unaccepted, then cancels, so
    // AddCondition returns.
    w.conditionDialogHook = [&](ScanConditionDialog& d) {
      d.messageHook = [&](const QString& text) { messages << text; };
      if (*r.formula) {
        ChooseFormula(d, r.formula);
        d.lineBox()->setCurrentIndex(d.lineBox()->findText(r.line));
        d.operatorBox()->setCurrentIndex(d.operatorBox()->findText(r.op));
        Type(d.value1Box(), r.value1);
        if (*r.value2) Type(d.value2Box(), r.value2);
      }
      DialogButton(d, QDialogButtonBox::Ok)->click();
      openAfterOk = d.result() != QDialog::Accepted;
      DialogButton(d, QDialogButtonBox::Cancel)->click();
    };
    // Each bad input is refused with exactly one message, the dialog stays open, and nothing is
    // added to group 0.
    EXPECT_FALSE(w.AddCondition());
    EXPECT_EQ(messages, QStringList({"请设置合理的条件"}));
    EXPECT_TRUE(openAfterOk);
    EXPECT_EQ(w.condition().GroupAt(0)->Count(), 0u);
  }
  // A good one goes in, with the second value's text for the operator.
  ScanWindow w(terminal);
  QString joint;
  w.conditionDialogHook = [&](ScanConditionDialog& d) {
    ChooseFormula(d, "MACD");
    // The operator is chosen first, since the label read next depends on it.
    d.operatorBox()->setCurrentIndex(d.operatorBox()->findText("维持"));
    joint = d.value2Label();
    Type(d.value1Box(), "3");
    Type(d.value2Box(), "DEA");
    DialogButton(d, QDialogButtonBox::Ok)->click();
  };
  EXPECT_TRUE(w.AddCondition());
  EXPECT_EQ(joint, "周期后上穿");
  const CCondition* c = w.condition().GroupAt(0)->ConditionAt(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->test.op, kOpHoldThenUp);
  // The bar count is stored as a float's bits in the integer field.
  EXPECT_EQ(std::bit_cast<float>(c->test.value1), 3.0f);
  EXPECT_EQ(c->test.value2IsLine, 1);
  EXPECT_EQ(c->test.value2, 1u);
  // With nothing to test the scan does not start.
  ScanWindow empty(terminal);
  QStringList messages;
  empty.messageHook = [&](const QString& text) { messages << text; };
  CheckAll(empty.marketList());
  // A window with markets chosen but no condition refuses to start and says why.
  EXPECT_FALSE(empty.Start());
  EXPECT_EQ(messages, QStringList({"请设置合理的条件"}));
}

TEST_F(ScanWindowTest, GroupsAndTheirRulesShowInTheDescription) {
  ASSERT_TRUE(formulasLoaded);
  ScanWindow w(terminal);
  w.conditionDialogHook = MacdGoldenCross;
  ASSERT_TRUE(w.AddCondition());
  // A new group becomes the current one, so the settings below and the next condition apply to
  // group 1.
  w.button("addGroup")->click();
  EXPECT_EQ(w.currentGroup(), 1);
  w.ruleBox()->setCurrentIndex(w.ruleBox()->findText("下列条件之一成立"));
  w.fromBarsBox()->setValue(0);
  // A window of 0 to 5 bars back, shown as "向前0-5天之间" in the description.
  w.toBarsBox()->setValue(5);
  w.conditionDialogHook = [](ScanConditionDialog& d) {
    ChooseFormula(d, "MACD");
    d.lineBox()->setCurrentIndex(d.lineBox()->findText("指标线MACD"));
    d.operatorBox()->setCurrentIndex(d.operatorBox()->findText("大于"));
    Type(d.value1Box(), "0");
    d.periodBox()->setCurrentIndex(d.periodBox()->findText("周线"));
    DialogButton(d, QDialogButtonBox::Ok)->click();
  };
  w.button("addCondition")->click();
  EXPECT_EQ(w.descriptionBox()->toPlainText(),
            "1.下列条件同时成立\n  1.1 (日线)技术指标:MACD(12,26,9)指标线DIF上穿DEA\n\n"
            "2.向前0-5天之间 下列条件之一成立\n  2.1 (周线)技术指标:MACD(12,26,9)指标线MACD大于0\n\n");
  const CConditionGroup* g = w.condition().GroupAt(1);
  ASSERT_NE(g, nullptr);
  // The one-of rule is stored as allHold 0, and the window end as 5.
  EXPECT_EQ(g->allHold, 0);
  EXPECT_EQ(g->to, 5);

  // Editing shows the condition's values and keeps its place.
  w.conditionTree()->setCurrentItem(w.conditionTree()->topLevelItem(1)->child(0));
  // The edit dialog opens already holding the condition's values.
  w.conditionDialogHook = [](ScanConditionDialog& d) {
    EXPECT_EQ(d.lineBox()->currentText(), "指标线MACD");
    EXPECT_EQ(d.operatorBox()->currentText(), "大于");
    EXPECT_EQ(d.value1Box()->currentText(), "0");
    EXPECT_EQ(d.periodBox()->currentText(), "周线");
    // Row 0, column 1 of the parameter table is the first parameter, so MACD(12,26,9) becomes
    // MACD(10,26,9).
    d.paramTable()->item(0, 1)->setText("10");
    DialogButton(d, QDialogButtonBox::Ok)->click();
  };
  w.button("editCondition")->click();
  EXPECT_TRUE(w.descriptionBox()->toPlainText().contains("2.1 (周线)技术指标:MACD(10,26,9)指标线MACD大于0"));

  // Removing the first group leaves the second as the first.
  w.conditionTree()->setCurrentItem(w.conditionTree()->topLevelItem(0));
  // Removing group 0 renumbers the remaining group to 1 in the description.
  w.button("removeGroup")->click();
  EXPECT_EQ(w.condition().Count(), 1u);
  EXPECT_TRUE(w.descriptionBox()->toPlainText().startsWith("1.向前0-5天之间 下列条件之一成立\n  1.1 (周线)"));
}

TEST_F(ScanWindowTest, ADoubleClickedHitOpensItsChartWithTheCondition) {
  ASSERT_TRUE(formulasLoaded);
  MainWindow main(terminal);
  ScanWindow* w = main.OpenScanWindow();
  ASSERT_NE(w, nullptr);
  // A second call returns the same window, not a new one.
  EXPECT_EQ(main.OpenScanWindow(), w);  // one window
  Prepare(*w);
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(WaitFor([&] { return !w->running(); }));
  ASSERT_GT(w->resultList()->topLevelItemCount(), 0);
  InstrumentInfo* opened = nullptr;
  CCombineCondition carried;
  QObject::connect(w, &ScanWindow::openChartWithCondition, [&](InstrumentInfo* inst, const CCombineCondition& c) {
    opened = inst;
    carried = c;
  });
  w->show();
  QTreeWidgetItem* item = w->resultList()->topLevelItem(0);
  const QRect rect = w->resultList()->visualItemRect(item);
  // The event order Qt sees for a real double click: press, release, double click, release.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease})
    Mouse(w->resultList()->viewport(), type, rect.center());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(QString::fromStdString(std::string(opened->Code())), item->text(0));
  ASSERT_EQ(carried.Count(), 1u);
  ASSERT_EQ(carried.GroupAt(0)->Count(), 1u);
  EXPECT_EQ(carried.GroupAt(0)->ConditionAt(0)->formula, terminal.app.formulas.Find("MACD", kFormulaIndicator));
  // The frame opened the chart of that instrument, its hits marked.
  ChartWindow* chart = nullptr;
  for (QMdiSubWindow* sub : main.mdiArea()->subWindowList())
    if (auto* c = qobject_cast<ChartWindow*>(sub->widget()); c && &c->instrument() == opened) chart = c;
  ASSERT_NE(chart, nullptr);
  ASSERT_NE(chart->conditionMarks(), nullptr);
  // The chart marks its whole history, the scan counted its date range only.
  EXPECT_GE(static_cast<int>(chart->conditionMarks()->hitBars().size()), item->text(2).toInt());
  EXPECT_GT(item->text(2).toInt(), 0);
  // The chart's "选择指标" offers the scan's combined condition.
  ASSERT_TRUE(chart->combinedConditionsSource);
  EXPECT_EQ(chart->combinedConditionsSource().size(), 1u);
  // Closed explicitly before the main window goes out of scope.
  w->close();
}

}  // namespace

// A day-history reply as the server sends it: key, count, period, then the bars.
std::string DayHistoryReply(uint32_t key, const std::vector<KLineRecord>& bars) {
  // A 10-byte header and then 28 bytes per bar: a 4-byte time and six 4-byte floats. Bytes 4–5
  // stay zero, and values are copied in host byte order. For example, 300 bars give 10 + 8400 =
  // 8410 bytes.
  std::string out(10 + 28 * bars.size(), '\0');
  auto put = [&out](size_t at, const void* v, size_t n) { std::memcpy(out.data() + at, v, n); };
  put(0, &key, 4);
  const uint16_t count = static_cast<uint16_t>(bars.size());
  const int16_t period = kPeriodDay;
  put(6, &count, 2);
  put(8, &period, 2);
  for (size_t i = 0; i < bars.size(); ++i) {
    const KLineRecord& r = bars[i];
    const float values[6] = {r.open, r.high, r.low, r.close, r.volume, r.seventh};
    put(10 + 28 * i, &r.time, 4);
    put(14 + 28 * i, values, sizeof values);
  }
  return out;
}

TEST_F(ScanWindowTest, WhileLoggedInTheHistoryIsAskedForBeforeTheScan) {
  ASSERT_TRUE(formulasLoaded);
  test::RecordingSender sender;
  // The recorder takes the place of the real sender and the connection is marked logged in. Both
  // are put back at the end, after the block scope has destroyed the window.
  terminal.hub->SetSender(&sender);
  terminal.connection->loggedIn = true;
  {
    ScanWindow w(terminal);
    Prepare(w);
    ASSERT_TRUE(w.Start());
    // One day-history request for the seven chosen instruments; no scan before the replies.
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].first, kMsgHistoryDay);
    EXPECT_EQ(sender.sent[0].second.size(), 7u);
    // The count starts at 0 of the seven instruments requested.
    EXPECT_EQ(w.statusText(), "正在下载数据 0/7");
    // Processing events alone starts no scan while the replies are outstanding.
    QApplication::processEvents();
    EXPECT_TRUE(w.running());
    EXPECT_TRUE(w.scanned().empty());

    // zn2409 had no bars: its reply brings a wave; the others' bring nothing newer.
    InstrumentStore& store = *terminal.app.store;
    // One reply per stored instrument, seven in all. Only zn2409's carries bars, a wave of length
    // 4 over the same 300 days.
    for (const auto& inst : store.instruments) {
      std::vector<KLineRecord> bars;
      if (std::string(inst->Code()) == "zn2409")
        for (int i = 0; i < 300; ++i) {
          KLineRecord r;
          r.time = static_cast<int32_t>(day0 + 86400LL * i);
          r.close = r.open = static_cast<float>(100 + 10 * std::sin(i / 4.0));
          r.high = r.close + 1;
          r.low = r.close - 1;
          r.volume = 100;
          bars.push_back(r);
        }
      const std::string reply = DayHistoryReply(inst->key, bars);
      // Replies go straight to the hub's history handler, as if they came from the connection.
      terminal.hub->OnHistory(reply.data(), reply.size());
    }
    ASSERT_TRUE(WaitFor([&] { return !w.running(); }));
    // Seven scanned now; the result is the core's on the bars that came.
    ASSERT_EQ(w.scanned().size(), 7u);
    const std::vector<ScanResult> expected = CoreScan(w.scanned(), false);
    ASSERT_EQ(w.results().size(), expected.size());
    bool zinc = false;
    for (const ScanResult& r : w.results()) zinc = zinc || std::string(r.instrument->Code()) == "zn2409";
    // zn2409 is among the hits, so the downloaded bars were used by the scan.
    EXPECT_TRUE(zinc);

    // A second run asks again for what is newer than the stored bars; replies
    // with nothing new leave the same result.
    ASSERT_TRUE(w.Start());
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[1].second.size(), 7u);
    for (const auto& inst : store.instruments) {
      // Empty replies: nothing newer arrives, so the scan runs on the bars already stored.
      const std::string reply = DayHistoryReply(inst->key, {});
      terminal.hub->OnHistory(reply.data(), reply.size());
    }
    ASSERT_TRUE(WaitFor([&] { return !w.running(); }));
    EXPECT_EQ(w.results().size(), expected.size());
  }
  terminal.connection->loggedIn = false;
  terminal.hub->SetSender(terminal.protocol.get());
}

}  // namespace hx::test
