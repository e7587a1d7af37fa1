// The chart's side of pages: what a page keeps of a chart window.
#include "app/page_file.h"
#include "chart/chart_layout.h"
#include "chart/chart_panes.h"
#include "ui/chart_window.h"

namespace hx {

void ChartWindow::FillLayoutItem(CLayoutItem& item) const {
  item.kind = kPageChart;
  ChartViewState state = state_;
  state.formulaList = panes_->FormulaList();
  const RegistrySettings& current = terminal_.app.settings;
  // The proportions with the equity pane are not those of the panes chosen.
  const PaneSplit split =
      view_->split().paneCount() == state.paneCount ? view_->split() : PaneSplit::FromSettings(current, state.paneCount);
  RegistrySettings s = current;
  StoreViewSettings(state, split, s);
  ChartSettingsToItem(s, item);
}

}  // namespace hx
