/*
 * Checks the built-in table of formula functions and its lookups: the table's shape (96 functions,
 * then an all-zero terminating row), each row's name, id, argument type masks and category, the
 * order of rows, and the layout of every help text. Functions() drops the terminating row, so most
 * tests walk only real functions, while SpotRows() pins chosen rows to fixed positions.
 * FindFunction, FindFunctionById and FunctionCategoryName are probed with hits, misses and
 * out-of-range input. HelpFault splits a help text into description, usage line and optional
 * algorithm and example sections, and uses CheckCalls and CountArguments to compare every table
 * function named in the text with the table's argument count.
 */
#include "formula/function_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/gbk.h"

namespace hx {
namespace {

// The usage marker has an ASCII colon while the two section headings have full-width colons;
// HelpFault matches these bytes exactly, so a usage heading with a full-width colon counts as no
// usage marker at all.
constexpr std::string_view kUsage = "\r\n用法:\r\n";
constexpr std::string_view kAlgorithm = "算法：";
constexpr std::string_view kExample = "例如：";
constexpr std::string_view kFullStop = "。";

// The functions, without the terminating row.
std::span<const FunctionTableEntry> Functions() {
  // The empty check keeps size() - 1 from wrapping to a huge count when the table has no rows.
  std::span<const FunctionTableEntry> all = FunctionTable();
  return all.first(all.empty() ? 0 : all.size() - 1);
}

std::vector<uint8_t> Types(const FunctionTableEntry& row) {
  // argTypes has kMaxFunctionArgs slots, but only the first argCount carry meaning, so the copy
  // drops the zero padding before a comparison.
  return std::vector<uint8_t>(row.argTypes.begin(), row.argTypes.begin() + row.argCount);
}

TEST(FunctionTable, HasNinetySixRowsThenTheZeroRow) {
  std::span<const FunctionTableEntry> all = FunctionTable();
  // 97 rows are the 96 functions plus the terminating row.
  ASSERT_EQ(all.size(), 97u);
  for (const FunctionTableEntry& row : Functions()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_NE(row.id, 0);
    EXPECT_FALSE(row.name.empty());
    EXPECT_FALSE(row.title.empty());
    EXPECT_FALSE(row.help.empty());
  }
  const FunctionTableEntry& last = all.back();
  EXPECT_EQ(last.id, 0);
  EXPECT_TRUE(last.name.empty());
  EXPECT_TRUE(last.title.empty());
  EXPECT_TRUE(last.help.empty());
  EXPECT_EQ(last.argCount, 0);
  EXPECT_EQ(last.category, 0);
  for (uint8_t t : last.argTypes) EXPECT_EQ(t, 0);
}

TEST(FunctionTable, NamesAreUniqueAndOnlyTheShortNamesShareAnId) {
  std::set<std::string_view> names;
  std::map<int32_t, std::vector<std::string_view>> byId;
  for (const FunctionTableEntry& row : Functions()) {
    // insert reports false in second when the name is already in the set, so a second row with the
    // same name fails here.
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate name " << row.name;
    byId[row.id].push_back(row.name);
  }
  // Each long name comes first because its row comes earlier in the table (OPEN at index 0, O at
  // index 5), and byId keeps rows in table order.
  const std::map<int32_t, std::vector<std::string_view>> shared = {
      {2, {"OPEN", "O"}}, {3, {"HIGH", "H"}}, {4, {"LOW", "L"}}, {5, {"CLOSE", "C"}}, {6, {"VOL", "V"}},
  };
  for (const auto& [id, rowNames] : byId) {
    auto it = shared.find(id);
    if (it == shared.end()) {
      EXPECT_EQ(rowNames.size(), 1u) << "id " << id << " used by " << rowNames.size() << " rows";
    } else {
      EXPECT_EQ(rowNames, it->second) << "id " << id;
    }
  }
  // 96 rows less the 5 one-letter rows that reuse an id leaves 91 distinct ids.
  EXPECT_EQ(byId.size(), 91u);
}

// Expected contents of the table row at position index.
struct SpotRow {
  size_t index;
  int32_t id;
  std::string_view name;
  std::string_view title;
  std::vector<uint8_t> types;  // empty: no arguments, no parentheses
  int32_t category;
};

// Rows as the table of functions lists them; index = place in the insert dialog's list.
const std::vector<SpotRow>& SpotRows() {
  // The indices have gaps (15 and 16, for example), so only the listed positions are checked;
  // static builds the list once per test run.
  static const std::vector<SpotRow> rows = {
      {0, 2, "OPEN", "开盘价", {}, 1},
      {1, 3, "HIGH", "最高价", {}, 1},
      {2, 4, "LOW", "最低价", {}, 1},
      {3, 5, "CLOSE", "收盘价", {}, 1},
      {4, 6, "VOL", "成交量", {}, 1},
      {5, 2, "O", "开盘价", {}, 1},
      {6, 3, "H", "最高价", {}, 1},
      {7, 4, "L", "最低价", {}, 1},
      {8, 5, "C", "收盘价", {}, 1},
      {9, 6, "V", "成交量", {}, 1},
      {10, 7, "AMOUNT", "成交额或持仓量", {}, 1},
      {11, 241, "BUYVOL", "主动性买单", {}, 1},
      {12, 242, "SELLVOL", "主动性卖单", {}, 1},
      {13, 243, "ISBUYORDER", "是否主动性买单", {}, 1},
      {14, 244, "BIDPRICE", "委买价", {2}, 1},
      {17, 247, "ASKVOL", "委卖量", {2}, 1},
      {18, 248, "EXTDATA", "扩展数据", {2}, 1},
      {19, 11, "DAY", "日期", {}, 2},
      {20, 12, "WEEKDAY", "星期", {}, 2},
      {21, 13, "MONTH", "月份", {}, 2},
      {22, 14, "YEAR", "年份", {}, 2},
      {23, 291, "DATE", "年月日", {}, 2},
      {24, 16, "HOUR", "小时", {}, 2},
      {25, 15, "MINUTE", "分钟", {}, 2},
      {26, 292, "TIME", "时分秒", {}, 2},
      {27, 18, "COUNT", "统计总数", {6, 6}, 3},
      {30, 218, "BACKSET", "向前赋值", {6, 6}, 3},
      {33, 23, "MA", "简单移动平均", {6, 2}, 3},
      {35, 211, "SMA", "移动平均", {4, 2, 2}, 3},
      {36, 217, "DMA", "动态移动平均", {6, 6}, 3},
      {37, 216, "BARSCOUNT", "有效值周期数", {4}, 3},
      {39, 213, "BARSLAST", "上一次条件成立位置", {4}, 3},
      {42, 219, "SUMBARS", "累加到指定值周期数", {6, 6}, 3},
      {43, 220, "FILTER", "信号过滤", {6, 2}, 3},
      {44, 29, "IF", "条件函数", {6, 6, 6}, 4},
      {45, 38, "CROSS", "交叉函数", {6, 6}, 4},
      {46, 50, "NOT", "求逻辑非", {6}, 4},
      {47, 26, "ISUP", "当日上涨", {}, 4},
      {48, 27, "ISEQUAL", "当日平盘", {}, 4},
      {49, 28, "ISDOWN", "当日下跌", {}, 4},
      {50, 47, "REVERSE", "求相反数", {6}, 5},
      {51, 35, "MOD", "求模运算", {6, 6}, 5},
      {56, 311, "LONGCROSS", "维持-交叉函数", {6, 6, 6}, 5},
      {61, 316, "INTPART", "取整", {6}, 5},
      {62, 231, "SIN", "正弦值", {6}, 6},
      {68, 52, "LOG", "10为底的对数", {6}, 6},
      {70, 54, "POW", "乘幂", {6, 6}, 6},
      {72, 56, "SQRT", "开平方", {6}, 6},
      {73, 58, "STD", "估算标准差", {6, 2}, 7},
      {79, 271, "FORCAST", "线性回归预测值", {6, 2}, 7},
      {80, 272, "SLOPE", "线性回归斜率", {6, 2}, 7},
      {81, 75, "ZIG", "之字转向", {6, 2}, 8},
      {82, 76, "PEAK", "前M个波峰值", {6, 2, 2}, 8},
      {85, 79, "TROUGHBARS", "前M个波谷位置", {6, 2, 2}, 8},
      {86, 73, "SAR", "抛物转向", {6, 6, 6}, 8},
      {88, 80, "COST", "成本分布", {6}, 8},
      {89, 81, "WINNER", "获利盘比例", {6}, 8},
      {90, 331, "DRAWICON", "画图标", {6, 6, 2}, 12},
      {91, 332, "DRAWLINE", "画直线", {6, 6, 4, 6, 2}, 12},
      {92, 333, "POLYLINE", "画折线", {6, 6}, 12},
      {93, 334, "STICKLINE", "画柱线", {6, 6, 6, 6, 2}, 12},
      {94, 335, "DRAWTEXT", "显示文字", {6, 6, 8}, 12},
      {95, 53121, "DRAWNUMBER", "显示数字", {6, 6, 6, 2}, 12},
  };
  return rows;
}

TEST(FunctionTable, SpotRowsMatchTheirPlaceIdTitleArgumentsAndCategory) {
  std::span<const FunctionTableEntry> all = FunctionTable();
  for (const SpotRow& s : SpotRows()) {
    SCOPED_TRACE(std::string(s.name));
    // Guards all[s.index] against reading past the span; an ASSERT failure ends the whole test,
    // not just this row.
    ASSERT_LT(s.index, all.size());
    const FunctionTableEntry& row = all[s.index];
    EXPECT_EQ(row.name, s.name);
    EXPECT_EQ(row.id, s.id);
    EXPECT_EQ(row.title, s.title);
    // Comparing with types.size() means an empty types list demands argCount 0.
    EXPECT_EQ(row.argCount, static_cast<int32_t>(s.types.size()));
    EXPECT_EQ(Types(row), s.types);
    EXPECT_EQ(row.category, s.category);
  }
}

TEST(FunctionTable, ExactlyTheDashFunctionsTakeNoArguments) {
  // Set equality checks both ways: every function without arguments is listed, and every listed
  // name takes none.
  const std::set<std::string_view> dash = {
      "OPEN", "HIGH",  "LOW",     "CLOSE", "VOL",  "O",      "H",          "L",    "C",
      "V",    "AMOUNT", "BUYVOL", "SELLVOL", "ISBUYORDER", "DAY", "WEEKDAY", "MONTH", "YEAR",
      "DATE", "HOUR",  "MINUTE",  "TIME",  "ISUP", "ISEQUAL", "ISDOWN",
  };
  std::set<std::string_view> found;
  for (const FunctionTableEntry& row : Functions())
    if (row.argCount == 0) found.insert(row.name);
  EXPECT_EQ(found, dash);
}

TEST(FunctionTable, ArgumentMasksAreValidAndZeroPastTheCount) {
  int32_t widest = 0;
  for (const FunctionTableEntry& row : Functions()) {
    SCOPED_TRACE(std::string(row.name));
    ASSERT_GE(row.argCount, 0);
    // With argCount in range, the loop below splits the slots cleanly into used slots and padding.
    ASSERT_LE(row.argCount, kMaxFunctionArgs);
    widest = std::max(widest, row.argCount);
    for (int32_t i = 0; i < kMaxFunctionArgs; ++i) {
      uint8_t t = row.argTypes[static_cast<size_t>(i)];
      if (i < row.argCount) {
        EXPECT_TRUE(t == kArgNumber || t == kArgSeries || t == kArgNumberOrSeries || t == kArgString)
            << "argument " << i << " mask " << int(t);
      } else {
        EXPECT_EQ(t, 0) << "argument " << i;
      }
    }
  }
  // At least one row uses every argument slot; in SpotRows, DRAWLINE and STICKLINE list five
  // argument types.
  EXPECT_EQ(widest, kMaxFunctionArgs);
}

TEST(FunctionTable, OnlyCategoriesOneToEightAndTwelveHaveMembersInOrder) {
  // The counts add up to 96 (19+8+17+6+12+11+8+9+6); categories 9 to 11 and 13 have no rows.
  const std::map<int32_t, int> expected = {{1, 19}, {2, 8}, {3, 17}, {4, 6}, {5, 12},
                                           {6, 11}, {7, 8}, {8, 9},  {12, 6}};
  std::map<int32_t, int> counts;
  // Starting at 0 lets the first row have any category that is not negative.
  int32_t previous = 0;
  for (const FunctionTableEntry& row : Functions()) {
    ++counts[row.category];
    // The dialog lists the categories in blocks, in ascending order.
    EXPECT_GE(row.category, previous) << row.name;
    previous = row.category;
  }
  EXPECT_EQ(counts, expected);
}

TEST(FunctionTable, ShortNamesFollowVolAndShareTheLongRows) {
  std::span<const FunctionTableEntry> all = FunctionTable();
  const std::vector<std::pair<std::string_view, std::string_view>> pairs = {
      {"O", "OPEN"}, {"H", "HIGH"}, {"L", "LOW"}, {"C", "CLOSE"}, {"V", "VOL"}};
  size_t vol = 0;
  while (vol < all.size() && all[vol].name != "VOL") ++vol;
  // vol + 6 must be a valid index because AMOUNT is expected right after the five short rows (VOL
  // at 4, O to V at 5 to 9, AMOUNT at 10 in SpotRows).
  ASSERT_LT(vol + 6, all.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const FunctionTableEntry& shortRow = all[vol + 1 + i];
    const FunctionTableEntry* longRow = FindFunction(pairs[i].second);
    ASSERT_NE(longRow, nullptr);
    EXPECT_EQ(shortRow.name, pairs[i].first);
    EXPECT_EQ(shortRow.id, longRow->id);
    EXPECT_EQ(shortRow.title, longRow->title);
    EXPECT_EQ(shortRow.category, longRow->category);
  }
  EXPECT_EQ(all[vol + 6].name, "AMOUNT");
}

TEST(FunctionCategoryName, NamesEveryCategoryByIndex) {
  // Index 0 names every function together; the other indices are the values that rows hold in
  // category, for example 12 for the drawing rows such as DRAWLINE.
  const std::vector<std::string_view> names = {"所有函数", "行情函数", "时间函数", "引用函数", "逻辑函数",
                                               "算术函数", "数学函数", "统计函数", "指标函数", "大盘函数",
                                               "动态行情", "财务指标", "绘图函数", "其他函数"};
  ASSERT_EQ(static_cast<int32_t>(names.size()), kFunctionCategoryCount);
  for (int32_t i = 0; i < kFunctionCategoryCount; ++i)
    EXPECT_EQ(FunctionCategoryName(i), names[static_cast<size_t>(i)]) << i;
  // Indices on either side of the range give an empty name instead of failing.
  EXPECT_TRUE(FunctionCategoryName(-1).empty());
  EXPECT_TRUE(FunctionCategoryName(kFunctionCategoryCount).empty());
}

TEST(FindFunction, FindsEveryRowByItsOwnName) {
  for (const FunctionTableEntry& row : Functions()) {
    const FunctionTableEntry* found = FindFunction(row.name);
    // Pointer identity, not equal fields: for a short name such as O the lookup must give the O
    // row itself, not the OPEN row that shares its id.
    EXPECT_EQ(found, &row) << row.name;
  }
}

TEST(FindFunction, HitsAndMisses) {
  struct Case {
    std::string name;
    int32_t id;  // 0: miss
  };
  // The lookup is exact in case and length: a trailing space, a prefix or an extension all miss,
  // and the three-byte string with an embedded NUL must not match MA, so the full string length
  // counts. FORECAST misses because the table spells the name FORCAST.
  const std::vector<Case> cases = {
      {"MA", 23},
      {"C", 5},
      {"CLOSE", 5},
      {"O", 2},
      {"DRAWNUMBER", 53121},
      {"FORCAST", 271},
      {"ma", 0},  // the lexer upper-cases first; the lookup is exact
      {"Ma", 0},
      {"MA ", 0},
      {" MA", 0},
      {"MAX1", 0},
      {"OPE", 0},
      {"OPENX", 0},
      {"", 0},  // must not answer with the zero row
      {std::string("MA\0", 3), 0},
      {"AND", 0},
      {"MIN1", 0},
      {"COLORRED", 0},
      {"FORECAST", 0},
      {"\xC2\xF2\xC8\xEB", 0},  // GBK bytes of a Chinese word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FunctionTableEntry* found = FindFunction(c.name);
    if (c.id == 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->id, c.id);
      EXPECT_EQ(found->name, c.name);
    }
  }
}

TEST(FindFunctionById, HitsGiveTheFirstRowAndMissesGiveNull) {
  struct Case {
    int32_t id;
    std::string_view name;  // empty: miss
  };
  const std::vector<Case> cases = {
      {2, "OPEN"}, {5, "CLOSE"}, {6, "VOL"}, {23, "MA"}, {248, "EXTDATA"}, {311, "LONGCROSS"},
      {53121, "DRAWNUMBER"}, {0, ""}, {1, ""}, {-1, ""}, {30, ""}, {57, ""}, {53122, ""}, {65281, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const FunctionTableEntry* found = FindFunctionById(c.id);
    if (c.name.empty()) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.name);
      EXPECT_EQ(found->id, c.id);
    }
  }
  for (const FunctionTableEntry& row : Functions()) {
    const FunctionTableEntry* found = FindFunctionById(row.id);
    ASSERT_NE(found, nullptr) << row.name;
    // For a shared id the lookup gives the earliest row: id 5 from the C row (index 8) finds CLOSE
    // at index 3.
    EXPECT_LE(found, &row) << row.name;
    EXPECT_EQ(found->id, row.id);
  }
}

