// hx formula on texts given on the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formula/function_table.h"
#include "hx_run.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Each call gets a new, empty root, and no config directory variable is set.
Result Formula(const std::string& args) {
  TempDir root;
  return RunHxWith("", "--root " + root.path() + " formula " + args);
}

// Formats one instruction row as compile prints it: index, opcode in decimal, operand as eight hex
// digits, then the value text.
std::string Row(int index, int opcode, uint32_t operand, const std::string& value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d\t%d\t0x%08X\t%s\n", index, opcode, operand, value.c_str());
  return buf;
}

TEST(HxFormula, CompilePrintsTheInstructionsAndWhatGoesWithThem) {
  // The CLOSE and MA opcodes come from the function table, so the expected rows follow that table.
  const int close = FindFunction("CLOSE")->id, ma = FindFunction("MA")->id;
  Result r = Formula("compile --text 'MA(CLOSE,5)'");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  // 5.0f is 0x40A00000; an unnamed output line is stored into variable 0.
  EXPECT_EQ(r.out, "index\topcode\toperand\tvalue\n" + Row(0, close, 0, "") + Row(1, 65, 0x40A00000, "5") +
                       Row(2, ma, 0, "") + Row(3, 68, 0, "") +
                       "\noutput\tname\tstyle\tthickness\tcolour\n0\t\t1\t0\t-1\n"
                       "\nreference\tname\tline\n"
                       "\nlist\tindex\ttext\n");
  // The language is case-insensitive.
  EXPECT_EQ(Formula("compile --text 'ma(close,5)'").out, r.out);

  // With N declared by --param, index 1 becomes opcode 66 with operand 0, where the literal 5
  // stood before. COLOR00FF00 appears as 65280, which is 0x00FF00.
  Result p = Formula("compile --param N=5:1:100:1 --text 'M:MA(C,N),COLOR00FF00,LINETHICK2;'");
  ASSERT_EQ(p.exitCode, 0) << p.err << p.out;
  EXPECT_NE(p.out.find(Row(1, 66, 0, "")), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("0\tM\t1\t4\t65280\n"), std::string::npos) << p.out;
}

TEST(HxFormula, ErrorsNameCodeLineAndColumn) {
  struct Case {
    std::string text;
    std::string line;
  };
  for (const Case& c : {Case{"X:C;\nX:O;", "error 23 line 2 column 1: 变量已定义\n"},
                        Case{"MA(C)", "error 17 line 1 column 5: 函数调用参数数量不对\n"},
                        Case{"Y:Z+1;", "error 22 line 1 column 3: 未定义的标识符\n"}}) {
    Result r = Formula("compile --text '" + c.text + "'");
    EXPECT_EQ(r.exitCode, 1) << c.text;
    EXPECT_EQ(r.out, c.line) << c.text;
  }
  // A missing --text, kind 7 and a --param without a value all exit 2.
  EXPECT_EQ(Formula("compile").exitCode, 2);
  EXPECT_EQ(Formula("compile --kind 7 --text C").exitCode, 2);
  EXPECT_EQ(Formula("compile --param N --text C").exitCode, 2);
  Result list = Formula("list");
  EXPECT_EQ(list.exitCode, 0);
  // rfind at position 0 checks that the output starts with the header.
  EXPECT_EQ(list.out.rfind("kind\tname\tdescription\tsystem\tparameters\tinstructions\n", 0), 0u);
  // An unknown formula name is a runtime failure, exit 1.
  EXPECT_EQ(Formula("show NOSUCH").exitCode, 1);
}

// Cells of the named column of a table, header excluded, up to an empty line.
std::vector<std::string> Column(const std::string& out, const std::string& name) {
  const std::vector<std::string> lines = Lines(out);
  std::vector<std::string> cells;
  if (lines.empty()) return cells;
  int col = -1;
  for (int i = 0; col < 0 && i < 64; ++i)
    if (Cell(lines[0], i) == name) col = i;
  if (col < 0) return cells;
  for (size_t k = 1; k < lines.size() && !lines[k].empty(); ++k) cells.push_back(Cell(lines[k], col));
  return cells;
}

// An off-line demo root: SHFE and DCE list their codes in lower case.
class HxFormulaOnDemoRoot : public ::testing::Test {
 protected:
  // Runs the HX_DEMO_DATA program with the quoted root path. Its success is stored in made_, so
  // each test asserts it instead of the constructor failing.
  HxFormulaOnDemoRoot() {
    const std::string make = std::string(HX_DEMO_DATA) + " '" + root_.path() + "' >/dev/null";
    made_ = std::system(make.c_str()) == 0;
  }
  Result Hx(const std::string& args) {
    return RunHxWith("HALVORIX_CONFIG_DIR=" + config_.path(), "--root " + root_.path() + " " + args);
  }

  TempDir root_, config_;
  bool made_ = false;
};

TEST_F(HxFormulaOnDemoRoot, ALowerCaseCodeInAFieldReferenceGivesItsBars) {
  ASSERT_TRUE(made_);
  Result series = Hx("series --market DCE --code m2601 --period day");
  ASSERT_EQ(series.exitCode, 0) << series.err;
  const std::vector<std::string> closes = Column(series.out, "close");
  ASSERT_GE(closes.size(), 2u);
  // The lower-case and upper-case spellings of the code inside the quoted reference must both give
  // the same closes as the series command.
  for (const std::string text : {"Y:\"m2601$CLOSE\";", "Y:\"M2601$CLOSE\";"}) {
    Result own = Hx("formula eval --market DCE --code m2601 --text '" + text + "'");
    ASSERT_EQ(own.exitCode, 0) << text << own.err;
    EXPECT_EQ(Column(own.out, "Y"), closes) << text;
  }
  // From another instrument's chart, matched by bar time.
  Result other = Hx("formula eval --market SHFE --code cu2601 --text 'X:C;Y:\"m2601$CLOSE\";'");
  ASSERT_EQ(other.exitCode, 0) << other.err;
  const std::vector<std::string> y = Column(other.out, "Y");
  ASSERT_FALSE(y.empty());
  EXPECT_EQ(y.back(), closes.back());
}

TEST_F(HxFormulaOnDemoRoot, ALibraryShippedInLowerCaseIsCalled) {
  ASSERT_TRUE(made_);
  // The library is copied under a lower-case name into FmlDLL, and the formula calls "sample@add"
  // with C and 1.
  std::filesystem::create_directories(root_ / "FmlDLL");
  std::filesystem::copy_file(HX_SAMPLE_LIBRARY, root_ / "FmlDLL/sample.so");
  Result r = Hx("formula eval --market DCE --code m2601 --text 'X:C;Y:\"sample@add\"(C,1);'");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> x = Column(r.out, "X"), y = Column(r.out, "Y");
  ASSERT_EQ(y.size(), x.size());
  ASSERT_FALSE(x.empty());
  // Y must have a value on every bar, each equal to that bar's close plus 1 within float
  // tolerance.
  for (size_t j = 0; j < x.size(); ++j) {
    ASSERT_FALSE(y[j].empty()) << j;
    EXPECT_FLOAT_EQ(std::stof(y[j]), std::stof(x[j]) + 1.0f) << j;
  }
}

}  // namespace
}  // namespace hx::test
