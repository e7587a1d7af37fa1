#pragma once
// Chip distribution: how the tradable holding of one instrument is spread over
// price levels, bar by bar; answers the formula functions COST and WINNER.
#include <array>
#include <cstdint>

#include "marketdata/instrument.h"
#include "marketdata/kline.h"

namespace hx {

// The capital that volumes are divided by: the tradable shares of the
// financial data when present, else 0.01 × the volume of the last 110 stored
// day bars (0 for an empty series), else 5000 when no day series exists
// (daySeries null).
float TradableCapital(const InstrumentInfo& inst, const KLineSeries* daySeries);

enum class ChipFunction { kCost, kWinner };

// X of COST/WINNER: a number, or a series with its first valid index.
struct ChipArgument {
  bool isSeries = false;
  float number = 0.0f;
  const float* series = nullptr;  // barCount values when isSeries
  int32_t firstValid = -1;
};

class ChipDistribution {
 public:
  static constexpr int32_t kBucketRoom = 2014;
  static constexpr int32_t kMaxBuckets = 302;

  ChipDistribution(const KLineRecord* bars, int32_t barCount, float capital);

  void SetPriceRange(int32_t first, int32_t last);
  // Runs over first..last, writing output[i] on every bar where x is valid.
  void Accumulate(ChipFunction function, const ChipArgument& x, float* output);
  float CostAt(float percent) const;
  float WinnerAt(float price) const;

  int32_t bucketCount() const { return bucketCount_; }
  float lowest() const { return lowest_; }
  float highest() const { return highest_; }
  float base() const { return base_; }
  double step() const { return step_; }
  float total() const { return total_; }
  const float* buckets() const { return buckets_.data(); }

 private:
  std::array<float, kBucketRoom> buckets_{};
  int32_t bucketCount_ = 0;
  float lowest_ = 0, highest_ = 0, base_ = 0;
  double step_ = 0.01;
  float total_ = 0;
  float capital_ = 0;
  const KLineRecord* bars_ = nullptr;
  int32_t barCount_ = 0;
  int32_t first_ = 0, last_ = -1;
};

// COST or WINNER over all bars into output (barCount values); returns the
// result's first valid index, -1 for no values (bad X, no bars, no capital).
int32_t EvaluateChipFunction(const KLineRecord* bars, int32_t barCount, const InstrumentInfo& inst,
                             const KLineSeries* daySeries, ChipFunction function, const ChipArgument& x,
                             float* output);

}  // namespace hx
