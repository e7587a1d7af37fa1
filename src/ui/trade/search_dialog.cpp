/*
 * Searches the parameter grids of trade-system formulas for the settings that score best on a
 * chosen objective, in one of two modes. In the single-system mode each row is an instrument
 * tested with the system chosen in the list; in the global mode, opened with an instrument, each
 * row is one trade system on that instrument, included when its box is checked. Start builds one
 * SearchBatch grid per counted row and hands the batches to a worker thread running RunSearch.
 * That thread posts OnBatchDone and OnFinished back to the GUI thread, while a timer reads the
 * shared run counter in control_. FinishRun then picks each row's best run, averages the rows in
 * the single-system mode, and re-sorts them; OpenSearchDialog keeps at most one dialog open.
 */
#include "ui/trade/search_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/formula_environment.h"
#include "analysis/search_text.h"
#include "base/file_util.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "chart/chart_axis.h"
#include "marketdata/period_series.h"
#include "ui/instrument_picker.h"
#include "ui/terminal.h"
#include "ui/trade/search_report_dialog.h"

namespace hx {
namespace {

// The objective combo's current index is passed on as each batch's objective and to
// PickBestAveraged, so the order of these texts decides which objective an index means.
const char* const kObjectiveTexts[kObjectiveCount] = {"总收益最大化",   "平均收益最大化", "扣除最大盈利后收益最大化",
                                                      "平均盈利最大化", "平均亏损最小化", "盈亏系数最大化"};
// Seconds in a 365-day year (365 × 86400); the default test range is this far back from now.
constexpr int64_t kYear = 31536000;

// Instrument and formula names are GBK; this turns them into a QString by way of UTF-8.
QString U(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }


// A function-local static that holds the one open dialog; the QPointer turns null once the dialog
// deletes itself on close, so the next OpenSearchDialog builds a new one.
QPointer<SearchDialog>& OpenDialog() {
  static QPointer<SearchDialog> dialog;
  return dialog;
}

// One decimal and no percent sign, e.g. 12.345 gives "12.3".
QString Percent(float v) { return QString::asprintf("%.1f", static_cast<double>(v)); }

}  // namespace

// The global mode needs both the request and an instrument; a global request without an instrument
// opens the single-system mode.
SearchDialog::SearchDialog(Terminal& terminal, const SearchStart& start, QWidget* parent)
    : QDialog(parent), terminal_(terminal), global_(start.global && start.instrument), instrument_(start.instrument) {
  setModal(false);
  std::string libraryDir = terminal_.app.paths.systemDir;
  // Gives the library directory a trailing slash: "sys" becomes "sys/"; an empty path stays empty.
  if (!libraryDir.empty() && libraryDir.back() != '/') libraryDir += '/';
  environment_ = std::make_unique<StoreFormulaEnvironment>(terminal_.app.store.get(), &terminal_.app.formulas,
                                                           libraryDir, PeriodSettingsOf(terminal_.app.settings));
  setWindowTitle(global_ ? QString("交易系统全局优选 -- %1").arg(U(instrument_->Name()))
                         : QString("交易系统探索最佳参数"));

  auto* layout = new QVBoxLayout(this);
  auto* top = new QGridLayout;
  systems_ = new QComboBox;
  systems_->setMinimumWidth(260);
  auto* notes = new QPushButton("用法注释");
  notes->setObjectName("notes");
  auto* edit = new QPushButton("修改公式");
  edit->setObjectName("edit");
  edit->setEnabled(false);
  edit->setToolTip("公式编辑器尚未提供, 以后的版本加入");
  top->addWidget(new QLabel("交易系统:"), 0, 0);
  top->addWidget(systems_, 0, 1, 1, 3);
  top->addWidget(notes, 0, 4);
  top->addWidget(edit, 0, 5);
  periods_ = new QComboBox;
  // Item data is the period code. The current index kPeriodDay - kPeriodTick selects the day
  // period only because the codes run without gaps from kPeriodTick.
  for (int p = kPeriodTick; p <= kPeriodWeek; ++p) periods_->addItem(PeriodName(p), p);
  periods_->setCurrentIndex(kPeriodDay - kPeriodTick);
  objectives_ = new QComboBox;
  for (const char* text : kObjectiveTexts) objectives_->addItem(text);
  objectives_->setCurrentIndex(0);
  top->addWidget(new QLabel("分析周期:"), 1, 0);
  top->addWidget(periods_, 1, 1);
  top->addWidget(new QLabel("优化目标:"), 1, 2);
  top->addWidget(objectives_, 1, 3, 1, 3);
  fromEdit_ = new QDateEdit;
  toEdit_ = new QDateEdit;
  for (QDateEdit* e : {fromEdit_, toEdit_}) {
    e->setCalendarPopup(true);
    e->setDisplayFormat("yyyy-MM-dd");
  }
  top->addWidget(new QLabel("测试时段:"), 2, 0);
  top->addWidget(fromEdit_, 2, 1);
  top->addWidget(new QLabel("至"), 2, 2);
  top->addWidget(toEdit_, 2, 3);
  layout->addLayout(top);

  list_ = new QTreeWidget;
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Headers are not clickable, so the row order comes only from FinishRun's sort and from
  // OpenReport moving the selected row to the front.
  list_->setHeaderLabels({global_ ? "公式名称" : "品种名称", "目标收益", "年收益率", "盈利数", "亏损数", "指标参数"});
  list_->header()->setSectionsClickable(false);
  list_->setColumnWidth(0, 150);
  list_->setMinimumSize(560, 220);
  layout->addWidget(list_, 1);

  auto* counters = new QHBoxLayout;
  count_ = new QLabel;
  totalLabel_ = new QLabel;
  done_ = new QLabel("已完成: 0");
  counters->addWidget(count_);
  counters->addWidget(totalLabel_);
  counters->addWidget(done_);
  counters->addStretch();
  layout->addLayout(counters);
  progress_ = new QProgressBar;
  // A 0..1 range at value 0 shows an empty bar before the first search; a 0..0 range would make Qt
  // show a busy bar.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  layout->addWidget(progress_);
  status_ = new QLabel;
  status_->setWordWrap(true);
  layout->addWidget(status_);

  auto* buttons = new QHBoxLayout;
  // The object names let button() find these buttons later; autoDefault is off so that Enter in a
  // field does not press one.
  const auto make = [&](const char* name, const char* text) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setAutoDefault(false);
    buttons->addWidget(b);
    return b;
  };
  QPushButton* add = make("add", global_ ? "全部选中" : "加入品种");
  QPushButton* remove = make("remove", "删除品种");
  QPushButton* report = make("report", "详细报告");
  QPushButton* save = make("save", "保存结果...");
  buttons->addStretch();
  QPushButton* startButton = make("start", "开始测试");
  QPushButton* exit = make("exit", "退出");
  layout->addLayout(buttons);
  // Both stay off until some row is done; RefreshCounters turns them on.
  report->setEnabled(false);
  save->setEnabled(false);

