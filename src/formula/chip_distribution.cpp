#include "formula/chip_distribution.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hx {

namespace {

constexpr float kSmallestNormal = 1.1754944e-38f;
constexpr double kOneThreeHundredth = 0.0033333333333333335;
constexpr double kMinStep = 0.01;
constexpr int32_t kCostClampBars = 300;
constexpr int32_t kCapitalDays = 110;

}  // namespace

float TradableCapital(const InstrumentInfo& inst, const KLineSeries* daySeries) {
  if (inst.finance[0] > 0 && inst.finance[7] >= 1) return inst.finance[7];
  if (daySeries == nullptr) return 5000.0f;
  // count is trusted only as far as the array reaches.
  const int32_t count = std::clamp(daySeries->count, 0, daySeries->capacity());
  const int32_t from = count - std::min(count, kCapitalDays);
  double sum = 0;
  for (int32_t i = from; i < count; ++i) sum += daySeries->bars[static_cast<size_t>(i)].volume;
  return static_cast<float>(sum * 0.01);
}

ChipDistribution::ChipDistribution(const KLineRecord* bars, int32_t barCount, float capital)
    : capital_(capital), bars_(bars), barCount_(bars != nullptr ? std::max(barCount, 0) : 0) {}

void ChipDistribution::SetPriceRange(int32_t first, int32_t last) {
  first_ = std::max(first, 0);
  last_ = std::min(last, barCount_ - 1);
  bucketCount_ = 0;
  step_ = kMinStep;
  lowest_ = highest_ = base_ = 0;
  if (first_ > last_) return;

  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  float lowest = bars_[first_].low, highest = bars_[first_].high;
  for (int32_t i = first_; i <= last_; ++i) {
    const KLineRecord& bar = bars_[i];
    // min/max would silently step over a NaN; such a range has no meaning.
    if (!std::isfinite(bar.low) || !std::isfinite(bar.high)) {
      lowest_ = highest_ = base_ = kNaN;
      return;
    }
    lowest = std::min(lowest, bar.low);
    highest = std::max(highest, bar.high);
  }
  lowest_ = lowest;
  highest_ = highest;
  base_ = lowest;

  const float range = highest - lowest;
  if (!std::isfinite(range)) return;  // finite prices whose span overflows float
  const double step = range * kOneThreeHundredth;
  if (step < kMinStep) {
    step_ = kMinStep;
    // A bar with low above high can make the range negative: no buckets then.
    const double count = std::trunc(range / step_ + 2);
    bucketCount_ = static_cast<int32_t>(std::clamp(count, 0.0, static_cast<double>(kMaxBuckets)));
  } else {
    // range / step is 300 by construction; doing the division would round it to
    // 299.99999999999994 for about a third of all ranges and lose the top bucket.
    step_ = step;
    bucketCount_ = kMaxBuckets;
  }
}

