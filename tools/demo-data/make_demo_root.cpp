// Writes a small, deterministic demo universe into a root directory: the
// off-line files a log-in would have left behind (markets, instruments, the
// trades of the current day and a user block), so the terminal can start
// off-line on it. Usage: hx-demo-data ROOT
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/app_paths.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "marketdata/instrument_store.h"
#include "marketdata/series_file.h"

namespace {

// One demo exchange: its directory code, UTF-8 name, two sessions as HHMM, a kind that sets how
// many instruments each product gets, its products, and the base price and decimals shared by its
// instruments.
struct DemoMarket {
  const char* dirCode;
  const char* name;  // UTF-8
  // HHMM packed into one integer, so 2100 means 21:00 and 930 means 09:30; TodayAt turns each into
  // seconds on the current local day.
  int o1, c1, o2, c2;  // HHMM
  // Kind 0 gives three monthly contracts per product. Any other kind gives one instrument per
  // product, and kind 2 also appends a strike to the code and name.
  uint8_t kind;
  std::vector<std::pair<const char*, const char*>> products;  // code prefix, name prefix
  float basePrice;
  uint8_t decimals;
};

// Keeps the local date of now and replaces only the time of day. For example, TodayAt(930, now) is
// 09:30:00 of today, whatever time of day now is.
int64_t TodayAt(int hhmm, int64_t now) {
  std::tm tm = hx::LocalTm(now);
  tm.tm_hour = hhmm / 100;
  tm.tm_min = hhmm % 100;
  tm.tm_sec = 0;
  return hx::MakeLocal(tm);
}

// A deterministic walk for one instrument's demo prices.
struct Walk {
  unsigned state;
  float price;
  // (state >> 16) % 21 - 10 gives a step from -10 to 10 times scale. The new price is rounded to
  // one decimal and kept at 1 or more. With scale 0.0005 and price 6800, the largest rise gives
  // 6800 * 1.005 = 6834.
  float Next(float scale) {
    state = state * 1103515245u + 12345u;
    float step = (static_cast<float>((state >> 16) % 21) - 10.0f) * scale;
    price = std::max(1.0f, std::round(price * (1.0f + step) * 10.0f) / 10.0f);
    return price;
  }
  // Returns a value from base to 2*base-1 and advances the same state. Drawing a volume therefore
  // also changes the later prices. base must be above zero for the modulo.
  float Volume(int base) {
    state = state * 1103515245u + 12345u;
    return static_cast<float>(base + static_cast<int>((state >> 8) % static_cast<unsigned>(base)));
  }
};

// Bars of `minutes` minutes over the sessions of the trading days before today.
hx::KLineSeries MinuteHistory(const hx::MarketInfo& m, int minutes, int days, Walk walk, float oi) {
  // Any minutes other than 1 is labelled as a 5-minute series.
  hx::KLineSeries s(minutes == 1 ? hx::kPeriodMin1 : hx::kPeriodMin5, 0);
  // Goes from the oldest day to yesterday, so bars are appended in time order. The walk is a copy,
  // so the caller's walk is left unchanged.
  for (int back = days; back >= 1; --back) {
    int64_t shift = -86400LL * back;
    std::pair<int64_t, int64_t> sessions[] = {{m.firstOpen + shift, m.firstClose + shift},
                                              {m.secondOpen + shift, m.secondClose + shift}};
    // tm_wday % 6 is 0 for Sunday (0) and Saturday (6). The day tested is the shifted second
    // close.
    if (hx::LocalTm(m.secondClose + shift).tm_wday % 6 == 0) continue;  // no weekend sessions
    for (auto [open, close] : sessions)
      for (int64_t t = open + 60 * minutes; t <= close; t += 60 * minutes) {
        float o = walk.price, c = walk.Next(0.0004f);
        // Volume(10) is 10..19, so open interest moves by -5..4 per bar.
        oi += static_cast<float>(static_cast<int>(walk.Volume(10)) - 15);
        // High and low sit one price unit outside the open/close range.
        s.Append(hx::KLineRecord{static_cast<int32_t>(t), o, std::max(o, c) + 1, std::min(o, c) - 1, c,
                                 walk.Volume(20 * minutes), oi, 0},
                 512);
      }
  }
  return s;
}

// Makes one bar per weekday over the 3*365 calendar days before the date of m.secondClose. It then
// scales all prices so the last close equals the walk's starting price, the previous close that
// the day's ticks also start from.
hx::KLineSeries DayHistory(const hx::MarketInfo& m, Walk walk, float oi) {
  const float start = walk.price;
  hx::KLineSeries s(hx::kPeriodDay, 0);
  std::tm tm = hx::LocalTm(m.secondClose);
  // Midnight of that date. Days are then counted back through tm_mday, and MakeLocal normalises a
  // zero or negative day into the earlier months and years.
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  int64_t today = hx::MakeLocal(tm);
  for (int back = 3 * 365; back >= 1; --back) {
    std::tm d = hx::LocalTm(today);
    d.tm_mday -= back;
    int64_t t = hx::MakeLocal(d);
    if (hx::LocalTm(t).tm_wday % 6 == 0) continue;
    float o = walk.price, c = walk.Next(0.004f);
    // Volume(500) is 500..999, so open interest moves by -250..249 a day and never drops below
    // 1000.
    oi = std::max(1000.0f, oi + static_cast<float>(static_cast<int>(walk.Volume(500)) - 750));
    s.Append(hx::KLineRecord{static_cast<int32_t>(t), o, std::max(o, c) * 1.006f, std::min(o, c) * 0.994f, c,
                             walk.Volume(20000), oi, 0},
             256);
  }
  // End where today's quotes begin.
  if (s.count > 0) {
    // For example, a start of 6800 and a last close of 7140 give k ≈ 0.952. Walk prices are never
    // below 1, so the divisor is never zero.
    const float k = start / s.Last().close;
    for (int i = 0; i < s.count; ++i) {
      hx::KLineRecord& b = s.bars[static_cast<size_t>(i)];
      b.open *= k, b.high *= k, b.low *= k, b.close *= k;
    }
  }
  return s;
}

}  // namespace

