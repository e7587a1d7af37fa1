/*
 * Recomputes the trades a chart's trade-system indication makes over a range of bars, and shows
 * them with fees deducted. The constructor copies the input and sets run_ up with instrument,
 * series, system, parameters, date range and fee rates. It then runs only the trade pass on the
 * chart's own marks; the labels, rows and report are all read from run_ after that. Column widths
 * follow the list's viewport width on every show and resize.
 */
#include "ui/trade/trade_profit_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "analysis/parameter_search.h"
#include "analysis/trade_profit_text.h"
#include "analysis/trade_report.h"
#include "base/gbk.h"
#include "chart/chart_axis.h"
#include "ui/trade/text_window.h"

namespace hx {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TradeProfitDialog::TradeProfitDialog(const TradeProfitInput& input, QWidget* parent)
    : QDialog(parent), input_(input) {
  setWindowTitle("交易系统指示收益详情(已扣除手续费)");
  const KLineSeries* series = input_.series.get();
  run_.SetInstrument(input_.instrument);
  run_.SetSeries(input_.series, input_.period);
  run_.SetSystem(input_.system);
  run_.SetParameterValues(input_.parameters);
  // The range may arrive in either order and is normalised; e.g. firstBar 40 and lastBar 10 give
  // 10..40.
  const int first = std::min(input_.firstBar, input_.lastBar), last = std::max(input_.firstBar, input_.lastBar);
  // A date range is set only when the series exists and has both bars; otherwise no range is set
  // on the run.
  if (series && series->At(first) && series->At(last))
    run_.SetDateRange(series->At(first)->time, series->At(last)->time);
  run_.SetDeductFees(true);
  run_.SetFeeRates(input_.fees);
  // The chart's own marks: no evaluation here, only the trades they make.
  run_.RunTradePass(input_.marks);

  system_ = new QComboBox;
  if (input_.system)
    system_->addItem(Q(GbkToUtf8(input_.system->name)) + " - " + Q(GbkToUtf8(input_.system->description)));
  system_->setCurrentIndex(0);
  // The labels are filled only after the trade pass, because their texts read the run's range and
  // trades.
  period_ = new QLabel(periodText());
  turnover_ = new QLabel(turnoverText());
  total_ = new QLabel(totalText());

  list_ = new QTreeWidget;
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setHeaderLabels({"类型", "开仓时间(价格)", "平仓时间(价格)", "收益率", "平仓原因"});
  list_->header()->setDefaultAlignment(Qt::AlignCenter);
  list_->header()->setStretchLastSection(false);
  QList<QTreeWidgetItem*> items;
  for (const TradeRecord& t : run_.Trades()) {
    const TradeProfitRow row = TradeProfitRowOf(t);
    auto* item = new QTreeWidgetItem({Q(row.type), Q(row.entry), Q(row.exit), Q(row.profit), Q(row.reason)});
    for (int c = 0; c < 5; ++c) item->setTextAlignment(c, Qt::AlignCenter);
    items.push_back(item);
  }
  list_->addTopLevelItems(items);

  auto* figures = new QGridLayout;
  figures->addWidget(new QLabel("交易系统:"), 0, 0);
  figures->addWidget(system_, 0, 1, 1, 3);
  figures->addWidget(new QLabel("统计时段:"), 1, 0);
  figures->addWidget(period_, 1, 1, 1, 3);
  figures->addWidget(new QLabel("换手次数:"), 2, 0);
  figures->addWidget(turnover_, 2, 1);
  figures->addWidget(new QLabel("总收益:"), 2, 2);
  figures->addWidget(total_, 2, 3);
  figures->setColumnStretch(1, 1);
  figures->setColumnStretch(3, 1);

  report_ = new QPushButton("交易报告");
  close_ = new QPushButton("关闭");
  connect(report_, &QPushButton::clicked, this, [this] { ShowReport(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(report_);
  buttons->addWidget(close_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(figures);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  resize(620, 400);
}

QString TradeProfitDialog::periodText() const {
  // Bars are counted inclusively; e.g. FirstBar 10 and LastBar 40 give 31. A run without a range
  // reports 0.
  const int bars = run_.HasRange() ? run_.LastBar() - run_.FirstBar() + 1 : 0;
  return Q(ProfitPeriodText(run_.StartTime(), run_.EndTime(), bars));
}

QString TradeProfitDialog::turnoverText() const { return Q(TurnoverText(run_)); }

QString TradeProfitDialog::totalText() const { return Q(TotalProfitText(run_)); }

TextWindow* TradeProfitDialog::ShowReport() {
  ReportHeader header;
  if (input_.system) {
    header.systemName = GbkToUtf8(input_.system->name);
    header.description = GbkToUtf8(input_.system->description);
  }
  // Only what the input holds is filled in; a missing system or instrument leaves those header
  // fields at their defaults.
  header.parameterText = ParameterText(input_.parameters);
  if (input_.instrument) {
    header.code = GbkToUtf8(input_.instrument->Code());
    header.name = GbkToUtf8(input_.instrument->Name());
  }
  header.periodName = PeriodName(input_.period);
  // The report window is parented to this dialog and deletes itself when closed.
  return ShowTextWindow(this, "交易系统测试报告", Q(TradeReportText(run_, header)));
}

void TradeProfitDialog::ApplyColumnWidths() {
  // Widths come from the viewport, not the dialog, so they fit the area left beside a scroll bar;
  // each width is at least 1 pixel.
  const std::array<int, 5> widths = ProfitColumnWidths(list_->viewport()->width());
  for (int c = 0; c < 5; ++c) list_->setColumnWidth(c, std::max(widths[static_cast<size_t>(c)], 1));
}

void TradeProfitDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ApplyColumnWidths();
}

void TradeProfitDialog::showEvent(QShowEvent* event) {
  // Also applied on show, so the widths fit the first laid-out size and not only later resizes.
  QDialog::showEvent(event);
  ApplyColumnWidths();
}

}  // namespace hx
