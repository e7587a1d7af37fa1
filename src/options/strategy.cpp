/*
 * Builds option strategies from a chain and simulates their profit at expiry. A StrategyTemplate
 * names an outlook, one or two leg kinds and a row relation. BuildCombinations walks the chain's
 * rows to pair legs, and MakeSimulationSetup turns a chosen pair into legs priced at the ask or
 * bid. SetSimulation validates them, runs FindBreakEvens before FindRanges, which widens the range
 * around the break-evens, and starts the read-out at the range's left end; MouseAt and PriceAtX
 * map pixel columns to prices across that range.
 */
#include "options/strategy.h"

#include <algorithm>
#include <cmath>

#include "base/gbk.h"
#include "marketdata/instrument.h"

namespace hx {

std::string LegKindText(int32_t kind) {
  switch (kind) {
    case kLegBuyCall: return "买入看涨期权";
    case kLegSellCall: return "卖出看涨期权";
    case kLegBuyPut: return "买入看跌期权";
    case kLegSellPut: return "卖出看跌期权";
    default: return "套利操作";
  }
}

const std::vector<std::string>& OutlookNames() {
  static const std::vector<std::string> names = {"牛市", "熊市", "盘整", "突破"};
  return names;
}

const std::vector<StrategyTemplate>& StrategyTemplates() {
  // Fields: index, name, outlook, leg 1, leg 2, relation. Entry 2 means outlook 0, buy a call and
  // sell a call on a row above. One-leg entries have leg 2 = 0.
  static const std::vector<StrategyTemplate> table = {
      {0, "买入看涨期权", 0, 1, 0, 0},      {1, "卖出看跌期权", 0, 4, 0, 0},
      {2, "看涨期权垂直套利", 0, 1, 2, 1},  {3, "看跌期权垂直套利", 0, 3, 4, 1},
      {4, "买入看跌期权", 1, 3, 0, 0},      {5, "卖出看涨期权", 1, 2, 0, 0},
      {6, "看涨期权垂直套利", 1, 1, 2, 3},  {7, "看跌期权垂直套利", 1, 3, 4, 3},
      {8, "空头跨式套利", 2, 2, 4, 2},      {9, "空头宽跨式套利", 2, 2, 4, 3},
      {10, "多头跨式套利", 3, 1, 3, 2},     {11, "多头宽跨式套利", 3, 1, 3, 3},
  };
  return table;
}

std::vector<int32_t> StrategiesForOutlook(int32_t outlook) {
  std::vector<int32_t> out;
  for (const StrategyTemplate& t : StrategyTemplates())
    if (t.outlook == outlook) out.push_back(t.index);
  return out;
}

namespace {

bool IsCallKind(int32_t kind) { return kind == kLegBuyCall || kind == kLegSellCall; }
bool IsLegKind(int32_t kind) { return kind >= kLegBuyCall && kind <= kLegSellPut; }

const OptionEntry* SideOf(const StrikeRow& row, int32_t kind) { return IsCallKind(kind) ? row.call : row.put; }

// i indexes leg 1's row and j leg 2's; rows ascend by strike, so kRowAbove puts leg 2 at a higher
// strike.
bool Related(int32_t relation, size_t i, size_t j) {
  switch (relation) {
    case kRowAbove: return i < j;
    case kSameRow: return i == j;
    case kRowBelow: return j < i;
    // kAnyRows and unknown relations pair every row, including i with itself.
    default: return true;
  }
}

}  // namespace

float LegPrice(const OptionEntry* option, int32_t kind) {
  if (!option || !option->instrument) return 0;
  const bool buying = kind == kLegBuyCall || kind == kLegBuyPut;
  return option->instrument->quote[buying ? kFieldAsk1 : kFieldBid1];
}

std::vector<LegPair> BuildCombinations(const OptionChain* chain, const StrategyTemplate& strategy, bool filter) {
  std::vector<LegPair> out;
  // A first leg that is no leg kind yields no combinations.
  if (!chain || !IsLegKind(strategy.leg1)) return out;
  const auto& rows = chain->rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    const OptionEntry* a = SideOf(rows[i], strategy.leg1);
    if (!a) continue;
    // Leg 1's price test is done once per row and reused for every leg-2 row.
    const bool aPriced = LegPrice(a, strategy.leg1) > 0;
    if (!IsLegKind(strategy.leg2)) {
      if (!filter || aPriced)
        out.push_back({a, strategy.leg1, nullptr, 0, static_cast<int32_t>(i), -1});
      continue;
    }
    // Every pair of rows is tested, so the work grows with the square of the row count.
    for (size_t j = 0; j < rows.size(); ++j) {
      if (!Related(strategy.relation, i, j)) continue;
      const OptionEntry* b = SideOf(rows[j], strategy.leg2);
      if (!b) continue;
      if (filter && !(aPriced && LegPrice(b, strategy.leg2) > 0)) continue;
      out.push_back({a, strategy.leg1, b, strategy.leg2, static_cast<int32_t>(i), static_cast<int32_t>(j)});
    }
  }
  return out;
}