// Order matters: markets, then instruments, then ticks and series, then the user block. Each step
// looks up what the earlier steps put into the store.
int main(int argc, char** argv) {
  // Exit code 2 means wrong usage. Exit code 1 means the directories could not be created or a
  // save failed.
  if (argc != 2) {
    std::fprintf(stderr, "usage: hx-demo-data ROOT\n");
    return 2;
  }
  hx::AppPaths paths = hx::AppPaths::UnderRoot(argv[1]);
  if (!paths.CreateDirectories()) {
    std::fprintf(stderr, "hx-demo-data: cannot create the directories under %s\n", argv[1]);
    return 1;
  }
  const std::vector<DemoMarket> markets = {
      {"SHFE", "上海期货交易所", 2100, 2300, 900, 1500, 0,
       {{"cu", "沪铜"}, {"al", "沪铝"}, {"zn", "沪锌"}, {"au", "沪金"}, {"ag", "沪银"}, {"rb", "螺纹钢"}}, 6800, 0},
      {"DCE", "大连商品交易所", 2100, 2300, 900, 1500, 0,
       {{"m", "豆粕"}, {"y", "豆油"}, {"c", "玉米"}, {"i", "铁矿石"}, {"p", "棕榈油"}}, 3200, 0},
      {"CZCE", "郑州商品交易所", 2100, 2300, 900, 1500, 0,
       {{"SR", "白糖"}, {"CF", "棉花"}, {"TA", "精对苯二甲酸"}, {"MA", "甲醇"}}, 5600, 0},
      {"CFFEX", "中国金融期货交易所", 930, 1130, 1300, 1500, 0,
       {{"IF", "沪深300股指"}, {"IC", "中证500股指"}, {"T", "十年期国债"}}, 3900, 1},
      {"INE", "上海国际能源交易中心", 2100, 230, 900, 1500, 0, {{"sc", "原油"}, {"nr", "20号胶"}}, 560, 1},
      {"OPT", "商品期权", 2100, 2300, 900, 1500, 2, {{"au2602C", "金购"}, {"au2602P", "金沽"}}, 12, 2},
      {"IDX", "指数", 930, 1130, 1300, 1500, 1, {{"000300", "沪深300"}, {"000905", "中证500"}}, 3900, 2},
  };
  // Index k picks the month, so a kind-0 product gets codes such as cu2601, cu2602 and cu2603.
  const char* months[] = {"2601", "2602", "2603"};

  hx::InstrumentStore store(paths);
  const int64_t now = hx::NowSeconds();
  std::vector<hx::ServerMarketRecord> marketRecords;
  // Session times are written as absolute times of today.
  for (const DemoMarket& m : markets)
    marketRecords.push_back({hx::Utf8ToGbk(m.name), m.dirCode, static_cast<int32_t>(TodayAt(m.o1, now)),
                             static_cast<int32_t>(TodayAt(m.c1, now)), static_cast<int32_t>(TodayAt(m.o2, now)),
                             static_cast<int32_t>(TodayAt(m.c2, now))});
  store.AddMarketsFromServer(marketRecords);

  std::vector<hx::ServerInstrumentRecord> instrumentRecords;
  for (size_t mi = 0; mi < markets.size(); ++mi) {
    const DemoMarket& m = markets[mi];
    uint16_t serial = 1;
    for (size_t pi = 0; pi < m.products.size(); ++pi) {
      const auto& [code, name] = m.products[pi];
      bool single = m.kind != 0;  // options and indexes: one instrument per product
      for (int k = 0; k < (single ? 1 : 3); ++k) {
        hx::ServerInstrumentRecord r;
        // The market index goes in bits 24 and up, the kind in bits 16..23, and a per-market
        // serial counting from 1 in the low bits. DCE (index 1, kind 0) with serial 4 gives
        // 0x01000004.
        r.key = (static_cast<uint32_t>(mi) << 24) | (static_cast<uint32_t>(m.kind) << 16) | serial++;
        std::string strike = m.kind == 2 ? "560" : "";
        r.code = single ? std::string(code) + strike : std::string(code) + months[k];
        r.name = hx::Utf8ToGbk(single ? std::string(name) + strike : std::string(name) + months[k]);
        r.decimals = m.decimals;
        // The base rises 7% per product and 1% per month within a market. SHFE's second product in
        // its third month gets 6800 * 1.09 = 7412.
        float base = m.basePrice * (1.0f + 0.07f * static_cast<float>(pi) + 0.01f * static_cast<float>(k));
        r.prevClose = base;
        r.prevSettle = base;
        // serial has already been incremented, so the first instrument gets 100000 + 2000 =
        // 102000.
        r.prevOpenInterest = 100000.0f + 1000.0f * static_cast<float>(serial);
        instrumentRecords.push_back(r);
      }
    }
  }
  store.AddInstrumentsFromServer(static_cast<int32_t>(now), instrumentRecords);

  // Trades of the current trading day up to now, a deterministic walk per instrument.
  for (const auto& inst : store.instruments) {
    const hx::MarketInfo* m = store.MarketOf(*inst);
    if (!m) continue;
    // Seeding from the key gives each instrument its own repeatable sequence, starting at its
    // previous close.
    Walk walk{inst->key * 2654435761u, inst->quote[hx::kFieldPrevClose]};
    float volume = 0, oi = inst->quote[hx::kFieldPrevOpenInterest];
    // Ticks come every 300 seconds, from the first open up to now or the second close, whichever
    // is earlier. Times strictly between the two sessions are skipped.
    int64_t end = std::min<int64_t>(now, m->secondClose);
    for (int64_t t = m->firstOpen; t <= end; t += 300) {
      if (t > m->firstClose && t < m->secondOpen) continue;
      const float price = walk.Next(0.0005f);
      volume += walk.Volume(50);
      oi += static_cast<float>(static_cast<int>(walk.Volume(10)) - 15);
      // volume is a running total, so each tick carries the day's cumulative volume. Two prices
      // sit 0.1 below and 0.1 above the trade price.
      inst->ticks.push_back({static_cast<int32_t>(t), price, volume, oi, price - 0.1f, price + 0.1f, 5, 7});
    }
  }

  // Price history of the futures: three years of days, recent minute bars.
  for (const auto& inst : store.instruments) {
    const hx::MarketInfo* m = store.MarketOf(*inst);
    // Only futures get saved history. Options and indexes are skipped.
    if (!m || inst->kind() != hx::kKindFutures) continue;
    // The seed differs from the tick walk's seed. Each of the three series starts from its own
    // copy of this walk.
    Walk walk{inst->key * 2246822519u + 7u, inst->quote[hx::kFieldPrevClose]};
    const float oi = inst->quote[hx::kFieldPrevOpenInterest];
    hx::SaveSeries(hx::SeriesPath(store, *inst, hx::kPeriodDay), DayHistory(*m, walk, oi));
    hx::SaveSeries(hx::SeriesPath(store, *inst, hx::kPeriodMin5), MinuteHistory(*m, 5, 20, walk, oi));
    hx::SaveSeries(hx::SeriesPath(store, *inst, hx::kPeriodMin1), MinuteHistory(*m, 1, 5, walk, oi));
  }

  // The codes go into the first block of the user category, if there is one. Codes not in the
  // store are skipped.
  hx::BlockCategory* user = store.FindCategoryByName(hx::kUserCategory);
  if (user && !user->blocks.empty()) {
    for (const char* code : {"cu2601", "au2602", "IF2601", "sc2603"})
      if (hx::InstrumentInfo* inst = store.FindByCode(code)) user->blocks[0].instruments.push_back(inst);
  }
  // SaveUserCategory runs only when SaveAll succeeded.
  bool ok = store.SaveAll() && store.SaveUserCategory();
  std::printf("demo root %s: %zu markets, %zu instruments\n", paths.programDir.c_str(), store.markets.size(),
              store.instruments.size());
  return ok ? 0 : 1;
}
