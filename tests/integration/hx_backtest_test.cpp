// hx backtest on an off-line demo root, checked against a replay of the bars
// that `hx series` prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "hx_run.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// One daily bar from `hx series`; the close is kept as printed text, to compare trade prices as
// strings, and as the number c.
struct Bar {
  std::string time, close;
  double open, high, low, c;
};

struct Row {
  std::vector<std::string> cells;
  const std::string& operator[](size_t i) const { return cells[i]; }
};

// Rows of the table that starts at line `from`, up to an empty line.
std::vector<Row> Table(const std::string& out, size_t from = 0) {
  // Line `from` is taken as the header and skipped; rows run until an empty line or the end of
  // output, so with from 0 this reads the first table.
  std::vector<Row> rows;
  const std::vector<std::string> lines = Lines(out);
  for (size_t k = from + 1; k < lines.size() && !lines[k].empty(); ++k) {
    Row r;
    size_t b = 0;
    // Splitting on tabs keeps empty cells, so "a\t\tb" gives three cells and a trailing tab gives
    // a final empty one; open trades rely on that for their blank columns.
    while (true) {
      const size_t e = lines[k].find('\t', b);
      r.cells.push_back(lines[k].substr(b, e == std::string::npos ? std::string::npos : e - b));
      if (e == std::string::npos) break;
      b = e + 1;
    }
    rows.push_back(r);
  }
  return rows;
}

// The summary: the table after the first empty line.
std::vector<Row> Summary(const std::string& out) {
  // The first empty line ends the trades table, and Table then skips the next line as the
  // summary's header; with no empty line the result is empty.
  const std::vector<std::string> lines = Lines(out);
  for (size_t k = 0; k < lines.size(); ++k)
    if (lines[k].empty()) return Table(out, k + 1);
  return {};
}

// An absent name yields "missing", so an equality check fails showing it.
std::string Figure(const std::vector<Row>& summary, const std::string& name) {
  for (const Row& r : summary)
    if (r[0] == name) return r[1];
  return "missing";
}

class HxBacktest : public ::testing::Test {
 protected:
  // Generates the demo data into a fresh root for each test; made_ records whether the generator
  // exited 0, and each test asserts it first.
  HxBacktest() {
    const std::string make = std::string(HX_DEMO_DATA) + " '" + root_.path() + "' >/dev/null";
    made_ = std::system(make.c_str()) == 0;
  }
  Result Hx(const std::string& args) {
    return RunHxWith("HALVORIX_CONFIG_DIR=" + config_.path(), "--root " + root_.path() + " " + args);
  }
  std::vector<Bar> Bars() {
    // Table columns 0 to 4 are read as time, open, high, low and close; the close cell is stored
    // twice, as text and as a number.
    Result r = Hx("series --market DCE --code m2601 --period day");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Bar> bars;
    for (const Row& row : Table(r.out))
      bars.push_back({row[0], row[4], std::stod(row[1]), std::stod(row[2]), std::stod(row[3]), std::stod(row[4])});
    return bars;
  }

  TempDir root_, config_;
  bool made_ = false;
};

// Enters long on a bar closing above its open and exits on one closing below; the same command
// serves several tests.
constexpr const char* kOpenClose = "backtest --market DCE --code m2601 --text 'ENTERLONG:C>O; EXITLONG:C<O;' "
                                   "--entry 4,4,4,4";

