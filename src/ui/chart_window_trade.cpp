// The chart window's trade-system indication: choosing and removing it, its
// parameters, the equity sub-chart, its context menu and the profit dialog.
#include <QAction>
#include <QMenu>
#include <algorithm>
#include <memory>

#include "chart/chart_panes.h"
#include "ui/chart_window.h"
#include "ui/trade/trade_profit_dialog.h"

namespace hx {

FeeRates ChartWindow::Fees() const {
  // The options' buy and sell fee rates, percent each way.
  const RegistrySettings& s = terminal_.app.settings;
  return FeeRates{s.option[1], s.option[2]};
}

// Fails for a formula that is not a CTradeSystem, in intraday mode, or without indicator panes.
// The fee rates are pushed to the panes before the system on every call, so they follow the
// current options.
bool ChartWindow::SetTradeSystem(const CFormula* formula, const std::vector<float>* parameters) {
  const auto* system = dynamic_cast<const CTradeSystem*>(formula);
  if (!system || intraday() || !hasIndicators()) return false;
  panes_->SetFeeRates(Fees());
  if (!panes_->SetTradeSystem(system, parameters)) return false;
  // A new system unselects the trade marks, so Delete no longer targets them.
  tradeSelected_ = false;
  // The equity pane, when wanted, follows the new system's trades.
  if (equityWanted_) MakeView(false);
  view_->Refresh();
  Changed();
  return true;
}

bool ChartWindow::ClearTradeSystem() {
  // Returns false when there are no panes or no system to clear.
  if (!panes_ || !panes_->ClearTradeSystem()) return false;
  tradeSelected_ = false;
  // Without trades there is no equity to show.
  if (panes_->equityShown()) {
    // equityWanted_ is also cleared, so a later SetTradeSystem does not bring the equity pane back
    // on its own.
    equityWanted_ = false;
    MakeView(false);
  }
  view_->Refresh();
  Changed();
  return true;
}

const CTradeSystem* ChartWindow::tradeSystem() const {
  const TradeIndication* t = panes_ ? panes_->tradeIndication() : nullptr;
  return t ? t->system() : nullptr;
}

void ChartWindow::AdjustTradeParameters() {
  const TradeIndication* t = panes_->tradeIndication();
  if (!t) return;
  // The callback runs with the values the parameter dialog applies; it updates the indication and
  // redraws.
  RunParameterDialog(t->instance(), [this](const std::vector<float>& values) {
    panes_->SetTradeParameters(values);
    view_->Refresh();
    Changed();
  });
}

bool ChartWindow::ShowEquity(bool on) {
  // Turning equity on needs a trade system and room for one more pane. Turning it off is always
  // allowed, and asking for the current state returns true without rebuilding.
  if (on && (!tradeSystem() || state_.paneCount >= kMaxPanes)) return false;
  if (on == equityShown()) return true;
  equityWanted_ = on;
  MakeView(false);
  return true;
}

bool ChartWindow::equityShown() const { return panes_ && panes_->equityShown(); }

int ChartWindow::TradeSignalBarAt(QPoint p) const {
  const TradeIndication* t = panes_ ? panes_->tradeIndication() : nullptr;
  // -1 means no trade mark: intraday mode, no indication or system, no view or layouts, or a point
  // outside the main plot.
  if (intraday() || !t || !t->system() || !view_ || view_->paneLayouts().empty()) return -1;
  const ChartHit hit = view_->HitTest({p.x(), p.y()});
  if (hit.area != ChartArea::kPlot || hit.pane != 0) return -1;
  const std::optional<int> bar =
      TradeSignalHit({p.x(), p.y()}, view_->series(), t->marks(), *t->system(), view_->timeAxis(), view_->valueAxis(0));
  return bar ? *bar : -1;
}

void ChartWindow::ShowTradeProfit(int first, int last) {
  const TradeIndication* t = panes_->tradeIndication();
  if (!t || !t->system() || !t->series() || t->series()->count <= 0) return;
  TradeProfitInput input;
  input.system = t->system();
  input.parameters = t->instance().parameterValues;
  input.instrument = instrument_;
  input.series = t->series();
  input.period = state_.period;
  const int n = t->series()->count;
  // first and last may come in any order and out of range; both are clamped to 0..n-1, so (120,
  // 30) with n = 100 gives bars 30..99.
  input.firstBar = std::clamp(std::min(first, last), 0, n - 1);
  input.lastBar = std::clamp(std::max(first, last), 0, n - 1);
  input.marks = t->marks();
  input.fees = t->fees();
  TradeProfitDialog dialog(input, this);
  // When the hook is set it receives the dialog instead of running it. Otherwise the dialog runs
  // modally while ReadingPaused is alive, which ends with this call.
  if (profitDialogHook) {
    profitDialogHook(dialog);
    return;
  }
  ReadingPaused pause(terminal_.connection.get());
  dialog.exec();
}

void ChartWindow::AddTradeItems(QMenu* menu) {
  const bool system = tradeSystem() != nullptr;
  QAction* indicate = menu->addAction("交易指示");
  // Enabled outside intraday mode when the trade-system formula group is not empty; it opens
  // SelectCondition(true).
  indicate->setEnabled(!intraday() && terminal_.app.formulas.Group(kFormulaTradeSystem).GetSize() > 0);
  connect(indicate, &QAction::triggered, this, [this] { SelectCondition(true); });
  QAction* remove = menu->addAction("删除交易指示");
  remove->setEnabled(system);
  connect(remove, &QAction::triggered, this, [this] { ClearTradeSystem(); });
  AddEquityItem(menu);
}

void ChartWindow::AddEquityItem(QMenu* menu) {
  QAction* equity = menu->addAction("资金曲线");
  equity->setCheckable(true);
  equity->setChecked(equityShown());
  // Enabled with a system when equity is already shown, so it can be unchecked, or when there is
  // room for another pane.
  equity->setEnabled(tradeSystem() != nullptr && (equityShown() || state_.paneCount < kMaxPanes));
  connect(equity, &QAction::triggered, this, [this](bool on) { ShowEquity(on); });
}

std::unique_ptr<QMenu> ChartWindow::CreateTradeMenu() {
  auto menu = std::make_unique<QMenu>();
  const bool system = tradeSystem() != nullptr;
  QAction* profit = menu->addAction("交易系统收益");
  profit->setEnabled(system);
  connect(profit, &QAction::triggered, this, [this] {
    // The bars on screen.
    const VisibleRange& r = view_->visibleRange();
    // lastVisible is capped at the last bar because the visible range can reach past the end of
    // the series.
    ShowTradeProfit(r.firstVisible, std::min(r.lastVisible, view_->series().count - 1));
  });
  QAction* params = menu->addAction("调整交易系统参数");
  params->setEnabled(system);
  connect(params, &QAction::triggered, this, &ChartWindow::AdjustTradeParameters);
  // The formula editor is not part of the terminal yet.
  menu->addAction("修改交易系统公式")->setEnabled(false);
  QAction* remove = menu->addAction("删除交易系统指示");
  remove->setEnabled(system);
  connect(remove, &QAction::triggered, this, [this] { ClearTradeSystem(); });
  AddEquityItem(menu.get());
  menu->addSeparator();
  AddSearchItem(menu.get());
  return menu;
}

void ChartWindow::AddSearchItem(QMenu* menu) {
  QAction* search = menu->addAction("优选交易系统(&O)");
  // Enabled only outside intraday mode and when searchHook is set. The call passes true, false and
  // two zero times, so no bar range is given.
  search->setEnabled(!intraday() && static_cast<bool>(searchHook));
  connect(search, &QAction::triggered, this, [this] {
    if (searchHook) searchHook(true, false, 0, 0);
  });
}

void ChartWindow::AddRangeTradeItems(QMenu* menu) {
  const bool range = selectedBars_ && view_->series().count > 0;
  QAction* profit = menu->addAction("交易系统收益");
  profit->setEnabled(range && tradeSystem() != nullptr);
  connect(profit, &QAction::triggered, this, [this] {
    if (selectedBars_) ShowTradeProfit(selectedBars_->first, selectedBars_->second);
  });
  // The parameter search takes the selected bars' times.
  for (const bool global : {false, true}) {
    QAction* search = menu->addAction(global ? "优选交易系统..." : "探索最优参数...");
    search->setEnabled(range && static_cast<bool>(searchHook));
    connect(search, &QAction::triggered, this, [this, global] {
      const KLineSeries& s = view_->series();
      const int n = s.count;
      if (!searchHook || !selectedBars_ || n <= 0) return;
      // Both ends are clamped to the series, and the earlier bar's time is passed before the later
      // one whatever the drag direction.
      const int a = std::clamp(selectedBars_->first, 0, n - 1), b = std::clamp(selectedBars_->second, 0, n - 1);
      searchHook(global, true, s.bars[static_cast<size_t>(std::min(a, b))].time,
                 s.bars[static_cast<size_t>(std::max(a, b))].time);
    });
  }
}

}  // namespace hx
