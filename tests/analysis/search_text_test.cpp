// The search's texts: the report list's figures, its caption and copy text,
// and the results table written for a spreadsheet.
#include "analysis/search_text.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/bars.h"
#include "base/local_time.h"
#include "formula/formula_compiler.h"

namespace hx {
namespace {

using test_bars::Days;
using test_bars::DayTime;
using test_bars::Flat;

// Summary built from exact binary fractions so the one-decimal texts round predictably: 8.75 gives
// 8.8 and 15.75 gives 15.8, each to the even last digit, while the three counts print as whole
// numbers.
RunSummary Sample() {
  RunSummary s;
  s.totalReturn = 12.25f;
  s.averageReturn = 4.0f;
  s.lessBest = -3.5f;
  s.averageWin = 8.75f;
  s.averageLoss = -2.5f;
  s.best = 15.75f;
  s.worst = -2.5f;
  s.trades = 3;
  s.wins = 2;
  s.losses = 1;
  s.factor = 150.0f;
  return s;
}

// Each of the eleven figures is checked for its title, its text and its sort direction; only the
// two loss columns, 4 and 6, sort ascending.
TEST(SearchFigures, TextsAndSortDirectionsFollowTheColumns) {
  const RunSummary s = Sample();
  struct Case {
    int figure;
    const char* title;
    const char* text;
    bool ascending;
  };
  // %.1f rounds half to even on these exact binary values: 12.25 -> 12.2.
  const Case cases[] = {
      {0, "总收益率(%)", "12.2", false}, {1, "平均收益(%)", "4.0", false},    {2, "去顶收益(%)", "-3.5", false},
      {3, "盈利平均(%)", "8.8", false},  {4, "亏损平均(%)", "-2.5", true},    {5, "最大收益(%)", "15.8", false},
      {6, "最大亏损(%)", "-2.5", true},  {7, "总交易数 (次)", "3", false},    {8, "盈利交易 (次)", "2", false},
      {9, "亏损交易 (次)", "1", false},  {10, "盈亏系数(%)", "150.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(kSearchFigureTitles[c.figure], c.title);
    EXPECT_EQ(SearchFigureText(s, c.figure), c.text) << c.figure;
    EXPECT_EQ(SearchFigureAscending(c.figure), c.ascending) << c.figure;
  }
  // An index past the last figure yields an empty text rather than failing.
  EXPECT_EQ(SearchFigureText(s, 11), "");
  // The numeric value behind a count column is the raw count, here two wins as 2.0.
  EXPECT_EQ(SearchFigureValue(s, 8), 2.0);
}

TEST(SearchReportCaption, PeriodInstrumentAndLocalDates) {
  std::tm a{}, b{};
  a.tm_year = 124, a.tm_mon = 0, a.tm_mday = 2, a.tm_hour = 0, a.tm_min = 30;
  b.tm_year = 124, b.tm_mon = 11, b.tm_mday = 31, b.tm_hour = 23, b.tm_min = 59;
  // Local times at 00:30 and 23:59 both reduce to bare dates in the caption, and an empty
  // instrument drops its bracket altogether.
  const int64_t from = MakeLocal(a), to = MakeLocal(b);
  EXPECT_EQ(SearchReportCaption("日线", "", from, to), "测试结果-[日线](2024/01/02-2024/12/31)");
  EXPECT_EQ(SearchReportCaption("周线", "沪铜2409", from, to), "测试结果-[周线][沪铜2409](2024/01/02-2024/12/31)");
}

TEST(SearchReportCopyText, TitleHeaderAndRowsByteForByte) {
  RunSummary zero;
  zero.trades = 2;  // a total return of 0 leaves the figures out, whatever the rest
  // Row indexes are right-aligned to four places before the slash, and an empty parameter text
  // leaves the slash bare, as the 1234 row shows.
  const std::vector<SearchReportRow> rows = {{3, "(5,20)", Sample()}, {12, "(1,5)", zero}, {1234, "", Sample()}};
  const std::string expected =
      "测试结果-[日线](2024/01/02-2024/12/31)"
      "\r\n序号/指标参数\t总收益率(%)\t平均收益(%)\t去顶收益(%)\t盈利平均(%)\t亏损平均(%)\t最大收益(%)\t最大亏损(%)\t"
      "总交易数(次)\t盈利交易(次)\t亏损交易(次)\t盈亏系数(%)\r\n"
      "   3/(5,20)\t12.2\t4.0\t-3.5\t8.8\t-2.5\t15.8\t-2.5\t3\t2\t1\t150.0\r\n"
      "  12/(1,5)\r\n"
      "1234/\t12.2\t4.0\t-3.5\t8.8\t-2.5\t15.8\t-2.5\t3\t2\t1\t150.0\r\n";
  // Every line ends in CRLF, and the copy header writes the count titles without the space that
  // kSearchFigureTitles has.
  EXPECT_EQ(SearchReportCopyText("测试结果-[日线](2024/01/02-2024/12/31)", rows), expected);
  // With no rows the text is the title and the header line only.
  EXPECT_EQ(SearchReportCopyText("T", {}),
            "T\r\n序号/指标参数\t总收益率(%)\t平均收益(%)\t去顶收益(%)\t盈利平均(%)\t亏损平均(%)\t最大收益(%)\t"
            "最大亏损(%)\t总交易数(次)\t盈利交易(次)\t亏损交易(次)\t盈亏系数(%)\r\n");
}

// Builds a one-parameter system whose parameter is named N and compiles it with an empty lookup; a
// non-zero compile code fails the calling test, but the system is still returned.
std::unique_ptr<CTradeSystem> System(const std::string& text, FormulaParam n) {
  auto f = std::make_unique<CTradeSystem>();
  f->name = "TEST";
  f->source = text;
  f->paramCount = 1;
  f->paramNames[0] = "N";
  f->params[0] = n;
  f->entryPriceKind = {4, 4, 4, 4};  // fills at this bar's close
  EXPECT_EQ(CompileFormula(*f, FormulaLookup{}).code, 0) << text;
  return f;
}

TEST(SearchResultsTable, OneRowPerRunOfEveryDoneBatch) {
  // N = 1 buys at 75 and sells at 100 (+25 % of the sell price, no fees); N = 2 never trades.
  auto sys = System("ENTERLONG:C>O AND N<2; EXITLONG:C<O;", {1, 1, 2, 1});
  InstrumentInfo a, b;
  std::map<const InstrumentInfo*, std::shared_ptr<const KLineSeries>> series = {
      {&a, Days({Flat(70), {70, 75, 70, 75}, {101, 101, 100, 100}, Flat(100)})},
      {&b, Days({Flat(70), {70, 75, 70, 75}, {101, 101, 100, 100}, Flat(100)})}};
  // Each batch loads the series mapped to its instrument's address; both instruments get the same
  // bars.
  SeriesLoader loader = [&](const InstrumentInfo& inst, int32_t) { return series[&inst]; };
  std::vector<std::unique_ptr<SearchBatch>> batches;
  std::vector<SearchBatch*> p;
  for (const InstrumentInfo* inst : {&a, &b}) {
    batches.push_back(std::make_unique<SearchBatch>(loader));
    SearchBatch& sb = *batches.back();
    sb.batch.SetPeriod(kPeriodDay);
    sb.batch.SetDateRange(DayTime(0), DayTime(3));
    sb.batch.SetDeductFees(false);
    // Sets up this batch's runs; the table below shows one row per value of N, 1 and 2.
    ASSERT_TRUE(BuildGrid(sb, inst, *sys));
    p.push_back(&sb);
  }
  batches[1]->included = false;  // not searched: not done, no rows
  SearchControl control;
  // The call is expected to return 2, matching the two rows that the first batch contributes
  // below.
  ASSERT_EQ(RunSearch(p, 1, nullptr, control), 2);
  const std::string table = SearchResultsTable(
      {{"cu2409", "沪铜\t2409", "TEST", batches[0].get()}, {"al2409", "沪铝", "TEST", batches[1].get()}});
  // The table uses LF line ends and whole numbers, turns the tab inside the instrument name into a
  // space and holds nothing for the excluded batch; the N = 1 run gains (100 - 75) / 100 = 25 %.
  const std::string expected =
      "品种代码\t品种名称\t公式名称\t指标参数\t总收益率(%)\t平均收益(%)\t去顶收益(%)\t盈利平均(%)\t亏损平均(%)\t"
      "最大收益(%)\t最大亏损(%)\t总交易数 (次)\t盈利交易 (次)\t亏损交易 (次)\t盈亏系数(%)\n"
      "cu2409\t沪铜 2409\tTEST\t(1)\t25\t25\t0\t25\t0\t25\t0\t1\t1\t0\t100\n"
      "cu2409\t沪铜 2409\tTEST\t(2)\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n";
  EXPECT_EQ(table, expected);
}

}  // namespace
}  // namespace hx