  poll_ = new QTimer(this);
  poll_->setInterval(1000);  // the count of runs done, about once a second
  connect(poll_, &QTimer::timeout, this, &SearchDialog::RefreshProgress);

  connect(systems_, &QComboBox::currentIndexChanged, this, &SearchDialog::OnSystemChanged);
  connect(notes, &QPushButton::clicked, this, [this] {
    if (const CTradeSystem* s = SelectedSystem()) Message(U(s->usageNote));
  });
  // In the global mode this only checks every system. Otherwise pickHook replaces the picker, and
  // without a store nothing is added.
  connect(add, &QPushButton::clicked, this, [this] {
    if (global_) {
      CheckAll();
      return;
    }
    if (pickHook) {
      AddInstruments(pickHook());
      return;
    }
    if (!terminal_.app.store) return;
    InstrumentPicker picker(*terminal_.app.store, InstrumentPicker::kList, "加入品种", {}, this);
    if (picker.exec() == QDialog::Accepted) AddInstruments(picker.chosen());
  });
  connect(remove, &QPushButton::clicked, this, &SearchDialog::RemoveSelectedRows);
  connect(report, &QPushButton::clicked, this, [this] {
    if (SearchReportDialog* r = OpenReport()) r->show();
  });
  connect(save, &QPushButton::clicked, this, [this] {
    const QString path = saveNameHook ? saveNameHook()
                                      : QFileDialog::getSaveFileName(this, "保存结果", QDir::homePath() + "/search.tsv",
                                                                     "制表符分隔文本 (*.tsv *.txt);;所有文件 (*)");
    // An empty path, as from a cancelled file dialog, saves nothing.
    if (!path.isEmpty()) SaveResults(path);
  });
  connect(startButton, &QPushButton::clicked, this, &SearchDialog::OnStartClicked);
  connect(exit, &QPushButton::clicked, this, &SearchDialog::OnExitClicked);
  // Only the check box of column 0 in the global mode counts, and never during a run. RefillList
  // blocks the list's signals, so its own setCheckState calls do not come here.
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (!global_ || column != 0 || running_) return;
    const int i = list_->indexOfTopLevelItem(item);
    if (i >= 0 && static_cast<size_t>(i) < rows_.size())
      rows_[static_cast<size_t>(i)].search->included = item->checkState(0) == Qt::Checked;
    RefreshCounters();
  });
  // from_ takes the start of the chosen day and to_ the end of its day, so the last day is tested
  // whole.
  connect(fromEdit_, &QDateEdit::dateChanged, this, [this](QDate d) { from_ = d.startOfDay().toSecsSinceEpoch(); });
  connect(toEdit_, &QDateEdit::dateChanged, this, [this](QDate d) { to_ = d.endOfDay().toSecsSinceEpoch(); });

  // FillSystems runs OnSystemChanged. In the global mode that leaves the rows alone, because its
  // retargeting is for the single-system mode only.
  FillSystems();
  if (global_) {
    // The system list and its buttons belong to the single-system search.
    systems_->hide();
    notes->hide();
    edit->hide();
    remove->hide();
    // The label has no object name, so it is found by its text.
    for (QLabel* l : findChildren<QLabel*>())
      if (l->text() == "交易系统:") l->hide();
    // One row per trade-system formula, each on the same instrument and unchecked. Each loader
    // lambda captures this, so series load through the dialog's shared cache.
    const CFormulaType& group = terminal_.app.formulas.Group(kFormulaTradeSystem);
    for (size_t i = 0; i < group.GetSize(); ++i) {
      const auto* system = dynamic_cast<const CTradeSystem*>(group.Formula(i));
      if (!system) continue;
      Row row;
      row.search =
          std::make_unique<SearchBatch>([this](const InstrumentInfo& inst, int32_t p) { return LoadSeries(inst, p); });
      row.search->included = false;  // checked one by one or by "全部选中"
      row.instrument = instrument_;
      row.system = system;
      rows_.push_back(std::move(row));
    }
  }
  const int64_t now = NowSeconds();
  // Without a range in the request, the range is the last year up to now.
  SetDateRange(start.haveRange ? start.from : now - kYear, start.haveRange ? start.to : now);
  if (!global_ && start.instrument) AddInstruments({start.instrument});
  RefillList();
  // An empty system list leaves nothing to search, and the status says so.
  if (systems_->count() == 0) SetStatus("无交易系统公式");
}

