#pragma once
// One condition of the scan window: a formula of the store (kinds 0..3) with
// its parameter values and analysis period, and for an indicator the line,
// the operator and the values, for a trade system the signal.
#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "analysis/condition.h"
#include "formula/formula_store.h"

class QComboBox;
class QLabel;
class QStackedWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace hx {

class ScanConditionDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ScanConditionDialog(const FormulaStore& formulas, QWidget* parent = nullptr);

  // Shows an existing condition (its formula chosen, its values in the boxes).
  void SetCondition(const CCondition& c);
  // Chooses the store's formula of that kind and name (GBK); false when none.
  bool SelectFormula(int32_t kind, const std::string& name);
  // The condition the boxes describe; false, after "请设置合理的条件", when
  // they do not make one.
  bool Build(CCondition& out);
  // The condition of the last accepted OK.
  const CCondition& condition() const { return condition_; }

  QTreeWidget* formulaTree() const { return tree_; }
  QTableWidget* paramTable() const { return params_; }
  QComboBox* periodBox() const { return period_; }
  QComboBox* lineBox() const { return line_; }
  QComboBox* operatorBox() const { return op_; }
  QComboBox* value1Box() const { return value1_; }
  QComboBox* value2Box() const { return value2_; }
  QComboBox* signalBox() const { return signal_; }
  QString value2Label() const;

  // Replaces the message box, for tests.
  std::function<void(const QString& text)> messageHook;

 public slots:
  void accept() override;

 private:
  const CFormula* Chosen() const;
  void OnFormulaChosen();
  void OnOperatorChanged();
  bool ReadValue(const QComboBox* box, int32_t& isLine, uint32_t& bits) const;
  void ShowValue(QComboBox* box, int32_t isLine, uint32_t bits);
  void Refuse();

  const FormulaStore& formulas_;
  CCondition condition_;
  QTreeWidget* tree_ = nullptr;
  QTableWidget* params_ = nullptr;
  QComboBox* period_ = nullptr;
  QStackedWidget* tests_ = nullptr;
  QComboBox* line_ = nullptr;
  QComboBox* op_ = nullptr;
  QComboBox* value1_ = nullptr;
  QComboBox* value2_ = nullptr;
  QLabel* joint_ = nullptr;
  QComboBox* signal_ = nullptr;
};

}  // namespace hx
