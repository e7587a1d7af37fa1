#pragma once
// The quote list window: a virtual grid over the quote-list logic (the Qt
// model keeps no cell texts), the block-category tabs with their pop-up
// menus, the column chooser, flashing on the 400 ms timer and auto-paging.
#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/key_wizard.h"
#include "marketdata/realtime.h"
#include "ui/terminal.h"
#include "views/quote_list.h"

class QMenu;
class QTabBar;
class QTableView;
class QTimer;

namespace hx {

class OwningBlocksWindow;
class QuoteListObserver;

// Answers every cell from the list logic when the view asks; view row r is
// the logic's row r + 1 (the logic's header row is the horizontal header).
class QuoteTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  QuoteTableModel(QuoteListModel& list, QObject* parent = nullptr);

  // A cell's colours when its row is selected.
  static constexpr int kSelectedBackgroundRole = Qt::UserRole + 1;
  static constexpr int kSelectedTextRole = Qt::UserRole + 2;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Wrappers that tell the views about a change the logic makes in `change`.
  void Reset(const std::function<void()>& change);
  bool RemoveLogicRow(int row, const std::function<bool()>& change);
  void Reordered();        // same rows and columns, other contents
  void RowChanged(int row);  // a logic row

 private:
  QuoteListModel& list_;
};

class QuoteListWindow : public QWidget {
  Q_OBJECT
 public:
  explicit QuoteListWindow(Terminal& terminal, QWidget* parent = nullptr);
  ~QuoteListWindow() override;

  QuoteListModel& list() { return *list_; }
  QTableView* table() const { return table_; }
  QTabBar* tabs() const { return tabs_; }
  QuoteTableModel* tableModel() const { return model_; }
  QTimer* flashTimer() const { return flashTimer_; }
  QTimer* pageTimer() const { return pageTimer_; }

  // The column chooser's answer, for tests: when set, used instead of the dialog.
  std::function<bool(std::vector<ColumnSpec>& columns)> columnChooserHook;
  // Writes the settings after the global column set changed (chooser, widths);
  // the frame supplies it, as only the application knows its value store.
  std::function<void()> saveSettingsHook;

  void ShowBlockAt(int category, int block);
  void NextBlock();
  void PreviousBlock();
  void SortBy(int column);
  void ChooseColumns();
  void CopyCells();
  void SetAutoPage(bool on);
  // The connection asked every listener to renew its requests.
  void RenewRequests();
  void QuoteArrived(InstrumentInfo& inst, uint32_t eventKind);
  void FlashTick();
  // The list's context menu for the selected row; the caller owns it.
  std::unique_ptr<QMenu> CreateContextMenu();

 signals:
  void blockShown(const QString& name);
  // The page instruments were chosen, reordered or thinned in the list.
  void pageInstrumentsChanged();
  // A row was opened ("打开(&O)", Enter, double-click); openChart follows.
  void openInstrument(InstrumentInfo* inst);
  // The chart of the instrument: period 0 keeps the chart's own; newWindow
  // never reuses an open chart.
  void openChart(InstrumentInfo* inst, int period, bool newWindow);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 public:
  // "打开(&O)", Enter, a double-click, "新建窗口(N)" and the period items.
  void OpenSelected(int period, bool newWindow);
  // Moves a data row (0-based view rows) as a drag by its name cell does.
  bool MoveRowTo(int from, int to);
  // Categories or blocks were renamed or removed elsewhere: the list starts
  // again from the first block.
  void BlocksChanged();
  // Shows the instrument's row, after showing its market block when it is
  // not in the list ("选择品种").
  void GoTo(InstrumentInfo* inst);
  // "选择自选(&S)": the first block of "自选板块" edited in a picker, then shown.
  void ChooseSelfSelected();
  // "所属板块(&B)": the floating window of the blocks that hold the selected
  // instrument; a double-click there shows the block in the frame's current
  // quote list (this one when the current child is no list).
  void ShowOwningBlocks();
  OwningBlocksWindow* owningBlocksWindow() const { return owningBlocks_; }
  // Shows the block and selects the instrument's row in it.
  void ShowBlockAndSelect(int category, int block, InstrumentInfo* inst);
  // The picker's answer for tests: when set, used instead of the dialog.
  std::function<bool(std::vector<InstrumentInfo*>& list)> pickerHook;
  // A split pane's list: one more tab, after the categories', for the pane's
  // page instruments ("页面品种").
  void EnablePageInstruments(const std::vector<InstrumentInfo*>& list);
  bool hasPageInstruments() const { return pageBlock_ != nullptr; }
  const std::vector<InstrumentInfo*>& pageInstruments() const;
  bool showsPageInstruments() const;
  // Shows them, the row of `select` chosen when it is among them.
  void ShowPageInstruments(InstrumentInfo* select = nullptr);
  // F2 in a pane: the chooser "设置页面品种"; on OK its list becomes the page
  // instruments and is shown.
  bool ChoosePageInstruments();
  // A letter, digit or "." typed into the list: the keyboard wizard, its
  // choice acted on. False when the key opens no wizard.
  bool TypeIntoWizard(int key, const QString& text);
  // The wizard's choice: an instrument's chart (its row selected when
  // listed), a block shown, "05" the selected row's chart.
  void ActOnWizardEntry(const WizardEntry& entry);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AfterBlockChange();
  void SelectRowOf(InstrumentInfo* inst);  // when listed
  void RequestVisibleRows();
  void RebuildTabs();
  void SendRequest(const std::vector<InstrumentInfo*>& instruments);
  void ApplyWidths();
  // Widens the columns whose header or cells of these view rows need more room.
  void FitColumns(int firstViewRow, int lastViewRow);
  void FitVisibleColumns();
  std::pair<int, int> VisibleViewRows() const;  // {0, -1} without rows
  bool OutgrowsFit(int viewRow) const;
  void ShowSortMark();
  void ApplyAppearance();
  void TabClicked(int index);
  void TabChosen(int index);
  void ColumnMoved(int oldVisual, int newVisual);
  void ColumnResized(int column, int width);
  void FlushResizes();
  void RemoveSelectedRow();
  void AddSelectedToSelfSelected();
  int CategoryIndex() const;  // of the shown block's category, -1 for none
  void PageDown();
  bool HandleKey(int key);
  int SelectedRow() const;  // logic row, 0 for none

  Terminal& terminal_;
  SortState& sort_;
  std::vector<BlockCategory> noCategories_;  // while the store has none
  std::vector<BlockCategory>* categories_ = nullptr;
  std::unique_ptr<QuoteListModel> list_;
  std::unique_ptr<QuoteListObserver> observer_;
  QuoteTableModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QTimer* flashTimer_ = nullptr;
  QTimer* pageTimer_ = nullptr;
  OwningBlocksWindow* owningBlocks_ = nullptr;  // a child: goes with the list
  std::unique_ptr<Block> pageBlock_;             // a split pane's page instruments
  bool hasMarket_ = false;
  bool adjustingHeader_ = false;  // our own width and order changes
  // Per column, the longest text (in characters) measured to fit at the
  // current font and widths; empty when they changed.
  std::vector<int> fittedChars_;
  int dragRow_ = -1;         // data row (view row) whose name cell was pressed
  bool draggingRow_ = false;
  QPoint dragStart_;
  std::vector<std::pair<int, int>> pendingResizes_;  // (column, width) while the mouse drags
};

}  // namespace hx