// The worker uses control_ and the rows' batches, so it is stopped and joined before those members
// go. Reports are closed first because they read the rows.
SearchDialog::~SearchDialog() {
  control_.keepGoing.store(false);
  if (worker_.joinable()) worker_.join();
  CloseReports();  // they read the rows
}

// Item data is the formula's index in the whole group, not the combo index. Non-system formulas
// are skipped when filling, so a system at group index 1 after a non-system at 0 sits in combo
// item 0 with data 1.
const CTradeSystem* SearchDialog::SelectedSystem() const {
  const int i = systems_->currentIndex();
  if (i < 0) return nullptr;
  const CFormulaType& group = terminal_.app.formulas.Group(kFormulaTradeSystem);
  return dynamic_cast<const CTradeSystem*>(group.Formula(static_cast<size_t>(systems_->itemData(i).toInt())));
}

void SearchDialog::FillSystems() {
  const CFormulaType& group = terminal_.app.formulas.Group(kFormulaTradeSystem);
  for (size_t i = 0; i < group.GetSize(); ++i) {
    const CFormula* f = group.Formula(i);
    if (!dynamic_cast<const CTradeSystem*>(f)) continue;
    systems_->addItem(U(f->name) + " - " + U(f->description), static_cast<int>(i));
  }
  OnSystemChanged();
}

