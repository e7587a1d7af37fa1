#pragma once
// The rows of the trade-system evaluation list: one run per row, its figures
// as texts, and the order each column sorts in.
#include <string>
#include <vector>

#include "analysis/run_summary.h"

namespace hx {

constexpr int kEvaluationColumnCount = 13;
// "品种名称", "同期涨幅(%)", ... "盈亏系数(%)" (UTF-8).
extern const char* const kEvaluationColumnTitles[kEvaluationColumnCount];

// The figure a column shows (counts as numbers); 0 for the name column.
double EvaluationFigure(const RunSummary& s, int column);
// The row: the name, then "%.1f" for percentages and "%d" for counts, or
// empty figure cells while the run is not computed (`s` null).
std::vector<std::string> EvaluationRowTexts(const std::string& name, const RunSummary* s);

// "亏损平均(%)" and "最大亏损(%)" list the smallest first, every other column
// the largest (the name column: Z before A).
bool EvaluationSortsAscending(int column);
// True when row a comes before row b under the column's order; names compare
// without regard to ASCII case.
bool EvaluationRowBefore(int column, const std::string& nameA, const RunSummary& a, const std::string& nameB,
                         const RunSummary& b);

}  // namespace hx
