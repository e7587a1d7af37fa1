/*
 * Checks the formula compiler by compiling source text with CompileFormula and comparing the
 * instruction list, output lines, reference, string, intermediate-name and block lists,
 * availability fields, and the error code, line and column with expected values. Helpers build
 * expected instructions from function-table ids and fixed opcodes. A fake store answers reference
 * lookups by kind and name and records each request. Compile creates a formula of the requested
 * kind, fills its source and parameters, then compiles against a fresh fake store, so each case
 * starts from an empty formula.
 */
#include "formula/formula_compiler.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formula/function_table.h"

namespace hx {
namespace {

using Code = std::vector<FormulaInstruction>;

// A name missing from the table fails the current test and yields -1, so the expected code cannot
// match by accident.
int32_t Id(std::string_view name) {
  const FunctionTableEntry* fn = FindFunction(name);
  EXPECT_NE(fn, nullptr) << name;
  return fn ? fn->id : -1;
}
// Fn carries a function id, Num a float literal and Op an operator code. The byte helpers carry an
// index as their first byte. Out and Mid share one opcode and differ in the fourth byte: the cases
// use 1 after an := intermediate and 0 after a displayed statement.
FormulaInstruction Fn(std::string_view name) { return FormulaInstruction::WithInt(Id(name), 0); }
FormulaInstruction Num(float v) { return FormulaInstruction::WithFloat(65, v); }
FormulaInstruction Op(int32_t op) { return FormulaInstruction::WithInt(op, 0); }
FormulaInstruction Par(uint8_t i) { return FormulaInstruction::WithBytes(66, i); }
FormulaInstruction Var(uint8_t i) { return FormulaInstruction::WithBytes(67, i); }
FormulaInstruction Out(uint8_t i) { return FormulaInstruction::WithBytes(68, i, 0, 0); }
FormulaInstruction Mid(uint8_t i) { return FormulaInstruction::WithBytes(68, i, 0, 1); }
FormulaInstruction Str(uint8_t i) { return FormulaInstruction::WithBytes(71, i); }
FormulaInstruction Blk(uint8_t i) { return FormulaInstruction::WithBytes(65281, i); }
// index is the position in the references list and args counts the values pushed before it. For
// example, "SYSTEM.TURTLE.ENTERLONG"(20) gives Ref(0, 0, 1, 4).
FormulaInstruction Ref(uint8_t index, uint8_t field, uint8_t args, uint8_t kind) {
  return FormulaInstruction::WithBytes(70, index, field, args, kind);
}

// A small formula store: MACD (3 parameters) among the indicators, one
// condition-selection formula and one trade system.
class FakeStore {
 public:
  // Only MACD and TURTLE get a parameter count. The lookup returns pointers to these members and
  // captures this, so it is valid only while the store lives.
  FakeStore() {
    macd_.name = "MACD";
    macd_.paramCount = 3;
    explore_.name = "CROSSUP";
    system_.name = "TURTLE";
    system_.paramCount = 1;
  }
  FormulaLookup Lookup() {
    return [this](int kind, std::string_view name) -> const CFormula* {
      // The request is recorded before matching, misses included, so a test can see each kind and
      // name the compiler asked for. Matching here is exact and case-sensitive.
      asked.emplace_back(kind, std::string(name));
      if (kind == kFormulaIndicator && name == "MACD") return &macd_;
      if (kind == kFormulaExploration && name == "CROSSUP") return &explore_;
      if (kind == kFormulaTradeSystem && name == "TURTLE") return &system_;
      return nullptr;
    };
  }
  std::vector<std::pair<int, std::string>> asked;

