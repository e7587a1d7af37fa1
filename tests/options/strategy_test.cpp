// The strategy form's combinations and the expiry P/L simulation.
#include <gtest/gtest.h>

#include "option_store.h"
#include "options/strategy.h"

namespace hx {
namespace {

// StrategiesForOutlook returns indices into the twelve-entry template table, grouped by outlook:
// 0–3 bull, 4–7 bear, 8–9 range, 10–11 breakout. LegKindText(0) is the arbitrage label, not a leg.
TEST(Strategies, OutlooksOfferTheirStrategiesInTableOrder) {
  ASSERT_EQ(StrategyTemplates().size(), 12u);
  EXPECT_EQ(OutlookNames(), (std::vector<std::string>{"牛市", "熊市", "盘整", "突破"}));
  EXPECT_EQ(StrategiesForOutlook(0), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(StrategiesForOutlook(1), (std::vector<int32_t>{4, 5, 6, 7}));
  EXPECT_EQ(StrategiesForOutlook(2), (std::vector<int32_t>{8, 9}));
  EXPECT_EQ(StrategiesForOutlook(3), (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(StrategyTemplates()[9].name, "空头宽跨式套利");
  EXPECT_EQ(LegKindText(3), "买入看跌期权");
  EXPECT_EQ(LegKindText(0), "套利操作");
}

class StrategyChain : public testing::Test {
 protected:
  // The chain has strike rows 2500 (call only), 2600 and 2700 (call and put each). Every option is
  // quoted at ask 10 and bid 9, so nothing is filtered out unless a test changes a quote.
  StrategyChain() {
    s.List({test::Future("ab607"), test::Option("c1", "ab607C2500"), test::Option("c2", "ab607C2600"),
            test::Option("p2", "ab607P2600"), test::Option("c3", "ab607C2700"), test::Option("p3", "ab607P2700")});
    chain = &s.book.optionChains[0];
    for (const char* code : {"c1", "c2", "p2", "c3", "p3"}) Quote(code, 10, 9);
  }
  void Quote(const char* code, float ask, float bid) {
    s.Find(code)->quote[kFieldAsk1] = ask;
    s.Find(code)->quote[kFieldBid1] = bid;
  }
  // "c1/c2" per pair, for comparing lists.
  std::vector<std::string> Codes(const std::vector<LegPair>& pairs) {
    std::vector<std::string> out;
    for (const LegPair& p : pairs)
      out.push_back(std::string(p.leg1->instrument->Code()) + (p.leg2 ? "/" + std::string(p.leg2->instrument->Code()) : ""));
    return out;
  }
  test::OptionStore s;
  const OptionChain* chain = nullptr;
};

TEST_F(StrategyChain, CombinationsFollowTheStrikeRelation) {
  const auto& t = StrategyTemplates();
  using V = std::vector<std::string>;
  // Single-leg templates take each row that has the needed side: calls from all three rows, puts
  // only from 2600 and 2700.
  EXPECT_EQ(Codes(BuildCombinations(chain, t[0], false)), (V{"c1", "c2", "c3"}));
  EXPECT_EQ(Codes(BuildCombinations(chain, t[1], false)), (V{"p2", "p3"}));          // rows without a put skipped
  EXPECT_EQ(Codes(BuildCombinations(chain, t[2], false)), (V{"c1/c2", "c1/c3", "c2/c3"}));  // bull: higher strikes
  EXPECT_EQ(Codes(BuildCombinations(chain, t[6], false)), (V{"c2/c1", "c3/c1", "c3/c2"}));  // bear: lower strikes
  // Same-row templates need both sides in one row, which leaves out 2500. t[9] pairs a call with a
  // put at a lower strike, and only 2700 over 2600 qualifies.
  EXPECT_EQ(Codes(BuildCombinations(chain, t[8], false)), (V{"c2/p2", "c3/p3"}));    // same row
  EXPECT_EQ(Codes(BuildCombinations(chain, t[9], false)), (V{"c3/p2"}));
  EXPECT_TRUE(BuildCombinations(nullptr, t[0], false).empty());
  StrategyTemplate every = t[10];
  // With relation 7, every call is paired with every put in ascending strike order, calls forming
  // the outer loop.
  every.relation = 7;
  EXPECT_EQ(Codes(BuildCombinations(chain, every, false)), (V{"c1/p2", "c1/p3", "c2/p2", "c2/p3", "c3/p2", "c3/p3"}));

  const std::vector<LegPair> pairs = BuildCombinations(chain, t[2], false);
  // The cell text is the leg-kind label followed directly by the instrument code. A null leg gives
  // empty text.
  EXPECT_EQ(LegCellText(pairs[0].leg1, pairs[0].kind1), "买入看涨期权ab607C2500");
  EXPECT_EQ(LegCellText(pairs[0].leg2, pairs[0].kind2), "卖出看涨期权ab607C2600");
  EXPECT_EQ(LegCellText(nullptr, 0), "");
}

TEST_F(StrategyChain, FilterDropsLegsWithoutTheirDealingPrice) {
  const auto& t = StrategyTemplates();
  using V = std::vector<std::string>;
  // An ask of 0 counts as nothing to buy, and a bid of -1e8 counts as nothing to sell. With the
  // filter on, single-leg t[0] buys and drops c1, while t[5] sells and drops c3.
  Quote("c1", 0, 9);         // nothing to buy
  Quote("c3", 12, -1.0e8f);  // nothing to sell
  EXPECT_EQ(Codes(BuildCombinations(chain, t[0], true)), (V{"c2", "c3"}));
  EXPECT_EQ(Codes(BuildCombinations(chain, t[5], true)), (V{"c1", "c2"}));
  // Vertical call spreads buy leg 1 at its ask and sell leg 2 at its bid.
  EXPECT_EQ(Codes(BuildCombinations(chain, t[2], true)), V{});
  // Bear pairs buy the higher call and sell the lower one. Leg 1 is never c1 and leg 2 is never
  // c3, so all three pairs survive; c3's ask of 12 still counts as a price.
  EXPECT_EQ(Codes(BuildCombinations(chain, t[6], true)), (V{"c2/c1", "c3/c1", "c3/c2"}));
}

// At expiry a bought call is worth max(S−K, 0) minus the premium: −50 at 2500, 0 at 2650 and +50
// at 2700. Before any mouse move, the readout sits at the lowest price.
TEST(Simulation, BuyCallBreaksEvenAtStrikePlusPremium) {
  const std::vector<SimulationLeg> legs = {{kLegBuyCall, 2600, 50, kLeg1Color}};
  EXPECT_EQ(ExpiryProfit(legs, 2500), -50);
  EXPECT_EQ(ExpiryProfit(legs, 2650), 0);
  EXPECT_EQ(ExpiryProfit(legs, 2700), 50);
  SimulationSetup setup;
  setup.strategyName = "买入看涨期权";
  setup.legs = legs;
  Simulation sim;
  sim.SetSimulation(setup);
  EXPECT_EQ(sim.error(), "");
  EXPECT_EQ(sim.breakEvens(), std::vector<double>{2650});
  EXPECT_EQ(sim.lowest(), 2500);
  EXPECT_EQ(sim.highest(), 2700);
  EXPECT_EQ(sim.plusY(), 75);  // 1.5 x the premium
  EXPECT_EQ(sim.readPrice(), 2500);
  EXPECT_EQ(sim.readResult(), -50);
  // If 45 is the plot's left edge and 400 its width, 300 pixels in is 0.75 of 2500–2700, which
  // gives 2650.
  sim.MouseAt(45 + 300, 45, 400);  // three quarters across
  EXPECT_EQ(sim.readPrice(), 2650);
  EXPECT_EQ(sim.readResult(), 0);
  EXPECT_TRUE(sim.RisesThrough(2650));
}

// Two sold legs at one strike keep the whole premium at 2600 and lose it all at 2600 ± premium.
// Past the upper break-even the curve falls, so it does not rise through that point.
TEST(Simulation, ShortStraddlePeaksAtTheStrikeWithTwoBreakEvens) {
  for (double premiums : {80.0, 150.0}) {  // break-evens inside and beyond the 100-unit points
    SCOPED_TRACE(premiums);
    SimulationSetup setup;
    setup.legs = {{kLegSellCall, 2600, premiums / 2, kLeg1Color}, {kLegSellPut, 2600, premiums / 2, kLeg2Color}};
    Simulation sim;
    sim.SetSimulation(setup);
    EXPECT_EQ(ExpiryProfit(sim.legs(), 2600), premiums);
    EXPECT_EQ(sim.breakEvens(), (std::vector<double>{2600 - premiums, 2600 + premiums}));
    EXPECT_FALSE(sim.RisesThrough(2600 + premiums));
    // Break-evens outside the strikes: a margin of 0.2 of the span.
    const double span = 2 * premiums;
    // For premiums of 80, the span is 160, so the range is 2520 − 32 = 2488 to 2680 + 32 = 2712.
    EXPECT_DOUBLE_EQ(sim.lowest(), 2600 - premiums - 0.2 * span);
    EXPECT_DOUBLE_EQ(sim.highest(), 2600 + premiums + 0.2 * span);
    EXPECT_EQ(sim.plusY(), 1.5 * premiums);
  }
}

TEST(Simulation, BullCallSpreadBreaksEvenBetweenItsStrikes) {
  SimulationSetup setup;
  setup.premiumDecimals = 1;
  // The net debit is 60 − 20 = 40, so the break-even is 2500 + 40. The strikes are 100 apart,
  // which gives a margin of 150 on each side.
  setup.legs = {{kLegBuyCall, 2500, 60, kLeg1Color}, {kLegSellCall, 2600, 20, kLeg2Color}};
  Simulation sim;
  sim.SetSimulation(setup);
  EXPECT_EQ(sim.breakEvens(), std::vector<double>{2540});
  // All break-evens between the strikes: a margin of 1.5 spans.
  EXPECT_EQ(sim.lowest(), 2500 - 150);
  EXPECT_EQ(sim.highest(), 2600 + 150);
  EXPECT_EQ(sim.plusY(), 1.5 * 60);
}

// A premium of zero, a negative premium or an oversized premium, a strike of 0, or decimals
// outside −4 to 4 each reject the setup. The error leaves no legs and no readout.
TEST(Simulation, InvalidLegsShowTheirErrorAndNoCurve) {
  struct Case {
    double strike, premium;
    int premiumDecimals, priceDecimals;
    const char* error;
  };
  const Case cases[] = {
      {2600, 0, 0, 0, "权利金不正确!"},       {2600, -1.0e8, 0, 0, "权利金不正确!"},
      {2600, 2e15, 0, 0, "权利金不正确!"},    {0, 50, 0, 0, "价格不正确!"},
      {2600, 50, 0, 5, "精度设置超出范围!"},  {2600, 50, -5, 0, "精度设置超出范围!"},
      {2600, 50, -4, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SimulationSetup setup;
    setup.premiumDecimals = c.premiumDecimals;
    setup.priceDecimals = c.priceDecimals;
    setup.legs = {{kLegBuyPut, c.strike, c.premium, kLeg1Color}};
    Simulation sim;
    sim.SetSimulation(setup);
    EXPECT_EQ(sim.error(), c.error);
    EXPECT_EQ(sim.legs().empty(), *c.error != 0);
    sim.MouseAt(100, 45, 400);  // nothing to read without legs
    if (*c.error) {
      EXPECT_EQ(sim.readPrice(), 0);
    }
  }
}

// Halves round away from zero in both directions, and a negative count rounds to tens or hundreds:
// 1250 at −2 gives 1300.
TEST(Simulation, RoundToDecimals) {
  struct Case {
    double v;
    int n;
    double want;
  };
  const Case cases[] = {{2.5, 0, 3},     {-2.5, 0, -3},    {1.235, 2, 1.24}, {-0.05, 1, -0.1},
                        {1234, -2, 1200}, {1250, -2, 1300}, {0.4, 0, 0},      {7.0, 3, 7.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(RoundToDecimals(c.v, c.n), c.want) << c.v << " " << c.n;
}

TEST_F(StrategyChain, SetupTakesStrikesAndDealingPrices) {
  Quote("c1", 61, 59);
  Quote("c3", 21, 19);
  s.Find("c1")->decimals = 2;
  const StrategyTemplate& bull = StrategyTemplates()[2];
  const std::vector<LegPair> pairs = BuildCombinations(chain, bull, false);
  // pairs[1] is c1/c3 because the bull list runs c1/c2, c1/c3, c2/c3. With c1 at 2 decimals and c3
  // at the listing default of 1, the setup reports 2; the price decimals of 0 match the future's.
  const SimulationSetup setup = MakeSimulationSetup(*chain, bull, pairs[1]);  // c1 / c3
  EXPECT_EQ(setup.strategyName, "看涨期权垂直套利");
  EXPECT_EQ(setup.premiumDecimals, 2);
  EXPECT_EQ(setup.priceDecimals, 0);
  ASSERT_EQ(setup.legs.size(), 2u);
  EXPECT_EQ(setup.legs[0].kind, kLegBuyCall);
  EXPECT_EQ(setup.legs[0].strike, 2500);
  EXPECT_EQ(setup.legs[0].premium, 61);  // bought at the ask
  EXPECT_EQ(setup.legs[0].color, kLeg1Color);
  EXPECT_EQ(setup.legs[1].kind, kLegSellCall);
  EXPECT_EQ(setup.legs[1].strike, 2700);
  EXPECT_EQ(setup.legs[1].premium, 19);  // sold at the bid
  EXPECT_EQ(setup.legs[1].color, kLeg2Color);
  EXPECT_EQ(setup.curveColor, (Rgb{255, 0, 0}));
  EXPECT_EQ(setup.title, "损益模拟分析图");
}

}  // namespace
}  // namespace hx
