#pragma once
// "交易系统指示收益详情(已扣除手续费)": the trades a chart's trade-system
// indication makes over a range of its bars, fees deducted.
#include <QDialog>
#include <memory>
#include <vector>

#include "analysis/trade_test.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace hx {

class TextWindow;

// What the chart hands over: its system with the parameter values it shows,
// its instrument, series and period, the bars of the range and the marks it
// computed for the indication (one per bar of the series).
struct TradeProfitInput {
  const CTradeSystem* system = nullptr;
  std::vector<float> parameters;
  const InstrumentInfo* instrument = nullptr;
  std::shared_ptr<const KLineSeries> series;
  int period = kPeriodDay;
  int firstBar = 0, lastBar = -1;
  std::vector<float> marks;
  FeeRates fees;
};

class TradeProfitDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TradeProfitDialog(const TradeProfitInput& input, QWidget* parent = nullptr);

  // The run the list shows: only its trade pass over the range, then its summary.
  const TradeTestRun& run() const { return run_; }
  QComboBox* systemBox() const { return system_; }
  QString periodText() const;    // after "统计时段:"
  QString turnoverText() const;  // after "换手次数:"
  QString totalText() const;     // after "总收益:"
  QTreeWidget* list() const { return list_; }
  QPushButton* reportButton() const { return report_; }
  QPushButton* closeButton() const { return close_; }
  // "交易报告": the run's report in a text window of its own.
  TextWindow* ShowReport();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ApplyColumnWidths();

  TradeProfitInput input_;
  TradeTestRun run_;
  QComboBox* system_ = nullptr;
  QLabel* period_ = nullptr;
  QLabel* turnover_ = nullptr;
  QLabel* total_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QPushButton* report_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace hx
