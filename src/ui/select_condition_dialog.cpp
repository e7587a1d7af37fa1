/*
 * Shows a dialog for choosing what a chart indicates. The left tree lists the store's formulas by
 * kind and group, any combined conditions passed in, and a financial-data node. The right panel is
 * rebuilt for each tree selection. A change of current item runs ShowNode, which empties the panel
 * through ClearPanel and then creates the controls for that node, keeping pointers to them in
 * members that stay null for controls not shown. On OK, Build reads those members and refuses bad
 * input with a message that keeps the dialog open. Otherwise it stores a condition, plus an
 * indication for trade systems and K-line patterns.
 */
#include "ui/select_condition_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <utility>

#include "analysis/condition_evaluator.h"
#include "analysis/condition_text.h"
#include "base/gbk.h"

namespace hx {

namespace {

// Holds the item's Node value; the combined-conditions root has none, reads as 0 and falls to
// ShowNode's default, showing an empty panel.
constexpr int kNodeRole = Qt::UserRole;
// Holds the kind index for kind nodes, the formula's address as quintptr for formula nodes, and
// the position in combined_ for combined nodes.
constexpr int kPointerRole = Qt::UserRole + 1;

// Indexed by formula kind; these are also the labels of the tree's top-level kind nodes.
const char* const kKindNames[kFormulaKindCount] = {"技术指标", "条件选股", "交易系统", "K线模式"};
// The predefined groups of each kind, in the order the tree shows them.
const char* const kKindGroups[kFormulaKindCount] = {
    "1.趋向指标;2.反趋向指标;3.能量指标;4.量价指标;5.压力支撑指标;6.大盘指标;7.主图指标;8.成交量指标;"
    "9.超买超卖指标;A.摆动指标;B.统计指标;C.多空势力对比指标;D.特色指标;E.强弱指标;其它",
    "1.指标条件选股;2.成交量组合选股;3.基本面选股;4.即时盘中选股;5.走势特征选股;6.形态特征选股;其它",
    "1.指标交易系统;其它",
    "1.K线模式;其它",
};
// Group for formulas whose group name is empty; it is also the last predefined group of every
// kind, so such formulas land there rather than in a new group.
const char* const kOthers = "其它";
// Shown by Build for every refused input and for OK with no formula, financial node or combined
// condition chosen.
const char* const kRefused = "请设置合理的条件";

// Store strings are GBK; they are converted to UTF-8 before reaching Qt.
QString U(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

// A trade system's output line as its signal entry.
QString SignalText(const CFormula& f, size_t line) {
  // Names are matched case-insensitively, so an output named "enterlong" becomes "多头买入信号".
  static const std::pair<const char*, const char*> kSignals[] = {
      {"ENTERLONG", "多头买入"}, {"EXITLONG", "多头卖出"}, {"ENTERSHORT", "空头买入"}, {"EXITSHORT", "空头卖出"}};
  const std::string& name = f.outputs[line].name;
  for (const auto& [key, text] : kSignals)
    if (QString::fromStdString(name).compare(key, Qt::CaseInsensitive) == 0) return QString(text) + "信号";
  // An unnamed output takes the indicator's generated line text; any other name is shown
  // GBK-decoded with the same suffix.
  if (name.empty()) return QString::fromStdString(IndicatorLineText(f, static_cast<int32_t>(line))) + "信号";
  return U(name) + "信号";
}

// The text a value box shows for a number: its shortest decimal form.
QString NumberText(float v) { return QString::number(static_cast<double>(v), 'g', 7); }

}  // namespace

std::optional<CConditionParam> CheckedConditionTest(int32_t line, int32_t op, std::optional<ConditionValue> value1,
                                                    std::optional<ConditionValue> value2, bool finance) {
  // The operator range depends on finance: a financial test stops at kOpBetween, an indicator test
  // at kOpHoldThenDown; an operator outside it, or a value 1 that is neither a number nor a line,
  // gives no test.
  if (op < kOpGreater || op > (finance ? kOpBetween : kOpHoldThenDown) || !value1) return std::nullopt;
  // Only between and the two hold-then operators read value 2; for any other operator value2 is
  // ignored, even when it could not be read.
  const bool second = op == kOpBetween || op == kOpHoldThenUp || op == kOpHoldThenDown;
  // A hold-then-cross test counts bars with value 1.
  if (value1->isLine && (finance || op == kOpHoldThenUp || op == kOpHoldThenDown || value1->line == line))
    return std::nullopt;
  // Unlike value 1, value 2 may be a line for the hold-then operators, as long as it is not the
  // tested line itself.
  if (second && (!value2 || (value2->isLine && (finance || value2->line == line)))) return std::nullopt;
  CConditionParam t;
  t.line = line;
  t.op = op;
  t.value1IsLine = value1->isLine ? 1 : 0;
  // A line index or the float's raw bits go into the same 32-bit field, told apart by
  // value1IsLine; ShowIndicatorTest turns the bits back with bit_cast<float>.
  t.value1 = value1->isLine ? static_cast<uint32_t>(value1->line) : std::bit_cast<uint32_t>(value1->number);
  // For one-value operators value2 and value2IsLine keep CConditionParam's defaults.
  if (second) {
    t.value2IsLine = value2->isLine ? 1 : 0;
    t.value2 = value2->isLine ? static_cast<uint32_t>(value2->line) : std::bit_cast<uint32_t>(value2->number);
  }
  return t;
}

// The combined conditions are moved into combined_, so the dialog works on its own copy; period_
// goes unchanged into every single condition Build makes.
SelectConditionDialog::SelectConditionDialog(FormulaStore& store, std::vector<CCombineCondition> combined, int period,
                                             QWidget* parent)
    : QDialog(parent), store_(store), combined_(std::move(combined)), period_(period) {
  setWindowTitle("选择指标");
  auto* layout = new QHBoxLayout(this);
  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setMinimumWidth(260);
  // Tree and right side share the width through equal stretch factors of 1.
  layout->addWidget(tree_, 1);
  auto* right = new QVBoxLayout;
  panel_ = new QWidget(this);
  // panelLayout_ is the layout that ClearPanel empties and ShowNode fills for each selection.
  panelLayout_ = new QVBoxLayout(panel_);
  panelLayout_->setContentsMargins(0, 0, 0, 0);
  right->addWidget(panel_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  right->addWidget(buttons);
  layout->addLayout(right, 1);
  // accepted goes to the overridden accept, which closes only when Build succeeds; Cancel closes
  // directly.
  connect(buttons, &QDialogButtonBox::accepted, this, &SelectConditionDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  FillTree();
  // Each later change of current item, by click or by a Select method, rebuilds the panel; setting
  // the item that is already current emits nothing.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { ShowNode(item); });
  resize(640, 420);
}

SelectConditionDialog::~SelectConditionDialog() = default;

void SelectConditionDialog::FillTree() {
  for (int kind = 0; kind < kFormulaKindCount; ++kind) {
    auto* kindNode = new QTreeWidgetItem(tree_, {QString(kKindNames[kind])});
    kindNode->setData(0, kNodeRole, kNodeKind);
    kindNode->setData(0, kPointerRole, kind);
    // The predefined groups first, then any other group in store order.
    std::vector<QString> groups = [&] {
      std::vector<QString> g;
      for (const QString& s : QString(kKindGroups[kind]).split(';')) g.push_back(s);
      return g;
    }();
    // Pairs of group label and formulas; the predefined order comes first, and unknown group names
    // are appended in the order they first appear.
    std::vector<std::pair<QString, std::vector<const CFormula*>>> filled;
    for (const QString& g : groups) filled.push_back({g, {}});
    const CFormulaType& type = store_.Group(kind);
    for (size_t i = 0; i < type.GetSize(); ++i) {
      const CFormula* f = type.Formula(i);
      // Null entries in the store are skipped.
      if (!f) continue;
      const QString group = f->groupName.empty() ? QString(kOthers) : U(f->groupName);
      // Linear search by label, so a store group spelled like a predefined one joins that group.
      auto it = std::find_if(filled.begin(), filled.end(), [&](const auto& e) { return e.first == group; });
      if (it == filled.end()) {
        filled.push_back({group, {}});
        it = filled.end() - 1;
      }
      it->second.push_back(f);
    }
    for (const auto& [group, formulas] : filled) {
      // Groups with no formulas, predefined ones included, get no tree node.
      if (formulas.empty()) continue;
      auto* groupNode = new QTreeWidgetItem(kindNode, {group});
      groupNode->setData(0, kNodeRole, kNodeGroup);
      for (const CFormula* f : formulas) {
        QString label = U(f->name) + "  " + U(f->description);
        if (f->IsSystem()) label += " (系统)";
        auto* node = new QTreeWidgetItem(groupNode, {label});
        node->setData(0, kNodeRole, kNodeFormula);
        // The address is stored, so the item is usable only while the store keeps that formula
        // object; ShowNode casts it back and SelectFormula compares it.
        node->setData(0, kPointerRole, QVariant::fromValue(reinterpret_cast<quintptr>(f)));
      }
    }
  }
  // The combined root appears only when conditions were passed in.
  if (!combined_.empty()) {
    auto* root = new QTreeWidgetItem(tree_, {QString("组合条件")});
    for (size_t i = 0; i < combined_.size(); ++i) {
      auto* node = new QTreeWidgetItem(root, {U(combined_[i].name)});
      node->setData(0, kNodeRole, kNodeCombined);
      node->setData(0, kPointerRole, static_cast<int>(i));
    }
  }
  // The financial node is always the last top-level item and has no children.
  auto* finance = new QTreeWidgetItem(tree_, {QString("财务数据")});
  finance->setData(0, kNodeRole, kNodeFinance);
}

namespace {

// Depth-first search in display order: children are pushed in reverse so the first child is popped
// first; returns the first match, or null.
QTreeWidgetItem* FindNode(QTreeWidget* tree, const std::function<bool(QTreeWidgetItem*)>& match) {
  std::vector<QTreeWidgetItem*> todo;
  for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) todo.push_back(tree->topLevelItem(i));
  while (!todo.empty()) {
    QTreeWidgetItem* item = todo.back();
    todo.pop_back();
    if (match(item)) return item;
    for (int i = item->childCount() - 1; i >= 0; --i) todo.push_back(item->child(i));
  }
  return nullptr;
}

}  // namespace

bool SelectConditionDialog::SelectFormula(const CFormula* formula) {
  // Matches by address, so only the very object from the store is found, not an equal copy.
  QTreeWidgetItem* item = FindNode(tree_, [formula](QTreeWidgetItem* i) {
    return i->data(0, kNodeRole).toInt() == kNodeFormula &&
           i->data(0, kPointerRole).value<quintptr>() == reinterpret_cast<quintptr>(formula);
  });
  if (!item) return false;
  tree_->setCurrentItem(item);
  return true;
}

bool SelectConditionDialog::SelectFinance() {
  QTreeWidgetItem* item = FindNode(tree_, [](QTreeWidgetItem* i) { return i->data(0, kNodeRole).toInt() == kNodeFinance; });
  if (!item) return false;
  tree_->setCurrentItem(item);
  return true;
}

bool SelectConditionDialog::SelectCombined(size_t index) {
  // Matches combined nodes by their index in combined_.
  QTreeWidgetItem* item = FindNode(tree_, [index](QTreeWidgetItem* i) {
    return i->data(0, kNodeRole).toInt() == kNodeCombined && i->data(0, kPointerRole).toInt() == static_cast<int>(index);
  });
  if (!item) return false;
  tree_->setCurrentItem(item);
  return true;
}

// Kind nodes store their kind index, so a kind with no node finds nothing and changes nothing.
void SelectConditionDialog::SelectKind(int kind) {
  QTreeWidgetItem* item = FindNode(tree_, [kind](QTreeWidgetItem* i) {
    return i->data(0, kNodeRole).toInt() == kNodeKind && i->data(0, kPointerRole).toInt() == kind;
  });
  if (!item) return;
  item->setExpanded(true);
  // Expands every group of the kind, not only the first.
  for (int g = 0; g < item->childCount(); ++g) item->child(g)->setExpanded(true);
  // Selects the first formula of the first group; a kind with no formulas selects its own node,
  // which shows an empty panel.
  tree_->setCurrentItem(item->childCount() > 0 && item->child(0)->childCount() > 0 ? item->child(0)->child(0) : item);
}

void SelectConditionDialog::ClearPanel() {
  // takeAt(0) keeps removing items until the layout is empty and returns null.
  while (QLayoutItem* item = panelLayout_->takeAt(0)) {
    // Out of sight at once, gone when the event loop next runs.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    // Rows added with addLayout are layouts themselves; their widgets, including the labels
    // QFormLayout made for addRow, are removed the same way, and one level of nesting covers every
    // layout the Show methods add.
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->count() > 0 ? l->takeAt(0) : nullptr) {
        if (QWidget* w = inner->widget()) {
          w->hide();
          w->deleteLater();
        }
        delete inner;
      }
    }
    // Deleting the item also deletes a nested layout, since a QLayout is its own layout item.
    delete item;
  }
  // The state and control pointers are reset because the widgets are already scheduled for
  // deletion and Build must not read them; with all reset, Build refuses until something new is
  // shown.
  formula_ = nullptr;
  combinedIndex_ = -1;
  finance_ = false;
  lineBox_ = operatorBox_ = value1Box_ = value2Box_ = signalBox_ = fieldBox_ = nullptr;
  connectLabel_ = description_ = nullptr;
  paramBoxes_.clear();
}

void SelectConditionDialog::ShowNode(QTreeWidgetItem* item) {
  ClearPanel();
  // A null current item leaves the panel empty.
  if (!item) return;
  switch (item->data(0, kNodeRole).toInt()) {
    case kNodeFormula: {
      const auto* f = reinterpret_cast<const CFormula*>(item->data(0, kPointerRole).value<quintptr>());
      if (!f) break;
      formula_ = f;
      ShowParameters(*f);
      // Only indicators get a test and only trade systems a signal list; other kinds show just
      // their parameters.
      if (f->kind == kFormulaIndicator) ShowIndicatorTest(*f);
      if (f->kind == kFormulaTradeSystem) ShowSignals(*f);
      break;
    }
    case kNodeCombined: {
      combinedIndex_ = item->data(0, kPointerRole).toInt();
      // The index comes from FillTree, where it was a valid position in combined_.
      QString text = QString::fromStdString(CombineDescription(combined_[static_cast<size_t>(combinedIndex_)]));
      // Windows line ends become single newlines for the label.
      text.replace("\r\n", "\n");
      description_ = new QLabel(text, panel_);
      description_->setWordWrap(true);
      description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      panelLayout_->addWidget(description_);
      break;
    }
    case kNodeFinance:
      finance_ = true;
      ShowFinance();
      break;
    // Kind, group and combined-root nodes show nothing, so Build refuses them.
    default:
      break;
  }
  // The stretch keeps the controls at the top of the panel.
  panelLayout_->addStretch(1);
}

void SelectConditionDialog::ShowParameters(const CFormula& f) {
  auto* form = new QFormLayout;
  // The count is clamped so a bad paramCount never indexes past kMaxFormulaParams entries of
  // params and paramNames.
  const int n = std::clamp(f.paramCount, 0, kMaxFormulaParams);
  for (int i = 0; i < n; ++i) {
    const FormulaParam& p = f.params[static_cast<size_t>(i)];
    auto* box = new QDoubleSpinBox(panel_);
    box->setDecimals(2);
    // A reversed range is accepted: minimum 100 with maximum 1 gives the range 1 to 100.
    box->setRange(std::min(p.minimum, p.maximum), std::max(p.minimum, p.maximum));
    // A zero or negative step keeps QDoubleSpinBox's own single step.
    if (p.step > 0) box->setSingleStep(p.step);
    // QDoubleSpinBox clamps the default into the range and rounds it to two decimals.
    box->setValue(p.defaultValue);
    form->addRow(U(f.paramNames[static_cast<size_t>(i)]), box);
    // A box's position is its parameter's index, which Build relies on when copying the values.
    paramBoxes_.push_back(box);
  }
  panelLayout_->addLayout(form);
}

QComboBox* SelectConditionDialog::ValueBox(const CFormula* f, const QString& text) {
  auto* box = new QComboBox(panel_);
  box->setEditable(true);
  // NoInsert keeps the items equal to the line names copied from lineBox_ below, so an item's
  // index is the output index that ValueOf returns; lineBox_ must be filled before a call with a
  // formula, and a null formula (the financial test) leaves the box with no items.
  box->setInsertPolicy(QComboBox::NoInsert);
  // The lines are offered when there is another line to compare with.
  if (f && f->outputs.size() > 1)
    for (size_t i = 0; i < f->outputs.size(); ++i) box->addItem(lineBox_->itemText(static_cast<int>(i)));
  box->setEditText(text);
  return box;
}

void SelectConditionDialog::ShowIndicatorTest(const CFormula& f) {
  auto* lineRow = new QHBoxLayout;
  lineRow->addWidget(new QLabel("指标线", panel_));
  lineBox_ = new QComboBox(panel_);
  // Unnamed outputs get the generated line text and named ones their GBK-decoded name; item i is
  // output i.
  for (size_t i = 0; i < f.outputs.size(); ++i)
    lineBox_->addItem(f.outputs[i].name.empty() ? QString::fromStdString(IndicatorLineText(f, static_cast<int32_t>(i)))
                                                : U(f.outputs[i].name));
  lineRow->addWidget(lineBox_, 1);
  panelLayout_->addLayout(lineRow);
  panelLayout_->addWidget(new QLabel("满足下面条件：", panel_));
  auto* testRow = new QHBoxLayout;
  operatorBox_ = new QComboBox(panel_);
  // Operators are listed in code order, and UpdateSecondValue and Build read the current index
  // back as the operator code.
  for (int op = kOpGreater; op <= kOpHoldThenDown; ++op) operatorBox_->addItem(QString::fromStdString(OperatorName(op)));
  // 100 and 1000 are the preset texts for value 1 and value 2.
  value1Box_ = ValueBox(&f, "100");
  connectLabel_ = new QLabel(panel_);
  value2Box_ = ValueBox(&f, "1000");
  testRow->addWidget(operatorBox_);
  testRow->addWidget(value1Box_, 1);
  testRow->addWidget(connectLabel_);
  testRow->addWidget(value2Box_, 1);
  panelLayout_->addLayout(testRow);
  // The indicator's own buy signal sets the test up.
  const auto* indicator = dynamic_cast<const CIndicator*>(&f);
  if (indicator && indicator->buySignal != 0) {
    const CConditionParam& t = indicator->buyCondition;
    // A line is shown by its item text only when both the output and the box item exist, and a
    // number is shown from its stored bits; a line that fails the check leaves the preset text.
    auto show = [&f](QComboBox* box, int32_t isLine, uint32_t v) {
      if (isLine && v < f.outputs.size() && box->count() > static_cast<int>(v))
        box->setEditText(box->itemText(static_cast<int>(v)));
      else if (!isLine)
        box->setEditText(NumberText(std::bit_cast<float>(v)));
    };
    // Out-of-range lines or operators are ignored, leaving the first line or operator.
    if (t.line >= 0 && t.line < lineBox_->count()) lineBox_->setCurrentIndex(t.line);
    if (t.op >= kOpGreater && t.op <= kOpHoldThenDown) operatorBox_->setCurrentIndex(t.op);
    show(value1Box_, t.value1IsLine, t.value1);
    show(value2Box_, t.value2IsLine, t.value2);
  }
  // Connected after the presets are applied, so the explicit call below sets the label and value-2
  // box for the initial operator.
  connect(operatorBox_, &QComboBox::currentIndexChanged, this, [this] { UpdateSecondValue(); });
  UpdateSecondValue();
}

void SelectConditionDialog::UpdateSecondValue() {
  // Returns when the panel has no test.
  if (!operatorBox_ || !connectLabel_ || !value2Box_) return;
  const int op = operatorBox_->currentIndex();
  // Only between and the hold-then operators have connecting text; the empty text of any other
  // operator hides both the label and the value-2 box.
  const char* text = op == kOpBetween ? "到" : op == kOpHoldThenUp ? "周期后上穿" : op == kOpHoldThenDown ? "周期后下破" : "";
  connectLabel_->setText(text);
  const bool second = *text != '\0';
  connectLabel_->setVisible(second);
  value2Box_->setVisible(second);
}

void SelectConditionDialog::ShowSignals(const CFormula& f) {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("发出", panel_));
  signalBox_ = new QComboBox(panel_);
  // Index 0 means any signal, so output i sits at index i + 1; Build stores the index as the
  // test's line.
  signalBox_->addItem("任意交易信号");
  for (size_t i = 0; i < f.outputs.size(); ++i) signalBox_->addItem(SignalText(f, i));
  const auto* system = dynamic_cast<const CTradeSystem*>(&f);
  // The signal last stored on the system is restored only when it is positive and present in the
  // list.
  if (system && system->selectedSignal > 0 && system->selectedSignal < signalBox_->count())
    signalBox_->setCurrentIndex(system->selectedSignal);
  row->addWidget(signalBox_, 1);
  panelLayout_->addLayout(row);
}

