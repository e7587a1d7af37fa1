// History files and period aggregation: loading a full minute ring against
// one plain read of the same bytes, and aggregation passes against a plain
// copy of their source. Bars per second are reported as items_per_second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/local_time.h"
#include "marketdata/instrument.h"
#include "marketdata/period_series.h"
#include "marketdata/series_file.h"

namespace {

// Written once, on the first call, into a fresh temporary directory; every later call returns the
// same path.
const std::string& FullMinuteFile() {
  static std::string path = [] {
    char tmpl[] = "/tmp/hxbench-XXXXXX";
    std::string p = std::string(::mkdtemp(tmpl)) + "/x.M01";
    hx::KLineSeries s(hx::kPeriodMin1, 12005);
    for (int i = 0; i < 12005; ++i) {
      float v = 100.0f + static_cast<float>(i % 97);
      // Prices cycle through 100 to 196 (i % 97), one bar per minute: i = 100 gives v = 103.
      s.bars[static_cast<size_t>(i)] = hx::KLineRecord{1700000000 + 60 * i, v, v + 1, v - 1, v, 10, 5, 0};
    }
    s.count = 12005;  // wraps the ring
    hx::SaveSeries(p, s);
    return p;
  }();
  return path;
}

void BM_LoadSeries(benchmark::State& state) {
  const std::string& path = FullMinuteFile();
  for (auto _ : state) {
    hx::KLineSeries s = hx::LoadSeries(path, hx::kPeriodMin1, 0);
    benchmark::DoNotOptimize(s.bars.data());
  }
  // Counts 12000 bars per load, the figure the baseline reads, though 12005 were written.
  state.SetItemsProcessed(state.iterations() * 12000);
}
BENCHMARK(BM_LoadSeries);

void BM_LoadSeries_Baseline(benchmark::State& state) {
  const std::string& path = FullMinuteFile();
  // 40 + 32 × 12000 = 384040 bytes, taken in a single read call.
  const size_t size = 40 + 32 * 12000;
  for (auto _ : state) {
    // A fresh buffer, as the loaded series is a fresh array its caller owns.
    std::unique_ptr<char[]> buf(new char[size]);
    // The file is opened and closed in every pass, so that cost is timed as well.
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t n = ::read(fd, buf.get(), size);
    ::close(fd);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf.get());
  }
  state.SetItemsProcessed(state.iterations() * 12000);
}
BENCHMARK(BM_LoadSeries_Baseline);

hx::KLineSeries DayBars() {
  // About 30 years of weekday bars at local midnight.
  hx::KLineSeries s(hx::kPeriodDay, 0);
  std::tm tm{};
  tm.tm_year = 95;
  tm.tm_mday = 1;
  int64_t t = hx::MakeLocal(tm);
  for (int d = 0; d < 30 * 365; ++d, t += 86400) {
    // tm_wday is 0 on Sunday and 6 on Saturday, so weekends are skipped and about five of every
    // seven of the 10950 days become bars.
    if (hx::LocalTm(t).tm_wday % 6 == 0) continue;
    float v = 3000.0f + static_cast<float>(d % 300);
    s.Append(hx::KLineRecord{static_cast<int32_t>(t), v, v + 5, v - 5, v + 1, 1000, 50000, 0});
  }
  return s;
}

// Lays bars at the market's own session clock times, day by day from 200 days before its first
// open, each stamped at the end of its minute, until exactly 12000 exist; with DayMarket's 120 +
// 120 minutes a day that takes 50 days.
hx::KLineSeries MinuteBars(const hx::MarketInfo& m) {
  hx::KLineSeries s(hx::kPeriodMin1, 0);
  int64_t day = m.firstOpen - 200 * 86400;
  while (s.count < 12000) {
    for (int64_t t = day + 60; t <= day + (m.firstClose - m.firstOpen) && s.count < 12000; t += 60)
      s.Append(hx::KLineRecord{static_cast<int32_t>(t), 10, 11, 9, 10, 1, 2, 0});
    for (int64_t t = day + (m.secondOpen - m.firstOpen) + 60; t <= day + (m.secondClose - m.firstOpen) && s.count < 12000; t += 60)
      s.Append(hx::KLineRecord{static_cast<int32_t>(t), 10, 11, 9, 10, 1, 2, 0});
    day += 86400;
  }
  return s;
}

// Today's 9:30 local time opens the first session; the sessions run 9:30 to 11:30 and 13:00 to
// 15:00.
hx::MarketInfo DayMarket() {
  std::tm tm = hx::LocalTm(hx::NowSeconds());
  tm.tm_hour = 9;
  tm.tm_min = 30;
  tm.tm_sec = 0;
  hx::MarketInfo m;
  m.firstOpen = hx::MakeLocal(tm);
  m.firstClose = m.firstOpen + 2 * 3600;
  m.secondOpen = m.firstOpen + 3 * 3600 + 1800;
  m.secondClose = m.firstOpen + 5 * 3600 + 1800;
  return m;
}

// The weekly pass gives no market, the minute pass gives DayMarket's; items are source bars, as in
// CopySource, so the two rates compare directly.
void Aggregate(benchmark::State& state, const hx::KLineSeries& src, int period, const hx::MarketInfo* m) {
  hx::SeriesContext ctx;
  ctx.market = m;
  for (auto _ : state) {
    auto out = hx::AggregateSeries(src, period, 0, ctx);
    benchmark::DoNotOptimize(out->bars.data());
  }
  state.SetItemsProcessed(state.iterations() * src.count);
}

void CopySource(benchmark::State& state, const hx::KLineSeries& src) {
  for (auto _ : state) {
    // One allocation of the same period and count and one copy of the source's bars per pass.
    auto out = std::make_unique<hx::KLineSeries>(src.period, src.count);
    std::copy(src.bars.begin(), src.bars.begin() + src.count, out->bars.begin());
    benchmark::DoNotOptimize(out->bars.data());
  }
  state.SetItemsProcessed(state.iterations() * src.count);
}

void BM_AggregateWeek(benchmark::State& state) {
  // Built once per benchmark function; the baseline builds its own identical copy.
  static const hx::KLineSeries src = DayBars();
  Aggregate(state, src, hx::kPeriodWeek, nullptr);
}
BENCHMARK(BM_AggregateWeek);

void BM_AggregateWeek_Baseline(benchmark::State& state) {
  static const hx::KLineSeries src = DayBars();
  CopySource(state, src);
}
BENCHMARK(BM_AggregateWeek_Baseline);

void BM_AggregateMin15(benchmark::State& state) {
  static const hx::MarketInfo m = DayMarket();
  static const hx::KLineSeries src = MinuteBars(m);
  Aggregate(state, src, hx::kPeriodMin15, &m);
}
BENCHMARK(BM_AggregateMin15);

void BM_AggregateMin15_Baseline(benchmark::State& state) {
  // Its own market and bars, made by the same calls as in BM_AggregateMin15.
  static const hx::MarketInfo m = DayMarket();
  static const hx::KLineSeries src = MinuteBars(m);
  CopySource(state, src);
}
BENCHMARK(BM_AggregateMin15_Baseline);

}  // namespace
