// The per-record lookups of every quote message, against the plainest loops
// that do the same work.
#include <benchmark/benchmark.h>

#include <vector>

#include "marketdata/instrument_store.h"

namespace {

// Six markets of 300 instruments each, 1800 in all; both lookup benchmarks draw their keys from
// the same 6 × 300 space.
constexpr int kMarkets = 6;
constexpr int kPerMarket = 300;

// Built once, on the first call, and shared by every run of BM_FindByKey; the markets get indices
// 0 to 5 before any record is added.
hx::InstrumentStore& Store() {
  static hx::InstrumentStore* store = [] {
    auto* s = new hx::InstrumentStore(hx::AppPaths::UnderRoot("/nonexistent-bench-root"));
    s->marketCount = kMarkets;
    for (int m = 0; m < kMarkets; ++m) {
      s->markets.push_back(std::make_unique<hx::MarketInfo>());
      s->markets.back()->index = static_cast<uint8_t>(m);
    }
    std::vector<hx::ServerInstrumentRecord> recs;
    for (int m = 0; m < kMarkets; ++m)
      for (int i = 0; i < kPerMarket; ++i) {
        hx::ServerInstrumentRecord r;
        // The market sits in the top byte and the instrument number in the low bits: m = 2, i = 5
        // gives key 0x02000005 and code "c605".
        r.key = (static_cast<uint32_t>(m) << 24) | static_cast<uint32_t>(i);
        r.code = std::to_string(m * kPerMarket + i);
        r.code.insert(0, 1, 'c');
        r.name = "\xD6\xD0\xB9\xFA";
        recs.push_back(r);
      }
    s->AddInstrumentsFromServer(0, recs);
    return s;
  }();
  return *store;
}

void BM_FindByKey(benchmark::State& state) {
  hx::InstrumentStore& s = Store();
  uint32_t i = 0;
  for (auto _ : state) {
    // Market i % 6 and instrument i × 7919 % 300, which stays below 300 even after the product
    // wraps, so every key is one that Store added; i = 1 gives market 1, instrument 119.
    uint32_t key = ((i % kMarkets) << 24) | (i * 7919 % kPerMarket);
    benchmark::DoNotOptimize(s.FindByKey(key));
    ++i;
  }
}
BENCHMARK(BM_FindByKey);

void BM_FindByKey_Baseline(benchmark::State& state) {
  std::vector<std::vector<uint32_t>> keys(kMarkets);
  for (int m = 0; m < kMarkets; ++m)
    for (int k = 0; k < kPerMarket; ++k) keys[m].push_back((static_cast<uint32_t>(m) << 24) | static_cast<uint32_t>(k));
  uint32_t i = 0;
  for (auto _ : state) {
    uint32_t key = ((i % kMarkets) << 24) | (i * 7919 % kPerMarket);
    // Same key sequence as BM_FindByKey, answered by a linear search of that market's 300 keys.
    const std::vector<uint32_t>& v = keys[key >> 24];
    const uint32_t* found = nullptr;
    for (const uint32_t& k : v)
      if (k == key) {
        found = &k;
        break;
      }
    benchmark::DoNotOptimize(found);
    ++i;
  }
}
BENCHMARK(BM_FindByKey_Baseline);

void BM_NameInitials(benchmark::State& state) {
  const std::string name = "*\xC9\xCF\xBA\xA3\xC6\xDA\xBB\xF5" "cu2601";  // *上海期货cu2601
  for (auto _ : state) benchmark::DoNotOptimize(hx::NameInitials(name));
}
BENCHMARK(BM_NameInitials);

void BM_NameInitials_Baseline(benchmark::State& state) {
  // Same bytes as BM_NameInitials; the baseline only copies them one byte at a time.
  const std::string name = "*\xC9\xCF\xBA\xA3\xC6\xDA\xBB\xF5" "cu2601";
  for (auto _ : state) {
    std::string out;
    for (char c : name) out.push_back(c);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NameInitials_Baseline);

}  // namespace
