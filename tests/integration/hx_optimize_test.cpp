// hx optimize on an off-line demo root: the grid rows against hx backtest of
// the same values, the best and averaged rows against the grid rows, and the
// same output whatever the number of workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "hx_run.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Both tables start with this 13-column header, and Parse checks each one against it. Cells 2 to
// 12 follow the order of the names in EachGridRowIsTheBacktestOfItsValues, so a column added here
// must be added there too.
constexpr const char* kHeader =
    "code\tparams\ttotalReturn\taverageReturn\tlessBest\taverageWin\taverageLoss\tbest\tworst\ttrades\twins\tlosses\t"
    "factor";

using Row = std::vector<std::string>;

// Splits at every tab and keeps empty cells, so "a\t\tb" gives three cells with an empty middle
// and a line with no tab gives one cell. Unlike Cell, it returns the whole row at once.
Row Split(const std::string& line) {
  Row r;
  size_t b = 0;
  while (true) {
    const size_t e = line.find('\t', b);
    r.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return r;
    b = e + 1;
  }
}

// The two tables: every grid row, then the best rows.
struct Output {
  // grid holds one row per tried grid point. best holds one row per instrument, plus an "average"
  // row when there is more than one instrument.
  std::vector<Row> grid, best;
};

// The expected layout is header, grid rows up to the first empty line, a second header, then best
// rows to the end of output. A mismatch is recorded through EXPECT and the Output read so far is
// returned, so the callers' size assertions stop the test instead of indexing past the end.
Output Parse(const std::string& out) {
  Output o;
  const std::vector<std::string> lines = Lines(out);
  size_t k = 0;
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return o;
  EXPECT_EQ(lines[k++], kHeader);
  for (; k < lines.size() && !lines[k].empty(); ++k) o.grid.push_back(Split(lines[k]));
  // Steps over the blank line that separates the two tables.
  ++k;
  EXPECT_LT(k, lines.size());
  if (k >= lines.size()) return o;
  EXPECT_EQ(lines[k++], kHeader);
  for (; k < lines.size(); ++k) o.best.push_back(Split(lines[k]));
  return o;
}

// The value of one summary row of hx backtest's output.
std::string Figure(const std::string& out, const std::string& name) {
  // Takes the first line whose cell 0 is the name. When there is none it returns "missing", so the
  // comparison fails and shows the name instead of throwing.
  for (const std::string& line : Lines(out))
    if (Cell(line, 0) == name) return Cell(line, 1);
  return "missing";
}

class HxOptimize : public ::testing::Test {
 protected:
  // Fills root_ by running the demo-data script. made_ records whether that script exited with 0,
  // and every test asserts it before doing anything else.
  HxOptimize() {
    const std::string make = std::string(HX_DEMO_DATA) + " '" + root_.path() + "' >/dev/null";
    made_ = std::system(make.c_str()) == 0;
  }
  // Points HALVORIX_CONFIG_DIR at the fixture's own empty directory.
  Result Hx(const std::string& args) {
    return RunHxWith("HALVORIX_CONFIG_DIR=" + config_.path(), "--root " + root_.path() + " " + args);
  }

  TempDir root_, config_;
  bool made_ = false;
};

// As the tests below bear out, a param reads default:min:max:step. SHORT tries 2, 4, 6, 8 and 10,
// and LONG tries 10, 20 and 30. That is 15 points per instrument, and with two codes 30 runs.
constexpr const char* kTwo =
    "optimize --name macross --market DCE --code m2601,y2601 --param SHORT=5:2:10:2 --param LONG=20:10:30:10";

