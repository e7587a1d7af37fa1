/*
 * Evaluates one trade-system formula over a batch of instruments: the dialog lists the store's
 * trade-system formulas, shows the chosen one's parameters and allowed periods, and keeps one
 * TradeTestRun per added instrument in `batch_`. `rows_` holds the addresses of those runs in
 * display order, so sorting reorders `rows_` only, while removal must touch both `rows_` and
 * `batch_`. Every computation first goes through ApplySettings, which pushes the system, period,
 * fee choice, date range and parameter values into the batch, and then runs each run with
 * `evaluator_` over a store-backed formula environment. RefillList rebuilds the tree from `rows_`
 * after each change. When set, `messageHook`, `pickerHook` and `stopDialogHook` take the place of
 * the message box, the instrument picker and the stop dialog.
 */
#include "ui/trade/evaluation_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "analysis/evaluation_list.h"
#include "analysis/parameter_search.h"
#include "analysis/trade_report.h"
#include "app/formula_environment.h"
#include "base/gbk.h"
#include "chart/chart_axis.h"
#include "formula/formula_evaluator.h"
#include "marketdata/period_series.h"
#include "ui/instrument_picker.h"
#include "ui/terminal.h"
#include "ui/trade/stop_set_dialog.h"
#include "ui/trade/text_window.h"
#include "ui/trade/trade_detail_dialog.h"

namespace hx {
namespace {

// 365 days of 86400 seconds; the start date defaults to that span before today.
constexpr int64_t kDefaultRangeSeconds = 31536000;

// Formula names, descriptions and notes are GBK text; they reach Qt through UTF-8.
QString Q(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }


// The instrument's name, or its code when the name is empty; empty for a run without an
// instrument. It serves both as the first column and as the sort key for that column.
std::string RowName(const TradeTestRun& run) {
  const InstrumentInfo* inst = run.Instrument();
  if (!inst) return {};
  return GbkToUtf8(inst->Name().empty() ? inst->Code() : inst->Name());
}

// Figures are shown only for a run computed on bars of the period.
bool Shown(const TradeTestRun& run) { return run.Done() && run.Series(); }

}  // namespace

// The batch's loader captures the store pointer and the period settings once, at construction, and
// is asked for one instrument's bars of one period.
EvaluationDialog::EvaluationDialog(Terminal& terminal, QWidget* parent)
    : QDialog(parent),
      terminal_(terminal),
      batch_([store = terminal.app.store.get(), settings = PeriodSettingsOf(terminal.app.settings)](
                 const InstrumentInfo& inst, int32_t period) -> std::shared_ptr<const KLineSeries> {
        if (!store) return nullptr;
        // The store's own instrument: loading fills its caches.
        std::shared_ptr<const KLineSeries> s =
            LoadPeriodSeries(*store, const_cast<InstrumentInfo&>(inst), period, 0, settings);
        // No bars of the period: the run has no series and shows nothing.
        if (!s || s->count == 0) return nullptr;
        return s;
      }) {
  setWindowTitle("交易系统质量评价");
  setModal(true);
  // The environment is given a directory path that ends in '/', e.g. "sys" becomes "sys/"; an
  // empty path stays empty.
  std::string libraryDir = terminal_.app.paths.systemDir;
  if (!libraryDir.empty() && libraryDir.back() != '/') libraryDir += '/';
  environment_ = std::make_unique<StoreFormulaEnvironment>(terminal_.app.store.get(), &terminal_.app.formulas,
                                                           libraryDir, PeriodSettingsOf(terminal_.app.settings));
  // The evaluator works through `environment_`'s pointer; the dialog owns both.
  evaluator_ = std::make_unique<FormulaEvaluator>(environment_.get());

  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("交易系统:", this));
  systems_ = new QComboBox(this);
  systems_->setMinimumContentsLength(24);
  top->addWidget(systems_, 1);
  usage_ = new QPushButton("用法注释", this);
  top->addWidget(usage_);
  auto* stopsButton = new QPushButton("止损条件", this);
  top->addWidget(stopsButton);
  layout->addLayout(top);

  auto* settingsRow = new QHBoxLayout;
  auto* params = new QGroupBox("参数", this);
  auto* paramGrid = new QGridLayout(params);
  // Two label–edit pairs per grid row: for i = 3 the row is 1, the label goes in column 2 and the
  // edit in column 3. The stretch on column 4 keeps the pairs to the left.
  for (int i = 0; i < kParameterEdits; ++i) {
    paramLabels_[static_cast<size_t>(i)] = new QLabel(params);
    paramEdits_[static_cast<size_t>(i)] = new QLineEdit(params);
    paramEdits_[static_cast<size_t>(i)]->setMaximumWidth(80);
    paramGrid->addWidget(paramLabels_[static_cast<size_t>(i)], i / 2, (i % 2) * 2);
    paramGrid->addWidget(paramEdits_[static_cast<size_t>(i)], i / 2, (i % 2) * 2 + 1);
  }
  paramGrid->setColumnStretch(4, 1);
  settingsRow->addWidget(params, 1);

