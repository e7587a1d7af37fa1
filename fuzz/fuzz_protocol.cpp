// Arbitrary byte streams through the framer, the dispatch and every consumer,
// in chunks whose sizes the input picks. Nothing may read outside a message,
// and nothing a stream announces is taken past the bounds: markets, held
// lists and names that could not be file names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>

#include "base/byte_order.h"
#include "base/file_util.h"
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

  std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80 && stream.size() >= 2 + hx::kMarketRecordSize) {
    // A market list far longer than the input: one record the input gives,
    // repeated with varied names, announced by a count the input picks.
    const size_t repeat = 64 * (1 + static_cast<uint8_t>(stream[0]) % 16);
    const std::string rec = stream.substr(2, hx::kMarketRecordSize);
    std::string body;
    hx::PutI32(body, static_cast<int32_t>(repeat + static_cast<uint8_t>(stream[1])));
    for (size_t i = 0; i < repeat; ++i) {
      std::string r = rec;
      r[40 + i % 8] = static_cast<char>(r[40 + i % 8] + i);
      body += r;
    }
    std::string msg;
    hx::PutU32(msg, hx::kPacketMagic);
    hx::PutU32(msg, static_cast<uint32_t>(16 + body.size()));
    hx::PutU16(msg, hx::kMsgMarketList);
    hx::PutU16(msg, 0);
    stream = msg + body + stream.substr(2 + hx::kMarketRecordSize);
  }
  const size_t chunk = 1 + data[0] % 64;
  for (size_t at = 0; at < stream.size(); at += chunk)
    protocol.FeedReceivedBytes(stream.data() + at, std::min(chunk, stream.size() - at));

  if (store.markets.size() > hx::kMaxServerMarkets || store.instruments.size() > hx::kMaxServerInstruments ||
      protocol.textLines.size() > hx::kMaxTextLines || protocol.news.items.size() > hx::kMaxNewsItems)
    std::abort();
  for (const auto& m : store.markets)
    if (!m->dirCode.empty() && !hx::IsSafeFileName(m->dirCode)) std::abort();
  for (const auto& inst : store.instruments)
    if (!hx::IsSafeFileName(inst->Code())) std::abort();
  return 0;
}