void SelectConditionDialog::ShowFinance() {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("财务数据", panel_));
  fieldBox_ = new QComboBox(panel_);
  // Fields are listed by index, which Build passes as the tested line of the financial test.
  for (int32_t i = 0; i < kFinanceFieldCount; ++i) fieldBox_->addItem(QString::fromStdString(FinanceFieldName(i)));
  row->addWidget(fieldBox_, 1);
  panelLayout_->addLayout(row);
  auto* testRow = new QHBoxLayout;
  operatorBox_ = new QComboBox(panel_);
  // Only operators up to kOpBetween, matching the financial range that CheckedConditionTest
  // accepts.
  for (int op = kOpGreater; op <= kOpBetween; ++op) operatorBox_->addItem(QString::fromStdString(OperatorName(op)));
  // A null formula gives a box without line items, so only numbers are read from it.
  value1Box_ = ValueBox(nullptr, "100");
  connectLabel_ = new QLabel(panel_);
  // "介于" needs its upper bound too.
  value2Box_ = ValueBox(nullptr, "1000");
  testRow->addWidget(operatorBox_);
  testRow->addWidget(value1Box_, 1);
  testRow->addWidget(connectLabel_);
  testRow->addWidget(value2Box_, 1);
  panelLayout_->addLayout(testRow);
  connect(operatorBox_, &QComboBox::currentIndexChanged, this, [this] { UpdateSecondValue(); });
  UpdateSecondValue();
}

