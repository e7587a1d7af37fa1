// The condition scan: MACD's DIF crossing above DEA (12, 26, 9) over 2500 day
// bars of each of 1000 instruments held in memory, on 1 worker and on every
// core.
//
// BM_Scan/<workers> reports instruments_per_s (wall clock).
// BM_ScanSpeedUp times the one-worker scan and the every-core scan back to
// back in each iteration and reports both times in seconds (seconds_1,
// seconds_all) and their quotient (speed_up); the best of several
// repetitions is the figure to quote:
//   bench_scan --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "analysis/condition_evaluator.h"
#include "analysis/condition_scan.h"
#include "formula/formula_compiler.h"

namespace {

constexpr int32_t kInstruments = 1000;
constexpr int32_t kBars = 2500;

struct Universe {
  std::vector<hx::InstrumentInfo> instruments;
  std::vector<const hx::InstrumentInfo*> list;
  std::map<const hx::InstrumentInfo*, std::shared_ptr<const hx::KLineSeries>> series;
  hx::CIndicator macd;
  hx::CCombineCondition condition;
};

// Day bars of a futures price walk in whole ticks, one walk per instrument.
std::shared_ptr<const hx::KLineSeries> Walk(uint32_t seed) {
  auto s = std::make_shared<hx::KLineSeries>(hx::kPeriodDay, kBars);
  s->count = 0;
  std::mt19937 g(seed);
  auto ticks = [&](int spread) { return static_cast<int>(g() % static_cast<uint32_t>(2 * spread + 1)) - spread; };
  int64_t close = 3000 + static_cast<int64_t>(seed % 1000);
  for (int32_t j = 0; j < kBars; ++j) {
    const int64_t open = close;
    close = std::clamp<int64_t>(close + ticks(40), 500, 9000);
    hx::KLineRecord r;
    r.time = 1500000000 + 86400 * j;
    r.open = static_cast<float>(open);
    r.close = static_cast<float>(close);
    r.high = static_cast<float>(std::max(open, close) + g() % 10);
    r.low = static_cast<float>(std::min(open, close) - g() % 10);
    r.volume = static_cast<float>(1 + g() % 20000);
    s->Append(r);
  }
  return s;
}

const Universe& TheUniverse() {
  static const Universe* u = [] {
    auto* x = new Universe;
    x->instruments.resize(kInstruments);
    for (int32_t i = 0; i < kInstruments; ++i) {
      const hx::InstrumentInfo* inst = &x->instruments[static_cast<size_t>(i)];
      x->series[inst] = Walk(static_cast<uint32_t>(101 + i));
      x->list.push_back(inst);
    }
    hx::CIndicator& f = x->macd;
    f.name = "MACD";
    f.source = "DIF:EMA(CLOSE,SHORT)-EMA(CLOSE,LONG); DEA:EMA(DIF,M); MACD:2*(DIF-DEA),COLORSTICK;";
    f.paramCount = 3;
    f.paramNames[0] = "SHORT";
    f.paramNames[1] = "LONG";
    f.paramNames[2] = "M";
    f.params[0] = {12, 2, 200, 1};
    f.params[1] = {26, 2, 200, 1};
    f.params[2] = {9, 2, 200, 1};
    if (hx::CompileFormula(f, hx::FormulaLookup{}).code != 0) std::fprintf(stderr, "MACD does not compile\n");
    hx::CCondition c;
    c.kind = hx::kFormulaIndicator;
    c.formula = &f;
    c.formulaName = f.name;
    c.test.line = 0;
    c.test.op = hx::kOpCrossUp;
    c.test.value1IsLine = 1;
    c.test.value1 = 1;  // DEA
    x->condition = hx::SingleCondition(c);
    return x;
  }();
  return *u;
}

// One whole scan; returns the qualifying instruments.
size_t Scan(int32_t workers) {
  const Universe& u = TheUniverse();
  const hx::SeriesLoader loader = [&u](const hx::InstrumentInfo& inst, int32_t) { return u.series.at(&inst); };
  hx::ScanOptions o;
  o.start = 0;
  o.end = INT64_MAX;
  o.workers = workers;
  hx::ScanControl control;
  return hx::RunScan(u.condition, u.list, loader, nullptr, o, control).size();
}

int32_t Cores() { return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())); }

void BM_Scan(benchmark::State& state) {
  const int32_t workers = static_cast<int32_t>(state.range(0));
  TheUniverse();
  size_t found = 0;
  for (auto _ : state) found = Scan(workers);
  state.counters["instruments_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kInstruments, benchmark::Counter::kIsRate);
  state.counters["qualifying"] = static_cast<double>(found);
}
BENCHMARK(BM_Scan)->Arg(1)->Arg(Cores())->ArgName("workers")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScanSpeedUp(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  TheUniverse();
  double one = 0, all = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Scan(1);
    const auto t1 = Clock::now();
    Scan(Cores());
    const auto t2 = Clock::now();
    one += std::chrono::duration<double>(t1 - t0).count();
    all += std::chrono::duration<double>(t2 - t1).count();
    ++n;
  }
  state.counters["cores"] = Cores();
  state.counters["seconds_1"] = one / static_cast<double>(n);
  state.counters["seconds_all"] = all / static_cast<double>(n);
  state.counters["speed_up"] = one / all;
}
BENCHMARK(BM_ScanSpeedUp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
