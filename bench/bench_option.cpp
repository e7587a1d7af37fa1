// A whole option chain priced as the option panel prices one row: both
// sides with Greeks and implied volatility, against the closed-form price
// of both sides alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "options/black_model.h"

namespace {

constexpr int kRows = 10000;

struct Row {
  float strike, callMarket, putMarket;
};

// Strikes within `spreadPct` percent of the underlying (50: from half to one
// and a half times it; 20: the usual listed range); the market prices follow
// a smile around the panel's starting volatility.
std::vector<Row> MakeRows(int spreadPct) {
  std::vector<Row> out;
  const float lo = 3000.0f * (1.0f - spreadPct / 100.0f), width = 2 * 3000.0f * spreadPct / 100.0f;
  for (int i = 0; i < kRows; ++i) {
    const float k = lo + width * static_cast<float>(i) / kRows;
    const float m = std::log(k / 3000.0f);
    const float vol = 0.2f + 0.5f * m * m;
    out.push_back({k, hx::BlackPrice(3000, k, vol, 0.03f, 0.25f, hx::OptionSide::kCall),
                   hx::BlackPrice(3000, k, vol, 0.03f, 0.25f, hx::OptionSide::kPut)});
  }
  return out;
}

const std::vector<Row>& Rows(int spreadPct) {
  static const std::vector<Row> wide = MakeRows(50), listed = MakeRows(20);
  return spreadPct == 50 ? wide : listed;
}

void BM_OptionRows(benchmark::State& state) {
  const std::vector<Row>& rows = Rows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const Row& r : rows) {
      const hx::BlackGreeks g = hx::BlackModel(3000, r.strike, 0.2f, 0.03f, 0.25f);
      benchmark::DoNotOptimize(g);
      benchmark::DoNotOptimize(hx::ImpliedVolatility(r.callMarket, 3000, r.strike, 0.2f, 0.03f, 0.25f, hx::OptionSide::kCall));
      benchmark::DoNotOptimize(hx::ImpliedVolatility(r.putMarket, 3000, r.strike, 0.2f, 0.03f, 0.25f, hx::OptionSide::kPut));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OptionRows)->Arg(50)->Arg(20);

// Prices and Greeks of both sides, without the implied volatility.
void BM_OptionGreeks(benchmark::State& state) {
  const std::vector<Row>& rows = Rows(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (const Row& r : rows) benchmark::DoNotOptimize(hx::BlackModel(3000, r.strike, 0.2f, 0.03f, 0.25f));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OptionGreeks)->Arg(50)->Arg(20);

void BM_OptionRows_Baseline(benchmark::State& state) {
  const std::vector<Row>& rows = Rows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const Row& r : rows) {
      benchmark::DoNotOptimize(hx::BlackPrice(3000, r.strike, 0.2f, 0.03f, 0.25f, hx::OptionSide::kCall));
      benchmark::DoNotOptimize(hx::BlackPrice(3000, r.strike, 0.2f, 0.03f, 0.25f, hx::OptionSide::kPut));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OptionRows_Baseline)->Arg(50)->Arg(20);

}  // namespace
