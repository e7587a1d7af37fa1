#pragma once
// The indicator content of a K-line view's panes: one IndicatorPaneHook per
// pane, built from the view state's formula list with the default formula of
// a position standing in for a name the store does not know, evaluated for
// the view's series and attached to a ChartView. Also the view's part of the
// user settings (pane count, formula list, period, pane proportions).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/registry_settings.h"
#include "chart/chart_layout.h"
#include "chart/chart_view.h"
#include "chart/condition_marks.h"
#include "chart/equity_pane.h"
#include "chart/indicator_painter.h"
#include "chart/trade_indication.h"
#include "formula/formula_objects.h"
#include "formula/formula_store.h"

namespace hx {

inline constexpr const char* kDefaultFormulaMissing = "系统缺省公式丢失，请重新安装程序！";
inline constexpr const char* kProgramErrorCaption = "程序错误";
// Formula kind of the pane formulas.
inline constexpr int kPaneFormulaKind = 0;

// A pane's formulas behind the view's content seam; owns its ChartPaneContent.
class IndicatorPaneHook : public PaneContentHook {
 public:
  explicit IndicatorPaneHook(const IndicatorColours& colours);

  ChartPaneContent& content() { return content_; }
  const ChartPaneContent& content() const { return content_; }
  void SetColours(const IndicatorColours& colours);
  // Bar whose values the title shows; -1 (cursor off): the last visible bar.
  void SetCursor(int bar) { cursor_ = bar; }
  int TitleBar() const { return cursor_ >= 0 ? cursor_ : lastVisible_; }
  // The axis lines as ticks, for an axis that accepts given ticks.
  std::vector<AxisLineTick> AxisTicks() const { return content_.AxisLineTicks(); }

  // The K-line pattern of a main pane: not drawn as lines and not part of
  // the value range; where it holds it colours the bars. None: null.
  FormulaInstance& SetPattern(const CFormula* formula, const std::vector<float>* parameters = nullptr);
  void ClearPattern() { pattern_.reset(); }
  FormulaInstance* pattern() { return pattern_.get(); }
  const FormulaInstance* pattern() const { return pattern_.get(); }
  void SetEnvironment(const FormulaEnvironment* environment);

  // The trade-system indication of a main pane: its marks and trades are
  // drawn over the bars, its name stands in the title. None: null.
  TradeIndication& SetTrade(const CTradeSystem* system, const std::vector<float>* parameters, const FeeRates& fees);
  void ClearTrade() { trade_.reset(); }
  TradeIndication* trade() { return trade_.get(); }
  const TradeIndication* trade() const { return trade_.get(); }
  int EvaluateTrade(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period,
                    const std::shared_ptr<const BarColumns>& columns = {});

  int EvaluatePattern(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period,
                      const std::shared_ptr<const BarColumns>& columns = {});

  // The condition marks of a main pane: the hit bars of a combined condition
  // with their ratings, drawn under the bars and counted in the title.
  ConditionMarks& SetCondition(const CCombineCondition& condition);
  void ClearCondition() { condition_.reset(); }
  ConditionMarks* condition() { return condition_.get(); }
  const ConditionMarks* condition() const { return condition_.get(); }
  void EvaluateCondition(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period);

  std::optional<ValueRange> Range(const KLineSeries& series, int first, int last) override;
  void Paint(Canvas& canvas, const KLineSeries& series, const TimeMapping& time, const ValueMapping& value,
             const Rect& plot) override;
  int PaintTitle(Canvas& canvas, const Rect& title, int x) override;
  std::vector<double> GivenTicks() const override;
  std::vector<Colour> BarColours(const KLineSeries& series, const KLineColours& colours) const override;

 private:
  ChartPaneContent content_;
  IndicatorColours colours_;
  std::unique_ptr<FormulaInstance> pattern_;
  std::unique_ptr<TradeIndication> trade_;
  std::unique_ptr<ConditionMarks> condition_;
  const FormulaEnvironment* environment_ = nullptr;
  int cursor_ = -1;
  int lastVisible_ = -1;
};

// A formula by upper-case name (store encoding) and kind; null when unknown.
using PaneFormulaLookup = std::function<const CFormula*(const std::string& upperName, int kind)>;
PaneFormulaLookup LookupIn(const FormulaStore& store);
// (caption, text) of a message box, UTF-8.
using PaneMessageSink = std::function<void(const std::string& caption, const std::string& text)>;
// Parameter values a formula uses in a period; none: its defaults.
using PeriodParameters = std::function<std::optional<std::vector<float>>(const CFormula& formula, int period)>;

// Upper-cases ASCII letters outside double-byte GBK characters.
std::string UpperFormulaName(const std::string& name);

class ChartPanes {
 public:
  explicit ChartPanes(const IndicatorColours& colours = IndicatorColours::From(RegistrySettings()));
  // The equity pane reads back through this object.
  ChartPanes(const ChartPanes&) = delete;
  ChartPanes& operator=(const ChartPanes&) = delete;

  // Rebuilds every pane. Returns the state the view is to be made with: the
  // pane count cut when a default formula is missing too, and the list of
  // the formulas actually placed ("K" for a main pane without one).
  ChartViewState Build(const ChartViewState& state, const PaneFormulaLookup& lookup, const PaneMessageSink& message,
                       const PeriodParameters& periodParameters = {});