TEST_F(HxOptimize, OneAndTwoWorkersPrintTheSameTables) {
  ASSERT_TRUE(made_);
  Result one = Hx(std::string(kTwo) + " --threads 1");
  Result two = Hx(std::string(kTwo) + " --threads 2");
  ASSERT_EQ(one.exitCode, 0) << one.err;
  ASSERT_EQ(two.exitCode, 0) << two.err;
  EXPECT_EQ(one.out, two.out);
  // Progress on stderr, never in the tables.
  EXPECT_NE(one.err.find("30/30 runs done"), std::string::npos) << one.err;
  const Output o = Parse(one.out);
  // 5 x 3 grid points per instrument, instrument after instrument, the last
  // parameter fastest.
  ASSERT_EQ(o.grid.size(), 30u);
  // LONG varies fastest. Row 1 is (2,20), and row 3 = 1*3+0 is the second SHORT with the first
  // LONG, (4,10). Row 14 is the last point, and row 15 starts y2601.
  EXPECT_EQ(o.grid[0][0], "m2601");
  EXPECT_EQ(o.grid[0][1], "(2,10)");
  EXPECT_EQ(o.grid[1][1], "(2,20)");
  EXPECT_EQ(o.grid[3][1], "(4,10)");
  EXPECT_EQ(o.grid[14][1], "(10,30)");
  EXPECT_EQ(o.grid[15][0], "y2601");
  EXPECT_EQ(o.grid[15][1], "(2,10)");
  int trades = 0;
  for (const Row& r : o.grid) {
    ASSERT_EQ(r.size(), 13u);
    // Column 9 is trades. A positive sum shows the strategy traded at all, so the rows are not all
    // empty.
    trades += std::stoi(r[9]);
  }
  EXPECT_GT(trades, 0);
  // Two best rows and the averaged best.
  ASSERT_EQ(o.best.size(), 3u);
  EXPECT_EQ(o.best[0][0], "m2601");
  EXPECT_EQ(o.best[1][0], "y2601");
  EXPECT_EQ(o.best[2][0], "average");
}

TEST_F(HxOptimize, EachGridRowIsTheBacktestOfItsValues) {
  ASSERT_TRUE(made_);
  const Output o = Parse(Hx(kTwo).out);
  ASSERT_EQ(o.grid.size(), 30u);
  // Rows 4 and 11 are m2601 (4,20) and (8,30). Row 22 is y2601 at point 7, which is (6,20).
  for (size_t i : {4u, 11u, 22u}) {
    const Row& r = o.grid[i];
    // Strips the parentheses, so "(6,20)" becomes "6,20", then splits at the comma into "6" and
    // "20".
    const std::string values = r[1].substr(1, r[1].size() - 2);
    const std::string shortV = values.substr(0, values.find(',')), longV = values.substr(values.find(',') + 1);
    Result b = Hx("backtest --name macross --market DCE --code " + r[0] + " --param SHORT=" + shortV +
                  " --param LONG=" + longV);
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const char* names[] = {"totalReturn", "averageReturn", "lessBest", "averageWin", "averageLoss", "best",
                           "worst",       "trades",        "wins",     "losses",     "factor"};
    // The comparison is of text, so optimize and backtest must format every figure identically,
    // not just agree in value.
    for (size_t k = 0; k < 11; ++k) EXPECT_EQ(r[k + 2], Figure(b.out, names[k])) << r[0] << r[1] << " " << names[k];
  }
}

TEST_F(HxOptimize, TheBestRowIsTheFirstStrictlyBestOfTheObjective) {
  ASSERT_TRUE(made_);
  struct Case {
    int objective;
    size_t column;
    bool smallest;
  };
  // Each case gives an objective, the column it ranks by, and the direction: 0 is totalReturn
  // (column 2), 3 is averageWin (5), 4 is averageLoss (6, smallest wins), 5 is factor (12).
  for (const Case& c : {Case{0, 2, false}, Case{3, 5, false}, Case{4, 6, true}, Case{5, 12, false}}) {
    Result r = Hx(std::string(kTwo) + " --objective " + std::to_string(c.objective));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Output o = Parse(r.out);
    ASSERT_EQ(o.grid.size(), 30u);
    ASSERT_EQ(o.best.size(), 3u);
    for (size_t inst = 0; inst < 2; ++inst) {
      // Starts from 0 at the block's first row and replaces only on a strict improvement. The
      // first of equal values is kept, and if no row beats 0 the expected best is the block's
      // first row.
      double best = 0;
      size_t at = inst * 15;
      for (size_t i = inst * 15; i < inst * 15 + 15; ++i) {
        const double v = std::stod(o.grid[i][c.column]);
        if (c.smallest ? v < best : v > best) best = v, at = i;
      }
      EXPECT_EQ(o.best[inst], o.grid[at]) << "objective " << c.objective;
    }
    // The averaged best: its total compounds the two instruments' totals
    // at the same grid point.
    const Row& avg = o.best[2];
    size_t at = 0;
    while (at < 15 && o.grid[at][1] != avg[1]) ++at;
    ASSERT_LT(at, 15u);
    const double a = std::stod(o.grid[at][2]), b = std::stod(o.grid[at + 15][2]);
    // The returns are percentages compounded. For example, a=10 and b=-5 give (1.10*0.95-1)*100 =
    // 4.5.
    EXPECT_NEAR(std::stod(avg[2]), ((1 + a / 100) * (1 + b / 100) - 1) * 100, 1e-3);
    // Trades of the averaged row are the sum over the two instruments at the same point.
    EXPECT_EQ(std::stoi(avg[9]), std::stoi(o.grid[at][9]) + std::stoi(o.grid[at + 15][9]));
  }
}

