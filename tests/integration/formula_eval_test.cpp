// hx formula eval end to end: bars from a file or an off-line root, formulas
// typed, read from a file or taken from the shipped Formula.sys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hx_run.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Single-quoted for the shell.
std::string Q(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

struct Bar {
  std::string time;
  float open, high, low, close, volume;
};

// Six day bars; prices in quarters so that sums and halves are exact.
const std::vector<Bar> kDays = {
    {"2024-01-02 15:00:00", 10, 10.5f, 9.5f, 10.25f, 100},    {"2024-01-03 15:00:00", 10.25f, 11, 10, 10.75f, 120},
    {"2024-01-04 15:00:00", 10.75f, 11.5f, 10.5f, 10.5f, 90}, {"2024-01-05 15:00:00", 10.5f, 12, 10.5f, 11.75f, 150},
    {"2024-01-08 15:00:00", 11.75f, 12.25f, 11, 11, 80},      {"2024-01-09 15:00:00", 11, 12.5f, 11, 12.25f, 200},
};

std::string BarsFile(const std::vector<Bar>& bars) {
  std::string text = "time\topen\thigh\tlow\tclose\tvolume\tseventh\teighth\n";
  for (const Bar& b : bars)
    text += b.time + "\t" + Num(b.open) + "\t" + Num(b.high) + "\t" + Num(b.low) + "\t" + Num(b.close) + "\t" +
            Num(b.volume) + "\t0\t0\n";
  return text;
}

// A root with a bars file of the six days ("days.tsv"), an empty settings
// directory, and optionally the shipped formulas.
class FormulaEval : public ::testing::Test {
 protected:
  // Every test starts from a root that already holds days.tsv; gtest builds a fresh fixture, and
  // so fresh root_ and config_ directories, for each test.
  FormulaEval() { WriteFile(root_ / "days.tsv", BarsFile(kDays)); }

  // copy_file without overwrite_existing throws when the target exists, so this may be called
  // after another command has already written System/Formula.sys.
  void InstallShippedFormulas() {
    std::filesystem::create_directories(root_ / "System");
    // A formula command before may have given the root its copy already.
    std::filesystem::copy_file(HX_FORMULA_SYS, root_ / "System/Formula.sys",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Each run gets this test's config directory through HALVORIX_CONFIG_DIR and its root through
  // --root, ahead of the given arguments.
  Result Hx(const std::string& args) {
    return RunHxWith("HALVORIX_CONFIG_DIR=" + config_.path(), "--root " + root_.path() + " " + args);
  }
  Result Eval(const std::string& args) { return Hx("formula eval " + args); }
  std::string Days() const { return "--bars " + Q(root_ / "days.tsv"); }

  TempDir root_, config_;
};

// The cells of one column of the bar table (up to the blank line before the drawings).
std::vector<std::string> Column(const std::string& out, const std::string& name) {
  // The header line is split on tabs to find the column index. The loop runs b up to size() so
  // that the last field, which has no tab after it, is still compared: find gives npos, min clamps
  // it to size(), and b = size() + 1 ends the loop. With "time\tX", "X" is field 1. If a name
  // repeats, the last match wins. Rows are then read until the first empty line.
  const std::vector<std::string> lines = Lines(out);
  std::vector<std::string> cells;
  if (lines.empty()) return cells;
  int col = -1, i = 0;
  for (size_t b = 0; b <= lines[0].size(); ++i) {
    const size_t e = std::min(lines[0].find('\t', b), lines[0].size());
    if (lines[0].substr(b, e - b) == name) col = i;
    b = e + 1;
  }
  if (col < 0) return cells;
  for (size_t k = 1; k < lines.size() && !lines[k].empty(); ++k) cells.push_back(Cell(lines[k], col));
  return cells;
}

// A nullopt means the bar must print an empty cell. Otherwise the tolerance is relative (1e-6 of
// the wanted value), so a wanted 0 needs an exact 0. ASSERT_EQ on the size returns from this
// helper only, not from the test.
void ExpectColumn(const std::string& out, const std::string& name, const std::vector<std::optional<double>>& want) {
  const std::vector<std::string> cells = Column(out, name);
  ASSERT_EQ(cells.size(), want.size()) << name << "\n" << out;
  for (size_t j = 0; j < want.size(); ++j) {
    if (!want[j]) {
      EXPECT_EQ(cells[j], "") << name << " bar " << j;
      continue;
    }
    ASSERT_FALSE(cells[j].empty()) << name << " bar " << j;
    EXPECT_NEAR(std::strtod(cells[j].c_str(), nullptr), *want[j], 1e-6 * std::fabs(*want[j])) << name << " bar " << j;
  }
}

// Reference mean of the last n closes in double, with nullopt for the first n - 1 bars. On the six
// days, n = 5 fills only bars 4 and 5, and n = 10 fills none.
std::vector<std::optional<double>> MovingAverage(const std::vector<Bar>& bars, size_t n) {
  std::vector<std::optional<double>> v(bars.size());
  for (size_t j = 0; j < bars.size(); ++j) {
    if (j + 1 < n) continue;
    double sum = 0;
    for (size_t k = j + 1 - n; k <= j; ++k) sum += bars[k].close;
    v[j] = sum / static_cast<double>(n);
  }
  return v;
}

// Unnamed outputs are headed by their statement position ("#3"). MA(C,2) leaves bar 0 empty.
// Expected values are computed in float and printed with Num, and the output must match as text.
// Quarter prices make (a + b) / 2 exact, but C/3 is not exact, so the tool must round to the same
// float and print nine significant digits.
TEST_F(FormulaEval, PrintsOneRowPerBarWithEmptyCellsBeforeTheFirstValue) {
  Result r = Eval(Days() + " --text " + Q("A:C*2;B:MA(C,2);C/3;"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string want = "time\tA\tB\t#3\n";
  for (size_t j = 0; j < kDays.size(); ++j) {
    const float c = kDays[j].close;
    want += kDays[j].time + "\t" + Num(c * 2.0f) + "\t" + (j ? Num((kDays[j - 1].close + c) / 2.0f) : "") + "\t" +
            Num(c / 3.0f) + "\n";
  }
  EXPECT_EQ(r.out, want);

  // The same text from a file.
  WriteFile(root_ / "f.txt", "A:C*2;\nB:MA(C,2);\nC/3;\n");
  Result file = Eval(Days() + " --file " + Q(root_ / "f.txt"));
  EXPECT_EQ(file.exitCode, 0) << file.err;
  EXPECT_EQ(file.out, want);
}

// Drawings add no table column; they follow a blank line, numbered by statement. A bar goes in the
// DRAWICON list when close > open and in the DRAWTEXT list when close < open, and in neither when
// they are equal. For kDays that gives up = "0,1,3,5" and down = "2,4".
TEST_F(FormulaEval, ListsTheDrawingsAfterTheTable) {
  Result r = Eval(Days() + " --text " + Q("X:C;DRAWICON(C>O,L,3);DRAWTEXT(C<O,H,'跌');"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string up, down;
  for (size_t j = 0; j < kDays.size(); ++j) {
    std::string& list = kDays[j].close > kDays[j].open ? up : down;
    if (kDays[j].close != kDays[j].open) list += (list.empty() ? "" : ",") + std::to_string(j);
  }
  std::string want = "time\tX\n";
  for (const Bar& b : kDays) want += b.time + "\t" + Num(b.close) + "\n";
  want +=
      "\ndrawing\tfunction\tparameter\ttext\tbars\n#2\tDRAWICON\t3\t\t" + up + "\n#3\tDRAWTEXT\t0\t跌\t" + down + "\n";
  EXPECT_EQ(r.out, want);
}

// In the colon form N=3:1:10:1, the result is MA(C,3), so the first number is the value used.
TEST_F(FormulaEval, ParametersAreDeclaredWithATextAndSetByNameForAStoredFormula) {
  Result declared = Eval(Days() + " --param N=2 --text " + Q("M:MA(C,N);"));
  ASSERT_EQ(declared.exitCode, 0) << declared.err;
  ExpectColumn(declared.out, "M", MovingAverage(kDays, 2));
  Result ranged = Eval(Days() + " --param N=3:1:10:1 --text " + Q("M:MA(C,N);"));
  ASSERT_EQ(ranged.exitCode, 0) << ranged.err;
  ExpectColumn(ranged.out, "M", MovingAverage(kDays, 3));

  InstallShippedFormulas();
  const std::vector<std::optional<double>> none(kDays.size());
  // MA's parameters M1..M4 default to 5, 10, 20 and 60.
  Result ma = Eval(Days() + " --name MA");
  ASSERT_EQ(ma.exitCode, 0) << ma.err;
  EXPECT_EQ(Lines(ma.out)[0], "time\tMA1\tMA2\tMA3\tMA4");
  ExpectColumn(ma.out, "MA1", MovingAverage(kDays, 5));
  ExpectColumn(ma.out, "MA2", none);
  // Formula and parameter names are looked up without regard to case ("ma", "m1"). Parameters that
  // are not set keep their defaults, so MA3 stays empty.
  for (const std::string p : {"M1=2", "m1=2"}) {
    Result set = Eval(Days() + " --name ma --param " + p + " --param M2=4");
    ASSERT_EQ(set.exitCode, 0) << p << set.err;
    ExpectColumn(set.out, "MA1", MovingAverage(kDays, 2));
    ExpectColumn(set.out, "MA2", MovingAverage(kDays, 4));
    ExpectColumn(set.out, "MA3", none);
  }
  Result missing = Eval(Days() + " --name NOSUCHFORMULA");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("NOSUCHFORMULA"), std::string::npos) << missing.err;
}

// Without a period, or with day or week, TIME and HOUR are 0 on every bar. Intraday periods give
// TIME as HHMMSS read as a number: 09:31:00 gives 9·10000 + 31·100 = 93100. DAY is 2 for every
// bar, from 2024-01-02.
TEST_F(FormulaEval, ThePeriodDecidesWhatTheBarTimesMean) {
  const std::vector<Bar> minutes = {{"2024-01-02 09:31:00", 10, 10, 10, 10, 1},
                                    {"2024-01-02 09:32:00", 10, 10, 10, 10, 1},
                                    {"2024-01-02 13:05:00", 10, 10, 10, 10, 1}};
  WriteFile(root_ / "minutes.tsv", BarsFile(minutes));
  struct Case {
    std::string option;
    bool intraday;
  };
  for (const Case& c : {Case{"", false}, Case{"--period day", false}, Case{"--period week", false},
                        Case{"--period 1m", true}, Case{"--period 5m", true}, Case{"--period 3", true}}) {
    Result r = Eval("--bars " + Q(root_ / "minutes.tsv") + " " + c.option + " --text " + Q("TM:TIME;HR:HOUR;DY:DAY;"));
    ASSERT_EQ(r.exitCode, 0) << c.option << r.err;
    std::vector<std::optional<double>> time, hour, day;
    for (const Bar& b : minutes) {
      // Hour and minute are read from fixed offsets of the "YYYY-MM-DD HH:MM:SS" layout.
      const int hh = std::stoi(b.time.substr(11, 2)), mm = std::stoi(b.time.substr(14, 2));
      time.push_back(c.intraday ? hh * 10000 + mm * 100 : 0);
      hour.push_back(c.intraday ? hh : 0);
      day.push_back(2);
    }
    ExpectColumn(r.out, "TM", time);
    ExpectColumn(r.out, "HR", hour);
    ExpectColumn(r.out, "DY", day);
  }
}

// A run-time code exits 1 with nothing on stdout and the message and code 102 on stderr. The same
// call is accepted under the tick period.
TEST_F(FormulaEval, ARunTimeCodeIsAnError) {
  // BIDPRICE belongs to the tick period only.
  Result day = Eval(Days() + " --text " + Q("BIDPRICE(1);"));
  EXPECT_EQ(day.exitCode, 1);
  EXPECT_EQ(day.out, "");
  EXPECT_NE(day.err.find("不能用于当前分析周期"), std::string::npos) << day.err;
  EXPECT_NE(day.err.find("102"), std::string::npos) << day.err;
  Result tick = Eval(Days() + " --period tick --text " + Q("BIDPRICE(1);"));
  EXPECT_EQ(tick.exitCode, 0) << tick.err;

  // A compile error also exits 1, but its report is on stdout; rfind(..., 0) == 0 checks that
  // stdout starts with it.
  Result compile = Eval(Days() + " --text " + Q("MA(C)"));
  EXPECT_EQ(compile.exitCode, 1);
  EXPECT_EQ(compile.out.rfind("error 17 line 1 column 5", 0), 0u) << compile.out;
}

// Each argument list must exit 2 with empty stdout and some stderr text. The cases combine formula
// sources, omit the formula or the bars, mix --bars with --market/--code, give one of market and
// code without the other, name periods the tool refuses, write parameters wrongly, or use the
// ranged or unknown parameter forms with a stored formula.
TEST_F(FormulaEval, UsageErrorsExitWithTwo) {
  InstallShippedFormulas();
  const std::string d = Days();
  const std::vector<std::string> usage = {
      d + " --text C --name MA",
      d + " --text C --file " + Q(root_ / "days.tsv"),
      d,
      "--text C",
      d + " --text C --market SHFE --code cu2601",
      "--text C --market SHFE",
      "--text C --code cu2601",
      d + " --text C --period 2h",
      d + " --text C --period 0",
      d + " --text C --period 15",
      d + " --text C --param N",
      d + " --text C --param =3",
      d + " --text C --param N=abc",
      d + " --text C --param N=1:2",
      d + " --text C --kind 4",
      d + " --text C --colour red",
      d + " --name MA --param M1=2:1:10:1",
      d + " --name MA --param NOPE=3",
  };
  for (const std::string& args : usage) {
    Result r = Eval(args);
    EXPECT_EQ(r.exitCode, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err, "") << args;
  }
}

TEST_F(FormulaEval, AMalformedBarsFileNamesTheLine) {
  const std::string head = "time\topen\thigh\tlow\tclose\tvolume\n2024-01-02 15:00:00\t1\t2\t0.5\t1.5\t10\n";
  // The bad rows are: a date without a time, a time without seconds, a word, five fields, a number
  // with a suffix, and an empty last field.
  for (const std::string bad : {
           "2024-01-03\t1\t2\t0.5\t1.5\t10",
           "2024-01-03 15:00\t1\t2\t0.5\t1.5\t10",
           "yesterday\t1\t2\t0.5\t1.5\t10",
           "2024-01-03 15:00:00\t1\t2\t0.5\t1.5",
           "2024-01-03 15:00:00\t1\t2\t0.5\t1.5x\t10",
           "2024-01-03 15:00:00\t1\t2\t0.5\t1.5\t",
       }) {
    WriteFile(root_ / "bad.tsv", head + bad + "\n");
    Result r = Eval("--bars " + Q(root_ / "bad.tsv") + " --text C");
    EXPECT_EQ(r.exitCode, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_NE(r.err.find("line 3"), std::string::npos) << bad << "\n" << r.err;
  }
  Result missing = Eval("--bars " + Q(root_ / "none.tsv") + " --text C");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.tsv"), std::string::npos) << missing.err;
}

// A date or time that does not exist is as malformed as one that does not parse;
// it must not turn into another bar time.
TEST_F(FormulaEval, ABarTimeThatDoesNotExistIsMalformed) {
  for (const std::string time : {"2024-13-45 15:00:00", "2024-02-30 15:00:00", "2024-01-03 15:61:00"}) {
    WriteFile(root_ / "bad.tsv", "time\topen\thigh\tlow\tclose\tvolume\n" + time + "\t1\t2\t0.5\t1.5\t10\n");
    Result r = Eval("--bars " + Q(root_ / "bad.tsv") + " --text C");
    EXPECT_EQ(r.exitCode, 1) << time << "\n" << r.out;
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << time << "\n" << r.err;
  }
}

TEST_F(FormulaEval, EvaluatesAnInstrumentOfAnOfflineRoot) {
  // HX_DEMO_DATA is run by the shell with the root as its argument and its stdout dropped. Its
  // exit status must be 0 before the root is used.
  const std::string make = std::string(HX_DEMO_DATA) + " " + Q(root_.path()) + " >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  for (const std::string period : {"day", "5m"}) {
    const std::string which = "--market SHFE --code cu2601 --period " + period;
    Result series = Hx("series " + which);
    ASSERT_EQ(series.exitCode, 0) << series.err;
    Result r = Eval(which + " --text " + Q("X:C;M:MA(C,2);"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The time and X columns must match the series command's text exactly, cell for cell. The MA
    // is recomputed from those closes, each read with stof as a float and then summed in double.
    const std::vector<std::string> times = Column(series.out, "time"), closes = Column(series.out, "close");
    ASSERT_GE(closes.size(), 2u) << period;
    EXPECT_EQ(Column(r.out, "time"), times) << period;
    EXPECT_EQ(Column(r.out, "X"), closes) << period;
    std::vector<std::optional<double>> ma(closes.size());
    for (size_t j = 1; j < closes.size(); ++j)
      ma[j] = (static_cast<double>(std::stof(closes[j - 1])) + std::stof(closes[j])) / 2.0;
    ExpectColumn(r.out, "M", ma);
  }
  // An unknown code in the market exits 1 and prints nothing on stdout.
  Result unknown = Eval("--market SHFE --code zz9999 --text C");
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.out, "");
}

// Without FmlDLL/SAMPLE.so the library call still exits 0 but leaves every X cell empty. After the
// built sample library is copied in, X equals C + 1 on each bar.
TEST_F(FormulaEval, CallsTheLibrariesOfTheRoot) {
  const std::string text = " --text " + Q("X:\"SAMPLE@ADD\"(C,1);");
  Result without = Eval(Days() + text);
  ASSERT_EQ(without.exitCode, 0) << without.err;
  ExpectColumn(without.out, "X", std::vector<std::optional<double>>(kDays.size()));

  std::filesystem::create_directories(root_ / "FmlDLL");
  std::filesystem::copy_file(HX_SAMPLE_LIBRARY, root_ / "FmlDLL/SAMPLE.so");
  Result with = Eval(Days() + text);
  ASSERT_EQ(with.exitCode, 0) << with.err;
  std::vector<std::optional<double>> want;
  for (const Bar& b : kDays) want.push_back(b.close + 1.0);
  ExpectColumn(with.out, "X", want);
}

}  // namespace
}  // namespace hx::test
