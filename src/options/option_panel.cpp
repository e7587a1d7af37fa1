/*
 * Feeds the option panel from a selected strike row. SelectPanelRow takes the row and clears old
 * results, and PreparePanel fixes time to expiry, historical volatility and the rate.
 * ComputeOptionPanel then prices the row's call and put with the Black model from live quotes. The
 * text functions only format the stored state, so they show whatever the last computation left.
 */
#include "options/option_panel.h"

#include <cstdio>

#include "marketdata/instrument.h"
#include "options/black_model.h"
#include "options/option_expiry.h"
#include "options/volatility.h"

namespace hx {
namespace {

std::string Format(const char* fmt, auto... args) {
  char buf[128];
  // snprintf cuts output past 127 characters instead of writing beyond the buffer.
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

int Decimals(const OptionPanelState& s) {
  return s.chain && s.chain->underlying ? s.chain->underlying->decimals : 0;
}

// The option's own last price, or 0 when the row has no such option.
float LastPrice(const OptionEntry* e) { return e && e->instrument ? e->instrument->quote[kFieldLast] : 0; }

}  // namespace

bool SelectPanelRow(OptionPanelState& state, const OptionChain* chain, int row) {
  // Reselecting the current row keeps its computed values.
  if (state.chain == chain && state.row == row) return false;
  state.chain = chain;
  state.row = row;
  // Clearing here keeps the previous row's values from showing under the new one.
  state.call = OptionPanelSide{};
  state.put = OptionPanelSide{};
  state.gamma = 0;
  return true;
}

void PreparePanel(OptionPanelState& state, int64_t now, float volatilityDays, float ratePct) {
  // Must run after SelectPanelRow and before ComputeOptionPanel, which reads T, sigmaPct and
  // ratePct.
  state.T = YearsToExpiry(state.chain, state.row, now);
  state.sigmaPct = HistoricalVolatility(state.chain, volatilityDays);
  state.ratePct = ratePct;
}

const StrikeRow* PanelRow(const OptionPanelState& state) {
  if (!state.chain || state.row < 0 || state.row >= static_cast<int>(state.chain->rows.size())) return nullptr;
  return &state.chain->rows[static_cast<size_t>(state.row)];
}

void ComputeOptionPanel(OptionPanelState& state) {
  const StrikeRow* row = PanelRow(state);
  if (!row || !state.chain->underlying) return;
  const InstrumentInfo& u = *state.chain->underlying;
  state.S = u.quote[kFieldLast] > 0 ? u.quote[kFieldLast] : u.quote[kFieldPrevSettle];
  state.K = row->strike;
  state.title = std::string(u.Name()) + Format(" %0.*f", static_cast<int>(u.decimals), static_cast<double>(state.K));
  // Written as !(x > 0) so NaN inputs also stop here, leaving the values cleared by the selection.
  if (!(state.S > 0) || !(state.K > 0) || !(state.T > 0)) return;
  // Percent inputs become fractions, e.g. sigma% 25 gives 0.25.
  const float sigma = state.sigmaPct * 0.01f, rate = state.ratePct * 0.01f;
  const BlackGreeks g = BlackModel(state.S, state.K, sigma, rate, state.T);
  auto iv = [&](float market, OptionSide side) -> std::optional<float> {
    std::optional<float> v = ImpliedVolatility(market, state.S, state.K, sigma, rate, state.T, side);
    // The solver's fraction is scaled to percent; an empty result stays empty and shows blank.
    if (v) *v *= 100.0f;
    return v;
  };
  state.call = {g.call, g.deltaCall, g.thetaCall, g.vega, g.rhoCall, iv(LastPrice(row->call), OptionSide::kCall)};
  state.put = {g.put, g.deltaPut, g.thetaPut, g.vega, g.rhoPut, iv(LastPrice(row->put), OptionSide::kPut)};
  // Gamma is the same for call and put, so it is stored once.
  state.gamma = g.gamma;
}

std::vector<OptionPanelLine> OptionPanelValueLines(const OptionPanelState& s) {
  auto f4 = [](float v) { return Format("%0.4f", static_cast<double>(v)); };
  auto iv = [&](const std::optional<float>& v) { return v ? f4(*v) : std::string(); };
  return {
      {"理论价", Format("%0.2f", static_cast<double>(s.call.price)), Format("%0.2f", static_cast<double>(s.put.price))},
      {"Delta", f4(s.call.delta), f4(s.put.delta)},
      {"Gamma", f4(s.gamma), ""},
      {"Theta", f4(s.call.theta), f4(s.put.theta)},
      {"Vega", f4(s.call.vega), f4(s.put.vega)},
      {"Rho", f4(s.call.rho), f4(s.put.rho)},
      {"IV", iv(s.call.ivPct), iv(s.put.ivPct)},
  };
}

std::string OptionPanelStrikeText(const OptionPanelState& s) {
  return Format("%0.*f", Decimals(s), static_cast<double>(s.K));
}

std::string OptionPanelVolatilityText(const OptionPanelState& s) {
  return Format("%0.2f", static_cast<double>(s.sigmaPct));
}

}  // namespace hx
