// hx scan on an off-line demo root, checked against the bars `hx series`
// prints for every instrument of a market.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hx_run.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Each test builds its own demo root and an empty config directory. The constructor cannot stop a
// test, so a failed demo script only clears made_, and every test asserts made_ first.
class HxScan : public ::testing::Test {
 protected:
  HxScan() {
    // The root path is single-quoted so that a space in the temporary path survives the shell.
    const std::string make = std::string(HX_DEMO_DATA) + " '" + root_.path() + "' >/dev/null";
    made_ = std::system(make.c_str()) == 0;
    std::filesystem::create_directories(root_ / "System");
    // overwrite_existing keeps the copy from throwing when the demo root already holds a
    // Formula.sys, so every test runs against the same formulas.
    std::filesystem::copy_file(HX_FORMULA_SYS, root_ / "System/Formula.sys",
                               std::filesystem::copy_options::overwrite_existing);
  }
  Result Hx(const std::string& args) {
    // The private config directory keeps the user's settings out of the run, and --root comes
    // before the subcommand's own arguments.
    return RunHxWith("HALVORIX_CONFIG_DIR=" + config_.path(), "--root " + root_.path() + " " + args);
  }
  // Rows after the header line.
  static std::vector<std::string> Rows(const std::string& out) {
    std::vector<std::string> lines = Lines(out);
    // The header is dropped, so a run that prints only the header, or nothing, gives an empty
    // vector.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  TempDir root_, config_;
  bool made_ = false;
};

TEST_F(HxScan, ConditionTextAgreesWithTheBarsOfEveryInstrument) {
  ASSERT_TRUE(made_);
  const Result r = Hx("scan --text 'C>O;' --market DCE --from 2026-03-02 --to 2026-03-31");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_EQ(Lines(r.out)[0], "market\tcode\thits\tfirstHit\tlastHit");
  const Result list = Hx("instruments --market DCE");
  ASSERT_EQ(list.exitCode, 0);
  std::vector<std::string> expected;
  // The expected scan rows are rebuilt from `hx series` day bars. A bar is a hit when column 4 is
  // greater than column 1, the two prices that C>O compares.
  for (const std::string& row : Rows(list.out)) {
    const std::string code = Cell(row, 1);
    const Result s = Hx("series --market DCE --code " + code + " --period day");
    ASSERT_EQ(s.exitCode, 0) << s.err;
    int hits = 0;
    std::string first, last;
    for (const std::string& bar : Rows(s.out)) {
      // The first ten characters are the date, so "2026-03-15 …" becomes "2026-03-15". Plain
      // string comparison orders ISO dates correctly.
      const std::string day = Cell(bar, 0).substr(0, 10);
      if (day < "2026-03-02" || day > "2026-03-31") continue;
      if (std::stod(Cell(bar, 4)) > std::stod(Cell(bar, 1))) {
        ++hits;
        // firstHit and lastHit keep the whole cell, time included, as scan prints it.
        if (first.empty()) first = Cell(bar, 0);
        last = Cell(bar, 0);
      }
    }
    // An instrument with no hits gets no row, because scan leaves such instruments out.
    if (hits) expected.push_back("DCE\t" + code + "\t" + std::to_string(hits) + "\t" + first + "\t" + last);
  }
  // Every expected row starts with "DCE\t", so sorting orders them by code, the order scan is
  // expected to print.
  std::sort(expected.begin(), expected.end());
  // More than three rows keeps the final comparison from passing on an empty or near-empty market.
  ASSERT_GT(expected.size(), 3u);
  EXPECT_EQ(Rows(r.out), expected);
}

TEST_F(HxScan, IndicatorCrossingIsSortedByMarketAndCodeWhateverTheWorkers) {
  ASSERT_TRUE(made_);
  const std::string args =
      "scan --formula MACD --op cross-up --value @DEA --success 5:2 --market INE --market DCE --from 2026-01-01";
  const Result one = Hx(args + " --threads 1");
  const Result three = Hx(args + " --threads 3");
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // The output with one worker must match the output with three, byte for byte.
  EXPECT_EQ(one.out, three.out);
  const std::vector<std::string> rows = Rows(one.out);
  EXPECT_EQ(Lines(one.out)[0], "market\tcode\thits\tfirstHit\tlastHit\tsuccesses\tfailures");
  ASSERT_GT(rows.size(), 3u);
  // Each market-and-code key must be strictly greater than the one before it, which also rules out
  // duplicate rows.
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::string a = Cell(rows[i - 1], 0) + "\t" + Cell(rows[i - 1], 1);
    const std::string b = Cell(rows[i], 0) + "\t" + Cell(rows[i], 1);
    EXPECT_LT(a, b);
  }
  // DCE comes first although INE was given first, so the order is by name and not by command-line
  // position.
  EXPECT_EQ(Cell(rows.front(), 0), "DCE");
  EXPECT_EQ(Cell(rows.back(), 0), "INE");
  for (const std::string& row : rows)
    EXPECT_EQ(std::stoi(Cell(row, 5)) + std::stoi(Cell(row, 6)), std::stoi(Cell(row, 2))) << row;
  // The same crossing named by line numbers.
  const Result byNumber = Hx("scan --formula MACD --line '#1' --op cross-up --value '@#2' --success 5:2 --market INE "
                             "--market DCE --from 2026-01-01");
  // Equal output shows that '#1' and '@#2' pick the same lines as the default line and @DEA.
  EXPECT_EQ(byNumber.out, one.out);
}

TEST_F(HxScan, BadFormulasAndOptionsExitWithTheirMessage) {
  ASSERT_TRUE(made_);
  const Result bad = Hx("scan --text 'C>O AND'");
  EXPECT_NE(bad.exitCode, 0);
  // The message is searched in stdout and stderr together, so the test does not depend on which
  // stream the syntax error goes to.
  EXPECT_NE((bad.out + bad.err).find("语法错误"), std::string::npos) << bad.out << bad.err;
  struct Case {
    std::string args, message;
  };
  const Case cases[] = {
      {"scan --formula MACD --op sideways --value 1", "--op is gt"},
      {"scan --formula MACD --op between --value 1", "wants --value and --value2"},
      {"scan --formula MACD --op gt --value @NOPE", "has no output line 'NOPE'"},
      {"scan --formula MACD --op gt --value @DIF", "cannot be the tested line"},
      {"scan --formula MACD --op gt --value 1 --market NOPE", "no market with dirCode 'NOPE'"},
      {"scan --formula NOPE --op gt --value 1", "no"},
      {"scan --text 'C>O;' --success 5", "--success wants"},
      {"scan --text 'C>O;' --op gt --value 1", "--op and --value"},
      {"scan --formula MACD --op gt --value 1 --threads 0", "--threads"},
  };
  // Each case needs only a non-zero exit and its text somewhere in stderr.
  for (const Case& k : cases) {
    const Result r = Hx(k.args);
    EXPECT_NE(r.exitCode, 0) << k.args;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << k.args << ": " << r.err;
  }
  // No hits is not an error.
  const Result none = Hx("scan --text 'C<0;'");
  EXPECT_EQ(none.exitCode, 0) << none.err;
  // Only the header line is printed.
  EXPECT_EQ(Rows(none.out), std::vector<std::string>{});
}

}  // namespace
}  // namespace hx::test
