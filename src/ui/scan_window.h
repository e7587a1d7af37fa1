#pragma once
// "条件选股": a combined condition built of groups of conditions, run over
// the instruments of the chosen markets and blocks on a pool of workers; the
// qualifying instruments can be saved as a block of "自选板块" and opened in
// a chart with the condition.
#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/condition.h"
#include "analysis/condition_scan.h"
#include "app/formula_environment.h"
#include "marketdata/instrument.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace hx {

class ScanConditionDialog;
class ScanHistoryObserver;
class Terminal;

// The period of the first formula condition (day when there is none): the
// period the hits are times of.
int32_t FirstFormulaPeriod(const CCombineCondition& c);

class ScanWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ScanWindow(Terminal& terminal, QWidget* parent = nullptr);
  // Stops the scan and waits for its thread.
  ~ScanWindow() override;

  // The combined condition being built (its formulas are the store's).
  const CCombineCondition& condition() const { return condition_; }
  // The group and condition the tree's current item stands for (-1: none).
  int currentGroup() const;
  int currentCondition() const;

  // The buttons' work, for the buttons and tests.
  void AddGroup();                 // "增加条件组"
  void RemoveGroup();              // "删除条件组"
  bool AddCondition();             // "增加条件": the condition dialog, then the current group
  bool EditCondition();            // "修改条件"
  void RemoveCondition();          // "删除条件"
  bool Start();                    // "开始选股"
  void Stop();                     // "停止"
  bool SaveAsBlock();              // "存为板块"
  // Opens the chart of the result row (emits openChartWithCondition).
  void OpenResult(int row);

  bool running() const { return running_; }
  bool stopped() const { return stopped_; }
  // The qualifying instruments of the last scan, in the scanned list's order.
  const std::vector<ScanResult>& results() const { return results_; }
  // The instruments the last scan went over, in order.
  const std::vector<const InstrumentInfo*>& scanned() const { return list_; }
  int64_t fromTime() const;
  int64_t toTime() const;

  QTreeWidget* conditionTree() const { return conditions_; }
  QPlainTextEdit* descriptionBox() const { return description_; }
  QComboBox* ruleBox() const { return rule_; }
  QSpinBox* fromBarsBox() const { return barsFrom_; }
  QSpinBox* toBarsBox() const { return barsTo_; }
  QTreeWidget* marketList() const { return markets_; }
  QTreeWidget* blockList() const { return blocks_; }
  QDateEdit* fromEdit() const { return fromEdit_; }
  QDateEdit* toEdit() const { return toEdit_; }
  QGroupBox* successBox() const { return success_; }
  QSpinBox* successBarsBox() const { return successBars_; }
  QDoubleSpinBox* successRateBox() const { return successRate_; }
  QComboBox* successDirectionBox() const { return successDirection_; }
  QSpinBox* workersBox() const { return workers_; }
  QProgressBar* progress() const { return progress_; }
  QString doneText() const;
  QString statusText() const;
  QTreeWidget* resultList() const { return resultList_; }
  QPushButton* button(const QString& name) const;  // by object name: "start", "stop", "save", ...

  // Replaceable by tests: the condition dialog shown modally (the hook may
  // fill it and press its buttons), the message box, the question box, the
  // block name prompt (false: cancelled).
  std::function<void(ScanConditionDialog& dialog)> conditionDialogHook;
  std::function<void(const QString& text)> messageHook;
  std::function<bool(const QString& text)> askHook;
  std::function<bool(QString& name)> blockNameHook;
  // Called on a worker thread after each instrument with the count done.
  std::function<void(int64_t done)> workerProgressHook;

  // Fills the market and block check lists again (after blocks changed).
  void RefillInstrumentLists();

 signals:
  // A result row was double-clicked: its instrument with the condition the
  // scan ran (formulas linked to the store).
  void openChartWithCondition(InstrumentInfo* instrument, const CCombineCondition& condition);
  // The store's block categories changed (a block was saved).
  void blocksChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class ScanHistoryObserver;
  void HistoryArrived(const InstrumentInfo* inst);
  bool RunConditionDialog(ScanConditionDialog& dialog);
  void RefreshConditions(int selectGroup, int selectCondition);
  void RefreshDescription();
  void ShowGroupBoxes();
  void OnGroupBoxesChanged();
  std::vector<InstrumentInfo*> ChosenInstruments() const;
  // While logged in, the chosen instruments' history is asked of the server
  // first (only what is newer than the stored bars comes), so a fresh root
  // scans real bars; the loading starts when it has come or stops coming.
  void BeginDownload();
  void FinishDownload();
  void LoadSome();
  void Launch();
  void OnFinished(uint64_t generation);
  void RefreshProgress();
  void FillResults();
  void SetRunningLook(bool on);
  void Message(const QString& text);
  bool Ask(const QString& text);

  Terminal& terminal_;
  CCombineCondition condition_;
  std::unique_ptr<StoreFormulaEnvironment> environment_;

  // The run: its condition on copies of the formulas, the instruments, and
  // their series loaded on this thread before the workers start.
  CCombineCondition runCondition_;
  CCombineCondition resultCondition_;
  std::vector<std::unique_ptr<CFormula>> runFormulas_;
  std::vector<int32_t> periods_;
  std::vector<InstrumentInfo*> pending_;
  size_t loadedCount_ = 0;
  std::vector<const InstrumentInfo*> list_;
  std::map<std::pair<const InstrumentInfo*, int32_t>, std::shared_ptr<const KLineSeries>> series_;
  ScanOptions options_;
  ScanControl control_;
  std::thread worker_;
  std::shared_ptr<std::vector<ScanResult>> found_;
  std::vector<ScanResult> results_;
  bool running_ = false;
  bool downloading_ = false;
  std::unique_ptr<ScanHistoryObserver> history_;
  std::map<const InstrumentInfo*, int> awaited_;  // history replies still to come
  size_t awaitedTotal_ = 0;
  QTimer* downloadQuiet_ = nullptr;                // no reply for a while: go on without
  bool loading_ = false;
  bool stopped_ = false;
  uint64_t generation_ = 0;
  int32_t resultPeriod_ = 10;
  bool resultSuccess_ = false;

  QTreeWidget* conditions_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QComboBox* rule_ = nullptr;
  QSpinBox* barsFrom_ = nullptr;
  QSpinBox* barsTo_ = nullptr;
  QTreeWidget* markets_ = nullptr;
  QTreeWidget* blocks_ = nullptr;
  QDateEdit* fromEdit_ = nullptr;
  QDateEdit* toEdit_ = nullptr;
  QGroupBox* success_ = nullptr;
  QSpinBox* successBars_ = nullptr;
  QDoubleSpinBox* successRate_ = nullptr;
  QComboBox* successDirection_ = nullptr;
  QSpinBox* workers_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* done_ = nullptr;
  QLabel* status_ = nullptr;
  QTreeWidget* resultList_ = nullptr;
  QTimer* poll_ = nullptr;
  QTimer* loader_ = nullptr;
};

}  // namespace hx