TEST(FunctionTable, NamesAreUpperCaseAsciiIdentifiersAndTextsSurviveGbk) {
  for (const FunctionTableEntry& row : Functions()) {
    SCOPED_TRACE(std::string(row.name));
    ASSERT_FALSE(row.name.empty());
    EXPECT_TRUE(row.name[0] >= 'A' && row.name[0] <= 'Z');
    for (char ch : row.name)
      EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_') << ch;
    // A name that Utf8ToGbk leaves unchanged has the same bytes in both encodings.
    EXPECT_EQ(Utf8ToGbk(row.name), row.name);
    // Every character must exist in GBK, or the dialog would show '?'.
    EXPECT_EQ(GbkToUtf8(Utf8ToGbk(row.title)), row.title);
    EXPECT_EQ(GbkToUtf8(Utf8ToGbk(row.help)), row.help);
  }
}

TEST(FunctionHelp, MaHelpIsTheGivenText) {
  const FunctionTableEntry* ma = FindFunction("MA");
  ASSERT_NE(ma, nullptr);
  // The exact text fixes the "\r\n" separators and the bytes of every heading.
  EXPECT_EQ(ma->help,
            "求简单移动平均。\r\n用法:\r\nMA(X,N),求X的N日移动平均值。\r\n算法：\r\n(X1+X2+X3+...+Xn)/"
            "N\r\n例如：\r\nMA(CLOSE,10)表示求10日均价");
}

