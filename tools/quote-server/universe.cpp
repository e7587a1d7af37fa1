/*
 * Builds a deterministic simulated market from a variant number and the construction time. Six
 * markets come from a fixed table; their futures, index and option instruments get previous-day
 * prices, today's trading is replayed from each session's open up to construction time, and a week
 * of news is written. Every random stream is seeded from the variant together with keys, dates or
 * table positions and a letter, so the same variant and trading date give the same data. Step
 * advances one instrument live through Trade or MoveBook, which update the quote and append ticks.
 * Minutes and Bars rebuild today's points from those ticks, while PastOf generates the history
 * before today once per instrument and caches it.
 */
#include "universe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/gbk.h"
#include "base/local_time.h"

namespace hx::qs {
namespace {

// One futures or index product; each listed month becomes an instrument sharing these values, with
// price the level around which the previous closes are drawn.
struct ProductDef {
  const char* code;
  const char* name;       // UTF-8
  const char* unit;       // 交易单位
  const char* priceUnit;  // 报价单位
  double price;
  float tick;
  uint8_t decimals;
  // Sent as the instrument's aux16 field.
  int16_t multiplier;
  double volatility;  // of one day
  // Scaled down by kContractShare for later months.
  double volume;      // lots a day of the most active contract
  float limit;        // relative to the previous settlement; 0 none
};

// Option names come in two forms: the five-character form (an underlying
// code of five characters, the type character, the strike: T2603C108) and
// the exchanges' own codes (cu2602C78000, IO2603-C-3950). `namePrefix`
// stands for the product in the name, `separator` goes around the type.
struct OptionDef {
  const char* product;
  const char* namePrefix;
  const char* separator;
  // An index into the market's monthsAhead, so 1 is the second listed month.
  size_t contract;  // which listed month of the product is the underlying
  int strikeStep;
  int strikeDivisor;  // keeps codes within 10 bytes: cu2602C68 is strike 68000
  float tick;
  uint8_t decimals;
  // Annual volatility fed to the Black price; the option's own day volatility is set separately.
  double yearVolatility;
};

struct MarketDef {
  const char* dirCode;
  const char* name;  // UTF-8
  // Converted to seconds of the day; a close earlier than its open means the session runs past
  // midnight, which CurrentSessions resolves.
  int open1, close1, open2, close2;  // HHMM
  int yearDigits;                    // CZCE writes one digit of the year
  // Months after the trading date's month for each listed contract.
  std::vector<int> monthsAhead;      // empty: the codes stand alone
  uint8_t kind;
  std::vector<ProductDef> products;
  std::vector<OptionDef> options;
};

// The order of this table fixes the market index in every key and the market Summary reads for
// each slot.
const std::vector<MarketDef>& MarketDefs() {
  static const std::vector<MarketDef> defs = {
      {"SHFE", "上海期货交易所", 2100, 2300, 900, 1500, 2, {1, 2, 3, 5}, kKindFutures,
       {{"cu", "沪铜", "5吨/手", "元/吨", 78000, 10, 0, 5, 0.012, 120000, 0.08f},
        {"al", "沪铝", "5吨/手", "元/吨", 20500, 5, 0, 5, 0.010, 150000, 0.07f},
        {"zn", "沪锌", "5吨/手", "元/吨", 23000, 5, 0, 5, 0.012, 100000, 0.07f},
        {"au", "沪金", "1000克/手", "元/克", 880, 0.02f, 2, 1000, 0.010, 200000, 0.08f},
        {"ag", "沪银", "15千克/手", "元/千克", 11000, 1, 0, 15, 0.018, 600000, 0.09f},
        {"rb", "螺纹钢", "10吨/手", "元/吨", 3150, 1, 0, 10, 0.012, 1500000, 0.07f}},
       {{"cu", "cu", "", 1, 1000, 1000, 1, 0, 0.20}}},
      {"DCE", "大连商品交易所", 2100, 2300, 900, 1500, 2, {1, 2, 3, 5}, kKindFutures,
       {{"m", "豆粕", "10吨/手", "元/吨", 2900, 1, 0, 10, 0.010, 1000000, 0.06f},
        {"y", "豆油", "10吨/手", "元/吨", 8200, 2, 0, 10, 0.011, 400000, 0.06f},
        {"c", "玉米", "10吨/手", "元/吨", 2250, 1, 0, 10, 0.008, 500000, 0.05f},
        {"i", "铁矿石", "100吨/手", "元/吨", 780, 0.5f, 1, 100, 0.018, 400000, 0.10f},
        {"p", "棕榈油", "10吨/手", "元/吨", 9000, 2, 0, 10, 0.014, 600000, 0.07f}},
       {}},
      {"CZCE", "郑州商品交易所", 2100, 2300, 900, 1500, 1, {1, 2, 3, 5}, kKindFutures,
       {{"SR", "白糖", "10吨/手", "元/吨", 5600, 1, 0, 10, 0.009, 300000, 0.06f},
        {"CF", "棉花", "5吨/手", "元/吨", 14000, 5, 0, 5, 0.009, 300000, 0.06f},
        {"TA", "PTA", "5吨/手", "元/吨", 4800, 2, 0, 5, 0.012, 800000, 0.06f},
        {"MA", "甲醇", "10吨/手", "元/吨", 2450, 1, 0, 10, 0.013, 900000, 0.07f}},
       {}},
      {"CFFEX", "中国金融期货交易所", 930, 1130, 1300, 1500, 2, {1, 2, 3}, kKindFutures,
       {{"IF", "沪深300股指", "每点300元", "指数点", 3950, 0.2f, 1, 300, 0.012, 90000, 0.10f},
        {"IC", "中证500股指", "每点200元", "指数点", 6100, 0.2f, 1, 200, 0.015, 70000, 0.10f},
        {"IH", "上证50股指", "每点300元", "指数点", 2750, 0.2f, 1, 300, 0.011, 40000, 0.10f},
        {"T", "十年国债", "面值100万元", "百元净价", 108.5, 0.005f, 3, 10000, 0.002, 70000, 0.02f}},
       {{"IF", "IO", "-", 0, 100, 10, 0.2f, 1, 0.22}, {"T", "T", "", 0, 1, 1, 0.002f, 3, 0.03}}},
      {"INE", "上海国际能源交易中心", 2100, 230, 900, 1500, 2, {1, 2, 3, 5}, kKindFutures,
       {{"sc", "原油", "1000桶/手", "元/桶", 540, 0.1f, 1, 1000, 0.020, 150000, 0.08f},
        {"nr", "20号胶", "10吨/手", "元/吨", 12500, 5, 0, 10, 0.014, 40000, 0.07f}},
       {}},
      {"IDX", "指数", 930, 1130, 1300, 1500, 2, {}, kKindIndex,
       {{"000001", "上证指数", "", "点", 3350, 0.01f, 2, 1, 0.010, 4.0e8, 0},
        {"399001", "深证成指", "", "点", 10800, 0.01f, 2, 1, 0.013, 5.0e8, 0}},
       {}},
  };
  return defs;
}

// Amount per lot of index volume (one lot is 100 shares of about 12.5 yuan),
// in ten thousands of yuan: the unit in which the terminal shows 亿 figures.
constexpr double kIndexAmountPerLot = 0.125;
// How much of the most active contract's volume the later months see.
constexpr double kContractShare[] = {1.0, 0.55, 0.3, 0.15};
// History spans this many years plus a week of weekdays, as PastTradingDates builds it.
constexpr int kDayHistoryYears = 3;
constexpr int kMin5Days = 30;  // six weeks of weekdays
constexpr int kMin1Days = 10;  // two weeks

// Example: 2130 gives 21*3600 + 30*60 = 77400 seconds.
int HhmmSeconds(int hhmm) { return (hhmm / 100) * 3600 + (hhmm % 100) * 60; }

std::string Gbk(const std::string& utf8) { return Utf8ToGbk(utf8); }

// Text longer than 511 bytes is cut by snprintf.
std::string Format(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

std::string Price(double v, int decimals) { return Format("%.*f", decimals, v); }

std::string DateText(int64_t t) {
  std::tm tm = LocalTm(t);
  return Format("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Hours are not wrapped at 24: 77400 gives "21:30".
std::string HhmmText(int seconds) { return Format("%02d:%02d", seconds / 3600, seconds / 60 % 60); }

// Standard normal distribution function, written with erfc.
double NormCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Black's formula without discounting: f the underlying futures price, k the strike, years to
// expiry and vol the annual volatility; calls and puts share d1 and d2.
double BlackPrice(double f, double k, double years, double vol, bool call) {
  const double sd = vol * std::sqrt(years);
  const double d1 = (std::log(f / k) + 0.5 * sd * sd) / sd;
  const double d2 = d1 - sd;
  return call ? f * NormCdf(d1) - k * NormCdf(d2) : k * NormCdf(-d2) - f * NormCdf(-d1);
}

// Indices have no settlement, so up and down are judged against the previous close for them and
// against the previous settlement for everything else.
float Reference(const Instrument& inst) {
  return inst.kind == kKindIndex ? inst.prevClose : inst.prevSettle;
}

}  // namespace

int64_t LocalMidnight(int64_t t) {
  std::tm tm = LocalTm(t);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return MakeLocal(tm);
}

// Adds calendar days to the local date and keeps the local time of day, rather than adding
// multiples of 86400 seconds.
int64_t AddLocalDays(int64_t t, int days) {
  std::tm tm = LocalTm(t);
  tm.tm_mday += days;
  return MakeLocal(tm);
}

// Sets the time of day on the local date of midnight: 8 * 3600 gives 08:00 on that date.
int64_t AtLocalTime(int64_t midnight, int secondsOfDay) {
  std::tm tm = LocalTm(midnight);
  tm.tm_hour = secondsOfDay / 3600;
  tm.tm_min = secondsOfDay / 60 % 60;
  tm.tm_sec = secondsOfDay % 60;
  return MakeLocal(tm);
}

// 0 is Sunday and 6 Saturday, as in tm_wday.
int LocalWeekday(int64_t t) { return LocalTm(t).tm_wday; }

// The order matters: instruments read the markets' session times and trading dates, today's replay
// reads each instrument's market, and the news picks among the built instruments.
Universe::Universe(uint64_t variant, int64_t now) : variant_(variant), builtAt_(now) {
  for (const MarketDef& d : MarketDefs()) {
    Market m;
    m.dirCode = d.dirCode;
    m.name = Gbk(d.name);
    m.open1 = HhmmSeconds(d.open1);
    m.close1 = HhmmSeconds(d.close1);
    m.open2 = HhmmSeconds(d.open2);
    m.close2 = HhmmSeconds(d.close2);
    m.day = CurrentSessions(m, now);
    markets_.push_back(std::move(m));
  }
  BuildInstruments();
  for (Instrument& inst : instruments_) BuildToday(inst);
  BuildNews();
}

// Places the four boundaries on today's date, pushes later ones a day ahead until they follow one
// another, then moves the whole day back if its close is more than a day away. SHFE (21:00-23:00,
// 09:00-15:00): the day session moves to tomorrow; at 10:00 the set shifts back, giving yesterday
// 21:00 to today 15:00, while at 16:00 it stays today 21:00 to tomorrow 15:00. INE's 02:30 close
// moves to the next day. CFFEX never shifts, so after 15:00 its sessions are still today's.
Sessions Universe::CurrentSessions(const Market& m, int64_t now) {
  const int64_t midnight = LocalMidnight(now);
  Sessions s{AtLocalTime(midnight, m.open1), AtLocalTime(midnight, m.close1), AtLocalTime(midnight, m.open2),
             AtLocalTime(midnight, m.close2)};
  if (s.close1 < s.open1) {
    s.close1 += 86400;
    s.open2 += 86400;
    s.close2 += 86400;
  }
  if (s.open2 < s.close1) {
    s.open2 += 86400;
    s.close2 += 86400;
  }
  if (s.close2 < s.open2) s.close2 += 86400;
  if (now < s.close2 - 86400) {
    s.open1 -= 86400;
    s.close1 -= 86400;
    s.open2 -= 86400;
    s.close2 -= 86400;
  }
  return s;
}

// A trading day is named by the date on which its day session closes, so a night session belongs
// to the next date.
int64_t Universe::TradingDate(const Market& m) const { return LocalMidnight(m.day.close2); }

// The day offset is rounded, so a 23- or 25-hour day still counts as one; each boundary is then
// moved by that many calendar days.
Sessions Universe::SessionsOn(const Market& m, int64_t date) const {
  const int days = static_cast<int>(std::lround(static_cast<double>(date - TradingDate(m)) / 86400.0));
  return Sessions{AddLocalDays(m.day.open1, days), AddLocalDays(m.day.close1, days),
                  AddLocalDays(m.day.open2, days), AddLocalDays(m.day.close2, days)};
}

// Weekdays only, with no holidays, from three years and a week before the trading date up to the
// day before it.
std::vector<int64_t> Universe::PastTradingDates(const Market& m) const {
  const int64_t end = TradingDate(m);
  std::tm tm = LocalTm(end);
  tm.tm_year -= kDayHistoryYears;
  tm.tm_mday -= 7;
  std::vector<int64_t> dates;
  for (int64_t d = MakeLocal(tm); d < end; d = AddLocalDays(d, 1)) {
    const int wd = LocalWeekday(d);
    if (wd >= 1 && wd <= 5) dates.push_back(d);
  }
  return dates;
}

// Snaps to the nearest tick and never goes below one tick, so prices stay positive. Tick 0.5 and
// 780.3 give 780.5.
float Universe::Round(const Instrument& inst, double price) const {
  const double t = inst.tick;
  double r = std::round(price / t) * t;
  if (r < t) r = t;
  return static_cast<float>(r);
}

double Universe::TickSigma(const Instrument& inst) const {
  const double perDay = MarketOf(inst).day.MinuteCount() * (inst.kind == kKindFutures ? 2.5 : 1.5);
  return std::max(0.5, inst.volatility * inst.prevClose / std::sqrt(perDay) / inst.tick);
}

void Universe::BuildInstruments() {
  const auto& defs = MarketDefs();
  for (size_t mi = 0; mi < defs.size(); ++mi) {
    const MarketDef& def = defs[mi];
    const Market& market = markets_[mi];
    uint16_t serial = 1;
    // Keys put the market index in the top byte, the kind in the next and a per-market serial in
    // the low 16 bits. The serial is shared by all kinds in a market, so options continue the
    // count after its futures.
    auto makeKey = [&](uint8_t kind) {
      return (static_cast<uint32_t>(mi) << 24) | (static_cast<uint32_t>(kind) << 16) | serial++;
    };
    // When the first session ends where the second begins, one time range is shown instead of two.
    const std::string sessionsText =
        market.close1 == market.open2
            ? HhmmText(market.open1) + "-" + HhmmText(market.close2)
            : HhmmText(market.open1) + "-" + HhmmText(market.close1) + "，" + HhmmText(market.open2) + "-" +
                  HhmmText(market.close2);
    const std::tm date = LocalTm(TradingDate(market));
    std::vector<std::vector<size_t>> listed(def.products.size());

    for (size_t pi = 0; pi < def.products.size(); ++pi) {
      const ProductDef& p = def.products[pi];
      // Seeded by market and product position, so a product's level and contracts depend only on
      // the variant and the table.
      Rng rng{variant_, mi, pi, 'B'};
      const double level = p.price * std::exp(0.08 * rng.Normal());
      const size_t contracts = def.monthsAhead.empty() ? 1 : def.monthsAhead.size();
      for (size_t ci = 0; ci < contracts; ++ci) {
        Instrument inst;
        inst.kind = def.kind;
        inst.market = static_cast<uint8_t>(mi);
        inst.key = makeKey(def.kind);
        std::string suffix;
        // Example: a trading date in November (tm_mon 10) with 3 months ahead gives months 13, so
        // the next year and month 2, written with two year digits, or one for CZCE.
        if (!def.monthsAhead.empty()) {
          const int months = date.tm_mon + def.monthsAhead[ci];
          const int year = date.tm_year + 1900 + months / 12;
          const int month = months % 12 + 1;
          suffix = def.yearDigits == 2 ? Format("%02d%02d", year % 100, month) : Format("%d%02d", year % 10, month);
        }
        inst.code = std::string(p.code) + suffix;
        inst.name = Gbk(std::string(p.name) + suffix);
        inst.aux16 = p.multiplier;
        inst.decimals = p.decimals;
        inst.tick = p.tick;
        inst.volatility = p.volatility;
        // Later months get a shrinking share of the product's volume; the fourth and any after it
        // get 0.15.
        inst.dailyVolume = p.volume * kContractShare[std::min<size_t>(ci, 3)];
        inst.limit = p.limit;
        // Each later month sits 0.4% higher plus 1% noise, around a level drawn near the table
        // price with 8% noise.
        inst.prevClose = Round(inst, level * (1.0 + 0.004 * static_cast<double>(ci) + 0.01 * rng.Normal()));
        if (inst.kind == kKindIndex) {
          inst.prevSettle = inst.prevClose;
        } else {
          inst.prevSettle = Round(inst, inst.prevClose * (1.0 + 0.002 * rng.Normal()));
          // Open interest starts between 0.6 and 1.2 times the daily volume; indices have none.
          inst.prevInterest = std::round(static_cast<float>(inst.dailyVolume * (0.6 + 0.6 * rng.Uniform())));
        }
        std::string info = "合约代码：" + inst.code + "\n合约名称：" + std::string(p.name) + suffix +
                           "\n交易所：" + def.name + "\n";
        if (inst.kind == kKindIndex) {
          info += "类别：指数\n";
        } else {
          info += "交易单位：" + std::string(p.unit) + "\n报价单位：" + p.priceUnit + "\n最小变动价位：" +
                  Price(p.tick, p.decimals) + " " + p.priceUnit + "\n涨跌停板幅度：上一交易日结算价±" +
                  Format("%.0f", p.limit * 100.0f) + "%\n";
        }
        info += "交易时间：" + sessionsText + "\n昨收盘：" + Price(inst.prevClose, inst.decimals) + "\n";
        inst.info = Gbk(info);
        // Info texts are dated 08:00 on a day 1 to 90 days before the trading date; Session sends
        // the text only when this is newer than the client's time.
        inst.infoTime = static_cast<int32_t>(AtLocalTime(AddLocalDays(TradingDate(market), -rng.Int(1, 90)), 8 * 3600));
        listed[pi].push_back(instruments_.size());
        instruments_.push_back(std::move(inst));
      }
    }

    for (const OptionDef& od : def.options) {
      size_t pi = 0;
      while (std::string(def.products[pi].code) != od.product) ++pi;
      const ProductDef& p = def.products[pi];
      // Copied rather than referenced because instruments_ grows inside this loop, and a
      // reallocation would leave a reference dangling.
      const Instrument under = instruments_[listed[pi][od.contract]];
      // The contract's month part after the product code, such as "2603" from "IF2603".
      const std::string month = under.code.substr(std::string(p.code).size());
      // Expiry is taken as 30 days per month ahead plus half a month: the copper option uses
      // contract 1, two months ahead, so 75/365 of a year.
      const double years = (30.0 * (def.monthsAhead[od.contract] + 0.5)) / 365.0;
      // The at-the-money strike is the underlying's settlement rounded to a strike step: 78340
      // with step 1000 gives 78000.
      const double atm = std::round(under.prevSettle / od.strikeStep) * od.strikeStep;
      Rng rng{variant_, under.key, 'O'};
      // Calls first, then puts, each at five strikes from two steps below to two steps above, so
      // each OptionDef adds ten instruments.
      for (int side = 0; side < 2; ++side) {
        const bool call = side == 0;
        for (int j = -2; j <= 2; ++j) {
          const int strike = static_cast<int>(atm) + j * od.strikeStep;
          Instrument inst;
          inst.kind = kKindOption;
          inst.market = static_cast<uint8_t>(mi);
          inst.key = makeKey(kKindOption);
          // The code carries the strike divided by strikeDivisor, so strike 78000 on cu2602 gives
          // cu2602C78; the name keeps the full strike.
          inst.code = under.code + (call ? "C" : "P") + std::to_string(strike / od.strikeDivisor);
          inst.name = std::string(od.namePrefix) + month + od.separator + (call ? "C" : "P") + od.separator +
                      std::to_string(strike);
          inst.aux16 = p.multiplier;
          inst.decimals = od.decimals;
          inst.tick = od.tick;
          inst.volatility = 0.045;
          // Volume falls away from the money: 3% of the underlying's at the middle strike, times
          // about 0.61 one step away and 0.14 two steps away.
          inst.dailyVolume = under.dailyVolume * 0.03 * std::exp(-0.5 * j * j);
          const double fair = BlackPrice(under.prevSettle, strike, years, od.yearVolatility, call);
          inst.prevSettle = Round(inst, fair);
          inst.prevClose = Round(inst, fair * (1.0 + 0.01 * rng.Normal()));
          inst.prevInterest = std::round(static_cast<float>(inst.dailyVolume * (2.0 + rng.Uniform())));
          inst.info = Gbk("合约代码：" + inst.code + "\n标的合约：" + under.code + "\n类型：" +
                          (call ? "看涨期权" : "看跌期权") + "\n行权价：" + std::to_string(strike) + "\n交易所：" +
                          def.name + "\n交易时间：" + sessionsText + "\n");
          inst.infoTime = static_cast<int32_t>(AtLocalTime(AddLocalDays(TradingDate(market), -rng.Int(1, 30)), 8 * 3600));
          // Limits follow the underlying's move, not the option's own price.
          inst.limit = 0;
          // BuildToday restores these two values for options after clearing the quote, so they
          // survive. With settlement 78000 and limit 0.08 the bounds lie 6240 either side of the
          // option's settlement, the lower one held at one tick by Round.
          inst.quote[kUpperLimit] = Round(inst, inst.prevSettle + under.prevSettle * p.limit);
          inst.quote[kLowerLimit] = Round(inst, inst.prevSettle - under.prevSettle * p.limit);
          instruments_.push_back(std::move(inst));
        }
      }
    }
  }
}

// Indices keep an empty book. Otherwise the bid is the price or one tick below it at random, the
// ask one tick above the bid (one or two for options), and three levels step a tick outward with
// random sizes up to dailyVolume / 4000, at least 3.
void Universe::SetBook(Instrument& inst, float price, Rng& rng) {
  QuoteValues& q = inst.quote;
  if (inst.kind == kKindIndex) {
    for (int f = kAsk1; f <= kBidVolume3; ++f) q[static_cast<size_t>(f)] = 0;
    return;
  }
  const double t = inst.tick;
  const int spread = inst.kind == kKindOption ? rng.Int(1, 2) : 1;
  const float bid = Round(inst, rng.Int(0, 1) ? price : price - t);
  const float ask = Round(inst, bid + spread * t);
  const int depth = std::max(3, static_cast<int>(inst.dailyVolume / 4000));
  for (int level = 0; level < 3; ++level) {
    q[static_cast<size_t>(kBid1 + level)] = Round(inst, bid - level * t);
    q[static_cast<size_t>(kAsk1 + level)] = Round(inst, ask + level * t);
    q[static_cast<size_t>(kBidVolume1 + level)] = static_cast<float>(rng.Int(1, depth));
    q[static_cast<size_t>(kAskVolume1 + level)] = static_cast<float>(rng.Int(1, depth));
  }
}

uint32_t Universe::Trade(Instrument& inst, int64_t t, Rng& rng) {
  QuoteValues& q = inst.quote;
  const bool first = q[kVolume] <= 0;
  // The first trade lands near the previous close with 0.3 of a day's volatility; later ones step
  // from the last price by a normally drawn count of ticks scaled by TickSigma.
  double price = first ? inst.prevClose * (1.0 + 0.3 * inst.volatility * rng.Normal())
                       : q[kLast] + std::lround(rng.Normal() * TickSigma(inst)) * static_cast<double>(inst.tick);
  // A limit of 0 means none, so only set limits clamp.
  if (q[kUpperLimit] > 0) price = std::min<double>(price, q[kUpperLimit]);
  if (q[kLowerLimit] > 0) price = std::max<double>(price, q[kLowerLimit]);
  const float p = Round(inst, price);

  // The tick records the book as it stood before this trade.
  Tick tick;
  tick.time = static_cast<int32_t>(t);
  tick.price = p;
  tick.bid = q[kBid1];
  tick.ask = q[kAsk1];
  tick.bidVolume = q[kBidVolume1];
  tick.askVolume = q[kAskVolume1];

  // The same per-day trade count as TickSigma, so a day's trades add up to about the daily volume;
  // each size varies lognormally and is at least one lot.
  const double perTrade =
      inst.dailyVolume / (MarketOf(inst).day.MinuteCount() * (inst.kind == kKindFutures ? 2.5 : 1.5));
  const float v = std::max(1.0f, std::round(static_cast<float>(perTrade * std::exp(0.5 * rng.Normal()))));
  float interestChange = 0;
  q[kVolume] += v;
  if (inst.kind == kKindIndex) {
    // For an index the interest field accumulates the traded amount rather than open interest.
    q[kInterest] += static_cast<float>(v * kIndexAmountPerLot);
  } else {
    // Open interest changes by a random amount within plus or minus the trade size, capped at a
    // million for the int conversion, and never falls below zero.
    const int vi = static_cast<int>(std::min(v, 1.0e6f));
    interestChange = static_cast<float>(rng.Int(-vi, vi));
    if (q[kInterest] + interestChange < 0) interestChange = -q[kInterest];
    q[kInterest] += interestChange;
  }
  // The same inner/outer split the terminal makes from the book before the trade.
  if (tick.ask == 0) {
    // An empty book, as an index has, counts the volume on neither side.
    if (tick.bid != 0) q[kInnerVolume] += v;
  } else if (p <= tick.bid) {
    q[kInnerVolume] += v;
  } else if (p >= tick.ask) {
    q[kOuterVolume] += v;
  } else {
    // A trade inside the spread counts half to each side; as floats, odd volumes split into halves
    // too.
    q[kInnerVolume] += v / 2;
    q[kOuterVolume] += v / 2;
  }
  // Turnover sums price times lots, so kAverage is the volume-weighted price, and Quote derives
  // the settlement from the same sum.
  inst.turnover += static_cast<double>(p) * v;
  q[kAverage] = static_cast<float>(inst.turnover / q[kVolume]);

  // The mask names the fields this trade changed; high and low are added only when they move.
  uint32_t mask = inst.kind == kKindIndex ? MaskBit(kLast) | MaskBit(kVolume) | MaskBit(kInterest) : kTradeMask;
  mask |= MaskBit(kAverage);
  if (first) {
    q[kOpen] = q[kHigh] = q[kLow] = p;
    mask |= MaskBit(kOpen) | MaskBit(kHigh) | MaskBit(kLow);
  } else {
    if (p > q[kHigh]) q[kHigh] = p, mask |= MaskBit(kHigh);
    if (p < q[kLow]) q[kLow] = p, mask |= MaskBit(kLow);
  }
  q[kLast] = p;
  q[kLastVolume] = v;
  q[kInterestChange] = interestChange;
  // The book is redrawn around the new price, so the next tick sees it.
  SetBook(inst, p, rng);

  tick.volume = q[kVolume];
  tick.seventh = q[kInterest];
  inst.ticks.push_back(tick);
  inst.quoteTime = static_cast<int32_t>(t);
  return mask;
}

uint32_t Universe::MoveBook(Instrument& inst, Rng& rng) {
  // Before any trade the book centres on the previous close; it moves at most one tick either way.
  const double ref = inst.quote[kLast] > 0 ? inst.quote[kLast] : inst.prevClose;
  SetBook(inst, Round(inst, ref + rng.Int(-1, 1) * static_cast<double>(inst.tick)), rng);
  return kFullBookMask;
}

uint32_t Universe::Step(Instrument& inst, int64_t now, Rng& rng) {
  // Indices trade on every step; other instruments trade on 60% of steps and otherwise only move
  // their book.
  if (inst.kind == kKindIndex || rng.Chance(0.6)) return Trade(inst, now, rng);
  return MoveBook(inst, rng);
}

void Universe::BuildToday(Instrument& inst) {
  QuoteValues& q = inst.quote;
  // Read before the fill so option limits set in BuildInstruments survive it.
  const float upper = q[kUpperLimit], lower = q[kLowerLimit];
  q.fill(0);
  q[kPrevClose] = inst.prevClose;
  q[kPrevSettle] = inst.prevSettle;
  q[kPrevInterest] = inst.prevInterest;
  // An index's interest field starts at 0 because it accumulates the day's amount.
  q[kInterest] = inst.kind == kKindIndex ? 0 : inst.prevInterest;
  if (inst.kind == kKindOption) {
    q[kUpperLimit] = upper;
    q[kLowerLimit] = lower;
  } else if (inst.limit > 0) {
    q[kUpperLimit] = Round(inst, inst.prevSettle * (1.0 + inst.limit));
    q[kLowerLimit] = Round(inst, inst.prevSettle * (1.0 - inst.limit));
  }

  // Before the first trade the last price is the previous close, as on a pre-open screen.
  q[kLast] = inst.prevClose;
  const Sessions& s = MarketOf(inst).day;
  // Seeded with the trading date, so a rebuild on the same day replays the same trades.
  Rng rng{variant_, inst.key, static_cast<uint64_t>(LocalMidnight(s.close2)), 'T'};
  SetBook(inst, inst.prevClose, rng);
  const int perMinute = inst.kind == kKindFutures ? 4 : 2;
  for (auto [open, close] : {std::pair{s.open1, s.close1}, std::pair{s.open2, s.close2}}) {
    // Trading stops at construction time: a minute in progress trades only at seconds already
    // past.
    for (int64_t minute = open; minute < close && minute <= builtAt_; minute += 60) {
      // Every minute trades at least once, so every minute has its bar.
      bool used[60] = {};
      const int n = rng.Int(1, perMinute);
      // Picks may repeat, so a minute gets between 1 and perMinute trades.
      for (int k = 0; k < n; ++k) used[rng.Int(0, 59)] = true;
      for (int sec = 0; sec < 60; ++sec)
        if (used[sec] && minute + sec <= builtAt_) Trade(inst, minute + sec, rng);
    }
  }
  // Before the market opens no trade has happened, and the quote time falls back to construction
  // time.
  if (inst.quoteTime == 0) inst.quoteTime = static_cast<int32_t>(builtAt_);
}

// Generated once per key and kept in past_; later calls return the cached history.
const Universe::Past& Universe::PastOf(const Instrument& inst) {
  auto found = past_.find(inst.key);
  if (found != past_.end()) return found->second;

  Past past;
  const Market& m = MarketOf(inst);
  const std::vector<int64_t> dates = PastTradingDates(m);
  const size_t n = dates.size();
  Rng rng{variant_, inst.key, 'H'};
  std::vector<float> closes(n), interests(n);
  std::vector<double> volumes(n);
  // Walk backwards from the previous close so that history ends where today begins.
  closes[n - 1] = inst.prevClose;
  interests[n - 1] = inst.prevInterest;
  const double base = inst.prevClose;
  for (size_t d = n - 1; d > 0; --d) {
    // x is the log of the close relative to the previous close; shrinking it each step pulls
    // history back towards today's level, and the clamp keeps closes between about 0.37 and 2.46
    // times that close.
    double x = std::log(closes[d] / base) - inst.volatility * rng.Normal();
    x = std::clamp(x * 0.997, -1.0, 0.9);  // drifts back towards today's level
    closes[d - 1] = Round(inst, base * std::exp(x));
    // Interest drifts by 3% noise a day but never below a fifth of the previous interest.
    interests[d - 1] =
        std::round(std::max(inst.prevInterest * 0.2f, interests[d] * static_cast<float>(1.0 + 0.03 * rng.Normal())));
  }
  for (size_t d = 0; d < n; ++d) volumes[d] = std::max(1.0, std::round(inst.dailyVolume * std::exp(0.35 * rng.Normal())));

  // Only the last kMin5Days days get minute detail and only the last kMin1Days keep one-minute
  // bars; older days get just a day bar.
  const size_t detailFrom = n > kMin5Days ? n - kMin5Days : 0;
  const size_t min1From = n > kMin1Days ? n - kMin1Days : 0;
  const bool index = inst.kind == kKindIndex;
  for (size_t d = 0; d < n; ++d) {
    // Each day opens near the previous day's close; the first day opens near its own close.
    const float open = Round(inst, (d == 0 ? closes[0] : closes[d - 1]) * (1.0 + 0.3 * inst.volatility * rng.Normal()));
    const float close = closes[d];
    KLineRecord day{static_cast<int32_t>(dates[d]), open, std::max(open, close), std::min(open, close), close, 0, 0, 0};
    if (d < detailFrom) {
      // Older days get a range widened by up to 0.4 of a day's volatility beyond open and close.
      day.high = Round(inst, day.high * (1.0 + 0.4 * inst.volatility * rng.Uniform()));
      day.low = Round(inst, day.low * (1.0 - 0.4 * inst.volatility * rng.Uniform()));
      day.volume = static_cast<float>(volumes[d]);
      day.seventh = index ? static_cast<float>(volumes[d] * kIndexAmountPerLot) : interests[d];
      past.day.push_back(day);
      continue;
    }
    // A bridge from the day's open to its close, one point per session minute.
    const Sessions s = SessionsOn(m, dates[d]);
    const std::pair<int64_t, int64_t> segments[] = {{s.open1, s.close1}, {s.open2, s.close2}};
    const int minutes = static_cast<int>((s.close1 - s.open1 + s.close2 - s.open2) / 60);
    // The per-minute spread makes the walk's end spread one day's volatility.
    const double sd = inst.volatility * open / std::sqrt(minutes);
    std::vector<double> walk(static_cast<size_t>(minutes) + 1, 0.0);
    for (int i = 1; i <= minutes; ++i) walk[static_cast<size_t>(i)] = walk[static_cast<size_t>(i) - 1] + sd * rng.Normal();
    const float startInterest = d > 0 ? interests[d - 1] : interests[0];
    int i = 0;
    float previous = open;
    day.volume = 0;
    for (auto [sOpen, sClose] : segments) {
      for (int64_t end = sOpen + 60; end <= sClose; end += 60) {
        ++i;
        const double f = static_cast<double>(i) / minutes;
        // A Brownian bridge: subtracting f times the walk's end pins the noise to zero at the last
        // minute, and f * (close - open) carries the path from open to close, so the last bar
        // closes exactly on the day's close.
        const double point = open + walk[static_cast<size_t>(i)] - f * walk.back() + f * (close - open);
        KLineRecord bar;
        bar.time = static_cast<int32_t>(end);
        bar.open = previous;
        bar.close = i == minutes ? close : Round(inst, point);
        bar.high = Round(inst, std::max(bar.open, bar.close) + 0.4 * sd * rng.Uniform());
        bar.low = Round(inst, std::min(bar.open, bar.close) - 0.4 * sd * rng.Uniform());
        // Rounding can pull the extremes inside the bar's open or close; these lines restore the
        // order.
        bar.high = std::max({bar.high, bar.open, bar.close});
        bar.low = std::min({bar.low, bar.open, bar.close});
        // Volume is spread evenly with a factor of 0.3 to 1.7 per minute, so the day's total only
        // approximates volumes[d]; the day bar takes the sum.
        bar.volume = std::max(1.0f, std::round(static_cast<float>(volumes[d] / minutes * (0.3 + 1.4 * rng.Uniform()))));
        if (index) {
          bar.seventh = static_cast<float>(bar.volume * kIndexAmountPerLot);
        } else {
          // Interest moves linearly from the previous day's value to this day's with small noise,
          // ending exactly on it.
          const double level = startInterest + (interests[d] - startInterest) * f;
          bar.seventh = i == minutes ? interests[d]
                                     : std::round(static_cast<float>(level * (1.0 + 0.002 * (rng.Uniform() - 0.5))));
        }
        previous = bar.close;
        day.high = std::max(day.high, bar.high);
        day.low = std::min(day.low, bar.low);
        day.volume += bar.volume;
        day.seventh = index ? day.seventh + bar.seventh : bar.seventh;
        if (d >= min1From) past.min1.push_back(bar);
        // Labels are the end of the five-minute span from the session open: for a 09:00 open,
        // minutes ending 09:03 and 09:05 are labelled 09:05 and 09:06 gets 09:10.
        const int32_t label = static_cast<int32_t>(sOpen + 300 * ((end - sOpen + 299) / 300));
        if (!past.min5.empty() && past.min5.back().time == label) {
          KLineRecord& b = past.min5.back();
          b.high = std::max(b.high, bar.high);
          b.low = std::min(b.low, bar.low);
          b.close = bar.close;
          b.volume += bar.volume;
          b.seventh = index ? b.seventh + bar.seventh : bar.seventh;
        } else {
          KLineRecord b = bar;
          b.time = label;
          past.min5.push_back(b);
        }
      }
    }
    past.day.push_back(day);
  }
  // The overall range comes from the day bars, which for detailed days already include every
  // minute bar's extremes.
  past.high = past.day.front().high;
  past.low = past.day.front().low;
  for (const KLineRecord& b : past.day) {
    past.high = std::max(past.high, b.high);
    past.low = std::min(past.low, b.low);
  }
  return past_.emplace(inst.key, std::move(past)).first->second;
}

Instrument* Universe::Find(uint32_t key) {
  // The top byte rejects keys of unknown markets before the linear scan.
  const size_t market = key >> 24;
  if (market >= markets_.size()) return nullptr;
  for (Instrument& inst : instruments_)
    if (inst.key == key) return &inst;
  return nullptr;
}

std::vector<MarketRecord> Universe::MarketRecords() const {
  std::vector<MarketRecord> out;
  for (const Market& m : markets_)
    out.push_back({m.name, m.dirCode, static_cast<int32_t>(m.day.open1), static_cast<int32_t>(m.day.close1),
                   static_cast<int32_t>(m.day.open2), static_cast<int32_t>(m.day.close2)});
  return out;
}

std::vector<InstrumentRecord> Universe::InstrumentRecords() const {
  std::vector<InstrumentRecord> out;
  for (const Instrument& i : instruments_)
    out.push_back({i.key, i.code, i.name, i.aux16, i.decimals, i.prevClose, i.prevSettle, i.prevInterest});
  return out;
}

QuoteRecord Universe::Quote(const Instrument& inst, int64_t now) {
  QuoteRecord r{inst.key, inst.quoteTime, inst.quote};
  const Past& past = PastOf(inst);
  r.values[kHistoricHigh] = std::max(past.high, inst.quote[kHigh]);
  // kLow is 0 until today trades, so today's low joins the historic low only after a trade.
  r.values[kHistoricLow] = inst.quote[kLow] > 0 ? std::min(past.low, inst.quote[kLow]) : past.low;
  // After the day session closes, non-index instruments get a settlement equal to the
  // volume-weighted price rounded to a tick.
  if (inst.kind != kKindIndex && now >= MarketOf(inst).day.close2 && inst.quote[kVolume] > 0)
    r.values[kSettle] = Round(inst, inst.turnover / inst.quote[kVolume]);
  return r;
}

std::vector<MinutePoint> Universe::Minutes(const Instrument& inst, int64_t now) const {
  const Sessions& s = MarketOf(inst).day;
  const int count = s.MinuteCount();
  const int firstSession = static_cast<int>((s.close1 - s.open1) / 60);
  int elapsed = 0;
  // Elapsed minutes include the one in progress: for CFFEX at 13:05:30 it is 120 + 5 + 1 = 126.
  if (now >= s.close2) elapsed = count;
  else if (now >= s.open2) elapsed = firstSession + static_cast<int>((now - s.open2) / 60) + 1;
  else if (now >= s.close1) elapsed = firstSession;
  else if (now >= s.open1) elapsed = static_cast<int>((now - s.open1) / 60) + 1;
  std::vector<MinutePoint> points(static_cast<size_t>(elapsed));
  float previousVolume = 0;
  for (const Tick& t : inst.ticks) {
    // The delta is taken for every tick, so a tick outside the sessions still moves previousVolume
    // and its volume never lands in a later minute.
    const float delta = t.volume - previousVolume;
    previousVolume = t.volume;
    if (!s.Contains(t.time)) continue;
    // The terminal's own minute index: the break's middle splits the two sessions.
    const int64_t index = t.time < (s.close1 + s.open2) / 2 ? (t.time - s.open1) / 60
                                                             : (t.time - s.open2 + s.close1 - s.open1) / 60;
    // Ticks in minutes that have not yet elapsed are skipped.
    if (index < 0 || index >= elapsed) continue;
    MinutePoint& p = points[static_cast<size_t>(index)];
    p.price = t.price;
    p.volume += delta;
    p.seventh = t.seventh;
  }
  // Minutes without trades repeat the last price and interest; minutes before the first trade keep
  // price 0 and the previous interest.
  float price = 0, seventh = inst.kind == kKindIndex ? 0 : inst.prevInterest;
  for (MinutePoint& p : points) {
    if (p.price > 0) {
      price = p.price;
      seventh = p.seventh;
    } else {
      p.price = price;
      p.seventh = seventh;
    }
  }
  return points;
}

std::vector<KLineRecord> Universe::Bars(const Instrument& inst, int period) {
  const Past& past = PastOf(inst);
  // Returns copies, so appending today's bars never changes the cached history.
  if (period == kPeriodDay) return past.day;
  if (period != kPeriodMin1 && period != kPeriodMin5) return {};
  const int64_t length = period == kPeriodMin1 ? 60 : 300;
  std::vector<KLineRecord> bars = period == kPeriodMin1 ? past.min1 : past.min5;
  const size_t pastCount = bars.size();
  const Sessions& s = MarketOf(inst).day;
  float previousVolume = 0;
  for (const Tick& t : inst.ticks) {
    const float delta = t.volume - previousVolume;
    previousVolume = t.volume;
    if (!s.Contains(t.time)) continue;
    const int64_t open = t.time < s.close1 ? s.open1 : s.open2;
    // A trade in the opening second belongs to the first bar, as in the terminal.
    const int64_t at = t.time == open ? t.time + 1 : t.time;
    // Ceiling to the period's end counted from the session open: for five minutes from 09:00, a
    // tick at 09:07:12 gets 09:10 and one at 09:00:00, moved to 09:00:01, gets 09:05.
    const auto label = static_cast<int32_t>(open + length * ((at - open + length - 1) / length));
    const float seventh = inst.kind == kKindIndex ? static_cast<float>(delta * kIndexAmountPerLot) : t.seventh;
    // Merging only past pastCount keeps today's first tick out of the last history bar even when
    // their labels match.
    if (bars.size() > pastCount && bars.back().time == label) {
      KLineRecord& b = bars.back();
      b.high = std::max(b.high, t.price);
      b.low = std::min(b.low, t.price);
      b.close = t.price;
      b.volume += delta;
      b.seventh = inst.kind == kKindIndex ? b.seventh + seventh : seventh;
    } else {
      bars.push_back(KLineRecord{label, t.price, t.price, t.price, t.price, delta, seventh, 0});
    }
  }
  return bars;
}

void Universe::BuildNews() {
  const int64_t today = LocalMidnight(builtAt_);
  std::vector<const Instrument*> leaders;  // the most active contract of each futures product
  for (size_t i = 0; i < instruments_.size(); ++i) {
    const Instrument& inst = instruments_[i];
    // A product's first listed contract, its most active, is found where the market or the first
    // two code characters change.
    if (inst.kind == kKindFutures && (i == 0 || instruments_[i - 1].market != inst.market ||
                                      instruments_[i - 1].code.substr(0, 2) != inst.code.substr(0, 2)))
      leaders.push_back(&inst);
  }
  // Oldest day first, so news_ is in ascending id order.
  for (int back = 6; back >= 0; --back) {
    const int64_t date = AddLocalDays(today, -back);
    const std::tm tm = LocalTm(date);
    // Seeded by date, so a day's items stay the same across runs.
    Rng rng{variant_, static_cast<uint64_t>(date), 'N'};
    const int items = rng.Int(3, 5);
    for (int k = 1; k <= items; ++k) {
      const Instrument& inst = *leaders[static_cast<size_t>(rng.Int(0, static_cast<int>(leaders.size()) - 1))];
      const std::string name = GbkToUtf8(inst.name);
      const std::string exchange = GbkToUtf8(markets_[inst.market].name);
      const double change = 100.0 * inst.volatility * rng.Normal();
      const std::string pct = Format("%.2f", std::fabs(change));
      const std::string price = Price(inst.prevClose * (1.0 + change / 100.0), inst.decimals);
      NewsEntry e;
      // The id is the date as yymmdd times 10000 plus the item number, so ids rise with date and
      // within a day; Session's news list sends only ids above the client's newest.
      e.item.id = static_cast<uint32_t>((((tm.tm_year % 100) * 100 + tm.tm_mon + 1) * 100 + tm.tm_mday)) * 10000u +
                  static_cast<uint32_t>(k);
      e.item.category = static_cast<uint8_t>(rng.Int(1, 4));
      // Only exchange notices, category 1, carry the flag.
      e.item.flag = e.item.category == 1 ? 1 : 0;
      std::string first, second, text;
      const std::string day = DateText(date);
      switch (e.item.category) {
        case 1: {
          const int margin = rng.Int(8, 15);
          first = "交易所公告";
          second = "关于调整" + name + "合约交易保证金比例的通知";
          text = "各会员单位：\n经研究决定，自" + day + "收盘结算时起，" + name + "合约的交易保证金比例调整为" +
                 std::to_string(margin) + "%，涨跌停板幅度调整为" + std::to_string(margin - 2) +
                 "%。\n请各会员单位做好风险防范工作，提醒投资者理性投资。\n" + exchange + "\n" + day + "\n";
          break;
        }
        case 2:
          first = "市场快讯";
          second = name + (change >= 0 ? "收涨" : "收跌") + pct + "%，报" + price;
          text = day + "，" + name + "收盘报" + price + "，较前一交易日" + (change >= 0 ? "上涨" : "下跌") + pct +
                 "%，成交" + Format("%.0f", inst.dailyVolume * (0.7 + 0.6 * rng.Uniform())) + "手。\n" +
                 "市场人士认为，短期内价格仍以区间震荡为主。\n";
          break;
        case 3:
          first = "机构观点";
          second = name + "：供需格局" + (change >= 0 ? "改善，价格有望企稳" : "偏弱，价格仍将承压");
          text = "多家机构" + day + "发布报告指出，" + name + "近期" + (change >= 0 ? "库存持续下降" : "库存有所回升") +
                 "，下游需求" + (change >= 0 ? "逐步回暖" : "表现平淡") + "。\n建议投资者关注仓位管理，控制风险。\n";
          break;
        default: {
          const std::string growth = Format("%.1f", 4.5 + rng.Uniform() * 2.0);
          first = "宏观要闻";
          // January, tm_mon 0, gives 12.
          const std::string month = std::to_string((tm.tm_mon + 11) % 12 + 1);  // last month's figures
          second = "统计局：" + month + "月规模以上工业增加值同比增长" + growth + "%";
          text = "国家统计局" + day + "发布数据，" + month +
                 "月份规模以上工业增加值同比增长" + growth + "%，国民经济运行总体平稳。\n";
          break;
        }
      }
      // Titles go through FitGbk with 20 and 100 after conversion to GBK.
      e.item.first = FitGbk(Gbk(first), 20);
      e.item.second = FitGbk(Gbk(second), 100);
      e.text = Gbk(text + "（本资讯为模拟数据）\n");
      news_.push_back(std::move(e));
    }
  }
}

const NewsEntry* Universe::FindNews(uint32_t id) const {
  for (const NewsEntry& e : news_)
    if (e.item.id == id) return &e;
  return nullptr;
}

// Counts rising, falling and unchanged traded instruments per market, then lists the futures with
// the largest moves against their reference price.
std::vector<std::string> Universe::TextLines() const {
  std::vector<std::string> lines;
  lines.push_back("期货市场日报  " + DateText(TradingDate(markets_[0])));
  lines.push_back("----------------------------------------");
  struct Move {
    double change;
    const Instrument* inst;
  };
  std::vector<Move> moves;
  for (size_t mi = 0; mi < markets_.size(); ++mi) {
    int up = 0, down = 0, flat = 0;
    for (const Instrument& inst : instruments_) {
      if (inst.market != mi || inst.quote[kVolume] <= 0) continue;
      const float ref = Reference(inst);
      (inst.quote[kLast] > ref ? up : inst.quote[kLast] < ref ? down : flat)++;
      if (inst.kind == kKindFutures) moves.push_back({(inst.quote[kLast] - ref) / ref * 100.0, &inst});
    }
    lines.push_back(GbkToUtf8(markets_[mi].name) + "：上涨 " + std::to_string(up) + "  下跌 " +
                    std::to_string(down) + "  平盘 " + std::to_string(flat));
  }
  // Sorted by change, largest first, so the loser list reads from the end.
  std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) { return a.change > b.change; });
  auto list = [&](const char* title, auto first, auto last) {
    lines.push_back(title);
    for (int k = 0; k < 5 && first != last; ++k, ++first)
      lines.push_back("  " + GbkToUtf8(first->inst->name) + "  " +
                      Price(first->inst->quote[kLast], first->inst->decimals) + "  " +
                      Format("%+.2f%%", first->change));
  };
  list("涨幅居前：", moves.begin(), moves.end());
  // With fewer than ten traded futures the two lists share instruments; with none, only the titles
  // appear.
  list("跌幅居前：", moves.rbegin(), moves.rend());
  lines.push_back("以上数据为模拟行情，仅供测试。");
  // Every line is converted to GBK and passed through FitGbk with kTextLineSize - 1.
  for (std::string& l : lines) l = FitGbk(Gbk(l), kTextLineSize - 1);
  return lines;
}

std::string Universe::Bulletin() const {
  return Gbk("欢迎使用 Halvorix 行情服务器。本服务器的全部行情均为模拟数据，仅供测试与演示。当前交易日：" +
             DateText(TradingDate(markets_[0])) + "。");
}

std::array<SummaryEntry, 3> Universe::Summary() const {
  // Slots 0, 1, 2 stand beside the labels ZCE, DCE and SHFE.
  const uint8_t marketOfSlot[3] = {2, 1, 0};
  std::array<SummaryEntry, 3> out{};
  for (int slot = 0; slot < 3; ++slot) {
    out[static_cast<size_t>(slot)].slot = static_cast<int16_t>(slot);
    for (const Instrument& inst : instruments_) {
      if (inst.market != marketOfSlot[slot] || inst.quote[kVolume] <= 0) continue;
      // Field a counts instruments above their reference and b those below; untraded and unchanged
      // ones count in neither.
      if (inst.quote[kLast] > Reference(inst)) ++out[static_cast<size_t>(slot)].a;
      if (inst.quote[kLast] < Reference(inst)) ++out[static_cast<size_t>(slot)].b;
    }
  }
  return out;
}

}  // namespace hx::qs
