#pragma once
// The views of the option window: the T-shaped option list, the information
// panel of the selected strike, the strategy form and its P/L chart. They
// share the window's document (current chain and strike row).
#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/key_wizard.h"
#include "options/option_panel.h"
#include "options/strategy.h"
#include "ui/option/option_list_model.h"
#include "ui/terminal.h"

class QCheckBox;
class QComboBox;
class QMenu;
class QTabBar;
class QTableView;
class QTimer;
class QTreeWidget;

namespace hx {

// What the views of one option window share.
class OptionDocument : public QObject {
  Q_OBJECT
 public:
  const OptionChain* chain = nullptr;
  int row = 0;  // index into chain->rows
  // Every view follows the document's values.
  void UpdateAllViews() { emit updated(); }

 signals:
  void updated();
};

// The grid's cells, asked of the list logic; view row r is the logic's r + 1.
class OptionTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit OptionTableModel(OptionListModel& list, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void Reset(const std::function<void()>& change);
  void RowChanged(int logicRow);

 private:
  OptionListModel& list_;
};

class OptionListObserver;

class COptionListView : public QWidget {
  Q_OBJECT
 public:
  COptionListView(Terminal& terminal, OptionDocument& doc, QWidget* parent = nullptr);
  ~COptionListView() override;

  OptionListModel& list() { return list_; }
  QTableView* table() const { return table_; }
  QTabBar* tabs() const { return tabs_; }
  QTimer* flashTimer() const { return flashTimer_; }

  // Makes the chain the view's and the document's, strike row 0.
  void ShowChain(const OptionChain* chain);
  void NextChain();
  void PreviousChain();
  // The chain of this underlying, when there is one.
  bool ShowChainOf(const InstrumentInfo* underlying);
  void QuoteArrived(InstrumentInfo& inst, uint32_t eventKind);
  void FlashTick();
  void RenewRequests();
  // "定制表头(&T)": the chooser; on OK the set becomes "OptionFields".
  void ChooseColumns();
  // A new column set (a page): 1..41 specs, others ignored.
  bool SetColumns(const std::vector<ColumnSpec>& columns);
  // The option the commands act on: the selected row's call when the last
  // clicked column lies left of the middle, else its put.
  InstrumentInfo* CommandInstrument() const;
  // The list's context menu; the caller owns it.
  std::unique_ptr<QMenu> CreateContextMenu();
  // A character typed into the list: the keyboard wizard, its choice acted
  // on (an instrument selects the chain it underlies, the chart switch opens
  // the option's chart). False when the key opens no wizard.
  bool TypeIntoWizard(int key, const QString& text);
  void ActOnWizardEntry(const WizardEntry& entry);

  // For tests: when set, used instead of the chooser dialog.
  std::function<bool(std::vector<ColumnSpec>& columns)> columnChooserHook;
  // Writes the settings after "OptionFields" changed.
  std::function<void()> saveSettingsHook;

 signals:
  void openChart(InstrumentInfo* inst, int period, bool newWindow);
  void chainShown(const QString& title);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RebuildTabs();
  void ApplyWidths();
  void RequestVisibleRows();
  void RowFocused(int viewRow);
  int ChainIndex() const;
  void OpenCommand(int period, bool newWindow);

  Terminal& terminal_;
  OptionDocument& doc_;
  OptionListModel list_;
  std::unique_ptr<OptionListObserver> observer_;
  OptionTableModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QTimer* flashTimer_ = nullptr;
  int clickedColumn_ = 0;
  bool shown_ = false;
  bool adjusting_ = false;
};

class OptionInfoObserver;

class COptionInfoView : public QWidget {
  Q_OBJECT
 public:
  COptionInfoView(Terminal& terminal, OptionDocument& doc, QWidget* parent = nullptr);
  ~COptionInfoView() override;

  const OptionPanelState& state() const { return state_; }
  // The document changed: a new selection is taken, watched and priced.
  void DocumentUpdated();
  void DataArrived(uint32_t eventKind);
  // The clock for the time to expiry, for tests (unset: now).
  std::function<int64_t()> clock;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Terminal& terminal_;
  OptionDocument& doc_;
  OptionPanelState state_;
  std::unique_ptr<OptionInfoObserver> observer_;
};

// The P/L chart of one combination at expiry.
class CSimuWnd : public QWidget {
  Q_OBJECT
 public:
  explicit CSimuWnd(QWidget* parent = nullptr);
  void SetSimulation(const SimulationSetup& setup);
  const Simulation& simulation() const { return sim_; }
  QRect PlotRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  Simulation sim_;
};

class COptionFormView : public QWidget {
  Q_OBJECT
 public:
  COptionFormView(Terminal& terminal, OptionDocument& doc, QWidget* parent = nullptr);

  QComboBox* outlook() const { return outlook_; }
  QComboBox* strategy() const { return strategy_; }
  QCheckBox* filter() const { return filter_; }
  QTreeWidget* combinations() const { return list_; }
  CSimuWnd* simulation() const { return simu_; }
  const std::vector<LegPair>& pairs() const { return pairs_; }

  void FillStrategies();
  void RebuildCombinations();
  void SelectCombination(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const StrategyTemplate* CurrentStrategy() const;

  Terminal& terminal_;
  OptionDocument& doc_;
  QComboBox* outlook_ = nullptr;
  QComboBox* strategy_ = nullptr;
  QCheckBox* filter_ = nullptr;
  QTreeWidget* list_ = nullptr;
  CSimuWnd* simu_ = nullptr;
  std::vector<LegPair> pairs_;
  const OptionChain* builtFor_ = nullptr;
};

}  // namespace hx