// In the single-system mode a change of system retargets every row and drops all results. The
// any_of check keeps results when every row is already on the chosen system.
void SearchDialog::OnSystemChanged() {
  if (running_) return;  // the list is disabled meanwhile
  const CTradeSystem* s = SelectedSystem();
  if (QPushButton* notes = button("notes")) notes->setEnabled(s && !s->usageNote.empty());
  if (!global_ && std::any_of(rows_.begin(), rows_.end(), [s](const Row& r) { return r.system != s; })) {
    // The results belong to the system they were searched with.
    for (Row& r : rows_) r.system = s;
    ForgetResults();
    RefillList();
  }
  RefreshCounters();
}

void SearchDialog::ForgetResults() {
  // Reports go first because they read the batches cleared below.
  CloseReports();
  for (Row& r : rows_) {
    SearchBatch& sb = *r.search;
    sb.batch.Clear();  // its runs point at the system they were made for
    sb.done = false;
    sb.best = BestRun{};
    sb.runDone.clear();
    r.searched = false;
  }
  averaged_.clear();
}

// The product of the parameters' grid counts; counts of 10, 20 and 30 give 6000. Once the product
// passes kMaxGridRuns it returns kMaxGridRuns + 1 at once, which keeps it from overflowing. No
// parameters give 1 run, and a null system gives 0.
int64_t SearchDialog::GridSize(const CTradeSystem* system) const {
  if (!system) return 0;
  int64_t n = 1;
  for (int i = 0; i < std::clamp(system->paramCount, 0, kMaxFormulaParams); ++i) {
    n *= GridCount(system->params[static_cast<size_t>(i)]);
    if (n > kMaxGridRuns) return kMaxGridRuns + 1;
  }
  return n;
}

int32_t SearchDialog::period() const { return periods_->currentData().toInt(); }

// Reversed bounds are swapped. The blockers keep the dateChanged handlers from rounding from_ and
// to_ to day bounds, so the exact seconds given are kept until the user edits a date.
void SearchDialog::SetDateRange(int64_t from, int64_t to) {
  if (from > to) std::swap(from, to);
  const QSignalBlocker a(fromEdit_), b(toEdit_);
  fromEdit_->setDate(QDateTime::fromSecsSinceEpoch(from).date());
  toEdit_->setDate(QDateTime::fromSecsSinceEpoch(to).date());
  from_ = from;
  to_ = to;
}

void SearchDialog::Apply(const SearchStart& start) {
  // A global request is refused if this dialog is single-system or tied to another instrument. The
  // refusal shows only in the status line.
  if (start.global && start.instrument && (!global_ || start.instrument != instrument_)) {
    SetStatus("已有一个参数测试窗口打开, 请先关闭它");
    return;
  }
  if (running_) return;
  if (start.haveRange) SetDateRange(start.from, start.to);
  if (!global_ && start.instrument) AddInstruments({start.instrument});
}

// A linear cache keyed by the instrument's address and the period. A store with no bars, or an
// empty series, is cached as null, so the instrument is not loaded again and counts as having no
// data.
std::shared_ptr<const KLineSeries> SearchDialog::LoadSeries(const InstrumentInfo& inst, int32_t period) {
  for (const auto& [key, series] : loaded_)
    if (key.first == &inst && key.second == period) return series;
  std::shared_ptr<const KLineSeries> series;
  if (terminal_.app.store)
    series = LoadPeriodSeries(*terminal_.app.store, const_cast<InstrumentInfo&>(inst), period, 0,
                              PeriodSettingsOf(terminal_.app.settings));
  if (series && series->count <= 0) series = nullptr;
  loaded_.push_back({{&inst, period}, series});
  return series;
}