  // Not owned; also given to panes built later.
  void SetEnvironment(const FormulaEnvironment* environment);
  void SetColours(const IndicatorColours& colours);

  int paneCount() const { return static_cast<int>(hooks_.size()); }
  IndicatorPaneHook& pane(int i) { return *hooks_[static_cast<size_t>(i)]; }
  const IndicatorPaneHook& pane(int i) const { return *hooks_[static_cast<size_t>(i)]; }
  // The pane's own (first) formula; null when it has none.
  const CFormula* OwnFormula(int pane) const;
  // The panes' own formulas as a formula list.
  std::string FormulaList() const;

  // Indicator commands; each returns whether anything changed. The pane is
  // evaluated again with the last series given to EvaluateAll.
  // "选择指标": the pane's own formula becomes `formula`.
  bool SetOwnFormula(int pane, const CFormula* formula);
  // "指标叠加": one more formula on the pane.
  bool AddFormula(int pane, const CFormula* formula);
  bool RemoveFormula(int pane, size_t instance);
  // A whole sub-chart; the panes below move up. The main pane stays.
  bool RemovePane(int pane);
  // New parameter values for one formula; evaluated alone (the palette
  // count continues).
  bool SetParameters(int pane, size_t instance, const std::vector<float>& values);
  // The main pane's K-line pattern ("公式系统指示" with a pattern, "取消K线模式",
  // "调整K线模式参数"); evaluated at once with the last series given.
  bool SetPattern(const CFormula* formula, const std::vector<float>* parameters = nullptr);
  bool ClearPattern();
  bool SetPatternParameters(const std::vector<float>& values);
  const FormulaInstance* pattern() const;
  // The main pane's trade-system indication ("交易指示", "删除交易指示",
  // "调整交易系统参数"); evaluated at once with the last series given.
  bool SetTradeSystem(const CTradeSystem* system, const std::vector<float>* parameters = nullptr);
  bool ClearTradeSystem();
  bool SetTradeParameters(const std::vector<float>& values);
  const TradeIndication* tradeIndication() const;
  TradeIndication* tradeIndication();
  // The main pane's condition marks; evaluated at once with the last series
  // given, and again with every later one.
  bool SetCondition(const CCombineCondition& condition);
  bool ClearCondition();
  const ConditionMarks* conditionMarks() const;
  // The fee rates (percent each way) the indication's trades deduct.
  void SetFeeRates(const FeeRates& fees);
  // The equity sub-chart of the indication's trades, in a pane the view has
  // beyond those built (see AttachTo).
  void ShowEquity(bool on) { equityShown_ = on; }
  bool equityShown() const { return equityShown_; }
  EquityPaneHook& equityPane() { return *equity_; }
  // The bar every title shows (the equity pane's too); -1: the last visible.
  void SetCursor(int bar);
  // The selected line (drawn with its marks); none clears every selection.
  void SelectLine(int pane, std::optional<IndicatorHit> hit);
  std::optional<IndicatorHit> selectedLine(int pane) const;

  // A new series, period or instrument: every formula of every pane, each
  // pane's palette from its first colour.
  void EvaluateAll(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period);
  // The newest bar changed (or one was appended). The evaluator always runs
  // over the whole series and most indicators carry state from bar to bar,
  // so this evaluates everything again, as EvaluateAll does.
  void LastBarChanged(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period);

  // Gives the view its hooks (panes beyond those built get none, but the
  // view's last one gets the equity curve while it is shown) and lets it
  // read their ranges again. The panes must outlive the attachment.
  void AttachTo(ChartView& view);
  void DetachFrom(ChartView& view) const;

 private:
  void EvaluatePane(int pane);
  void EvaluateWithColumns();

  std::vector<std::unique_ptr<IndicatorPaneHook>> hooks_;
  IndicatorColours colours_;
  FeeRates fees_;
  bool equityShown_ = false;
  std::unique_ptr<EquityPaneHook> equity_;
  const FormulaEnvironment* environment_ = nullptr;
  // What the last EvaluateAll ran on, for re-evaluating one pane.
  const InstrumentInfo* instrument_ = nullptr;
  const KLineRecord* bars_ = nullptr;
  int count_ = 0, period_ = 0;
  // The fields of those bars, extracted once for every formula of an update.
  std::shared_ptr<const BarColumns> columns_;
};

// The entry after (step 1) or before (step -1) `current` in the common
// indicators, wrapping; the first entry when `current` is not listed; null
// when the list has fewer than two entries.
const CFormula* CycleCommonFormula(const std::vector<CIndicator*>& common, const CFormula* current, int step);

// What a K-line view takes from the settings when it is created.
struct ChartViewSettings {
  ChartViewState state;
  PaneSplit split;
};
// "NumChart" as the pane count, "LastIndi" as the formula list (left empty by
// the settings reader when "NumChart" was absent, giving the default list),
// "Period", and the proportions of "ChartSplitPos" for that pane count.
ChartViewSettings LoadViewSettings(const RegistrySettings& settings);
// The same values back, for the next SaveViewSettings to write.
void StoreViewSettings(const ChartViewState& state, const PaneSplit& split, RegistrySettings& settings);

}  // namespace hx
