/*
 * Runs a condition scan over the chosen markets and blocks and lists the instruments that match.
 * The user builds condition_, a combined condition made of groups of conditions, through the tree
 * and ScanConditionDialog, and picks instruments and dates. Start takes a copy of the condition
 * with cloned formulas and collects its periods. The run then passes through stages on the GUI
 * thread: BeginDownload asks the hub for missing history and counts replies until done or quiet,
 * LoadSome reads the series a chunk at a time, and Launch runs RunScan on one worker thread that
 * reads only that copy. The worker posts OnFinished back with a generation number, and OnFinished
 * fills the result list. Stop and closeEvent can cut any stage short.
 */
#include "ui/scan_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "analysis/condition_text.h"
#include "base/file_util.h"
#include "base/gbk.h"
#include "marketdata/block.h"
#include "marketdata/instrument_store.h"
#include "marketdata/period_series.h"
#include "marketdata/realtime.h"
#include "ui/scan_condition_dialog.h"
#include "ui/terminal.h"

namespace hx {
namespace {

QString U(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

// kGroupRole is set on group and condition items alike. kConditionRole is set only on condition
// items. kSortRole holds each column's sort key. kRowRole keeps a row's index into results_ across
// sorting.
constexpr int kGroupRole = Qt::UserRole;
constexpr int kConditionRole = Qt::UserRole + 1;
constexpr int kSortRole = Qt::UserRole + 2;
constexpr int kRowRole = Qt::UserRole + 3;
// Instruments whose series are read per turn of the event loop.
constexpr size_t kLoadChunk = 16;
// The server's history replies stop coming: the scan goes on with what is stored.
constexpr int kDownloadQuietMs = 5000;

// The history reply kind of a K-line period; 0 for periods made of ticks or minutes of the day.
uint16_t HistoryKindOf(int32_t period) {
  // Intraday and tick periods ask for no history. Every period not listed, including kPeriodDay,
  // is asked for as day history.
  switch (period) {
    case kPeriodIntraday: case kPeriodTick: return 0;
    case kPeriodMin1: case kPeriodMin3: case kPeriodMinN: return kMsgHistoryMin1;
    case kPeriodMin5: case kPeriodMin15: case kPeriodMin30: case kPeriodMin60: return kMsgHistoryMin5;
    default: return kMsgHistoryDay;
  }
}

// Whether the hub has asked for that history of the instrument already.
bool Requested(const SubscriptionEntry& e, uint16_t kind) {
  // Any kind other than min1 or min5 is checked against dayRequested, matching the default of
  // HistoryKindOf.
  return kind == kMsgHistoryMin1 ? e.min1Requested : kind == kMsgHistoryMin5 ? e.min5Requested : e.dayRequested;
}

// The column order must match the header labels set in the constructor.
enum ResultColumn { kColCode, kColName, kColHits, kColLastHit, kColSuccess };

// Sorts by the number or text kept in kSortRole.
class ResultItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    // Two double keys compare as numbers, so hit counts sort 2 < 10. Anything else compares as
    // text, and a missing key compares as an empty string.
    const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
    const QVariant a = data(c, kSortRole), b = other.data(c, kSortRole);
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double) return a.toDouble() < b.toDouble();
    return a.toString() < b.toString();
  }
};

QString TimeText(int64_t t, int32_t period) {
  // A time of zero or less, as for a result with no recorded hit, shows empty.
  if (t <= 0) return QString();
  const QDateTime when = QDateTime::fromSecsSinceEpoch(t);
  // Day and longer periods show only the date. Shorter periods add hours and minutes.
  return when.toString(period >= kPeriodDay ? "yyyy-MM-dd" : "yyyy-MM-dd hh:mm");
}

}  // namespace

// Groups and their conditions are scanned in order, and the period of the first condition with a
// formula kind is returned. If there is none, for example when every condition is of another kind,
// kPeriodDay is returned.
int32_t FirstFormulaPeriod(const CCombineCondition& c) {
  for (size_t i = 0; i < c.Count(); ++i)
    if (const CConditionGroup* g = c.GroupAt(i))
      for (size_t j = 0; j < g->Count(); ++j)
        if (const CCondition* cond = g->ConditionAt(j); cond && cond->kind >= 0 && cond->kind < kFormulaKindCount)
          return cond->period;
  return kPeriodDay;
}

