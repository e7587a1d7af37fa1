#pragma once
// "选择指标": the chart's choice of what to indicate on its bars. The left
// side lists the formulas by kind and group, the combined conditions and
// "财务数据"; the right side shows the chosen formula's parameters and test
// (an indicator's line, operator and values, a trade system's signal), a
// financial field's test, or a combined condition's description. OK builds a
// trade-system or K-line-pattern indication, or a combined condition.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/condition.h"
#include "formula/formula_store.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace hx {

// A value box's entry: another output line (by index) or a number.
struct ConditionValue {
  bool isLine = false;
  int32_t line = 0;
  float number = 0.0f;
};

// The test of an indicator (or, with `finance`, of a financial field)
// checked as OK checks it: a value that is not a number or line, a value 1
// that is a line with operator 6 or 7 or that is the tested line, and a
// value 2 (operators 3, 6, 7) that is not a number or line or is the tested
// line are refused (none). A financial test takes operators 0..3 and numbers.
std::optional<CConditionParam> CheckedConditionTest(int32_t line, int32_t op, std::optional<ConditionValue> value1,
                                                    std::optional<ConditionValue> value2, bool finance);

class SelectConditionDialog : public QDialog {
  Q_OBJECT
 public:
  // `period` is the period the built condition carries (the chart's).
  // `combined`: the combined conditions offered (copied).
  SelectConditionDialog(FormulaStore& store, std::vector<CCombineCondition> combined, int period,
                        QWidget* parent = nullptr);
  ~SelectConditionDialog() override;

  // What a click in the tree does; false when there is no such node.
  bool SelectFormula(const CFormula* formula);
  bool SelectFinance();
  bool SelectCombined(size_t index);
  // Opens the tree at a kind's first formula ("交易指示": the trade systems).
  void SelectKind(int kind);

  QTreeWidget* tree() const { return tree_; }
  // The right side's controls for what is selected; null when not shown.
  QComboBox* lineBox() const { return lineBox_; }
  QComboBox* operatorBox() const { return operatorBox_; }
  QComboBox* value1Box() const { return value1Box_; }
  QComboBox* value2Box() const { return value2Box_; }
  QLabel* connectLabel() const { return connectLabel_; }
  QComboBox* signalBox() const { return signalBox_; }
  QComboBox* fieldBox() const { return fieldBox_; }
  QLabel* descriptionLabel() const { return description_; }
  const std::vector<QDoubleSpinBox*>& parameterBoxes() const { return paramBoxes_; }

  // OK: builds the result from the controls; false after "请设置合理的条件"
  // (or with nothing chosen), the dialog staying open.
  bool Build();
  void accept() override;

  // The result after Build: a trade system or K-line pattern is shown as a
  // formula with the panel's values; anything else as a combined condition.
  bool isIndication() const { return indication_ != nullptr; }
  const CFormula* indication() const { return indication_; }
  const std::vector<float>& indicationParameters() const { return indicationParams_; }
  const CCombineCondition& condition() const { return condition_; }

  // Messages; default: a message box.
  std::function<void(const QString& text)> messageHook;

 private:
  enum Node { kNodeKind = 1, kNodeGroup, kNodeFormula, kNodeCombined, kNodeFinance };
  void FillTree();
  void ShowNode(QTreeWidgetItem* item);
  void ClearPanel();
  void ShowParameters(const CFormula& f);
  void ShowIndicatorTest(const CFormula& f);
  void ShowSignals(const CFormula& f);
  void ShowFinance();
  // The operator list's connecting text and value-2 box for operator `op`.
  void UpdateSecondValue();
  QComboBox* ValueBox(const CFormula* f, const QString& text);
  std::optional<ConditionValue> ValueOf(const QComboBox* box) const;
  void Message(const QString& text);

  FormulaStore& store_;
  std::vector<CCombineCondition> combined_;
  int period_;
  QTreeWidget* tree_ = nullptr;
  QWidget* panel_ = nullptr;
  QVBoxLayout* panelLayout_ = nullptr;
  // What the tree's selection shows.
  const CFormula* formula_ = nullptr;
  int combinedIndex_ = -1;
  bool finance_ = false;
  QComboBox* lineBox_ = nullptr;
  QComboBox* operatorBox_ = nullptr;
  QComboBox* value1Box_ = nullptr;
  QComboBox* value2Box_ = nullptr;
  QLabel* connectLabel_ = nullptr;
  QComboBox* signalBox_ = nullptr;
  QComboBox* fieldBox_ = nullptr;
  QLabel* description_ = nullptr;
  std::vector<QDoubleSpinBox*> paramBoxes_;
  // The result.
  const CFormula* indication_ = nullptr;
  std::vector<float> indicationParams_;
  CCombineCondition condition_;
};

}  // namespace hx
