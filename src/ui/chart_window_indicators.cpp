// The chart window's panes and formulas: pane selection, the indicator
// commands, the K-line pattern of the main pane and the parameter dialog.
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QMenu>
#include <algorithm>
#include <utility>

#include "base/gbk.h"
#include "chart/chart_panes.h"
#include "ui/chart_window.h"

namespace hx {

namespace {

// Formula names, descriptions, parameter names and usage notes are held as GBK bytes; this
// converts them through UTF-8 into a QString for the widgets.
QString U(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

}  // namespace

// --- panes and indicators --------------------------------------------------------

void ChartWindow::SelectPane(int pane) {
  // An index past the last pane selects nothing (-1); a negative index is passed on as it is.
  if (pane >= state_.paneCount) pane = -1;
  view_->SetSelectedPane(pane);
  Changed();
}

void ChartWindow::SelectNextPane(int step) {
  const int n = state_.paneCount;
  int pane = view_->selectedPane();
  // With no selection, a forward step starts at the main pane and a backward step at the last one;
  // otherwise the step wraps both ways, e.g. n=3, pane 0, step -1: ((0-1)%3+3)%3 = 2.
  pane = pane < 0 ? (step > 0 ? 0 : n - 1) : ((pane + step) % n + n) % n;
  SelectPane(pane);
}

void ChartWindow::DeleteSelected() {
  if (crossCursorShown()) ToggleCrossCursor();
  if (intraday()) {
    // The intraday chart's formulas go newest first.
    if (intradayFormulas_->size() == 0 || !Ask("", "是否删除此指标?")) return;
    // The intraday formulas have no line selection, so the last one added is removed.
    intradayFormulas_->Remove(intradayFormulas_->size() - 1);
    Changed();
    return;
  }
  const int pane = view_->selectedPane();
  // Nothing happens without a selected pane that still exists.
  if (pane < 0 || pane >= panes_->paneCount()) return;
  const std::optional<IndicatorHit> line = panes_->selectedLine(pane);
  const size_t count = panes_->pane(pane).content().size();
  if (pane == 0) {
    // The main pane: the selected indicator goes, or the trade indication
    // whose marks were clicked, else the K-line pattern (or, without one,
    // the trade indication); the bars stay.
    if (tradeSelected_ || (!line && !candlePattern())) {
      // Without a trade indication the condition marks go.
      if (!ClearTradeSystem()) ClearCondition();
      return;
    }
    if (!line) {
      CancelCandlePattern();
      return;
    }
    // A selected line on the main pane removes only that formula instance; the bars and the
    // pattern stay.
    panes_->RemoveFormula(0, line->instance);
  } else if (count > 1) {
    if (!Ask("", "是否删除此指标?")) return;
    // With several formulas, the selected line's instance goes, or the last one when no line is
    // selected.
    panes_->RemoveFormula(pane, line ? line->instance : count - 1);
  } else {
    if (!Ask("", "是否删除此副图?")) return;
    // The view must let go of the hooks before one of them goes.
    panes_->DetachFrom(*view_);
    panes_->RemovePane(pane);
    state_.paneCount = panes_->paneCount();
    state_.formulaList = panes_->FormulaList();
    view_->SetSelectedPane(-1);
    MakeView(false);
    SaveSettings();
    return;
  }
  // No line stays selected after a removal, since the old instance index may now name another line
  // or none.
  panes_->SelectLine(pane, std::nullopt);
  // The settings keep the remaining formulas.
  state_.formulaList = panes_->FormulaList();
  view_->Refresh();
  SaveSettings();
  Changed();
}

bool ChartWindow::ChooseIndicator(const CFormula* formula) {
  // A selected sub-chart gets the formula; otherwise the first sub-chart when there is one, else
  // the main pane, e.g. paneCount 3 with nothing selected gives pane 1, and paneCount 1 gives 0.
  const int pane = view_->selectedPane() > 0 ? view_->selectedPane() : (state_.paneCount > 1 ? 1 : 0);
  if (!formula || !panes_->SetOwnFormula(pane, formula)) return false;
  view_->Refresh();
  SaveSettings();
  Changed();
  return true;
}

bool ChartWindow::AddIndicator(const CFormula* formula) {
  // Nothing selected adds to the main pane; unlike ChooseIndicator, this neither refreshes
  // state_.formulaList nor saves the settings.
  const int pane = std::max(view_->selectedPane(), 0);
  if (!formula || !panes_->AddFormula(pane, formula)) return false;
  view_->Refresh();
  Changed();
  return true;
}

void ChartWindow::CycleFormula(int step) {
  const int pane = view_->selectedPane();
  // Only sub-charts cycle; the main pane and an empty selection do nothing.
  if (pane < 1 || pane >= panes_->paneCount()) return;
  const CFormula* next =
      CycleCommonFormula(terminal_.app.formulas.CommonIndicators(), panes_->OwnFormula(pane), step);
  // A null result from the common list leaves the pane as it is.
  if (next) ChooseIndicator(next);
}

bool ChartWindow::SetCommon() {
  const int pane = std::max(view_->selectedPane(), 0);
  const CFormula* own = panes_->OwnFormula(pane);
  // The store's own object, which its common list points at.
  CFormula* f = own ? terminal_.app.formulas.Find(own->name, own->kind) : nullptr;
  if (!f) return false;
  terminal_.app.formulas.SetCommon(f, true);
  return true;
}

void ChartWindow::AdjustParameters() {
  const int pane = std::max(view_->selectedPane(), 0);
  // Needs an existing pane with at least one formula; the main pane stands in when nothing is
  // selected.
  if (pane >= panes_->paneCount() || panes_->pane(pane).content().size() == 0) return;
  const std::optional<IndicatorHit> line = panes_->selectedLine(pane);
  // The selected line's instance, else the pane's first.
  const size_t index = line ? line->instance : 0;
  // The pane and index are captured by value, so every edit during the dialog goes to the same
  // instance.
  RunParameterDialog(panes_->pane(pane).content().at(index), [this, pane, index](const std::vector<float>& values) {
    panes_->SetParameters(pane, index, values);
    view_->Refresh();
    Changed();
  });
}

void ChartWindow::AdjustPatternParameters() {
  const FormulaInstance* pattern = panes_->pattern();
  if (!pattern) return;
  RunParameterDialog(*pattern, [this](const std::vector<float>& values) {
    panes_->SetPatternParameters(values);
    view_->Refresh();
    Changed();
  });
}

void ChartWindow::RunParameterDialog(const FormulaInstance& inst,
                                     const std::function<void(const std::vector<float>&)>& apply) {
  // A missing formula or one without parameters gives a message instead of an empty dialog.
  if (!inst.formula || inst.formula->paramCount <= 0) {
    Message("调整指标参数", "此指标没有参数。");
    return;
  }
  QDialog dialog(this);
  dialog.setWindowTitle("调整指标参数: -- " + U(inst.formula->name));
  auto* layout = new QFormLayout(&dialog);
  std::vector<QDoubleSpinBox*> boxes;
  // One spin box per current value, labelled by the formula's parameter name at the same index.
  for (size_t i = 0; i < inst.parameterValues.size(); ++i) {
    const FormulaParam& p = inst.formula->params[i];
    auto* box = new QDoubleSpinBox(&dialog);
    box->setDecimals(2);
    // The bounds are ordered first, so minimum 100 with maximum 1 still gives the range 1..100.
    box->setRange(std::min(p.minimum, p.maximum), std::max(p.minimum, p.maximum));
    // A step of zero or less keeps the spin box's default step.
    if (p.step > 0) box->setSingleStep(p.step);
    // The initial values are set before the boxes are connected, so filling the dialog applies
    // nothing; setValue clamps them into the range.
    box->setValue(inst.parameterValues[i]);
    layout->addRow(U(inst.formula->paramNames[i]), box);
    boxes.push_back(box);
  }
  // Every edit shows on the chart at once (the boxes keep the values in
  // range); Cancel leaves what was applied.
  for (QDoubleSpinBox* box : boxes) {
    // Capturing the local vector and callback by reference holds because exec() blocks and the
    // connections end with the dialog; each edit sends all values, not only the changed one.
    connect(box, &QDoubleSpinBox::valueChanged, &dialog, [&boxes, &apply] {
      std::vector<float> values;
      for (QDoubleSpinBox* b : boxes) values.push_back(static_cast<float>(b->value()));
      apply(values);
    });
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // The result is not read: OK and Cancel both just close, and the values already applied stay.
  dialog.exec();
}

bool ChartWindow::SetCandlePattern(const CFormula* formula, const std::vector<float>* parameters) {
  // Only K-line pattern formulas are taken; the panes can still refuse them.
  if (!formula || formula->kind != kFormulaCandlesForm || !panes_->SetPattern(formula, parameters)) return false;
  view_->Refresh();
  Changed();
  return true;
}

bool ChartWindow::CancelCandlePattern() {
  // False when no pattern was set, and then nothing is redrawn.
  if (!panes_->ClearPattern()) return false;
  view_->Refresh();
  Changed();
  return true;
}

const CFormula* ChartWindow::candlePattern() const {
  // Tolerates a window without panes and returns null then.
  const FormulaInstance* p = panes_ ? panes_->pattern() : nullptr;
  return p ? p->formula : nullptr;
}

bool ChartWindow::ApplyFormula(const CFormula* formula) {
  if (!formula) return false;
  // On the intraday chart only indicators are accepted, and they are added over the minute prices.
  if (intraday()) return formula->kind == kFormulaIndicator && AddIntradayIndicator(formula);
  if (formula->kind == kFormulaCandlesForm) return SetCandlePattern(formula);
  // Other kinds, or a chart without indicator panes, are refused.
  if (formula->kind != kFormulaIndicator || !hasIndicators()) return false;
  // An indicator drawn over the prices replaces the main pane's own one.
  const auto* indicator = dynamic_cast<const CIndicator*>(formula);
  // Only a CIndicator flagged to draw over the prices replaces the main pane's own formula; other
  // indicators go where ChooseIndicator puts them.
  if (indicator && indicator->mainChartOverlay) {
    if (!panes_->SetOwnFormula(0, formula)) return false;
    view_->Refresh();
    SaveSettings();
    Changed();
    return true;
  }
  return ChooseIndicator(formula);
}

void ChartWindow::ShowUsageNote() {
  const int pane = std::max(view_->selectedPane(), 0);
  const CFormula* f = panes_->OwnFormula(pane);
  if (!f) return;
  // An empty usage note shows a fixed notice instead.
  Message(U(f->name), f->usageNote.empty() ? QString("无用法注释。") : U(f->usageNote));
}

// --- menus -----------------------------------------------------------------------

const CFormula* ChartWindow::PickFormula(const QString& caption, int kind) {
  // The hook, when set, replaces the list dialog completely.
  if (pickFormulaHook) return pickFormulaHook(caption, kind);
  QStringList names;
  std::vector<const CFormula*> formulas;
  const CFormulaType& group = terminal_.app.formulas.Group(kind);
  // Null entries are skipped; both lists are filled in the same order, so a chosen row's index
  // maps back to its formula.
  for (size_t i = 0; i < group.GetSize(); ++i)
    if (const CFormula* f = group.Formula(i)) {
      formulas.push_back(f);
      names << U(f->name) + "  " + U(f->description);
    }
  bool ok = false;
  // The label follows the kind; the list is not editable and starts at its first row.
  const QString chosen =
      QInputDialog::getItem(this, caption,
                            kind == kFormulaCandlesForm    ? "K线模式"
                            : kind == kFormulaTradeSystem ? "交易系统"
                                                          : "指标",
                            names, 0, false, &ok);
  // indexOf returns the first row with that text, so two formulas with the same name and
  // description both map to the first.
  const auto at = names.indexOf(chosen);
  // Cancel gives null, which the indicator commands reject and return false for.
  return ok && at >= 0 ? formulas[static_cast<size_t>(at)] : nullptr;
}

void ChartWindow::AddIndicatorItems(QMenu* menu) {
  const int pane = std::max(view_->selectedPane(), 0);
  // The commands on formulas need the selected pane (or the main pane) to exist and hold at least
  // one.
  const bool hasFormula = pane < panes_->paneCount() && panes_->pane(pane).content().size() > 0;
  QAction* choose = menu->addAction("选择指标(&I)");
  // Without sub-charts, ChooseIndicator would fall back to the main pane, so the item is disabled.
  choose->setEnabled(state_.paneCount > 1);
  connect(choose, &QAction::triggered, this,
          [this] { ChooseIndicator(PickFormula("选择指标", kPaneFormulaKind)); });
  connect(menu->addAction("指标叠加"), &QAction::triggered, this,
          [this] { AddIndicator(PickFormula("指标叠加", kPaneFormulaKind)); });
  QAction* remove = menu->addAction("删除指标");
  remove->setEnabled(hasFormula);
  connect(remove, &QAction::triggered, this, &ChartWindow::DeleteSelected);
  QAction* params = menu->addAction("调整指标参数");
  params->setEnabled(hasFormula);
  connect(params, &QAction::triggered, this, &ChartWindow::AdjustParameters);
  // The formula editor is not part of the terminal yet.
  menu->addAction("修改指标公式")->setEnabled(false);
  QAction* note = menu->addAction("指标用法注释");
  note->setEnabled(hasFormula);
  connect(note, &QAction::triggered, this, &ChartWindow::ShowUsageNote);
  QAction* common = menu->addAction("设为常用");
  common->setEnabled(hasFormula);
  connect(common, &QAction::triggered, this, [this] { SetCommon(); });
  AddTradeItems(menu);
  menu->addSeparator();
  // A condition, trade system or K-line pattern on the main chart.
  QAction* indicate = menu->addAction("公式系统指示(&I)");
  connect(indicate, &QAction::triggered, this, [this] { SelectCondition(false); });
  QAction* clearAll = menu->addAction("删除所有指示(&L)");
  // Enabled when any of the three indications is shown, matching what ClearIndications removes.
  clearAll->setEnabled(tradeSystem() != nullptr || conditionMarks() != nullptr || candlePattern() != nullptr);
  connect(clearAll, &QAction::triggered, this, [this] { ClearIndications(); });
  const bool pattern = candlePattern() != nullptr;
  QAction* cancel = menu->addAction("取消K线模式");
  cancel->setEnabled(pattern);
  connect(cancel, &QAction::triggered, this, [this] { CancelCandlePattern(); });
  QAction* adjust = menu->addAction("调整K线模式参数");
  adjust->setEnabled(pattern);
  connect(adjust, &QAction::triggered, this, &ChartWindow::AdjustPatternParameters);
  menu->addAction("修改K线模式公式")->setEnabled(false);
}

}  // namespace hx
