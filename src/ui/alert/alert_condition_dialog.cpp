/*
 * Edits one alert condition on a copy and returns it through edited() only after OK succeeds. The
 * constructor copies the condition at `index` into original_ and edited_ while holding the core's
 * lock. It then builds a tree with the quote entry followed by one group per formula type. Picking
 * an entry runs ChooseEntry and then ShowEntry, which fill the parameter fields, the guide text
 * and the period list. The instrument buttons change edited_.instruments directly, and
 * RefillInstruments redraws the list from it. OK runs ReadFields to copy the widgets into edited_,
 * then runs the core's CheckAlertCondition under the lock.
 */
#include "ui/alert/alert_condition_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "analysis/alert_editor.h"
#include "analysis/alert_manager.h"
#include "analysis/alert_texts.h"
#include "base/gbk.h"
#include "chart/chart_axis.h"
#include "formula/formula_store.h"
#include "ui/instrument_picker.h"
#include "ui/terminal.h"

namespace hx {
namespace {

// The core keeps its texts as GBK bytes, so every name, note and code shown here passes through
// this UTF-8 conversion.
QString U(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

// Only selectable entries carry a type. Group rows carry neither role, which is how ChooseEntry
// recognises and ignores them.
constexpr int kTypeRole = Qt::UserRole;
constexpr int kFormulaRole = Qt::UserRole + 1;
// Index i here, flagBoxes_[i] and flagTexts[i] all describe the same way of alerting.
constexpr std::array<int32_t, 3> kFlagBits = {kAlertBeep, kAlertPopup, kAlertKeepWatching};

// For the quote entry or a group, the role holds no data, so value<quintptr>() yields 0 and this
// returns null.
const CFormula* FormulaOf(const QTreeWidgetItem* item) {
  return item ? reinterpret_cast<const CFormula*>(item->data(0, kFormulaRole).value<quintptr>()) : nullptr;
}

}  // namespace

AlertConditionDialog::AlertConditionDialog(Terminal& terminal, CAlert& alert, int index, QWidget* parent)
    : QDialog(parent), terminal_(terminal), alert_(alert) {
  setWindowTitle("预警条件设定");
  {
    // The worker may change the conditions while the dialog is open, so the copy is taken under
    // the lock. An out-of-range index leaves index_ at -1, and the dialog then behaves as a new
    // condition.
    auto lock = alert_.Lock();
    if (index >= 0 && static_cast<size_t>(index) < alert_.conditions().size()) {
      index_ = index;
      original_ = *alert_.conditions()[static_cast<size_t>(index)];
      edited_ = original_;
    }
  }

  tree_ = new QTreeWidget(this);
  tree_->setHeaderLabel("预警条件");
  tree_->setMinimumWidth(200);
  quoteEntry_ = new QTreeWidgetItem(tree_, {QString::fromUtf8(AlertTypeName(kAlertQuote).c_str())});
  quoteEntry_->setData(0, kTypeRole, kAlertQuote);
  for (int32_t type : {kAlertExploration, kAlertTradeSystem}) {
    auto* group = new QTreeWidgetItem(tree_, {QString::fromStdString(AlertTypeName(type))});
    // A group is enabled but not selectable and has no type, so it never becomes a chosen entry.
    group->setFlags(Qt::ItemIsEnabled);
    const CFormulaType& formulas = terminal_.app.formulas.Group(AlertFormulaKind(type));
    for (size_t i = 0; i < formulas.GetSize(); ++i) {
      const CFormula* f = formulas.Formula(i);
      // Null formulas get no row, so a group can hold fewer rows than GetSize() returns.
      if (!f) continue;
      QString text = U(f->name);
      if (!f->description.empty()) text += "  " + U(f->description);
      auto* item = new QTreeWidgetItem(group, {text});
      item->setData(0, kTypeRole, type);
      // The item stores the formula as a raw address, and FormulaOf turns that address back into a
      // pointer.
      item->setData(0, kFormulaRole, QVariant::fromValue(reinterpret_cast<quintptr>(f)));
    }
    group->setExpanded(true);
  }

  name_ = new QLineEdit(this);
  auto* params = new QGridLayout;
  // Parameters fill columns of eight. For example, i = 10 goes to row 2, with its label in column
  // 2 and its edit in column 3.
  for (int i = 0; i < kMaxAlertParams; ++i) {
    paramLabels_[static_cast<size_t>(i)] = new QLabel(this);
    paramEdits_[static_cast<size_t>(i)] = new QLineEdit(this);
    params->addWidget(paramLabels_[static_cast<size_t>(i)], i % 8, (i / 8) * 2);
    params->addWidget(paramEdits_[static_cast<size_t>(i)], i % 8, (i / 8) * 2 + 1);
  }
  guide_ = new QLabel(this);
  guide_->setTextFormat(Qt::PlainText);
  guide_->setWordWrap(true);
  periods_ = new QComboBox(this);
  usage_ = new QPushButton("用法注释", this);
  // The button is enabled only when the shown formula has a usage note (see ShowEntry).
  connect(usage_, &QPushButton::clicked, this, [this] {
    if (entryFormula_) Tell(U(entryFormula_->usageNote));
  });

  instruments_ = new QListWidget(this);
  instruments_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* add = new QPushButton("加入", this);
  auto* remove = new QPushButton("删除", this);
  auto* clear = new QPushButton("清除", this);
  connect(add, &QPushButton::clicked, this, [this] { AddInstruments(); });
  connect(remove, &QPushButton::clicked, this, &AlertConditionDialog::RemoveSelected);
  connect(clear, &QPushButton::clicked, this, &AlertConditionDialog::ClearInstruments);
  auto* watchBox = new QGroupBox("监控品种", this);
  auto* watchLayout = new QHBoxLayout(watchBox);
  watchLayout->addWidget(instruments_, 1);
  auto* watchButtons = new QVBoxLayout;
  watchButtons->addWidget(add);
  watchButtons->addWidget(remove);
  watchButtons->addWidget(clear);
  watchButtons->addStretch(1);
  watchLayout->addLayout(watchButtons);

  auto* flagsBox = new QGroupBox("预警方式", this);
  auto* flagsLayout = new QHBoxLayout(flagsBox);
  const char* const flagTexts[] = {"发出声音", "弹出预警框", "预警后保持监控"};
  for (size_t i = 0; i < flagBoxes_.size(); ++i) {
    flagBoxes_[i] = new QCheckBox(flagTexts[i], this);
    // A new condition starts from the flags of a default-constructed CAlertCondition.
    flagBoxes_[i]->setChecked((edited_.flags & kFlagBits[i]) != 0);
    flagsLayout->addWidget(flagBoxes_[i]);
  }

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("确定", QDialogButtonBox::AcceptRole);
  buttons->addButton("取消", QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &AlertConditionDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &AlertConditionDialog::reject);

  auto* form = new QGridLayout;
  form->addWidget(new QLabel("预警名称", this), 0, 0);
  form->addWidget(name_, 0, 1, 1, 3);
  form->addWidget(new QLabel("计算周期", this), 1, 0);
  form->addWidget(periods_, 1, 1);
  form->addWidget(usage_, 1, 3);
  auto* right = new QVBoxLayout;
  right->addLayout(form);
  right->addLayout(params);
  right->addWidget(guide_);
  right->addWidget(watchBox, 1);
  right->addWidget(flagsBox);
  auto* top = new QHBoxLayout;
  top->addWidget(tree_);
  top->addLayout(right, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(buttons);

  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { ChooseEntry(item); });

  // An existing condition shows its own entry, name and values; one whose
  // formula the store no longer has shows no entry and keeps its formula.
  QTreeWidgetItem* start = quoteEntry_;
  // The stored formula name is converted to a QString and compared with each entry's converted
  // name.
  if (index_ >= 0 && edited_.type != kAlertQuote)
    start = FormulaEntry(edited_.type, U(edited_.formulaName));
  if (index_ >= 0) {
    name_->setText(U(edited_.name));
    if (start) {
      // Blocking signals stops ChooseEntry from running. It would propose a new name and replace
      // the stored one, so the entry is marked chosen here and shown without a proposal.
      tree_->blockSignals(true);
      tree_->setCurrentItem(start);
      tree_->blockSignals(false);
      entryChosen_ = true;
      ShowEntry(start->data(0, kTypeRole).toInt(), FormulaOf(start), false);
    } else {
      // entryChosen_ stays false in this branch, so ReadFields keeps the stored type, formula and
      // formula name.
      ShowEntry(edited_.type, nullptr, false);
    }
  } else {
    // For a new condition, currentItemChanged does fire here, so ChooseEntry shows the quote entry
    // and proposes its name.
    tree_->setCurrentItem(start);
  }
  RefillInstruments();
}

// Only group rows have children, so only formula entries are checked. The first entry whose type
// and name both match is returned.
QTreeWidgetItem* AlertConditionDialog::FormulaEntry(int32_t type, const QString& name) const {
  for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = tree_->topLevelItem(g);
    for (int i = 0; i < group->childCount(); ++i) {
      QTreeWidgetItem* item = group->child(i);
      const CFormula* f = FormulaOf(item);
      if (f && item->data(0, kTypeRole).toInt() == type && U(f->name) == name) return item;
    }
  }
  return nullptr;
}

void AlertConditionDialog::ChooseEntry(QTreeWidgetItem* item) {
  if (!item || !item->data(0, kTypeRole).isValid()) return;
  // When the item is not yet current, making it current emits currentItemChanged and re-enters
  // this method. The early return keeps ShowEntry from running twice.
  if (tree_->currentItem() != item) {
    tree_->setCurrentItem(item);  // comes back here
    return;
  }
  entryChosen_ = true;
  ShowEntry(item->data(0, kTypeRole).toInt(), FormulaOf(item), true);
}

// Stored values are used only when editing an existing condition. For a new one, AlertEditorParams
// gets a null condition.
void AlertConditionDialog::ShowEntry(int32_t type, const CFormula* formula, bool proposeName) {
  entryType_ = type;
  entryFormula_ = formula;
  if (proposeName) name_->setText(U(ProposeAlertName(type, formula ? std::string_view(formula->name) : "")));
  const CAlertCondition* current = index_ >= 0 ? &original_ : nullptr;
  std::vector<float> values;
  if (type != kAlertQuote && !formula && current) {
    // The formula is gone: its stored values stay.
    values.assign(current->params.begin(), current->params.begin() + std::clamp(current->paramCount, 0, kMaxAlertParams));
  } else {
    values = AlertEditorParams(current, type, formula);
  }
  // The count is capped so the loop below never reads past values or past the widget arrays.
  paramCount_ = static_cast<int>(std::min<size_t>(values.size(), kMaxAlertParams));
  for (int i = 0; i < kMaxAlertParams; ++i) {
    const size_t k = static_cast<size_t>(i);
    const bool shown = i < paramCount_;
    // A label shows "Param#n" unless the formula gives a non-empty name for that slot.
    QString label = QString("Param#%1").arg(i + 1);
    if (formula && shown && !formula->paramNames[k].empty()) label = U(formula->paramNames[k]);
    paramLabels_[k]->setText(label);
    paramLabels_[k]->setVisible(shown);
    paramEdits_[k]->setVisible(shown);
    // Seven significant digits hide float noise. For example, 0.1f widened to double appears as
    // "0.1", not 0.100000001490116.
    paramEdits_[k]->setText(shown ? QString::number(static_cast<double>(values[k]), 'g', 7) : QString());
  }
  if (type == kAlertQuote)
    guide_->setText(QString::fromUtf8(kAlertQuoteParamText).replace("\r\n", "\n"));
  else
    guide_->setText(formula ? U(formula->paramGuide).replace("\r\n", "\n") : QString());
  // The stored period is kept only when reopening the same type and formula. Picking a different
  // formula shows that formula's defaultPeriod, and the quote entry or a missing formula falls
  // back to edited_.period.
  const int32_t period = current && current->type == type && formula && current->formulaName == formula->name
                             ? current->period
                             : (formula ? formula->defaultPeriod : edited_.period);
  // The quote entry gets an empty, disabled period list.
  FillPeriods(type == kAlertQuote ? nullptr : formula, period);
  if (type != kAlertQuote && !formula && current) {
    // For a missing formula, the list holds only the stored period, so ReadFields writes that same
    // period back.
    periods_->addItem(QString::fromUtf8(PeriodName(current->period)), current->period);
    periods_->setEnabled(true);
  }
  usage_->setEnabled(formula && !formula->usageNote.empty());
}

// Bit p of the low 16 bits of excludedPeriods leaves period p out. If `period` has been excluded,
// the combo box keeps its first added item as the current one.
void AlertConditionDialog::FillPeriods(const CFormula* formula, int32_t period) {
  periods_->clear();
  periods_->setEnabled(formula != nullptr);
  if (!formula) return;
  const int mask = static_cast<uint16_t>(formula->excludedPeriods);
  for (int p = kPeriodTick; p <= kPeriodDayN; ++p) {
    if ((mask >> p) & 1) continue;
    periods_->addItem(QString::fromUtf8(PeriodName(p)), p);
    if (p == period) periods_->setCurrentIndex(periods_->count() - 1);
  }
}

void AlertConditionDialog::AddInstruments() {
  std::vector<InstrumentInfo*> chosen;
  bool ok = false;
  // When neither the hook nor a store is available, ok stays false and nothing is added.
  if (pickerHook) {
    ok = pickerHook(chosen);
  } else if (terminal_.app.store) {
    InstrumentPicker picker(*terminal_.app.store, InstrumentPicker::kList, "加入", {}, this);
    ok = picker.exec() == QDialog::Accepted;
    chosen = picker.chosen();
  }
  if (ok) AddInstruments(chosen);
}

void AlertConditionDialog::AddInstruments(const std::vector<InstrumentInfo*>& picked) {
  if (!terminal_.app.store) return;
  std::vector<CAlertStk> stks;
  for (InstrumentInfo* inst : picked)
    if (inst) stks.push_back(AlertStkOf(*terminal_.app.store, *inst));
  const std::string message = AddAlertInstruments(edited_, stks);
  // The list is redrawn before the message appears, so the user sees the result alongside it.
  RefillInstruments();
  if (!message.empty()) Tell(QString::fromUtf8(message.c_str()));
}

void AlertConditionDialog::RemoveSelected() {
  std::vector<int> rows;
  for (QListWidgetItem* item : instruments_->selectedItems()) rows.push_back(instruments_->row(item));
  // Row k in the list is edited_.instruments[k], because RefillInstruments adds the rows in order.
  // Rows are erased from the highest down so that earlier erasures do not shift later ones. For
  // example, with rows 1 and 3 selected, 3 is erased first and then 1.
  std::sort(rows.rbegin(), rows.rend());
  for (int row : rows)
    if (row >= 0 && static_cast<size_t>(row) < edited_.instruments.size())
      edited_.instruments.erase(edited_.instruments.begin() + row);
  RefillInstruments();
}

void AlertConditionDialog::ClearInstruments() {
  edited_.instruments.clear();
  RefillInstruments();
}

void AlertConditionDialog::RefillInstruments() {
  instruments_->clear();
  for (const CAlertStk& s : edited_.instruments) {
    QString text = U(s.code);
    // A code whose instrument is not resolved shows the code alone.
    if (s.instrument) text += " " + U(s.instrument->Name());
    instruments_->addItem(text);
  }
}

// Every field is checked before anything is written, so a refusal leaves edited_ unchanged.
bool AlertConditionDialog::ReadFields() {
  const QString name = name_->text().trimmed();
  if (name.isEmpty()) {
    Tell("请输入预警名称");
    return false;
  }
  // Slots at paramCount_ and beyond are stored as 0.
  std::array<float, kMaxAlertParams> values{};
  for (int i = 0; i < paramCount_; ++i) {
    bool ok = false;
    const float v = paramEdits_[static_cast<size_t>(i)]->text().trimmed().toFloat(&ok);
    if (!ok) {
      Tell(QString("第%1个参数不是数字").arg(i + 1));
      return false;
    }
    values[static_cast<size_t>(i)] = v;
  }
  // The name is converted back to GBK to match the core's texts.
  edited_.name = Utf8ToGbk(name.toStdString());
  if (entryChosen_) {
    edited_.type = entryType_;
    edited_.formula = entryFormula_;
    edited_.formulaName = entryFormula_ ? entryFormula_->name : std::string();
  }
  // A quote condition keeps its period. An empty list also leaves the period unchanged.
  if (edited_.type != kAlertQuote && periods_->count() > 0) edited_.period = periods_->currentData().toInt();
  // Type 1 keeps the stored count of 16; a formula its own.
  edited_.paramCount = edited_.type == kAlertQuote ? kMaxAlertParams : paramCount_;
  edited_.params = values;
  // Only the three bits in kFlagBits are set or cleared; any other bits of flags are left as they
  // were.
  for (size_t i = 0; i < flagBoxes_.size(); ++i) {
    if (flagBoxes_[i]->isChecked())
      edited_.flags |= kFlagBits[i];
    else
      edited_.flags &= ~kFlagBits[i];
  }
  return true;
}

void AlertConditionDialog::accept() {
  if (!ReadFields()) return;
  std::string message;
  {
    auto lock = alert_.Lock();
    // The check sees the live conditions under the lock. isNew() tells it whether edited_ would be
    // added or would replace the condition at index_.
    message = CheckAlertCondition(alert_.conditions(), edited_, isNew());
  }
  // When the check fails, the message is shown and the dialog stays open so the user can correct
  // the fields.
  if (!message.empty()) {
    Tell(QString::fromUtf8(message.c_str()));
    return;
  }
  QDialog::accept();
}

// When messageHook is set, it replaces the message box.
void AlertConditionDialog::Tell(const QString& text) {
  if (messageHook)
    messageHook(text);
  else
    QMessageBox::information(this, windowTitle(), text);
}

}  // namespace hx
