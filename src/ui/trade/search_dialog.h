#pragma once
// "交易系统探索最佳参数": the best-parameter search of one trade system over
// several instruments, and "交易系统全局优选 -- %s": every trade system over
// one instrument. Modeless; the search runs on a thread of its own.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/parameter_search.h"
#include "app/formula_environment.h"
#include "marketdata/instrument.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace hx {

class SearchReportDialog;
class Terminal;

// How a search dialog is asked for: the mode, the instrument (global
// selection: the one searched; single system: added as the first row) and a
// preset date range.
struct SearchStart {
  bool global = false;
  InstrumentInfo* instrument = nullptr;
  bool haveRange = false;
  int64_t from = 0, to = 0;
};

class SearchDialog : public QDialog {
  Q_OBJECT
 public:
  SearchDialog(Terminal& terminal, const SearchStart& start, QWidget* parent = nullptr);
  // Stops the search and waits for its thread.
  ~SearchDialog() override;

  // One row of the list: a batch of runs of one system on one instrument.
  struct Row {
    std::unique_ptr<SearchBatch> search;
    InstrumentInfo* instrument = nullptr;
    const CTradeSystem* system = nullptr;
    bool searched = false;  // run in the last search (it had bars of the period)
  };

  bool globalMode() const { return global_; }
  bool running() const { return running_; }
  const std::vector<Row>& rows() const { return rows_; }
  // The averaged runs of the last finished search (single system).
  const std::vector<AveragedRun>& averaged() const { return averaged_; }
  int32_t period() const;
  int64_t fromTime() const { return from_; }
  int64_t toTime() const { return to_; }
  // The period and dates of the last search started, which its results
  // belong to.
  int32_t searchedPeriod() const { return searchedPeriod_; }
  int64_t searchedFrom() const { return searchedFrom_; }
  int64_t searchedTo() const { return searchedTo_; }
  // Global selection: the instrument every row tests.
  InstrumentInfo* instrument() const { return instrument_; }

  // A second request while this dialog is open.
  void Apply(const SearchStart& start);

  // The buttons' work, for the buttons and tests.
  void AddInstruments(const std::vector<InstrumentInfo*>& instruments);  // "加入品种"
  void RemoveSelectedRows();                                             // "删除品种"
  void CheckAll();                                                       // "全部选中"
  bool Start();                                                          // "开始测试"
  void Stop();                                                           // "终止测试"
  // Writes the done batches' runs as a table; false (after the message
  // naming the file) when it could not be written.
  bool SaveResults(const QString& path);
  // "详细报告": null when no batch is done.
  SearchReportDialog* OpenReport();
  void SetDateRange(int64_t from, int64_t to);
  void SetStatus(const QString& text);

  QString statusText() const;
  QString doneText() const;   // "已完成: %lld"
  QString countText() const;  // "品种个数: %d"
  QString totalText() const;  // "测试总量: %lld"
  int64_t totalRuns() const;
  QTreeWidget* list() const { return list_; }
  QComboBox* systemBox() const { return systems_; }
  QComboBox* periodBox() const { return periods_; }
  QComboBox* objectiveBox() const { return objectives_; }
  QDateEdit* fromEdit() const { return fromEdit_; }
  QDateEdit* toEdit() const { return toEdit_; }
  QProgressBar* progress() const { return progress_; }
  QPushButton* button(const QString& name) const;  // by object name: "start", "exit", "add", ...

  // Replaceable by tests: the instrument picker, the save-file dialog and
  // the message box.
  std::function<std::vector<InstrumentInfo*>()> pickHook;
  std::function<QString()> saveNameHook;
  std::function<void(const QString& text)> messageHook;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  const CTradeSystem* SelectedSystem() const;
  int64_t GridSize(const CTradeSystem* system) const;
  void FillSystems();
  void OnSystemChanged();
  void OnExitClicked();
  void OnStartClicked();
  void OnBatchDone(const SearchBatch* batch);
  void OnFinished(uint64_t generation);
  void FinishRun();
  void RefreshRow(int index);
  void RefillList();
  void RefreshCounters();
  void RefreshProgress();
  void SetRunningLook(bool on);
  void ForgetResults();
  void Message(const QString& text);
  void CloseReports();
  std::shared_ptr<const KLineSeries> LoadSeries(const InstrumentInfo& inst, int32_t period);

  Terminal& terminal_;
  bool global_ = false;
  InstrumentInfo* instrument_ = nullptr;
  int64_t from_ = 0, to_ = 0;
  int32_t searchedPeriod_ = kPeriodDay;
  int64_t searchedFrom_ = 0, searchedTo_ = 0;
  std::vector<Row> rows_;
  std::vector<AveragedRun> averaged_;
  std::vector<std::pair<std::pair<const InstrumentInfo*, int32_t>, std::shared_ptr<const KLineSeries>>> loaded_;
  std::unique_ptr<StoreFormulaEnvironment> environment_;
  SearchControl control_;
  std::thread worker_;
  bool running_ = false;
  uint64_t generation_ = 0;
  int64_t total_ = 0;
  QString leftOut_;
  std::vector<QPointer<SearchReportDialog>> reports_;

  QComboBox* systems_ = nullptr;
  QComboBox* periods_ = nullptr;
  QComboBox* objectives_ = nullptr;
  QDateEdit* fromEdit_ = nullptr;
  QDateEdit* toEdit_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* done_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* totalLabel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QTimer* poll_ = nullptr;
};

// The application's one search dialog: brought forward when open (a single
// system request adds its instrument), else made and shown.
SearchDialog* OpenSearchDialog(Terminal& terminal, QWidget* parent, const SearchStart& start);
// The open search dialog, or null.
SearchDialog* CurrentSearchDialog();

}  // namespace hx
