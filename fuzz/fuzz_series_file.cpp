// Arbitrary bytes as a history file: every read stays inside the file and
// the buffer, and no read changes the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "marketdata/series_file.h"

namespace {
std::string Path() {
  static std::string path = [] {
    char tmpl[] = "/tmp/hxfuzz-series-XXXXXX";
    return std::string(::mkdtemp(tmpl)) + "/x.M01";
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = Path();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  for (int period : {3, 5, 10}) {
    hx::BarCount(path, period);
    hx::KLineSeries s = hx::LoadSeries(path, period, 0);
    if (s.count > s.capacity()) std::abort();
    hx::LoadSeries(path, period, 7);
    hx::SeriesFile f(path, period);
    if (f.Open(true)) {
      std::vector<hx::KLineRecord> out;
      f.ReadAllBars(out);
      for (int n : {1, 3, 12001}) f.ReadLastBars(out, n);
    }
  }
  std::ifstream in(path, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), {});
  if (after != bytes) std::abort();  // a read wrote to the file
  return 0;
}
