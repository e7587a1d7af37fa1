/*
 * Builds and drives the indicator panes of the K-line chart. One IndicatorPaneHook per pane owns
 * that pane's formula content plus an optional pattern, trade system and condition marks, which
 * ChartPanes sets only on the main pane. The hook paints these over the bars and draws its title.
 * ChartPanes builds the hooks from a view state and a formula lookup, and keeps the last
 * instrument, bars, count and period so that each edit can re-evaluate at once. It hands the hooks
 * to a ChartView through AttachTo. EvaluateAll and LastBarChanged prepare the shared bar columns
 * before every hook evaluates, and the settings functions load and store the view state and split.
 */
#include "chart/chart_panes.h"

#include <algorithm>
#include <utility>

namespace hx {

// Returns the values of the content's axis-line ticks, in the content's order.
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
  // Content is painted first, so trade lines and marks are drawn over the indicator lines.
  content_.Paint(canvas, time, value, colours_, &series, plot);
  // Trades are painted only when a trade system is set and its evaluation reported no error.
  if (trade_ && trade_->system() && trade_->error() == 0) {
    // The trades under the marks that open and close them.
    PaintTradeLines(canvas, series, trade_->trades(), time, value, colours_.up, colours_.down);
    PaintTradeSignals(canvas, series, trade_->marks(), *trade_->system(), time, value, colours_.back);
  }
  if (condition_)
    PaintConditionMarks(canvas, series, condition_->hitBars(), condition_->barMarks(), time, value,
                        ConditionMarkColours{colours_.up, colours_.down, colours_.text, colours_.back});
}

// Replaces any previous pattern and hands it the current environment at once.
FormulaInstance& IndicatorPaneHook::SetPattern(const CFormula* formula, const std::vector<float>* parameters) {
  pattern_ = std::make_unique<FormulaInstance>(formula, parameters);
  pattern_->SetEnvironment(environment_);
  return *pattern_;
}

// Every held part gets the new environment, so later evaluations use it.
void IndicatorPaneHook::SetEnvironment(const FormulaEnvironment* environment) {
  environment_ = environment;
  content_.SetEnvironment(environment);
  if (pattern_) pattern_->SetEnvironment(environment);
  if (trade_) trade_->SetEnvironment(environment);
  // Its evaluator takes the environment when made.
  if (condition_) condition_ = std::make_unique<ConditionMarks>(condition_->condition(), environment);
}

TradeIndication& IndicatorPaneHook::SetTrade(const CTradeSystem* system, const std::vector<float>* parameters,
                                             const FeeRates& fees) {
  // Replaces any previous trade system; the new one takes the environment and the fee rates held
  // now.
  trade_ = std::make_unique<TradeIndication>(system, parameters);
  trade_->SetEnvironment(environment_);
  trade_->SetFees(fees);
  return *trade_;
}

int IndicatorPaneHook::EvaluateTrade(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period,
                                     const std::shared_ptr<const BarColumns>& columns) {
  // Returns 0 when no trade system is set.
  return trade_ ? trade_->Evaluate(instrument, bars, count, period, columns) : 0;
}

ConditionMarks& IndicatorPaneHook::SetCondition(const CCombineCondition& condition) {
  condition_ = std::make_unique<ConditionMarks>(condition, environment_);
  return *condition_;
}

void IndicatorPaneHook::EvaluateCondition(const InstrumentInfo* instrument, const KLineRecord* bars, int count,
                                          int period) {
  if (condition_) condition_->Evaluate(instrument, bars, count, period);
}

int IndicatorPaneHook::EvaluatePattern(const InstrumentInfo* instrument, const KLineRecord* bars, int count,
                                       int period, const std::shared_ptr<const BarColumns>& columns) {
  if (!pattern_) return 0;
  // Its own colour count: a pattern never shifts the indicators' palette.
  int counter = 0;
  return pattern_->Evaluate(instrument, bars, count, period, colours_.palette, counter, columns);
}

std::vector<Colour> IndicatorPaneHook::BarColours(const KLineSeries& series, const KLineColours& colours) const {
  // No colours are returned when there is no pattern or its evaluation failed.
  if (!pattern_ || pattern_->error != 0) return {};
  return PatternBarColours(*pattern_, series, colours);
}

