/*
 * Serializes the server's outgoing messages and reads the client's requests. Each encoder builds a
 * payload with the Put helpers. The larger bodies (instrument list, ticks, history) first go
 * through PackPayload. Frame then adds the 12-byte header. On input, RequestFramer buffers raw
 * bytes through Append and cuts whole messages out with Next. MessageType and the Parse functions
 * then read those messages at fixed offsets.
 */
#include "wire.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"

namespace hx::qs {
namespace {

// Compared byte for byte against the head of the buffer in RequestFramer::Next.
constexpr char kMagicBytes[4] = {'\xEF', '\xCF', '\xAF', '\xFF'};

void PutI16(std::string& out, int16_t v) { PutU16(out, static_cast<uint16_t>(v)); }

// Fixed text fields that the client reads as NUL-terminated keep one NUL.
void PutTerminatedText(std::string& out, std::string_view text, size_t size) {
  PutFixedText(out, FitGbk(text, size - 1), size);
}

// One bar is 4 + 6 * 4 = 28 bytes, matching kWireBarSize.
void PutBar(std::string& out, const KLineRecord& b) {
  PutI32(out, b.time);
  PutF32(out, b.open);
  PutF32(out, b.high);
  PutF32(out, b.low);
  PutF32(out, b.close);
  PutF32(out, b.volume);
  PutF32(out, b.seventh);
}

}  // namespace

// A byte in 0x81..0xFE counts as a two-byte character only if another byte follows it, and the
// trail byte is not checked. For example, with maxBytes 3 and the text "A" followed by two
// double-byte characters: widths 1 and 2 reach 3, the next width 2 would reach 5, so 3 bytes are
// returned.
std::string FitGbk(std::string_view gbk, size_t maxBytes) {
  size_t i = 0;
  while (i < gbk.size()) {
    const auto lead = static_cast<unsigned char>(gbk[i]);
    const size_t width = lead >= 0x81 && lead <= 0xFE && i + 1 < gbk.size() ? 2 : 1;
    if (i + width > maxBytes) break;
    i += width;
  }
  return std::string(gbk.substr(0, i));
}

// The header is magic, total length including these 12 header bytes, type, and a zero sequence.
std::string Frame(uint16_t type, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  PutU32(out, kMagic);
  PutU32(out, static_cast<uint32_t>(kHeaderSize + payload.size()));
  PutU16(out, type);
  PutU16(out, 0);
  out.append(payload);
  return out;
}

// compress shrinks packedSize from the compressBound estimate to the real stream size, so only
// that many bytes are appended. A zlib failure throws instead of sending a partial frame.
std::string PackPayload(std::string_view raw) {
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK)
    throw std::runtime_error("zlib compress failed");
  std::string out;
  out.reserve(8 + packedSize);
  PutI32(out, static_cast<int32_t>(packedSize));
  PutI32(out, static_cast<int32_t>(raw.size()));
  out.append(packed.data(), packedSize);
  return out;
}

// A result of 1 sends only the 4-byte result. Any other result adds the reason up to its first
// NUL, followed by exactly one NUL.
std::string EncodeLoginReply(int32_t result, std::string_view reasonGbk) {
  std::string p;
  PutI32(p, result);
  if (result != 1) {
    p.append(reasonGbk.substr(0, reasonGbk.find('\0')));
    p.push_back('\0');
  }
  return Frame(kMsgLogin, p);
}

std::string EncodeBulletin(std::string_view textGbk) {
  std::string p(16, '\0');  // bytes 12..27 are not read by the client
  p.append(textGbk.substr(0, textGbk.find('\0')));
  p.push_back('\0');
  return Frame(kMsgBulletin, p);
}

