// The alert window over the alert core: the menu command, the condition
// editor with its refusals, a price alert raised by the worker from a quote
// through the hub with its record and pop-up, the list commands, the file
// kept across runs and the shutdown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/alert_file.h"
#include "analysis/alert_manager.h"
#include "base/file_util.h"
#include "frame_fixture.h"
#include "ui/alert/alert_condition_dialog.h"
#include "ui/alert/alert_popup_window.h"
#include "ui/alert/alert_system.h"
#include "ui/alert/alert_window.h"
#include "ui/chart_window.h"
#include "recording_sender.h"

namespace hx {
namespace {

using test::RecordingSender;

using test::Command;

// The worker runs on its own; its notifications are posted to this thread.
// Waits (turning the event loop) until `done` holds; never an assertion on time.
template <typename F>
bool WaitFor(F done) {
  // Turns the event loop in 20 ms slices until `done` holds or 60 seconds pass. It then asks
  // `done` once more, so a condition met during the last slice still counts.
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Returns the first descendant push button whose text matches exactly, or nullptr, which Click
// turns into a failed assertion.
QPushButton* Button(QWidget& w, const QString& text) {
  for (QPushButton* b : w.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

void Click(QPushButton* b) {
  // An ASSERT in a void helper only leaves Click; the calling test goes on after the failure.
  ASSERT_NE(b, nullptr);
  b->click();
}

// A double-click on the row as the mouse gives it: press, release, double-click, release.
void DoubleClick(QTreeWidget* list, int row) {
  // Qt's own devices would outlive the test application.
  static QPointingDevice* mouse =
      new QPointingDevice("alert window test mouse", 9221, QInputDevice::DeviceType::Mouse,
                          QPointingDevice::PointerType::Generic, QInputDevice::Capability::Position, 1, 3);
  // Aims at the row's centre in viewport coordinates; the global point is mapped from it for the
  // event.
  const QPointF at = list->visualItemRect(list->topLevelItem(row)).center();
  const QPointF global = list->viewport()->mapToGlobal(at);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    // Press and double-click carry the held left button, and releases carry none, as a real mouse
    // reports them. The events are sent straight to the viewport and handled before sendEvent
    // returns.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, global, Qt::LeftButton, buttons, Qt::NoModifier, mouse);
    QApplication::sendEvent(list->viewport(), &e);
  }
}


// Collects every column's text of a top-level row. A missing row gives an empty list, so
// comparisons fail instead of dereferencing null.
QStringList Row(QTreeWidget* list, int row) {
  QStringList out;
  QTreeWidgetItem* item = list->topLevelItem(row);
  for (int c = 0; item && c < list->columnCount(); ++c) out << item->text(c);
  return out;
}

QStringList Header(QTreeWidget* list) {
  QStringList out;
  for (int c = 0; c < list->columnCount(); ++c) out << list->headerItem()->text(c);
  return out;
}

class AlertWindowTest : public test::FrameFixture {
 protected:
  InstrumentInfo* Find(const char* code) { return terminal.app.store->FindByCode(code); }

  // A quote condition on `inst` straight into the core, with records.
  void Seed(InstrumentInfo* inst, int records) {
    // Loads the alert system through the terminal and adds one condition named 铜上 with first
    // parameter 61000. Records are then pushed under the core's lock, one second apart, at prices
    // 61000.5 + i. Later tests read these back as rows "06:13:20", "06:13:21" and so on, with
    // prices such as "61000.50".
    AlertSystem& alerts = terminal.LoadAlerts();
    auto c = std::make_unique<CAlertCondition>();
    c->name = Utf8ToGbk("铜上");
    c->params[0] = 61000;
    c->AddInstrument(AlertStkOf(*terminal.app.store, *inst));
    alerts.core().AddCondition(std::move(c));
    auto lock = alerts.core().Lock();
    for (int i = 0; i < records; ++i) {
      CAlertRecord r;
      r.dirCode = "SHFE";
      r.code = inst->Code();
      r.instrument = inst;
      r.conditionName = Utf8ToGbk("铜上");
      r.time = 1700000000 + i;  // 2023-11-15 06:13:20 Shanghai
      r.price = 61000.5f + static_cast<float>(i);
      alerts.core().records().push_back(r);
    }
  }
};

// The menu must show one modeless window. "关闭窗口" only hides it, and triggering the menu again
// shows the same instance rather than a second AlertWindow.
TEST_F(AlertWindowTest, TheMenuOpensOneModelessWindowWithItsListsAndButtons) {
  MainWindow w(terminal);
  QAction* menu = Command(w, "预警系统");
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->isEnabled());
  menu->trigger();
  auto* window = w.findChild<AlertWindow*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isModal());
  EXPECT_EQ(window->windowTitle(), "预警");
  EXPECT_EQ(Header(window->conditionList()), (QStringList{"预警条件 ", "预警类型", "监控品种", "预警数"}));
  EXPECT_EQ(Header(window->recordList()), (QStringList{"品种代码", "预警条件", "预警时间", "预警价格", "现价/盈亏"}));
  EXPECT_EQ(window->countLabel()->text(), "共有0个预警");
  EXPECT_EQ(window->startButton()->text(), "启动预警");
  for (const char* text : {"新增条件", "修改条件", "删除条件", "删除记录", "删除全部", "复制记录", "关闭窗口"})
    EXPECT_NE(Button(*window, text), nullptr) << text;

  // "关闭窗口" hides it; the menu brings the same one back.
  Click(Button(*window, "关闭窗口"));
  EXPECT_FALSE(window->isVisible());
  menu->trigger();
  EXPECT_EQ(w.findChildren<AlertWindow*>().size(), 1);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(AlertWindowTest, APriceConditionFromTheEditorRaisesAnAlertOnAQuoteWithRecordPopupAndBeep) {
  MainWindow w(terminal);
  Command(w, "预警系统")->trigger();
  auto* window = w.findChild<AlertWindow*>();
  ASSERT_NE(window, nullptr);
  InstrumentInfo* copper = Find("cu2409");
  ASSERT_NE(copper, nullptr);
  int beeps = 0;
  window->alerts().beepHook = [&] { ++beeps; };
  QStringList messages;
  window->messageHook = [&](const QString& text) { messages << text; };

  bool editorRan = false;
  // The hook stands in for the modal editor. It checks the quote entry's defaults (name "行情", six
  // parameters, first two flags on), sets the first parameter to 61010, picks copper through the
  // picker hook and accepts.
  window->editorHook = [&](AlertConditionDialog& d) {
    editorRan = true;
    EXPECT_EQ(d.windowTitle(), "预警条件设定");
    EXPECT_EQ(d.tree()->headerItem()->text(0), "预警条件");
    EXPECT_EQ(d.tree()->currentItem(), d.QuoteEntry());
    EXPECT_EQ(d.nameEdit()->text(), "行情");
    EXPECT_EQ(d.parameterCount(), 6);
    EXPECT_TRUE(d.guideLabel()->text().startsWith("价格涨到Param#1以上\n价格跌至Param#2以下"));
    EXPECT_TRUE(d.guideLabel()->text().endsWith("(填0表示不选择)"));
    EXPECT_TRUE(d.flagBox(0)->isChecked());
    EXPECT_TRUE(d.flagBox(1)->isChecked());
    EXPECT_FALSE(d.flagBox(2)->isChecked());
    d.parameterEdit(0)->setText("61010");
    d.pickerHook = [&](std::vector<InstrumentInfo*>& chosen) {
      chosen = {copper};
      return true;
    };
    Click(Button(d, "加入"));
    EXPECT_EQ(d.instrumentList()->count(), 1);
    d.accept();
    return d.result() == QDialog::Accepted;
  };
  Click(Button(*window, "新增条件"));
  ASSERT_TRUE(editorRan);
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
  ASSERT_EQ(window->conditionList()->topLevelItemCount(), 1);
  EXPECT_EQ(Row(window->conditionList(), 0), (QStringList{"行情", "行情预警", "copper", "0"}));

  // Starting switches the button to "停止预警" and the core to running.
  Click(window->startButton());
  EXPECT_EQ(window->startButton()->text(), "停止预警");
  ASSERT_TRUE(window->alerts().running());

  // Below the price: checked, no alert. Then a tick up to it.
  copper->quote[kFieldLast] = 61009;
  copper->quote[kFieldVolume] = 100;
  copper->quoteTime = 1700000000;
  terminal.hub->NotifyWatchers(*copper, kMsgQuoteUpdate);
  // Waiting for the first check means the below-price quote was judged before the price moves, so
  // the one record can only come from the tick to 61010.
  ASSERT_TRUE(WaitFor([&] { return window->alerts().core().checks() >= 1; }));
  copper->quote[kFieldLast] = 61010;
  copper->quote[kFieldVolume] = 101;
  copper->quoteTime = 1700000003;
  terminal.hub->NotifyWatchers(*copper, kMsgQuoteUpdate);
  ASSERT_TRUE(WaitFor([&] { return window->recordList()->topLevelItemCount() == 1; }));
  // Quote time 1700000003 shows as 06:13:23, three seconds after the moment in Seed's comment. The
  // last column is the current price and "--".
  EXPECT_EQ(Row(window->recordList(), 0),
            (QStringList{"cu2409 copper", "行情", "11/15 06:13:23", "61010.00", "61010.00/--"}));
  EXPECT_EQ(window->countLabel()->text(), "共有1个预警");
  EXPECT_EQ(Row(window->conditionList(), 0)[3], "1");
  EXPECT_EQ(beeps, 1);

  AlertPopupWindow* popup = window->popup();
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->windowTitle(), "预警触发");
  // The popup counts down from ten seconds: one tick titles it 9 seconds, eight more bring it to
  // 1, and the tenth hides it and stops its timer.
  EXPECT_EQ(popup->textLabel()->text(), "   预警条件触发！\n\n  预警：行情 品种：cu2409 copper　");
  EXPECT_TRUE(popup->timer()->isActive());
  EXPECT_EQ(popup->timer()->interval(), 1000);
  // The timer's ticks, without waiting for them.
  QMetaObject::invokeMethod(popup->timer(), "timeout");
  EXPECT_EQ(popup->windowTitle(), "预警触发(9秒后消失)");
  for (int i = 0; i < 8; ++i) QMetaObject::invokeMethod(popup->timer(), "timeout");
  EXPECT_EQ(popup->windowTitle(), "预警触发(1秒后消失)");
  EXPECT_TRUE(popup->isVisible());
  QMetaObject::invokeMethod(popup->timer(), "timeout");
  EXPECT_FALSE(popup->isVisible());
  EXPECT_FALSE(popup->timer()->isActive());

  // Written as it changed: the condition and the record.
  ASSERT_TRUE(WaitFor([&] {
    std::string bytes;
    CAlert read;
    return ReadWholeFile(window->alerts().path(), bytes) == ReadResult::kOk && DecodeAlertFile(bytes, read) &&
           read.records().size() == 1 && read.conditions().size() == 1;
  }));

  Click(window->startButton());
  EXPECT_EQ(window->startButton()->text(), "启动预警");
  EXPECT_FALSE(window->alerts().running());
}

TEST_F(AlertWindowTest, ThePopupsButtonsShowTheChartAndTheWindow) {
  InstrumentInfo* copper = Find("cu2409");
  Seed(copper, 1);
  MainWindow w(terminal);
  AlertWindow* window = OpenAlertWindow(terminal, w);
  CAlertRecord r;
  {
    auto lock = window->alerts().core().Lock();
    r = window->alerts().core().records().front();
  }
  window->popup()->OnAlert(r);
  ASSERT_TRUE(window->popup()->isVisible());
  // A second alert within the ten seconds adds a line and keeps the countdown.
  window->popup()->Tick();
  window->popup()->OnAlert(r);
  EXPECT_EQ(window->popup()->windowTitle(), "预警触发(9秒后消失)");
  EXPECT_EQ(window->popup()->textLabel()->text().count("预警：铜上"), 2);

  // The chart button must open a chart of the record's instrument as the active MDI subwindow.
  Click(window->popup()->chartButton());
  QMdiSubWindow* active = w.mdiArea()->activeSubWindow();
  auto* chart = active ? qobject_cast<ChartWindow*>(active->widget()) : nullptr;
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(&chart->instrument(), copper);

  window->hide();
  // "manage" shows the hidden alert window again and hides the popup; "close" hides the popup and
  // stops its countdown.
  Click(window->popup()->manageButton());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->popup()->isVisible());
  window->popup()->OnAlert(r);
  Click(window->popup()->closeButton());
  EXPECT_FALSE(window->popup()->isVisible());
  EXPECT_FALSE(window->popup()->timer()->isActive());
}

TEST_F(AlertWindowTest, TheEditorRefusesAndLimitsAsTheRulesSay) {
  // 25 instruments to pick from.
  std::vector<ServerInstrumentRecord> more;
  // 22 zinc instruments, zn2410..zn2431, join the fixture's own, which makes 25.
  for (uint32_t i = 0; i < 22; ++i) more.push_back({test::Key(0, 10 + i), "zn24" + std::to_string(10 + i), "zinc", 0, 1, 0, 0, 0});
  terminal.app.store->AddInstrumentsFromServer(1, more);
  std::vector<InstrumentInfo*> all;
  for (auto& inst : terminal.app.store->instruments) all.push_back(inst.get());
  ASSERT_EQ(all.size(), 25u);
  // Seeding al2409 creates a condition named 铜上, which the duplicate-name case runs into.
  Seed(Find("al2409"), 0);

  struct Case {
    const char* name;
    int instruments;
    const char* message;  // on OK; empty: taken
  };
  // Each case breaks one rule only, and the message appears on OK. No instruments, a name already
  // in use and an empty name are refused; the last case is taken.
  const Case cases[] = {
      {"行情", 0, "请加入预警品种!"},
      {"铜上", 1, "已存在同名预警条件，请改名"},
      {"", 1, "请输入预警名称"},
      {"行情", 1, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AlertConditionDialog d(terminal, terminal.LoadAlerts().core(), -1);
    QStringList told;
    d.messageHook = [&](const QString& text) { told << text; };
    d.nameEdit()->setText(k.name);
    d.AddInstruments(std::vector<InstrumentInfo*>(all.begin(), all.begin() + k.instruments));
    d.accept();
    EXPECT_EQ(told.join("|"), k.message);
    // The dialog is accepted exactly when no message is expected.
    EXPECT_EQ(d.result() == QDialog::Accepted, *k.message == '\0');
  }

  // "加入" keeps the first 20 and says so; "删除" and "清除".
  AlertConditionDialog d(terminal, terminal.LoadAlerts().core(), -1);
  QStringList told;
  d.messageHook = [&](const QString& text) { told << text; };
  d.pickerHook = [&](std::vector<InstrumentInfo*>& chosen) {
    chosen = all;
    return true;
  };
  // The picker offers all 25. Only the first 20 are added, with one message, so item 19 is the
  // 17th zinc, zn2426.
  Click(Button(d, "加入"));
  EXPECT_EQ(told, QStringList{"每条预警监控品种限制为最多20个"});
  ASSERT_EQ(d.instrumentList()->count(), 20);
  EXPECT_EQ(d.instrumentList()->item(19)->text(), "zn2426 zinc");
  // Removing the first item leaves al2409 at the top, which shows that deletion follows the
  // selection.
  d.instrumentList()->item(0)->setSelected(true);
  Click(Button(d, "删除"));
  EXPECT_EQ(d.instrumentList()->count(), 19);
  EXPECT_EQ(d.instrumentList()->item(0)->text(), "al2409 alu");
  Click(Button(d, "清除"));
  EXPECT_EQ(d.instrumentList()->count(), 0);
}

TEST_F(AlertWindowTest, AFormulaEntryProposesItsNameShowsItsParametersAndPeriods) {
  ASSERT_TRUE(formulasLoaded);
  const CFormulaType& group = terminal.app.formulas.Group(kFormulaExploration);
  // Takes the first exploration formula that has parameters, so that parameter editing can be
  // tested.
  const CFormula* f = nullptr;
  for (size_t i = 0; i < group.GetSize() && !f; ++i)
    if (group.Formula(i)->paramCount > 0) f = group.Formula(i);
  ASSERT_NE(f, nullptr) << "the shipped formulas have a condition-selection formula with parameters";
  const QString name = QString::fromStdString(GbkToUtf8(f->name));

  AlertConditionDialog d(terminal, terminal.LoadAlerts().core(), -1);
  // The formula is listed under the exploration branch only, not under trade systems.
  QTreeWidgetItem* entry = d.FormulaEntry(kAlertExploration, name);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(d.FormulaEntry(kAlertTradeSystem, name), nullptr);
  d.tree()->setCurrentItem(entry);
  // Choosing the entry proposes the formula's name plus "选股", one edit per parameter holding its
  // default, and an enabled period list set to the formula's period. The usage button works only
  // when a usage note exists.
  EXPECT_EQ(d.nameEdit()->text(), name + "选股");
  ASSERT_EQ(d.parameterCount(), f->paramCount);
  EXPECT_EQ(d.parameterEdit(0)->text().toFloat(), f->params[0].defaultValue);
  EXPECT_TRUE(d.periodList()->isEnabled());
  EXPECT_GT(d.periodList()->count(), 0);
  EXPECT_EQ(d.periodList()->currentData().toInt(), f->defaultPeriod);
  EXPECT_EQ(d.usageButton()->isEnabled(), !f->usageNote.empty());

  d.parameterEdit(0)->setText("x");
  QStringList told;
  d.messageHook = [&](const QString& text) { told << text; };
  d.AddInstruments({Find("m2409")});
  d.accept();
  // Parameters are numbered from 1 in the refusal.
  EXPECT_EQ(told, QStringList{"第1个参数不是数字"});
  d.parameterEdit(0)->setText("7");
  d.accept();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.edited().type, kAlertExploration);
  EXPECT_EQ(d.edited().formula, f);
  EXPECT_EQ(d.edited().formulaName, f->name);
  EXPECT_EQ(d.edited().params[0], 7.0f);
  EXPECT_EQ(d.edited().paramCount, f->paramCount);

  // Back to the quote entry: "行情" and six parameters, no periods.
  d.tree()->setCurrentItem(d.QuoteEntry());
  EXPECT_EQ(d.nameEdit()->text(), "行情");
  EXPECT_EQ(d.parameterCount(), 6);
  EXPECT_FALSE(d.periodList()->isEnabled());
}

TEST_F(AlertWindowTest, EditingAConditionKeepsItsCountAndTakesTheNewValues) {
  Seed(Find("cu2409"), 2);
  MainWindow w(terminal);
  AlertWindow* window = OpenAlertWindow(terminal, w);
  {
    auto lock = window->alerts().core().Lock();
    // The count is set under the lock, and RefillConditions is needed for the list to show the new
    // value.
    window->alerts().core().conditions()[0]->triggerCount = 2;
  }
  window->RefillConditions();
  window->editorHook = [&](AlertConditionDialog& d) {
    EXPECT_FALSE(d.isNew());
    EXPECT_EQ(d.nameEdit()->text(), "铜上");
    EXPECT_EQ(d.parameterEdit(0)->text(), "61000");
    d.nameEdit()->setText("铜上二");
    d.flagBox(2)->setChecked(true);
    d.accept();
    return d.result() == QDialog::Accepted;
  };
  // The double-click opens the editor on the existing condition. Its count of 2 must survive the
  // edit, and the third flag box is kAlertKeepWatching.
  DoubleClick(window->conditionList(), 0);
  EXPECT_EQ(Row(window->conditionList(), 0), (QStringList{"铜上二", "行情预警", "copper", "2"}));
  auto lock = window->alerts().core().Lock();
  EXPECT_TRUE(window->alerts().core().conditions()[0]->flags & kAlertKeepWatching);
}

TEST_F(AlertWindowTest, DeleteAndCopyCommands) {
  InstrumentInfo* copper = Find("cu2409");
  Seed(copper, 3);
  copper->quote[kFieldLast] = 61020;
  MainWindow w(terminal);
  AlertWindow* window = OpenAlertWindow(terminal, w);
  ASSERT_EQ(window->recordList()->topLevelItemCount(), 3);
  EXPECT_EQ(window->countLabel()->text(), "共有3个预警");
  QStringList asked;
  bool answer = false;
  window->askHook = [&](const QString& text) {
    asked << text;
    return answer;
  };

  // "复制记录": the clipboard text of the records.
  Click(Button(*window, "复制记录"));
  // A title line and the column line (with current price and profit as separate columns), then one
  // line per record. Records show the current price 61020 and an empty profit column.
  const QString expected = "预警记录\n\r品种代码\t预警条件\t预警时间\t预警价格\t现价\t盈亏\n\r"
                           "cu2409 copper\t铜上\t11/15 06:13:20\t61000.50\t61020.00\t\r\n"
                           "cu2409 copper\t铜上\t11/15 06:13:21\t61001.50\t61020.00\t\r\n"
                           "cu2409 copper\t铜上\t11/15 06:13:22\t61002.50\t61020.00\t\r\n";
  EXPECT_EQ(QApplication::clipboard()->text(), expected);
  QStringList told;
  window->messageHook = [&](const QString& text) { told << text; };
  // A clipboard that cannot be opened must be reported and not copied into.
  window->clipboardHook = [](const QString&) { return false; };
  Click(Button(*window, "复制记录"));
  EXPECT_EQ(told, QStringList{"打开剪贴板失败"});

  // "删除记录": the selected ones.
  window->recordList()->topLevelItem(1)->setSelected(true);
  // Row 1 (06:13:21) goes; the rows for :20 and :22 remain, and the count label follows.
  Click(Button(*window, "删除记录"));
  ASSERT_EQ(window->recordList()->topLevelItemCount(), 2);
  EXPECT_EQ(Row(window->recordList(), 1)[2], "11/15 06:13:22");
  EXPECT_EQ(window->countLabel()->text(), "共有2个预警");

  // "删除全部" and "删除条件" ask first; no keeps them.
  Click(Button(*window, "删除全部"));
  EXPECT_EQ(window->recordList()->topLevelItemCount(), 2);
  window->conditionList()->setCurrentItem(window->conditionList()->topLevelItem(0));
  Click(Button(*window, "删除条件"));
  EXPECT_EQ(window->conditionList()->topLevelItemCount(), 1);
  // Both deletions asked once each and kept everything on a "no"; with "yes" they clear records
  // and the condition.
  EXPECT_EQ(asked, (QStringList{"是否真的清除所有预警记录?", "是否真的删除该预警条件?"}));
  answer = true;
  Click(Button(*window, "删除全部"));
  EXPECT_EQ(window->recordList()->topLevelItemCount(), 0);
  EXPECT_EQ(window->countLabel()->text(), "共有0个预警");
  Click(Button(*window, "删除条件"));
  EXPECT_EQ(window->conditionList()->topLevelItemCount(), 0);
  // The file is rewritten on its own time, so the test waits until it reads back empty.
  ASSERT_TRUE(WaitFor([&] {
    std::string bytes;
    CAlert read;
    return ReadWholeFile(window->alerts().path(), bytes) == ReadResult::kOk && DecodeAlertFile(bytes, read) &&
           read.records().empty() && read.conditions().empty();
  }));
}

TEST_F(AlertWindowTest, ARecordsDoubleClickOpensItsChart) {
  InstrumentInfo* meal = Find("m2409");
  Seed(meal, 1);
  MainWindow w(terminal);
  AlertWindow* window = OpenAlertWindow(terminal, w);
  ASSERT_EQ(window->recordList()->topLevelItemCount(), 1);
  // Double-clicking a record opens a chart of that record's instrument.
  DoubleClick(window->recordList(), 0);
  QMdiSubWindow* active = w.mdiArea()->activeSubWindow();
  auto* chart = active ? qobject_cast<ChartWindow*>(active->widget()) : nullptr;
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(&chart->instrument(), meal);
}

TEST_F(AlertWindowTest, TheFileIsReadAtStartAndADamagedOneIsSetAsideAndReported) {
  const std::string path = terminal.app.paths.userDir + kAlertFileName;
  {
    CAlert saved;
    auto c = std::make_unique<CAlertCondition>();
    c->name = Utf8ToGbk("铝下");
    c->params[1] = 18000;
    c->AddInstrument(AlertStkOf(*terminal.app.store, *Find("al2409")));
    saved.AddCondition(std::move(c));
    // A file saved with one condition must load without any start problem.
    ASSERT_TRUE(SaveAlertFile(path, saved));
  }
  terminal.LoadAlerts();
  EXPECT_TRUE(terminal.StartProblemsText().isEmpty());
  {
    MainWindow w(terminal);
    AlertWindow* window = OpenAlertWindow(terminal, w);
    EXPECT_EQ(Row(window->conditionList(), 0), (QStringList{"铝下", "行情预警", "alu", "0"}));
  }

  // A second terminal on the same root reads the same user directory, where a short file that
  // cannot be decoded has just been written.
  Terminal second(root.path(), root.path(), root / "settings.dat", root / "credentials");
  second.app.InitPathsAndSettings();
  ASSERT_TRUE(WriteFileAtomic(path, "HXALERTS but not much more"));
  second.LoadAlerts();
  // The damaged file is reported and renamed with ".damaged", so the original path no longer
  // exists. The system then starts with no conditions.
  EXPECT_TRUE(second.StartProblemsText().contains("预警文件已损坏")) << second.StartProblemsText().toStdString();
  EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
  EXPECT_FALSE(std::filesystem::exists(path));
  auto lock = second.alerts->core().Lock();
  EXPECT_TRUE(second.alerts->core().conditions().empty());
}

TEST_F(AlertWindowTest, StartAsksForTheQuotesAndForTheHistoryAFormulaConditionRunsOn) {
  ASSERT_TRUE(formulasLoaded);
  const CFormulaType& group = terminal.app.formulas.Group(kFormulaExploration);
  ASSERT_GT(group.GetSize(), 0u);
  InstrumentInfo* copper = Find("cu2409");
  InstrumentInfo* meal = Find("m2409");
  Seed(copper, 0);  // a quote condition: quotes only
  {
    auto c = std::make_unique<CAlertCondition>();
    c->name = "X";
    c->type = kAlertExploration;
    c->formulaName = group.Formula(0)->name;
    // A week period is built from day history, so the formula condition needs the day history of
    // its instrument.
    c->period = kPeriodWeek;  // made from the day history
    c->AddInstrument(AlertStkOf(*terminal.app.store, *meal));
    terminal.LoadAlerts().core().AddCondition(std::move(c));
  }
  RecordingSender sender;
  terminal.hub->SetSender(&sender);
  MainWindow w(terminal);
  AlertWindow* window = OpenAlertWindow(terminal, w);
  Click(window->startButton());
  ASSERT_TRUE(window->alerts().running());
  // Starting asks quotes for every instrument of every condition, and day history only for the
  // formula condition's instrument. Starting also resolves the formula name to the formula itself.
  std::vector<std::pair<uint16_t, std::vector<uint32_t>>> expected = {
      {kMsgQuotes, {copper->key, meal->key}}, {kMsgHistoryDay, {meal->key}}};
  EXPECT_EQ(sender.sent, expected);
  {
    auto lock = window->alerts().core().Lock();
    EXPECT_EQ(window->alerts().core().conditions()[1]->formula, group.Formula(0));
  }
  Click(window->startButton());
  // The recording sender dies at the end of the test, so the hub is pointed back at the protocol
  // first.
  terminal.hub->SetSender(terminal.protocol.get());
}

TEST_F(AlertWindowTest, ShutDownStopsARunningSystemAndWritesTheFile) {
  Seed(Find("cu2409"), 1);
  MainWindow w(terminal);
  AlertWindow* window = OpenAlertWindow(terminal, w);
  window->StartStop();
  ASSERT_TRUE(window->alerts().running());
  // Shutting down must stop the running system, reset the button and leave the seeded record in
  // the file.
  ASSERT_TRUE(terminal.ShutDown(ShutDownHooks{}));
  EXPECT_FALSE(window->alerts().running());
  EXPECT_EQ(window->startButton()->text(), "启动预警");
  std::string bytes;
  CAlert read;
  ASSERT_EQ(ReadWholeFile(window->alerts().path(), bytes), ReadResult::kOk);
  ASSERT_TRUE(DecodeAlertFile(bytes, read));
  EXPECT_EQ(read.records().size(), 1u);
}

}  // namespace
}  // namespace hx
