/*
 * Turns the received byte stream into whole messages, sends each to the instrument store, the
 * market-data hub, the news list or the hooks by its type, and builds outgoing requests.
 * FeedReceivedBytes keeps unread bytes in `queue_` from offset `start_`, and `body_` with
 * `required_` carry a message that is only partly received across calls. Packed replies are
 * inflated by UnpackReply into `unpacked_`, which is reused for each of them. Every request passes
 * through SendMessage, which stamps the running counter into its sequence field. Refusals counted
 * by the store and by news texts go to `hooks.refused` once per kind.
 */
#include "net/protocol.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "base/byte_order.h"
#include "base/file_util.h"
#include "base/gbk.h"
#include "marketdata/instrument_store.h"

namespace hx {
namespace {

// The four bytes each message must start with; the receiver searches for them to get back in step
// after garbage.
constexpr char kMagicBytes[4] = {'\xEF', '\xCF', '\xAF', '\xFF'};

// The 12-byte header is magic, length, type and sequence. The full message length is reserved so
// the caller's appends do not reallocate, and `length` must equal the final size. The sequence
// given here is overwritten by SendMessage.
std::string Header(uint16_t type, uint32_t length, uint16_t sequence) {
  std::string h;
  h.reserve(length);
  PutU32(h, kPacketMagic);
  PutU32(h, length);
  PutU16(h, type);
  PutU16(h, sequence);
  return h;
}

// A NUL-terminated text inside [p, end): never read past the message.
std::string BoundedText(const char* p, const char* end) {
  // An offset at or past the end gives an empty text: a 16-byte login reply has an empty reason.
  if (p >= end) return {};
  return FixedText(p, static_cast<size_t>(end - p));
}

}  // namespace

// The hub sends its requests back through this object.
Protocol::Protocol(InstrumentStore& store, MarketDataHub& hub) : store_(store), hub_(hub) {
  hub_.SetSender(this);
  queue_.reserve(4096);
}

// ---- Receiving ----

void Protocol::FeedReceivedBytes(const char* bytes, size_t n) {
  // Compact once per chunk rather than after every message: same stream, far
  // fewer moves on a busy connection.
  if (start_ > 0) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(start_));
    start_ = 0;
  }
  // Grow geometrically: a long message arrives in many small reads.
  if (queue_.capacity() < queue_.size() + n) queue_.reserve(std::max(queue_.capacity() * 2, queue_.size() + n));
  queue_.insert(queue_.end(), bytes, bytes + n);

  for (;;) {
    const char* p = queue_.data() + start_;
    const size_t avail = queue_.size() - start_;
    if (!body_) {
      // Anything not at a magic is skipped up to the next magic. With none in 100 unread bytes,
      // `start_` moves on by 97, keeping 3 bytes that may begin one. Fewer than 4 bytes fall
      // through to the header check and wait.
      if (avail >= 4 && std::memcmp(p, kMagicBytes, 4) != 0) {
        // Skip to the next magic; keep 3 bytes that may start one.
        const char* end = p + avail;
        const char* found = std::search(p + 1, end, kMagicBytes, kMagicBytes + 4);
        start_ += found != end ? static_cast<size_t>(found - p) : avail - 3;
        continue;
      }
      if (avail < kPacketHeaderSize) break;
      const uint32_t length = LoadU32(p + 4);
      // A length below the header or above 16 MiB cannot be a message: one byte is skipped and the
      // search starts again.
      if (length < kPacketHeaderSize || length > kMaxMessageLength) {
        ++droppedMessages;
        ++start_;  // not a message: hunt for the next magic
        continue;
      }
      required_ = length;
      body_ = true;
    }
    // `required_` and `body_` survive the return, so the next call waits for the rest of the body
    // without reading the header again.
    if (avail < required_) break;
    const size_t len = required_;
    body_ = false;
    required_ = kPacketHeaderSize;
    // `start_` moves past the message before dispatch; `p` points into `queue_`, which is
    // compacted or grown only at the next feed.
    start_ += len;
    DispatchMessage(p, len);
  }
  // With everything consumed the queue is reset, and a buffer grown past 1 MiB is released.
  if (start_ == queue_.size()) {
    queue_.clear();
    start_ = 0;
    if (queue_.capacity() > (1u << 20)) std::vector<char>().swap(queue_);  // a big message is not kept around
  }
}