TEST_F(HxOptimize, OneInstrumentHasNoAveragedRow) {
  ASSERT_TRUE(made_);
  // SHORT=5:4:6:1 tries 4, 5 and 6 against the single LONG value 20. That gives three rows ending
  // at (6,20), and a single best row with no average.
  Result r = Hx("optimize --name macross --market DCE --code m2601 --param SHORT=5:4:6:1 --param LONG=20");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Output o = Parse(r.out);
  ASSERT_EQ(o.grid.size(), 3u);
  EXPECT_EQ(o.grid[2][1], "(6,20)");
  ASSERT_EQ(o.best.size(), 1u);
  EXPECT_EQ(o.best[0][0], "m2601");
}

TEST_F(HxOptimize, AStepOfZeroOrLessTriesTheMinimumAloneAndSaysSo) {
  ASSERT_TRUE(made_);
  // A step of zero and a negative step must each be treated the same way, trying only the minimum.
  for (const char* step : {"0", "-2"}) {
    Result r = Hx(std::string("optimize --market DCE --code m2601 --text 'ENTERLONG:C>MA(C,N); EXITLONG:C<MA(C,N);'"
                              " --param N=9:5:20:") +
                  step);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Output o = Parse(r.out);
    ASSERT_EQ(o.grid.size(), 1u) << step;
    EXPECT_EQ(o.grid[0][1], "(5)");
    EXPECT_NE(r.err.find("N has a step of 0 or less: only its minimum 5 is tried"), std::string::npos) << r.err;
  }
}

TEST_F(HxOptimize, BadArgumentsAreRefusedClearly) {
  ASSERT_TRUE(made_);
  const std::string base = "optimize --market DCE --code m2601 --text 'ENTERLONG:C>MA(C,N);' --param N=5:1:9:1";
  struct Case {
    std::string args;
    int exitCode;
  };
  // Exit 2 marks a refused command line, whose message names "hx optimize". Exit 1 marks arguments
  // that parse but fail later: an unknown formula name, an unknown code in the list, or formula
  // text that does not compile.
  const Case cases[] = {
      {base + " --objective 6", 2},
      {base + " --objective x", 2},
      {base + " --threads 0", 2},
      {base + " --from 2025-02-30", 2},
      {base + " --to 2025/01/01", 2},
      {base + " --period weekly", 2},
      {"optimize --market DCE --code m2601, --text 'ENTERLONG:C>O;'", 2},
      {"optimize --market DCE --code m2601 --text 'ENTERLONG:C>MA(C,N);' --param N=5:1:2000000:1", 2},
      {"optimize --market DCE --code m2601 --text 'ENTERLONG:C>MA(C,N);' --param N=5:1:9", 2},
      {"optimize --market DCE --code m2601 --name MACROSS --param NOPE=3:1:5:1", 2},
      {"optimize --code m2601 --name MACROSS", 2},
      {"optimize --market DCE --code m2601", 2},
      {"optimize --market DCE --code m2601 --name NOSUCH", 1},
      {"optimize --market DCE --code m2601,nosuch --name MACROSS", 1},
      {"optimize --market DCE --code m2601 --text 'ENTERLONG:C>;'", 1},
  };
  for (const Case& c : cases) {
    Result r = Hx(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err << r.out;
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("hx optimize"), std::string::npos) << c.args << "\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace hx::test
