#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDockWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "base/archive.h"
#include "base/file_util.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "marketdata/quote.h"
#include "net/login_session.h"
#include "ui/alert/alert_window.h"
#include "ui/chart_window.h"
#include "ui/instrument_picker.h"
#include "ui/login_dialog.h"
#include "ui/main_window_internal.h"
#include "ui/option/option_frame.h"
#include "ui/options_sheet.h"
#include "ui/period_menu.h"
#include "ui/quote_list_window.h"
#include "ui/scan_window.h"
#include "ui/split_window.h"
#include "ui/trade/evaluation_dialog.h"
#include "ui/trade/search_dialog.h"
#include "views/quote_fields.h"

namespace hx {

using frame::AskYesNo;
using frame::FromColorRef;
using frame::U;

namespace {

constexpr int kButtonSize = 19;

}  // namespace

// The menu-bar row's title and window buttons: the frame has no caption bar.
class TitleArea : public QWidget {
 public:
  explicit TitleArea(QMainWindow* frame) : QWidget(frame), frame_(frame) {
    setMinimumHeight(kButtonSize + 2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = QApplication::font("QMdiSubWindowTitleBar");
    f.setPointSizeF(std::max(6.0, f.pointSizeF() - 2 * 0.75));
    f.setWeight(QFont::Black);
    font_ = f;
  }
  void SetTitle(const QString& title, const QString& child) {
    title_ = title;
    child_ = child;
    updateGeometry();
    update();
  }
  // Room for the title and the buttons, with etched lines on both sides.
  QSize sizeHint() const override {
    const int text = QFontMetrics(font_).horizontalAdvance(title_ + child_);
    return {text + 3 * (kButtonSize + 1) + 160, kButtonSize + 2};
  }
  QSize minimumSizeHint() const override { return {3 * (kButtonSize + 1) + 8, kButtonSize + 2}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int buttons = 3 * kButtonSize + 4;
    const QRect free(0, 0, std::max(0, width() - buttons), height());
    const QString text = title_ + child_;
    p.setFont(font_);
    const QFontMetrics fm(font_);
    // Only as much as fits, title first.
    const QString shown = fm.elidedText(text, Qt::ElideRight, free.width(), Qt::TextSingleLine);
    const int tw = fm.horizontalAdvance(shown);
    const QRect textRect(free.x() + (free.width() - tw) / 2, 0, tw, height());
    // Etched double lines beside the text, 4 pixels away from it.
    const QColor light = palette().color(QPalette::Light), dark = palette().color(QPalette::Dark);
    auto etch = [&](int x0, int x1) {
      if (x1 - x0 < 2) return;
      for (int y = 3; y + 1 < height() - 2; y += 3) {
        p.setPen(light);
        p.drawLine(x0, y, x1, y);
        p.setPen(dark);
        p.drawLine(x0, y + 1, x1, y + 1);
      }
    };
    etch(free.x(), textRect.left() - 4);
    etch(textRect.right() + 4, free.right());
    p.setPen(QColor(255, 0, 0));
    p.drawText(textRect, Qt::AlignCenter, shown);
    // Minimise, restore/maximise, close.
    for (int i = 0; i < 3; ++i) {
      const QRect r = ButtonRect(i);
      const bool sunken = pressed_ == i && hover_ == i;
      p.fillRect(r, palette().color(QPalette::Button));
      p.setPen(sunken ? dark : light);
      p.drawLine(r.topLeft(), r.topRight());
      p.drawLine(r.topLeft(), r.bottomLeft());
      p.setPen(sunken ? light : dark);
      p.drawLine(r.bottomLeft(), r.bottomRight());
      p.drawLine(r.topRight(), r.bottomRight());
      const QStyle::StandardPixmap icon = i == 0   ? QStyle::SP_TitleBarMinButton
                                          : i == 1 ? (frame_->isMaximized() ? QStyle::SP_TitleBarNormalButton
                                                                            : QStyle::SP_TitleBarMaxButton)
                                                   : QStyle::SP_TitleBarCloseButton;
      style()->standardIcon(icon).paint(&p, r.adjusted(2, 2, -2, -2));
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    pressed_ = hover_ = ButtonAt(e->position().toPoint());
    update();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const int h = ButtonAt(e->position().toPoint());
    if (h != hover_) {
      hover_ = h;
      update();
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const int released = ButtonAt(e->position().toPoint());
    const int was = pressed_;
    pressed_ = hover_ = -1;
    update();
    if (was < 0 || released != was) return;
    if (was == 0) frame_->showMinimized();
    if (was == 1) frame_->isMaximized() ? frame_->showNormal() : frame_->showMaximized();
    if (was == 2) frame_->close();
  }

 private:
  QRect ButtonRect(int i) const { return {width() - (3 - i) * (kButtonSize + 1) - 1, 1, kButtonSize, kButtonSize}; }
  int ButtonAt(QPoint pt) const {
    for (int i = 0; i < 3; ++i)
      if (ButtonRect(i).contains(pt)) return i;
    return -1;
  }

  QMainWindow* frame_;
  QFont font_;
  QString title_, child_;
  int pressed_ = -1, hover_ = -1;
};

MainWindow::MainWindow(Terminal& terminal, QWidget* parent) : QMainWindow(parent), terminal_(terminal) {
  setWindowFlag(Qt::FramelessWindowHint, true);
  setWindowTitle(U(terminal_.app.servers.WindowTitle()));
  mdi_ = new QMdiArea(this);
  mdi_->setViewMode(QMdiArea::SubWindowView);
  setCentralWidget(mdi_);
  TrackPlacements();
  // A page chosen in the keyboard wizard opens here.
  terminal_.openPage = [this](const QString& path) { return OpenPage(path); };
  BuildMenus();
  BuildBars();
  BuildStatusBar();

  // The news held across runs; saved by the half-hour timer and at exit.
  terminal_.LoadNews();
  // Housekeeping: every 30 minutes the news and session-day work, every
  // minute the day housekeeping of the real-time data.
  auto* halfHour = new QTimer(this);
  connect(halfHour, &QTimer::timeout, this, [this] { HalfHourHousekeeping(NowSeconds()); });
  halfHour->start(1800000);
  auto* minute = new QTimer(this);
  connect(minute, &QTimer::timeout, this, [this] {
    if (terminal_.hub) terminal_.hub->DayHousekeeping(NowSeconds());
  });
  minute->start(60000);

  if (terminal_.connection) {
    terminal_.connection->onConnectionLost = [this] { OnConnectionLost(); };
    terminal_.protocol->hooks.bulletin = [this](const std::string& text) { ShowBulletin(U(text)); };
    terminal_.protocol->hooks.repaintStatus = [this] { TickSummary(); };
    // Kinds refused together are told in one pop-up, placed once the window
    // has its size.
    terminal_.protocol->hooks.refused = [this](Refusal kind, uint64_t count) {
      if (refusals_.isEmpty())
        QTimer::singleShot(0, this, [this] {
          ShowBulletin(refusals_.join("\n"));
          refusals_.clear();
        });
      refusals_ << QString::fromStdString(RefusalText(kind, count));
    };
    terminal_.protocol->ReportRefusals();  // what the login already refused
  }
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
    title_->SetTitle(windowTitle(), w ? " [" + w->windowTitle() + "]" : QString());
    UpdateSplitCommands();
  });
  title_->SetTitle(windowTitle(), {});
  UpdateCommandStates();
  UpdateSplitCommands();
}

MainWindow::~MainWindow() {
  // The child windows and bars go after this object's own part: their
  // activation and visibility changes must not reach it.
  terminal_.openPage = nullptr;
  mdi_->disconnect(this);
  panel_->disconnect(this);
  drawingBar_->removeEventFilter(this);
  if (terminal_.connection) terminal_.connection->onConnectionLost = nullptr;
  if (terminal_.protocol) terminal_.protocol->hooks = {};
}

void MainWindow::HalfHourHousekeeping(int64_t now) { terminal_.HalfHourHousekeeping(now); }

void MainWindow::BuildMenus() {
  // The menu row holds the menus, then the title and the window buttons; a
  // plain widget rather than the menu bar's corner, which a maximised child
  // window would take over.
  auto* row = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(0);
  auto* bar = new QMenuBar(row);
  bar->setNativeMenuBar(false);
  rowLayout->addWidget(bar, 0);
  auto add = [this](QMenu* menu, const QString& text, const QKeySequence& key, auto slot, bool enabled = true) {
    QAction* a = menu->addAction(text);
    if (!key.isEmpty()) a->setShortcut(key);
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  auto later = [](QMenu* menu, const QString& text, const QKeySequence& key = {}) {
    // Windows of parts still to come: present, not silently missing.
    QAction* a = menu->addAction(text);
    if (!key.isEmpty()) a->setShortcut(key);
    a->setEnabled(false);
    return a;
  };

  QMenu* system = bar->addMenu("系统(&S)");
  connect_ = add(system, "连接服务器(&C)", {}, [this] { Reconnect(); });
  disconnect_ = add(system, "断开服务器(&D)", {}, [this] { Disconnect(); });
  system->addSeparator();
  add(system, "系统选项(&O)", QKeySequence(Qt::Key_F12), [this] {
    OptionsSheet sheet(terminal_, OptionsSheet::kAppearancePage, this);
    if (sheet.exec() == QDialog::Accepted) statusBar()->update();
  });
  later(system, "数据管理(&D)");
  system->addSeparator();
  add(system, "保存布局(&A)", {}, [this] { SavePageCommand(); });
  add(system, "调入布局(&D)", {}, [this] { OpenPageCommand(); });
  system->addSeparator();
  add(system, "退出(&X)", QKeySequence(Qt::ALT | Qt::Key_F4), [this] { close(); });

  QMenu* window = bar->addMenu("窗口(&W)");
  add(window, "新建行情窗口(&N)", {}, [this] { OpenQuoteList(true); });
  add(window, "行情窗口(&L)", QKeySequence(Qt::Key_F3), [this] { OpenQuoteList(false); });
  add(window, "新建分割窗口(&S)", {}, [this] { OpenSplitWindow(); });
  // In the split window the next window is its next pane.
  add(window, "切换窗口(Q)", QKeySequence(Qt::Key_Tab), [this] {
    if (SplitWindow* split = activeSplitWindow())
      split->NextPane();
    else
      mdi_->activateNextSubWindow();
  });
  splitCommands_[0] = add(window, "水平分割(&H)", QKeySequence(Qt::CTRL | Qt::Key_H), [this] {
    if (SplitWindow* split = activeSplitWindow()) split->SplitPane(split->NodeOf(split->activePane()), 0, 0);
  });
  splitCommands_[1] = add(window, "垂直分割(&V)", QKeySequence(Qt::CTRL | Qt::Key_V), [this] {
    if (SplitWindow* split = activeSplitWindow()) split->SplitPane(split->NodeOf(split->activePane()), 1, 0);
  });
  splitCommands_[2] = add(window, "删除窗格(&C)", QKeySequence(Qt::CTRL | Qt::Key_D), [this] {
    if (SplitWindow* split = activeSplitWindow()) split->DeletePane();
  });
  splitCommands_[3] = add(window, "窗格缩放(&Z)", QKeySequence(Qt::CTRL | Qt::Key_Z), [this] {
    if (SplitWindow* split = activeSplitWindow()) split->ZoomPane();
  });
  add(window, "选择品种(&S)", QKeySequence(Qt::Key_F2), [this] {
    if (!terminal_.app.store) return;
    // A quote list in a split pane chooses the pane's page instruments.
    SplitWindow* split = activeSplitWindow();
    if (split && split->ChoosePageInstruments()) return;
    InstrumentPicker picker(*terminal_.app.store, InstrumentPicker::kSingle, "选择品种", {}, this);
    if (picker.exec() != QDialog::Accepted || picker.chosen().empty()) return;
    // The active child shows it; without one, the quote list does.
    QMdiSubWindow* active = mdi_->activeSubWindow();
    ChartWindow* chart = active ? qobject_cast<ChartWindow*>(active->widget()) : nullptr;
    if (split && split->activePane()) chart = qobject_cast<ChartWindow*>(split->activePane()->currentView());
    if (chart) {
      chart->SetInstrument(*picker.chosen().front());
      return;
    }
    auto* list = active ? qobject_cast<QuoteListWindow*>(active->widget()) : nullptr;
    if (!list) list = OpenQuoteList(false);
    if (list) list->GoTo(picker.chosen().front());
  });
  window->addSeparator();
  panelToggle_ = add(window, "板块公式管理(&W)", {}, [this] {
    const bool show = !panel_->isVisible();
    if (show) {
      // The formula page for a chart window, else the blocks.
      QMdiSubWindow* active = mdi_->activeSubWindow();
      const bool chart = active && active->widget() && active->widget()->property("isChart").toBool();
      panelPages_->setCurrentIndex(chart ? 1 : 0);
    }
    panel_->setVisible(show);
  });
  panelToggle_->setCheckable(true);
  drawingToggle_ = add(window, "画线工具(&D)", QKeySequence(Qt::CTRL | Qt::Key_X), [this] {
    if (drawingBar_->isVisible()) {
      drawingBar_->hide();
      return;
    }
    if (!drawingBarPlaced_) {
      // First shown near the right edge of the frame, 100 pixels down, and
      // wholly inside it.
      drawingBar_->adjustSize();
      const QRect frame = geometry();
      const QSize size = drawingBar_->frameSize().expandedTo(drawingBar_->sizeHint());
      const int x = std::max(frame.left(), frame.right() - 100 - size.width());
      const int y = std::max(frame.top(), std::min(frame.top() + 100, frame.bottom() - size.height()));
      drawingBar_->move(x, y);
      drawingBarPlaced_ = true;
    }
    drawingBar_->show();
    drawingBar_->raise();
  });
  drawingToggle_->setCheckable(true);
  window->addSeparator();
  add(window, "层叠(&C)", {}, [this] { CascadeChildren(); });
  add(window, "平铺(&T)", {}, [this] { mdi_->tileSubWindows(); });

  QMenu* tools = bar->addMenu("工具(&T)");
  add(tools, "预警系统", {}, [this] { OpenAlertWindow(terminal_, *this); });
  add(tools, "交易系统评价(&E)", {}, [this] {
    EvaluationDialog dialog(terminal_, this);
    dialog.exec();
  });
  add(tools, "探索最佳参数(&P)", {}, [this] { OpenSearchDialog(terminal_, this, SearchStart{}); });
  add(tools, "条件选股(&X)", {}, [this] { OpenScanWindow(); });
  later(tools, "新闻浏览(&N)", QKeySequence(Qt::Key_F11));
  add(tools, "期权窗口(&M)", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { OpenOptionWindow(*this, terminal_); });
  later(tools, "打开成交回报窗口", QKeySequence(Qt::CTRL | Qt::Key_R));
  // F9 starts the order-entry program named in the settings, when there is one.
  QAction* trade = add(tools, "自助委托", QKeySequence(Qt::Key_F9), [this] {
    const std::string path = terminal_.app.settings.tradePath;
    if (!path.empty()) QProcess::startDetached(U(path), {});
  });
  trade->setEnabled(true);

  QMenu* help = bar->addMenu("帮助(&H)");
  add(help, "岚拓信息网", {}, [] { QDesktopServices::openUrl(QUrl("https://www.example.com/halvorix")); });

  title_ = new TitleArea(this);
  rowLayout->addWidget(title_, 1);
  setMenuWidget(row);
}

void MainWindow::BuildBars() {
  // A small tool window over the frame, three buttons to a row.
  drawingBar_ = new QWidget(this, Qt::Tool);
  drawingBar_->setObjectName("drawingTools");
  drawingBar_->setWindowTitle("画线工具");
  auto* grid = new QGridLayout(drawingBar_);
  grid->setContentsMargins(2, 2, 2, 2);
  grid->setSpacing(1);
  int n = 0;
  for (const char* name : {"直线", "射线", "线段", "平行线", "黄金分割", "百分比线", "波段线", "阻速线", "江恩角度线"}) {
    auto* button = new QToolButton(drawingBar_);
    button->setText(name);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setEnabled(false);  // the line studies come with their own windows
    grid->addWidget(button, n / 3, n % 3);
    ++n;
  }
  drawingBar_->hide();
  drawingBar_->installEventFilter(this);

  mainBar_ = new QToolBar("工具栏", this);
  mainBar_->setObjectName("mainToolbar");
  // Command 32880: its arrow opens the period menu under the button.
  auto* periods = new QMenu(mainBar_);
  AddPeriodItems(periods, true);
  for (QAction* a : periods->actions()) {
    const int p = a->data().toInt();
    // The active chart takes the period; from the quote list the selected
    // row's chart opens in it.
    connect(a, &QAction::triggered, this, [this, p] {
      QMdiSubWindow* active = mdi_->activeSubWindow();
      QWidget* child = active ? active->widget() : nullptr;
      if (auto* chart = qobject_cast<ChartWindow*>(child)) chart->SetPeriod(p);
      else if (auto* list = qobject_cast<QuoteListWindow*>(child)) list->OpenSelected(p, false);
    });
  }
  QAction* periodButton = mainBar_->addAction("周期");
  periodButton->setMenu(periods);
  mainBar_->addAction(connect_);
  mainBar_->addAction(disconnect_);
  // Buttons for the tool windows: the button's text and its tip, each
  // triggering the menu command of that window.
  const struct {
    const char* command;
    const char* text;
    const char* tip;
  } kButtons[] = {{"预警系统", "预警", "预警系统"}, {"期权窗口(&M)", "期权", "打开期权窗口"}};
  for (const auto& b : kButtons)
    for (QAction* command : findChildren<QAction*>())
      if (command->text() == b.command) {
        QAction* button = mainBar_->addAction(b.text);
        button->setToolTip(b.tip);
        connect(button, &QAction::triggered, command, &QAction::trigger);
        break;
      }
  addToolBar(Qt::TopToolBarArea, mainBar_);
  mainBar_->hide();

  panel_ = new QDockWidget("管理面板", this);
  panel_->setObjectName("managementPanel");
  panelPages_ = new QTabWidget(panel_);
  blockTree_ = new QTreeWidget;
  blockTree_->setHeaderHidden(true);
  formulaTree_ = new QTreeWidget;
  formulaTree_->setHeaderHidden(true);
  panelPages_->addTab(blockTree_, "板块管理");
  panelPages_->addTab(formulaTree_, "公式管理");
  panel_->setWidget(panelPages_);
  panel_->resize(180, 200);
  addDockWidget(Qt::LeftDockWidgetArea, panel_);
  panel_->hide();
  connect(panel_, &QDockWidget::visibilityChanged, this, [this](bool v) {
    panelToggle_->setChecked(v);
    if (v) {
      FillBlockTree();
      FillFormulaTree();
    }
  });
  blockTree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(blockTree_, &QTreeWidget::customContextMenuRequested, this, &MainWindow::BlockTreeMenu);
  // A formula double-clicked goes to the active chart.
  connect(formulaTree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { ApplyFormulaItem(item); });
  connect(blockTree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (!item->parent()) return;
    QuoteListWindow* list = OpenQuoteList(false);
    if (list)
      list->ShowBlockAt(blockTree_->indexOfTopLevelItem(item->parent()), item->parent()->indexOfChild(item));
  });
}

void MainWindow::UpdateCommandStates() {
  const bool in = terminal_.loggedIn();
  connect_->setEnabled(!in);
  disconnect_->setEnabled(in);
}

void MainWindow::UpdateSplitCommands() {
  const bool on = activeSplitWindow() != nullptr;
  for (QAction* a : splitCommands_)
    if (a) a->setEnabled(on);
}

SplitWindow* MainWindow::splitWindow() const {
  for (QMdiSubWindow* w : mdi_->subWindowList())
    if (auto* split = qobject_cast<SplitWindow*>(w->widget())) return split;
  return nullptr;
}

SplitWindow* MainWindow::activeSplitWindow() const {
  QMdiSubWindow* w = mdi_->activeSubWindow();
  return w ? qobject_cast<SplitWindow*>(w->widget()) : nullptr;
}

SplitWindow* MainWindow::OpenSplitWindow() {
  if (SplitWindow* split = splitWindow()) {
    for (QMdiSubWindow* w : mdi_->subWindowList())
      if (w->widget() == split) {
        if (w->isMinimized()) w->showNormal();
        mdi_->setActiveSubWindow(w);
      }
    return split;
  }
  auto* split = new SplitWindow(terminal_);
  split->messageHook = [this](const QString& text) { PageMessage(text); };
  QMdiSubWindow* sub = mdi_->addSubWindow(split);
  // Closing it destroys the tree with its views and documents.
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->setWindowTitle(split->windowTitle());
  sub->showMaximized();
  mdi_->setActiveSubWindow(sub);
  UpdateSplitCommands();
  return split;
}

QuoteListWindow* MainWindow::quoteList() const {
  for (QMdiSubWindow* w : mdi_->subWindowList())
    if (auto* list = qobject_cast<QuoteListWindow*>(w->widget())) return list;
  return nullptr;
}

QuoteListWindow* MainWindow::OpenQuoteList(bool forceNew) {
  if (!forceNew) {
    for (QMdiSubWindow* w : mdi_->subWindowList())
      if (qobject_cast<QuoteListWindow*>(w->widget())) {
        mdi_->setActiveSubWindow(w);
        return qobject_cast<QuoteListWindow*>(w->widget());
      }
  }
  auto* list = new QuoteListWindow(terminal_);
  list->saveSettingsHook = [this] {
    if (!terminal_.app.SaveAllSettings()) ReportFailedWrites(this, {terminal_.app.SettingsPath()}, true);
  };
  QMdiSubWindow* sub = mdi_->addSubWindow(list);
  sub->setWindowTitle("行情报价");
  connect(list, &QuoteListWindow::blockShown, this, [this, sub](const QString& name) {
    sub->setWindowTitle(name);
    if (mdi_->activeSubWindow() == sub) title_->SetTitle(windowTitle(), " [" + name + "]");
  });
  connect(list, &QuoteListWindow::openChart, this,
          [this](InstrumentInfo* inst, int period, bool newWindow) { OpenChart(inst, period, newWindow); });
  // The first block was shown before the signal was connected.
  if (const Block* b = list->list().block()) sub->setWindowTitle(U(b->name));
  sub->showMaximized();
  title_->SetTitle(windowTitle(), " [" + sub->windowTitle() + "]");
  return list;
}

ChartWindow* MainWindow::OpenChart(InstrumentInfo* inst, int period, bool forceNew) {
  if (!inst) return nullptr;
  if (!forceNew) {
    for (QMdiSubWindow* w : mdi_->subWindowList())
      if (auto* chart = qobject_cast<ChartWindow*>(w->widget()); chart && &chart->instrument() == inst) {
        mdi_->setActiveSubWindow(w);
        if (period != 0) chart->SetPeriod(period);
        chart->setFocus();
        return chart;
      }
  }
  auto* chart = new ChartWindow(terminal_, *inst, period);
  // PageUp / PageDown and the wheel go through the list the chart came from.
  if (QuoteListWindow* list = quoteList()) chart->SetInstrumentList(list->list().instruments());
  connect(chart, &ChartWindow::quoteListRequested, this, [this] { OpenQuoteList(false); });
  // The chart's search commands reach the one search dialog, on the
  // instrument the chart shows at that moment.
  // "选择指标" offers the combined condition being built in the scan window.
  chart->combinedConditionsSource = [this] {
    std::vector<CCombineCondition> out;
    if (scanWindow_ && scanWindow_->condition().Count() > 0) out.push_back(scanWindow_->condition());
    return out;
  };
  chart->searchHook = [this, chart](bool global, bool haveRange, int64_t from, int64_t to) {
    SearchStart start;
    start.global = global;
    start.instrument = &chart->instrument();
    start.haveRange = haveRange;
    start.from = from;
    start.to = to;
    OpenSearchDialog(terminal_, this, start);
  };
  QMdiSubWindow* sub = mdi_->addSubWindow(chart);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->setWindowTitle(chart->windowTitle());
  connect(chart, &QWidget::windowTitleChanged, sub, [this, sub](const QString& title) {
    sub->setWindowTitle(title);
    if (mdi_->activeSubWindow() == sub) title_->SetTitle(windowTitle(), " [" + title + "]");
  });
  sub->showMaximized();
  mdi_->setActiveSubWindow(sub);
  chart->setFocus();
  title_->SetTitle(windowTitle(), " [" + sub->windowTitle() + "]");
  return chart;
}

ScanWindow* MainWindow::OpenScanWindow() {
  if (!scanWindow_) {
    scanWindow_ = new ScanWindow(terminal_, this);
    scanWindow_->setAttribute(Qt::WA_DeleteOnClose);
    connect(scanWindow_, &ScanWindow::openChartWithCondition, this,
            [this](InstrumentInfo* inst, const CCombineCondition& c) {
              // The hit's chart in the scan's period, with the hits marked.
              if (ChartWindow* chart = OpenChart(inst, FirstFormulaPeriod(c))) chart->ShowCondition(c);
            });
    connect(scanWindow_, &ScanWindow::blocksChanged, this, [this] { AfterBlockEdit(); });
  }
  scanWindow_->show();
  scanWindow_->raise();
  scanWindow_->activateWindow();
  return scanWindow_;
}

void MainWindow::CascadeChildren() {
  QList<QMdiSubWindow*> windows;
  for (QMdiSubWindow* w : mdi_->subWindowList(QMdiArea::StackingOrder))
    if (!w->isHidden() && !w->isMinimized()) windows << w;
  if (windows.isEmpty()) return;
  QMdiSubWindow* active = mdi_->activeSubWindow();
  // Each window a title bar further down and right, all of the same size: the
  // area less the steps, but never less than two thirds of it, so that a
  // cascaded chart stays a chart.
  const QRect area = mdi_->viewport()->rect();
  const int step = std::max(20, style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4);
  const int steps = static_cast<int>(windows.size()) - 1;
  const QSize size(std::max(area.width() - step * steps, area.width() * 2 / 3),
                   std::max(area.height() - step * steps, area.height() * 2 / 3));
  // When the steps run out of room they start again at the top left.
  const int room = std::max(1, std::min((area.width() - size.width()) / step, (area.height() - size.height()) / step) + 1);
  for (int i = 0; i < windows.size(); ++i) {
    QMdiSubWindow* w = windows[i];
    w->showNormal();
    const int offset = step * (i % room);
    w->setGeometry(QRect(area.topLeft() + QPoint(offset, offset), size));
    w->raise();
  }
  if (active) mdi_->setActiveSubWindow(active);
}

void MainWindow::ShowBulletin(const QString& text) {
  // One pop-up at a time: a newer bulletin takes over the one shown, so a
  // flood of them cannot pile up windows.
  if (bulletin_) {
    bulletin_->setText(text);
    bulletinHold_->start();
    return;
  }
  // A pop-up sliding in at the bottom right: 500 ms in, 5 s shown, 500 ms out.
  auto* pop = new QLabel(this, Qt::ToolTip);
  pop->setTextFormat(Qt::PlainText);  // server text is never markup
  pop->setText(text);
  pop->setWordWrap(true);
  pop->setMargin(8);
  pop->setStyleSheet("QLabel { background: #FFFFE0; color: black; border: 1px solid gray; }");
  pop->resize(260, std::clamp(pop->heightForWidth(260), 120, 360));  // a longer text gets room
  const QRect area = geometry();
  const QPoint shown(area.right() - pop->width() - 8, area.bottom() - pop->height() - 30);
  const QPoint hidden(shown.x(), area.bottom());
  pop->move(hidden);
  pop->show();
  auto* in = new QPropertyAnimation(pop, "pos", pop);
  in->setDuration(500);
  in->setStartValue(hidden);
  in->setEndValue(shown);
  in->start();
  bulletin_ = pop;
  bulletinHold_ = new QTimer(pop);
  bulletinHold_->setSingleShot(true);
  bulletinHold_->setInterval(5500);
  connect(bulletinHold_, &QTimer::timeout, pop, [this, pop, shown, hidden] {
    bulletin_ = nullptr;  // the next bulletin gets a pop-up of its own
    auto* out = new QPropertyAnimation(pop, "pos", pop);
    out->setDuration(500);
    out->setStartValue(shown);
    out->setEndValue(hidden);
    QObject::connect(out, &QPropertyAnimation::finished, pop, &QObject::deleteLater);
    out->start();
  });
  bulletinHold_->start();
}

void MainWindow::Disconnect() {
  if (!terminal_.connection) return;
  animationTimer_->stop();
  panes_[2]->setText("脱机");
  DisconnectServer(*terminal_.connection, *terminal_.hub);
  UpdateCommandStates();
}

void MainWindow::Reconnect() {
  if (!terminal_.connection) {
    // A session made only now: its news and the status bar's watch list.
    terminal_.CreateSession();
    terminal_.LoadNews();
    RequestTickerQuotes();
  }
  ReconnectServer(*terminal_.connection, *terminal_.hub, [this] {
    LoginDialog dialog(terminal_, LoginStart{}, this);
    return dialog.Run() == LoginOutcome::kOnline;
  });
  if (terminal_.loggedIn()) animationTimer_->start(300);
  if (QuoteListWindow* list = quoteList()) list->RenewRequests();
  UpdateCommandStates();
}

void MainWindow::OnConnectionLost() {
  Disconnect();
  if (AskYesNo(this, askHook, terminal_.connection.get(), "行情系统", "和服务器断开连接,是否重连")) Reconnect();
}

bool MainWindow::ShutDown(bool ask) {
  ShutDownHooks hooks;
  if (ask)
    hooks.confirm = [this](const std::string& question, const std::string& title) {
      ReadingPaused pause(terminal_.connection.get());
      if (askHook) return askHook(QString::fromStdString(title), QString::fromStdString(question));
      return QMessageBox::question(this, QString::fromStdString(title), QString::fromStdString(question),
                                   QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
  hooks.saveUserFormulas = [this] { terminal_.app.SaveUserFormulas(); };
  hooks.saveDefaultPage = [this] {
    if (!SaveDefaultPage()) terminal_.app.NoteFailedWrite(DefaultPagePath().toStdString());
  };
  if (!terminal_.ShutDown(hooks)) return false;
  // Said once for the whole save; staying keeps the data for a later close.
  return ReportFailedWrites(this, terminal_.failedWrites, ask, "仍要退出吗？选“否”则继续运行，可在腾出空间后再次退出保存。");
}

void MainWindow::CloseWithoutQuestion() {
  if (ShutDown(false)) {
    closing_ = true;
    close();
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  if (!ShutDown(true)) {
    event->ignore();
    return;
  }
  closing_ = true;
  event->accept();
  QApplication::quit();
}

// A double-click on the connection animation reconnects; on the ticker it
// sets the ticker's instruments.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The command stays checked while the bar is shown, however it was closed.
  if (watched == drawingBar_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
    drawingToggle_->setChecked(event->type() == QEvent::Show);
  if (watched == panes_[2] && event->type() == QEvent::MouseButtonDblClick) {
    Reconnect();
    return true;
  }
  if (watched == panes_[1] && event->type() == QEvent::MouseButtonDblClick && terminal_.app.store) {
    InstrumentPicker picker(*terminal_.app.store, InstrumentPicker::kList, "设置品种", ticker_.instruments, this);
    if (picker.exec() == QDialog::Accepted) SetTickerList(picker.chosen());
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::ActivationChange) title_->update();
}

}  // namespace hx