// Each record is 40 + 21 + 4 * 4 = 77 bytes, matching kMarketRecordSize.
std::string EncodeMarketList(std::span<const MarketRecord> markets) {
  std::string p;
  PutI32(p, static_cast<int32_t>(markets.size()));
  for (const MarketRecord& m : markets) {
    PutTerminatedText(p, m.name, 40);
    PutTerminatedText(p, m.dirCode, 21);
    PutI32(p, m.open1);
    PutI32(p, m.close1);
    PutI32(p, m.open2);
    PutI32(p, m.close2);
  }
  return Frame(kMsgMarketList, p);
}

// Each record is 4 + 10 + 18 + 2 + 1 + 3 * 4 = 47 bytes, matching kInstrumentRecordSize. The name
// is fitted to the full 18 bytes, so a full-width name carries no terminator.
std::string InstrumentListBody(int32_t serverTime, std::span<const InstrumentRecord> records) {
  std::string raw;
  raw.reserve(8 + records.size() * kInstrumentRecordSize);
  PutI32(raw, serverTime);
  PutI32(raw, static_cast<int32_t>(records.size()));
  for (const InstrumentRecord& r : records) {
    PutU32(raw, r.key);
    PutFixedText(raw, r.code, 10);  // exactly 10 bytes go without a terminator
    PutFixedText(raw, FitGbk(r.name, 18), 18);
    PutI16(raw, r.aux16);
    PutU8(raw, r.decimals);
    PutF32(raw, r.prevClose);
    PutF32(raw, r.prevSettle);
    PutF32(raw, r.prevInterest);
  }
  return raw;
}

std::string EncodeInstrumentList(int32_t serverTime, std::span<const InstrumentRecord> records) {
  return Frame(kMsgInstrumentList, PackPayload(InstrumentListBody(serverTime, records)));
}

// Sent unpacked, at 16 bytes per record.
std::string EncodePreviousValues(int32_t serverTime, std::span<const InstrumentRecord> records) {
  std::string p;
  PutI32(p, serverTime);
  PutI32(p, static_cast<int32_t>(records.size()));
  for (const InstrumentRecord& r : records) {
    PutU32(p, r.key);
    PutF32(p, r.prevClose);
    PutF32(p, r.prevSettle);
    PutF32(p, r.prevInterest);
  }
  return Frame(kMsgPreviousValues, p);
}

// The list is cut to its first 32767 records so the int16 count cannot wrap. Each record is 4 + 4
// + 26 * 4 = 112 bytes, and the values are taken in kQuoteRecordFields order rather than id order.
std::string EncodeQuotes(std::span<const QuoteRecord> records) {
  records = records.first(std::min(records.size(), kMaxInt16Count));
  std::string p;
  p.reserve(2 + records.size() * kQuoteRecordSize);
  PutI16(p, static_cast<int16_t>(records.size()));
  for (const QuoteRecord& r : records) {
    PutU32(p, r.key);
    PutI32(p, r.time);
    for (int id : kQuoteRecordFields) PutF32(p, r.values[static_cast<size_t>(id)]);
  }
  return Frame(kMsgQuotes, p);
}

// The count is the number of set bits. For example, mask 0b101 gives count 2 and sends values[3],
// then values[5].
std::string EncodeQuoteUpdate(uint32_t key, uint32_t mask, int32_t time, const QuoteValues& values) {
  std::string p;
  PutI16(p, static_cast<int16_t>(std::popcount(mask)));
  PutU32(p, key);
  PutU32(p, mask);
  PutI32(p, time);
  for (int bit = 0; bit < 32; ++bit)
    if (mask & (1u << bit)) {
      const size_t id = static_cast<size_t>(3 + bit);
      PutF32(p, id < values.size() ? values[id] : 0.0f);
    }
  return Frame(kMsgQuoteUpdate, p);
}

