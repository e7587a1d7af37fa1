#pragma once
// The server's side of the wire protocol: encoders for every message the
// server sends and bounded decoders for every request a client may send.
// All integers and floats little-endian; texts GBK.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/kline.h"

namespace hx::qs {

constexpr uint32_t kMagic = 0xFFAFCFEFu;
constexpr size_t kHeaderSize = 12;
// The largest request a client can build is a key list of 65535 pairs.
constexpr size_t kMaxRequestLength = 14 + 8 * 65535;

enum MsgType : uint16_t {
  kMsgLogin = 0x0001,
  kMsgBulletin = 0x0005,
  kMsgInit = 0x1000,
  kMsgMarketList = 0x1001,
  kMsgInstrumentList = 0x1002,
  kMsgPreviousValues = 0x1005,
  kMsgTicks = 0x2000,
  kMsgMinutes = 0x2100,
  kMsgQuotes = 0x3000,
  kMsgHistory = 0x4000,
  kMsgHistoryMin1 = 0x4300,
  kMsgHistoryMin5 = 0x4500,
  kMsgHistoryDay = 0x4A00,
  kMsgQuoteUpdate = 0x8010,
  kMsgNewsPush = 0x8020,
  kMsgMarketSummary = 0x8030,
  kMsgNewsList = 0xA011,
  kMsgNewsText = 0xA012,
  kMsgInfoText = 0xA020,
  kMsgTextLines = 0xA030,
  kMsgResubscribe = 0xF000,
};

constexpr int kQuoteFieldCount = 51;
using QuoteValues = std::array<float, kQuoteFieldCount>;

// Field ids of the 112-byte quote record after key and time, in record order.
constexpr std::array<int, 26> kQuoteRecordFields = {5,  6,  7,  8,  13, 14, 21, 24, 22, 25, 23, 26, 15,
                                                    18, 16, 19, 17, 20, 12, 28, 29, 30, 31, 33, 44, 43};
constexpr size_t kQuoteRecordSize = 112;
constexpr size_t kMarketRecordSize = 77;
constexpr size_t kInstrumentRecordSize = 47;
constexpr size_t kTickRecordSize = 32;
constexpr size_t kMinuteRecordSize = 12;
constexpr size_t kWireBarSize = 28;
constexpr size_t kNewsRecordSize = 128;
constexpr size_t kTextLineSize = 65;
// Counts on the wire are int16 (quotes, ticks, minutes) or uint16 (history).
constexpr size_t kMaxInt16Count = 32767;
constexpr size_t kMaxHistoryBars = 65535;

struct MarketRecord {
  std::string name;     // GBK, at most 39 bytes are sent
  std::string dirCode;  // at most 20 bytes are sent
  int32_t open1 = 0, close1 = 0, open2 = 0, close2 = 0;
};

struct InstrumentRecord {
  uint32_t key = 0;
  std::string code;  // at most 10 bytes
  std::string name;  // GBK, at most 18 bytes
  int16_t aux16 = 0;
  uint8_t decimals = 0;
  float prevClose = 0, prevSettle = 0, prevInterest = 0;
};

struct QuoteRecord {
  uint32_t key = 0;
  int32_t time = 0;
  QuoteValues values{};
};

struct Tick {
  int32_t time = 0;
  float price = 0, volume = 0, seventh = 0, bid = 0, ask = 0, bidVolume = 0, askVolume = 0;
};

struct MinutePoint {
  float price = 0, volume = 0, seventh = 0;
};

struct NewsItem {
  uint8_t category = 0;
  uint8_t flag = 0;
  uint32_t id = 0;     // YYMMDDnnnn
  std::string first;   // GBK, at most 20 bytes are sent
  std::string second;  // GBK, at most 100 bytes are sent
};

// A GBK text cut to at most `maxBytes` without splitting a double-byte character.
std::string FitGbk(std::string_view gbk, size_t maxBytes);

// Header (sequence 0: the client does not read it) followed by the payload.
std::string Frame(uint16_t type, std::string_view payload);
// packedLength, rawLength, zlib stream of `raw`.
std::string PackPayload(std::string_view raw);

std::string EncodeLoginReply(int32_t result, std::string_view reasonGbk);
std::string EncodeBulletin(std::string_view textGbk);
std::string EncodeMarketList(std::span<const MarketRecord> markets);
// The inflated body of MsgInstrumentList, and the packed message itself.
std::string InstrumentListBody(int32_t serverTime, std::span<const InstrumentRecord> records);
std::string EncodeInstrumentList(int32_t serverTime, std::span<const InstrumentRecord> records);
std::string EncodePreviousValues(int32_t serverTime, std::span<const InstrumentRecord> records);
// At most kMaxInt16Count records; the caller splits longer lists.
std::string EncodeQuotes(std::span<const QuoteRecord> records);
// Values of the set mask bits k taken from values[3 + k], in bit order.
std::string EncodeQuoteUpdate(uint32_t key, uint32_t mask, int32_t time, const QuoteValues& values);
// The newest kMaxInt16Count ticks when there are more.
std::string TicksBody(uint32_t key, std::span<const Tick> ticks);
std::string EncodeTicks(uint32_t key, std::span<const Tick> ticks);
// The first kMaxInt16Count points when there are more.
std::string EncodeMinutes(uint32_t key, std::span<const MinutePoint> points);
std::string HistoryBody(uint32_t key, int16_t period, std::span<const KLineRecord> bars);
// One message per kMaxHistoryBars bars, oldest first.
std::vector<std::string> EncodeHistory(uint32_t key, int16_t period, std::span<const KLineRecord> bars);
std::string EncodeNewsRecord(const NewsItem& item);  // 128 bytes, no header
std::string EncodeNewsList(int32_t value, std::span<const NewsItem> items);
std::string EncodeNewsPush(const NewsItem& item);
std::string EncodeNewsText(uint32_t id, std::string_view textGbk);
std::string EncodeInfoText(uint32_t key, std::string_view textGbk);
std::string EncodeTextLines(std::span<const std::string> linesGbk);
struct SummaryEntry {
  int16_t slot = 0;
  int32_t a = 0, b = 0;
};
std::string EncodeMarketSummary(const std::array<SummaryEntry, 3>& entries);

// Splits the incoming byte stream into messages. Bytes before a magic are
// skipped; a length below the header or beyond kMaxRequestLength is taken
// as a false magic and the hunt goes on, so the buffer stays bounded.
class RequestFramer {
 public:
  void Append(std::string_view bytes);
  std::optional<std::string> Next();
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  size_t pos_ = 0;
};

uint16_t MessageType(std::string_view msg);  // 0 for a message shorter than the header

struct LoginRequest {
  std::string user, password;  // GBK, as sent (up to the first NUL)
};
std::optional<LoginRequest> ParseLogin(std::string_view msg);

struct KeyValue {
  uint32_t key = 0;
  int32_t value = 0;
};
// The pairs of a key-list request, the count cut to what the message holds.
std::vector<KeyValue> ParseKeyList(std::string_view msg);

struct TextRequest {
  int32_t first = 0, second = 0;
};
std::optional<TextRequest> ParseTextRequest(std::string_view msg);

}  // namespace hx::qs
