#pragma once
// "<name> 时段统计": RangeStatistics over the bars between two dates, started
// from a range selected on the chart.
#include <QDialog>
#include <QHash>
#include <QString>

#include "marketdata/kline.h"
#include "marketdata/period_series.h"

class QDateEdit;
class QLabel;

namespace hx {

class RangeStatDialog : public QDialog {
  Q_OBJECT
 public:
  // Keeps its own copy of the series; `first` and `last` are the selected
  // bars (either order), `capital` the instrument's tradable capital.
  RangeStatDialog(const KLineSeries& series, int first, int last, int decimals, const QString& name, int capital,
                  QWidget* parent = nullptr);

  // The value shown beside a label ("开盘:", "成交量:", "振幅:", ...); empty
  // for an unknown label or while the dates enclose no bar.
  QString ValueText(const QString& label) const;
  // "共 %d 个周期".
  QString BarCountText() const;

  QDateEdit* startDate() const { return start_; }
  QDateEdit* endDate() const { return end_; }
  // The bars of the range; first > last when the dates enclose none.
  int firstBar() const { return first_; }
  int lastBar() const { return last_; }

 private:
  void OnDatesChanged();
  void Refresh();

  KLineSeries series_;
  int decimals_ = 2;
  int capital_ = 0;
  int first_ = 0, last_ = -1;
  QDateEdit* start_ = nullptr;
  QDateEdit* end_ = nullptr;
  QHash<QString, QLabel*> values_;
  QLabel* count_ = nullptr;
};

}  // namespace hx
