#pragma once
// "交易系统质量评价": one trade system tested over many instruments, one run
// per instrument, the runs' figures in a sortable list.
#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/trade_test.h"

class QButtonGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace hx {

class FormulaEvaluator;
class StopSetDialog;
class StoreFormulaEnvironment;
class Terminal;

class EvaluationDialog : public QDialog {
  Q_OBJECT
 public:
  // Parameter edits shown (a trade system has at most this many parameters).
  static constexpr int kParameterEdits = 4;

  explicit EvaluationDialog(Terminal& terminal, QWidget* parent = nullptr);
  ~EvaluationDialog() override;

  // Without a trade system: says "无交易系统公式" and closes at once.
  int exec() override;
  bool hasSystems() const;
  // Not while it computes.
  void reject() override;

  // The system chosen in the list; null when there is none.
  CTradeSystem* system() const;
  void ChooseSystem(int index);
  // The period the period list shows; 0 when it is empty.
  int period() const;

  // "加入": one run per instrument, appended.
  void AddInstruments(const std::vector<InstrumentInfo*>& instruments);
  // "删除": the selected rows.
  void RemoveSelected();
  // "计算": false (nothing computed) when a parameter entry is refused.
  bool Compute();
  // A header button: sorts the rows by the column in its own direction.
  void SortBy(int column);
  int sortColumn() const { return sortColumn_; }
  // "详情" / "报告": the selected run (the first row when none) recomputed.
  void ShowDetails();
  void ShowReport();
  // "用法注释".
  void ShowUsageNote();
  // "止损条件": edits the chosen system's stops and saves its file.
  void EditStops();

  // The runs in the order of the rows.
  const std::vector<TradeTestRun*>& rows() const { return rows_; }
  TradeTestBatch& batch() { return batch_; }

  QComboBox* systemList() const { return systems_; }
  QComboBox* periodList() const { return periods_; }
  QLineEdit* parameterEdit(int i) const { return paramEdits_[static_cast<size_t>(i)]; }
  QLabel* parameterLabel(int i) const { return paramLabels_[static_cast<size_t>(i)]; }
  QDateEdit* startDate() const { return start_; }
  QDateEdit* endDate() const { return end_; }
  QRadioButton* deductFees() const { return deduct_; }
  QRadioButton* noFees() const { return noFees_; }
  QPushButton* usageButton() const { return usage_; }
  QTreeWidget* list() const { return list_; }
  QString statusText() const;

  // Instead of the message boxes, the instrument picker and the stop
  // dialog's exec (tests). The stop hook returns true for OK.
  std::function<void(const QString& text)> messageHook;
  std::function<bool(std::vector<InstrumentInfo*>& chosen)> pickerHook;
  std::function<bool(StopSetDialog& dialog)> stopDialogHook;
  // The windows "详情" and "报告" opened last (they delete themselves).
  QWidget* lastDetails = nullptr;
  QWidget* lastReport = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Tell(const QString& text);
  void FillSystems();
  void FillPeriods(const CTradeSystem* s);
  void PickInstruments();
  // The parameter entries checked against their bounds; false after telling.
  bool ReadParameters(std::vector<float>& values);
  // The dialog's settings given to the batch; false when refused.
  bool ApplySettings();
  // Reloads the batch's series when the period list shows another period.
  void FollowPeriod();
  int64_t StartTime() const;
  int64_t EndTime() const;
  // The run "详情" and "报告" act on, recomputed; null when there is none.
  TradeTestRun* RecomputeCurrent();
  void RefillList();
  void SortRows();

  Terminal& terminal_;
  std::vector<CTradeSystem*> systemFormulas_;
  TradeTestBatch batch_;
  std::vector<TradeTestRun*> rows_;
  int sortColumn_ = -1;
  bool computing_ = false;
  std::unique_ptr<StoreFormulaEnvironment> environment_;
  std::unique_ptr<FormulaEvaluator> evaluator_;

  QComboBox* systems_ = nullptr;
  QPushButton* usage_ = nullptr;
  std::array<QLabel*, kParameterEdits> paramLabels_{};
  std::array<QLineEdit*, kParameterEdits> paramEdits_{};
  QComboBox* periods_ = nullptr;
  QDateEdit* start_ = nullptr;
  QDateEdit* end_ = nullptr;
  QRadioButton* deduct_ = nullptr;
  QRadioButton* noFees_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace hx