std::string LegCellText(const OptionEntry* option, int32_t kind) {
  if (!option || !option->instrument) return {};
  return LegKindText(kind) + GbkToUtf8(option->instrument->Name());
}

SimulationSetup MakeSimulationSetup(const OptionChain& chain, const StrategyTemplate& strategy, const LegPair& pair) {
  SimulationSetup s;
  s.strategyName = strategy.name;
  // Premium decimals come from the first leg's option only.
  s.premiumDecimals = pair.leg1 && pair.leg1->instrument ? pair.leg1->instrument->decimals : 0;
  s.priceDecimals = chain.underlying ? chain.underlying->decimals : 0;
  auto add = [&](const OptionEntry* e, int32_t kind, int32_t row, Rgb color) {
    // A missing option or a row outside the chain adds no leg, so a pair can give one leg or none.
    if (!e || row < 0 || row >= static_cast<int32_t>(chain.rows.size())) return;
    s.legs.push_back({kind, chain.rows[static_cast<size_t>(row)].strike, LegPrice(e, kind), color});
  };
  add(pair.leg1, pair.kind1, pair.row1, kLeg1Color);
  add(pair.leg2, pair.kind2, pair.row2, kLeg2Color);
  return s;
}

double LegExpiryProfit(const SimulationLeg& leg, double x) {
  const double K = leg.strike, c = leg.premium;
  switch (leg.kind) {
    // Example with K 100 and premium 5: buying a call gives -5 at 90 and 5 at 110; selling a put
    // gives -5 at 90 and 5 at 110.
    case kLegBuyCall: return x < K ? -c : x - K - c;
    case kLegSellCall: return x < K ? c : K + c - x;
    case kLegBuyPut: return x < K ? K - c - x : -c;
    case kLegSellPut: return x < K ? x + c - K : c;
    default: return 0;
  }
}

double ExpiryProfit(const std::vector<SimulationLeg>& legs, double price) {
  double sum = 0;
  for (const SimulationLeg& leg : legs) sum += LegExpiryProfit(leg, price);
  return sum;
}

double RoundToDecimals(double v, int n) {
  // A negative n rounds to tens and beyond: n -1 turns 123 into 12.3, rounds to 12, then gives
  // 120.
  const double scale = n >= 0 ? std::pow(10.0, n) : std::pow(0.1, -n);
  return std::round(v * scale) / scale;  // std::round: half away from zero
}

void Simulation::SetSimulation(const SimulationSetup& setup) {
  setup_ = setup;
  // Legs beyond kMaxSimulationLegs are dropped before validation.
  if (setup_.legs.size() > static_cast<size_t>(kMaxSimulationLegs)) setup_.legs.resize(kMaxSimulationLegs);
  error_.clear();
  breakEvens_.clear();
  readPrice_ = readResult_ = 0;
  lowest_ = highest_ = plusY_ = 0;
  // Validation stops at the first bad leg, checking its premium before its strike, so only one
  // message is kept.
  for (const SimulationLeg& leg : setup_.legs) {
    // Written so that NaN fails too.
    if (!(leg.premium > 0 && leg.premium <= 1.0e15)) {
      error_ = "权利金不正确!";
      break;
    }
    if (!(leg.strike > 0 && leg.strike <= 1.0e15)) {
      error_ = "价格不正确!";
      break;
    }
  }
  if (error_.empty() && (setup_.premiumDecimals < -4 || setup_.premiumDecimals > 4 || setup_.priceDecimals < -4 ||
                         setup_.priceDecimals > 4))
    error_ = "精度设置超出范围!";
  // Any error clears the legs, and with no legs the ranges and read-out stay 0.
  if (!error_.empty()) setup_.legs.clear();
  if (setup_.legs.empty()) return;
  FindBreakEvens();
  FindRanges();
  readPrice_ = RoundToDecimals(lowest_, setup_.priceDecimals);
  readResult_ = ExpiryProfit(setup_.legs, readPrice_);
}