// Null instruments and ones already listed (compared by pointer) are skipped. New rows take the
// current system, and results already in other rows are kept.
void SearchDialog::AddInstruments(const std::vector<InstrumentInfo*>& instruments) {
  if (global_ || running_) return;
  for (InstrumentInfo* inst : instruments) {
    if (!inst) continue;
    const bool present = std::any_of(rows_.begin(), rows_.end(), [&](const Row& r) { return r.instrument == inst; });
    if (present) continue;
    Row row;
    row.search = std::make_unique<SearchBatch>([this](const InstrumentInfo& i, int32_t p) { return LoadSeries(i, p); });
    row.instrument = inst;
    row.system = SelectedSystem();
    rows_.push_back(std::move(row));
  }
  CloseReports();
  RefillList();
}

void SearchDialog::RemoveSelectedRows() {
  if (global_ || running_) return;
  std::vector<int> selected;
  for (QTreeWidgetItem* item : list_->selectedItems()) selected.push_back(list_->indexOfTopLevelItem(item));
  // The indices are erased in descending order so each erase leaves the rest in place; selected
  // rows 1 and 3 erase 3, then 1.
  std::sort(selected.rbegin(), selected.rend());
  CloseReports();
  for (int i : selected)
    if (i >= 0 && static_cast<size_t>(i) < rows_.size()) rows_.erase(rows_.begin() + i);
  // The averaged results covered the removed rows, so they are dropped.
  averaged_.clear();
  RefillList();
}

void SearchDialog::CheckAll() {
  if (!global_ || running_) return;
  for (Row& r : rows_) r.search->included = true;
  RefillList();
}

// Sums the grid sizes of the rows a search would count. A capped grid adds kMaxGridRuns + 1.
int64_t SearchDialog::totalRuns() const {
  int64_t n = 0;
  for (const Row& r : rows_)
    if (!global_ || r.search->included) n += GridSize(r.system);
  return n;
}

void SearchDialog::RefreshCounters() {
  count_->setText(QString::asprintf("品种个数: %d", static_cast<int>(rows_.size())));
  totalLabel_->setText(QString::asprintf("测试总量: %lld", static_cast<long long>(totalRuns())));
  bool anyDone = false;
  for (const Row& r : rows_) anyDone = anyDone || r.search->done;
  // Report and save need at least one done row and no run in progress.
  button("report")->setEnabled(anyDone && !running_);
  button("save")->setEnabled(anyDone && !running_);
}

void SearchDialog::RefillList() {
  // The blocker keeps the check states set below from reaching the itemChanged handler.
  const QSignalBlocker block(list_);
  list_->clear();
  for (size_t i = 0; i < rows_.size(); ++i) {
    auto* item = new QTreeWidgetItem(list_);
    const Row& r = rows_[i];
    if (global_) {
      item->setText(0, r.system ? U(r.system->name) : QString());
      item->setToolTip(0, r.system ? U(r.system->description) : QString());
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, r.search->included ? Qt::Checked : Qt::Unchecked);
    } else {
      item->setText(0, r.instrument ? U(r.instrument->Name()) : QString());
      item->setToolTip(0, r.instrument ? QString::fromStdString(std::string(r.instrument->Code())) : QString());
    }
    RefreshRow(static_cast<int>(i));
  }
  RefreshCounters();
}