// Size packed is at offset 12, size raw at 16, data from 20. A packed size of 0 or below means
// stored as is: packed 0, raw 50 and length 70 copy 50 bytes. Packed 30 and raw 100 must inflate
// the 30 bytes to exactly 100.
bool Protocol::UnpackReply(const char* msg, size_t len, std::string& out) {
  if (len < 20) return false;
  const int32_t packed = LoadI32(msg + 12), raw = LoadI32(msg + 16);
  if (raw < 0 || raw > kMaxInflatedLength) return false;
  const size_t avail = len - 20;
  if (packed <= 0) {
    if (static_cast<size_t>(raw) > avail) return false;
    out.assign(msg + 20, static_cast<size_t>(raw));
    return true;
  }
  if (static_cast<size_t>(packed) > avail) return false;
  out.resize(static_cast<size_t>(raw));
  uLongf outLen = static_cast<uLongf>(raw);
  int rc = ::uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, reinterpret_cast<const Bytef*>(msg + 20),
                        static_cast<uLong>(packed));
  return rc == Z_OK && outLen == static_cast<uLongf>(raw);
}

void Protocol::DispatchMessage(const char* msg, size_t len) {
  if (len < kPacketHeaderSize) return;
  // The type sits at header offset 8.
  const uint16_t type = LoadU16(msg + 8);
  const char* end = msg + len;
  switch (type) {
    case kMsgLogin:
      // Result at 12, reason text from 16, cut to 1024 bytes.
      if (len < 16) break;
      if (hooks.loginReply)
        hooks.loginReply(LoadI32(msg + 12), CleanServerText(BoundedText(msg + 16, end), kMaxReasonBytes, true));
      break;
    case kMsgBulletin:
      // The bulletin text begins at offset 28, so the message must be longer than that.
      if (hooks.bulletin && len > 28) hooks.bulletin(CleanServerText(BoundedText(msg + 28, end), kMaxBulletinBytes, true));
      break;
    case kMsgMarketList:
      OnMarketList(msg, len);
      // The store counts refusals while it takes the list, so they are reported right after it.
      ReportRefusals();
      break;
    case kMsgInstrumentList:
      if (UnpackReply(msg, len, unpacked_))
        OnInstrumentList(unpacked_.data(), unpacked_.size());
      else
        ++droppedMessages;
      ReportRefusals();
      break;
    case kMsgPreviousValues: OnPreviousValues(msg, len); break;
    case kMsgTicks:
      if (UnpackReply(msg, len, unpacked_))
        hub_.OnTicks(unpacked_.data(), unpacked_.size());
      else
        ++droppedMessages;
      break;
    case kMsgMinutes: hub_.OnMinutes(msg, len); break;
    case kMsgQuotes: hub_.OnQuotes(msg, len); break;
    case kMsgHistory:
      if (UnpackReply(msg, len, unpacked_))
        hub_.OnHistory(unpacked_.data(), unpacked_.size());
      else
        ++droppedMessages;
      break;
    case kMsgQuoteUpdate: hub_.OnQuoteUpdate(msg, len); break;
    case kMsgNewsPush:
      // The record starts at offset 12. Trim cuts only from the front, so `back()` is the item
      // just pushed. Observers get the address of a local and may use it only during the call.
      if (len >= 12 + kNewsRecordSize) {
        news.Push(DecodeNewsRecord(msg + 12));
        const uint32_t id = news.items.back().id;
        hub_.NotifyAllObservers(&id, kMsgNewsPush);
      }
      break;
    case kMsgMarketSummary: OnMarketSummary(msg, len); break;
    case kMsgNewsList: OnNewsList(msg, len); break;
    case kMsgNewsText:
    case kMsgInfoText: OnText(msg, len, type); break;
    case kMsgTextLines: OnTextLines(msg, len); break;
    default: break;  // not ours
  }
}

