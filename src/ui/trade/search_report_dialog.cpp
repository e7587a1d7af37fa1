/*
 * Shows the runs of the search dialog's done batches, one batch at a time as picked in the combo
 * box, either as a list sortable by any column or as the report text of one run. One slider per
 * parameter of the batch's system selects a grid position. selectedRun and SelectRun convert
 * between slider values and that position, and each list item stores its position under kRunRole,
 * so the sliders, the list selection and the report stay in step. The updating_ flag stops each
 * side's programmatic changes from re-entering the others' handlers. All data is read through
 * pointers to the search dialog's rows, gathered once in the constructor.
 */
#include "ui/trade/search_report_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "analysis/trade_report.h"
#include "base/gbk.h"
#include "chart/chart_axis.h"
#include "ui/trade/text_window.h"
#include "ui/trade/trade_detail_dialog.h"

namespace hx {
namespace {

QString U(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

// Item data role holding the run's zero-based grid position, which is its number minus one;
// selection, copying and the initial pick read it back.
constexpr int kRunRole = Qt::UserRole + 1;

}  // namespace

SearchReportDialog::SearchReportDialog(const SearchDialog& search, QWidget* parent) : QDialog(parent), search_(search) {
  const bool global = search_.globalMode();
  // Only batches marked done are taken, and rows_ keeps their order, which is also the combo box's
  // order, so a combo index indexes rows_ directly.
  for (const SearchDialog::Row& r : search_.rows())
    if (r.search->done) rows_.push_back(&r);
  // The caption uses the period and dates of the last search started, to which the results belong,
  // not the dialog's current fields; the instrument name appears only in global mode.
  setWindowTitle(QString::fromStdString(
      SearchReportCaption(PeriodName(search_.searchedPeriod()),
                          global && search_.instrument() ? GbkToUtf8(search_.instrument()->Name()) : "",
                          search_.searchedFrom(), search_.searchedTo())));

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  batches_ = new QComboBox;
  batches_->setMinimumWidth(200);
  for (const SearchDialog::Row* r : rows_) {
    // In global mode the batches differ by system, otherwise by instrument, so each entry is named
    // by what differs.
    if (global)
      batches_->addItem(r->system ? U(r->system->name) + " - " + U(r->system->description) : QString());
    else
      batches_->addItem(r->instrument ? U(r->instrument->Name()) : QString());
  }
  top->addWidget(batches_);
  listMode_ = new QRadioButton("清单方式");
  reportMode_ = new QRadioButton("报告方式");
  auto* chartMode = new QRadioButton("图形方式");
  chartMode->hide();
  listMode_->setChecked(true);
  top->addWidget(listMode_);
  top->addWidget(reportMode_);
  top->addWidget(chartMode);
  average_ = new QCheckBox("统计平均");
  // Averaging is offered only outside global mode, because there a grid position denotes the same
  // parameters in every batch.
  average_->setVisible(!global);
  top->addWidget(average_);
  top->addStretch();
  layout->addLayout(top);

  sliderBox_ = new QWidget;
  // The layout is owned by sliderBox_; RebuildSliders fetches it back through layout().
  new QGridLayout(sliderBox_);
  layout->addWidget(sliderBox_);

  list_ = new QTreeWidget;
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  QStringList titles{"序号/指标参数"};
  for (const char* t : kSearchFigureTitles) titles << t;
  list_->setHeaderLabels(titles);
  list_->header()->setSectionsClickable(true);
  list_->header()->setSortIndicatorShown(true);
  list_->setColumnWidth(0, 120);
  list_->setMinimumSize(760, 300);
  layout->addWidget(list_, 1);
  report_ = new QPlainTextEdit;
  report_->setReadOnly(true);
  report_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Tab stops are four spaces wide in the fixed font, so the report's tab-separated columns line
  // up.
  report_->setTabStopDistance(report_->fontMetrics().horizontalAdvance(' ') * 4);
  report_->setMinimumSize(760, 300);
  report_->hide();
  layout->addWidget(report_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* details = new QPushButton("交易详情");
  auto* copy = new QPushButton("拷贝");
  auto* close = new QPushButton("关闭");
  for (QPushButton* b : {details, copy, close}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);

  // In global mode another batch can have another system, so the sliders are rebuilt before the
  // list is refilled.
  connect(batches_, &QComboBox::currentIndexChanged, this, [this] {
    RebuildSliders();
    Refill();
  });
  connect(average_, &QCheckBox::toggled, this, [this] { Refill(); });
  connect(listMode_, &QRadioButton::toggled, this, [this](bool on) {
    list_->setVisible(on);
    report_->setVisible(!on);
    // The report text is built only on switching to report mode, not while the list is shown.
    if (!on) ShowReport();
  });
  connect(list_->header(), &QHeaderView::sectionClicked, this, &SearchReportDialog::SortBy);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &SearchReportDialog::OnRowSelected);
  connect(details, &QPushButton::clicked, this, [this] { OpenDetails(); });
  connect(copy, &QPushButton::clicked, this, &SearchReportDialog::Copy);
  connect(close, &QPushButton::clicked, this, &QDialog::close);

  RebuildSliders();
  Refill();
  // The best run by the first sorting is shown first.
  if (list_->topLevelItemCount() > 0) SelectRun(list_->topLevelItem(0)->data(0, kRunRole).toInt());
}

const SearchDialog::Row* SearchReportDialog::CurrentRow() const {
  const int i = batches_->currentIndex();
  // Returns null for an empty combo (index -1) or an index past rows_; every caller then does
  // nothing.
  return i >= 0 && static_cast<size_t>(i) < rows_.size() ? rows_[static_cast<size_t>(i)] : nullptr;
}

void SearchReportDialog::RebuildSliders() {
  // Old sliders are deleted, then the grid is emptied item by item, deleting each item's remaining
  // widget (the name and value labels).
  for (QSlider* s : sliders_) delete s;
  sliders_.clear();
  counts_.clear();
  auto* grid = static_cast<QGridLayout*>(sliderBox_->layout());
  while (QLayoutItem* item = grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const SearchDialog::Row* row = CurrentRow();
  if (!row || !row->system) return;
  const CTradeSystem& system = *row->system;
  for (int i = 0; i < std::clamp(system.paramCount, 0, kMaxFormulaParams); ++i) {
    const int count = static_cast<int>(GridCount(system.params[static_cast<size_t>(i)]));
    auto* slider = new QSlider(Qt::Horizontal);
    // A parameter with a grid count of 0 or 1 gets a slider with the single value 0.
    slider->setRange(0, std::max(0, count - 1));
    slider->setPageStep(1);
    auto* name = new QLabel(U(system.paramNames[static_cast<size_t>(i)]));
    auto* value = new QLabel;
    value->setMinimumWidth(60);
    const FormulaParam p = system.params[static_cast<size_t>(i)];
    // The label shows minimum + k * step, e.g. minimum 5, step 2 and count 4 give 5, 7, 9, 11;
    // with one value it shows the minimum.
    const auto show = [value, p, count](int k) {
      value->setText(QString::number(count > 1 ? p.minimum + static_cast<float>(k) * p.step : p.minimum));
    };
    show(0);
    // The value label is the connection's context, so the connection goes away when the label is
    // deleted on rebuild.
    connect(slider, &QSlider::valueChanged, value, show);
    connect(slider, &QSlider::valueChanged, this, &SearchReportDialog::OnSliderMoved);
    grid->addWidget(name, i, 0);
    grid->addWidget(slider, i, 1);
    grid->addWidget(value, i, 2);
    sliders_.push_back(slider);
    counts_.push_back(count);
  }
}

std::vector<SearchReportRow> SearchReportDialog::Rows() const {
  std::vector<SearchReportRow> out;
  const SearchDialog::Row* row = CurrentRow();
  if (!row) return out;
  // With averaging on, the current batch's runs are ignored; numbers are the averaged index plus
  // one, so the grid position is kept, and entries without figures are left out.
  if (average_->isChecked() && !search_.globalMode()) {
    const std::vector<AveragedRun>& averaged = search_.averaged();
    for (size_t i = 0; i < averaged.size(); ++i)
      if (averaged[i].hasFigures)
        out.push_back({static_cast<int32_t>(i + 1), ParameterText(averaged[i].params), averaged[i].summary});
    return out;
  }
  const SearchBatch& sb = *row->search;
  for (size_t i = 0; i < sb.batch.Size(); ++i)
    if (i < sb.runDone.size() && sb.runDone[i])
      out.push_back(
          {static_cast<int32_t>(i + 1), ParameterText(sb.batch.At(i).ParameterValues()), sb.batch.At(i).Summary()});
  return out;
}

void SearchReportDialog::SortBy(int column) {
  // Column 0 is the number and parameters; columns 1 through kSearchFigureCount each show one
  // figure.
  if (column < 0 || column > kSearchFigureCount) return;
  sortColumn_ = column;
  Refill();
}

void SearchReportDialog::Refill() {
  // The sliders are untouched by the refill, so their position is read first and restored at the
  // end.
  const int keep = selectedRun();
  std::vector<SearchReportRow> rows = Rows();
  const int c = sortColumn_;
  // Stable sort, so ties keep Rows' grid order; column 0 compares parameter text as strings,
  // figure columns sort ascending or descending as SearchFigureAscending gives for that figure.
  std::stable_sort(rows.begin(), rows.end(), [c](const SearchReportRow& a, const SearchReportRow& b) {
    if (c == 0) return a.paramText < b.paramText;
    const double x = SearchFigureValue(a.summary, c - 1), y = SearchFigureValue(b.summary, c - 1);
    return SearchFigureAscending(c - 1) ? x < y : x > y;
  });
  // Clearing and refilling fire itemSelectionChanged; updating_ makes OnRowSelected ignore those
  // signals.
  updating_ = true;
  list_->clear();
  for (const SearchReportRow& r : rows) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString("%1/%2").arg(r.number).arg(QString::fromStdString(r.paramText)));
    item->setData(0, kRunRole, r.number - 1);
    for (int f = 0; f < kSearchFigureCount; ++f) {
      item->setText(f + 1, QString::fromStdString(SearchFigureText(r.summary, f)));
      item->setTextAlignment(f + 1, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  const bool ascending = c == 0 || SearchFigureAscending(c - 1);
  list_->header()->setSortIndicator(c, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  updating_ = false;
  SelectRun(keep);
}

int SearchReportDialog::selectedRun() const {
  int index = 0;
  // Mixed radix with the first slider most significant: counts {3, 4} and values {2, 1} give 2 * 4
  // + 1 = 9; with no sliders the result is 0.
  for (size_t i = 0; i < sliders_.size(); ++i) index = index * counts_[i] + sliders_[i]->value();
  return index;
}

void SearchReportDialog::SelectRun(int gridIndex) {
  updating_ = true;
  // Decodes from the last slider: 9 gives 9 % 4 = 1 for the last, then 2 % 3 = 2 for the first; a
  // negative position counts as 0 and a count below 1 as 1.
  int rest = std::max(gridIndex, 0);
  for (size_t i = sliders_.size(); i-- > 0;) {
    sliders_[i]->setValue(rest % std::max(counts_[i], 1));
    rest /= std::max(counts_[i], 1);
  }
  list_->clearSelection();
  // If no listed item has this position (e.g. its run is not done), nothing is selected, but the
  // sliders have still moved.
  for (int r = 0; r < list_->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = list_->topLevelItem(r);
    if (item->data(0, kRunRole).toInt() == gridIndex) {
      item->setSelected(true);
      list_->setCurrentItem(item);
      list_->scrollToItem(item);
      break;
    }
  }
  updating_ = false;
  // Called after updating_ is cleared, so the report follows the new position.
  ShowReport();
}

void SearchReportDialog::OnSliderMoved() {
  // Ignores the valueChanged signals emitted while SelectRun sets the sliders, which would
  // otherwise recurse.
  if (updating_) return;
  SelectRun(selectedRun());
}

void SearchReportDialog::OnRowSelected() {
  if (updating_) return;
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  // The list allows single selection only, so the front item is the one selected.
  if (!selected.isEmpty()) SelectRun(selected.front()->data(0, kRunRole).toInt());
}

QString SearchReportDialog::reportText() const {
  const SearchDialog::Row* row = CurrentRow();
  const int i = selectedRun();
  // Reports the current batch's run even when averaging is on; the text is empty without a system
  // or when the position lies beyond the batch.
  if (!row || !row->system || i < 0 || static_cast<size_t>(i) >= row->search->batch.Size()) return {};
  const TradeTestRun& run = row->search->batch.At(static_cast<size_t>(i));
  ReportHeader h;
  h.systemName = GbkToUtf8(row->system->name);
  h.description = GbkToUtf8(row->system->description);
  h.parameterText = ParameterText(run.ParameterValues());
  if (row->instrument) {
    h.code = std::string(row->instrument->Code());
    h.name = GbkToUtf8(row->instrument->Name());
  }
  h.periodName = PeriodName(search_.searchedPeriod());
  return QString::fromStdString(TradeReportText(run, h));
}

void SearchReportDialog::ShowReport() {
  // Report text is built only when report mode is shown.
  if (reportMode_->isChecked()) report_->setPlainText(reportText());
}

QString SearchReportDialog::copyText() const {
  const std::vector<SearchReportRow> all = Rows();
  std::vector<const SearchReportRow*> byNumber;
  for (const SearchReportRow& row : all) {
    // Table indexed by row number for lookup; its pointers refer to all, which lives until the
    // function returns.
    if (static_cast<size_t>(row.number) >= byNumber.size()) byNumber.resize(static_cast<size_t>(row.number) + 1);
    byNumber[static_cast<size_t>(row.number)] = &row;
  }
  // In the list's order.
  std::vector<SearchReportRow> rows;
  for (int r = 0; r < list_->topLevelItemCount(); ++r) {
    // The stored position plus one is the row number; rows are copied in the list's on-screen sort
    // order.
    const size_t number = static_cast<size_t>(list_->topLevelItem(r)->data(0, kRunRole).toInt() + 1);
    if (number < byNumber.size() && byNumber[number]) rows.push_back(*byNumber[number]);
  }
  return QString::fromStdString(SearchReportCopyText(windowTitle().toStdString(), rows));
}

bool SearchReportDialog::Copy() { return CopyToClipboard(this, copyText(), messageHook); }

TradeDetailDialog* SearchReportDialog::OpenDetails() {
  const SearchDialog::Row* row = CurrentRow();
  if (!row || !row->system) return nullptr;
  const size_t i = static_cast<size_t>(selectedRun());
  std::vector<const TradeTestRun*> runs;
  if (average_->isChecked() && !search_.globalMode()) {
    // With averaging on, the run at the same grid position is taken from every done batch,
    // skipping batches that have fewer runs.
    for (const SearchDialog::Row* r : rows_)
      if (i < r->search->batch.Size()) runs.push_back(&r->search->batch.At(i));
  } else if (i < row->search->batch.Size()) {
    runs.push_back(&row->search->batch.At(i));
  }
  // Returns null when no batch has a run at the selected position.
  if (runs.empty()) return nullptr;
  return ShowTradeDetails(this, U(row->system->name), runs);
}

}  // namespace hx