// Splits on "\r\n" only; a trailing "\r\n" gives a final empty piece and empty input gives one
// empty piece, so the result always has a first element. For example, "a\r\nb" gives {"a", "b"}
// and "a\r\n" gives {"a", ""}.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = s.find("\r\n", start);
    lines.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 2;
  }
}

// Arguments of the call whose '(' is at open (quotes skipped), or -1 when unbalanced.
int CountArguments(std::string_view s, size_t open) {
  // Only commas at depth 1 separate arguments. For "REF(C,MA(C,5))" with open at 3, the comma
  // inside MA is at depth 2, so the result is 2.
  int depth = 0;
  int commas = 0;
  for (size_t i = open; i < s.size(); ++i) {
    char ch = s[i];
    if (ch == '\'') {
      // Jumps to the closing quote, so parentheses and commas inside quotes are ignored; with no
      // closing quote the call counts as unbalanced.
      i = s.find('\'', i + 1);
      if (i == std::string_view::npos) return -1;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')') {
      // A ')' right after the '(' means an empty list, 0 arguments; otherwise there is one more
      // argument than commas.
      if (--depth == 0) return i == open + 1 ? 0 : commas + 1;
    } else if (ch == ',' && depth == 1) {
      ++commas;
    }
  }
  // The text ended before the depth fell back to 0; -1 never equals an argCount, which is never
  // negative.
  return -1;
}