// Draws the title pieces left to right from x, 3 pixels apart. The pattern comes first, then the
// trade texts, then the condition text, then each formula's values for TitleBar(). The returned x
// tells a caller where the title ended.
int IndicatorPaneHook::PaintTitle(Canvas& canvas, const Rect& title, int x) {
  if (pattern_) {
    // The pattern's mark in the colour it gives the bars, then its name.
    Colour mark = colours_.text;
    // The mark takes the colour of the first painter that is not a drawing, falling back to the
    // text colour.
    for (const LinePainter& p : pattern_->painters)
      if (!p.IsDrawing()) {
        mark = p.colour;
        break;
      }
    // The marker size is half the title height less 2, at least 2, so a 16-pixel title gives 6.
    const int h = std::max(2, (title.bottom - title.top) / 2 - 2);
    DrawMarker(canvas, 13, x + h, (title.top + title.bottom) / 2, h, h, mark, 1, true, colours_.back);
    x += 2 * h + 4;
    std::vector<FormulaInstance::TitlePiece> pieces = pattern_->TitlePieces(-1, colours_.text);
    if (const std::string error = pattern_->ErrorText(); !error.empty()) pieces.push_back({error, colours_.text});
    for (const FormulaInstance::TitlePiece& piece : pieces) {
      canvas.SetTextColour(piece.colour);
      canvas.Text({x, title.top}, piece.text, kAlignLeft | kAlignTop);
      x += canvas.MeasureText(piece.text).width + 3;
    }
  }
  if (trade_) {
    // Empty texts are skipped so they add no gap.
    for (const std::string& text : {trade_->TitleText(), trade_->ErrorText()}) {
      if (text.empty()) continue;
      canvas.SetTextColour(colours_.text);
      canvas.Text({x, title.top}, text, kAlignLeft | kAlignTop);
      x += canvas.MeasureText(text).width + 3;
    }
  }
  if (condition_) {
    const std::string text = condition_->TitleText();
    canvas.SetTextColour(colours_.text);
    canvas.Text({x, title.top}, text, kAlignLeft | kAlignTop);
    x += canvas.MeasureText(text).width + 3;
  }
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
  // Upper-cases ASCII letters only. A byte in 0x81..0xFE begins a two-byte character, and the byte
  // after it is left untouched.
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
  // The returned function holds a reference to store, so the store must outlive it.
  return [&store](const std::string& upperName, int kind) -> const CFormula* { return store.Find(upperName, kind); };
}

// --- all panes --------------------------------------------------------------

ChartPanes::ChartPanes(const IndicatorColours& colours)
    : colours_(colours),
      equity_(std::make_unique<EquityPaneHook>(
          [this]() -> const std::vector<float>* {
            // The equity pane asks for the curve each time, so it follows whatever trade system
            // the main pane holds then. It gets null when there is none.
            const TradeIndication* t = tradeIndication();
            return t ? &t->equity() : nullptr;
          },
          colours)) {}

void ChartPanes::SetEnvironment(const FormulaEnvironment* environment) {
  environment_ = environment;
  // The equity hook is not in hooks_ and gets no environment here.
  for (auto& h : hooks_) h->SetEnvironment(environment);
}

void ChartPanes::SetColours(const IndicatorColours& colours) {
  colours_ = colours;
  equity_->SetColours(colours);
  for (auto& h : hooks_) h->SetColours(colours);
}

