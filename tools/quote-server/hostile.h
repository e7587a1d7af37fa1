#pragma once
// --hostile MODE: sessions that misbehave on purpose after a normal login, so
// that the terminal's defences can be tried against a server of our own.
// Large and endless output is made part by part, only when the connection
// can take more: the server itself never holds a flood in memory.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire.h"

namespace hx::qs {

struct HostileMode {
  enum Kind {
    kMarkets,       // markets:N
    kInstruments,   // instruments:N
    kBadNames,      // bad-names
    kRandomFrames,  // random-frames:SECONDS
    kTextLines,     // text-lines
    kNewsPush,      // news-push
    kNewsText,      // news-text:BYTES
    kBulletins,     // bulletins:BYTES
    kRefusal,       // refusal:BYTES
    kBigFrame,      // big-frame:BYTES
    kControlText,   // control-text
  };
  Kind kind = kMarkets;
  int64_t value = 0;  // N, SECONDS or BYTES
};

// The largest message a hostile mode builds (big-frame, and every text mode).
constexpr int64_t kMaxHostileFrame = 16 << 20;
// Announcements beyond these would overflow the message's own fields.
constexpr int64_t kMaxHostileMarkets = 50'000'000;
constexpr int64_t kMaxHostileInstruments = (1 << 24) - 1;  // serials below the market byte of the key
constexpr int64_t kMaxHostileSeconds = 86400;

// "markets:200000" and the like; false with a message for anything else.
bool ParseHostileMode(std::string_view text, HostileMode& out, std::string& error);

// All --hostile modes of a run.
struct HostilePlan {
  std::vector<HostileMode> modes;
  const HostileMode* Find(HostileMode::Kind kind) const;
  bool Has(HostileMode::Kind kind) const { return Find(kind) != nullptr; }
};

// A message stream made part by part.
class Producer {
 public:
  virtual ~Producer() = default;
  // Appends the next part to `out`; false once nothing is left (the last
  // call may still have appended a part).
  virtual bool Next(std::string& out) = 0;
  // True between messages: other messages may go out before the next part.
  virtual bool AtBoundary() const = 0;
};

// Part sizes: what a flood hands the socket at once, and big-frame's pieces.
constexpr size_t kStreamPartBytes = 64 * 1024;
constexpr size_t kBigFramePieceBytes = 4096;

// One message: `head`, then `count` records made by `record(i, out)`, then
// `tail`, cut into parts of exactly `partSize` bytes (the last may be shorter).
std::unique_ptr<Producer> RecordFrame(std::string head, uint64_t count,
                                      std::function<void(uint64_t i, std::string& out)> record, std::string tail,
                                      size_t partSize = kStreamPartBytes);
// One message: `head`, `length` bytes of the GBK text `pattern` repeated (cut
// at a character boundary and padded with spaces), then `tail`.
std::unique_ptr<Producer> TextFrame(std::string head, uint64_t length, std::string pattern, std::string tail);
std::unique_ptr<Producer> WholeFrame(std::string frame);
// Messages one after another: maker k gives its i-th message as make(i), or
// null when it has no more. The makers take turns; the flood ends when none
// is left.
using MessageMaker = std::function<std::unique_ptr<Producer>(uint64_t i)>;
std::unique_ptr<Producer> Flood(std::vector<MessageMaker> makers);

// Runs a producer to its end (tests, and small streams): the bytes it makes.
std::string Drain(Producer& p);

// The message types the terminal reads, for random-frames.
extern const uint16_t kReadTypes[16];

// The makers and lists of the modes. `seed` is --seed; `now` the server's time.
MessageMaker RandomFrames(uint64_t seed, std::chrono::steady_clock::time_point until);
MessageMaker TextLineFlood();
MessageMaker NewsPushFlood(int64_t now);
MessageMaker NewsTextFlood(int64_t bytes);
MessageMaker BulletinFlood(int64_t bytes);
std::unique_ptr<Producer> RefusalReply(int64_t bytes);
std::unique_ptr<Producer> BigFrame(int64_t bytes);

// First news id of news-text: far above any item of the news list.
constexpr uint32_t kUnlistedNewsId = 3'900'000'001u;
// GBK text with the terminal-control bytes a hostile server would slip in:
// ESC with OSC and CSI sequences, BEL, backspace and CR.
std::string ControlText(std::string_view utf8Before, std::string_view utf8After);
// Dir codes / codes with control characters and path tricks, and plain ones.
std::vector<std::string> BadDirCodes();
std::vector<std::string> BadCodes();
// markets:N — the market list streamed; an instrument for each of the first 256 markets.
std::unique_ptr<Producer> ManyMarkets(int64_t count, const MarketRecord& sessionsOf);
std::vector<InstrumentRecord> FirstInstrumentsOfManyMarkets(int64_t markets);
// instruments:N — the packed instrument list of N instruments of market 0
// (keys 1..N, codes X0000001..), compressed as it is made.
std::string ManyInstruments(int32_t serverTime, int64_t count);
std::unique_ptr<Producer> ManyPreviousValues(int32_t serverTime, int64_t count);

}  // namespace hx::qs