void ChipDistribution::Accumulate(ChipFunction function, const ChipArgument& x, float* output) {
  buckets_.fill(0.0f);
  total_ = 0;
  float runningHigh = 0, runningLow = 10000;
  const float u = static_cast<float>(1.0 / (static_cast<double>(capital_) * 100.0));

  for (int32_t i = first_; i <= last_; ++i) {
    const KLineRecord& bar = bars_[i];
    runningHigh = std::max(runningHigh, bar.high);
    runningLow = std::min(runningLow, bar.low);

    // Worked in double and clamped before any conversion, so that hostile bars
    // (low above high, absurd prices) can neither overflow an int nor reach
    // outside the used buckets.
    double n = std::trunc((bar.high - bar.low) / step_ + 1);
    if (!(n >= 1)) n = 1;
    const double k = std::trunc((bar.low - lowest_) / step_ + 0.9);

    const double t = static_cast<double>(u) * bar.volume;
    const float s = static_cast<float>(t / n);

    if (i > first_) {
      const double keep = 1 - t;  // applied as it is, even when t reaches 1
      for (int32_t j = 0; j < bucketCount_; ++j) buckets_[j] = static_cast<float>(buckets_[j] * keep);
      total_ = static_cast<float>(total_ * keep);
    }
    if (!std::isnan(k)) {
      const double from = std::max(k, 0.0);
      const double to = std::min(k + n, static_cast<double>(bucketCount_));
      if (from < to) {
        for (int32_t j = static_cast<int32_t>(from); j < static_cast<int32_t>(to); ++j) buckets_[j] += s;
      }
    }
    total_ = static_cast<float>(total_ + t);

    if (output == nullptr) continue;
    float value;
    if (!x.isSeries) {
      value = x.number;
    } else if (x.series != nullptr && x.firstValid >= 0 && x.firstValid <= i) {
      value = x.series[i];
    } else {
      continue;
    }
    if (function == ChipFunction::kCost) {
      float cost = CostAt(value);
      // Early in a series the distribution is still thin; a cost outside the
      // prices seen so far is pushed just past the opposite end.
      if (i < kCostClampBars && (cost > runningHigh || cost < runningLow)) {
        cost = value > 50 ? static_cast<float>(runningLow - 0.01) : static_cast<float>(runningHigh + 0.01);
      }
      output[i] = cost;
    } else {
      output[i] = WinnerAt(value);
    }
  }
}

float ChipDistribution::CostAt(float percent) const {
  if (percent < 0.01f) percent = 0.01f;
  if (percent > 99.99f) percent = 99.99f;
  const float target = static_cast<float>(static_cast<double>(percent) * total_ * 0.01);
  double sum = 0;
  for (int32_t j = 0; j < bucketCount_; ++j) {
    sum += buckets_[j];
    if (sum > target) {
      const double f = buckets_[j] < kSmallestNormal ? 0.0 : (sum - target) / buckets_[j];
      return static_cast<float>(base_ + (j - f) * step_);
    }
  }
  return static_cast<float>(base_ + bucketCount_ * step_);
}

float ChipDistribution::WinnerAt(float price) const {
  if (total_ < kSmallestNormal) return 100.0f;
  if (price < base_) return 0.00001f;
  if (price > base_ + (bucketCount_ - 1) * step_) return 1.0f;
  if (bucketCount_ <= 0) return 0.00001f;
  double p = base_;
  double sum = 0;
  for (int32_t j = 0; j < bucketCount_; ++j) {
    sum += buckets_[j];
    p += step_;
    if (p >= price) break;
  }
  if (static_cast<float>(sum) < kSmallestNormal) return 0.00001f;
  return static_cast<float>(sum / total_);
}

int32_t EvaluateChipFunction(const KLineRecord* bars, int32_t barCount, const InstrumentInfo& inst,
                             const KLineSeries* daySeries, ChipFunction function, const ChipArgument& x,
                             float* output) {
  if (x.isSeries) {
    if (x.series == nullptr || x.firstValid < 0 || x.firstValid >= barCount) return -1;
  } else if (!(x.number > 0)) {
    return -1;
  }
  if (bars == nullptr || barCount <= 0 || output == nullptr) return -1;

  const float capital = TradableCapital(inst, daySeries);
  // Without capital the turnover per bar is undefined.
  if (!(capital > 0) || !std::isfinite(capital)) return -1;
  if (!std::isfinite(static_cast<float>(1.0 / (static_cast<double>(capital) * 100.0)))) return -1;
  for (int32_t i = 0; i < barCount; ++i) {
    if (!std::isfinite(bars[i].volume)) return -1;
  }

  ChipDistribution chips(bars, barCount, capital);
  chips.SetPriceRange(0, barCount - 1);
  if (!std::isfinite(chips.lowest()) || !std::isfinite(chips.highest()) ||
      !std::isfinite(chips.highest() - chips.lowest())) {
    return -1;
  }
  chips.Accumulate(function, x, output);
  return x.isSeries ? x.firstValid : 0;
}

}  // namespace hx
