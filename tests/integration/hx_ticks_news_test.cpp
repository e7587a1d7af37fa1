// hx ticks against our quote server on loopback, and hx news on a root whose
// "news.lib" and news texts are written byte by byte from their layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "hx_run.h"
#include "servers.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// SetUp starts a quote server, then a connect with --seconds 0 fills the root. It picks the first
// instrument whose column 4 is "0" as the code for the tests.
class HxTicks : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "accounts", "# user password\nalice secret\n");
    const std::vector<std::string> argv = {HX_QUOTE_SERVER, "--port", "0", "--accounts", dir / "accounts"};
    // With port 0 the server chooses its own port, which StartQuoteServer reads from its output. A
    // result of 0 means the server never started.
    port = StartQuoteServer(argv, dir, servers);
    ASSERT_NE(port, 0) << ReadFile(dir / "qs.err");
    server = "--server 127.0.0.1:" + std::to_string(port) + " --user alice";
    Result first = Hx("connect " + server + " --seconds 0");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    Result instruments = Hx("instruments");
    ASSERT_EQ(instruments.exitCode, 0) << instruments.err;
    for (const std::string& l : Lines(instruments.out))
      if (Cell(l, 4) == "0") {
        code = Cell(l, 1);
        break;
      }
    ASSERT_FALSE(code.empty()) << instruments.out;
  }

  Result Hx(const std::string& args) {
    // HX_PASSWORD gives hx the password of the account "alice" in the accounts file.
    return RunHxWith("HALVORIX_CONFIG_DIR=" + (dir / "cfg") + " HX_PASSWORD=secret", "--root " + root.path() + " " + args);
  }

  TempDir dir, root;
  std::vector<Child> servers;
  int port = 0;
  std::string server, code;
};

TEST_F(HxTicks, TheDaysTradesAreClassifiedByTheirOpenInterestChange) {
  Result r = Hx("ticks " + server + " --code " + code);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> rows = Lines(r.out);
  ASSERT_GE(rows.size(), 2u) << r.out << r.err;
  EXPECT_EQ(rows[0], "time\tprice\tvolume\toiChange\tside\ttext");
  // Side and words as the classification table pairs them with the sign
  // of the open-interest change.
  const std::map<std::string, std::pair<std::string, int>> table = {
      {"空头卖出开仓", {"S", 1}},  {"多头卖出平仓", {"S", -1}}, {"主动卖出换手", {"S", 0}},
      {"多头买入开仓", {"B", 1}},  {"空头买入平仓", {"B", -1}}, {"主动买入换手", {"B", 0}},
      {"多空相对平衡", {"", 2}}};
  const std::regex time("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::string& row = rows[i];
    SCOPED_TRACE(row);
    // Five tabs means six columns, and this count still holds when the side cell is empty.
    ASSERT_EQ(std::count(row.begin(), row.end(), '\t'), 5);
    EXPECT_TRUE(std::regex_match(Cell(row, 0), time));
    EXPECT_GT(std::stod(Cell(row, 1)), 0);
    // Every text must be one of the seven entries in the table.
    const auto it = table.find(Cell(row, 5));
    ASSERT_NE(it, table.end());
    EXPECT_EQ(Cell(row, 4), it->second.first);
    const long oi = std::stol(Cell(row, 3));
    // The value 2 marks the balance entry, whose sign is not checked.
    if (it->second.second != 2) {
      // The change is reduced to its sign, so -3 becomes -1 and must belong to a closing entry.
      EXPECT_EQ(oi > 0 ? 1 : oi < 0 ? -1 : 0, it->second.second);
    }
  }
}

TEST_F(HxTicks, ACodeIsNeededAndMustExist) {
  // A missing --code and a bad --seconds are usage errors with exit 2. An unknown code is exit 1.
  EXPECT_EQ(Hx("ticks " + server).exitCode, 2);
  Result r = Hx("ticks " + server + " --code NOSUCH");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("NOSUCH"), std::string::npos) << r.err;
  EXPECT_EQ(Hx("ticks " + server + " --code " + code + " --seconds x").exitCode, 2);
}