void SearchDialog::RefreshRow(int index) {
  QTreeWidgetItem* item = list_->topLevelItem(index);
  if (!item || index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
  const SearchBatch& sb = *rows_[static_cast<size_t>(index)].search;
  const QSignalBlocker block(list_);
  // A row not done shows blanks in columns 1 to 5 rather than stale figures.
  if (!sb.done) {
    for (int c = 1; c < 6; ++c) item->setText(c, QString());
    return;
  }
  item->setText(1, Percent(sb.best.target));
  item->setText(2, Percent(sb.best.annualReturn));
  item->setText(3, QString::number(sb.best.wins));
  item->setText(4, QString::number(sb.best.losses));
  item->setText(5, QString::fromStdString(sb.best.paramText));
}

void SearchDialog::SetStatus(const QString& text) { status_->setText(text); }
QString SearchDialog::statusText() const { return status_->text(); }
QString SearchDialog::doneText() const { return done_->text(); }
QString SearchDialog::countText() const { return count_->text(); }
QString SearchDialog::totalText() const { return totalLabel_->text(); }

QPushButton* SearchDialog::button(const QString& name) const { return findChild<QPushButton*>(name); }

// messageHook replaces the message box when set (tests).
void SearchDialog::Message(const QString& text) {
  if (messageHook) {
    messageHook(text);
    return;
  }
  QMessageBox::information(this, windowTitle(), text);
}

// Each open report is closed and deleted at once, so none outlives the rows it reads. A report
// that already deleted itself leaves a null QPointer and is skipped.
void SearchDialog::CloseReports() {
  for (QPointer<SearchReportDialog>& r : reports_)
    if (r) {
      r->close();
      delete r.data();
    }
  reports_.clear();
}

// While a search runs, the start button only minimizes the window.
void SearchDialog::OnStartClicked() {
  if (running_) {
    showMinimized();
    return;
  }
  Start();
}

// While a search runs, the exit button stops the search instead of closing.
void SearchDialog::OnExitClicked() {
  if (running_) {
    Stop();
    return;
  }
  close();
}

// Returns false without starting if there are no rows, if no row is checked in the global mode, or
// if a counted grid is too large (after a message). It also returns false if a row has no system.
bool SearchDialog::Start() {
  if (running_) return false;
  if (rows_.empty()) return false;
  if (global_ && std::none_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.search->included; }))
    return false;
  for (const Row& r : rows_) {
    if ((!global_ || r.search->included) && GridSize(r.system) > kMaxGridRuns) {
      Message(QString("%1 的参数组合超过 %2 组, 请缩小参数的范围或加大步长")
                  .arg(r.system ? U(r.system->name) : QString())
                  .arg(kMaxGridRuns));
      return false;
    }
    if (!r.system) return false;
  }
  CloseReports();
  // Period and range are noted as the ones this search used, apart from what the controls show
  // later.
  const int32_t p = period();
  searchedPeriod_ = p;
  searchedFrom_ = from_;
  searchedTo_ = to_;
  const int32_t objective = objectives_->currentIndex();
  // The fee rates are settings options 1 and 2; fees are always deducted in a search.
  const FeeRates fees{terminal_.app.settings.option[1], terminal_.app.settings.option[2]};
  loaded_.clear();  // the stored bars may have grown since the last search
  QStringList leftOut;
  std::vector<SearchBatch*> batches;
  total_ = 0;
  for (Row& r : rows_) {
    SearchBatch& sb = *r.search;
    r.searched = false;
    if (!global_ || sb.included) {
      sb.objective = objective;
      sb.batch.SetPeriod(p);
      sb.batch.SetDateRange(from_, to_);
      sb.batch.SetDeductFees(true);
      sb.batch.SetFeeRates(fees);
      if (!BuildGrid(sb, r.instrument, *r.system)) return false;  // checked above
      // Without bars of this period the row is left out of this search.
      r.searched = sb.batch.Size() > 0 && sb.batch.At(0).Series();
      if (!r.searched) leftOut << (r.instrument ? U(r.instrument->Name()) : QString());
    }
    // Rows left out, whether unchecked or without data, lose old results and get a zeroed runDone
    // of their grid's size.
    if (!r.searched) {
      sb.done = false;
      sb.best = BestRun{};
      sb.runDone.assign(sb.batch.Size(), 0);
      continue;
    }
    batches.push_back(&sb);
    total_ += static_cast<int64_t>(sb.batch.Size());
  }
  leftOut_ = leftOut.isEmpty() ? QString() : QString(" (无%1数据, 未测试: %2)").arg(PeriodName(p), leftOut.join(", "));
  averaged_.clear();
  RefillList();
  if (batches.empty()) {
    SetStatus(QString("没有可以测试的品种") + leftOut_);
    return false;
  }

  control_.keepGoing.store(true);
  control_.runsDone.store(0);
  // QProgressBar takes an int, so the maximum is capped at INT32_MAX.
  progress_->setRange(0, static_cast<int>(std::min<int64_t>(total_, INT32_MAX)));
  progress_->setValue(0);
  done_->setText("已完成: 0");
  running_ = true;
  SetRunningLook(true);
  SetStatus(QString("正在进行测试...") + leftOut_);
  // Each start gets a new generation, so OnFinished can ignore a finish posted by an earlier
  // worker after Stop and a new Start.
  const uint64_t generation = ++generation_;
  // hardware_concurrency may return 0, hence at least one worker.
  const int32_t workers = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const FormulaEnvironment* env = environment_.get();
  // batches is copied into the thread's lambda, and the callback's &batches refers to that copy,
  // which lives until RunSearch returns. Results reach the GUI thread only through queued calls.
  worker_ = std::thread([this, batches, workers, env, generation]() mutable {
    RunSearch(batches, workers, env, control_, [this, &batches](size_t i) {
      const SearchBatch* done = batches[i];
      QMetaObject::invokeMethod(
          this, [this, done] { OnBatchDone(done); }, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(
        this, [this, generation] { OnFinished(generation); }, Qt::QueuedConnection);
  });
  poll_->start();
  return true;
}

// join blocks the GUI thread until RunSearch notices keepGoing is false.
void SearchDialog::Stop() {
  if (!running_) return;
  control_.keepGoing.store(false);
  if (worker_.joinable()) worker_.join();
  FinishRun();
}

// The finished batch is matched by address. Rows cannot be added or removed during a run, so each
// address still has its row.
void SearchDialog::OnBatchDone(const SearchBatch* batch) {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].search.get() == batch) RefreshRow(static_cast<int>(i));
}

