#pragma once
// The synthetic market the server serves: five futures exchanges and an
// index market, their instruments, years of history and the current trading
// day, all drawn from random walks keyed by the --seed value, so that one
// (variant, build time) pair always gives the same universe. Texts are GBK.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "marketdata/kline.h"
#include "random.h"
#include "wire.h"

namespace hx::qs {

enum QuoteField : int {
  kPrevClose = 3,
  kPrevSettle = 4,
  kOpen = 5,
  kHigh = 6,
  kLow = 7,
  kLast = 8,
  kSettle = 12,
  kVolume = 13,
  kInterest = 14,  // traded amount for kind 1
  kAsk1 = 15,
  kAsk2 = 16,
  kAsk3 = 17,
  kAskVolume1 = 18,
  kAskVolume2 = 19,
  kAskVolume3 = 20,
  kBid1 = 21,
  kBid2 = 22,
  kBid3 = 23,
  kBidVolume1 = 24,
  kBidVolume2 = 25,
  kBidVolume3 = 26,
  kAverage = 27,  // sent only in updates: the full quote has no place for it
  kUpperLimit = 28,
  kLowerLimit = 29,
  kHistoricHigh = 30,
  kHistoricLow = 31,
  kPrevInterest = 32,
  kLastVolume = 33,
  kInterestChange = 34,
  kInnerVolume = 43,
  kOuterVolume = 44,
};

// Mask bit of a field in MsgQuoteUpdate.
constexpr uint32_t MaskBit(int field) { return 1u << (field - 3); }
constexpr uint32_t kBestBookMask = MaskBit(kAsk1) | MaskBit(kAskVolume1) | MaskBit(kBid1) | MaskBit(kBidVolume1);
constexpr uint32_t kTradeMask = MaskBit(kLast) | MaskBit(kVolume) | MaskBit(kInterest) | kBestBookMask;
constexpr uint32_t kFullBookMask = 0xFFFu << (kAsk1 - 3);  // fields 15..26

enum Kind : uint8_t { kKindFutures = 0, kKindIndex = 1, kKindOption = 2 };

// Absolute session times of one trading day.
struct Sessions {
  int64_t open1 = 0, close1 = 0, open2 = 0, close2 = 0;
  // Minute points of the day: the closing minute of the first session has no point of its own.
  int MinuteCount() const { return static_cast<int>((close2 - open2 + close1 - open1) / 60 + 1); }
  // Trades are recorded from the opening second up to, not including, the closing second.
  bool Contains(int64_t t) const { return (t >= open1 && t < close1) || (t >= open2 && t < close2); }
};

struct Market {
  std::string dirCode;
  std::string name;                      // GBK
  int open1 = 0, close1 = 0, open2 = 0, close2 = 0;  // seconds of the local day
  Sessions day;                          // the current trading day
};

struct Instrument {
  uint32_t key = 0;
  uint8_t kind = 0;
  uint8_t market = 0;
  std::string code;
  std::string name;  // GBK
  int16_t aux16 = 0;  // contract multiplier
  uint8_t decimals = 0;
  float tick = 1;
  double volatility = 0.01;  // of one day, relative
  double dailyVolume = 1000;
  float limit = 0;           // daily price limit relative to the previous settlement; 0 none
  float prevClose = 0, prevSettle = 0, prevInterest = 0;

  QuoteValues quote{};
  int32_t quoteTime = 0;
  double turnover = 0;  // sum of price x volume of the day, for the settlement
  std::vector<Tick> ticks;

  std::string info;  // GBK
  int32_t infoTime = 0;
};

struct NewsEntry {
  NewsItem item;
  std::string text;  // GBK
};

class Universe {
 public:
  // `variant` is the --seed value; `now` the build time (local calendar).
  Universe(uint64_t variant, int64_t now);

  uint64_t variant() const { return variant_; }
  int64_t builtAt() const { return builtAt_; }
  const std::vector<Market>& markets() const { return markets_; }
  const std::vector<Instrument>& instruments() const { return instruments_; }
  std::vector<Instrument>& instruments() { return instruments_; }
  Instrument* Find(uint32_t key);
  const Market& MarketOf(const Instrument& inst) const { return markets_[inst.market]; }

  std::vector<MarketRecord> MarketRecords() const;
  std::vector<InstrumentRecord> InstrumentRecords() const;
  // The full quote as of `now` (the settlement appears once the day has closed).
  QuoteRecord Quote(const Instrument& inst, int64_t now);
  // Minute points from the first session minute up to the one holding `now`.
  std::vector<MinutePoint> Minutes(const Instrument& inst, int64_t now) const;
  // Bars of period 3 (1 minute), 5 (5 minutes) or 10 (day), oldest first;
  // minute periods include the current day so far, day bars end before it.
  std::vector<KLineRecord> Bars(const Instrument& inst, int period);

  const std::vector<NewsEntry>& news() const { return news_; }
  const NewsEntry* FindNews(uint32_t id) const;
  std::vector<std::string> TextLines() const;
  std::string Bulletin() const;
  // Rising and falling instruments of CZCE, DCE and SHFE in slots 0, 1, 2.
  std::array<SummaryEntry, 3> Summary() const;

  // One live update of `inst` at `now`: a trade or a change of the order book.
  // Returns the mask of the fields that changed.
  uint32_t Step(Instrument& inst, int64_t now, Rng& rng);

  // The current trading day of a market by the client's re-dating rule.
  static Sessions CurrentSessions(const Market& m, int64_t now);
  // The sessions of the trading day whose second session ends on `date` (local midnight).
  Sessions SessionsOn(const Market& m, int64_t date) const;
  // Local midnight of the date of the current trading day of a market.
  int64_t TradingDate(const Market& m) const;
  // Weekdays strictly before the current trading day, oldest first.
  std::vector<int64_t> PastTradingDates(const Market& m) const;

 private:
  struct Past {
    std::vector<KLineRecord> day, min1, min5;
    float high = 0, low = 0;
  };
  const Past& PastOf(const Instrument& inst);
  void BuildInstruments();
  void BuildToday(Instrument& inst);
  void BuildNews();
  // One trade at `t` into the instrument's state; returns the changed fields.
  uint32_t Trade(Instrument& inst, int64_t t, Rng& rng);
  uint32_t MoveBook(Instrument& inst, Rng& rng);
  void SetBook(Instrument& inst, float price, Rng& rng);
  float Round(const Instrument& inst, double price) const;
  double TickSigma(const Instrument& inst) const;

  uint64_t variant_;
  int64_t builtAt_;
  std::vector<Market> markets_;
  std::vector<Instrument> instruments_;
  std::vector<NewsEntry> news_;
  std::map<uint32_t, Past> past_;
};

// Local calendar helpers (the markets' own zone in practice).
int64_t LocalMidnight(int64_t t);
int64_t AddLocalDays(int64_t t, int days);  // keeps the local time of day
int64_t AtLocalTime(int64_t midnight, int secondsOfDay);
int LocalWeekday(int64_t t);  // Sunday 0 .. Saturday 6

}  // namespace hx::qs