// The archive layout of "news.lib": int32 count, then per item category
// (uint8), id (uint32), flag (uint8) and two texts with a one-byte length.
std::string U32(uint32_t v) {
  // The value is written little-endian, so 3 becomes the bytes 03 00 00 00.
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string Text(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
// One item is laid out as category, id, a zero flag byte, the category text and the title text.
std::string Item(uint8_t category, uint32_t id, const std::string& gbCategory, const std::string& gbTitle) {
  return std::string(1, static_cast<char>(category)) + U32(id) + std::string(1, '\0') + Text(gbCategory) +
         Text(gbTitle);
}

const std::string kGbDomestic = "\xB9\xFA\xC4\xDA";        // 国内
const std::string kGbAbroad = "\xB9\xFA\xBC\xCA";          // 国际
const std::string kGbCopperUp = "\xCD\xAD\xBC\xDB\xC9\xCF\xD5\xC7";  // 铜价上涨

class HxNews : public testing::Test {
 protected:
  HxNews() {
    const std::string news = root.path() + "News/";
    MakeDir(news);
    // The items are written in ascending id order, and only item 2512140003 gets a text file.
    WriteFile(news + "news.lib", U32(3) + Item(1, 2512140001, kGbDomestic, "A") + Item(2, 2512140002, kGbAbroad, "B") +
                                     Item(1, 2512140003, kGbDomestic, kGbCopperUp));
    // 铜 (CDAD), a byte no GBK text holds, "ok", a lead byte cut off at the end.
    WriteFile(news + "2512140003.txt", std::string("\xCD\xAD\xFF" "ok\xCD", 6));
  }
  static void MakeDir(const std::string& path) { std::filesystem::create_directories(path); }
  Result Hx(const std::string& args) {
    return RunHxWith("HALVORIX_CONFIG_DIR=" + (root / "cfg"), "--root " + root.path() + " " + args);
  }
  TempDir root;
};

TEST_F(HxNews, ListIsNewestFirstInUtf8) {
  Result r = Hx("news list");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The last item written, which also has the highest id, is listed first, with the GBK texts
  // shown in UTF-8.
  EXPECT_EQ(r.out,
            "id\tcategory\ttitle\n"
            "2512140003\t国内\t铜价上涨\n"
            "2512140002\t国际\tB\n"
            "2512140001\t国内\tA\n");
}

TEST_F(HxNews, ShowDecodesGbkWithReplacementCharacters) {
  Result r = Hx("news show 2512140003");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each undecodable byte, the 0xFF and the cut-off 0xCD, becomes U+FFFD (EF BF BD), and a newline
  // ends the output.
  EXPECT_EQ(r.out, "铜\xEF\xBF\xBDok\xEF\xBF\xBD\n");
  Result missing = Hx("news show 2512140001");
  // Item 2512140001 is in the list but has no text file, so show fails with exit 1 and names the
  // id.
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("2512140001"), std::string::npos);
  EXPECT_EQ(Hx("news show x1").exitCode, 2);
  EXPECT_EQ(Hx("news").exitCode, 2);
}

TEST_F(HxNews, ADamagedListShowsWhatWasSound) {
  const std::string whole = U32(2) + Item(1, 7, kGbDomestic, "A") + Item(2, 8, kGbAbroad, "B");
  // Dropping the last byte cuts off the second item's title. Item 7 is still printed, and the exit
  // code is 3.
  WriteFile(root.path() + "News/news.lib", whole.substr(0, whole.size() - 1));
  Result r = Hx("news list");
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "id\tcategory\ttitle\n7\t国内\tA\n");
}

TEST_F(HxNews, NoListIsAnEmptyList) {
  // With no news.lib the list prints only its header and exits 0.
  std::filesystem::remove(root.path() + "News/news.lib");
  Result r = Hx("news list");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "id\tcategory\ttitle\n");
}

}  // namespace
}  // namespace hx::test