// Rebuilds every hook from the normalised state. Each pane takes its named formula, or failing
// that the default list's formula at the same position. The first pane lacking both ends the
// build, keeping only the panes built so far. The returned state is read back from the hooks, so
// its paneCount and formulaList may differ from the request.
ChartViewState ChartPanes::Build(const ChartViewState& requested, const PaneFormulaLookup& lookup,
                                 const PaneMessageSink& message, const PeriodParameters& periodParameters) {
  ChartViewState state = requested;
  state.Normalise();
  const std::vector<std::string> names = SplitFormulaList(state.formulaList);
  const std::vector<std::string> defaults = SplitFormulaList(kDefaultFormulaList);
  auto find = [&](const std::string& name) -> const CFormula* {
    return name.empty() || !lookup ? nullptr : lookup(UpperFormulaName(name), kPaneFormulaKind);
  };

  // Dropping the old hooks also drops their patterns, trades and conditions.
  hooks_.clear();
  for (int i = 0; i < state.paneCount; ++i) {
    const size_t k = static_cast<size_t>(i);
    const std::string name = k < names.size() ? names[k] : "";
    auto hook = std::make_unique<IndicatorPaneHook>(colours_);
    hook->SetEnvironment(environment_);
    // A main pane named "K" shows only bars and gets no formula.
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
    // Per-period parameters are used when the caller supplies them; otherwise none are passed.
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
  // A pane's own formula is its first instance.
  return c.size() > 0 ? c.at(0).formula : nullptr;
}

std::string ChartPanes::FormulaList() const {
  std::string list;
  for (int i = 0; i < paneCount(); ++i) {
    const CFormula* f = OwnFormula(i);
    // A main pane without a formula is written as "K" and a formula-less sub pane as an empty
    // name, each followed by ';'. This matches what SplitFormulaList and Build read back.
    list += f ? f->name : (i == 0 ? "K" : "");
    list += ";";
  }
  return list;
}

bool ChartPanes::SetOwnFormula(int pane, const CFormula* formula) {
  if (pane < 0 || pane >= paneCount() || !formula) return false;
  // Instance 0 is replaced and the pane is re-evaluated with the stored bars.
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
  // The main pane cannot be removed.
  if (pane < 1 || pane >= paneCount()) return false;
  hooks_.erase(hooks_.begin() + pane);
  return true;
}

bool ChartPanes::SetParameters(int pane, size_t instance, const std::vector<float>& values) {
  if (pane < 0 || pane >= paneCount()) return false;
  ChartPaneContent& c = hooks_[static_cast<size_t>(pane)]->content();
  if (instance >= c.size()) return false;
  FormulaInstance& f = c.at(instance);
  // Only as many values as both lists hold are copied. Extra values are ignored, and parameters
  // without a value keep theirs.
  for (size_t i = 0; i < values.size() && i < f.parameterValues.size(); ++i) f.parameterValues[i] = values[i];
  // Only this instance is re-evaluated, and only when bars are held.
  if (bars_) c.EvaluateOne(instance, instrument_, bars_, count_, period_);
  return true;
}

bool ChartPanes::SetPattern(const CFormula* formula, const std::vector<float>* parameters) {
  if (paneCount() == 0 || !formula) return false;
  hooks_[0]->SetPattern(formula, parameters);
  // Evaluates at once when bars are held or the series is empty; otherwise evaluation waits for
  // the next EvaluateAll.
  if (bars_ || count_ == 0) hooks_[0]->EvaluatePattern(instrument_, bars_, count_, period_);
  return true;
}

bool ChartPanes::ClearPattern() {
  if (paneCount() == 0 || !hooks_[0]->pattern()) return false;
  hooks_[0]->ClearPattern();
  return true;
}

bool ChartPanes::SetPatternParameters(const std::vector<float>& values) {
  FormulaInstance* p = paneCount() > 0 ? hooks_[0]->pattern() : nullptr;
  if (!p) return false;
  for (size_t i = 0; i < values.size() && i < p->parameterValues.size(); ++i) p->parameterValues[i] = values[i];
  if (bars_ || count_ == 0) hooks_[0]->EvaluatePattern(instrument_, bars_, count_, period_);
  return true;
}

const FormulaInstance* ChartPanes::pattern() const { return paneCount() > 0 ? hooks_[0]->pattern() : nullptr; }

bool ChartPanes::SetTradeSystem(const CTradeSystem* system, const std::vector<float>* parameters) {
  if (paneCount() == 0 || !system) return false;
  hooks_[0]->SetTrade(system, parameters, fees_);
  if (bars_ || count_ == 0) hooks_[0]->EvaluateTrade(instrument_, bars_, count_, period_);
  return true;
}

bool ChartPanes::ClearTradeSystem() {
  if (paneCount() == 0 || !hooks_[0]->trade()) return false;
  hooks_[0]->ClearTrade();
  return true;
}

bool ChartPanes::SetTradeParameters(const std::vector<float>& values) {
  TradeIndication* t = tradeIndication();
  if (!t) return false;
  std::vector<float>& p = t->instance().parameterValues;
  for (size_t i = 0; i < values.size() && i < p.size(); ++i) p[i] = values[i];
  if (bars_ || count_ == 0) hooks_[0]->EvaluateTrade(instrument_, bars_, count_, period_);
  return true;
}

bool ChartPanes::SetCondition(const CCombineCondition& condition) {
  if (paneCount() == 0) return false;
  hooks_[0]->SetCondition(condition);
  if (bars_ || count_ == 0) hooks_[0]->EvaluateCondition(instrument_, bars_, count_, period_);
  return true;
}

bool ChartPanes::ClearCondition() {
  if (paneCount() == 0 || !hooks_[0]->condition()) return false;
  hooks_[0]->ClearCondition();
  return true;
}

const ConditionMarks* ChartPanes::conditionMarks() const {
  return paneCount() > 0 ? hooks_[0]->condition() : nullptr;
}

const TradeIndication* ChartPanes::tradeIndication() const { return paneCount() > 0 ? hooks_[0]->trade() : nullptr; }
TradeIndication* ChartPanes::tradeIndication() { return paneCount() > 0 ? hooks_[0]->trade() : nullptr; }

void ChartPanes::SetCursor(int bar) {
  // The equity hook is kept apart from hooks_, so it gets the cursor separately.
  for (auto& h : hooks_) h->SetCursor(bar);
  equity_->SetCursor(bar);
}

void ChartPanes::SetFeeRates(const FeeRates& fees) {
  fees_ = fees;
  // The fees are kept for trade systems set later, as well as passed to the current one.
  if (TradeIndication* t = tradeIndication()) t->SetFees(fees);
}

void ChartPanes::SelectLine(int pane, std::optional<IndicatorHit> hit) {
  // Every line in every pane is reset, so only the hit line in the given pane ends up selected. An
  // empty hit clears them all.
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
  // Returns the first selected line found, by instance and then by line.
  for (size_t i = 0; i < c.size(); ++i)
    for (size_t l = 0; l < c.at(i).painters.size(); ++l)
      if (c.at(i).painters[l].selected) return IndicatorHit{i, l};
  return std::nullopt;
}

void ChartPanes::EvaluatePane(int pane) {
  // Bars are needed unless the series is empty.
  if (!bars_ && count_ > 0) return;
  hooks_[static_cast<size_t>(pane)]->content().EvaluateAll(instrument_, bars_, count_, period_);
}

// Steps to the next entry (step >= 0) or the previous one, wrapping around; with 4 entries,
// stepping back from index 0 gives index 3. A current formula not in the list yields the first
// entry, and fewer than 2 entries yield none.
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
  // The columns are extracted once and shared by every hook's evaluation.
  columns_ = ExtractBarColumns(bars, count);
  EvaluateWithColumns();
}

