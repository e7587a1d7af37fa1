#pragma once
// The frame of the terminal: menu bar carrying the title and the window
// buttons, the hidden bars, the management panel, the five status panes and
// the child windows.
#include <QPointer>
#include <QStringList>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <vector>

#include "ui/terminal.h"

class QAction;
class QDockWidget;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace hx {

class TitleArea;
class StatusBarObserver;
class QuoteListWindow;
class ChartWindow;
class SplitWindow;
class ScanWindow;

// The instruments of the ticker pane, kept in "ScrollStk.dat".
struct TickerList {
  std::vector<InstrumentInfo*> instruments;
  size_t index = 0;
};
bool LoadTickerList(const InstrumentStore& store, const std::string& path, TickerList& list);
bool SaveTickerList(const std::string& path, const TickerList& list, const InstrumentStore& store);

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(Terminal& terminal, QWidget* parent = nullptr);
  ~MainWindow() override;

  // "新建行情窗口(&N)" / "行情窗口(&L)": a quote list, or the existing one brought forward.
  QuoteListWindow* OpenQuoteList(bool forceNew = false);
  QuoteListWindow* quoteList() const;
  // The instrument's chart, or the open one brought forward (forceNew: always
  // a new one); period 0 keeps the chart's period, or the settings' for a new one.
  ChartWindow* OpenChart(InstrumentInfo* inst, int period = 0, bool forceNew = false);

  // "条件选股(&X)": the one scan window, brought forward when open. Its hits
  // open charts; a block it saves reaches the quote lists.
  ScanWindow* OpenScanWindow();

  // "新建分割窗口(&S)": the one split window brought forward, or made maximised.
  SplitWindow* OpenSplitWindow();
  SplitWindow* splitWindow() const;
  SplitWindow* activeSplitWindow() const;

  // Pages (".pag"): the quote lists and charts with their placement. A page
  // that cannot be read changes nothing; a damaged one is reported.
  bool SavePage(const QString& path);
  bool OpenPage(const QString& path);
  // "default.pag" of the user directory: opened at start (a quote list when
  // there is none), written at exit; a damaged one is reported once and kept
  // aside as "default.pag.damaged" before the new one is written.
  void OpenDefaultPage();
  bool SaveDefaultPage();
  // "保存布局(&A)" and "调入布局(&D)" with their file dialogs.
  void SavePageCommand();
  void OpenPageCommand();
  // Replaces the page file dialogs (save: true for the save dialog), for tests;
  // an empty path cancels.
  std::function<QString(bool save)> pageFileHook;
  // Replaces the message boxes of the page commands, for tests.
  std::function<void(const QString& title, const QString& text)> messageHook;

  // The close request without the question (automation): saves as usual.
  void CloseWithoutQuestion();
  // Replaces the question box, for tests.
  std::function<bool(const QString& title, const QString& text)> askHook;
  // Replaces the name prompt of the block tree, for tests; false for cancel.
  std::function<bool(const QString& title, QString& name)> nameHook;
  // The block tree's commands: rename or delete a category (block < 0) or a block.
  bool RenameBlockItem(int category, int block, const QString& name);
  bool DeleteBlockItem(int category, int block);

  QAction* connectAction() const { return connect_; }
  QAction* disconnectAction() const { return disconnect_; }
  QLabel* statusPane(int i) const { return panes_[i]; }
  QMdiArea* mdiArea() const { return mdi_; }
  // "画线工具": a tool window of three buttons to a row.
  QWidget* drawingBar() const { return drawingBar_; }
  QTreeWidget* formulaTree() const { return formulaTree_; }
  // "层叠": the child windows staggered by a title bar, each of a usable size.
  void CascadeChildren();
  // A formula of the "公式管理" tree applied to the active chart window.
  bool ApplyFormulaItem(QTreeWidgetItem* item);
  const TickerList& ticker() const { return ticker_; }
  void UpdateCommandStates();
  void ShowBulletin(const QString& text);
  // The ticker's new instruments: shown from the first, quotes requested,
  // "ScrollStk.dat" rewritten.
  void SetTickerList(std::vector<InstrumentInfo*> instruments);
  // The summary pane in mode 0 (exchanges) or 1 (stock indexes); its timer
  // alternates them.
  void ShowSummary(int mode);
  int summaryMode() const { return summaryMode_; }
  // What the half-hour timer runs, at the local time `now`.
  void HalfHourHousekeeping(int64_t now);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildMenus();
  void BuildBars();
  void BuildStatusBar();
  void FillBlockTree();
  void FillFormulaTree();
  void BlockTreeMenu(const QPoint& at);
  void AfterBlockEdit();
  void OnConnectionLost();
  void Reconnect();
  void Disconnect();
  void TickSummary();
  void TickTicker();
  void ShowTicker();
  void TickClock();
  // Watches the ticker's instruments and the two indexes of the summary, and
  // asks for their quotes.
  void RequestTickerQuotes();
  void StatusQuoteArrived(const InstrumentInfo& inst);
  bool ShutDown(bool ask);
  void TrackPlacements();
  void UpdateSplitCommands();
  void PageMessage(const QString& text);
  QString DefaultPagePath() const;
  std::string EncodeCurrentPage() const;

  friend class StatusBarObserver;

  Terminal& terminal_;
  TitleArea* title_ = nullptr;
  QMdiArea* mdi_ = nullptr;
  QDockWidget* panel_ = nullptr;
  QTabWidget* panelPages_ = nullptr;
  QTreeWidget* blockTree_ = nullptr;
  QTreeWidget* formulaTree_ = nullptr;
  QWidget* drawingBar_ = nullptr;
  bool drawingBarPlaced_ = false;
  QToolBar* mainBar_ = nullptr;
  QLabel* panes_[5] = {};
  QAction* connect_ = nullptr;
  QAction* disconnect_ = nullptr;
  QAction* drawingToggle_ = nullptr;
  QAction* panelToggle_ = nullptr;
  int summaryMode_ = 0;
  int animationFrame_ = 0;
  bool animating_ = false;
  bool closing_ = false;
  TickerList ticker_;
  QTimer* animationTimer_ = nullptr;
  QPointer<ScanWindow> scanWindow_;
  QPointer<QLabel> bulletin_;  // the bulletin pop-up shown, if any
  QTimer* bulletinHold_ = nullptr;
  QStringList refusals_;  // refusals waiting for their pop-up
  std::unique_ptr<StatusBarObserver> statusObserver_;
  // Carried from the last page opened to the next one saved.
  int32_t pageReserved_ = 0, pageNarrow_ = 0;
  bool defaultPageDamaged_ = false;
  // Split, split side by side, delete pane, zoom: on while the split window is active.
  QAction* splitCommands_[4] = {};
};

}  // namespace hx
