// Arbitrary byte streams through the framer, the dispatch and every consumer,
// in chunks whose sizes the input picks. Nothing may read outside a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "marketdata/instrument_store.h"
#include "marketdata/realtime.h"
#include "net/protocol.h"

namespace {

const hx::AppPaths& Paths() {
  static hx::AppPaths paths = [] {
    char tmpl[] = "/tmp/hxfuzz-proto-XXXXXX";
    hx::AppPaths p = hx::AppPaths::UnderRoot(::mkdtemp(tmpl));
    p.CreateDirectories();
    return p;
  }();
  return paths;
}

class Sink : public hx::Connection {
 public:
  bool IsConnected() const override { return true; }
  int Send(const char*, size_t len) override { return static_cast<int>(len); }
};

class Watcher : public hx::DataObserver {
 public:
  using DataObserver::DataObserver;
  void OnData(const void*, uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  hx::InstrumentStore store(Paths());
  store.clock = [] { return int64_t{1700015000}; };
  for (int i = 0; i < 2; ++i) {
    auto m = std::make_unique<hx::MarketInfo>();
    m->index = static_cast<uint8_t>(i);
    m->dirCode = i == 0 ? "AA" : "BB";
    m->firstOpen = 1700000000, m->firstClose = 1700007200, m->secondOpen = 1700010000, m->secondClose = 1700020000;
    store.markets.push_back(std::move(m));
  }
  store.marketCount = 2;
  std::vector<hx::ServerInstrumentRecord> recs;
  for (uint32_t k : {0x00000001u, 0x00000002u, 0x01020003u}) {
    hx::ServerInstrumentRecord r;
    r.key = k;
    r.code = "c" + std::to_string(k & 0xFF);
    recs.push_back(r);
  }
  store.AddInstrumentsFromServer(0, recs);
  hx::MarketDataHub hub(store);
  hx::Protocol protocol(store, hub);
  Sink sink;
  protocol.SetConnection(&sink);
  Watcher watcher(hub);
  for (auto& inst : store.instruments) hub.Watch(watcher, *inst);

  const size_t chunk = 1 + data[0] % 64;
  const char* p = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  while (left > 0) {
    size_t n = left < chunk ? left : chunk;
    protocol.FeedReceivedBytes(p, n);
    p += n;
    left -= n;
  }
  return 0;
}