  auto* range = new QGroupBox("测试设置", this);
  auto* rangeGrid = new QGridLayout(range);
  periods_ = new QComboBox(range);
  rangeGrid->addWidget(new QLabel("分析周期:", range), 0, 0);
  rangeGrid->addWidget(periods_, 0, 1);
  const QDateTime now = QDateTime::currentDateTime();
  start_ = new QDateEdit(now.addSecs(-kDefaultRangeSeconds).date(), range);
  end_ = new QDateEdit(now.date(), range);
  for (QDateEdit* e : {start_, end_}) {
    e->setCalendarPopup(true);
    e->setDisplayFormat("yyyy/MM/dd");
  }
  rangeGrid->addWidget(new QLabel("开始日期:", range), 1, 0);
  rangeGrid->addWidget(start_, 1, 1);
  rangeGrid->addWidget(new QLabel("结束日期:", range), 2, 0);
  rangeGrid->addWidget(end_, 2, 1);
  deduct_ = new QRadioButton("扣除手续费", range);
  noFees_ = new QRadioButton("不扣手续费", range);
  // The group makes the two fee choices exclusive; deducting fees is the default.
  auto* fees = new QButtonGroup(this);
  fees->addButton(deduct_);
  fees->addButton(noFees_);
  deduct_->setChecked(true);
  rangeGrid->addWidget(deduct_, 0, 2);
  rangeGrid->addWidget(noFees_, 1, 2);
  settingsRow->addWidget(range);
  layout->addLayout(settingsRow);

  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  // Several rows can be selected for removal; details and the report use only the first selected
  // row.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setColumnCount(kEvaluationColumnCount);
  QStringList titles;
  for (const char* t : kEvaluationColumnTitles) titles << QString::fromUtf8(t);
  list_->setHeaderLabels(titles);
  // Header clicks sort through SortBy; the indicator stays hidden until the first sort.
  list_->header()->setSectionsClickable(true);
  list_->header()->setSortIndicatorShown(false);
  list_->setMinimumSize(760, 240);
  list_->header()->setStretchLastSection(false);
  layout->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  // Buttons are not auto-default, so Return in a parameter edit does not press one of them.
  auto button = [&](const char* text, auto slot) {
    auto* b = new QPushButton(text, this);
    b->setAutoDefault(false);
    buttons->addWidget(b);
    connect(b, &QPushButton::clicked, this, slot);
    return b;
  };
  button("加入", [this] { PickInstruments(); });
  button("删除", [this] { RemoveSelected(); });
  button("计算", [this] { Compute(); });
  button("详情", [this] { ShowDetails(); });
  button("报告", [this] { ShowReport(); });
  buttons->addStretch(1);
  button("关闭", [this] { reject(); });
  layout->addLayout(buttons);
  status_ = new QLabel(this);
  layout->addWidget(status_);

  connect(usage_, &QPushButton::clicked, this, [this] { ShowUsageNote(); });
  connect(stopsButton, &QPushButton::clicked, this, [this] { EditStops(); });
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortBy(c); });
  // FillSystems adds items with this signal blocked and calls ChooseSystem itself.
  connect(systems_, &QComboBox::currentIndexChanged, this, [this](int i) { ChooseSystem(i); });

  FillSystems();
  RefillList();
  resize(1120, 560);
}

EvaluationDialog::~EvaluationDialog() = default;

void EvaluationDialog::Tell(const QString& text) {
  if (messageHook)
    messageHook(text);
  else
    QMessageBox::information(this, windowTitle(), text);
}

bool EvaluationDialog::hasSystems() const { return !systemFormulas_.empty(); }

// Without any trade-system formula the dialog is never shown: the user is told and Rejected is
// returned at once.
int EvaluationDialog::exec() {
  if (!hasSystems()) {
    Tell("无交易系统公式");
    setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }
  return QDialog::exec();
}