bool IsWordChar(char ch) {
  // Lower-case letters are word characters, so a lower-case word is read whole and then misses in
  // the case-exact FindFunction.
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// Every table function named in s is called with its own argument count (a dash
// function without parentheses); returns the faults, and whether `self` was named.
std::string CheckCalls(std::string_view s, std::string_view self, bool* namesSelf) {
  std::string faults;
  // Words that are not table functions (X, N, numbers such as 10) are read whole and skipped, and
  // quoted text is skipped unread.
  for (size_t i = 0; i < s.size();) {
    char ch = s[i];
    if (ch == '\'') {
      size_t close = s.find('\'', i + 1);
      // Whatever follows an unclosed quote is left unchecked.
      if (close == std::string_view::npos) return faults + "unclosed quote; ";
      i = close + 1;
      continue;
    }
    if (!IsWordChar(ch)) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < s.size() && IsWordChar(s[i])) ++i;
    std::string_view word = s.substr(start, i - start);
    const FunctionTableEntry* f = FindFunction(word);
    if (!f) continue;
    // Only ever set to true, so the caller must start it at false.
    if (word == self) *namesSelf = true;
    // Only the very next character is checked, so a name followed by a space and then '(' counts
    // as called with 0 arguments.
    int args = i < s.size() && s[i] == '(' ? CountArguments(s, i) : 0;
    if (args != f->argCount)
      faults += std::string(word) + " with " + std::to_string(args) + " arguments; ";
  }
  return faults;
}