TEST_F(HxBacktest, TradesAreTheBarsReplayedAndTheSummaryCompoundsThem) {
  ASSERT_TRUE(made_);
  const std::vector<Bar> bars = Bars();
  ASSERT_GT(bars.size(), 100u);
  Result r = Hx(std::string(kOpenClose) + " --no-fees");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(Lines(r.out)[0], "direction\tentryTime\texitTime\tbuyPrice\tsellPrice\treturnPct\treason");
  const std::vector<Row> trades = Table(r.out);

  // In on the first bar closing above its open, out on the next closing below.
  struct Want {
    std::string entry, exit, buy, sell;
  };
  std::vector<Want> want;
  // Replays the system with at most one position: further up bars while in add nothing. For bars
  // up, up, down, up this gives a trade from bar 1 to bar 3 and an open trade from bar 4 with
  // empty exit and sell.
  bool in = false;
  for (const Bar& b : bars) {
    if (!in && b.c > b.open) {
      want.push_back({b.time, "", b.close, ""});
      in = true;
    } else if (in && b.c < b.open) {
      want.back().exit = b.time;
      want.back().sell = b.close;
      in = false;
    }
  }
  ASSERT_EQ(trades.size(), want.size());
  double p = 1;
  for (size_t k = 0; k < trades.size(); ++k) {
    SCOPED_TRACE(k);
    // The direction cell must read "2" for every trade of this long-only system.
    EXPECT_EQ(trades[k][0], "2");
    EXPECT_EQ(trades[k][1], want[k].entry);
    EXPECT_EQ(trades[k][2], want[k].exit);
    EXPECT_EQ(trades[k][3], want[k].buy);
    EXPECT_EQ(trades[k][4], want[k].sell);
    // An open trade has blank return and reason cells.
    if (want[k].exit.empty()) {
      EXPECT_EQ(trades[k][5], "");
      EXPECT_EQ(trades[k][6], "");
      continue;
    }
    const double buy = std::stod(want[k].buy), sell = std::stod(want[k].sell);
    // The return is taken over the sell price: buy 100 and sell 110 give 9.0909, not 10.
    EXPECT_NEAR(std::stod(trades[k][5]), (sell - buy) / sell * 100, 1e-3);
    // The reason cell for a closed trade must read "4".
    EXPECT_EQ(trades[k][6], "4");
    // Compounds the printed returns: +10 then -5 gives 1.10 × 0.95 = 1.045, i.e. totalReturn 4.5.
    p *= 1 + std::stod(trades[k][5]) / 100;
  }
  const std::vector<Row> summary = Summary(r.out);
  std::vector<std::string> names;
  for (const Row& row : summary) names.push_back(row[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"sameRise", "totalReturn", "annualReturn", "averageReturn", "lessBest",
                                             "averageWin", "averageLoss", "best", "worst", "trades", "wins",
                                             "losses", "factor", "openDirection"}));
  EXPECT_NEAR(std::stod(Figure(summary, "totalReturn")), (p - 1) * 100, 1e-3);
  EXPECT_EQ(Figure(summary, "trades"), std::to_string(want.size()));
  // "2" while the replay ends holding, "0" otherwise.
  EXPECT_EQ(Figure(summary, "openDirection"), in ? "2" : "0");
  // sameRise is the change from the first close to the last, e.g. 2000 to 2100 gives 5.
  EXPECT_NEAR(std::stod(Figure(summary, "sameRise")), (bars.back().c - bars.front().c) / bars.front().c * 100, 1e-3);
}

TEST_F(HxBacktest, FeesComeOffEachTradeAndDatesLimitTheRange) {
  ASSERT_TRUE(made_);
  const std::vector<Row> gross = Table(Hx(std::string(kOpenClose) + " --no-fees").out);
  Result r = Hx(kOpenClose);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Row> net = Table(r.out);
  ASSERT_EQ(net.size(), gross.size());
  ASSERT_FALSE(net.empty());
  for (size_t k = 0; k < net.size(); ++k)
    if (!net[k][5].empty()) {
      // With fees each closed trade's return is exactly 0.1 points lower, e.g. 2.3456 becomes
      // 2.2456; rows with an empty return are skipped.
      EXPECT_NEAR(std::stod(net[k][5]), std::stod(gross[k][5]) - 0.1, 1e-4) << k;
    }

  Result part = Hx(std::string(kOpenClose) + " --from 2025-03-01 --to 2025-03-31");
  ASSERT_EQ(part.exitCode, 0) << part.err;
  const std::vector<Row> inMarch = Table(part.out);
  ASSERT_FALSE(inMarch.empty());
  // Dates compare correctly as strings because they are zero-padded, year first; an open trade's
  // exit cell is blank and so skipped.
  for (const Row& t : inMarch) {
    EXPECT_GE(t[1], "2025-03-01");
    EXPECT_LT(t[1], "2025-04-01");
    if (!t[2].empty()) {
      EXPECT_LT(t[2], "2025-04-01");
    }
  }
  // A range before the first bar selects nothing.
  Result none = Hx(std::string(kOpenClose) + " --from 1990-01-01 --to 1990-12-31");
  ASSERT_EQ(none.exitCode, 0) << none.err;
  // A range with no bars still exits 0, with an empty trades table and "0" trades in the summary.
  EXPECT_TRUE(Table(none.out).empty());
  EXPECT_EQ(Figure(Summary(none.out), "trades"), "0");
}

TEST_F(HxBacktest, MaxLossStopSellsAtTheStopPriceOrTheHigh) {
  ASSERT_TRUE(made_);
  std::vector<Bar> bars = Bars();
  Result r = Hx("backtest --market DCE --code m2601 --text 'ENTERLONG:C>O;' --entry 4,4,4,4 --stop max-loss=2 "
                "--no-fees");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Row> trades = Table(r.out);
  ASSERT_GT(trades.size(), 2u);
  for (const Row& t : trades) {
    // An open trade has no exit bar to check.
    if (t[2].empty()) continue;
    SCOPED_TRACE(t[1]);
    // The text has no EXITLONG, so each closed trade must come from the stop and carry reason
    // "64".
    EXPECT_EQ(t[6], "64");
    const Bar* exit = nullptr;
    for (const Bar& b : bars)
      if (b.time == t[2]) exit = &b;
    ASSERT_NE(exit, nullptr);
    const double buy = std::stod(t[3]);
    // The stop fires only once a close is at least 2% below the buy price; 1e-6 allows for
    // rounding.
    EXPECT_GT((buy - exit->c) / buy, 0.02 - 1e-6);
    // The sell price is the lower of 98% of buy and the exit bar's high: buy 3000 with high 2950
    // gives 2940, with high 2900 gives 2900.
    EXPECT_NEAR(std::stod(t[4]), std::min(0.98 * buy, exit->high), 1e-2);
  }
}

