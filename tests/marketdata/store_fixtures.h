#pragma once
// Hand-built inputs for the instrument store: local times, GBK names and the
// byte layouts of the off-line files, written independently of the store's
// own readers and writers.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "marketdata/instrument.h"
#include "support/bytes.h"

namespace hx::test {

// A local wall-clock time (the tests run in the markets' zone).
inline int64_t LocalTime(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// GBK names.
inline const std::string kGbShfe = "\xC9\xCF\xBA\xA3\xC6\xDA\xBB\xF5";      // 上海期货
inline const std::string kGbDce = "\xB4\xF3\xC1\xAC\xC9\xCC\xC6\xB7";       // 大连商品
inline const std::string kGbOther = "\xC6\xE4\xCB\xFB\xCA\xD0\xB3\xA1";     // 其他市场
inline const std::string kGbUser = "\xD7\xD4\xD1\xA1\xB0\xE5\xBF\xE9";      // 自选板块
inline const std::string kGbMine = "\xCE\xD2\xB5\xC4";                      // 我的
inline const std::string kGbWatch = "\xB9\xD8\xD7\xA2";                     // 关注
inline const std::string kGbCopper = "\xBB\xA6\xCD\xAD";                    // 沪铜
inline const std::string kGbMeal = "\xB6\xB9\xC6\xC9";                      // 豆粕
inline const std::string kGbCopperOption = "\xCD\xAD\xC6\xDA\xC8\xA8";      // 铜期权

// One market record of "Market.dat", short text prefixes.
struct MarketDatRecord {
  std::string name, dirCode;
  uint8_t index = 0;
  std::string auxText;
  int64_t o1 = 0, c1 = 0, o2 = 0, c2 = 0;
  std::vector<std::string> texts;
};

inline void PutMarketRecord(Bytes& b, const MarketDatRecord& m) {
  b.text(m.name).text(m.dirCode).u8(m.index).text(m.auxText);
  b.i64(m.o1).i64(m.c1).i64(m.o2).i64(m.c2);
  b.count(static_cast<unsigned>(m.texts.size()));
  for (const std::string& t : m.texts) b.text(t);
}

// One 35-byte instrument record of a ".Mkt" file.
struct MktRecord {
  uint32_t key = 0;
  std::string name;
  int16_t aux16 = 0;
  std::string code;
  uint8_t decimals = 0;
};

inline void PutMktRecord(Bytes& b, const MktRecord& r) {
  b.u32(r.key).fixed(r.name, 18).u16(static_cast<uint16_t>(r.aux16)).fixed(r.code, 10).u8(r.decimals);
}

inline std::string MktFile(const std::vector<MktRecord>& records) {
  Bytes b;
  b.count(static_cast<unsigned>(records.size()));
  for (const MktRecord& r : records) PutMktRecord(b, r);
  return b.str();
}

inline void PutTick(Bytes& b, const TickRecord& t) {
  b.i32(t.time).f32(t.price).f32(t.volume).f32(t.seventh).f32(t.bid).f32(t.ask).f32(t.bidVolume).f32(t.askVolume);
}

// One instrument entry of "Tavrel.dat".
struct TradeEntry {
  uint32_t key = 0;
  std::vector<TickRecord> ticks;
};

inline std::string TavrelFile(const std::vector<TradeEntry>& entries) {
  Bytes b;
  b.i32(static_cast<int32_t>(entries.size()));
  for (const TradeEntry& e : entries) {
    b.u32(e.key).i32(static_cast<int32_t>(e.ticks.size()));
    for (const TickRecord& t : e.ticks) PutTick(b, t);
  }
  return b.str();
}

inline TickRecord Tick(int64_t time, float price, float volume, float seventh, float bid = 0, float ask = 0,
                       float bidVolume = 0, float askVolume = 0) {
  return TickRecord{static_cast<int32_t>(time), price, volume, seventh, bid, ask, bidVolume, askVolume};
}

inline bool SameTick(const TickRecord& a, const TickRecord& b) {
  return a.time == b.time && a.price == b.price && a.volume == b.volume && a.seventh == b.seventh &&
         a.bid == b.bid && a.ask == b.ask && a.bidVolume == b.bidVolume && a.askVolume == b.askVolume;
}

// Every path below `root`, relative, directories marked with a trailing '/'.
inline std::set<std::string> TreeOf(const std::string& root) {
  namespace fs = std::filesystem;
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  return out;
}

inline std::vector<std::string> NewPaths(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::vector<std::string> out;
  for (const std::string& p : after)
    if (!before.count(p)) out.push_back(p);
  return out;
}

// True when `rel` names an entry directly inside `dir` ("DATA/", "System/").
inline bool DirectlyInside(const std::string& rel, const std::string& dir) {
  if (rel.compare(0, dir.size(), dir) != 0 || rel.size() == dir.size()) return false;
  std::string rest = rel.substr(dir.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  return !rest.empty() && rest.find('/') == std::string::npos;
}

}  // namespace hx::test
