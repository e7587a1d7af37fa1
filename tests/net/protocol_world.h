/*
 * Builds the server's and the client's wire messages by hand and wires up a World fixture: a
 * store, hub and protocol under a temporary root, with a fake connection and recording observers.
 * Each message starts with a 12-byte header: the magic, a u32 total length that counts the header,
 * a u16 type and a u16 sequence. Tests push bytes in through World::Feed as a stream or
 * World::Dispatch as one whole message. They then check what came out through conn.sent,
 * watcher.seen, events and repaints. The store's clock is pinned to TestNow, so any time-of-day
 * logic sees the same test morning on every run.
 */
#pragma once
// A protocol wired to a store and a hub in a fresh root, a recording socket,
// and the wire layouts built by hand from the message tables.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/app_paths.h"
#include "marketdata/instrument_store.h"
#include "marketdata/realtime.h"
#include "net/protocol.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx::test {

inline const std::string kMagic("\xEF\xCF\xAF\xFF", 4);

// mktime reads the fields as local time, and tm_isdst = -1 lets it choose daylight saving, so the
// result depends on the host time zone; tests should compare against Local rather than fixed epoch
// numbers.
inline int64_t Local(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// ---- Server to client ----

inline std::string Msg(uint16_t type, const std::string& payload) {
  // The length counts the 12 header bytes, so a 5-byte payload gives 17; server messages always
  // carry sequence 0.
  return Bytes().raw(kMagic).u32(static_cast<uint32_t>(12 + payload.size())).u16(type).u16(0).raw(payload).str();
}

inline std::string LoginReply(int32_t result, const std::string& reasonBytes) {
  // The reason has no length prefix, so it runs to the end of the message.
  return Msg(0x0001, Bytes().i32(result).raw(reasonBytes).str());
}

inline std::string Deflate(const std::string& raw) {
  // compressBound gives the worst-case size, compress overwrites n with the real size, and the
  // buffer is then shrunk to that size.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  z.resize(n);
  return z;
}

// packedLength, rawLength, then the data as given.
inline std::string PackedPayload(int32_t packedLength, int32_t rawLength, const std::string& data) {
  // Both lengths are passed in separately from the data, so a test can give lengths that disagree
  // with it.
  return Bytes().i32(packedLength).i32(rawLength).raw(data).str();
}
inline std::string Packed(uint16_t type, const std::string& raw) {
  const std::string z = Deflate(raw);
  // This is the consistent case: the packed length is the deflated size and the raw length is the
  // input size.
  return Msg(type, PackedPayload(static_cast<int32_t>(z.size()), static_cast<int32_t>(raw.size()), z));
}

inline std::string MarketRecord(const std::string& name, const std::string& dirCode, int64_t o1, int64_t c1,
                                int64_t o2, int64_t c2) {
  // The layout is a 40-byte name, a 21-byte dir code, then four i32 times; the int64 times are
  // narrowed to 32 bits.
  return Bytes()
      .fixed(name, 40)
      .fixed(dirCode, 21)
      .i32(static_cast<int32_t>(o1))
      .i32(static_cast<int32_t>(c1))
      .i32(static_cast<int32_t>(o2))
      .i32(static_cast<int32_t>(c2))
      .str();
}

inline std::string InstrumentRecord(uint32_t key, const std::string& code, const std::string& name, uint16_t aux16,
                                    uint8_t decimals, float prevClose, float prevSettle, float prevOi) {
  // The layout adds up to 4+10+18+2+1+4+4+4 = 47 bytes per record.
  return Bytes()
      .u32(key)
      .fixed(code, 10)
      .fixed(name, 18)
      .u16(aux16)
      .u8(decimals)
      .f32(prevClose)
      .f32(prevSettle)
      .f32(prevOi)
      .str();
}

inline std::string NewsRecordBytes(uint8_t category, uint8_t flag, uint32_t id, const std::string& text1,
                                   const std::string& text2) {
  // The layout adds up to 1+1+4+21+101 = 128 bytes per record.
  return Bytes().u8(category).u8(flag).u32(id).fixed(text1, 21).fixed(text2, 101).str();
}

// MsgNewsText / MsgInfoText: id, length, four unread bytes, the text.
inline std::string TextReply(uint16_t type, uint32_t id, int32_t length, const std::string& text) {
  // The length is separate from the text, so a test can make the two disagree.
  return Msg(type, Bytes().u32(id).i32(length).raw("\x5A\x5A\x5A\x5A").raw(text).str());
}

// ---- Client to server ----

inline Bytes Request(uint16_t type, uint32_t length, uint16_t sequence) {
  // The caller appends the body and must pass a length equal to the finished message's size,
  // because nothing here checks it.
  Bytes b;
  b.raw(kMagic).u32(length).u16(type).u16(sequence);
  return b;
}

inline std::string KeyListBytes(uint16_t type, uint16_t sequence,
                                const std::vector<std::pair<uint32_t, int32_t>>& pairs) {
  // 14 is the 12-byte header plus the u16 count, and each pair adds 8; for example, 3 pairs give
  // 38.
  Bytes b = Request(type, static_cast<uint32_t>(14 + 8 * pairs.size()), sequence);
  b.u16(static_cast<unsigned>(pairs.size()));
  for (const auto& [key, value] : pairs) b.u32(key).i32(value);
  return b.str();
}

inline std::string InitRequestBytes(uint16_t sequence) {
  // 22 is the 12-byte header plus 2 + 4 + 4 bytes of zeroed body.
  return Request(0x1000, 22, sequence).u16(0).u32(0).u32(0).str();
}

inline uint16_t SequenceOf(const std::string& message) {
  // Reads the little-endian sequence at offsets 10 and 11, so bytes 0x34 0x12 give 0x1234; at()
  // throws on a message shorter than 12 bytes.
  return static_cast<uint16_t>(static_cast<unsigned char>(message.at(10)) |
                               (static_cast<unsigned char>(message.at(11)) << 8));
}

// ---- The world ----

class FakeConnection : public Connection {
 public:
  bool connected = true;
  // Setting answer lets a test fake a short write or an error return.
  std::optional<int> answer;  // what the socket says; the length when unset
  std::vector<std::string> sent;

  bool IsConnected() const override { return connected; }
  int Send(const char* data, size_t len) override {
    // Every call is recorded with its full buffer, whatever answer then reports.
    sent.emplace_back(data, len);
    return answer ? *answer : static_cast<int>(len);
  }
};

struct Seen {
  uint32_t type = 0;
  int64_t value = 0;  // the news id or list value the subject points to
  const void* subject = nullptr;
};

class RecordingObserver : public DataObserver {
 public:
  using DataObserver::DataObserver;
  std::vector<Seen> seen;

  void OnData(const void* subject, uint32_t type) override {
    Seen s{type, 0, subject};
    // For these three types the first four bytes of the subject are copied out; memcpy avoids
    // assuming alignment, and 0xA011 is read as signed.
    if (subject && (type == 0x8020 || type == 0xA012)) {
      uint32_t id;
      std::memcpy(&id, subject, 4);
      s.value = id;
    } else if (subject && type == 0xA011) {
      int32_t v;
      std::memcpy(&v, subject, 4);
      s.value = v;
    }
    seen.push_back(s);
  }
};

inline AppPaths PreparedPaths(const TempDir& dir) {
  // The directories are created up front so the store can write files as soon as it is built.
  AppPaths p = AppPaths::UnderRoot(dir.path());
  p.CreateDirectories();
  return p;
}

// Session times of the test day, on which the store's clock stands.
inline int64_t TestNow() { return Local(2024, 3, 4, 10, 0); }

struct World {
  // Members are built in declaration order: the store needs paths, the hub needs the store, the
  // protocol needs both, and the observers need the hub, so reordering them would hand over
  // unbuilt objects.
  TempDir dir;
  AppPaths paths;
  InstrumentStore store;
  MarketDataHub hub;
  Protocol protocol;
  FakeConnection conn;
  RecordingObserver watcher{hub};
  RecordingObserver bystander{hub};  // watches nothing
  std::vector<std::string> events;   // hooks, in order
  int repaints = 0;

  World() : paths(PreparedPaths(dir)), store(paths), hub(store), protocol(store, hub) {
    store.clock = [] { return TestNow(); };
    // The protocol holds a pointer to conn, which lives exactly as long as this World.
    protocol.SetConnection(&conn);
    protocol.hooks.loginReply = [this](int32_t r, const std::string& reason) {
      events.push_back("login " + std::to_string(r) + " " + reason);
    };
    protocol.hooks.bulletin = [this](const std::string& text) { events.push_back("bulletin " + text); };
    protocol.hooks.repaintStatus = [this] { ++repaints; };
  }

  // Feed goes through the receive buffer, which can hold split or joined messages, while Dispatch
  // hands over one complete message.
  void Feed(const std::string& bytes) { protocol.FeedReceivedBytes(bytes.data(), bytes.size()); }
  void Dispatch(const std::string& msg) { protocol.DispatchMessage(msg.data(), msg.size()); }

  void AddMarkets(const std::vector<std::string>& dirCodes) {
    // This gives sessions of 9:00 to 11:30 and 13:30 to 15:00 on the test day, and TestNow at
    // 10:00 falls inside the first one.
    auto at = [](int h, int mi) { return static_cast<int32_t>(Local(2024, 3, 4, h, mi)); };
    std::vector<ServerMarketRecord> records;
    for (const std::string& d : dirCodes)
      records.push_back(ServerMarketRecord{d + " market", d, at(9, 0), at(11, 30), at(13, 30), at(15, 0)});
    store.AddMarketsFromServer(records);
  }
  InstrumentInfo& AddInstrument(uint32_t key, const std::string& code) {
    ServerInstrumentRecord r;
    r.key = key;
    r.code = code;
    r.name = code;
    store.AddInstrumentsFromServer(0, {r});
    // Dereferences without a check, relying on the record just added being found by its key.
    return *store.FindByKey(key);
  }
  InstrumentInfo& Watched(uint32_t key, const std::string& code) {
    InstrumentInfo& inst = AddInstrument(key, code);
    hub.Watch(watcher, inst);
    return inst;
  }

  // Every regular file below the root, relative.
  std::set<std::string> Files() const {
    // A std::set keeps the paths sorted, so whole listings can be compared with ==.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) out.insert(std::filesystem::relative(e.path(), dir.path()).string());
    return out;
  }
};

}  // namespace hx::test
