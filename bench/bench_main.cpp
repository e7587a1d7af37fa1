#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace {

// Keeps the best CPU time of every benchmark over its repetitions (a noisy
// machine only ever adds time) and prints, for each "BM_X" with a
// "BM_X_Baseline" of the same arguments, both times per item and their ratio
// (a case without a baseline: its time per item alone).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const std::string name = r.run_name.str();
      const double t = r.GetAdjustedCPUTime();
      auto it = best_.find(name);
      if (it == best_.end() || t < it->second.time) {
        double perItem = 0;
        auto items = r.counters.find("items_per_second");
        if (items != r.counters.end() && items->second.value > 0) {
          // items_per_second was computed from this run's time per iteration.
          perItem = 1e9 / items->second.value;
        }
        best_[name] = {t, perItem};
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nbest of each, against the baseline of the same run (ratio: lower is better):\n");
    std::printf("  %-34s %12s %12s %8s\n", "benchmark", "ns/item", "baseline", "ratio");
    for (const auto& [name, b] : best_) {
      const std::string suffix = "_Baseline";
      const size_t slash = name.find('/');
      const std::string head = slash == std::string::npos ? name : name.substr(0, slash);
      const std::string tail = slash == std::string::npos ? "" : name.substr(slash);
      if (head.size() > suffix.size() && head.compare(head.size() - suffix.size(), suffix.size(), suffix) == 0)
        continue;
      auto it = best_.find(head + suffix + tail);
      if (it == best_.end() || it->second.time <= 0) {
        if (b.perItem > 0) std::printf("  %-34s %12.2f\n", name.c_str(), b.perItem);
        continue;
      }
      if (b.perItem > 0 && it->second.perItem > 0)
        std::printf("  %-34s %12.2f %12.2f %7.2fx\n", name.c_str(), b.perItem, it->second.perItem,
                    b.time / it->second.time);
      else
        std::printf("  %-34s %12s %12s %7.2fx\n", name.c_str(), "", "", b.time / it->second.time);
    }
  }

 private:
  struct Best {
    double time;
    double perItem;  // ns per item, 0 when the benchmark counts none
  };
  std::map<std::string, Best> best_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