// The help form: sentence "。", "\r\n用法:\r\n", "CALL,meaning", then optional
// "\r\n算法：\r\n..." and a last "\r\n例如：\r\n..." section. Empty when it holds.
std::string HelpFault(const FunctionTableEntry& row) {
  std::string_view help = row.help;
  size_t usageAt = help.find(kUsage);
  if (usageAt == std::string_view::npos) return "no usage marker";
  // Searching from usageAt + 1 finds any second copy of the marker.
  if (help.find(kUsage, usageAt + 1) != std::string_view::npos) return "two usage markers";
  std::string_view sentence = help.substr(0, usageAt);
  // The description must be longer than the full stop alone and end with it.
  if (sentence.size() <= kFullStop.size() || !sentence.ends_with(kFullStop))
    return "description is not one sentence";
  // The first full stop must be the final one, or there are several sentences.
  if (sentence.find(kFullStop) != sentence.size() - kFullStop.size())
    return "description has several sentences";
  if (sentence.find('\n') != std::string_view::npos || sentence.find('\r') != std::string_view::npos)
    return "description spans lines";

  // lines[0] is the usage line; the rest must be headings and their text.
  std::vector<std::string_view> lines = SplitLines(help.substr(usageAt + kUsage.size()));
  std::string_view usage = lines[0];
  if (!usage.starts_with(row.name)) return "usage does not start with the name";
  size_t after = row.name.size();
  if (row.argCount > 0) {
    // The character right after the name must open the argument list: for "REF(X,N)" the name has
    // length 3 and usage[3] is '('.
    if (usage.size() <= after || usage[after] != '(') return "usage call has no '('";
    int args = CountArguments(usage, after);
    if (args != row.argCount) return "usage call has " + std::to_string(args) + " arguments";
    // Moves past the first ')' after the name: for "REF(X,N),..." after becomes 8, the index of
    // the ','.
    after = usage.find(')', after) + 1;
  }
  // For a function without arguments, the ',' must follow the name directly, so "ISUP(X),..."
  // fails here.
  if (usage.size() <= after || usage[after] != ',') return "usage call not followed by ','";
  if (usage.size() == after + 1) return "usage has no meaning";

  // Sections: a heading line, then at least one text line; examples last.
  std::string_view last;
  bool sawAlgorithm = false, sawExample = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // This also catches a trailing "\r\n", which SplitLines turns into a final empty line.
    if (line.empty()) return "empty line";
    if (line == kAlgorithm || line == kExample) {
      if (!last.empty() && (last == kAlgorithm || last == kExample)) return "heading without text";
      if (sawExample) return "section after the examples";
      if (line == kAlgorithm) {
        if (sawAlgorithm) return "two algorithm sections";
        sawAlgorithm = true;
      } else {
        sawExample = true;
      }
    } else if (i == 1) {
      return "text after the usage line without a heading";
    }
    last = line;
  }
  if (last == kAlgorithm || last == kExample) return "heading without text";

  // Calls in the description, usage and examples (not the algorithm's formulas).
  std::string_view checked = help;
  // The markers include their "\r\n" on both sides, so a heading word inside ordinary text does
  // not match.
  size_t algorithmAt = help.find(std::string("\r\n") + std::string(kAlgorithm) + "\r\n");
  size_t exampleAt = help.find(std::string("\r\n") + std::string(kExample) + "\r\n");
  std::string withoutAlgorithm;
  // The algorithm's formulas are dropped from the calls check; examples come last (checked above),
  // so the example section is appended back after it. withoutAlgorithm stays in scope because
  // checked only views its bytes.
  if (algorithmAt != std::string_view::npos) {
    withoutAlgorithm = std::string(help.substr(0, algorithmAt));
    if (exampleAt != std::string_view::npos) withoutAlgorithm += std::string(help.substr(exampleAt));
    checked = withoutAlgorithm;
  }
  bool namesSelf = false;
  std::string faults = CheckCalls(checked, row.name, &namesSelf);
  if (!faults.empty()) return "bad calls: " + faults;
  if (sawExample) {
    bool exampleNamesSelf = false;
    // The faults from this pass are ignored because the same example text was already checked in
    // the pass above; here only the use of the function's own name matters.
    CheckCalls(help.substr(exampleAt), row.name, &exampleNamesSelf);
    if (!exampleNamesSelf) return "examples do not use the function";
  }
  return "";
}

