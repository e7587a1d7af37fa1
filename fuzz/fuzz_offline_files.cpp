// Feeds arbitrary bytes to the off-line loaders: the first byte picks the file
// ("Market.dat", a ".Mkt", "Tavrel.dat", "Self.typ" or a ".Blk"), the rest is
// its content; the other files stay small and sound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/archive.h"
#include "base/file_util.h"
#include "marketdata/instrument_store.h"

namespace {

std::string Root() {
  static std::string root = [] {
    char tmpl[] = "/tmp/hxfuzz-XXXXXX";
    std::string r = ::mkdtemp(tmpl);
    hx::AppPaths::UnderRoot(r).CreateDirectories();
    return r;
  }();
  return root;
}

std::string SoundMarketDat() {
  hx::ArchiveWriter w;
  w.I32(1);
  w.Text("Test");
  w.Text("TST");
  w.U8(0);
  w.Text("");
  for (int64_t t : {1700000000LL, 1700007200LL, 1700010000LL, 1700020000LL}) w.I64(t);
  w.Count(0);
  return w.data();
}

std::string SoundMkt() {
  hx::ArchiveWriter w;
  w.Count(1);
  std::string rec(35, '\0');
  rec[0] = 1;
  rec[24] = 'a';
  w.Bytes(rec);
  return w.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  hx::AppPaths paths = hx::AppPaths::UnderRoot(Root());
  std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string files[5] = {SoundMarketDat(), SoundMkt(), std::string(), std::string(), std::string()};
  const char* names[5] = {"System/Market.dat", "System/TST.Mkt", "DATA/Tavrel.dat", "User/Self.typ",
                          "Block/B.Blk"};
  int pick = data[0] % 5;
  files[pick] = content;
  for (int i = 0; i < 5; ++i) {
    std::string path = paths.programDir + names[i];
    if (files[i].empty() && i != pick)
      std::remove(path.c_str());
    else
      std::ofstream(path, std::ios::binary | std::ios::trunc) << files[i];  // no fsync: speed matters here
  }
  hx::InstrumentStore store(paths);
  store.clock = [] { return int64_t{1700015000}; };
  store.LoadOffline();
  return 0;
}
