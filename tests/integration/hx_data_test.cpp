// hx data export|import|clean on a root whose files are written by hand from
// the documented layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "hx_run.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Each call gets a new, empty config directory, so no user setting carries from one hx command to
// the next.
Result Hx(const TempDir& root, const std::string& args) {
  TempDir cfg;
  return RunHxWith("HALVORIX_CONFIG_DIR=" + cfg.path(), "--root " + root.path() + " " + args);
}

// Converts a wall-clock time in Asia/Shanghai to Unix seconds. TZ is set and tzset called before
// mktime, so the machine's own zone never enters, and tm_isdst -1 lets mktime decide. For example,
// At(2006, 8, 8, 9, 35) is 09:35 on 8 August 2006 in that zone.
int64_t At(int y, int mo, int d, int h = 0, int mi = 0) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The values of one 32-byte slot. time is cut to int32 when written.
struct Bar {
  int64_t time;
  float open, high, low, close, volume, seventh;
};

// The magic values of the 1-minute (.M01) and day (.DAY) history files.
constexpr uint32_t kM01 = 2125, kDay = 0x00594144;

// A history file as a writer leaves it: slots 0..n-1, lastTime the last bar.
std::string HistoryFile(uint32_t magic, const std::vector<Bar>& bars) {
  Bytes b;
  const uint32_t n = static_cast<uint32_t>(bars.size());
  // The header is ten u32: magic, 256, capacity (0x7FFFFFFF for day files, 12000 otherwise), count
  // n, record size 32, start 0 and next n, so the ring has not wrapped.
  b.u32(magic).u32(256).u32(magic == kDay ? 0x7FFFFFFF : 12000).u32(n).u32(32).u32(0).u32(n);
  // lastTime and two zero words complete the 40-byte header. Three bars give 40 + 3 * 32 = 136
  // bytes.
  b.u32(bars.empty() ? 0 : static_cast<uint32_t>(bars.back().time)).u32(0).u32(0);
  for (const Bar& r : bars)
    b.i32(static_cast<int32_t>(r.time)).f32(r.open).f32(r.high).f32(r.low).f32(r.close).f32(r.volume).f32(r.seventh).u32(0);
  return b.str();
}

// Markets SHFE (cu0608, 2 decimals) and DCE (m0609, 0 decimals).
void WriteMarkets(const TempDir& root) {
  Bytes m;
  // Two market records follow the count. Each has its name twice, a u8, an empty text, four zero
  // times and an empty list.
  m.i32(2);
  m.text("SHFE").text("SHFE").u8(0).text("").i64(0).i64(0).i64(0).i64(0).count(0);
  m.text("DCE").text("DCE").u8(1).text("").i64(0).i64(0).i64(0).i64(0).count(0);
  WriteFile(root / "System/Market.dat", m.str());
  // Builds a .Mkt file with one instrument: key, code padded to 18 and to 10 bytes, then the
  // decimals byte. The decimals decide how prices print: 2 gives "2600.00", 0 gives "2800".
  auto mkt = [](uint32_t key, const std::string& code, uint8_t decimals) {
    Bytes b;
    b.count(1).u32(key).fixed(code, 18).u16(0).fixed(code, 10).u8(decimals);
    return b.str();
  };
  WriteFile(root / "System/SHFE.Mkt", mkt(0x00000001, "cu0608", 2));
  WriteFile(root / "System/DCE.Mkt", mkt(0x01000001, "m0609", 0));
}

std::vector<Bar> DayBars(int first, int last) {
  std::vector<Bar> v;
  // Every bar sits at 08:00 on 8/d/2006 with the same prices, so exported lines differ only in
  // their date.
  for (int d = first; d <= last; ++d) v.push_back({At(2006, 8, d, 8), 2600, 2610.5f, 2590, 2605.25f, 1250, 3000});
  return v;
}

