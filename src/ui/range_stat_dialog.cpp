/*
 * Shows the statistics of a range of bars taken from a private copy of a K-line series. The
 * constructor copies the series, clamps the selected bars and puts their local dates in the two
 * date edits. It connects the date edits only after that, builds a grid of value labels keyed by
 * their label texts, and calls Refresh. A date change turns the whole local days into bar indices
 * in first_ and last_ and refreshes. Refresh either clears every value or fills them all from one
 * RangeStatistics result.
 */
#include "ui/range_stat_dialog.h"

#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <utility>

namespace hx {
namespace {

const char* const kLabels[] = {"开盘:", "最高:", "最低:", "收盘:", "成交量:", "阳量:", "阴量:", "涨跌:", "涨跌幅:", "振幅:"};

// Uses local time, so the dates shown match the days OnDatesChanged rebuilds from startOfDay and
// endOfDay.
QDate LocalDate(int64_t t) { return QDateTime::fromSecsSinceEpoch(t).date(); }

}  // namespace

RangeStatDialog::RangeStatDialog(const KLineSeries& series, int first, int last, int decimals, const QString& name,
                                 int capital, QWidget* parent)
    : QDialog(parent), decimals_(std::clamp(decimals, 0, 8)), capital_(capital) {
  setWindowTitle(name + " 时段统计");
  series_.period = series.period;
  // The count is clamped to 0..capacity() before it is used as the end of the copy, and
  // series_.count is set to the number of bars actually copied.
  const int count = std::clamp(series.count, 0, series.capacity());
  series_.bars.assign(series.bars.begin(), series.bars.begin() + count);
  series_.count = count;

  // The bars may arrive in either order. For example, first 7 and last 3 become 3..7, and each is
  // then clamped to 0..count-1. With no bars, first_ 0 and last_ -1 are kept, which Refresh shows
  // as empty.
  if (first > last) std::swap(first, last);
  if (count > 0) {
    first_ = std::clamp(first, 0, count - 1);
    last_ = std::clamp(last, 0, count - 1);
  }

  start_ = new QDateEdit;
  end_ = new QDateEdit;
  for (QDateEdit* edit : {start_, end_}) {
    edit->setCalendarPopup(true);
    edit->setDisplayFormat("yyyy-MM-dd");
    // The edits cannot go outside the days of the first and last bar. With no bars, no range is
    // set.
    if (count > 0) edit->setDateRange(LocalDate(series_.bars.front().time), LocalDate(series_.Last().time));
  }
  if (count > 0) {
    start_->setDate(LocalDate(series_.bars[static_cast<size_t>(first_)].time));
    end_->setDate(LocalDate(series_.bars[static_cast<size_t>(last_)].time));
  } else {
    start_->setDate(QDate::currentDate());
    end_->setDate(QDate::currentDate());
  }
  // Connected after the initial dates: the range starts as the selected bars,
  // not as the whole days they fall on.
  connect(start_, &QDateEdit::dateChanged, this, &RangeStatDialog::OnDatesChanged);
  connect(end_, &QDateEdit::dateChanged, this, &RangeStatDialog::OnDatesChanged);

  auto* grid = new QGridLayout(this);
  auto* dates = new QHBoxLayout;
  dates->addWidget(new QLabel("起止日期:"));
  dates->addWidget(start_);
  dates->addWidget(new QLabel("至"));
  dates->addWidget(end_);
  dates->addStretch();
  grid->addLayout(dates, 0, 0, 1, 4);
  int i = 0;
  for (const char* text : kLabels) {
    auto* value = new QLabel;
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setMinimumWidth(90);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    values_.insert(text, value);
    // Two label/value pairs share a row. Index i goes to row 1 + i/2 and column 0 or 2. For
    // example, i = 5 ("阳量:") lands on row 3, column 2.
    const int row = 1 + i / 2, column = (i % 2) * 2;
    grid->addWidget(new QLabel(text), row, column);
    grid->addWidget(value, row, column + 1);
    ++i;
  }
  // (i + 1) / 2 rounds up for an odd label count. With the 10 labels, nextRow is 1 + 11/2 = 6, the
  // row after the last pair.
  const int nextRow = 1 + (i + 1) / 2;
  count_ = new QLabel;
  grid->addWidget(count_, nextRow, 0, 1, 2);
  auto* close = new QPushButton("关闭");
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  grid->addWidget(close, nextRow, 3, Qt::AlignRight);

  Refresh();
}

QString RangeStatDialog::ValueText(const QString& label) const {
  QLabel* value = values_.value(label);
  return value ? value->text() : QString();
}

QString RangeStatDialog::BarCountText() const { return count_->text(); }

void RangeStatDialog::OnDatesChanged() {
  // Whole days in local time: the first bar at or after the start of the
  // first day, the last bar at or before the end of the last day.
  const int64_t from = start_->date().startOfDay().toSecsSinceEpoch();
  const int64_t to = end_->date().endOfDay().toSecsSinceEpoch();
  first_ = FindBarIndex(series_, from, FindMode::kCeiling, false);
  // If every bar is later than `to`, last_ is presumably negative, so the range again has first_ >
  // last_ and shows as empty.
  last_ = FindBarIndex(series_, to, FindMode::kFloor, false);
  if (first_ < 0) first_ = series_.count;  // every bar is earlier: an empty range
  Refresh();
}

void RangeStatDialog::Refresh() {
  // A range is shown only when 0 <= first_ <= last_ < count. For example, first_ 5 and last_ 4
  // clears every value and shows a bar count of 0.
  const bool any = series_.count > 0 && first_ >= 0 && first_ <= last_ && last_ < series_.count;
  if (!any) {
    // Statistics of a range with no bar would be those of some other bar.
    for (QLabel* value : std::as_const(values_)) value->clear();
    count_->setText(QString::asprintf("共 %d 个周期", 0));
    return;
  }
  const RangeStats r = RangeStatistics(series_, first_, last_, capital_);
  // Only the prices use decimals_. Volumes have no decimals, and change, change percent and
  // amplitude always have two.
  const auto price = [&](float v) { return QString::asprintf("%.*f", decimals_, static_cast<double>(v)); };
  const auto amount = [](double v) { return QString::asprintf("%.0f", v); };
  values_["开盘:"]->setText(price(r.open));
  values_["最高:"]->setText(price(r.high));
  values_["最低:"]->setText(price(r.low));
  values_["收盘:"]->setText(price(r.close));
  values_["成交量:"]->setText(amount(r.volume));
  values_["阳量:"]->setText(amount(r.upVolume));
  values_["阴量:"]->setText(amount(r.downVolume));
  values_["涨跌:"]->setText(QString::asprintf("%.2f", static_cast<double>(r.change)));
  values_["涨跌幅:"]->setText(QString::asprintf("%.2f%%", static_cast<double>(r.changePercent)));
  values_["振幅:"]->setText(QString::asprintf("%.2f%%", static_cast<double>(r.amplitudePercent)));
  count_->setText(QString::asprintf("共 %d 个周期", r.bars));
}

}  // namespace hx
