// hx formula on texts given on the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "formula/function_table.h"
#include "hx_run.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

Result Formula(const std::string& args) {
  TempDir root;
  return RunHxWith("", "--root " + root.path() + " formula " + args);
}

std::string Row(int index, int opcode, uint32_t operand, const std::string& value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d\t%d\t0x%08X\t%s\n", index, opcode, operand, value.c_str());
  return buf;
}

TEST(HxFormula, CompilePrintsTheInstructionsAndWhatGoesWithThem) {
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
  EXPECT_EQ(Formula("compile").exitCode, 2);
  EXPECT_EQ(Formula("compile --kind 7 --text C").exitCode, 2);
  EXPECT_EQ(Formula("compile --param N --text C").exitCode, 2);
  Result list = Formula("list");
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.out.rfind("kind\tname\tdescription\tsystem\tparameters\tinstructions\n", 0), 0u);
  EXPECT_EQ(Formula("show NOSUCH").exitCode, 1);
}

}  // namespace
}  // namespace hx::test