 private:
  CIndicator macd_;
  CExploration explore_;
  CTradeSystem system_;
};

struct Compiled {
  CompileResult result;
  std::unique_ptr<CFormula> f;
};

// The formula is created by the caller side, so after a failure its emptied lists can still be
// inspected. The store is local, so its request record is discarded.
Compiled Compile(std::string_view source, int kind = kFormulaIndicator, std::vector<std::pair<std::string, float>> params = {}) {
  Compiled c;
  c.f = CreateFormula(kind);
  c.f->source = std::string(source);
  c.f->paramCount = static_cast<int32_t>(params.size());
  // Names and defaults are written by position, which is the index a Par instruction later
  // carries.
  for (size_t i = 0; i < params.size(); ++i) {
    c.f->paramNames[i] = params[i].first;
    c.f->params[i].defaultValue = params[i].second;
  }
  FakeStore store;
  c.result = CompileFormula(*c.f, store.Lookup());
  return c;
}

struct CodeCase {
  std::string source;
  Code expected;
};

// Operands come first, then their operator or function. A unary minus becomes 0 minus its operand
// at lower precedence than *, so -C*2+1 gives 0, CLOSE, 2, *, -, 1, +. A unary plus emits nothing.
// Each statement ends with a store to the next slot. Empty statements and {comments} take no slot,
// and a <%...%> block emits Blk after the previous store.
TEST(FormulaCompilerCode, ExpressionsCompileToPostfix) {
  const std::vector<CodeCase> cases = {
      {"MA(CLOSE,5)", {Fn("CLOSE"), Num(5.0f), Fn("MA"), Out(0)}},
      {"ma(close,5)", {Fn("CLOSE"), Num(5.0f), Fn("MA"), Out(0)}},
      {"-C", {Num(0.0f), Fn("CLOSE"), Op(32), Out(0)}},
      {"+C", {Fn("CLOSE"), Out(0)}},
      {"-C*2+1", {Num(0.0f), Fn("CLOSE"), Num(2.0f), Op(33), Op(32), Num(1.0f), Op(31), Out(0)}},
      {"1+2*3", {Num(1.0f), Num(2.0f), Num(3.0f), Op(33), Op(31), Out(0)}},
      {"(1+2)*3", {Num(1.0f), Num(2.0f), Op(31), Num(3.0f), Op(33), Out(0)}},
      {"8-2-1", {Num(8.0f), Num(2.0f), Op(32), Num(1.0f), Op(32), Out(0)}},
      {"8/2/1", {Num(8.0f), Num(2.0f), Op(34), Num(1.0f), Op(34), Out(0)}},
      {"C=O", {Fn("CLOSE"), Fn("OPEN"), Op(39), Out(0)}},
      {"C<>O", {Fn("CLOSE"), Fn("OPEN"), Op(40), Out(0)}},
      {"C>O", {Fn("CLOSE"), Fn("OPEN"), Op(41), Out(0)}},
      {"C>=O", {Fn("CLOSE"), Fn("OPEN"), Op(42), Out(0)}},
      {"C<O", {Fn("CLOSE"), Fn("OPEN"), Op(43), Out(0)}},
      {"C<=O", {Fn("CLOSE"), Fn("OPEN"), Op(44), Out(0)}},
      {"C>-1", {Fn("CLOSE"), Num(0.0f), Num(1.0f), Op(32), Op(41), Out(0)}},
      // AND and OR share one precedence level, left to right
      {"C>O OR C<H AND V=0",
       {Fn("CLOSE"), Fn("OPEN"), Op(41), Fn("CLOSE"), Fn("HIGH"), Op(43), Op(46), Fn("VOL"), Num(0.0f), Op(39), Op(45), Out(0)}},
      {"A:=C>O AND C>REF(C,1);A;B:A+1",
       {Fn("CLOSE"), Fn("OPEN"), Op(41), Fn("CLOSE"), Fn("CLOSE"), Num(1.0f), Fn("REF"), Op(41), Op(45), Mid(0), Var(0),
        Out(1), Var(0), Num(1.0f), Op(31), Out(2)}},
      {"C;;;O;", {Fn("CLOSE"), Out(0), Fn("OPEN"), Out(1)}},
      {"C{a comment}+1", {Fn("CLOSE"), Num(1.0f), Op(31), Out(0)}},
      {"1.5+0.25+7.", {Num(1.5f), Num(0.25f), Op(31), Num(7.0f), Op(31), Out(0)}},
      {"BIDPRICE(1)", {Num(1.0f), Fn("BIDPRICE"), Out(0)}},
      {"SMA(C,5,1)", {Fn("CLOSE"), Num(5.0f), Num(1.0f), Fn("SMA"), Out(0)}},
      {"DRAWTEXT(C>O,L,'UP')", {Fn("CLOSE"), Fn("OPEN"), Op(41), Fn("LOW"), Str(0), Fn("DRAWTEXT"), Out(0)}},
      {"STICKLINE(C>O,C,O,2,0)",
       {Fn("CLOSE"), Fn("OPEN"), Op(41), Fn("CLOSE"), Fn("OPEN"), Num(2.0f), Num(0.0f), Fn("STICKLINE"), Out(0)}},
      {"C;<%xyz%>O", {Fn("CLOSE"), Out(0), Blk(0), Fn("OPEN"), Out(1)}},
      {"C;<%x%>", {Fn("CLOSE"), Out(0), Blk(0)}},
      // GBK name: 均线
      {"\xBE\xF9\xCF\xDF:C;\xBE\xF9\xCF\xDF+1", {Fn("CLOSE"), Out(0), Var(0), Num(1.0f), Op(31), Out(1)}},
      {"DAY+MONTH", {Fn("DAY"), Fn("MONTH"), Op(31), Out(0)}},
  };
  for (const CodeCase& c : cases) {
    const Compiled r = Compile(c.source);
    EXPECT_EQ(r.result.code, 0) << c.source;
    EXPECT_EQ(r.f->code, c.expected) << c.source;
  }
}

// Parameters occupy the first slots: with n and M as 0 and 1, the first statement stores to slot 2
// and X is read back as Var(2).
TEST(FormulaCompilerCode, ParametersComeFirst) {
  const Compiled r = Compile("X:MA(C,n)+M;Y:X", kFormulaIndicator, {{"n", 5.0f}, {"M", 2.0f}});
  ASSERT_EQ(r.result.code, 0);
  const Code expected = {Fn("CLOSE"), Par(0), Fn("MA"), Par(1), Op(31), Out(2), Var(2), Out(3)};
  EXPECT_EQ(r.f->code, expected);
}

// The pairs differ only in letter case, including text inside quoted references. The non-empty
// check keeps two failed, empty compilations from passing as equal.
TEST(FormulaCompilerCode, CaseTwinsCompileIdentical) {
  const std::vector<std::pair<std::string, std::string>> twins = {
      {"MA(CLOSE,5)", "ma(close,5)"},
      {"X:=C;Y:X,COLORRED,LINETHICK2,STICK", "x:=c;y:x,colorred,linethick2,stick"},
      {"A:C AND O OR H", "a:c and o or h"},
      {"\"MACD.DIFF\"(1,2,3)", "\"macd.diff\"(1,2,3)"},
      {"\"EXPLORER.CROSSUP\"+\"600000$CLOSE\"", "\"explorer.crossup\"+\"600000$close\""},
  };
  for (const auto& [upper, lower] : twins) {
    const Compiled a = Compile(upper);
    const Compiled b = Compile(lower);
    EXPECT_EQ(a.result.code, 0) << upper;
    EXPECT_EQ(b.result.code, 0) << lower;
    EXPECT_FALSE(a.f->code.empty()) << upper;
    EXPECT_EQ(a.f->code, b.f->code) << upper;
    EXPECT_EQ(a.f->outputs, b.f->outputs) << upper;
    EXPECT_EQ(a.f->references, b.f->references) << upper;
    EXPECT_EQ(a.f->intermediateNames, b.f->intermediateNames) << upper;
  }
}

struct ErrorCase {
  std::string source;
  int code;
  int line;
  int column;
};

// Lines and columns count from 0, and the column points at the offending token or at the end of
// the text. \r\n is one line break, a newline inside a comment still advances the line, and a
// leading tab moves the column to 4. A block may not open the text or be followed by a semicolon.
TEST(FormulaCompilerErrors, CodeLineAndColumn) {
  const std::string digits26(26, '1');
  const std::vector<ErrorCase> cases = {
      {"X:C; X:O;", 23, 0, 5},
      {"X:=C;X:O", 23, 0, 5},
      {"C;\nX:C;\nX:O", 23, 2, 0},
      {"C:=1", 19, 0, 0},
      {"AND:1", 19, 0, 0},
      {"5:C", 19, 0, 0},
      {"Y:Z+1;", 22, 0, 2},
      {"X:X+1", 22, 0, 2},
      {"C;\n\tY:Z+1", 22, 1, 6},
      {"C;\r\nY:Z+1", 22, 1, 2},
      {"{a\nb}C D", 4, 1, 4},
      {"C O", 4, 0, 2},
      {"MA(C)", 17, 0, 4},
      {"MA;", 17, 0, 2},
      {"REF(C,'A')", 15, 0, 6},
      {"X:MA(C,5,6);", 3, 0, 10},
      {"MA(C,5", 6, 0, 6},
      {"(C+1", 6, 0, 4},
      {"'a'+1", 15, 0, 3},
      {"1*'a'", 15, 0, 1},
      {"-'a'", 15, 0, 0},
      {"MA(C,C)", 15, 0, 5},
      {"MA(C,V)", 15, 0, 5},
      {"X:=C;MA(C,X)", 15, 0, 10},
      {"SMA(5,5,1)", 15, 0, 4},
      {"BARSCOUNT(1)", 15, 0, 10},
      {"DRAWTEXT(C,L,5)", 15, 0, 13},
      {"C,LINETHICK9", 13, 0, 2},
      {"C,LINETHICK0", 13, 0, 2},
      {"C,LINETHICK", 13, 0, 2},
      {"C,FOO", 3, 0, 2},
      {"C!", 3, 0, 1},
      {"C COLORRED", 3, 0, 2},
      {";C", 3, 0, 0},
      {"", 3, 0, 0},
      {"<%x%>C", 3, 0, 0},
      {"C;<%x%>;O", 3, 0, 7},
      {digits26, 16, 0, 0},
      {"C+12345678901234567890.123456", 16, 0, 2},
      {"\"MACD", 8, 0, 5},
      {"\"MACD.DIFF#WEEK\"", 26, 0, 10},
      {"\"MACD.DIFF#XX\"", 27, 0, 11},
      {"\"MACD#MIN5\"", 26, 0, 5},
      {"\"NOSUCH.A\"", 29, 0, 1},
      {"\"EXPLORER.MACD\"", 29, 0, 10},
      {"\"SYSTEM.CROSSUP\"", 29, 0, 8},
      {"\"LIB@\"", 35, 0, 5},
      {"\"600000$FOO\"", 38, 0, 8},
      {"\"MACD.STICK\"", 3, 0, 6},
      {"\"MACD DIFF\"", 3, 0, 6},
      {"\"MACD.DIFF\"(12,26)", 17, 0, 17},
      // the extra argument is read as an attribute list, as for a function call
      {"\"MACD.DIFF\"(12,26,9,1)", 3, 0, 21},
      {"\"MACD.DIFF\"(12,26,9", 6, 0, 19},
      {"\"MYLIB@F\"(C,'a'", 6, 0, 15},
      {"\"MYLIB@F\"(C,'a'))", 3, 0, 16},
      {"\"MACD.DIFF\"(12,C,9)", 15, 0, 15},
      {"\"SYSTEM.TURTLE\"('a')", 15, 0, 16},
  };
  // A failure must leave every compiled list empty, not partly filled.
  for (const ErrorCase& c : cases) {
    const Compiled r = Compile(c.source);
    EXPECT_EQ(r.result.code, c.code) << c.source;
    EXPECT_EQ(r.result.line, c.line) << c.source;
    EXPECT_EQ(r.result.column, c.column) << c.source;
    EXPECT_TRUE(r.f->code.empty()) << c.source;
    EXPECT_TRUE(r.f->outputs.empty()) << c.source;
    EXPECT_TRUE(r.f->references.empty()) << c.source;
    EXPECT_TRUE(r.f->stringList.empty()) << c.source;
    EXPECT_TRUE(r.f->intermediateNames.empty()) << c.source;
    EXPECT_TRUE(r.f->blockList.empty()) << c.source;
  }
}

TEST(FormulaCompilerErrors, NamesOfFunctionsAndParameters) {
  // A parameter named like a function is read as the function.
  EXPECT_EQ(Compile("MA:C", kFormulaIndicator, {{"MA", 1.0f}}).result.code, 19);
  // Defining a statement under a parameter's name fails the same way, and the next case shows the
  // comparison ignores case.
  EXPECT_EQ(Compile("N:C", kFormulaIndicator, {{"N", 1.0f}}).result.code, 19);
  EXPECT_EQ(Compile("n:C", kFormulaIndicator, {{"N", 1.0f}}).result.code, 19);
}

// Compiling with a null lookup. A failing recompile must also clear the code, outputs, strings and
// intermediate names left by the earlier success.
TEST(FormulaCompilerErrors, PreviousCompilationIsCleared) {
  auto f = CreateFormula(kFormulaIndicator);
  f->source = "A:=1;DRAWTEXT(C,L,'X')";
  ASSERT_EQ(CompileFormula(*f, nullptr).code, 0);
  ASSERT_FALSE(f->code.empty());
  f->source = "Y:Z";
  EXPECT_EQ(CompileFormula(*f, nullptr).code, 22);
  EXPECT_TRUE(f->code.empty());
  EXPECT_TRUE(f->outputs.empty());
  EXPECT_TRUE(f->stringList.empty());
  EXPECT_TRUE(f->intermediateNames.empty());
}

TEST(FormulaCompilerErrors, NoLookupFindsNothing) {
  auto f = CreateFormula(kFormulaIndicator);
  f->source = "\"MACD.DIFF\"";
  // With no lookup, a quoted indicator reference is reported like an unknown name.
  EXPECT_EQ(CompileFormula(*f, nullptr).code, 29);
}

struct NumberCase {
  std::string source;
  int code;
  float value;
};

// At most 25 digits are accepted, counted on both sides of the point. 13 + 12 = 25 passes and 13 +
// 13 fails with 16.
TEST(FormulaCompilerNumbers, DigitLimit) {
  const std::vector<NumberCase> cases = {
      {std::string(25, '1'), 0, 1111111111111111111111111.0f},
      {std::string(26, '1'), 16, 0.0f},
      {"1234567890123.456789012345", 0, 1234567890123.456789012345f},
      {"1234567890123.4567890123456", 16, 0.0f},
      {"0.1", 0, 0.1f},
      {"007", 0, 7.0f},
  };
  for (const NumberCase& c : cases) {
    const Compiled r = Compile(c.source);
    EXPECT_EQ(r.result.code, c.code) << c.source;
    if (c.code == 0) {
      EXPECT_EQ(r.f->code, (Code{Num(c.value), Out(0)})) << c.source;
    }
  }
}

struct AttributeCase {
  std::string source;
  OutputLineDef expected;
};

// Output lines default to style 1, thickness 0 and colour -1. LINETHICKn stores 2n for n from 1 to
// 8. COLOR takes hex pairs with the first pair in the low byte, so COLOR123456 gives 0x563412, and
// a non-hex character counts as 0 (G1ZZ0F gives 0x0F0001). When attributes repeat, the last of
// each kind wins.
TEST(FormulaCompilerOutputs, Attributes) {
  const std::vector<AttributeCase> cases = {
      {"DIFF:C,COLOR00FF00,LINETHICK2", {"DIFF", 1, 4, 0x00FF00}},
      {"DIFF:C", {"DIFF", 1, 0, -1}},
      {"C,COLORRED", {"", 1, 0, 0x0000FF}},
      {"C,COLORGREEN", {"", 1, 0, 0x00FF00}},
      {"C,COLORBLUE", {"", 1, 0, 0xFF0000}},
      {"C,COLORBLACK", {"", 1, 0, 0x000000}},
      {"C,COLORWHITE", {"", 1, 0, 0xFFFFFF}},
      {"C,COLORGRAY", {"", 1, 0, 0x808080}},
      {"C,COLORYELLOW", {"", 1, 0, 0x00FFFF}},
      {"C,COLORCYAN", {"", 1, 0, 0xFFFF00}},
      {"C,COLORMAGENTA", {"", 1, 0, 0xFF00FF}},
      {"C,COLORBROWN", {"", 1, 0, 0x000080}},
      {"C,COLORFF0000", {"", 1, 0, 0x0000FF}},
      {"C,COLOR0000FF", {"", 1, 0, 0xFF0000}},
      {"C,COLOR123456", {"", 1, 0, 0x563412}},
      {"C,colorabcdef", {"", 1, 0, 0xEFCDAB}},
      {"C,COLORG1ZZ0F", {"", 1, 0, 0x0F0001}},
      {"C,COLOR12", {"", 1, 0, 0x000012}},
      {"C,LINETHICK1", {"", 1, 2, -1}},
      {"C,LINETHICK8", {"", 1, 16, -1}},
      {"C,STICK", {"", 2, 0, -1}},
      {"C,COLORSTICK", {"", 3, 0, -1}},
      {"C,VOLSTICK", {"", 4, 0, -1}},
      {"C,LINESTICK", {"", 5, 0, -1}},
      {"C,CROSSDOT", {"", 6, 0, -1}},
      {"C,CIRCLEDOT", {"", 7, 0, -1}},
      {"C,POINTDOT", {"", 8, 0, -1}},
      {"C,STICK,CROSSDOT,COLORRED,COLORBLUE,LINETHICK3,LINETHICK1", {"", 6, 2, 0xFF0000}},
  };
  for (const AttributeCase& c : cases) {
    const Compiled r = Compile(c.source);
    ASSERT_EQ(r.result.code, 0) << c.source;
    ASSERT_EQ(r.f->outputs.size(), 1u) << c.source;
    EXPECT_EQ(r.f->outputs[0], c.expected) << c.source;
  }
}

// Only displayed statements become outputs, in source order. := intermediates are skipped, and an
// unnamed expression gets an empty name.
TEST(FormulaCompilerOutputs, OnlyOutputLinesInDefinitionOrder) {
  const Compiled r = Compile("A:=C;B:A,STICK;A*2;D:B,COLORRED");
  ASSERT_EQ(r.result.code, 0);
  const std::vector<OutputLineDef> expected = {{"B", 2, 0, -1}, {"", 1, 0, -1}, {"D", 1, 0, 0x0000FF}};
  EXPECT_EQ(r.f->outputs, expected);
}

// A candle formula's line without a colour gets 0x0000FF, the value COLORRED gives, while an
// indicator keeps -1. An explicit colour still wins.
TEST(FormulaCompilerOutputs, CandleFormulaLinesDefaultToRed) {
  const Compiled plain = Compile("C>O", kFormulaCandlesForm);
  ASSERT_EQ(plain.result.code, 0);
  ASSERT_EQ(plain.f->outputs.size(), 1u);
  EXPECT_EQ(plain.f->outputs[0].colour, 0x0000FF);

  const Compiled coloured = Compile("X:=C>O;UP:X,COLORGREEN;X", kFormulaCandlesForm);
  ASSERT_EQ(coloured.result.code, 0);
  const std::vector<OutputLineDef> expected = {{"UP", 1, 0, 0x00FF00}, {"", 1, 0, 0x0000FF}};
  EXPECT_EQ(coloured.f->outputs, expected);

  const Compiled indicator = Compile("C>O", kFormulaIndicator);
  ASSERT_EQ(indicator.result.code, 0);
  EXPECT_EQ(indicator.f->outputs[0].colour, -1);
}

// Each string is appended followed by the character 9, and each intermediate name and block body
// followed by 0xFF. As traced here, <%a'x\r\nb%> is stored as ab. Block statements take no slot,
// so O stores to slot 4.
TEST(FormulaCompilerLists, StringsIntermediatesAndBlocks) {
  const Compiled r = Compile("S:=C>O;T:=1;DRAWTEXT(S,L,'AB');DRAWTEXT(S,H,'C D');<%a'x\r\nb%>O;<%c%>");
  ASSERT_EQ(r.result.code, 0);
  EXPECT_EQ(r.f->stringList, "AB9C D9");
  EXPECT_EQ(r.f->intermediateNames, "S\xFFT\xFF");
  EXPECT_EQ(r.f->blockList, "ab\xFF" "c\xFF");
  const Code expected = {Fn("CLOSE"), Fn("OPEN"), Op(41), Mid(0), Num(1.0f), Mid(1),
                         Var(0), Fn("LOW"), Str(0), Fn("DRAWTEXT"), Out(2),
                         Var(0), Fn("HIGH"), Str(1), Fn("DRAWTEXT"), Out(3),
                         Blk(0), Fn("OPEN"), Out(4), Blk(1)};
  EXPECT_EQ(r.f->code, expected);
}

// String bytes, high bytes and braces included, are copied unchanged. Braces inside quotes do not
// start a comment.
TEST(FormulaCompilerLists, StringKeepsItsBytes) {
  const Compiled r = Compile("DRAWTEXT(C,L,'\xC2\xF2 a{b}')");
  ASSERT_EQ(r.result.code, 0);
  EXPECT_EQ(r.f->stringList, "\xC2\xF2 a{b}9");
}

struct ReferenceCase {
  std::string source;
  Code expected;
  std::vector<FormulaReference> refs;
};

// Each quoted reference appends one entry in order of appearance, even when the same name repeats.
// The name and field are split at the separator. The kind byte depends on the form, and for the $
// form the field byte depends on the field name. Arguments are pushed before the reference.
TEST(FormulaCompilerReferences, AllForms) {
  const std::vector<ReferenceCase> cases = {
      {"\"MACD.DIFF\"", {Ref(0, 0, 0, 0), Out(0)}, {{"MACD", "DIFF"}}},
      {"\"MACD\"", {Ref(0, 0, 0, 0), Out(0)}, {{"MACD", ""}}},
      {"\"MACD.DIFF\"(12,26,9)", {Num(12.0f), Num(26.0f), Num(9.0f), Ref(0, 0, 3, 0), Out(0)}, {{"MACD", "DIFF"}}},
      {"\"EXPLORER.CROSSUP\"", {Ref(0, 0, 0, 2), Out(0)}, {{"CROSSUP", ""}}},
      {"\"SYSTEM.TURTLE.ENTERLONG\"(20)", {Num(20.0f), Ref(0, 0, 1, 4), Out(0)}, {{"TURTLE", "ENTERLONG"}}},
      {"\"600000$CLOSE\"", {Ref(0, 3, 0, 64), Out(0)}, {{"600000", "CLOSE"}}},
      {"\"IF1$OPEN\"+\"IF1$AMOUNT\"", {Ref(0, 0, 0, 64), Ref(1, 5, 0, 64), Op(31), Out(0)}, {{"IF1", "OPEN"}, {"IF1", "AMOUNT"}}},
      {"\"MYLIB@FUNC\"(C,'x')", {Fn("CLOSE"), Str(0), Ref(0, 0, 2, 128), Out(0)}, {{"MYLIB", "FUNC"}}},
      {"\"MYLIB@FUNC\"", {Ref(0, 0, 0, 128), Out(0)}, {{"MYLIB", "FUNC"}}},
      {"X:\"MACD.DEA\"-\"MACD.DIFF\"", {Ref(0, 0, 0, 0), Ref(1, 0, 0, 0), Op(32), Out(0)}, {{"MACD", "DEA"}, {"MACD", "DIFF"}}},
  };
  for (const ReferenceCase& c : cases) {
    const Compiled r = Compile(c.source);
    EXPECT_EQ(r.result.code, 0) << c.source;
    EXPECT_EQ(r.f->code, c.expected) << c.source;
    EXPECT_EQ(r.f->references, c.refs) << c.source;
  }
}

// The lookup is called once per indicator, EXPLORER or SYSTEM reference, in source order, with the
// name uppercased. The $ and @ forms do not call it.
TEST(FormulaCompilerReferences, LookupGetsKindAndUpperCaseName) {
  FakeStore store;
  auto f = CreateFormula(kFormulaIndicator);
  f->source = "\"macd.diff\"+\"explorer.crossup\"+\"system.turtle\"+\"600000$close\"+\"lib@f\"";
  ASSERT_EQ(CompileFormula(*f, store.Lookup()).code, 0);
  const std::vector<std::pair<int, std::string>> expected = {
      {kFormulaIndicator, "MACD"}, {kFormulaExploration, "CROSSUP"}, {kFormulaTradeSystem, "TURTLE"}};
  EXPECT_EQ(store.asked, expected);
}

TEST(FormulaCompilerReferences, ReferencedResultIsSeries) {
  // A reference is a series, so it cannot stand where a number is required.
  EXPECT_EQ(Compile("MA(C,\"MACD\")").result.code, 15);
  EXPECT_EQ(Compile("MA(\"MACD\",5)").result.code, 0);
}

struct AvailabilityCase {
  std::string source;
  int16_t flags;
  int16_t excluded;
  int32_t defaultPeriod;
};

TEST(FormulaCompilerAvailability, FromCalledFunctions) {
  constexpr int16_t kUserBit = 1 << 13;
  // The stored values are rebuilt from the called functions. The two groups set flags, excluded
  // periods and a default period of 2 or 10, while MA clears the flags and changes neither of the
  // other two. The bit set beforehand survives in every expected mask.
  const std::vector<AvailabilityCase> cases = {
      {"BIDPRICE(1)", 0x48, static_cast<int16_t>(kUserBit | 0x0FF8), 2},
      {"ASKVOL(2)", 0x48, static_cast<int16_t>(kUserBit | 0x0FF8), 2},
      {"BUYVOL+SELLVOL", 0x48, static_cast<int16_t>(kUserBit | 0x0FF8), 2},
      {"ISBUYORDER", 0x48, static_cast<int16_t>(kUserBit | 0x0FF8), 2},
      {"COST(10)", 0x10, 0x7BFC, 10},
      {"WINNER(C)", 0x10, 0x7BFC, 10},
      {"EXTDATA(1)", 0x10, 0x7BFC, 10},
      {"MA(C,5)", 0, kUserBit, 7},
  };
  for (const AvailabilityCase& c : cases) {
    auto f = CreateFormula(kFormulaIndicator);
    f->source = c.source;
    f->availability = 0x20;  // flags are recomputed from nothing
    f->excludedPeriods = kUserBit;
    f->defaultPeriod = 7;
    ASSERT_EQ(CompileFormula(*f, nullptr).code, 0) << c.source;
    EXPECT_EQ(f->availability, c.flags) << c.source;
    EXPECT_EQ(f->excludedPeriods, c.excluded) << c.source;
    EXPECT_EQ(f->defaultPeriod, c.defaultPeriod) << c.source;
  }
}

// A failed compile leaves availability, excluded periods and default period as they were.
TEST(FormulaCompilerAvailability, UnchangedByFailedCompilation) {
  auto f = CreateFormula(kFormulaIndicator);
  f->source = "BIDPRICE(1)+";
  f->availability = 0x20;
  f->excludedPeriods = 4;
  f->defaultPeriod = 7;
  EXPECT_EQ(CompileFormula(*f, nullptr).code, 3);
  EXPECT_EQ(f->availability, 0x20);
  EXPECT_EQ(f->excludedPeriods, 4);
  EXPECT_EQ(f->defaultPeriod, 7);
}

// A function found inside an intermediate still counts. A quoted reference does not.
TEST(FormulaCompilerFutureData, Functions) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ZIG(C,5)", true},         {"PEAK(C,5,1)", true},       {"PEAKBARS(C,5,1)", true},
      {"TROUGH(C,5,1)", true},    {"TROUGHBARS(C,5,1)", true}, {"BACKSET(C>O,2)", true},
      {"A:=ZIG(C,5);C", true},    {"MA(C,5)", false},          {"REF(C,1)+HHV(H,5)", false},
      {"\"MACD.DIFF\"", false},
  };
  for (const auto& [source, future] : cases) {
    const Compiled r = Compile(source);
    ASSERT_EQ(r.result.code, 0) << source;
    EXPECT_EQ(UsesFutureData(*r.f), future) << source;
  }
  // UsesFutureData needs only an instruction list: an empty formula gives false, and hand-built
  // code is enough.
  auto f = CreateFormula(kFormulaIndicator);
  EXPECT_FALSE(UsesFutureData(*f));
  f->code = {Fn("CLOSE"), Fn("ZIG")};
  EXPECT_TRUE(UsesFutureData(*f));
}