// A stale generation, or a run already ended by Stop, is ignored; the thread has posted its last
// event, so the join is short.
void SearchDialog::OnFinished(uint64_t generation) {
  if (!running_ || generation != generation_) return;
  if (worker_.joinable()) worker_.join();
  FinishRun();
}

void SearchDialog::FinishRun() {
  running_ = false;
  poll_->stop();
  // keepGoing is set back to true, ready for the next search.
  control_.keepGoing.store(true);
  // A stopped search shows how far it came, not a full bar: its rows not
  // done stay empty and its best runs are of the runs it finished.
  const int64_t finished = control_.runsDone.load();
  // The run is stopped when runsDone falls short of total_. With 5000 runs and 1200 finished, the
  // bar shows 1200 and the status begins "测试已终止. ".
  const bool stopped = finished < total_;
  progress_->setValue(stopped ? static_cast<int>(std::min<int64_t>(finished, progress_->maximum()))
                              : progress_->maximum());
  done_->setText(QString::asprintf("已完成: %lld", static_cast<long long>(stopped ? finished : total_)));
  const QString prefix = stopped ? QString("测试已终止. ") : QString();
  std::vector<const SearchBatch*> searched;
  for (Row& r : rows_) {
    SearchBatch& sb = *r.search;
    if (!r.searched) continue;
    sb.best = PickBestRun(sb.DoneSummaries(), sb.GridValues(), sb.objective);
    searched.push_back(&sb);
  }
  if (global_) {
    SetStatus(prefix + (stopped ? QString() : QString("测试完毕")) + leftOut_);
  } else {
    // In the single-system mode the searched rows are averaged per parameter set, and the status
    // shows the best average.
    averaged_ = AverageBatches(searched);
    const BestRun best = PickBestAveraged(averaged_, objectives_->currentIndex());
    SetStatus(prefix + QString("最佳平均值:") + QString::fromStdString(best.paramText) +
              QString::asprintf("平均收益率: %.1f%%", static_cast<double>(best.target)) + leftOut_);
  }
  // Done rows first, then the best target first.
  std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
    // Done rows come first, and among them the higher target first. Rows not done compare equal,
    // so the stable sort keeps their order.
    if (a.search->done != b.search->done) return a.search->done;
    return a.search->done && a.search->best.target > b.search->best.target;
  });
  SetRunningLook(false);
  RefillList();
  if (isMinimized()) showNormal();
}

