/*
 * Edits one scan condition. The condition is a formula picked from a tree grouped by kind, its
 * parameter values, an analysis period, and a test that depends on the kind, shown on one page of
 * a stacked widget. Choosing a formula refills the parameter table and the line, value and signal
 * boxes, then switches the page. Changing the operator shows or hides the second value.
 * SetCondition fills the same boxes from an existing CCondition, and Build reads them back into
 * one, checking numbers and line references and refusing with a single message. accept saves the
 * result into condition_ only when Build succeeds.
 */
#include "ui/scan_condition_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <bit>
#include <cmath>

#include "analysis/condition_evaluator.h"
#include "analysis/condition_text.h"
#include "base/gbk.h"
#include "chart/chart_axis.h"
#include "marketdata/kline.h"

namespace hx {
namespace {

// Formula names, descriptions and parameter names are stored as GBK and converted for display
// here.
QString U(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

// kNameRole holds the formula name as raw GBK bytes. kKindRole holds its kind and is set only on
// formula items, which is how Chosen tells formulas from group headings.
constexpr int kNameRole = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1;

// Stack pages of the test part.
constexpr int kPageIndicator = 0;
// These indices follow the order of the addWidget calls in the constructor, so both must change
// together.
constexpr int kPageSignal = 1;
constexpr int kPageNone = 2;
constexpr int kPageEmpty = 3;  // no formula chosen

// A line as the value boxes offer it: its name, or "第%d条指标线".
QString LineValueText(const CFormula& f, size_t i) {
  // A named line shows its name. An unnamed one is numbered from 1, so output index 2 shows as
  // "第3条指标线".
  if (!f.outputs[i].name.empty()) return U(f.outputs[i].name);
  return QString("第%1条指标线").arg(i + 1);
}

QString SignalEntry(const std::string& lineName) {
  // The four standard trade-system outputs get fixed names. Any other output name gets "信号"
  // appended.
  if (lineName == "ENTERLONG") return "多头买入信号";
  if (lineName == "EXITLONG") return "多头卖出信号";
  if (lineName == "ENTERSHORT") return "空头买入信号";
  if (lineName == "EXITSHORT") return "空头卖出信号";
  return U(lineName) + "信号";
}

// These are the operators that take a second value. OnOperatorChanged uses this to show value 2,
// and Build uses it to decide whether value 2 is read.
bool TwoValues(int op) { return op == kOpBetween || op == kOpHoldThenUp || op == kOpHoldThenDown; }

}  // namespace

ScanConditionDialog::ScanConditionDialog(const FormulaStore& formulas, QWidget* parent)
    : QDialog(parent), formulas_(formulas) {
  setWindowTitle("选股条件");
  auto* layout = new QHBoxLayout(this);

  tree_ = new QTreeWidget;
  tree_->setHeaderHidden(true);
  tree_->setMinimumSize(220, 300);
  for (int kind = 0; kind < kFormulaKindCount; ++kind) {
    auto* top = new QTreeWidgetItem(tree_, {U(FormulaGroupName(kind))});
    // Group headings are enabled but not selectable, so a selection is normally a formula.
    top->setFlags(Qt::ItemIsEnabled);
    const CFormulaType& group = formulas_.Group(kind);
    for (size_t i = 0; i < group.GetSize(); ++i)
      if (const CFormula* f = group.Formula(i)) {
        auto* item = new QTreeWidgetItem(top, {U(f->name) + "  " + U(f->description)});
        // The raw GBK bytes are stored, not the display text, so Chosen and SelectFormula look up
        // the exact stored name.
        item->setData(0, kNameRole, QByteArray::fromStdString(f->name));  // as stored
        item->setData(0, kKindRole, kind);
      }
  }
  layout->addWidget(tree_);

  auto* right = new QVBoxLayout;
  auto* periodRow = new QHBoxLayout;
  period_ = new QComboBox;
  // The loop adds one entry per period with no gaps. An entry's index is its period minus
  // kPeriodMin1, which makes kPeriodDay - kPeriodMin1 the day period.
  for (int p = kPeriodMin1; p <= kPeriodDayN; ++p) period_->addItem(PeriodName(p), p);
  period_->setCurrentIndex(kPeriodDay - kPeriodMin1);
  periodRow->addWidget(new QLabel("分析周期:"));
  periodRow->addWidget(period_);
  periodRow->addStretch();
  right->addLayout(periodRow);

  params_ = new QTableWidget(0, 2);
  params_->setHorizontalHeaderLabels({"参数", "数值"});
  params_->verticalHeader()->hide();
  params_->horizontalHeader()->setStretchLastSection(true);
  params_->setMinimumHeight(120);
  right->addWidget(params_, 1);

  tests_ = new QStackedWidget;
  // Indicator: line, operator, value 1 and, for 3, 6 and 7, value 2.
  auto* indicator = new QWidget;
  auto* grid = new QGridLayout(indicator);
  line_ = new QComboBox;
  op_ = new QComboBox;
  // The item index equals the operator value. Build and SetCondition use the current index as the
  // operator, so the order must not change.
  for (int op = 0; op < 8; ++op) op_->addItem(QString::fromStdString(OperatorName(op)), op);
  value1_ = new QComboBox;
  value2_ = new QComboBox;
  for (QComboBox* box : {value1_, value2_}) {
    // NoInsert keeps typed numbers out of the item list, so ReadValue's findText only ever matches
    // an offered line.
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
  }
  value1_->setEditText("100");
  value2_->setEditText("1000");
  joint_ = new QLabel;
  grid->addWidget(new QLabel("指标线"), 0, 0);
  grid->addWidget(line_, 0, 1, 1, 3);
  grid->addWidget(new QLabel("满足下面条件："), 1, 0, 1, 4);
  grid->addWidget(op_, 2, 0);
  grid->addWidget(value1_, 2, 1);
  grid->addWidget(joint_, 2, 2);
  grid->addWidget(value2_, 2, 3);
  tests_->addWidget(indicator);
  // Trade system: the signal.
  auto* system = new QWidget;
  auto* row = new QHBoxLayout(system);
  signal_ = new QComboBox;
  row->addWidget(new QLabel("发出"));
  row->addWidget(signal_, 1);
  tests_->addWidget(system);
  // Condition formulas and candle patterns hold where their lines are positive.
  tests_->addWidget(new QLabel("条件成立时选出"));
  // This is the kPageEmpty page, shown while no formula is chosen.
  tests_->addWidget(new QWidget);
  right->addWidget(tests_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText("确定");
  buttons->button(QDialogButtonBox::Cancel)->setText("取消");
  connect(buttons, &QDialogButtonBox::accepted, this, &ScanConditionDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  right->addWidget(buttons);
  layout->addLayout(right, 1);

  connect(tree_, &QTreeWidget::currentItemChanged, this, &ScanConditionDialog::OnFormulaChosen);
  connect(op_, &QComboBox::currentIndexChanged, this, &ScanConditionDialog::OnOperatorChanged);
  tree_->expandAll();
  // Running both handlers once makes the boxes match the empty selection and operator 0 before the
  // dialog is shown.
  OnFormulaChosen();
  OnOperatorChanged();
}

const CFormula* ScanConditionDialog::Chosen() const {
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item || !item->data(0, kKindRole).isValid()) return nullptr;
  // The lookup uses kind and stored name, so a formula renamed or removed from the store since the
  // tree was built gives null.
  return formulas_.Find(item->data(0, kNameRole).toByteArray().toStdString(), item->data(0, kKindRole).toInt());
}

bool ScanConditionDialog::SelectFormula(int32_t kind, const std::string& name) {
  if (kind < 0 || kind >= kFormulaKindCount) return false;
  QTreeWidgetItem* top = tree_->topLevelItem(kind);
  // `top &&` allows for a kind with no top-level item. Names compare as raw bytes.
  for (int i = 0; top && i < top->childCount(); ++i)
    if (top->child(i)->data(0, kNameRole).toByteArray().toStdString() == name) {
      // setCurrentItem emits currentItemChanged, so OnFormulaChosen refills the boxes before
      // SetCondition writes its values into them.
      tree_->setCurrentItem(top->child(i));
      return true;
    }
  return false;
}

void ScanConditionDialog::OnFormulaChosen() {
  const CFormula* f = Chosen();
  params_->setRowCount(0);
  line_->clear();
  signal_->clear();
  // The typed value text survives a change of formula, while the previous formula's line items are
  // removed.
  for (QComboBox* box : {value1_, value2_}) {
    const QString text = box->currentText();
    box->clear();
    box->setEditText(text);
  }
  if (!f) {
    tests_->setCurrentIndex(kPageEmpty);
    return;
  }
  params_->setRowCount(f->paramCount);
  // The loop stops at kMaxFormulaParams, which keeps it inside the formula's parameter arrays.
  // Column 0 is read-only.
  for (int i = 0; i < f->paramCount && i < kMaxFormulaParams; ++i) {
    auto* name = new QTableWidgetItem(U(f->paramNames[static_cast<size_t>(i)]));
    name->setFlags(Qt::ItemIsEnabled);
    params_->setItem(i, 0, name);
    params_->setItem(i, 1, new QTableWidgetItem(QString::number(f->params[static_cast<size_t>(i)].defaultValue)));
  }
  if (f->kind == kFormulaIndicator) {
    // Each line box item has the output index as its data. Build stores that data as test.line.
    for (size_t i = 0; i < f->outputs.size(); ++i)
      line_->addItem(QString::fromStdString(IndicatorLineText(*f, static_cast<int32_t>(i))), static_cast<int>(i));
    // Another line is offered as a value only when there is more than one.
    if (f->outputs.size() > 1)
      for (QComboBox* box : {value1_, value2_}) {
        const QString text = box->currentText();
        for (size_t i = 0; i < f->outputs.size(); ++i) box->addItem(LineValueText(*f, i), static_cast<int>(i));
        // Index -1 followed by restoring the text stops the first added line from replacing the
        // value the user typed.
        box->setCurrentIndex(-1);
        box->setEditText(text);
      }
    tests_->setCurrentIndex(kPageIndicator);
  } else if (f->kind == kFormulaTradeSystem) {
    // Data 0 means any signal and output i gets data i + 1. For example, the third output has data
    // 3, and Build stores this data as test.line.
    signal_->addItem("任意交易信号", 0);
    for (size_t i = 0; i < f->outputs.size(); ++i) signal_->addItem(SignalEntry(f->outputs[i].name), static_cast<int>(i + 1));
    tests_->setCurrentIndex(kPageSignal);
  } else {
    tests_->setCurrentIndex(kPageNone);
  }
}

void ScanConditionDialog::OnOperatorChanged() {
  const int op = op_->currentIndex();
  // Only operators 3, 6 and 7 get a joining word. Every other operator leaves it empty.
  joint_->setText(op == 3 ? "到" : op == 6 ? "周期后上穿" : op == 7 ? "周期后下破" : QString());
  joint_->setVisible(TwoValues(op));
  value2_->setVisible(TwoValues(op));
}

QString ScanConditionDialog::value2Label() const { return joint_->text(); }

// A value box holds one of the offered lines or a typed number.
bool ScanConditionDialog::ReadValue(const QComboBox* box, int32_t& isLine, uint32_t& bits) const {
  const QString text = box->currentText().trimmed();
  // Text matching an item that carries data is taken as that line. Any other text has to parse as
  // a finite float.
  const int at = box->findText(text);
  if (at >= 0 && box->itemData(at).isValid()) {
    isLine = 1;
    bits = static_cast<uint32_t>(box->itemData(at).toInt());
    return true;
  }
  bool ok = false;
  const float v = text.toFloat(&ok);
  if (!ok || !std::isfinite(v)) return false;
  isLine = 0;
  // A number is stored as the bit pattern of its float, with isLine 0. For example, 100 is stored
  // as 0x42C80000. ShowValue turns it back with bit_cast.
  bits = std::bit_cast<uint32_t>(v);
  return true;
}

void ScanConditionDialog::ShowValue(QComboBox* box, int32_t isLine, uint32_t bits) {
  if (isLine) {
    // A line index no longer offered by the box falls back to showing the stored bits as a number.
    const int at = box->findData(static_cast<int>(bits));
    if (at >= 0) {
      box->setCurrentIndex(at);
      return;
    }
  }
  box->setCurrentIndex(-1);
  box->setEditText(QString::number(static_cast<double>(std::bit_cast<float>(bits))));
}

void ScanConditionDialog::SetCondition(const CCondition& c) {
  // For a formula not found in the store, the dialog keeps its current state.
  if (!SelectFormula(c.kind, c.formulaName)) return;
  const int p = period_->findData(c.period);
  if (p >= 0) period_->setCurrentIndex(p);
  // Parameters beyond the table's rows or the condition's count keep the default values
  // OnFormulaChosen put there.
  for (int i = 0; i < params_->rowCount() && i < c.paramCount; ++i)
    params_->item(i, 1)->setText(QString::number(static_cast<double>(c.params[static_cast<size_t>(i)])));
  if (c.kind == kFormulaIndicator) {
    // An unknown line, or a negative operator, falls back to index 0 through std::max.
    line_->setCurrentIndex(std::max(0, line_->findData(c.test.line)));
    op_->setCurrentIndex(std::max(0, c.test.op));
    ShowValue(value1_, c.test.value1IsLine, c.test.value1);
    ShowValue(value2_, c.test.value2IsLine, c.test.value2);
  } else if (c.kind == kFormulaTradeSystem) {
    // A signal not found in the box falls back to "任意交易信号" at index 0.
    signal_->setCurrentIndex(std::max(0, signal_->findData(c.test.line)));
  }
}

void ScanConditionDialog::Refuse() {
  const QString text = "请设置合理的条件";
  if (messageHook) {
    messageHook(text);
    return;
  }
  QMessageBox::information(this, windowTitle(), text);
}

bool ScanConditionDialog::Build(CCondition& out) {
  const CFormula* f = Chosen();
  if (!f) {
    Refuse();
    return false;
  }
  CCondition c;
  c.kind = f->kind;
  c.formula = f;
  c.formulaName = f->name;
  c.period = period_->currentData().toInt();
  // paramCount is capped so that indexing c.params below stays within kMaxFormulaParams.
  c.paramCount = std::min<int32_t>(f->paramCount, kMaxFormulaParams);
  for (int i = 0; i < c.paramCount; ++i) {
    bool ok = false;
    const QTableWidgetItem* item = params_->item(i, 1);
    // A missing cell leaves ok false, so it is refused like an unreadable number.
    const float v = item ? item->text().trimmed().toFloat(&ok) : 0.0f;
    if (!ok || !std::isfinite(v)) {
      Refuse();
      return false;
    }
    c.params[static_cast<size_t>(i)] = v;
  }
  if (c.kind == kFormulaIndicator) {
    CConditionParam& t = c.test;
    // With no line items, the line is -1, which `good` rejects below.
    t.line = line_->currentData().isValid() ? line_->currentData().toInt() : -1;
    t.op = op_->currentIndex();
    const bool two = TwoValues(t.op);
    const bool hold = t.op == kOpHoldThenUp || t.op == kOpHoldThenDown;
    // Evaluation short-circuits: value 2 is read only for the two-value operators, so text left in
    // a hidden value 2 box does not matter.
    bool good = t.line >= 0 && ReadValue(value1_, t.value1IsLine, t.value1) &&
                (!two || ReadValue(value2_, t.value2IsLine, t.value2));
    // No line as a bar count or tested against itself; no negative bar count.
    if (good && t.value1IsLine && (hold || static_cast<int32_t>(t.value1) == t.line)) good = false;
    if (good && two && t.value2IsLine && static_cast<int32_t>(t.value2) == t.line) good = false;
    // For the hold operators, value 1 is a bar count, so it must be a non-negative number. Written
    // as !(v >= 0), the test also rejects NaN.
    if (good && hold && !(std::bit_cast<float>(t.value1) >= 0)) good = false;
    if (!good) {
      Refuse();
      return false;
    }
  } else {
    // op -1 marks a non-indicator test. For a trade system, line holds the signal's data (0 for
    // any signal); for other kinds it is 0.
    c.test.op = -1;
    c.test.line = c.kind == kFormulaTradeSystem ? std::max(0, signal_->currentData().toInt()) : 0;
  }
  out.CopyFrom(c);
  return true;
}

void ScanConditionDialog::accept() {
  // On failure the dialog stays open and condition_ keeps the last accepted condition.
  if (!Build(condition_)) return;
  QDialog::accept();
}

}  // namespace hx