std::optional<ConditionValue> SelectConditionDialog::ValueOf(const QComboBox* box) const {
  if (!box) return std::nullopt;
  // Surrounding spaces are dropped first, then a text equal to an item is that line, by the item's
  // index, and the first equal item wins; " 12.5 " with no such item reads as the number 12.5.
  const QString text = box->currentText().trimmed();
  // A line's name as listed; anything else must be a number.
  for (int i = 0; i < box->count(); ++i)
    if (box->itemText(i) == text) return ConditionValue{true, i, 0.0f};
  bool ok = false;
  const float v = text.toFloat(&ok);
  // Empty or non-numeric text such as "abc" gives no value, which CheckedConditionTest refuses.
  if (!ok) return std::nullopt;
  return ConditionValue{false, 0, v};
}

void SelectConditionDialog::Message(const QString& text) {
  // When messageHook is set, it receives the text in place of the modal warning.
  if (messageHook) {
    messageHook(text);
    return;
  }
  QMessageBox::warning(this, windowTitle(), text);
}

bool SelectConditionDialog::Build() {
  // Results are reset first, so a refused Build leaves no result from an earlier call.
  indication_ = nullptr;
  indicationParams_.clear();
  condition_ = CCombineCondition();
  // A combined condition is copied as it is, since its panel has no controls to check.
  if (combinedIndex_ >= 0 && static_cast<size_t>(combinedIndex_) < combined_.size()) {
    condition_ = combined_[static_cast<size_t>(combinedIndex_)];
    return true;
  }
  // Kind, group and root nodes leave both unset.
  if (!formula_ && !finance_) {
    Message(kRefused);
    return false;
  }
  CCondition c;
  c.period = period_;
  if (finance_) {
    c.kind = kConditionFinance;
    // -1 when no field list exists, which the check below refuses.
    const int32_t field = fieldBox_ ? fieldBox_->currentIndex() : -1;
    const std::optional<CConditionParam> test = CheckedConditionTest(
        field, operatorBox_ ? operatorBox_->currentIndex() : -1, ValueOf(value1Box_), ValueOf(value2Box_), true);
    if (field < 0 || !test) {
      Message(kRefused);
      return false;
    }
    c.test = *test;
    c.financeField = field;
    condition_ = SingleCondition(c);
    return true;
  }
  const CFormula& f = *formula_;
  std::vector<float> values;
  // At most kMaxFormulaParams values, by the clamp in ShowParameters.
  for (const QDoubleSpinBox* box : paramBoxes_) values.push_back(static_cast<float>(box->value()));
  c.kind = f.kind;
  c.formula = &f;
  c.formulaName = f.name;
  c.paramCount = static_cast<int32_t>(values.size());
  std::copy(values.begin(), values.end(), c.params.begin());
  c.test.op = -1;  // no test but an indicator's
  switch (f.kind) {
    case kFormulaIndicator: {
      const std::optional<CConditionParam> test =
          CheckedConditionTest(lineBox_ ? lineBox_->currentIndex() : -1, operatorBox_ ? operatorBox_->currentIndex() : -1,
                               ValueOf(value1Box_), ValueOf(value2Box_), false);
      // A formula without outputs has an empty line list with current index -1, and is refused.
      if (!lineBox_ || lineBox_->currentIndex() < 0 || !test) {
        Message(kRefused);
        return false;
      }
      c.test = *test;
      break;
    }
    case kFormulaTradeSystem: {
      // A missing box or no current item counts as 0, any signal.
      const int signal = signalBox_ ? std::max(signalBox_->currentIndex(), 0) : 0;
      c.test.line = signal;
      // The store's own system remembers the signal chosen.
      if (auto* system = dynamic_cast<CTradeSystem*>(store_.Find(f.name, f.kind))) system->selectedSignal = signal;
      // A trade system yields both an indication with the panel's parameter values and a condition
      // that carries the signal.
      indication_ = &f;
      indicationParams_ = values;
      break;
    }
    // A K-line pattern yields an indication and a condition without a test.
    case kFormulaCandlesForm:
      indication_ = &f;
      indicationParams_ = values;
      break;
    // Any other kind yields only a condition without a test.
    default:
      break;
  }
  condition_ = SingleCondition(c);
  return true;
}

void SelectConditionDialog::accept() {
  // When Build refuses, the dialog stays open with the user's input.
  if (Build()) QDialog::accept();
}

}  // namespace hx