ScanWindow::ScanWindow(Terminal& terminal, QWidget* parent) : QDialog(parent), terminal_(terminal) {
  setModal(false);
  setWindowTitle("条件选股");
  std::string libraryDir = terminal_.app.paths.systemDir;
  // The library directory gets a trailing '/' unless it is empty.
  if (!libraryDir.empty() && libraryDir.back() != '/') libraryDir += '/';
  environment_ = std::make_unique<StoreFormulaEnvironment>(terminal_.app.store.get(), &terminal_.app.formulas,
                                                           libraryDir, PeriodSettingsOf(terminal_.app.settings));

  auto* layout = new QGridLayout(this);
  const auto makeButton = [this](const char* name, const char* text) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };

  // The combined condition.
  auto* conditionBox = new QGroupBox("组合条件");
  auto* conditionLayout = new QVBoxLayout(conditionBox);
  conditions_ = new QTreeWidget;
  conditions_->setHeaderHidden(true);
  conditions_->setMinimumSize(380, 150);
  conditionLayout->addWidget(conditions_, 1);
  auto* groupRow = new QHBoxLayout;
  rule_ = new QComboBox;
  // The data is what OnGroupBoxesChanged stores in allHold: 1 for all conditions, 0 for any.
  // ShowGroupBoxes maps allHold true to index 0.
  rule_->addItem("下列条件同时成立", 1);
  rule_->addItem("下列条件之一成立", 0);
  barsFrom_ = new QSpinBox;
  barsTo_ = new QSpinBox;
  for (QSpinBox* box : {barsFrom_, barsTo_}) box->setRange(0, 99999);
  groupRow->addWidget(rule_);
  groupRow->addWidget(new QLabel("向前"));
  groupRow->addWidget(barsFrom_);
  groupRow->addWidget(new QLabel("-"));
  groupRow->addWidget(barsTo_);
  groupRow->addWidget(new QLabel("天之间"));
  groupRow->addStretch();
  conditionLayout->addLayout(groupRow);
  auto* editRow = new QHBoxLayout;
  for (auto [name, text] : {std::pair{"addGroup", "增加条件组"}, std::pair{"removeGroup", "删除条件组"},
                            std::pair{"addCondition", "增加条件"}, std::pair{"editCondition", "修改条件"},
                            std::pair{"removeCondition", "删除条件"}})
    editRow->addWidget(makeButton(name, text));
  conditionLayout->addLayout(editRow);
  description_ = new QPlainTextEdit;
  description_->setReadOnly(true);
  description_->setMaximumHeight(110);
  conditionLayout->addWidget(description_);
  layout->addWidget(conditionBox, 0, 0);

  // The instruments, dates, success test and workers.
  auto* rangeBox = new QGroupBox("选股范围");
  auto* rangeLayout = new QGridLayout(rangeBox);
  markets_ = new QTreeWidget;
  markets_->setHeaderLabels({"市场"});
  markets_->setRootIsDecorated(false);
  blocks_ = new QTreeWidget;
  blocks_->setHeaderLabels({"板块"});
  for (QTreeWidget* list : {markets_, blocks_}) list->setMinimumSize(150, 150);
  rangeLayout->addWidget(markets_, 0, 0, 1, 2);
  rangeLayout->addWidget(blocks_, 0, 2, 1, 2);
  fromEdit_ = new QDateEdit;
  toEdit_ = new QDateEdit;
  for (QDateEdit* e : {fromEdit_, toEdit_}) {
    e->setCalendarPopup(true);
    e->setDisplayFormat("yyyy-MM-dd");
  }
  const QDate today = QDate::currentDate();
  fromEdit_->setDate(today.addYears(-1));
  toEdit_->setDate(today);
  rangeLayout->addWidget(new QLabel("时间段:"), 1, 0);
  rangeLayout->addWidget(fromEdit_, 1, 1);
  rangeLayout->addWidget(new QLabel("至"), 1, 2);
  rangeLayout->addWidget(toEdit_, 1, 3);
  success_ = new QGroupBox("成功率测试");
  success_->setCheckable(true);
  success_->setChecked(false);
  auto* successLayout = new QHBoxLayout(success_);
  successBars_ = new QSpinBox;
  successBars_->setRange(1, 1000);
  successBars_->setValue(5);
  successRate_ = new QDoubleSpinBox;
  successRate_->setRange(0.01, 1000);
  successRate_->setValue(10);
  successRate_->setSuffix("%");
  successDirection_ = new QComboBox;
  successDirection_->addItem("上涨", 0);
  successDirection_->addItem("下跌", 1);
  successLayout->addWidget(new QLabel("其后"));
  successLayout->addWidget(successBars_);
  successLayout->addWidget(new QLabel("周期内"));
  successLayout->addWidget(successDirection_);
  successLayout->addWidget(successRate_);
  rangeLayout->addWidget(success_, 2, 0, 1, 4);
  workers_ = new QSpinBox;
  workers_->setRange(1, 256);
  // hardware_concurrency may return 0, so std::max keeps at least one worker.
  workers_->setValue(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  rangeLayout->addWidget(new QLabel("工作线程数:"), 3, 0);
  rangeLayout->addWidget(workers_, 3, 1);
  layout->addWidget(rangeBox, 0, 1);

  // Progress, results and commands.
  auto* progressRow = new QHBoxLayout;
  progress_ = new QProgressBar;
  // The range 0..1 shows an empty bar before any run, and it avoids a 0..0 range.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  done_ = new QLabel("已完成 0/0");
  progressRow->addWidget(progress_, 1);
  progressRow->addWidget(done_);
  layout->addLayout(progressRow, 1, 0, 1, 2);
  resultList_ = new QTreeWidget;
  resultList_->setRootIsDecorated(false);
  resultList_->setHeaderLabels({"代码", "名称", "命中次数", "最后命中时间", "成功率"});
  resultList_->setSortingEnabled(true);
  resultList_->sortByColumn(kColCode, Qt::AscendingOrder);
  resultList_->setMinimumHeight(160);
  layout->addWidget(resultList_, 2, 0, 1, 2);
  layout->setRowStretch(2, 1);
  status_ = new QLabel;
  layout->addWidget(status_, 3, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  QPushButton* startButton = makeButton("start", "开始选股");
  QPushButton* stopButton = makeButton("stop", "停止");
  QPushButton* saveButton = makeButton("save", "存为板块");
  QPushButton* closeButton = makeButton("close", "关闭");
  buttons->addWidget(startButton);
  buttons->addWidget(stopButton);
  buttons->addWidget(saveButton);
  buttons->addStretch();
  buttons->addWidget(closeButton);
  layout->addLayout(buttons, 4, 0, 1, 2);
  stopButton->setEnabled(false);
  saveButton->setEnabled(false);

  poll_ = new QTimer(this);
  // While the worker runs, the timer reads the atomic done count every 200 ms. RefreshProgress
  // never waits on the thread.
  poll_->setInterval(200);
  connect(poll_, &QTimer::timeout, this, &ScanWindow::RefreshProgress);
  loader_ = new QTimer(this);
  // An interval of 0 makes LoadSome run on each turn of the event loop until it stops the timer
  // itself.
  loader_->setInterval(0);
  connect(loader_, &QTimer::timeout, this, &ScanWindow::LoadSome);
  downloadQuiet_ = new QTimer(this);
  // Each reply restarts this one-shot timer. It fires only after kDownloadQuietMs with no reply
  // and ends the download stage.
  downloadQuiet_->setSingleShot(true);
  downloadQuiet_->setInterval(kDownloadQuietMs);
  connect(downloadQuiet_, &QTimer::timeout, this, &ScanWindow::FinishDownload);

  connect(button("addGroup"), &QPushButton::clicked, this, &ScanWindow::AddGroup);
  connect(button("removeGroup"), &QPushButton::clicked, this, &ScanWindow::RemoveGroup);
  connect(button("addCondition"), &QPushButton::clicked, this, [this] { AddCondition(); });
  connect(button("editCondition"), &QPushButton::clicked, this, [this] { EditCondition(); });
  connect(button("removeCondition"), &QPushButton::clicked, this, &ScanWindow::RemoveCondition);
  connect(conditions_, &QTreeWidget::currentItemChanged, this, &ScanWindow::ShowGroupBoxes);
  connect(conditions_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    // Only condition items, which have a parent, open the editor. Double-clicking a group does
    // nothing.
    if (item && item->parent()) EditCondition();
  });
  connect(rule_, &QComboBox::currentIndexChanged, this, &ScanWindow::OnGroupBoxesChanged);
  connect(barsFrom_, &QSpinBox::valueChanged, this, &ScanWindow::OnGroupBoxesChanged);
  connect(barsTo_, &QSpinBox::valueChanged, this, &ScanWindow::OnGroupBoxesChanged);
  connect(startButton, &QPushButton::clicked, this, [this] { Start(); });
  connect(stopButton, &QPushButton::clicked, this, &ScanWindow::Stop);
  connect(saveButton, &QPushButton::clicked, this, [this] { SaveAsBlock(); });
  connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
  connect(resultList_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item) OpenResult(resultList_->indexOfTopLevelItem(item));
  });

  RefillInstrumentLists();
  // The window starts with one empty group selected, so AddCondition has a group to add to.
  AddGroup();
}