// The announced count is clamped to what fits: count 10 with room for 3 records reads 3, and a
// negative count reads none.
void Protocol::OnMarketList(const char* msg, size_t len) {
  if (len < 16) return;
  int32_t count = LoadI32(msg + 12);
  const size_t fit = (len - 16) / kMarketRecordSize;
  if (count < 0) count = 0;
  if (static_cast<size_t>(count) > fit) count = static_cast<int32_t>(fit);
  std::vector<ServerMarketRecord> records;
  records.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) records.push_back(DecodeMarketRecord(msg + 16 + static_cast<size_t>(i) * kMarketRecordSize));
  store_.AddMarketsFromServer(records);
}

// `data` is the inflated payload with no header: time at 0, count at 4, records from 8.
void Protocol::OnInstrumentList(const char* data, size_t len) {
  if (len < 8) return;
  const int32_t time = LoadI32(data);
  int32_t count = LoadI32(data + 4);
  const size_t fit = (len - 8) / kInstrumentRecordSize;
  if (count < 0) count = 0;
  if (static_cast<size_t>(count) > fit) count = static_cast<int32_t>(fit);
  std::vector<ServerInstrumentRecord> records;
  records.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    records.push_back(DecodeInstrumentRecord(data + 8 + static_cast<size_t>(i) * kInstrumentRecordSize));
  store_.AddInstrumentsFromServer(time, records);
}

// Time at 12, count at 16, records from 20, counted as in OnMarketList.
void Protocol::OnPreviousValues(const char* msg, size_t len) {
  if (len < 20) return;
  const int32_t time = LoadI32(msg + 12);
  int32_t count = LoadI32(msg + 16);
  const size_t fit = (len - 20) / kPreviousValuesRecordSize;
  if (count < 0) count = 0;
  if (static_cast<size_t>(count) > fit) count = static_cast<int32_t>(fit);
  std::vector<PreviousValuesRecord> records;
  records.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    records.push_back(DecodePreviousValuesRecord(msg + 20 + static_cast<size_t>(i) * kPreviousValuesRecordSize));
  store_.ApplyPreviousValues(time, records);
}

// Count at 12 and a value at 16 that is handed to observers; records start at 20.
void Protocol::OnNewsList(const char* msg, size_t len) {
  if (len < 20) return;
  int32_t count = LoadI32(msg + 12);
  const int32_t value = LoadI32(msg + 16);
  const size_t fit = (len - 20) / kNewsRecordSize;
  if (count < 0) count = 0;
  if (static_cast<size_t>(count) > fit) count = static_cast<int32_t>(fit);
  std::vector<NewsRecord> received;
  received.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) received.push_back(DecodeNewsRecord(msg + 20 + static_cast<size_t>(i) * kNewsRecordSize));
  news.ApplyList(received);
  hub_.NotifyAllObservers(&value, kMsgNewsList);
}

// Id at 12, length at 16, text from 24. Info texts go straight to the hub; news texts must belong
// to a held item before observers hear of them.
void Protocol::OnText(const char* msg, size_t len, uint16_t type) {
  if (len < 24) return;
  const uint32_t id = LoadU32(msg + 12);
  int32_t length = LoadI32(msg + 16);
  if (length < 0 || static_cast<size_t>(length) > len - 24) {
    ++droppedMessages;  // a text longer than its message is not taken as a text
    return;
  }
  if (type == kMsgInfoText) {
    hub_.OnInfoText(id, msg + 24, static_cast<size_t>(length));
    return;
  }
  // Only texts of the held list are stored, and News/ stays within its bounds.
  if (!news.StoreText(store_.paths().newsDir, id, std::string_view(msg + 24, static_cast<size_t>(length)))) {
    ++refusedNewsTexts;
    ReportRefusals();
    return;
  }
  hub_.NotifyAllObservers(&id, kMsgNewsText);
}

