// The chart window's condition marks and the dialog "选择指标": a combined
// condition's hit bars marked on the main pane, the trade-system and K-line
// pattern indications chosen there, and removing every indication.
#include <QDialog>

#include "analysis/condition.h"
#include "chart/chart_panes.h"
#include "chart/condition_marks.h"
#include "ui/chart_window.h"
#include "ui/select_condition_dialog.h"

namespace hx {

void ChartWindow::ShowCondition(const CCombineCondition& condition) {
  CCombineCondition copy = condition;
  // A condition read back has no formulas yet; one made elsewhere keeps its own.
  for (size_t g = 0; g < copy.Count(); ++g) {
    const CConditionGroup* group = copy.GroupAt(g);
    for (size_t i = 0; group && i < group->Count(); ++i) {
      CCondition* c = group->ConditionAt(i);
      if (c && !c->formula && c->kind >= 0 && c->kind < kFormulaKindCount)
        c->formula = terminal_.app.formulas.Find(c->formulaName, c->kind);
    }
  }
  // The marks belong on the bars.
  if (intraday()) SetPeriod(lastKLinePeriod_);
  if (!panes_ || !panes_->SetCondition(copy)) return;
  view_->Refresh();
  Changed();
}

bool ChartWindow::ClearCondition() {
  if (!panes_ || !panes_->ClearCondition()) return false;
  view_->Refresh();
  Changed();
  return true;
}

const ConditionMarks* ChartWindow::conditionMarks() const { return panes_ ? panes_->conditionMarks() : nullptr; }

bool ChartWindow::ClearIndications() {
  const bool trade = ClearTradeSystem();
  const bool condition = ClearCondition();
  const bool pattern = CancelCandlePattern();
  return trade || condition || pattern;
}

void ChartWindow::SelectCondition(bool tradeSystems) {
  if (intraday() || !hasIndicators()) return;
  std::vector<CCombineCondition> combined;
  if (combinedConditionsSource) combined = combinedConditionsSource();
  SelectConditionDialog dialog(terminal_.app.formulas, std::move(combined), state_.period, this);
  dialog.SelectKind(tradeSystems ? kFormulaTradeSystem : kFormulaIndicator);
  if (conditionDialogHook) {
    conditionDialogHook(dialog);
  } else {
    ReadingPaused pause(terminal_.connection.get());
    dialog.exec();
  }
  if (dialog.result() != QDialog::Accepted) return;
  if (const CFormula* f = dialog.indication()) {
    const std::vector<float> values = dialog.indicationParameters();
    if (f->kind == kFormulaTradeSystem)
      SetTradeSystem(f, &values);
    else
      SetCandlePattern(f, &values);
    return;
  }
  ShowCondition(dialog.condition());
}

}  // namespace hx
