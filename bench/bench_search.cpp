// The best-parameter search of a two-parameter moving-average system (SHORT
// 1..10, LONG 20..210 step 10: a 10 x 20 grid) over 2500 day bars of each of
// 20 instruments, 4000 runs in all, on 1 worker and on every core.
//
// BM_Search/<workers> reports runs_per_s (wall clock) and runs_per_s_per_worker.
// BM_SearchSpeedUp times the one-worker search and the every-core search back
// to back in each iteration and reports both rates and their quotient
// (speed_up); the best of several repetitions is the figure to quote:
//   bench_search --benchmark_repetitions=5
// On a machine whose cores are busy with other work the wall-clock speed-up
// shows only what was free; runs per CPU second (runs_per_cpu_s_1/_all, and
// their quotient cpu_efficiency) show what the workers cost each other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "analysis/parameter_search.h"
#include "formula/formula_compiler.h"

namespace {

constexpr int32_t kInstruments = 20;
constexpr int32_t kBars = 2500;

struct Universe {
  std::vector<hx::InstrumentInfo> instruments;
  std::map<const hx::InstrumentInfo*, std::shared_ptr<const hx::KLineSeries>> series;
  hx::CTradeSystem system;
};

// Day bars of a futures price walk in whole ticks, one walk per instrument.
std::shared_ptr<const hx::KLineSeries> Walk(uint32_t seed) {
  auto s = std::make_shared<hx::KLineSeries>(hx::kPeriodDay, 0);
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
    r.seventh = 100000;
    s->Append(r);
  }
  return s;
}

const Universe& TheUniverse() {
  static const Universe* u = [] {
    auto* x = new Universe;
    x->instruments.resize(kInstruments);
    for (int32_t i = 0; i < kInstruments; ++i)
      x->series[&x->instruments[static_cast<size_t>(i)]] = Walk(static_cast<uint32_t>(101 + i));
    hx::CTradeSystem& f = x->system;
    f.name = "MACROSS";
    f.source =
        "MAS:=MA(CLOSE,SHORT); MAL:=MA(CLOSE,LONG); ENTERLONG:CROSS(MAS,MAL); EXITLONG:CROSS(MAL,MAS);"
        " ENTERSHORT:CROSS(MAS,MAL); EXITSHORT:CROSS(MAL,MAS);";
    f.paramCount = 2;
    f.paramNames[0] = "SHORT";
    f.paramNames[1] = "LONG";
    f.params[0] = {5, 1, 10, 1};
    f.params[1] = {20, 20, 210, 10};
    if (hx::CompileFormula(f, hx::FormulaLookup{}).code != 0) std::fprintf(stderr, "the system does not compile\n");
    return x;
  }();
  return *u;
}

// A fresh search over the universe.
struct Search {
  std::vector<std::unique_ptr<hx::SearchBatch>> batches;
  std::vector<hx::SearchBatch*> pointers;

  Search() {
    const Universe& u = TheUniverse();
    hx::SeriesLoader loader = [&u](const hx::InstrumentInfo& inst, int32_t) { return u.series.at(&inst); };
    for (const hx::InstrumentInfo& inst : u.instruments) {
      auto b = std::make_unique<hx::SearchBatch>(loader);
      b->batch.SetPeriod(hx::kPeriodDay);
      const hx::KLineSeries& s = *u.series.at(&inst);
      b->batch.SetDateRange(s.bars.front().time, s.Last().time);
      hx::BuildGrid(*b, &inst, u.system);
      pointers.push_back(b.get());
      batches.push_back(std::move(b));
    }
  }
  // Runs the whole grid; returns the runs done.
  int64_t Run(int32_t workers) {
    hx::SearchControl control;
    return hx::RunSearch(pointers, workers, nullptr, control);
  }
};

// CPU seconds of the whole process, every thread.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int32_t Cores() { return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())); }

void BM_Search(benchmark::State& state) {
  const int32_t workers = static_cast<int32_t>(state.range(0));
  Search search;
  int64_t runs = 0;
  for (auto _ : state) runs += search.Run(workers);
  state.counters["runs_per_s"] = benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsRate);
  state.counters["runs_per_s_per_worker"] =
      benchmark::Counter(static_cast<double>(runs) / workers, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(runs);
}
BENCHMARK(BM_Search)->Arg(1)->Arg(Cores())->ArgName("workers")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SearchSpeedUp(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Search search;
  double one = 0, all = 0, cpuOne = 0, cpuAll = 0;
  int64_t runsOne = 0, runsAll = 0;
  for (auto _ : state) {
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    runsOne += search.Run(1);
    const auto t1 = Clock::now();
    const double c1 = ProcessCpuSeconds();
    runsAll += search.Run(Cores());
    const auto t2 = Clock::now();
    const double c2 = ProcessCpuSeconds();
    one += std::chrono::duration<double>(t1 - t0).count();
    all += std::chrono::duration<double>(t2 - t1).count();
    cpuOne += c1 - c0;
    cpuAll += c2 - c1;
  }
  state.counters["runs_per_cpu_s_1"] = static_cast<double>(runsOne) / cpuOne;
  state.counters["runs_per_cpu_s_all"] = static_cast<double>(runsAll) / cpuAll;
  state.counters["cpu_efficiency"] = (static_cast<double>(runsAll) / cpuAll) / (static_cast<double>(runsOne) / cpuOne);
  state.counters["cores"] = Cores();
  state.counters["runs_per_s_1"] = static_cast<double>(runsOne) / one;
  state.counters["runs_per_s_all"] = static_cast<double>(runsAll) / all;
  state.counters["speed_up"] = (static_cast<double>(runsAll) / all) / (static_cast<double>(runsOne) / one);
}
BENCHMARK(BM_SearchSpeedUp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