// Market and instrument counts live in the store; news texts are counted here.
uint64_t Protocol::RefusedCount(Refusal kind) const {
  switch (kind) {
    case Refusal::kMarkets: return store_.refused.markets;
    case Refusal::kInstruments: return store_.refused.instruments;
    case Refusal::kNewsTexts: return refusedNewsTexts;
  }
  return 0;
}

// Each kind is told once, and its bit is set only when its count is above zero. A kind still at
// zero stays open, so its first later refusal is reported.
void Protocol::ReportRefusals() {
  if (!hooks.refused) return;
  for (Refusal kind : {Refusal::kMarkets, Refusal::kInstruments, Refusal::kNewsTexts}) {
    const unsigned bit = 1u << static_cast<unsigned>(kind);
    const uint64_t n = RefusedCount(kind);
    if (n == 0 || (reported_ & bit)) continue;
    reported_ |= bit;
    hooks.refused(kind, n);
  }
}

// Builds the user's message, including the store's bounds for markets and instruments.
std::string RefusalText(Refusal kind, uint64_t count) {
  const std::string n = std::to_string(count);
  switch (kind) {
    case Refusal::kMarkets:
      return "服务器发来的 " + n + " 个市场未被接受（名称不能用作文件名，或超过 " + std::to_string(kMaxServerMarkets) + " 个）";
    case Refusal::kInstruments:
      return "服务器发来的 " + n + " 个品种未被接受（代码不能用作文件名、不属于已接受的市场，或超过 " +
             std::to_string(kMaxServerInstruments) + " 个）";
    case Refusal::kNewsTexts: return "服务器发来的 " + n + " 篇新闻内容未被接受（不在新闻列表中，或过长）";
  }
  return {};
}

// Lines are 65 bytes from offset 16. An announced count above 1 replaces the held lines, while 0
// or 1 appends. After appending, 10001 lines are cut to 9000 by dropping the 1001 oldest.
void Protocol::OnTextLines(const char* msg, size_t len) {
  if (len < 16) return;
  int32_t count = LoadI32(msg + 12);
  const size_t fit = (len - 16) / 65;
  if (count < 0) count = 0;
  const int32_t announced = count;
  if (static_cast<size_t>(count) > fit) count = static_cast<int32_t>(fit);
  if (announced > 1) {
    textLines.clear();
    textLinesReceived = true;
  }
  if (static_cast<size_t>(count) > kMaxTextLines) count = static_cast<int32_t>(kMaxTextLines);
  for (int32_t i = 0; i < count; ++i)
    textLines.push_back(CleanServerText(FixedText(msg + 16 + static_cast<size_t>(i) * 65, 65), 65, false));
  // The oldest lines go, in slices, so one-line pushes cannot grow it for ever.
  if (textLines.size() > kMaxTextLines)
    textLines.erase(textLines.begin(), textLines.begin() + static_cast<long>(textLines.size() - kMaxTextLines * 9 / 10));
  hub_.NotifyAllObservers(nullptr, kMsgTextLines);
}

// Three entries: slots as 16-bit values at 14, 16 and 18, A at 20.., B at 32..; the last B ends at
// 44. Reading stops at the first slot outside 0..5 or the first unchanged entry, and a repaint is
// asked for only when all three changed.
void Protocol::OnMarketSummary(const char* msg, size_t len) {
  if (len < 44) return;
  int taken = 0;
  for (int i = 0; i < 3; ++i) {
    const int slot = LoadI16(msg + 14 + 2 * i);
    const int32_t a = LoadI32(msg + 20 + 4 * i), b = LoadI32(msg + 32 + 4 * i);
    if (slot < 0 || slot > 5) break;
    if (summary[static_cast<size_t>(slot)][0] == a && summary[static_cast<size_t>(slot)][1] == b) break;
    summary[static_cast<size_t>(slot)] = {a, b};
    ++taken;
  }
  if (taken == 3 && hooks.repaintStatus) hooks.repaintStatus();
}