// Only the group's entries that are CTradeSystem objects are listed. Signals are blocked so that
// adding the first item does not trigger ChooseSystem before the list is complete; the first
// system, or none (-1), is chosen afterwards.
void EvaluationDialog::FillSystems() {
  const CFormulaType& group = terminal_.app.formulas.Group(kFormulaTradeSystem);
  for (size_t i = 0; i < group.GetSize(); ++i)
    if (auto* s = dynamic_cast<CTradeSystem*>(group.GetAt(i))) systemFormulas_.push_back(s);
  const QSignalBlocker block(systems_);
  for (const CTradeSystem* s : systemFormulas_)
    systems_->addItem(QString("%1 - %2").arg(Q(s->name), Q(s->description)));
  ChooseSystem(systemFormulas_.empty() ? -1 : 0);
}

// Null when the combo has no current item or its index lies past the collected formulas.
CTradeSystem* EvaluationDialog::system() const {
  const int i = systems_->currentIndex();
  return i >= 0 && static_cast<size_t>(i) < systemFormulas_.size() ? systemFormulas_[static_cast<size_t>(i)] : nullptr;
}

// Moves the combo to `index` without re-entering through its signal, then shows one edit per
// parameter, up to kParameterEdits, filled with the defaults; a negative parameter count shows
// none.
void EvaluationDialog::ChooseSystem(int index) {
  if (systems_->currentIndex() != index) {
    const QSignalBlocker block(systems_);
    systems_->setCurrentIndex(index);
  }
  const CTradeSystem* s = system();
  const int count = s ? std::clamp(s->paramCount, 0, kParameterEdits) : 0;
  for (int i = 0; i < kParameterEdits; ++i) {
    const bool used = i < count;
    paramLabels_[static_cast<size_t>(i)]->setVisible(used);
    paramEdits_[static_cast<size_t>(i)]->setVisible(used);
    paramLabels_[static_cast<size_t>(i)]->setText(used ? Q(s->paramNames[static_cast<size_t>(i)]) + ":" : QString());
    paramEdits_[static_cast<size_t>(i)]->setText(
        used ? QString::number(static_cast<double>(s->params[static_cast<size_t>(i)].defaultValue)) : QString());
  }
  usage_->setEnabled(s && !s->usageNote.empty());
  FillPeriods(s);
  // The figures shown were the old system's: the rows go blank until computed.
  batch_.SetSystem(s);
  RefillList();
}

// `excludedPeriods` is read as a bit mask, truncated to its low 16 bits: a set bit p leaves period
// p out of the list. Each item carries its period as data. The system's default period is selected
// when it is listed; otherwise the combo keeps its first item.
void EvaluationDialog::FillPeriods(const CTradeSystem* s) {
  periods_->clear();
  if (!s) return;
  const int mask = static_cast<uint16_t>(s->excludedPeriods);
  for (int p = kPeriodTick; p <= kPeriodDayN; ++p) {
    if ((mask >> p) & 1) continue;
    periods_->addItem(QString::fromUtf8(PeriodName(p)), p);
    if (p == s->defaultPeriod) periods_->setCurrentIndex(periods_->count() - 1);
  }
}

// 0 when the system allows no period.
int EvaluationDialog::period() const { return periods_->count() > 0 ? periods_->currentData().toInt() : 0; }

// Local midnight at the start of the start date.
int64_t EvaluationDialog::StartTime() const { return QDateTime(start_->date(), QTime(0, 0)).toSecsSinceEpoch(); }

// The end date is taken in whole.
int64_t EvaluationDialog::EndTime() const { return QDateTime(end_->date(), QTime(23, 59, 59)).toSecsSinceEpoch(); }

// A period of 0 (empty list) leaves the batch's period as it was.
void EvaluationDialog::FollowPeriod() {
  const int p = period();
  if (p != 0 && batch_.Period() != p) batch_.SetPeriod(p);
}

void EvaluationDialog::PickInstruments() {
  std::vector<InstrumentInfo*> chosen;
  bool ok = false;
  if (pickerHook) {
    ok = pickerHook(chosen);
  } else if (terminal_.app.store) {
    InstrumentPicker picker(*terminal_.app.store, InstrumentPicker::kList, "加入品种", {}, this);
    ok = picker.exec() == QDialog::Accepted;
    chosen = picker.chosen();
  }
  if (ok) AddInstruments(chosen);
}

// The batch gets the current period and system before the runs are added; null instruments are
// skipped.
void EvaluationDialog::AddInstruments(const std::vector<InstrumentInfo*>& instruments) {
  FollowPeriod();
  batch_.SetSystem(system());
  for (InstrumentInfo* inst : instruments)
    if (inst) rows_.push_back(&batch_.AddRun(inst));
  RefillList();
}

