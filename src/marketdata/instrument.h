#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/kline.h"

namespace hx {

// Instrument key: serial in bits 0-15, kind in 16-23, market index in 24-31.
inline uint16_t KeySerial(uint32_t key) { return static_cast<uint16_t>(key & 0xFFFF); }
inline uint8_t KeyKind(uint32_t key) { return static_cast<uint8_t>((key >> 16) & 0xFF); }
inline uint8_t KeyMarket(uint32_t key) { return static_cast<uint8_t>(key >> 24); }

enum InstrumentKind : uint8_t { kKindFutures = 0, kKindCash = 1, kKindOption = 2, kKindOther4 = 4 };

// Kinds whose up/down reference is the previous settlement.
inline bool UsesSettlementReference(uint8_t kind) { return kind == 0 || kind == 2 || kind == 4; }

constexpr float kNoValue = -1.0e8f;  // quote values at or below it mean "no value"
constexpr int kQuoteFieldCount = 51;
constexpr int kFinanceCount = 38;

// Quote field ids used by the model's own algorithms.
enum QuoteField : int {
  kFieldPrevClose = 3, kFieldPrevSettle = 4, kFieldOpen = 5, kFieldHigh = 6, kFieldLow = 7,
  kFieldLast = 8, kFieldChange = 9, kFieldChangePct = 10, kFieldAmplitude = 11,
  kFieldSettle = 12, kFieldVolume = 13, kFieldOpenInterest = 14,
  kFieldAsk1 = 15, kFieldAsk2 = 16, kFieldAsk3 = 17, kFieldAskVol1 = 18, kFieldAskVol2 = 19,
  kFieldAskVol3 = 20, kFieldBid1 = 21, kFieldBid2 = 22, kFieldBid3 = 23, kFieldBidVol1 = 24,
  kFieldBidVol2 = 25, kFieldBidVol3 = 26, kFieldAverage = 27, kFieldPrevOpenInterest = 32,
  kFieldLastVolume = 33, kFieldOiChange = 34, kFieldBidSum = 35, kFieldAskSum = 36,
  kFieldBidCopy = 37, kFieldAskCopy = 38, kFieldImbalance = 39, kFieldOrderDiff = 40,
  kFieldOiTrend = 41, kFieldVolumeRatio = 42, kFieldInnerVolume = 43, kFieldOuterVolume = 44,
};

struct QuoteSnapshot {
  std::array<float, kQuoteFieldCount> v{};
  float& operator[](int id) { return v[static_cast<size_t>(id)]; }
  float operator[](int id) const { return v[static_cast<size_t>(id)]; }
};

// One trade of the day; 32 bytes in files and on the wire.
struct TickRecord {
  int32_t time = 0;
  float price = 0, volume = 0, seventh = 0, bid = 0, ask = 0, bidVolume = 0, askVolume = 0;
};
constexpr size_t kTickRecordSize = 32;
TickRecord DecodeTick(const char* p);
void EncodeTick(std::string& out, const TickRecord& t);

// One minute point of the day; 12 bytes on the wire.
struct MinuteRecord {
  float price = 0, volume = 0, seventh = 0;
};

struct InstrumentInfo {
  uint32_t key = 0;
  char code[10] = {};  // NUL-terminated when shorter
  char name[18] = {};  // GBK, NUL-terminated when shorter
  int16_t aux16 = 0;
  uint8_t decimals = 0;
  int32_t indexFlag = 0;
  char initials[20] = {};
  int32_t quoteTime = 0;
  QuoteSnapshot quote;
  std::unique_ptr<QuoteSnapshot> altQuote;
  std::array<float, kFinanceCount> finance{};
  std::vector<TickRecord> ticks;
  std::vector<std::array<char, 32>> spare32;
  std::unique_ptr<std::vector<MinuteRecord>> minutes;
  std::unique_ptr<KLineSeries> daySeries, min1Series, min5Series, spareSeries;

  InstrumentInfo();
  uint8_t kind() const { return KeyKind(key); }
  uint8_t marketIndex() const { return KeyMarket(key); }
  std::string_view Code() const { return {code, ::strnlen(code, sizeof code)}; }
  std::string_view Name() const { return {name, ::strnlen(name, sizeof name)}; }
  std::string_view Initials() const { return {initials, ::strnlen(initials, sizeof initials)}; }
  void SetCode(std::string_view c);
  void SetName(std::string_view n);  // also recomputes the initials
};

struct MarketInfo {
  uint8_t index = 0;
  std::string name;
  std::string dirCode;
  int64_t firstOpen = 0, firstClose = 0, secondOpen = 0, secondClose = 0;  // O1 C1 O2 C2
  std::string auxText;
  std::vector<InstrumentInfo*> instruments;
  std::vector<std::string> texts;
};

// Pinyin initials of a GBK name, at most `max` bytes (the terminator excluded).
std::string NameInitials(std::string_view name, size_t max = 19);

}  // namespace hx