void Simulation::FindBreakEvens() {
  std::vector<double> xs;
  for (const SimulationLeg& leg : setup_.legs) xs.push_back(leg.strike);
  std::sort(xs.begin(), xs.end());
  // One price unit, e.g. 0.1 with one price decimal. The strikes are padded by 100 units on each
  // side so the outer slopes are sampled.
  const double unit = std::pow(10.0, -setup_.priceDecimals);
  xs.insert(xs.begin(), xs.front() - 100 * unit);
  xs.push_back(xs.back() + 100 * unit);
  std::vector<double> rs;
  // Expiry profit is linear between strikes, so each neighbouring pair of sample points bounds one
  // straight piece.
  for (double x : xs) rs.push_back(ExpiryProfit(setup_.legs, x));
  const size_t pairs = xs.size() - 1;
  for (size_t k = 0; k < pairs; ++k) {
    const double x1 = xs[k], x2 = xs[k + 1], r1 = rs[k], r2 = rs[k + 1];
    if (r1 == 0 && r2 == 0) continue;
    if (r1 * r2 <= 0) {
      // Linear interpolation where the sign changes: x1 100, r1 -5, x2 110, r2 5 gives 110 - 5 *
      // 10 / 10 = 105.
      breakEvens_.push_back(x2 - std::fabs(r2) * (x2 - x1) / (std::fabs(r1) + std::fabs(r2)));
      continue;
    }
    // A piece with the same sign at both ends and a flat slope, at one decimal past the premium's,
    // has no zero.
    if (RoundToDecimals(r1 - r2, setup_.premiumDecimals + 1) == 0) continue;
    if (std::fabs(r2) == std::fabs(r1)) continue;  // parallel to the zero line
    // This is where the line through both points crosses zero, kept only beyond the outer sample
    // points. For example x1 90, r1 5, x2 100, r2 15 gives (1350 - 500) / 10 = 85 on the first
    // piece.
    const double t = (std::fabs(r2) * x1 - std::fabs(r1) * x2) / (std::fabs(r2) - std::fabs(r1));
    if (k == 0 && t < x1) breakEvens_.push_back(t);
    else if (k == pairs - 1 && t > x2) breakEvens_.push_back(t);
  }
}

void Simulation::FindRanges() {
  const auto& legs = setup_.legs;
  double maxPremium = 0;
  for (const SimulationLeg& leg : legs) maxPremium = std::max(maxPremium, std::fabs(leg.premium));
  // With one leg, the range is the strike plus or minus twice its premium, e.g. 100 and 5 give 90
  // to 110.
  if (legs.size() == 1) {
    lowest_ = legs[0].strike - 2 * legs[0].premium;
    highest_ = legs[0].strike + 2 * legs[0].premium;
  } else {
    double lo = legs[0].strike, hi = legs[0].strike;
    double loStrike = lo, hiStrike = hi;
    for (const SimulationLeg& leg : legs) {
      loStrike = std::min(loStrike, leg.strike);
      hiStrike = std::max(hiStrike, leg.strike);
    }
    lo = loStrike;
    hi = hiStrike;
    bool outside = false;
    for (double b : breakEvens_) {
      lo = std::min(lo, b);
      hi = std::max(hi, b);
      if (b < loStrike || b > hiStrike) outside = true;
    }
    // A span that rounds to zero, with strikes and break-evens at one price, falls back to twice
    // the largest premium around leg 1's strike.
    if (RoundToDecimals(hi - lo, setup_.priceDecimals + 1) == 0) {
      lowest_ = legs[0].strike - 2 * maxPremium;
      highest_ = legs[0].strike + 2 * maxPremium;
    } else {
      // A break-even outside the strikes already widens the span, so the margin is small. For
      // example, strikes 100 and 110 with break-even 105 give margin 15 and a range of 85 to 125.
      const double margin = (hi - lo) * (outside ? 0.2 : 1.5);
      lowest_ = lo - margin;
      highest_ = hi + margin;
    }
  }
  double d = maxPremium;
  for (const SimulationLeg& leg : legs) d = std::max(d, std::fabs(ExpiryProfit(legs, leg.strike)));
  // The y range is half again the largest of any premium and the absolute profit at each strike.
  plusY_ = 1.5 * d;
}

void Simulation::MouseAt(int x, int plotLeft, int plotWidth) {
  if (setup_.legs.empty() || plotWidth <= 0) return;
  readPrice_ = RoundToDecimals(PriceAtX(x, plotLeft, plotWidth), setup_.priceDecimals);
  readResult_ = ExpiryProfit(setup_.legs, readPrice_);
}

double Simulation::PriceAtX(int x, int plotLeft, int plotWidth) const {
  if (plotWidth <= 0) return lowest_;
  // Linear map: lowest 85, highest 125, width 400 and x 100 pixels past plotLeft give 95.
  return lowest_ + static_cast<double>(x - plotLeft) / plotWidth * (highest_ - lowest_);
}

bool Simulation::RisesThrough(double price) const {
  const double unit = std::pow(10.0, -setup_.priceDecimals);
  // One unit is 10^-priceDecimals on each side of the price.
  return ExpiryProfit(setup_.legs, price + unit) > ExpiryProfit(setup_.legs, price - unit);
}

}  // namespace hx