// Unlike EncodeQuotes and EncodeMinutes, this keeps the last ticks. The body is a 6-byte head plus
// 32 bytes per tick.
std::string TicksBody(uint32_t key, std::span<const Tick> ticks) {
  if (ticks.size() > kMaxInt16Count) ticks = ticks.last(kMaxInt16Count);
  std::string raw;
  raw.reserve(6 + ticks.size() * kTickRecordSize);
  PutI16(raw, static_cast<int16_t>(ticks.size()));
  PutU32(raw, key);
  for (const Tick& t : ticks) {
    PutI32(raw, t.time);
    PutF32(raw, t.price);
    PutF32(raw, t.volume);
    PutF32(raw, t.seventh);
    PutF32(raw, t.bid);
    PutF32(raw, t.ask);
    PutF32(raw, t.bidVolume);
    PutF32(raw, t.askVolume);
  }
  return raw;
}

std::string EncodeTicks(uint32_t key, std::span<const Tick> ticks) {
  return Frame(kMsgTicks, PackPayload(TicksBody(key, ticks)));
}

// Sent unpacked: a 6-byte head plus 12 bytes per point.
std::string EncodeMinutes(uint32_t key, std::span<const MinutePoint> points) {
  points = points.first(std::min(points.size(), kMaxInt16Count));
  std::string p;
  p.reserve(6 + points.size() * kMinuteRecordSize);
  PutI16(p, static_cast<int16_t>(points.size()));
  PutU32(p, key);
  for (const MinutePoint& m : points) {
    PutF32(p, m.price);
    PutF32(p, m.volume);
    PutF32(p, m.seventh);
  }
  return Frame(kMsgMinutes, p);
}

// The 10-byte head is key, a zero uint16, the uint16 bar count and the period. Capping at 65535
// keeps the count within uint16.
std::string HistoryBody(uint32_t key, int16_t period, std::span<const KLineRecord> bars) {
  bars = bars.first(std::min(bars.size(), kMaxHistoryBars));
  std::string raw;
  raw.reserve(10 + bars.size() * kWireBarSize);
  PutU32(raw, key);
  PutU16(raw, 0);
  PutU16(raw, static_cast<uint16_t>(bars.size()));
  PutI16(raw, period);
  for (const KLineRecord& b : bars) PutBar(raw, b);
  return raw;
}

// For example, 70000 bars give two messages of 65535 and 4465 bars. An empty span gives no message
// at all.
std::vector<std::string> EncodeHistory(uint32_t key, int16_t period, std::span<const KLineRecord> bars) {
  std::vector<std::string> out;
  for (size_t at = 0; at < bars.size(); at += kMaxHistoryBars) {
    auto part = bars.subspan(at, std::min(kMaxHistoryBars, bars.size() - at));
    out.push_back(Frame(kMsgHistory, PackPayload(HistoryBody(key, period, part))));
  }
  return out;
}

// 1 + 1 + 4 + 21 + 101 = 128 bytes, matching kNewsRecordSize.
std::string EncodeNewsRecord(const NewsItem& item) {
  std::string r;
  PutU8(r, item.category);
  PutU8(r, item.flag);
  PutU32(r, item.id);
  PutTerminatedText(r, item.first, 21);
  PutTerminatedText(r, item.second, 101);
  return r;
}

std::string EncodeNewsList(int32_t value, std::span<const NewsItem> items) {
  std::string p;
  PutI32(p, static_cast<int32_t>(items.size()));
  PutI32(p, value);
  for (const NewsItem& n : items) p += EncodeNewsRecord(n);
  return Frame(kMsgNewsList, p);
}

std::string EncodeNewsPush(const NewsItem& item) { return Frame(kMsgNewsPush, EncodeNewsRecord(item)); }

namespace {
// The payload is id, text length, a zero uint32, and then the text, with no terminator added.
std::string TextReply(uint16_t type, uint32_t id, std::string_view text) {
  std::string p;
  PutU32(p, id);
  PutI32(p, static_cast<int32_t>(text.size()));
  PutU32(p, 0);
  p.append(text);
  return Frame(type, p);
}
}  // namespace

