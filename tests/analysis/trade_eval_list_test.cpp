// The evaluation list's row texts and the order of each column.
#include "analysis/evaluation_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hx {
namespace {

TEST(TradeEvalList, RowTextsArePercentsWithOneDecimalAndWholeCounts) {
  RunSummary s;
  s.sameRise = 12.34f;
  s.totalReturn = 4.5f;
  s.averageReturn = 1.5f;
  s.lessBest = -5.5f;
  s.averageWin = 10.0f;
  s.averageLoss = -5.04f;
  s.best = 10.0f;
  s.worst = -5.0f;
  s.trades = 3;
  s.wins = 1;
  s.losses = 1;
  s.factor = 33.33f;
  const std::vector<std::string> want = {"沪铜", "12.3", "4.5", "1.5", "-5.5", "10.0", "-5.0",
                                         "10.0", "-5.0", "3",   "1",   "1",   "33.3"};
  EXPECT_EQ(EvaluationRowTexts("沪铜", &s), want);
  // Not computed: the name alone.
  const std::vector<std::string> empty = {"沪铜", "", "", "", "", "", "", "", "", "", "", "", ""};
  EXPECT_EQ(EvaluationRowTexts("沪铜", nullptr), empty);
  EXPECT_STREQ(kEvaluationColumnTitles[0], "品种名称");
  EXPECT_STREQ(kEvaluationColumnTitles[9], "总交易数 (次)");
  EXPECT_STREQ(kEvaluationColumnTitles[12], "盈亏系数(%)");
}

struct Row {
  std::string name;
  RunSummary s;
};

// The names in the order the column sorts the rows.
std::vector<std::string> Sorted(std::vector<Row> rows, int column) {
  std::stable_sort(rows.begin(), rows.end(), [column](const Row& a, const Row& b) {
    return EvaluationRowBefore(column, a.name, a.s, b.name, b.s);
  });
  std::vector<std::string> names;
  for (const Row& r : rows) names.push_back(r.name);
  return names;
}

TEST(TradeEvalList, EachColumnSortsInItsOwnDirection) {
  auto row = [](const char* name, float total, float averageLoss, float worst, int trades) {
    Row r{name, {}};
    r.s.totalReturn = total;
    r.s.averageLoss = averageLoss;
    r.s.worst = worst;
    r.s.trades = trades;
    return r;
  };
  const std::vector<Row> rows = {row("apple", 5, -1, -2, 4), row("Zinc", -3, -7, -9, 10), row("beta", 12, -4, -1, 1)};
  struct Case {
    int column;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {0, {"Zinc", "beta", "apple"}},   // names largest first, case folded
      {2, {"beta", "apple", "Zinc"}},   // total return, largest first
      {6, {"Zinc", "beta", "apple"}},   // average loss, smallest first
      {8, {"Zinc", "apple", "beta"}},   // worst trade, smallest first
      {9, {"Zinc", "apple", "beta"}},   // trades, most first
  };
  for (const Case& c : cases) EXPECT_EQ(Sorted(rows, c.column), c.order) << c.column;
  for (int c = 0; c < kEvaluationColumnCount; ++c) EXPECT_EQ(EvaluationSortsAscending(c), c == 6 || c == 8) << c;
}

}  // namespace
}  // namespace hx
