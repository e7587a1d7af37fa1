#pragma once
// Texts of the best-parameter search: the figures of a run as the report
// list shows them, the report's caption and copy text, and the results as a
// tab-separated table for a spreadsheet.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/parameter_search.h"

namespace hx {

// The eleven figures of a run as listed, from the total return on.
constexpr int kSearchFigureCount = 11;
// Column titles, "总收益率(%)" .. "盈亏系数(%)".
extern const char* const kSearchFigureTitles[kSearchFigureCount];
// The figure's value (a count as a number), for sorting.
double SearchFigureValue(const RunSummary& s, int figure);
// "%.1f" for percentages, "%d" for counts; empty outside 0..10.
std::string SearchFigureText(const RunSummary& s, int figure);
// The average loss and the worst trade sort ascending, the others descending.
bool SearchFigureAscending(int figure);

// "测试结果-[日线][沪铜](2024/01/02-2024/12/31)": the instrument's name only
// in global selection (empty `instrumentName` leaves it out); local dates.
std::string SearchReportCaption(const std::string& periodName, const std::string& instrumentName, int64_t from,
                                int64_t to);

// One row of the report list: its number (1-based), parameter text, figures.
struct SearchReportRow {
  int32_t number = 0;
  std::string paramText;
  RunSummary summary;
};
// What "拷贝" of the report puts on the clipboard; CR LF line ends.
std::string SearchReportCopyText(const std::string& title, const std::vector<SearchReportRow>& rows);

// One batch for the results table; names in UTF-8.
struct SearchTableBatch {
  std::string code, name, formula;
  const SearchBatch* batch = nullptr;
};
// Header row, then one row per run of every done batch: code, name, formula,
// parameter text and the eleven figures ("%.9g" for percentages). LF line
// ends, UTF-8; tabs and line breaks inside names become spaces.
std::string SearchResultsTable(const std::vector<SearchTableBatch>& batches);

}  // namespace hx
