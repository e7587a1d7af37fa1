#pragma once
// "预警条件设定": a new or an existing alert condition edited on a copy; the
// rules (name proposal, parameter values, the 20 limit, the OK checks) are
// the core's (analysis/alert_editor.h).
#include <QDialog>
#include <array>
#include <functional>
#include <vector>

#include "analysis/alert.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace hx {

class CAlert;
class Terminal;

class AlertConditionDialog : public QDialog {
  Q_OBJECT
 public:
  // `index` names the condition of `alert` to edit; -1 for a new one.
  AlertConditionDialog(Terminal& terminal, CAlert& alert, int index, QWidget* parent = nullptr);

  // The entries of the tree: "行情预警", then the formulas of the
  // condition-selection and the trade-system groups.
  QTreeWidgetItem* QuoteEntry() const { return quoteEntry_; }
  // The formula's entry in the group of `type` (2 or 3); null when absent.
  QTreeWidgetItem* FormulaEntry(int32_t type, const QString& name) const;
  void ChooseEntry(QTreeWidgetItem* item);

  // "加入" (the picker, or pickerHook), "删除" (the selected), "清除".
  void AddInstruments();
  void AddInstruments(const std::vector<InstrumentInfo*>& picked);
  void RemoveSelected();
  void ClearInstruments();

  // OK: the checks, then the edited condition is taken; refused with the
  // message and the dialog stays open.
  void accept() override;
  // The condition as edited (complete after an accepted OK).
  const CAlertCondition& edited() const { return edited_; }
  bool isNew() const { return index_ < 0; }
  int index() const { return index_; }

  QTreeWidget* tree() const { return tree_; }
  QLineEdit* nameEdit() const { return name_; }
  QLineEdit* parameterEdit(int i) const { return paramEdits_[static_cast<size_t>(i)]; }
  QLabel* parameterLabel(int i) const { return paramLabels_[static_cast<size_t>(i)]; }
  int parameterCount() const { return paramCount_; }
  QLabel* guideLabel() const { return guide_; }
  QComboBox* periodList() const { return periods_; }
  QPushButton* usageButton() const { return usage_; }
  QListWidget* instrumentList() const { return instruments_; }
  // 0: "发出声音", 1: "弹出预警框", 2: "预警后保持监控".
  QCheckBox* flagBox(int i) const { return flagBoxes_[static_cast<size_t>(i)]; }

  // Instead of the message boxes and the picker (tests).
  std::function<void(const QString& text)> messageHook;
  std::function<bool(std::vector<InstrumentInfo*>& chosen)> pickerHook;

 private:
  void Tell(const QString& text);
  void ShowEntry(int32_t type, const CFormula* formula, bool proposeName);
  void FillPeriods(const CFormula* formula, int32_t period);
  void RefillInstruments();
  // The edits read into edited_; false after telling what is wrong.
  bool ReadFields();

  Terminal& terminal_;
  CAlert& alert_;
  int index_ = -1;
  CAlertCondition original_;  // the condition as it was (index_ >= 0)
  CAlertCondition edited_;
  int32_t entryType_ = kAlertQuote;
  const CFormula* entryFormula_ = nullptr;
  bool entryChosen_ = false;
  int paramCount_ = 0;

  QTreeWidget* tree_ = nullptr;
  QTreeWidgetItem* quoteEntry_ = nullptr;
  QLineEdit* name_ = nullptr;
  std::array<QLabel*, kMaxAlertParams> paramLabels_{};
  std::array<QLineEdit*, kMaxAlertParams> paramEdits_{};
  QLabel* guide_ = nullptr;
  QComboBox* periods_ = nullptr;
  QPushButton* usage_ = nullptr;
  QListWidget* instruments_ = nullptr;
  std::array<QCheckBox*, 3> flagBoxes_{};
};

}  // namespace hx
