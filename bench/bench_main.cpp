#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Collects per-iteration times and prints "name: ratio" against "name_Baseline".
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios against the baseline of the same run (lower is better):\n");
    for (const auto& [name, t] : times_) {
      const std::string suffix = "_Baseline";
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        continue;
      std::string base = name;
      size_t slash = base.find('/');
      std::string head = slash == std::string::npos ? base : base.substr(0, slash);
      std::string tail = slash == std::string::npos ? "" : base.substr(slash);
      auto it = times_.find(head + suffix + tail);
      if (it != times_.end() && it->second > 0) std::printf("  %-40s %8.2fx\n", name.c_str(), t / it->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