TEST(HxData, ExportWritesBothFormatsAsLaidOut) {
  TempDir root;
  WriteMarkets(root);
  WriteFile(root / "DATA/SHFE/cu0608.DAY", HistoryFile(kDay, DayBars(7, 9)));
  WriteFile(root / "DATA/DCE/m0609.M01",
            HistoryFile(kM01, {{At(2006, 8, 8, 9, 35), 2800, 2810, 2790, 2805, 12, 30}}));

  // Of days 7 to 9, the --from/--to range keeps 8 and 9. TVD output is a header line, then one
  // CRLF line per day, with prices at the instrument's 2 decimals and the last two fields as
  // integers.
  Result r = Hx(root, "data export --type day --code cu0608 --from 2006-08-08 --to 2006-08-09 --out " + (root / "o.TVD"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(root / "o.TVD"),
            "****V1.0  cu0608  2  10  2  ****\r\n"
            "20060808 2600.00 2610.50 2590.00 2605.25 1250 3000\r\n"
            "20060809 2600.00 2610.50 2590.00 2605.25 1250 3000\r\n");
  EXPECT_NE(r.err.find("导出数据完毕!"), std::string::npos) << r.err;

  // Text format for the whole DCE market: code, date, time and values with DCE's 0 decimals.
  r = Hx(root, "data export --type 1m --format text --market DCE --out " + (root / "o.TXT"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(root / "o.TXT"), "m0609 2006/08/08 09:35 2800 2810 2790 2805 12 30\r\n");

  // Neither --market nor --code is given, so the export stops with exit 1 and the no-selection
  // message.
  r = Hx(root, "data export --type day --out " + (root / "none.TVD"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("您没有选择交易所或品种"), std::string::npos) << r.err;
  // An unknown --type is a usage error, exit 2, which is distinct from the runtime failure exit 1.
  EXPECT_EQ(Hx(root, "data export --type week --out x").exitCode, 2);
}

TEST(HxData, SystemExportImportedIntoAnEmptyRootGivesTheSameFiles) {
  TempDir root, fresh;
  WriteMarkets(root);
  WriteMarkets(fresh);
  WriteFile(root / "DATA/SHFE/cu0608.DAY", HistoryFile(kDay, DayBars(1, 20)));
  std::vector<Bar> minutes;
  // Fifty consecutive minutes from 14:40, with open rising by 1 each minute.
  for (int i = 0; i < 50; ++i) minutes.push_back({At(2006, 8, 8, 14, 40) + 60 * i, 2800.0f + i, 2900, 2700, 2850, 3, 9});
  WriteFile(root / "DATA/DCE/m0609.M01", HistoryFile(kM01, minutes));
  for (const char* type : {"day", "1m"}) {
    SCOPED_TRACE(type);
    const std::string out = root / (std::string("all.") + type);
    Result e = Hx(root, std::string("data export --type ") + type + " --market SHFE --market DCE --out " + out);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    // fresh has the same markets but no data, so everything in it comes from the import.
    Result i = Hx(fresh, std::string("data import --type ") + type + " " + out);
    EXPECT_EQ(i.exitCode, 0) << i.err;
    EXPECT_NE(i.err.find("导入数据完毕!"), std::string::npos) << i.err;
  }
  // Byte equality means the import rebuilt the header (count, next, lastTime) exactly as the
  // hand-written one.
  EXPECT_EQ(ReadFile(fresh / "DATA/SHFE/cu0608.DAY"), ReadFile(root / "DATA/SHFE/cu0608.DAY"));
  EXPECT_EQ(ReadFile(fresh / "DATA/DCE/m0609.M01"), ReadFile(root / "DATA/DCE/m0609.M01"));
  // The 1m export held only DCE's minute bars, so importing it creates no minute file for cu0608.
  EXPECT_FALSE(std::filesystem::exists(fresh / "DATA/SHFE/cu0608.M01"));
}

TEST(HxData, ImportModesAndFailures) {
  struct Case {
    const char* args;
    std::vector<float> closes;
  };
  const std::string file = "****V1.0  cu0608  2  10  2  ****\r\n20060802 5 6 4 5 0 0\r\n20060804 5 6 4 5 0 0\r\n";
  // Stored closes are days 1, 2, 3, 8, and the file brings days 2 and 4 with close 5. Overwrite
  // replaces day 2 and inserts day 4, giving 1,5,3,5,8. The default keeps day 2 and adds day 4,
  // giving 1,2,3,5,8. Range 3..5 drops day 3 and inserts day 4, giving 1,2,5,8. --market DCE
  // leaves cu0608 as it was.
  for (const Case& c : {Case{"--mode overwrite", {1, 5, 3, 5, 8}}, Case{"", {1, 2, 3, 5, 8}},
                        Case{"--mode range --from 2006-08-03 --to 2006-08-05", {1, 2, 5, 8}},
                        Case{"--market DCE", {1, 2, 3, 8}}}) {
    SCOPED_TRACE(c.args);
    TempDir root;
    WriteMarkets(root);
    std::vector<Bar> stored;
    for (int d : {1, 2, 3, 8}) stored.push_back({At(2006, 8, d, 8), 1, 9, 0.5f, static_cast<float>(d), 0, 0});
    WriteFile(root / "DATA/SHFE/cu0608.DAY", HistoryFile(kDay, stored));
    WriteFile(root / "in.TVD", file);
    Result r = Hx(root, std::string("data import --type day ") + c.args + " " + (root / "in.TVD"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = ReadFile(root / "DATA/SHFE/cu0608.DAY");
    std::vector<float> closes;
    // The close sits 16 bytes into each 32-byte slot, after time, open, high and low, and slots
    // start after the 40-byte header.
    for (size_t off = 40 + 16; off + 4 <= bytes.size(); off += 32) {
      float f;
      std::memcpy(&f, bytes.data() + off, 4);
      closes.push_back(f);
    }
    EXPECT_EQ(closes, c.closes);
  }
  TempDir root;
  WriteMarkets(root);
  // A missing import file is a runtime failure, exit 1, with the open-failed message.
  Result r = Hx(root, "data import --type day " + (root / "missing.TVD"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("导入文件打开失败"), std::string::npos) << r.err;
  // Range mode without --from/--to is rejected as usage, exit 2, so the file name x.TVD need not
  // exist.
  EXPECT_EQ(Hx(root, "data import --type day --mode range x.TVD").exitCode, 2);
}

TEST(HxData, CleanByRules) {
  struct Case {
    const char* args;
    size_t kept;
  };
  // Days 1..4: day 2 repeats day 1's values, day 3 is priced above 3000.
  std::vector<Bar> bars = {{At(2006, 8, 1, 8), 2600, 2610, 2590, 2600, 10, 1},
                           {At(2006, 8, 2, 8), 2600, 2610, 2590, 2600, 10, 1},
                           {At(2006, 8, 3, 8), 3100, 3110, 3090, 3100, 10, 1},
                           {At(2006, 8, 4, 8), 2700, 2710, 2690, 2700, 10, 1}};
  // With no --rules, one of the four bars goes. A 3000 limit drops day 3, and the time rule keeps
  // all four because they are in order. Dropping days 2 to 3 leaves 2 bars, and equal with limit
  // removes day 2 and day 3, also leaving 2.
  for (const Case& c : {Case{"", 3}, Case{"--rules limit --price-limit 3000", 3}, Case{"--rules time", 4},
                        Case{"--rules range --drop-from 2006-08-02 --drop-to 2006-08-03", 2},
                        Case{"--rules equal,limit --price-limit 3000", 2}}) {
    SCOPED_TRACE(c.args);
    TempDir root;
    WriteMarkets(root);
    WriteFile(root / "DATA/SHFE/cu0608.DAY", HistoryFile(kDay, bars));
    Result r = Hx(root, std::string("data clean --type day --market SHFE ") + c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("整理完毕!"), std::string::npos) << r.err;
    // The size 40 + 32 * kept shows the file was rewritten with only the kept slots.
    EXPECT_EQ(ReadFile(root / "DATA/SHFE/cu0608.DAY").size(), 40 + 32 * c.kept);
  }
  TempDir root;
  WriteMarkets(root);
  Result r = Hx(root, "data clean --type day");
  // For clean, a missing --market is a usage error, exit 2, whereas export treats the missing
  // selection as exit 1.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("您还没有选择交易所"), std::string::npos) << r.err;
  // An unknown rule name is also a usage error.
  EXPECT_EQ(Hx(root, "data clean --type day --market SHFE --rules bogus").exitCode, 2);
}

}  // namespace
}  // namespace hx::test
