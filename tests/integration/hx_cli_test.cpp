// Runs the hx binary on a root written by hand from the documented file
// layouts, as a user's script would.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "hx_run.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {


// Runs hx with no extra environment.
Result RunHx(const std::string& args) { return RunHxWith("", args); }

// Packs one instrument record in the order key, name padded to 18 bytes, 16-bit aux, code padded
// to 10 bytes and a decimals byte, 35 bytes in all.
std::string Mkt(uint32_t key, const std::string& name, int16_t aux, const std::string& code, uint8_t dec) {
  Bytes b;
  b.u32(key).fixed(name, 18).u16(static_cast<uint16_t>(aux)).fixed(code, 10).u8(dec);
  return b.str();
}

// Two markets: a night-session one (上期所, GBK) with three instruments and a
// day one with an option; trades for one instrument; a user block.
void WriteRoot(const TempDir& root) {
  Bytes market;
  // The market count comes before the records.
  market.i32(2);
  const int64_t midnight = 1699977600;  // 2023-11-15 00:00 in Shanghai
  // Seconds after the midnight base, e.g. at(13, 0) is midnight + 46800.
  auto at = [&](int h, int m) { return midnight + h * 3600 + m * 60; };
  // Each market record holds a name, a directory code, a flag byte, aux text, four session times,
  // then a count and that many strings; here the first session (13:00–15:30) is written before the
  // second (09:00–15:00).
  market.text("\xC9\xCF\xC6\xDA\xCB\xF9").text("SHFE").u8(0).text("").i64(at(13, 0)).i64(at(15, 30))
      .i64(at(9, 0)).i64(at(15, 0)).count(0);
  market.text("OPT").text("OPT").u8(1).text("aux").i64(at(9, 30)).i64(at(11, 30)).i64(at(13, 0)).i64(at(15, 0))
      .count(2).text("t1").text("t2");
  WriteFile(root / "System/Market.dat", market.str());
  WriteFile(root / "System/SHFE.Mkt",
            Bytes().count(3).raw(Mkt(0x00000001, "\xBB\xA6\xCD\xAD" "2601", 0, "cu2601", 0))  // 沪铜2601
                .raw(Mkt(0x00000002, "*\xC2\xDD\xCE\xC6\xB8\xD6", 5, "rb2605", 0))           // *螺纹钢
                .raw(Mkt(0x00000003, "Gold au", -1, "au2612", 2)).str());
  WriteFile(root / "System/OPT.Mkt", Bytes().count(1).raw(Mkt(0x01020001, "opt", 0, "au2602C560", 2)).str());
  WriteFile(root / "User/Self.typ", Bytes().text("\xD7\xD4\xD1\xA1\xB0\xE5\xBF\xE9").i32(0).count(1).text("Mine").str());
  // The block lists three keys; 0x7F000000 matches no instrument, and the blocks test expects only
  // the other two codes.
  WriteFile(root / "Block/Mine.Blk", Bytes().text("Mine").text("").i32(0).i32(0).count(3)
                                         .u32(0x00000003).u32(0x7F000000).u32(0x01020001).str());
}

TEST(HxCli, InstrumentsListsTheStoreInOrder) {
  TempDir root;
  WriteRoot(root);
  Result r = RunHx("--root " + root.path() + " instruments");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Rows follow file order, markets as in Market.dat and instruments as in each .Mkt file.
  EXPECT_EQ(r.out,
            "market\tcode\tname\tkey\tkind\tdecimals\tinitials\n"
            "SHFE\tcu2601\t沪铜2601\t0x00000001\t0\t0\tHT2601\n"
            "SHFE\trb2605\t*螺纹钢\t0x00000002\t0\t0\tLWG\n"
            "SHFE\tau2612\tGold au\t0x00000003\t0\t2\tGOLDAU\n"
            "OPT\tau2602C560\topt\t0x01020001\t2\t2\tOPT\n");

  Result only = RunHx("--root " + root.path() + " instruments --market OPT");
  EXPECT_EQ(only.exitCode, 0);
  EXPECT_EQ(only.out, "market\tcode\tname\tkey\tkind\tdecimals\tinitials\nOPT\tau2602C560\topt\t0x01020001\t2\t2\tOPT\n");

  // An unknown market exits 1 and names it on stderr.
  Result none = RunHx("--root " + root.path() + " instruments --market NOPE");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("NOPE"), std::string::npos);
}