ScanWindow::~ScanWindow() {
  // keepGoing is cleared before the join, so a running scan can end before the members it reads
  // are destroyed.
  control_.keepGoing.store(false);
  if (worker_.joinable()) worker_.join();
}

QPushButton* ScanWindow::button(const QString& name) const { return findChild<QPushButton*>(name); }
QString ScanWindow::doneText() const { return done_->text(); }
QString ScanWindow::statusText() const { return status_->text(); }

// fromTime is local midnight of the start date. toTime is the last second of the end date:
// midnight plus 86399. The same start and end date therefore span 86400 seconds minus one.
int64_t ScanWindow::fromTime() const { return QDateTime(fromEdit_->date(), QTime(0, 0)).toSecsSinceEpoch(); }
int64_t ScanWindow::toTime() const { return QDateTime(toEdit_->date(), QTime(0, 0)).toSecsSinceEpoch() + 86400 - 1; }

void ScanWindow::Message(const QString& text) {
  if (messageHook) {
    messageHook(text);
    return;
  }
  QMessageBox::information(this, windowTitle(), text);
}

bool ScanWindow::Ask(const QString& text) {
  if (askHook) return askHook(text);
  return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// ---- the combined condition

int ScanWindow::currentGroup() const {
  QTreeWidgetItem* item = conditions_->currentItem();
  // Both group and condition items carry kGroupRole, so either gives its group. The result is -1
  // with nothing selected.
  return item ? item->data(0, kGroupRole).toInt() : -1;
}

int ScanWindow::currentCondition() const {
  QTreeWidgetItem* item = conditions_->currentItem();
  // A group item has no parent, so it gives -1 even though kConditionRole would read as 0.
  return item && item->parent() ? item->data(0, kConditionRole).toInt() : -1;
}

void ScanWindow::RefreshConditions(int selectGroup, int selectCondition) {
  // The blocker stops clear and rebuild from firing ShowGroupBoxes on stale items. ShowGroupBoxes
  // is called explicitly at the end instead.
  const QSignalBlocker block(conditions_);
  conditions_->clear();
  QTreeWidgetItem* current = nullptr;
  for (size_t i = 0; i < condition_.Count(); ++i) {
    const CConditionGroup* g = condition_.GroupAt(i);
    if (!g) continue;
    auto* top = new QTreeWidgetItem(conditions_, {QString("%1.%2").arg(i + 1).arg(QString::fromStdString(GroupDescription(*g)))});
    top->setData(0, kGroupRole, static_cast<int>(i));
    // A negative selectCondition selects the group item itself.
    if (static_cast<int>(i) == selectGroup && selectCondition < 0) current = top;
    for (size_t j = 0; j < g->Count(); ++j) {
      const CCondition* c = g->ConditionAt(j);
      if (!c) continue;
      auto* item = new QTreeWidgetItem(
          top, {QString("%1.%2 %3").arg(i + 1).arg(j + 1).arg(QString::fromStdString(ConditionDescription(*c)))});
      item->setData(0, kGroupRole, static_cast<int>(i));
      item->setData(0, kConditionRole, static_cast<int>(j));
      if (static_cast<int>(i) == selectGroup && static_cast<int>(j) == selectCondition) current = item;
    }
  }
  conditions_->expandAll();
  if (current) conditions_->setCurrentItem(current);
  RefreshDescription();
  ShowGroupBoxes();
}

void ScanWindow::RefreshDescription() {
  QString text = QString::fromStdString(CombineDescription(condition_));
  // CRLF line ends from the description are normalised to "\n" for the text box.
  text.replace("\r\n", "\n");
  description_->setPlainText(text);
}

void ScanWindow::ShowGroupBoxes() {
  const int g = currentGroup();
  const CConditionGroup* group = g >= 0 ? condition_.GroupAt(static_cast<size_t>(g)) : nullptr;
  // The rule and bar-range boxes are usable only while a group is current and no run is on.
  for (QWidget* w : std::initializer_list<QWidget*>{rule_, barsFrom_, barsTo_}) w->setEnabled(group && !running_);
  if (!group) return;
  // The blockers stop the values set here from calling OnGroupBoxesChanged and writing them back.
  const QSignalBlocker b1(rule_), b2(barsFrom_), b3(barsTo_);
  rule_->setCurrentIndex(group->allHold ? 0 : 1);
  barsFrom_->setValue(group->from);
  barsTo_->setValue(group->to);
}

void ScanWindow::OnGroupBoxesChanged() {
  const int g = currentGroup();
  CConditionGroup* group = g >= 0 ? condition_.GroupAt(static_cast<size_t>(g)) : nullptr;
  if (!group) return;
  group->allHold = rule_->currentData().toInt();
  group->from = barsFrom_->value();
  group->to = barsTo_->value();
  // Rebuilding keeps the same selection, so the group's label shows its new description.
  RefreshConditions(g, currentCondition());
}

void ScanWindow::AddGroup() {
  if (running_) return;
  condition_.AddGroup();
  RefreshConditions(static_cast<int>(condition_.Count()) - 1, -1);
}

void ScanWindow::RemoveGroup() {
  const int g = currentGroup();
  if (running_ || g < 0) return;
  condition_.RemoveAt(static_cast<size_t>(g));
  // After a removal, the group now at the same index is selected, or the new last one. With no
  // groups left, the index is -1 and nothing is selected.
  RefreshConditions(std::min(g, static_cast<int>(condition_.Count()) - 1), -1);
}

bool ScanWindow::RunConditionDialog(ScanConditionDialog& dialog) {
  if (conditionDialogHook) {
    conditionDialogHook(dialog);
    // The hook runs the dialog itself and must leave a result. For example, it can call accept
    // after filling the boxes.
    return dialog.result() == QDialog::Accepted;
  }
  return dialog.exec() == QDialog::Accepted;
}

bool ScanWindow::AddCondition() {
  if (running_) return false;
  // A condition needs a group, so one is created when there are none. With nothing selected, group
  // 0 is used.
  if (condition_.Count() == 0) condition_.AddGroup();
  const int g = std::max(0, currentGroup());
  ScanConditionDialog dialog(terminal_.app.formulas, this);
  if (!RunConditionDialog(dialog)) return false;
  // The group is looked up again after the dialog closes instead of holding a pointer across it.
  CConditionGroup* group = condition_.GroupAt(static_cast<size_t>(g));
  if (!group) return false;
  auto c = std::make_unique<CCondition>();
  c->CopyFrom(dialog.condition());
  group->AddCondition(std::move(c));
  RefreshConditions(g, static_cast<int>(group->Count()) - 1);
  return true;
}

bool ScanWindow::EditCondition() {
  const int g = currentGroup(), j = currentCondition();
  if (running_ || g < 0 || j < 0) return false;
  CConditionGroup* group = condition_.GroupAt(static_cast<size_t>(g));
  CCondition* c = group ? group->ConditionAt(static_cast<size_t>(j)) : nullptr;
  if (!c) return false;
  ScanConditionDialog dialog(terminal_.app.formulas, this);
  dialog.SetCondition(*c);
  if (!RunConditionDialog(dialog)) return false;
  c->CopyFrom(dialog.condition());
  RefreshConditions(g, j);
  return true;
}

void ScanWindow::RemoveCondition() {
  const int g = currentGroup(), j = currentCondition();
  if (running_ || g < 0 || j < 0) return;
  CConditionGroup* group = condition_.GroupAt(static_cast<size_t>(g));
  if (!group) return;
  group->RemoveAt(static_cast<size_t>(j));
  // The condition now at the same index is selected, or the last one. An emptied group falls back
  // to selecting the group itself.
  RefreshConditions(g, group->Count() > 0 ? std::min(j, static_cast<int>(group->Count()) - 1) : -1);
}

// ---- the instruments

void ScanWindow::RefillInstrumentLists() {
  // Checked entries stay checked when they are still there.
  std::set<QString> marketsOn, blocksOn;
  // Checks are remembered by visible text. Blocks use "category/block", so one block name in two
  // categories stays separate.
  for (int i = 0; i < markets_->topLevelItemCount(); ++i)
    if (markets_->topLevelItem(i)->checkState(0) == Qt::Checked) marketsOn.insert(markets_->topLevelItem(i)->text(0));
  for (int i = 0; i < blocks_->topLevelItemCount(); ++i)
    for (int j = 0; j < blocks_->topLevelItem(i)->childCount(); ++j) {
      QTreeWidgetItem* item = blocks_->topLevelItem(i)->child(j);
      if (item->checkState(0) == Qt::Checked) blocksOn.insert(blocks_->topLevelItem(i)->text(0) + "/" + item->text(0));
    }
  markets_->clear();
  blocks_->clear();
  InstrumentStore* store = terminal_.app.store.get();
  // Without a store, both lists stay empty and ChosenInstruments returns nothing.
  if (!store) return;
  for (size_t i = 0; i < store->markets.size(); ++i) {
    const MarketInfo* m = store->markets[i].get();
    if (!m) continue;
    auto* item = new QTreeWidgetItem(markets_, {U(m->name)});
    // Items store indices into the store's lists, which ChosenInstruments checks against the
    // current sizes before use.
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    item->setCheckState(0, marketsOn.count(item->text(0)) ? Qt::Checked : Qt::Unchecked);
  }
  for (size_t c = 0; c < store->blocks.size(); ++c) {
    const BlockCategory& cat = store->blocks[c];
    auto* top = new QTreeWidgetItem(blocks_, {U(cat.name)});
    // Category headings are only enabled and have no check box. Only blocks can be chosen.
    top->setFlags(Qt::ItemIsEnabled);
    for (size_t b = 0; b < cat.blocks.size(); ++b) {
      auto* item = new QTreeWidgetItem(top, {U(cat.blocks[b].name)});
      item->setData(0, Qt::UserRole, static_cast<int>(c));
      item->setData(0, Qt::UserRole + 1, static_cast<int>(b));
      item->setCheckState(0, blocksOn.count(top->text(0) + "/" + item->text(0)) ? Qt::Checked : Qt::Unchecked);
    }
  }
  blocks_->expandAll();
}

std::vector<InstrumentInfo*> ScanWindow::ChosenInstruments() const {
  std::vector<InstrumentInfo*> out;
  InstrumentStore* store = terminal_.app.store.get();
  if (!store) return out;
  std::set<const InstrumentInfo*> seen;
  const auto take = [&](const std::vector<InstrumentInfo*>& list) {
    // The seen set keeps each instrument once, in order of first appearance, markets before
    // blocks. An instrument in a checked market and a checked block is scanned once.
    for (InstrumentInfo* inst : list)
      if (inst && seen.insert(inst).second) out.push_back(inst);
  };
  for (int i = 0; i < markets_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = markets_->topLevelItem(i);
    const size_t m = static_cast<size_t>(item->data(0, Qt::UserRole).toInt());
    if (item->checkState(0) == Qt::Checked && m < store->markets.size()) take(store->markets[m]->instruments);
  }
  for (int i = 0; i < blocks_->topLevelItemCount(); ++i)
    for (int j = 0; j < blocks_->topLevelItem(i)->childCount(); ++j) {
      QTreeWidgetItem* item = blocks_->topLevelItem(i)->child(j);
      const size_t c = static_cast<size_t>(item->data(0, Qt::UserRole).toInt());
      const size_t b = static_cast<size_t>(item->data(0, Qt::UserRole + 1).toInt());
      if (item->checkState(0) == Qt::Checked && c < store->blocks.size() && b < store->blocks[c].blocks.size())
        take(store->blocks[c].blocks[b].instruments);
    }
  return out;
}

// ---- the run

bool ScanWindow::Start() {
  if (running_) return false;
  bool any = false;
  // A run needs at least one group that holds a condition. Empty groups alone are refused.
  for (size_t i = 0; i < condition_.Count(); ++i)
    if (const CConditionGroup* g = condition_.GroupAt(i); g && g->Count() > 0) any = true;
  if (!any) {
    Message("请设置合理的条件");
    return false;
  }
  pending_ = ChosenInstruments();
  if (pending_.empty()) {
    Message("请选择要选股的市场或板块");
    return false;
  }
  if (fromTime() > toTime()) {
    Message("开始日期不能晚于结束日期");
    return false;
  }
  // The run works on copies of the formulas: the store's may be edited
  // while the workers read them.
  runCondition_ = condition_;
  runFormulas_.clear();
  periods_.clear();
  for (size_t i = 0; i < runCondition_.Count(); ++i) {
    CConditionGroup* g = runCondition_.GroupAt(i);
    for (size_t j = 0; g && j < g->Count(); ++j) {
      CCondition* c = g->ConditionAt(j);
      if (!c || c->kind < 0 || c->kind >= kFormulaKindCount) continue;
      const CFormula* f = terminal_.app.formulas.Find(c->formulaName, c->kind);
      if (f) {
        runFormulas_.push_back(f->Clone());
        // The condition points at a clone owned by runFormulas_, which stays alive until the next
        // Start. A formula missing from the store leaves it null.
        c->formula = runFormulas_.back().get();
      } else {
        c->formula = nullptr;
      }
      // periods_ collects the distinct periods of the formula conditions. LoadSome reads one
      // series per instrument for each of them.
      if (std::find(periods_.begin(), periods_.end(), c->period) == periods_.end()) periods_.push_back(c->period);
    }
  }
  // resultCondition_ is a separate copy linked to the store's own formulas. It is what OpenResult
  // hands to the chart.
  resultCondition_ = condition_;
  resultCondition_.LinkFormulas(terminal_.app.formulas);
  resultPeriod_ = FirstFormulaPeriod(condition_);
  options_ = ScanOptions{};
  options_.start = fromTime();
  options_.end = toTime();
  options_.workers = workers_->value();
  options_.successTest = success_->isChecked();
  options_.n = successBars_->value();
  options_.r = static_cast<float>(successRate_->value());
  options_.direction = successDirection_->currentData().toInt();
  // Whether the success column applies is fixed per run, so toggling the box later does not change
  // how the results are shown.
  resultSuccess_ = options_.successTest;

  series_.clear();
  list_.clear();
  results_.clear();
  resultList_->clear();
  loadedCount_ = 0;
  stopped_ = false;
  running_ = true;
  loading_ = true;
  // A new generation makes any OnFinished still queued from an earlier run do nothing.
  ++generation_;
  control_.keepGoing.store(true);
  control_.done.store(0);
  // At first the progress bar counts instruments. BeginDownload may switch it to counting replies
  // until FinishDownload switches it back.
  progress_->setRange(0, static_cast<int>(pending_.size()));
  progress_->setValue(0);
  done_->setText(QString("已完成 0/%1").arg(pending_.size()));
  status_->setText("正在读取数据...");
  SetRunningLook(true);
  BeginDownload();
  return true;
}

class ScanHistoryObserver : public DataObserver {
 public:
  ScanHistoryObserver(MarketDataHub& hub, ScanWindow& window) : DataObserver(hub), window_(window) {}
  void OnData(const void* subject, uint32_t messageType) override {
    // Only kMsgHistory notifications with a subject are passed on, the subject being taken as the
    // instrument.
    if (messageType == kMsgHistory && subject) window_.HistoryArrived(static_cast<const InstrumentInfo*>(subject));
  }

 private:
  ScanWindow& window_;
};

void ScanWindow::BeginDownload() {
  MarketDataHub* hub = terminal_.hub.get();
  // When not logged in or without a hub, the download is skipped and only stored history is read.
  if (!terminal_.loggedIn() || !hub) {
    loader_->start();
    return;
  }
  history_ = std::make_unique<ScanHistoryObserver>(*hub, *this);
  awaited_.clear();
  // Watching every pending instrument is what lets their history replies reach HistoryArrived.
  for (InstrumentInfo* inst : pending_) hub->Watch(*history_, *inst);
  std::vector<uint16_t> kinds;
  // This collects the distinct history kinds of the run's periods, skipping 0. For example,
  // periods min5, min15 and day give two kinds, min5 and day.
  for (int32_t p : periods_)
    if (const uint16_t k = HistoryKindOf(p); k != 0 && std::find(kinds.begin(), kinds.end(), k) == kinds.end())
      kinds.push_back(k);
  for (uint16_t kind : kinds) {
    // Only what the hub has not asked for yet gets a reply to wait for.
    for (InstrumentInfo* inst : pending_)
      if (const SubscriptionEntry* e = hub->EntryOf(inst->key); e && !Requested(*e, kind)) ++awaited_[inst];
    // The whole list is passed for each kind, but only the counted replies are waited for.
    hub->RequestData(pending_, kind);
  }
  awaitedTotal_ = 0;
  for (const auto& [inst, n] : awaited_) awaitedTotal_ += static_cast<size_t>(n);
  // With nothing to wait for, the run goes straight to loading.
  if (awaitedTotal_ == 0) {
    FinishDownload();
    return;
  }
  downloading_ = true;
  progress_->setRange(0, static_cast<int>(awaitedTotal_));
  progress_->setValue(0);
  status_->setText(QString("正在下载数据 0/%1").arg(awaitedTotal_));
  downloadQuiet_->start();
}

void ScanWindow::HistoryArrived(const InstrumentInfo* inst) {
  auto it = awaited_.find(inst);
  // Replies after the download stage, or from an instrument not awaited or already complete, are
  // ignored.
  if (!downloading_ || it == awaited_.end()) return;
  // The entry is erased at zero, so a later duplicate reply for that instrument is ignored.
  if (--it->second == 0) awaited_.erase(it);
  size_t left = 0;
  // The remaining count is summed afresh. For example, with 10 awaited and 4 left, the bar shows
  // 6/10.
  for (const auto& [i, n] : awaited_) left += static_cast<size_t>(n);
  progress_->setValue(static_cast<int>(awaitedTotal_ - left));
  status_->setText(QString("正在下载数据 %1/%2").arg(awaitedTotal_ - left).arg(awaitedTotal_));
  if (left == 0)
    FinishDownload();
  else
    downloadQuiet_->start();
}

void ScanWindow::FinishDownload() {
  downloading_ = false;
  downloadQuiet_->stop();
  // Destroying the observer ends the watching set up in BeginDownload.
  history_.reset();  // the instruments are no longer watched for it
  awaited_.clear();
  // A download ended by Stop or close must not start loading.
  if (!running_) return;
  progress_->setRange(0, static_cast<int>(pending_.size()));
  progress_->setValue(0);
  status_->setText("正在读取数据...");
  loader_->start();
}

// The series are read here, a few instruments per turn of the event loop,
// so that the workers only read them and the window stays responsive.
void ScanWindow::LoadSome() {
  InstrumentStore* store = terminal_.app.store.get();
  const PeriodSettings settings = PeriodSettingsOf(terminal_.app.settings);
  // Up to kLoadChunk instruments are read per turn. For example, 40 pending are read as 16, 16 and
  // 8, and then Launch runs.
  const size_t end = std::min(pending_.size(), loadedCount_ + kLoadChunk);
  for (; loadedCount_ < end; ++loadedCount_) {
    InstrumentInfo* inst = pending_[loadedCount_];
    bool any = periods_.empty();  // financial conditions alone need no bars
    for (int32_t p : periods_) {
      std::shared_ptr<const KLineSeries> s;
      if (store) s = LoadPeriodSeries(*store, *inst, p, 0, settings);
      // Series that are missing or empty are not stored, so the worker's loader returns null for
      // them.
      if (s && s->count > 0) {
        series_[{inst, p}] = std::move(s);
        any = true;
      }
    }
    // Instruments with no bars for any period are left out of list_, so the done count and totals
    // refer to list_, not pending_.
    if (any) list_.push_back(inst);
  }
  status_->setText(QString("正在读取数据 %1/%2").arg(loadedCount_).arg(pending_.size()));
  // The timer keeps firing until every pending instrument has been read.
  if (loadedCount_ < pending_.size()) return;
  loader_->stop();
  loading_ = false;
  Launch();
}

void ScanWindow::Launch() {
  status_->setText("正在选股...");
  // std::max keeps a valid range even when no instrument had bars.
  progress_->setRange(0, std::max(1, static_cast<int>(list_.size())));
  progress_->setValue(0);
  done_->setText(QString("已完成 0/%1").arg(list_.size()));
  found_ = std::make_shared<std::vector<ScanResult>>();
  const uint64_t generation = generation_;
  const FormulaEnvironment* env = environment_.get();
  // The worker reads series_, list_, runCondition_, options_ and control_ without locks, so the
  // GUI must not change them until OnFinished has joined it. found is captured by value and owns
  // the output vector.
  worker_ = std::thread([this, env, generation, found = found_] {
    const SeriesLoader loader = [this](const InstrumentInfo& inst, int32_t period) -> std::shared_ptr<const KLineSeries> {
      auto it = series_.find({&inst, period});
      return it == series_.end() ? nullptr : it->second;
    };
    *found = RunScan(runCondition_, list_, loader, env, options_, control_, [this](int64_t done, int64_t) {
      // The hook runs on the worker thread, not the GUI thread.
      if (workerProgressHook) workerProgressHook(done);
    });
    // The queued call brings the end of the run back to the GUI thread. The captured generation
    // lets OnFinished ignore a run that was replaced or closed.
    QMetaObject::invokeMethod(this, [this, generation] { OnFinished(generation); }, Qt::QueuedConnection);
  });
  poll_->start();
}

void ScanWindow::Stop() {
  if (!running_) return;
  control_.keepGoing.store(false);
  stopped_ = true;
  button("stop")->setEnabled(false);
  // During download or loading no worker exists yet, so the run is finished here with an empty
  // result.
  if (downloading_ || loading_) {
    downloading_ = false;
    downloadQuiet_->stop();
    history_.reset();
    // Nothing was scanned yet.
    loader_->stop();
    loading_ = false;
    list_.clear();
    found_ = std::make_shared<std::vector<ScanResult>>();
    OnFinished(generation_);
    return;
  }
  // While scanning, RunScan receives control_ with keepGoing cleared, and the run ends through the
  // worker's queued OnFinished.
  status_->setText("正在停止...");
}

void ScanWindow::OnFinished(uint64_t generation) {
  // A second call, or one from an older generation, returns at once.
  if (!running_ || generation != generation_) return;
  // The worker posts this call as its last step, so the join waits only for the thread to return.
  if (worker_.joinable()) worker_.join();
  poll_->stop();
  running_ = false;
  results_ = found_ ? std::move(*found_) : std::vector<ScanResult>();
  found_.reset();
  series_.clear();  // the bars are not needed after the run
  const int64_t done = control_.done.load();
  const int64_t total = static_cast<int64_t>(list_.size());
  // Fewer done than listed instruments counts as stopped, even if Stop was not pressed.
  if (done < total) stopped_ = true;
  // The done count is clamped to the bar's maximum, which is at least 1 even for an empty list.
  progress_->setValue(static_cast<int>(std::min<int64_t>(done, progress_->maximum())));
  done_->setText(QString("已完成 %1/%2").arg(std::min(done, total)).arg(total));
  FillResults();
  const QString count = QString::asprintf("共选出%d个品种", static_cast<int>(results_.size()));
  status_->setText(stopped_ ? QString("选股已停止, ") + count : count);
  SetRunningLook(false);
}

void ScanWindow::RefreshProgress() {
  const int64_t n = control_.done.load();
  progress_->setValue(static_cast<int>(std::min<int64_t>(n, progress_->maximum())));
  done_->setText(QString("已完成 %1/%2").arg(n).arg(list_.size()));
}

void ScanWindow::FillResults() {
  // Sorting is off while filling so rows are not re-sorted on each insert. It is turned back on
  // afterwards and applies the current sort column.
  resultList_->setSortingEnabled(false);
  resultList_->clear();
  resultList_->setColumnHidden(kColSuccess, !resultSuccess_);
  for (size_t i = 0; i < results_.size(); ++i) {
    const ScanResult& r = results_[i];
    if (!r.instrument) continue;
    auto* item = new ResultItem(resultList_);
    item->setData(0, kRowRole, static_cast<int>(i));
    const QString code = QString::fromStdString(std::string(r.instrument->Code()));
    const QString name = U(r.instrument->Name());
    item->setText(kColCode, code);
    item->setData(kColCode, kSortRole, code);
    item->setText(kColName, name);
    item->setData(kColName, kSortRole, name);
    item->setText(kColHits, QString::number(r.hits));
    item->setData(kColHits, kSortRole, static_cast<double>(r.hits));
    item->setText(kColLastHit, TimeText(r.lastHit, resultPeriod_));
    item->setData(kColLastHit, kSortRole, static_cast<double>(r.lastHit));
    const int rated = r.successes + r.failures;
    // A result with no rated hits gets -1, which sorts below every real rate and shows "-". For
    // example, 3 successes and 1 failure give 75.0%.
    const double rate = rated > 0 ? 100.0 * r.successes / rated : -1.0;
    item->setText(kColSuccess, rated > 0 ? QString::asprintf("%.1f%%", rate) : QString("-"));
    item->setData(kColSuccess, kSortRole, rate);
    for (int c : {kColHits, kColSuccess}) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  }
  resultList_->setSortingEnabled(true);
  for (int c = 0; c < resultList_->columnCount(); ++c) resultList_->resizeColumnToContents(c);
}

void ScanWindow::SetRunningLook(bool on) {
  button("start")->setEnabled(!on);
  button("stop")->setEnabled(on);
  // Save is enabled only between runs and only when there are results.
  button("save")->setEnabled(!on && !results_.empty());
  for (const char* name : {"addGroup", "removeGroup", "addCondition", "editCondition", "removeCondition"})
    button(name)->setEnabled(!on);
  for (QWidget* w : std::initializer_list<QWidget*>{markets_, blocks_, fromEdit_, toEdit_, success_, workers_})
    w->setEnabled(!on);
  // ShowGroupBoxes reads running_, which callers set before calling, to enable or disable the
  // group boxes.
  ShowGroupBoxes();
}

void ScanWindow::closeEvent(QCloseEvent* event) {
  // The thread is stopped and waited for before the window goes.
  if (running_) {
    // Every stage is ended at once. The join blocks until the worker returns, and the generation
    // bump makes its already queued OnFinished do nothing.
    control_.keepGoing.store(false);
    downloading_ = false;
    downloadQuiet_->stop();
    history_.reset();
    loader_->stop();
    if (worker_.joinable()) worker_.join();
    poll_->stop();
    running_ = false;
    loading_ = false;
    ++generation_;
    SetRunningLook(false);
  }
  QDialog::closeEvent(event);
}

// ---- the results

bool ScanWindow::SaveAsBlock() {
  InstrumentStore* store = terminal_.app.store.get();
  if (running_ || !store || results_.empty()) return false;
  // Results are saved only into the user category. Without it, nothing is saved.
  BlockCategory* cat = store->FindCategoryByName(kUserCategory);
  if (!cat) return false;
  QString name = "条件选股";
  // The hook may change `name`, and returns whether the name was accepted.
  const bool ok = blockNameHook ? blockNameHook(name) : [&] {
    bool accepted = false;
    name = QInputDialog::getText(this, "存为板块", "板块名称", QLineEdit::Normal, name, &accepted);
    return accepted;
  }();
  const std::string gbk = Utf8ToGbk(name.trimmed().toStdString());
  // A cancelled input, or a name that is empty once trimmed, saves nothing.
  if (!ok || gbk.empty()) return false;
  // The block's file is named by it.
  if (!IsSafeFileName(GbkToUtf8(gbk) + ".Blk") || !IsSafeFileName(gbk + ".Blk")) {
    Message(QString("板块名称“%1”不能用作文件名").arg(name.trimmed()));
    return false;
  }
  Block* same = nullptr;
  // Only a block of the same name in the user category can be replaced.
  for (Block& b : cat->blocks)
    if (b.name == gbk) same = &b;
  if (!same && store->FindBlockByName(gbk)) {
    // Another category's block: its file would be overwritten.
    Message(QString("已有名为“%1”的板块, 请换一个名称").arg(name.trimmed()));
    return false;
  }
  // Answering No leaves the block and the store unchanged.
  if (same && !Ask(QString("板块“%1”已存在, 是否替换?").arg(name.trimmed()))) return false;
  std::vector<InstrumentInfo*> instruments;
  for (const ScanResult& r : results_)
    if (r.instrument) instruments.push_back(const_cast<InstrumentInfo*>(r.instrument));
  if (same) {
    // Replacing keeps the block object in place and swaps only its instruments.
    same->instruments = std::move(instruments);
  } else {
    Block b;
    b.SetName(gbk);
    b.instruments = std::move(instruments);
    cat->blocks.push_back(std::move(b));
  }
  // The block is changed in memory before the write. blocksChanged and the refill therefore happen
  // even when the write fails.
  const bool saved = store->SaveUserCategory();
  // The lists point into the categories: they are told at once.
  emit blocksChanged();
  RefillInstrumentLists();
  if (!saved) {
    if (messageHook)
      messageHook(FailedWritesText(store->failedWrites));
    else
      ReportFailedWrites(this, store->failedWrites, true);
    return false;
  }
  status_->setText(QString("已存为板块“%1”, 共%2个品种").arg(name.trimmed()).arg(results_.size()));
  return true;
}

void ScanWindow::OpenResult(int row) {
  QTreeWidgetItem* item = resultList_->topLevelItem(row);
  if (!item) return;
  // kRowRole maps the sorted row back to its index in results_.
  const size_t i = static_cast<size_t>(item->data(0, kRowRole).toInt());
  if (i >= results_.size() || !results_[i].instrument) return;
  // The chart receives resultCondition_, the copy linked to the store's formulas, not the run's
  // clones.
  emit openChartWithCondition(const_cast<InstrumentInfo*>(results_[i].instrument), resultCondition_);
}

}  // namespace hx