void ChartPanes::EvaluateWithColumns() {
  // Each hook evaluates its content, pattern, trade system and condition in turn; the parts a hook
  // lacks return at once.
  for (auto& h : hooks_) {
    h->content().EvaluateAll(instrument_, bars_, count_, period_, columns_);
    h->EvaluatePattern(instrument_, bars_, count_, period_, columns_);
    h->EvaluateTrade(instrument_, bars_, count_, period_, columns_);
    h->EvaluateCondition(instrument_, bars_, count_, period_);
  }
}

void ChartPanes::LastBarChanged(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period) {
  // Only when the same pointer, count, period and instrument come back is the last bar's column
  // entry updated in place. Any other change re-extracts all the columns.
  const bool sameSeries = bars == bars_ && count == count_ && period == period_ && instrument == instrument_;
  instrument_ = instrument;
  bars_ = bars;
  count_ = count;
  period_ = period;
  if (sameSeries && count > 0)
    UpdateBarColumns(columns_, bars, count, count - 1);
  else
    columns_ = ExtractBarColumns(bars, count);
  EvaluateWithColumns();
}

void ChartPanes::AttachTo(ChartView& view) {
  // Panes beyond the hooks get no content. The exception is that, while the equity pane is shown,
  // the view's last pane takes the equity hook when no indicator hook fills it.
  for (int i = 0; i < view.state().paneCount; ++i) {
    PaneContentHook* hook = i < paneCount() ? hooks_[static_cast<size_t>(i)].get() : nullptr;
    if (equityShown_ && i >= paneCount() && i == view.state().paneCount - 1) hook = equity_.get();
    view.SetPaneContent(i, hook);
  }
  view.Refresh();
}

void ChartPanes::DetachFrom(ChartView& view) const {
  for (int i = 0; i < view.state().paneCount; ++i) view.SetPaneContent(i, nullptr);
}

// --- settings ---------------------------------------------------------------

ChartViewSettings LoadViewSettings(const RegistrySettings& settings) {
  // The registry values go through Normalise, and the split is then read for the normalised pane
  // count.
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
  // The split is written to the row for its own pane count.
  split.StoreIn(settings);
}

}  // namespace hx
