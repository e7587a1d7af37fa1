#pragma once
// What the option information panel computes and shows for the selected
// strike row: theoretical prices, Greeks and implied volatilities of the
// call and the put. The panel window draws these values; it computes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options/option_chain.h"

namespace hx {

struct OptionPanelSide {
  float price = 0, delta = 0, theta = 0, vega = 0, rho = 0;
  std::optional<float> ivPct = 0.0f;  // percent; none: shown empty
};

struct OptionPanelState {
  const OptionChain* chain = nullptr;
  int row = -1;  // index into chain->rows
  float S = 0, K = 0, sigmaPct = 0, T = 0, ratePct = 0;
  OptionPanelSide call, put;
  float gamma = 0;     // one for both sides
  std::string title;   // GBK: "%s %0.*f", underlying name and the strike
};

// A new selection from the document. False, and nothing changes, when it is
// the panel's own; otherwise the panel takes it with every price, Greek and
// implied volatility 0 (and then watches, requests and computes).
bool SelectPanelRow(OptionPanelState& state, const OptionChain* chain, int row);
// The selected row, or none when the selection is outside the chain.
const StrikeRow* PanelRow(const OptionPanelState& state);
// The inputs a new selection fixes: T = YearsToExpiry (at `now`), sigma% =
// HistoricalVolatility ("年波动率计算" = `volatilityDays`), r% = `ratePct`
// ("年无风险利率"). Day history arriving later renews sigma% alone.
void PreparePanel(OptionPanelState& state, int64_t now, float volatilityDays, float ratePct);
// Prices the row from the live quotes: S the underlying's last price, or its
// previous settlement when the last is not above 0; K the strike. The title
// is always formed; with S, K or T not above 0 the values stay as they are.
// Uses state.T, state.sigmaPct and state.ratePct as set by the caller
// (YearsToExpiry, HistoricalVolatility, "年无风险利率").
void ComputeOptionPanel(OptionPanelState& state);

// One value line of the panel: label, call column, put column (UTF-8).
struct OptionPanelLine {
  std::string label, call, put;
};
// "理论价" (%0.2f), "Delta", "Gamma" (call column only), "Theta", "Vega",
// "Rho", "IV" (%0.4f; an implied volatility without value is empty).
std::vector<OptionPanelLine> OptionPanelValueLines(const OptionPanelState& state);
// The header line's strike: "%0.*f" with the underlying's price decimals.
std::string OptionPanelStrikeText(const OptionPanelState& state);
// The volatility at the underlying line: "%0.2f".
std::string OptionPanelVolatilityText(const OptionPanelState& state);

}  // namespace hx