// A number argument accepts constants, parameters, BUYVOL, COUNT and BARSLAST results, arithmetic
// over these, and variables holding them. A comparison, AND, a price series or any mix with one
// fails with 15.
TEST(FormulaCompilerTypes, NumberResults) {
  // Arguments that must be numbers: these expressions all are.
  for (const char* source : {"MA(C,BUYVOL)", "MA(C,COUNT(C>O,5))", "MA(C,BARSLAST(C>O))", "MA(C,N*2-1)", "MA(C,-N)",
                             "X:=5;MA(C,X)", "MA(C,(3))"}) {
    EXPECT_EQ(Compile(source, kFormulaIndicator, {{"N", 3.0f}}).result.code, 0) << source;
  }
  for (const char* source : {"MA(C,C>O)", "MA(C,N+C)", "MA(C,SUM(C,5))", "MA(C,1 AND 1)"}) {
    EXPECT_EQ(Compile(source, kFormulaIndicator, {{"N", 3.0f}}).result.code, 15) << source;
  }
}

// 10000 operands and 9999 additions plus the store make exactly 20000 instructions. One more +C
// adds two and fails with 40.
TEST(FormulaCompilerLimits, InstructionsAndVariables) {
  std::string ok = "C";
  for (int i = 0; i < 9999; ++i) ok += "+C";
  const Compiled fits = Compile(ok);  // 19999 instructions plus the store
  EXPECT_EQ(fits.result.code, 0);
  EXPECT_EQ(fits.f->code.size(), 20000u);
  EXPECT_EQ(Compile(ok + "+C").result.code, 40);

  std::string vars;
  // Q0 to Q255 fill 256 slots. One more definition, or even an unnamed statement taking a slot,
  // fails with 41.
  for (int i = 0; i < 256; ++i) vars += "Q" + std::to_string(i) + ":=1;";
  EXPECT_EQ(Compile(vars).result.code, 0);
  EXPECT_EQ(Compile(vars + "Q256:=1").result.code, 41);
  EXPECT_EQ(Compile(vars + "1").result.code, 41);

  // Deep nesting fails with the same code as overlong code.
  EXPECT_EQ(Compile(std::string(5000, '(') + "C").result.code, 40);
}

