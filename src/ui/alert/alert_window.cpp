/*
 * The window where alerts are managed: conditions appear in the upper list and records in the
 * lower one. Both lists are rebuilt from the core under its lock. Each change to conditions
 * follows the same order: open AlertConditionDialog, update the core, call alerts_.Changed() to
 * queue a save, then refill. Records arrive through AlertSystem::recordAdded on the user-interface
 * thread. OnRecord redraws both lists and passes pop-up records to the window's own
 * AlertPopupWindow. The hooks stand in for the message boxes, the editor and the clipboard.
 */
#include "ui/alert/alert_window.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <set>

#include "analysis/alert_manager.h"
#include "analysis/alert_texts.h"
#include "ui/alert/alert_condition_dialog.h"
#include "ui/alert/alert_popup_window.h"
#include "ui/alert/alert_system.h"
#include "ui/main_window.h"
#include "ui/terminal.h"

namespace hx {
namespace {

// A flat, single-level list whose last column stretches to the window width.
QTreeWidget* MakeList(QWidget* parent, const QStringList& columns) {
  auto* list = new QTreeWidget(parent);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setHeaderLabels(columns);
  list->header()->setStretchLastSection(true);
  return list;
}

// The column titles are UTF-8 literals.
template <size_t N>
QStringList Columns(const std::array<const char*, N>& texts) {
  QStringList out;
  for (const char* t : texts) out << QString::fromUtf8(t);
  return out;
}

// Each cell's text is taken as UTF-8.
template <size_t N>
QStringList Cells(const std::array<std::string, N>& texts) {
  QStringList out;
  for (const std::string& t : texts) out << QString::fromStdString(t);
  return out;
}

}  // namespace

AlertWindow::AlertWindow(Terminal& terminal, QWidget* parent)
    : QDialog(parent), terminal_(terminal), alerts_(terminal.LoadAlerts()) {
  setWindowTitle("预警");
  setModal(false);
  conditions_ = MakeList(this, Columns(kAlertConditionColumns));
  records_ = MakeList(this, Columns(kAlertRecordColumns));
  records_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  count_ = new QLabel(this);
  start_ = new QPushButton(kAlertStart, this);
  auto* add = new QPushButton("新增条件", this);
  auto* edit = new QPushButton("修改条件", this);
  auto* remove = new QPushButton("删除条件", this);
  auto* removeRecords = new QPushButton("删除记录", this);
  auto* removeAll = new QPushButton("删除全部", this);
  auto* copy = new QPushButton("复制记录", this);
  auto* close = new QPushButton("关闭窗口", this);
  connect(start_, &QPushButton::clicked, this, &AlertWindow::StartStop);
  connect(add, &QPushButton::clicked, this, &AlertWindow::NewCondition);
  connect(edit, &QPushButton::clicked, this, &AlertWindow::EditCondition);
  connect(remove, &QPushButton::clicked, this, &AlertWindow::DeleteCondition);
  connect(removeRecords, &QPushButton::clicked, this, &AlertWindow::DeleteRecords);
  connect(removeAll, &QPushButton::clicked, this, &AlertWindow::DeleteAllRecords);
  connect(copy, &QPushButton::clicked, this, &AlertWindow::CopyRecords);
  // "关闭窗口" only hides the window, so the window and its pop-up live on.
  connect(close, &QPushButton::clicked, this, &AlertWindow::hide);
  connect(conditions_, &QTreeWidget::itemDoubleClicked, this, [this] { EditCondition(); });
  connect(records_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    // Row k is records()[k], because RefillRecords adds one item per record in order. The
    // instrument is read under the lock, and the chart opens after the lock is released.
    const int row = records_->indexOfTopLevelItem(item);
    InstrumentInfo* inst = nullptr;
    {
      auto lock = alerts_.core().Lock();
      const auto& records = alerts_.core().records();
      if (row >= 0 && static_cast<size_t>(row) < records.size()) inst = records[static_cast<size_t>(row)].instrument;
    }
    if (inst && openChart) openChart(inst);
  });

  auto* conditionButtons = new QHBoxLayout;
  for (QPushButton* b : {start_, add, edit, remove}) conditionButtons->addWidget(b);
  conditionButtons->addStretch(1);
  auto* recordButtons = new QHBoxLayout;
  recordButtons->addWidget(count_);
  recordButtons->addStretch(1);
  for (QPushButton* b : {removeRecords, removeAll, copy, close}) recordButtons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(conditions_, 2);
  layout->addLayout(conditionButtons);
  layout->addWidget(records_, 3);
  layout->addLayout(recordButtons);
  resize(640, 480);

  // The pop-up is a child of this window and is reused for every alert.
  popup_ = new AlertPopupWindow(this);
  popup_->openChart = [this](InstrumentInfo* inst) {
    if (openChart) openChart(inst);
  };
  // "预警管理" on the pop-up brings this window to the front.
  popup_->manage = [this] {
    show();
    raise();
    activateWindow();
  };
  connect(&alerts_, &AlertSystem::recordAdded, this, &AlertWindow::OnRecord);
  connect(&alerts_, &AlertSystem::runningChanged, this, &AlertWindow::UpdateStartButton);
  RefillConditions();
  RefillRecords();
  UpdateStartButton();
}

AlertWindow::~AlertWindow() {
  // The application ends with this window: the system stops with it.
  alerts_.disconnect(this);
  alerts_.Stop();
}

void AlertWindow::StartStop() {
  if (alerts_.running()) {
    alerts_.Stop();
  } else if (terminal_.hub) {
    alerts_.Start(*terminal_.hub);
  }
  UpdateStartButton();
}