TEST(HxCli, MarketsShowsSessionsOnOneTradingDay) {
  TempDir root;
  WriteRoot(root);
  Result r = RunHx("--root " + root.path() + " markets");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::vector<std::string>> rows;
  size_t pos = 0;
  // Splits the output into lines of tab-separated cells.
  while (pos < r.out.size()) {
    size_t nl = r.out.find('\n', pos);
    std::string line = r.out.substr(pos, nl - pos);
    pos = nl + 1;
    std::vector<std::string> cells;
    size_t c = 0;
    for (;;) {
      size_t tab = line.find('\t', c);
      cells.push_back(line.substr(c, tab - c));
      if (tab == std::string::npos) break;
      c = tab + 1;
    }
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"index", "dirCode", "name", "O1", "C1", "O2", "C2", "instruments"}));
  EXPECT_EQ(rows[1][0], "0");
  EXPECT_EQ(rows[1][1], "SHFE");
  EXPECT_EQ(rows[1][2], "上期所");
  EXPECT_EQ(rows[1][7], "3");
  EXPECT_EQ(rows[2][0], "1");
  EXPECT_EQ(rows[2][7], "1");
  // Times of day survive the re-dating; the night session opens the day before it closes.
  EXPECT_EQ(rows[1][3].substr(11), "13:00:00");
  EXPECT_EQ(rows[1][4].substr(11), "15:30:00");
  EXPECT_EQ(rows[1][5].substr(11), "09:00:00");
  EXPECT_EQ(rows[1][6].substr(11), "15:00:00");
  // Fixed-width timestamps compare correctly as strings, so the four session times must increase
  // in order.
  EXPECT_LT(rows[1][3], rows[1][4]);
  EXPECT_LT(rows[1][4], rows[1][5]);
  EXPECT_LT(rows[1][5], rows[1][6]);
}

TEST(HxCli, BlocksListCategoriesBlocksAndCodes) {
  TempDir root;
  WriteRoot(root);
  Result r = RunHx("--root " + root.path() + " blocks");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "category\tblock\ttag\tcount\tcodes\n"
            "上期所\t上期所\t0\t3\tcu2601,rb2605,au2612\n"
            "OPT\tOPT\t1\t1\tau2602C560\n"
            "自选板块\tMine\t0\t2\tau2612,au2602C560\n");
}

TEST(HxCli, MissingAndDamagedFilesAreReportedNotFatal) {
  TempDir empty;
  Result missing = RunHx("--root " + empty.path() + " markets");
  EXPECT_EQ(missing.exitCode, 1);
  // A missing root exits 1 with this message and prints nothing on stdout.
  EXPECT_NE(missing.err.find("初始化文件不存在，无法脱机运行"), std::string::npos);
  EXPECT_EQ(missing.out, "");

  TempDir root;
  WriteRoot(root);
  std::string mkt = ReadFile(root / "System/SHFE.Mkt");
  // A record is 4 + 18 + 2 + 10 + 1 = 35 bytes, so dropping 10 bytes cuts only the third.
  WriteFile(root / "System/SHFE.Mkt", mkt.substr(0, mkt.size() - 10));  // the third record cut off
  Result damaged = RunHx("--root " + root.path() + " instruments");
  // Exit 3 with the damaged file named on stderr, while the records read before the cut are still
  // printed.
  EXPECT_EQ(damaged.exitCode, 3);
  EXPECT_NE(damaged.err.find("SHFE.Mkt"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.out.find("cu2601"), std::string::npos);
  EXPECT_EQ(damaged.out.find("au2612"), std::string::npos);
  // A read never changes the user's file.
  EXPECT_EQ(ReadFile(root / "System/SHFE.Mkt"), mkt.substr(0, mkt.size() - 10));
}

TEST(HxCli, UsageErrors) {
  struct Case {
    std::string args;
    int exitCode;
    std::string errPart;
  };
  // Each usage error exits 2, and stderr must contain the fragment that says what was wrong.
  for (const Case& c : {Case{"", 2, "usage"}, Case{"frobnicate", 2, "unknown command"}, Case{"--root", 2, "--root"},
                        Case{"markets extra", 2, "unexpected"}, Case{"instruments --bogus", 2, "unexpected"}}) {
    Result r = RunHx(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << c.args << ": " << r.err;
  }
  // --help exits 0 and lists the commands on stdout.
  Result help = RunHx("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("instruments"), std::string::npos);
}

}  // namespace
}  // namespace hx::test