// Codes without a text, such as 38 and 5, give an empty string.
TEST(FormulaCompilerErrors, Texts) {
  const std::map<int, std::string_view> texts = {
      {0, "没有错误"},   {3, "语法错误"},   {4, "语句缺少分号"},   {6, "括号不配对"},
      {8, "引号不配对"}, {13, "定义非法修饰符"}, {16, "非法数字"}, {22, "未定义的标识符"},
      {29, "符号引用指标中不存在指定的名称"}, {35, "扩展函数调用缺少函数名"},
      {38, ""},          {40, "公式过长"},  {41, "变量太多"},     {5, ""},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(CompileErrorText(code), text) << code;
}

// Random mixes of syntax pieces and raw bytes, NUL and high bytes included, must give a code from
// the known set. A success must end in a store or a block, and a failure must leave no code.
TEST(FormulaCompilerRobustness, ArbitraryBytes) {
  const std::vector<std::string> pieces = {"C",  "MA(", ")",   ",",  ";",   ":",  ":=", "\"",  ".",   "#",  "$",   "@",
                                           "'",  "<%",  "%>",  "{",  "}",   "-",  "+",  "*",   "/",   "<",  ">",   "=",
                                           "X",  "1.5", "AND", "\n", "\t",  "\r", "COLORRED", "LINETHICK", "MACD", "(",
                                           "\xB0", "\xFF", std::string(1, '\0'), "EXPLORER", "WEEK", "DRAWTEXT("};
  // A fixed seed makes every run use the same inputs.
  std::mt19937 rng(20261213u);
  std::set<int> known = {0, 3, 4, 6, 8, 13, 15, 16, 17, 19, 22, 23, 26, 27, 29, 35, 38, 40, 41};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) {
      // About one piece in four is a random byte. The rest are drawn from pieces.
      if (rng() % 4 == 0) {
        text.push_back(static_cast<char>(rng() & 0xFF));
      } else {
        text += pieces[rng() % pieces.size()];
      }
    }
    const Compiled r = Compile(text);
    EXPECT_TRUE(known.count(r.result.code)) << r.result.code;
    if (r.result.code != 0) {
      EXPECT_TRUE(r.f->code.empty());
    } else {
      ASSERT_FALSE(r.f->code.empty());
      EXPECT_TRUE(r.f->code.back().opcode == 68 || r.f->code.back().opcode == 65281);
    }
  }
}

}  // namespace
}  // namespace hx