void AlertWindow::UpdateStartButton() { start_->setText(alerts_.running() ? kAlertStop : kAlertStart); }

void AlertWindow::OnRecord(bool popup, const CAlertRecord& record) {
  RefillRecords();
  RefillConditions();  // the trigger counts
  if (popup) popup_->OnAlert(record);
}

int AlertWindow::CurrentCondition() const {
  QTreeWidgetItem* item = conditions_->currentItem();
  return item ? conditions_->indexOfTopLevelItem(item) : -1;
}

void AlertWindow::RefillConditions() {
  // The current row is remembered by position and restored after the rebuild when that row still
  // exists.
  const int current = CurrentCondition();
  conditions_->clear();
  {
    auto lock = alerts_.core().Lock();
    for (const auto& c : alerts_.core().conditions()) new QTreeWidgetItem(conditions_, Cells(AlertConditionRow(*c)));
  }
  if (current >= 0 && current < conditions_->topLevelItemCount())
    conditions_->setCurrentItem(conditions_->topLevelItem(current));
}

void AlertWindow::RefillRecords() {
  std::set<int> selected;
  // Selected records are restored by row number after the rebuild.
  for (QTreeWidgetItem* item : records_->selectedItems()) selected.insert(records_->indexOfTopLevelItem(item));
  records_->clear();
  size_t count = 0;
  {
    auto lock = alerts_.core().Lock();
    for (const CAlertRecord& r : alerts_.core().records()) new QTreeWidgetItem(records_, Cells(AlertRecordRow(r)));
    count = alerts_.core().records().size();
  }
  for (int row : selected)
    if (row >= 0 && row < records_->topLevelItemCount()) records_->topLevelItem(row)->setSelected(true);
  count_->setText(QString::fromStdString(AlertCountText(count)));
}

bool AlertWindow::RunEditor(AlertConditionDialog& dialog) {
  // The dialog reports through this window's messageHook. editorHook, when set, replaces the modal
  // run and decides acceptance.
  dialog.messageHook = messageHook;
  if (editorHook) return editorHook(dialog);
  return dialog.exec() == QDialog::Accepted;
}

void AlertWindow::NewCondition() {
  AlertConditionDialog dialog(terminal_, alerts_.core(), -1, this);
  if (!RunEditor(dialog)) return;
  alerts_.core().AddCondition(std::make_unique<CAlertCondition>(dialog.edited()));
  alerts_.Changed();
  RefillConditions();
  // The last row is selected after the new condition is added.
  conditions_->setCurrentItem(conditions_->topLevelItem(conditions_->topLevelItemCount() - 1));
}

void AlertWindow::EditCondition() {
  const int index = CurrentCondition();
  if (index < 0) return;
  AlertConditionDialog dialog(terminal_, alerts_.core(), index, this);
  // If the row no longer existed in the core when the dialog read it, the dialog reports index -1
  // and nothing is updated.
  if (dialog.index() < 0 || !RunEditor(dialog)) return;
  alerts_.core().UpdateCondition(static_cast<size_t>(index), dialog.edited());
  alerts_.Changed();
  RefillConditions();
}

void AlertWindow::DeleteCondition() {
  const int index = CurrentCondition();
  if (index < 0 || !Ask(kAlertAskDeleteCondition)) return;
  alerts_.core().RemoveCondition(static_cast<size_t>(index));
  alerts_.Changed();
  RefillConditions();
}

void AlertWindow::DeleteRecords() {
  std::vector<size_t> rows;
  for (QTreeWidgetItem* item : records_->selectedItems()) {
    const int row = records_->indexOfTopLevelItem(item);
    if (row >= 0) rows.push_back(static_cast<size_t>(row));
  }
  // With nothing selected, the core and the file are left untouched.
  if (rows.empty()) return;
  alerts_.core().RemoveRecords(rows);
  // The selection is cleared so that RefillRecords does not re-select rows whose numbers now
  // belong to other records.
  records_->clearSelection();
  alerts_.Changed();
  RefillRecords();
}

void AlertWindow::DeleteAllRecords() {
  if (!Ask(kAlertAskClearRecords)) return;
  alerts_.core().ClearRecords();
  alerts_.Changed();
  RefillRecords();
}

void AlertWindow::CopyRecords() {
  std::string text;
  {
    auto lock = alerts_.core().Lock();
    text = AlertRecordsClipboardText(alerts_.core().records());
  }
  const QString qtext = QString::fromStdString(text);
  bool ok = false;
  // The hook reports success. Without a hook or a clipboard, the failure message is shown.
  if (clipboardHook) {
    ok = clipboardHook(qtext);
  } else if (QClipboard* clipboard = QApplication::clipboard()) {
    clipboard->setText(qtext);
    ok = true;
  }
  if (!ok) Tell(kAlertClipboardFailed);
}

void AlertWindow::Tell(const QString& text) {
  if (messageHook)
    messageHook(text);
  else
    QMessageBox::information(this, windowTitle(), text);
}

// askHook, when set, answers instead of the Yes/No box.
bool AlertWindow::Ask(const QString& text) {
  if (askHook) return askHook(text);
  return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Each main window keeps at most one alert window as a direct child, and a later call reuses it.
// The QPointer makes the chart callback do nothing once the main window is gone.
AlertWindow* OpenAlertWindow(Terminal& terminal, MainWindow& main) {
  auto* window = main.findChild<AlertWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (!window) {
    window = new AlertWindow(terminal, &main);
    QPointer<MainWindow> frame(&main);
    window->openChart = [frame](InstrumentInfo* inst) {
      if (frame && inst) frame->OpenChart(inst);
    };
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace hx