std::string EncodeNewsText(uint32_t id, std::string_view textGbk) { return TextReply(kMsgNewsText, id, textGbk); }
std::string EncodeInfoText(uint32_t key, std::string_view textGbk) { return TextReply(kMsgInfoText, key, textGbk); }

// Each line takes 65 bytes, holding at most 64 text bytes plus one NUL.
std::string EncodeTextLines(std::span<const std::string> linesGbk) {
  std::string p;
  PutI32(p, static_cast<int32_t>(linesGbk.size()));
  for (const std::string& line : linesGbk) PutTerminatedText(p, line, kTextLineSize);
  return Frame(kMsgTextLines, p);
}

// The fields are laid out by column, not by entry: three slots, then three a values, then three b
// values, making a 32-byte payload.
std::string EncodeMarketSummary(const std::array<SummaryEntry, 3>& entries) {
  std::string p(2, '\0');  // bytes 12..13 are not read
  for (const SummaryEntry& e : entries) PutI16(p, e.slot);
  for (const SummaryEntry& e : entries) PutI32(p, e.a);
  for (const SummaryEntry& e : entries) PutI32(p, e.b);
  return Frame(kMsgMarketSummary, p);
}

// The consumed prefix is dropped only once it is at least half the buffer. This keeps erase cost
// amortized and stops buf_ from growing with data already read.
void RequestFramer::Append(std::string_view bytes) {
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

// Each returned message is a copy of one whole frame, header included, and pos_ moves past it.
std::optional<std::string> RequestFramer::Next() {
  for (;;) {
    const size_t avail = buf_.size() - pos_;
    if (avail < 4) return std::nullopt;
    if (std::memcmp(buf_.data() + pos_, kMagicBytes, 4) != 0) {
      size_t found = buf_.find(std::string_view(kMagicBytes, 4), pos_ + 1);
      // Keep the last three bytes: a magic may straddle the next read.
      pos_ = found != std::string::npos ? found : buf_.size() - 3;
      continue;
    }
    if (avail < kHeaderSize) return std::nullopt;
    const uint32_t length = LoadU32(buf_.data() + pos_ + 4);
    // A bad length moves on by only one byte, so a real magic starting inside these four bytes is
    // still found.
    if (length < kHeaderSize || length > kMaxRequestLength) {
      ++pos_;
      continue;
    }
    if (avail < length) return std::nullopt;
    std::string msg = buf_.substr(pos_, length);
    pos_ += length;
    return msg;
  }
}

// The type sits at bytes 8..9, after the magic and the length.
uint16_t MessageType(std::string_view msg) { return msg.size() < kHeaderSize ? 0 : LoadU16(msg.data() + 8); }

// The user name is read from bytes 14..33 and the password from bytes 34..53, so 54 bytes are
// required.
std::optional<LoginRequest> ParseLogin(std::string_view msg) {
  if (msg.size() < 54) return std::nullopt;
  return LoginRequest{FixedText(msg.data() + 14, 20), FixedText(msg.data() + 34, 20)};
}

// The count at byte 12 is trusted only as far as the message holds whole 8-byte pairs. For
// example, a 30-byte message claiming 5 pairs yields (30 - 14) / 8 = 2.
std::vector<KeyValue> ParseKeyList(std::string_view msg) {
  std::vector<KeyValue> out;
  if (msg.size() < 14) return out;
  size_t count = LoadU16(msg.data() + 12);
  count = std::min(count, (msg.size() - 14) / 8);
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char* p = msg.data() + 14 + 8 * i;
    out.push_back({LoadU32(p), LoadI32(p + 4)});
  }
  return out;
}

// Two int32 values are read at offsets 14 and 18, which needs 22 bytes.
std::optional<TextRequest> ParseTextRequest(std::string_view msg) {
  if (msg.size() < 22) return std::nullopt;
  return TextRequest{LoadI32(msg.data() + 14), LoadI32(msg.data() + 18)};
}

}  // namespace hx::qs