// Reads the counter the worker thread advances; the bar value is capped at its maximum.
void SearchDialog::RefreshProgress() {
  const int64_t n = control_.runsDone.load();
  progress_->setValue(static_cast<int>(std::min<int64_t>(n, progress_->maximum())));
  done_->setText(QString::asprintf("已完成: %lld", static_cast<long long>(n)));
}

// While running, the controls that change rows or settings are disabled. Afterward RefreshCounters
// decides again whether report and save are enabled.
void SearchDialog::SetRunningLook(bool on) {
  button("start")->setText(on ? "最小化" : "开始测试");
  button("exit")->setText(on ? "终止测试" : "退出");
  for (const char* name : {"add", "remove", "report", "save"}) button(name)->setEnabled(!on);
  systems_->setEnabled(!on);
  periods_->setEnabled(!on);
  objectives_->setEnabled(!on);
  fromEdit_->setEnabled(!on);
  toEdit_->setEnabled(!on);
  if (!on) RefreshCounters();
}

void SearchDialog::closeEvent(QCloseEvent* event) {
  // The thread is stopped and waited for before the window goes.
  if (running_) Stop();
  // The reports are closed even when no search ran, because they read the rows.
  CloseReports();
  QDialog::closeEvent(event);
}

// One table entry per row, done or not. A row without an instrument or system leaves those fields
// empty. A failed write says so and returns false.
bool SearchDialog::SaveResults(const QString& path) {
  std::vector<SearchTableBatch> batches;
  for (const Row& r : rows_) {
    SearchTableBatch b;
    if (r.instrument) {
      b.code = std::string(r.instrument->Code());
      b.name = GbkToUtf8(r.instrument->Name());
    }
    if (r.system) b.formula = GbkToUtf8(r.system->name);
    b.batch = r.search.get();
    batches.push_back(b);
  }
  if (WriteFileAtomic(path.toStdString(), SearchResultsTable(batches))) return true;
  Message(QString("保存结果失败: %1").arg(path));
  return false;
}

SearchReportDialog* SearchDialog::OpenReport() {
  if (running_) return nullptr;
  // The selected row's batch goes first, so that the report shows it first.
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (!selected.isEmpty()) {
    const int i = list_->indexOfTopLevelItem(selected.front());
    // Row 0 is already first. Any other selected row is moved to the front, the list is rebuilt,
    // and the row is selected again.
    if (i > 0 && static_cast<size_t>(i) < rows_.size()) {
      Row moved = std::move(rows_[static_cast<size_t>(i)]);
      rows_.erase(rows_.begin() + i);
      rows_.insert(rows_.begin(), std::move(moved));
      RefillList();
      list_->topLevelItem(0)->setSelected(true);
    }
  }
  // No report opens while running or before any row is done. Each new report is kept in reports_
  // so that CloseReports can reach it.
  if (std::none_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.search->done; })) return nullptr;
  auto* report = new SearchReportDialog(*this, this);
  report->setAttribute(Qt::WA_DeleteOnClose);
  reports_.push_back(report);
  return report;
}

SearchDialog* OpenSearchDialog(Terminal& terminal, QWidget* parent, const SearchStart& start) {
  QPointer<SearchDialog>& open = OpenDialog();
  // When a dialog is open, the request is applied to it and it is brought forward; no second
  // dialog is made.
  if (open) {
    open->Apply(start);
    if (open->isMinimized()) open->showNormal();
    open->show();
    open->raise();
    open->activateWindow();
    return open;
  }
  auto* dialog = new SearchDialog(terminal, start, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  open = dialog;
  dialog->show();
  return dialog;
}

// Null when no search dialog is open.
SearchDialog* CurrentSearchDialog() { return OpenDialog().data(); }

}  // namespace hx
