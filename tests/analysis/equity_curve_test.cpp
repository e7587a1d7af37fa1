#include "analysis/equity_curve.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis/bars.h"

namespace hx {
namespace {

using test_bars::Days;
using test_bars::DayTime;
using test_bars::Flat;

TradeRecord Long(int32_t entry, float buy, int32_t exit = -1, float sell = -1.0f) {
  TradeRecord t;
  t.direction = kDirectionLong;
  t.entryBar = entry;
  t.entryTime = DayTime(entry);
  t.buyPrice = buy;
  if (exit >= 0) {
    t.exitBar = exit;
    t.exitTime = DayTime(exit);
    t.sellPrice = sell;
    t.closeReason = kMarkExitLong;
  }
  return t;
}

TradeRecord Short(int32_t entry, float sell, int32_t exit = -1, float buy = -1.0f) {
  TradeRecord t;
  t.direction = kDirectionShort;
  t.entryBar = entry;
  t.entryTime = DayTime(entry);
  t.sellPrice = sell;
  if (exit >= 0) {
    t.exitBar = exit;
    t.exitTime = DayTime(exit);
    t.buyPrice = buy;
    t.closeReason = kMarkEnterShort;
  }
  return t;
}

// Closes 10 10 11 12 12 8 9 10: a long bought at 10 on bar 1 and sold at 12 on
// bar 3, then a short sold at 12 on bar 4 and still held.
struct Case {
  const char* name;
  bool fees;
  std::vector<float> expected;
};

TEST(EquityCurve, CompoundsClosedReturnsAndMarksOpenTradesToTheClose) {
  const auto series = Days({Flat(10), Flat(10), Flat(11), Flat(12), Flat(12), Flat(8), Flat(9), Flat(10)});
  const std::vector<TradeRecord> trades = {Long(1, 10, 3, 12), Short(4, 12)};
  // The long's return is (12 - 10) / 12 = 1/6 (the sell price is the base);
  // with fees of 0.05 % each way 1/6 - 0.001.
  const double a = 1.0 + 1.0 / 6.0, b = 1.0 + 1.0 / 6.0 - 0.001;
  const Case cases[] = {
      {"no fees", false,
       {100, 100, 110, static_cast<float>(100 * a), static_cast<float>(100 * a), static_cast<float>(100 * a * 1.5),
        static_cast<float>(100 * a * 12 / 9), static_cast<float>(100 * a * 1.2)}},
      {"fees", true,
       {100, 100, 110, static_cast<float>(100 * b), static_cast<float>(100 * b), static_cast<float>(100 * b * 1.5),
        static_cast<float>(100 * b * 12 / 9), static_cast<float>(100 * b * 1.2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> curve = EquityCurve(*series, trades, c.fees, FeeRates{0.05f, 0.05f});
    ASSERT_EQ(curve.size(), c.expected.size());
    for (size_t i = 0; i < curve.size(); ++i) EXPECT_NEAR(curve[i], c.expected[i], 1e-3) << "bar " << i;
  }
}

TEST(EquityCurve, ALongAndAShortHeldTogetherMultiplyTheirFactors) {
  const auto series = Days({Flat(20), Flat(20), Flat(25), Flat(16), Flat(16)});
  // Both open on bar 1 at 20; the short is bought back at 16 on bar 3.
  const std::vector<TradeRecord> trades = {Long(1, 20), Short(1, 20, 3, 16)};
  const std::vector<float> curve = EquityCurve(*series, trades, false, FeeRates{});
  // Bar 2: 25/20 × 20/25 = 1; bar 3: the short closed with (20 - 16) / 20 =
  // 0.2, the long at 16/20.
  const std::vector<float> expected = {100, 100, 100, 1.2f * 0.8f * 100, 1.2f * 0.8f * 100};
  ASSERT_EQ(curve.size(), expected.size());
  for (size_t i = 0; i < curve.size(); ++i) EXPECT_NEAR(curve[i], expected[i], 1e-3) << "bar " << i;
}

TEST(EquityCurve, FlatAtAHundredWithoutTradesOrBars) {
  const auto series = Days({Flat(5), Flat(6), Flat(7)});
  EXPECT_EQ(EquityCurve(*series, {}, true, FeeRates{}), std::vector<float>(3, 100.0f));
  EXPECT_TRUE(EquityCurve(KLineSeries(kPeriodDay, 0), {Long(0, 5)}, true, FeeRates{}).empty());
}

}  // namespace
}  // namespace hx
