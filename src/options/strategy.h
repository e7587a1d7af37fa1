#pragma once
// The strategy form's logic: outlooks, the recommended strategies, the
// combinations a chain offers for one, and the expiry profit-and-loss
// simulation (break-even prices, ranges, read-out). Painting is left to the
// window, which takes everything it shows from `Simulation`.
#include <cstdint>
#include <string>
#include <vector>

#include "options/option_chain.h"

namespace hx {

// 1 buy call, 2 sell call, 3 buy put, 4 sell put; 0 no leg.
enum LegKind : int32_t { kLegNone = 0, kLegBuyCall = 1, kLegSellCall = 2, kLegBuyPut = 3, kLegSellPut = 4 };
// "买入看涨期权" .. "卖出看跌期权"; kind 0 (and any other) "套利操作".
std::string LegKindText(int32_t kind);

// The outlook choice's items in order: "牛市", "熊市", "盘整", "突破".
const std::vector<std::string>& OutlookNames();

// Strike relation of leg 2's row j to leg 1's row i.
enum StrikeRelation : int32_t { kAnyRows = 0, kRowAbove = 1, kSameRow = 2, kRowBelow = 3 };

struct StrategyTemplate {
  int32_t index = 0;
  std::string name;  // UTF-8
  int32_t outlook = 0;
  int32_t leg1 = 0, leg2 = 0;  // LegKind
  int32_t relation = 0;        // StrikeRelation; other values: every pair
};
// The twelve recommended strategies, in table order.
const std::vector<StrategyTemplate>& StrategyTemplates();
// The strategy choice for an outlook: template indexes in table order.
std::vector<int32_t> StrategiesForOutlook(int32_t outlook);

// The price a leg is dealt at: the ask for buying kinds, the bid for selling
// ones (0 without an option).
float LegPrice(const OptionEntry* option, int32_t kind);

// One combination of the list; rows are indexes into the chain's rows.
struct LegPair {
  const OptionEntry* leg1 = nullptr;
  int32_t kind1 = 0;
  const OptionEntry* leg2 = nullptr;  // none for one-leg strategies
  int32_t kind2 = 0;
  int32_t row1 = -1, row2 = -1;
};
// Every combination the chain offers for the strategy, leg-1 rows ascending
// and leg-2 rows ascending within them; `filter` ("过滤") keeps only those
// whose legs all have a price above 0. No chain: none.
std::vector<LegPair> BuildCombinations(const OptionChain* chain, const StrategyTemplate& strategy, bool filter);
// The list's cells "合约1" / "合约2": the kind's text followed by the option's
// name (UTF-8); empty without that leg.
std::string LegCellText(const OptionEntry* option, int32_t kind);

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct SimulationLeg {
  int32_t kind = 0;
  double strike = 0;
  double premium = 0;  // the leg price
  Rgb color;
};

constexpr int kMaxSimulationLegs = 8;
struct SimulationSetup {
  Rgb curveColor{255, 0, 0}, axisColor{0, 0, 0}, textColor{0, 0, 0};
  Rgb windowBackground{128, 128, 196}, plotBackground{196, 196, 196};
  int curveWidth = 2;
  std::string title = "损益模拟分析图";
  std::string priceLabel = "预期标的物价:";
  std::string resultLabel = "损益试算:";
  std::string strategyName;
  int premiumDecimals = 0;  // the option's price decimals
  int priceDecimals = 0;    // the underlying's price decimals
  std::vector<SimulationLeg> legs;  // at most kMaxSimulationLegs
};
constexpr Rgb kLeg1Color{0, 196, 0}, kLeg2Color{0, 0, 196};
// What the form hands over when a combination is selected: the strategy's
// name; each leg's kind, its row's strike and its leg price.
SimulationSetup MakeSimulationSetup(const OptionChain& chain, const StrategyTemplate& strategy, const LegPair& pair);

// The expiry result of one leg, and of all legs summed (per unit).
double LegExpiryProfit(const SimulationLeg& leg, double price);
double ExpiryProfit(const std::vector<SimulationLeg>& legs, double price);
// v scaled by 10^n, rounded half away from zero, scaled back.
double RoundToDecimals(double v, int n);

// The simulation window's state.
class Simulation {
 public:
  // Validates, finds the break-even prices and the ranges, and puts the
  // read-out at the left end of the price range.
  void SetSimulation(const SimulationSetup& setup);
  // The read-out at a mouse position over a plot starting at `plotLeft`,
  // `plotWidth` pixels wide (positions outside give prices outside the
  // range). Nothing happens without legs.
  void MouseAt(int x, int plotLeft, int plotWidth);
  // The underlying price at pixel column x of the plot (not rounded): the
  // combined curve takes one per column.
  double PriceAtX(int x, int plotLeft, int plotWidth) const;
  // Whether the result rises through `price` (one price unit above is
  // greater than one below): its label goes under the zero line.
  bool RisesThrough(double price) const;

  const SimulationSetup& setup() const { return setup_; }
  const std::vector<SimulationLeg>& legs() const { return setup_.legs; }  // empty after an error
  const std::string& error() const { return error_; }  // "权利金不正确!", "价格不正确!", "精度设置超出范围!"
  double lowest() const { return lowest_; }    // x range
  double highest() const { return highest_; }
  double plusY() const { return plusY_; }      // y range: +Y, and -Y = -plusY
  double minusY() const { return -plusY_; }
  const std::vector<double>& breakEvens() const { return breakEvens_; }  // in the order found
  double readPrice() const { return readPrice_; }
  double readResult() const { return readResult_; }

 private:
  void FindBreakEvens();
  void FindRanges();

  SimulationSetup setup_;
  std::string error_;
  double lowest_ = 0, highest_ = 0, plusY_ = 0;
  std::vector<double> breakEvens_;
  double readPrice_ = 0, readResult_ = 0;
};

}  // namespace hx