// ---- Sending ----

int Protocol::SendMessage(std::string& msg) {
  // Without a live connection nothing is sent and the counter stays. Otherwise its low 16 bits go
  // into the sequence at offset 10.
  if (!connection_ || !connection_->IsConnected()) return 0;
  StoreU16(msg.data() + 10, static_cast<uint16_t>(counter_));
  const int r = connection_->Send(msg.data(), msg.size());
  ++counter_;  // whatever the socket answered
  return r;
}

int Protocol::SendLogin(const std::string& user, const std::string& password, int32_t networkEnvironment) {
  // 12 header + 2 zero bytes + 20 user + 20 password + 4 version + 4 environment = 62.
  std::string m = Header(kMsgLogin, 62, 0);
  PutU16(m, 0);
  PutFixedText(m, user, 20);
  PutFixedText(m, password, 20);
  PutU32(m, kClientVersion);
  PutI32(m, networkEnvironment);
  return SendMessage(m);
}

int Protocol::SendInitRequest() {
  // 12 header + 2 zero bytes + 8 zero bytes = 22.
  std::string m = Header(kMsgInitRequest, 22, 0);
  PutU16(m, 0);
  m.append(8, '\0');
  return SendMessage(m);
}

int Protocol::SendPairs(uint16_t type, const std::vector<std::pair<uint32_t, int32_t>>& pairs) {
  // An empty list or more than 65535 pairs sends nothing and returns 0. The size is 12 + 2 for the
  // count + 8 per pair: 3 pairs give 38 bytes.
  if (pairs.empty() || pairs.size() > 0xFFFF) return 0;
  std::string m = Header(type, static_cast<uint32_t>(14 + 8 * pairs.size()), 0);
  PutU16(m, static_cast<uint16_t>(pairs.size()));
  for (const auto& [key, value] : pairs) {
    PutU32(m, key);
    PutI32(m, value);
  }
  return SendMessage(m);
}

int Protocol::SendKeyList(uint16_t type, const std::vector<std::pair<uint32_t, int32_t>>& pairs) {
  // The init request ignores the pairs. Types whose top four bits are 4 keep their values as
  // history requests; the rest send zeros.
  if (type == kMsgInitRequest) return SendInitRequest();
  if ((type & 0xF000) == 0x4000) return SendHistoryRequest(type, pairs);
  // A plain key list carries 0 as every value.
  std::vector<std::pair<uint32_t, int32_t>> keys;
  keys.reserve(pairs.size());
  for (const auto& p : pairs) keys.emplace_back(p.first, 0);
  return SendPairs(type, keys);
}

int Protocol::SendHistoryRequest(uint16_t type, const std::vector<std::pair<uint32_t, int32_t>>& pairs) {
  return SendPairs(type, pairs);
}

void Protocol::SendResubscribe(const std::vector<uint32_t>& keys) {
  std::vector<std::pair<uint32_t, int32_t>> pairs;
  pairs.reserve(keys.size());
  for (uint32_t k : keys) pairs.emplace_back(k, 0);
  // The socket's answer is dropped, and an empty key list sends nothing.
  SendPairs(kMsgResubscribe, pairs);
}

int Protocol::SendTextRequest(uint16_t type, int32_t first, int32_t second) {
  // 12 header + 2 for a count of 1 + 4 + 4 = 22.
  std::string m = Header(type, 22, 0);
  PutU16(m, 1);
  PutI32(m, first);
  PutI32(m, second);
  return SendMessage(m);
}

}  // namespace hx
