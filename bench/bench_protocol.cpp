// The hot path of a trading day: a stream of quote updates for 500 watched
// instruments, fed in 4096-byte chunks through framing, dispatch and merge
// with one observer, against copying the same bytes once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "marketdata/instrument_store.h"
#include "marketdata/realtime.h"
#include "net/protocol.h"

namespace {

constexpr int kInstruments = 500;
constexpr int kMessages = 20000;

// Counts the OnData calls it receives; the fixture watches every instrument with a single
// instance.
class Counter : public hx::DataObserver {
 public:
  using DataObserver::DataObserver;
  void OnData(const void*, uint32_t) override { ++count; }
  uint64_t count = 0;
};

// Members initialise in declaration order, and hub, protocol and observer are each built from the
// ones above them, so this order must stay.
struct Fixture {
  hx::InstrumentStore store{hx::AppPaths::UnderRoot("/nonexistent-bench-root")};
  hx::MarketDataHub hub{store};
  hx::Protocol protocol{store, hub};
  Counter observer{hub};
  std::string stream;

  Fixture() {
    const int64_t open = 1700000000;
    auto m = std::make_unique<hx::MarketInfo>();
    m->dirCode = "BM";
    // One market with a two-hour session, a one-hour break and a second two-hour session; every
    // message time, open + 60 to open + 2059, falls inside the first session.
    m->firstOpen = open, m->firstClose = open + 7200, m->secondOpen = open + 10800, m->secondClose = open + 18000;
    store.markets.push_back(std::move(m));
    store.marketCount = 1;
    std::vector<hx::ServerInstrumentRecord> recs;
    for (int i = 0; i < kInstruments; ++i) {
      hx::ServerInstrumentRecord r;
      r.key = static_cast<uint32_t>(i);
      r.code = std::to_string(i);
      r.code.insert(0, 1, 'b');
      r.prevSettle = 100;
      recs.push_back(r);
    }
    store.AddInstrumentsFromServer(0, recs);
    for (auto& inst : store.instruments) hub.Watch(observer, *inst);
    hub.saveLocalData = false;

    // One in five updates is a trade (last, volume, open interest, best
    // quotes); the others move the best quotes only.
    for (int k = 0; k < kMessages; ++k) {
      // 7 and 500 share no factor, so each run of 500 messages touches every instrument exactly
      // once.
      const uint32_t key = static_cast<uint32_t>((k * 7) % kInstruments);
      const bool trade = k % 5 == 0;
      const float px = 100.0f + static_cast<float>(k % 13) * 0.5f;
      std::vector<float> values;
      uint32_t mask;
      if (trade) {
        // Seven bits and seven values for a trade, four and four otherwise: each mask has as many
        // bits set as values follow it.
        mask = (1u << 5) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 15) | (1u << 18) | (1u << 21);
        values = {px, static_cast<float>(k + 1), 5000.0f + static_cast<float>(k % 7), px + 0.5f, 3, px - 0.5f, 4};
      } else {
        mask = (1u << 12) | (1u << 15) | (1u << 18) | (1u << 21);
        values = {px + 0.5f, static_cast<float>(k % 9 + 1), px - 0.5f, static_cast<float>(k % 11 + 1)};
      }
      std::string msg;
      hx::PutU32(msg, hx::kPacketMagic);
      // The 26 header bytes (4 + 4 + 2 + 2 + 2 + 4 + 4 + 4) plus 4 per value: 54 bytes for a
      // trade, 42 for a quote.
      hx::PutU32(msg, static_cast<uint32_t>(26 + 4 * values.size()));
      hx::PutU16(msg, hx::kMsgQuoteUpdate);
      hx::PutU16(msg, 0);
      hx::PutU16(msg, static_cast<uint16_t>(values.size()));
      hx::PutU32(msg, key);
      hx::PutU32(msg, mask);
      hx::PutI32(msg, static_cast<int32_t>(open + 60 + k / 10));
      for (float v : values) hx::PutF32(msg, v);
      // 4000 trades and 16000 quotes make 888000 bytes, so a 4096-byte chunk can end partway
      // through a message.
      stream += msg;
    }
  }

  // Clears what the previous iteration merged, so each timed pass starts from the same empty day.
  void ResetDay() {
    for (auto& inst : store.instruments) {
      inst->ticks.clear();
      inst->minutes.reset();
      inst->quote[hx::kFieldVolume] = 0;
    }
  }
};

void BM_QuoteUpdateStream(benchmark::State& state) {
  static Fixture f;
  for (auto _ : state) {
    // Keeps the reset out of the measured time.
    state.PauseTiming();
    f.ResetDay();
    state.ResumeTiming();
    // 216 full chunks, then a last one of 3264 bytes.
    for (size_t at = 0; at < f.stream.size(); at += 4096)
      f.protocol.FeedReceivedBytes(f.stream.data() + at, std::min<size_t>(4096, f.stream.size() - at));
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_QuoteUpdateStream);

void BM_QuoteUpdateStream_Baseline(benchmark::State& state) {
  // Its own fixture, built by the same deterministic steps, so the bytes copied match the ones
  // parsed.
  static Fixture f;
  std::vector<char> copy(f.stream.size());
  for (auto _ : state) {
    for (size_t at = 0; at < f.stream.size(); at += 4096)
      std::memcpy(copy.data() + at, f.stream.data() + at, std::min<size_t>(4096, f.stream.size() - at));
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_QuoteUpdateStream_Baseline);

}  // namespace
