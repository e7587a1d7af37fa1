#include "chart/chart_panes.h"

#include <algorithm>
#include <utility>

namespace hx {

std::vector<double> IndicatorPaneHook::GivenTicks() const {
  std::vector<double> ticks;
  for (const AxisLineTick& t : content_.AxisLineTicks()) ticks.push_back(t.value);
  return ticks;
}

// --- one pane ---------------------------------------------------------------

IndicatorPaneHook::IndicatorPaneHook(const IndicatorColours& colours) : content_(colours), colours_(colours) {}

void IndicatorPaneHook::SetColours(const IndicatorColours& colours) {
  colours_ = colours;
  content_.SetColours(colours);
}

std::optional<ValueRange> IndicatorPaneHook::Range(const KLineSeries&, int first, int last) {
  // The view asks for the range whenever the visible bars move: the title
  // follows the last of them while the cursor is off.
  lastVisible_ = last;
  return content_.Range(first, last);
}

void IndicatorPaneHook::Paint(Canvas& canvas, const KLineSeries& series, const TimeMapping& time,
                              const ValueMapping& value, const Rect& plot) {
  content_.Paint(canvas, time, value, colours_, &series, plot);
}

int IndicatorPaneHook::PaintTitle(Canvas& canvas, const Rect& title, int x) {
  // As ChartPaneContent::DrawTitle, but from x on and telling where it ended.
  const int bar = TitleBar();
  for (size_t i = 0; i < content_.size(); ++i) {
    for (const FormulaInstance::TitlePiece& piece : content_.at(i).TitlePieces(bar, colours_.text)) {
      canvas.SetTextColour(piece.colour);
      canvas.Text({x, title.top}, piece.text, kAlignLeft | kAlignTop);
      x += canvas.MeasureText(piece.text).width + 3;
    }
  }
  return x;
}

// --- lookup -----------------------------------------------------------------

std::string UpperFormulaName(const std::string& name) {
  std::string out = name;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x81 && c <= 0xFE) {
      ++i;  // a trail byte may look like a lower-case letter
      continue;
    }
    if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

PaneFormulaLookup LookupIn(const FormulaStore& store) {
  return [&store](const std::string& upperName, int kind) -> const CFormula* { return store.Find(upperName, kind); };
}

// --- all panes --------------------------------------------------------------

ChartPanes::ChartPanes(const IndicatorColours& colours) : colours_(colours) {}

void ChartPanes::SetEnvironment(const FormulaEnvironment* environment) {
  environment_ = environment;
  for (auto& h : hooks_) h->content().SetEnvironment(environment);
}

void ChartPanes::SetColours(const IndicatorColours& colours) {
  colours_ = colours;
  for (auto& h : hooks_) h->SetColours(colours);
}

ChartViewState ChartPanes::Build(const ChartViewState& requested, const PaneFormulaLookup& lookup,
                                 const PaneMessageSink& message, const PeriodParameters& periodParameters) {
  ChartViewState state = requested;
  state.Normalise();
  const std::vector<std::string> names = SplitFormulaList(state.formulaList);
  const std::vector<std::string> defaults = SplitFormulaList(kDefaultFormulaList);
  auto find = [&](const std::string& name) -> const CFormula* {
    return name.empty() || !lookup ? nullptr : lookup(UpperFormulaName(name), kPaneFormulaKind);
  };

  hooks_.clear();
  for (int i = 0; i < state.paneCount; ++i) {
    const size_t k = static_cast<size_t>(i);
    const std::string name = k < names.size() ? names[k] : "";
    auto hook = std::make_unique<IndicatorPaneHook>(colours_);
    hook->content().SetEnvironment(environment_);
    if (i == 0 && name == "K") {
      hooks_.push_back(std::move(hook));
      continue;
    }
    const CFormula* formula = find(name);
    if (!formula) formula = find(k < defaults.size() ? defaults[k] : "");
    if (!formula) {
      if (message) message(kProgramErrorCaption, kDefaultFormulaMissing);
      // The main pane still shows the bars, so at least it remains.
      if (i == 0) hooks_.push_back(std::move(hook));
      break;
    }
    std::optional<std::vector<float>> parameters;
    if (periodParameters) parameters = periodParameters(*formula, state.period);
    hook->content().Add(formula, parameters ? &*parameters : nullptr);
    hooks_.push_back(std::move(hook));
  }
  state.paneCount = paneCount();
  state.formulaList = FormulaList();
  return state;
}

const CFormula* ChartPanes::OwnFormula(int pane) const {
  if (pane < 0 || pane >= paneCount()) return nullptr;
  const ChartPaneContent& c = hooks_[static_cast<size_t>(pane)]->content();
  return c.size() > 0 ? c.at(0).formula : nullptr;
}

std::string ChartPanes::FormulaList() const {
  std::string list;
  for (int i = 0; i < paneCount(); ++i) {
    const CFormula* f = OwnFormula(i);
    list += f ? f->name : (i == 0 ? "K" : "");
    list += ";";
  }
  return list;
}

bool ChartPanes::SetOwnFormula(int pane, const CFormula* formula) {
  if (pane < 0 || pane >= paneCount() || !formula) return false;
  hooks_[static_cast<size_t>(pane)]->content().Replace(0, formula);
  EvaluatePane(pane);
  return true;
}

bool ChartPanes::AddFormula(int pane, const CFormula* formula) {
  if (pane < 0 || pane >= paneCount() || !formula) return false;
  hooks_[static_cast<size_t>(pane)]->content().Add(formula);
  EvaluatePane(pane);
  return true;
}

bool ChartPanes::RemoveFormula(int pane, size_t instance) {
  if (pane < 0 || pane >= paneCount()) return false;
  if (!hooks_[static_cast<size_t>(pane)]->content().Remove(instance)) return false;
  EvaluatePane(pane);
  return true;
}

bool ChartPanes::RemovePane(int pane) {
  if (pane < 1 || pane >= paneCount()) return false;
  hooks_.erase(hooks_.begin() + pane);
  return true;
}

bool ChartPanes::SetParameters(int pane, size_t instance, const std::vector<float>& values) {
  if (pane < 0 || pane >= paneCount()) return false;
  ChartPaneContent& c = hooks_[static_cast<size_t>(pane)]->content();
  if (instance >= c.size()) return false;
  FormulaInstance& f = c.at(instance);
  for (size_t i = 0; i < values.size() && i < f.parameterValues.size(); ++i) f.parameterValues[i] = values[i];
  if (bars_) c.EvaluateOne(instance, instrument_, bars_, count_, period_);
  return true;
}

void ChartPanes::SelectLine(int pane, std::optional<IndicatorHit> hit) {
  for (int p = 0; p < paneCount(); ++p) {
    ChartPaneContent& c = hooks_[static_cast<size_t>(p)]->content();
    for (size_t i = 0; i < c.size(); ++i)
      for (size_t l = 0; l < c.at(i).painters.size(); ++l)
        c.at(i).painters[l].selected = hit && p == pane && hit->instance == i && hit->line == l;
  }
}

std::optional<IndicatorHit> ChartPanes::selectedLine(int pane) const {
  if (pane < 0 || pane >= paneCount()) return std::nullopt;
  const ChartPaneContent& c = hooks_[static_cast<size_t>(pane)]->content();
  for (size_t i = 0; i < c.size(); ++i)
    for (size_t l = 0; l < c.at(i).painters.size(); ++l)
      if (c.at(i).painters[l].selected) return IndicatorHit{i, l};
  return std::nullopt;
}

void ChartPanes::EvaluatePane(int pane) {
  if (!bars_ && count_ > 0) return;
  hooks_[static_cast<size_t>(pane)]->content().EvaluateAll(instrument_, bars_, count_, period_);
}

const CFormula* CycleCommonFormula(const std::vector<CIndicator*>& common, const CFormula* current, int step) {
  const int n = static_cast<int>(common.size());
  if (n < 2) return nullptr;
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (common[static_cast<size_t>(i)] == current) at = i;
  if (at < 0) return common[0];
  return common[static_cast<size_t>(((at + (step >= 0 ? 1 : -1)) % n + n) % n)];
}

void ChartPanes::EvaluateAll(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period) {
  instrument_ = instrument;
  bars_ = bars;
  count_ = count;
  period_ = period;
  for (auto& h : hooks_) h->content().EvaluateAll(instrument, bars, count, period);
}

void ChartPanes::LastBarChanged(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period) {
  EvaluateAll(instrument, bars, count, period);
}

void ChartPanes::AttachTo(ChartView& view) {
  for (int i = 0; i < view.state().paneCount; ++i)
    view.SetPaneContent(i, i < paneCount() ? hooks_[static_cast<size_t>(i)].get() : nullptr);
  view.Refresh();
}

void ChartPanes::DetachFrom(ChartView& view) const {
  for (int i = 0; i < view.state().paneCount; ++i) view.SetPaneContent(i, nullptr);
}

// --- settings ---------------------------------------------------------------

ChartViewSettings LoadViewSettings(const RegistrySettings& settings) {
  ChartViewState state;
  state.paneCount = settings.numChart;
  state.formulaList = settings.lastIndi;
  state.period = settings.period;
  state.Normalise();
  return {state, PaneSplit::FromSettings(settings, state.paneCount)};
}

void StoreViewSettings(const ChartViewState& state, const PaneSplit& split, RegistrySettings& settings) {
  settings.numChart = state.paneCount;
  settings.lastIndi = state.formulaList;
  settings.period = state.period;
  split.StoreIn(settings);
}

}  // namespace hx