TEST_F(HxBacktest, AStoredSystemTakesItsParametersByName) {
  ASSERT_TRUE(made_);
  // The lowercase name runs too, and SHORT=3 must change the output.
  Result byDefault = Hx("backtest --name macross --market DCE --code m2601");
  Result shorter = Hx("backtest --name MACROSS --market DCE --code m2601 --param SHORT=3");
  ASSERT_EQ(byDefault.exitCode, 0) << byDefault.err;
  ASSERT_EQ(shorter.exitCode, 0) << shorter.err;
  EXPECT_FALSE(Table(byDefault.out).empty());
  EXPECT_NE(byDefault.out, shorter.out);
  // The same system given as text with the same values and entry points.
  Result text = Hx("backtest --market DCE --code m2601 --param SHORT=5 --param LONG=20 --text "
                   "'MAS:=MA(CLOSE,SHORT); MAL:=MA(CLOSE,LONG); ENTERLONG:CROSS(MAS,MAL); EXITLONG:CROSS(MAL,MAS);"
                   " ENTERSHORT:CROSS(MAS,MAL); EXITSHORT:CROSS(MAL,MAS);'");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Identical output shows that the stored system's defaults and signals equal the text run with
  // SHORT=5 and LONG=20.
  EXPECT_EQ(text.out, byDefault.out);
}

TEST_F(HxBacktest, ReportIsTheTestReportTextInCrLfLines) {
  ASSERT_TRUE(made_);
  const std::vector<Bar> bars = Bars();
  ASSERT_FALSE(bars.empty());
  Result table = Hx("backtest --name MACROSS --market DCE --code m2601");
  Result r = Hx("backtest --name MACROSS --market DCE --code m2601 --report");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Rewrites "YYYY-MM-DD…" as "YYYY/MM/DD" by character position.
  auto date = [](const std::string& t) { return t.substr(0, 4) + "/" + t.substr(5, 2) + "/" + t.substr(8, 2); };
  // The header must carry the stored parameters (5,20) and a test period from the first bar's date
  // to the last.
  const std::string head = "\t\t\t交易系统测试报告\r\n\r\n系统名称: MACROSS  均线交叉系统\r\n系统参数: (5,20)"
                           "\r\n品种名称: m2601  豆粕2601\r\n测试数据: 日线\r\n测试时段: " +
                           date(bars.front().time) + "-" + date(bars.back().time) + "\r\n\r\n综述:";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  // Every line break is CR LF; the text ends with the last figure.
  for (size_t i = 0; i < r.out.size(); ++i)
    if (r.out[i] == '\n') {
      // A line feed at index 0 has no carriage return before it and fails.
      EXPECT_TRUE(i > 0 && r.out[i - 1] == '\r') << i;
    }
  EXPECT_NE(r.out.back(), '\n');
  // The report's trade count must equal the summary's count for the same system without --report.
  const std::string trades = Figure(Summary(table.out), "trades");
  EXPECT_NE(r.out.find("\r\n    总交易次数:\t\t" + trades + "\t\t    盈利/风险系数:\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\n    平均空仓时间:\t"), std::string::npos);
}

TEST_F(HxBacktest, BadArgumentsAreRefusedClearly) {
  ASSERT_TRUE(made_);
  const std::string base = "backtest --market DCE --code m2601 --text 'ENTERLONG:C>O;'";
  struct Case {
    std::string args;
    int exitCode;
  };
  // Each case gives its exit code; every code-2 case must also name "hx backtest" on stderr, while
  // code 1 covers a name, formula text or code that the command cannot use.
  const Case cases[] = {
      {base + " --entry 1,2,3", 2},
      {base + " --entry 1,2,3,10", 2},
      {base + " --entry 1,2,3,4,5", 2},
      {base + " --stop max-loss=90", 2},
      {base + " --stop target=0.5", 2},
      {base + " --stop fall=0:5", 2},
      {base + " --stop sideways=5:30", 2},
      {base + " --stop drop=5", 2},
      {base + " --from 2025-02-30", 2},
      {base + " --to 2025/01/01", 2},
      {base + " --period weekly", 2},
      {base + " --param N=x", 2},
      {"backtest --code m2601 --text 'ENTERLONG:C>O;'", 2},
      {"backtest --market DCE --code m2601", 2},
      {"backtest --market DCE --code m2601 --name NOSUCH", 1},
      {"backtest --market DCE --code m2601 --name MACROSS --param NOPE=3", 2},
      {"backtest --market DCE --code m2601 --text 'ENTERLONG:C>;'", 1},
      {"backtest --market DCE --code nosuch --text 'ENTERLONG:C>O;'", 1},
  };
  for (const Case& c : cases) {
    Result r = Hx(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err << r.out;
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("hx backtest"), std::string::npos) << c.args << "\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace hx::test