// Selected tree rows map to runs by position in `rows_`. The batch is walked backwards so that
// removing run i leaves the indices still to visit unchanged.
void EvaluationDialog::RemoveSelected() {
  QSet<const TradeTestRun*> gone;
  for (QTreeWidgetItem* item : list_->selectedItems()) {
    const int row = list_->indexOfTopLevelItem(item);
    if (row >= 0 && static_cast<size_t>(row) < rows_.size()) gone.insert(rows_[static_cast<size_t>(row)]);
  }
  if (gone.isEmpty()) return;
  std::erase_if(rows_, [&gone](const TradeTestRun* r) { return gone.contains(r); });
  for (size_t i = batch_.Size(); i-- > 0;)
    if (gone.contains(&batch_.At(i))) batch_.RemoveRun(i);
  RefillList();
}

// Reads at most kMaxFormulaParams values. Parameters without an edit take their defaults. For a
// parameter with bounds 1 and 100, "abc" and "0.5" are both told the minimum, "150" the maximum,
// and the first bad edit gets the focus.
bool EvaluationDialog::ReadParameters(std::vector<float>& values) {
  values.clear();
  const CTradeSystem* s = system();
  if (!s) return false;
  const int count = std::clamp(s->paramCount, 0, kMaxFormulaParams);
  for (int i = 0; i < count; ++i) {
    const FormulaParam& p = s->params[static_cast<size_t>(i)];
    float v = p.defaultValue;
    if (i < kParameterEdits) {
      bool ok = false;
      v = paramEdits_[static_cast<size_t>(i)]->text().trimmed().toFloat(&ok);
      // Not a number: told with the lower bound, as a value below it.
      if (!ok || v < p.minimum) {
        Tell(QString::asprintf("第%d个参数最小值为:%.2f", i + 1, static_cast<double>(p.minimum)));
        paramEdits_[static_cast<size_t>(i)]->setFocus();
        return false;
      }
      if (v > p.maximum) {
        Tell(QString::asprintf("第%d个参数最大值为:%.2f", i + 1, static_cast<double>(p.maximum)));
        paramEdits_[static_cast<size_t>(i)]->setFocus();
        return false;
      }
    }
    values.push_back(v);
  }
  return true;
}

// Nothing reaches the batch unless every parameter is valid. The fee rates are taken from two
// entries of the settings' option block.
bool EvaluationDialog::ApplySettings() {
  CTradeSystem* s = system();
  std::vector<float> values;
  if (!s || !ReadParameters(values)) return false;
  batch_.SetSystem(s);
  FollowPeriod();
  batch_.SetDeductFees(deduct_->isChecked());
  const OptionBlock& option = terminal_.app.settings.option;
  batch_.SetFeeRates({option[1], option[2]});
  batch_.SetDateRange(StartTime(), EndTime());
  batch_.SetParameterValues(values);
  return true;
}

