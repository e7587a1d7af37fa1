// Historical volatility of the underlying from its day bars.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "marketdata/instrument.h"
#include "options/volatility.h"

namespace hx {
namespace {

// Builds a day series that holds only closing prices, sized to the number of closes.
std::unique_ptr<KLineSeries> Closes(const std::vector<float>& closes) {
  auto s = std::make_unique<KLineSeries>(kPeriodDay, static_cast<int32_t>(closes.size()));
  for (float c : closes) {
    KLineRecord r;
    r.close = c;
    s->Append(r);
  }
  return s;
}

// Ten closes give only nine returns, while ten days need eleven bars, so the result falls back to
// 10. With the eleventh close, 10.7 days matches the ten-day figure, so fractional days are
// dropped rather than rounded up to 11.
TEST(HistoricalVolatility, NeedsOneBarMoreThanTheDays) {
  InstrumentInfo u;
  OptionChain chain{&u, {}};
  std::vector<float> closes = {100, 101, 99.5f, 102, 103, 101, 100.5f, 104, 103.5f, 105};
  u.daySeries = Closes(closes);
  EXPECT_EQ(HistoricalVolatility(&chain, 10), 10.0f);  // ten bars, ten days

  closes.push_back(104);
  u.daySeries = Closes(closes);
  double sum = 0, sq = 0;
  std::vector<double> r;
  for (size_t k = 1; k < closes.size(); ++k) r.push_back(std::log(double{closes[k]} / closes[k - 1]));
  for (double x : r) sum += x;
  const double mean = sum / r.size();
  for (double x : r) sq += (x - mean) * (x - mean);
  const double expected = std::sqrt(sq / (r.size() - 1)) * std::sqrt(250.0) * 100;  // sample deviation, annual
  EXPECT_NEAR(HistoricalVolatility(&chain, 10.7f), expected, 1e-4 * expected);
  // Only the last N + 1 bars count.
  closes.insert(closes.begin(), 1.0f);
  u.daySeries = Closes(closes);
  EXPECT_NEAR(HistoricalVolatility(&chain, 10), expected, 1e-4 * expected);
}

TEST(HistoricalVolatility, FallsBackToTen) {
  InstrumentInfo u;
  OptionChain chain{&u, {}};
  EXPECT_EQ(HistoricalVolatility(&chain, 10), 10.0f);  // no day series
  EXPECT_EQ(HistoricalVolatility(nullptr, 10), 10.0f);
  // With 3 days the window is the last four bars, 101, 102, 0, 104. The zero close gives the
  // fallback of 10.
  u.daySeries = Closes({100, 101, 102, 0, 104});
  EXPECT_EQ(HistoricalVolatility(&chain, 3), 10.0f);   // a close of 0
  // One day leaves a single return, which has no sample deviation. Zero days, negative days and
  // NaN also fall back to 10.
  for (float days : {0.0f, -5.0f, 1.0f, NAN}) EXPECT_EQ(HistoricalVolatility(&chain, days), 10.0f) << days;
}

}  // namespace
}  // namespace hx