TEST(FunctionHelp, EveryHelpTextFollowsTheForm) {
  for (const FunctionTableEntry& row : Functions()) EXPECT_EQ(HelpFault(row), "") << row.name;
}

TEST(FunctionHelp, TheFormCheckRejectsBrokenTexts) {
  auto fault = [](std::string_view name, int32_t argCount, std::string_view help) {
    // HelpFault reads only name, argCount and help; the other fields only fill the row.
    FunctionTableEntry row{1, name, "t", help, argCount, 1, {}};
    return HelpFault(row);
  };
  // The one accepted text; each case below changes one thing about it.
  EXPECT_EQ(fault("REF", 2, "引用。\r\n用法:\r\nREF(X,N),引用N周期前的X值。\r\n例如：\r\nREF(C,1)表示昨收"), "");
  EXPECT_NE(fault("REF", 2, "引用。\r\n用法：\r\nREF(X,N),引用。"), "");           // full-width colon
  EXPECT_NE(fault("REF", 2, "引用\r\n用法:\r\nREF(X,N),引用。"), "");              // no sentence end
  EXPECT_NE(fault("REF", 2, "引用。再引用。\r\n用法:\r\nREF(X,N),引用。"), "");    // two sentences
  EXPECT_NE(fault("REF", 2, "引用。\r\n用法:\r\nREF(X),引用。"), "");              // one argument short
  EXPECT_NE(fault("REF", 2, "引用。\r\n用法:\r\nREF(X,N)"), "");                   // no meaning
  EXPECT_NE(fault("REF", 2, "引用。\r\n用法:\r\nMA(X,N),引用。"), "");             // another name
  EXPECT_NE(fault("ISUP", 0, "上涨。\r\n用法:\r\nISUP(X),上涨。"), "");            // dash with parentheses
  EXPECT_NE(fault("REF", 2, "引用。\r\n用法:\r\nREF(X,N),引用。\r\n例如：\r\n"), "");  // empty examples
  // An example that calls REF with one argument.
  EXPECT_NE(fault("REF", 2, "引用。\r\n用法:\r\nREF(X,N),引用。\r\n例如：\r\nREF(C)表示"), "");
  // MA(C,5) has the right argument count, but the examples never name REF.
  EXPECT_NE(fault("REF", 2, "引用。\r\n用法:\r\nREF(X,N),引用。\r\n例如：\r\nMA(C,5)表示"), "");
  // An algorithm section after the examples.
  EXPECT_NE(fault("REF", 2, "引用。\r\n用法:\r\nREF(X,N),引用。\r\n例如：\r\nREF(C,1)\r\n算法：\r\nX"), "");
  // Text after the usage line with no heading.
  EXPECT_NE(fault("REF", 2, "引用。\r\n用法:\r\nREF(X,N),引用。\r\n其他"), "");
}

}  // namespace
}  // namespace hx