// `computing_` stops a second Compute from starting while events are processed; reject and
// closeEvent also check it. With a single run, nothing is processed or reported until the run
// ends.
bool EvaluationDialog::Compute() {
  if (computing_ || !ApplySettings()) return false;
  computing_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const size_t n = batch_.Size();
  for (size_t i = 0; i < n; ++i) {
    batch_.At(i).Run(*evaluator_);
    if (n > 1) {
      // Painted while it works; no input reaches the buttons meanwhile.
      status_->setText(QString("正在计算: %1/%2").arg(i + 1).arg(n));
      QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
  }
  QApplication::restoreOverrideCursor();
  computing_ = false;
  RefillList();
  status_->setText("计算完成!");
  return true;
}

QString EvaluationDialog::statusText() const { return status_->text(); }

// Columns outside the table are ignored; each column has its own fixed direction.
void EvaluationDialog::SortBy(int column) {
  if (column < 0 || column >= kEvaluationColumnCount) return;
  sortColumn_ = column;
  // One pressed header: the one that sorted last.
  list_->header()->setSortIndicatorShown(true);
  list_->header()->setSortIndicator(column, EvaluationSortsAscending(column) ? Qt::AscendingOrder : Qt::DescendingOrder);
  SortRows();
  RefillList();
}

// Runs without figures are compared with an empty summary; the stable sort keeps equal rows in
// their previous order.
void EvaluationDialog::SortRows() {
  const int column = sortColumn_;
  std::stable_sort(rows_.begin(), rows_.end(), [column](const TradeTestRun* a, const TradeTestRun* b) {
    static const RunSummary kNone;
    return EvaluationRowBefore(column, RowName(*a), Shown(*a) ? a->Summary() : kNone, RowName(*b),
                               Shown(*b) ? b->Summary() : kNone);
  });
}

// The selection is remembered by run rather than by row, because clear() deletes the items; it
// survives a re-sort this way. Only the first column is left-aligned.
void EvaluationDialog::RefillList() {
  QSet<const TradeTestRun*> selected;
  for (QTreeWidgetItem* item : list_->selectedItems()) {
    const int row = list_->indexOfTopLevelItem(item);
    if (row >= 0 && static_cast<size_t>(row) < rows_.size()) selected.insert(rows_[static_cast<size_t>(row)]);
  }
  list_->clear();
  QList<QTreeWidgetItem*> items;
  for (const TradeTestRun* run : rows_) {
    const std::vector<std::string> texts = EvaluationRowTexts(RowName(*run), Shown(*run) ? &run->Summary() : nullptr);
    auto* item = new QTreeWidgetItem;
    for (int c = 0; c < kEvaluationColumnCount; ++c) {
      item->setText(c, QString::fromStdString(texts[static_cast<size_t>(c)]));
      if (c > 0) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    items << item;
  }
  list_->addTopLevelItems(items);
  for (int c = 0; c < kEvaluationColumnCount; ++c) list_->resizeColumnToContents(c);
  for (int i = 0; i < items.size(); ++i)
    if (selected.contains(rows_[static_cast<size_t>(i)])) items[i]->setSelected(true);
}

// Takes the first selected row, or row 0 when none is selected, applies the current settings, and
// recomputes that one run alone. A run without bars of the period is refused with a message naming
// the instrument and the period.
TradeTestRun* EvaluationDialog::RecomputeCurrent() {
  if (rows_.empty()) return nullptr;
  size_t row = 0;
  const QList<QTreeWidgetItem*> sel = list_->selectedItems();
  if (!sel.isEmpty()) {
    const int r = list_->indexOfTopLevelItem(sel.front());
    if (r >= 0 && static_cast<size_t>(r) < rows_.size()) row = static_cast<size_t>(r);
  }
  if (!ApplySettings()) return nullptr;
  TradeTestRun* run = rows_[row];
  if (!run->Series()) {
    Tell(QString("%1 没有%2数据").arg(QString::fromStdString(RowName(*run)), QString::fromUtf8(PeriodName(period()))));
    return nullptr;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  run->Run(*evaluator_);
  QApplication::restoreOverrideCursor();
  RefillList();
  return run;
}

void EvaluationDialog::ShowDetails() {
  const TradeTestRun* run = RecomputeCurrent();
  if (!run) return;
  // The window returned is kept in `lastDetails`.
  lastDetails = ShowTradeDetails(this, Q(run->System()->name), {run});
}

void EvaluationDialog::ShowReport() {
  const TradeTestRun* run = RecomputeCurrent();
  if (!run) return;
  const CTradeSystem& s = *run->System();
  const InstrumentInfo* inst = run->Instrument();
  // The header uses the run's own parameter values and period, not the dialog's fields.
  const ReportHeader header{GbkToUtf8(s.name),          GbkToUtf8(s.description),
                            ParameterText(run->ParameterValues()), GbkToUtf8(inst->Code()),
                            GbkToUtf8(inst->Name()),    PeriodName(run->Period())};
  lastReport = ShowTextWindow(this, "交易系统测试报告", QString::fromStdString(TradeReportText(*run, header)));
}

void EvaluationDialog::ShowUsageNote() {
  const CTradeSystem* s = system();
  if (s && !s->usageNote.empty()) Tell(Q(s->usageNote));
}

// Even a hook that returns true must leave the dialog Accepted. The accepted stops replace the
// system's, and its formula file is saved when the formula store has directories; a failed write
// is told with the file's path.
void EvaluationDialog::EditStops() {
  CTradeSystem* s = system();
  if (!s) return;
  StopSetDialog dialog(s->stops, this);
  dialog.messageHook = messageHook;
  const bool ok = stopDialogHook ? stopDialogHook(dialog) : dialog.exec() == QDialog::Accepted;
  if (!ok || dialog.result() != QDialog::Accepted) return;
  s->stops = dialog.stops();
  // Kept at once in the file the formula came from.
  FormulaStore& formulas = terminal_.app.formulas;
  if (formulas.HasDirectories() && !formulas.SaveIfChanged(s->IsSystem()))
    Tell(FailedWritesText({formulas.FilePath(s->IsSystem())}));
}

// Escape and the close button do nothing while a computation runs.
void EvaluationDialog::reject() {
  if (!computing_) QDialog::reject();
}

void EvaluationDialog::closeEvent(QCloseEvent* event) {
  if (computing_)
    event->ignore();
  else
    QDialog::closeEvent(event);
}

}  // namespace hx
