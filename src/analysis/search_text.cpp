/*
 * Formats best-parameter search results as text: the figure titles, values and sort orders for the
 * result grid, the report caption, a tab-separated copy text of report rows, and a tab-separated
 * table of every run of each completed batch. SearchFigureValue is the single map from figure
 * index to summary field that the texts and the table read.
 */
#include "analysis/search_text.h"

#include <cstdio>
#include <ctime>

#include "base/local_time.h"

namespace hx {

const char* const kSearchFigureTitles[kSearchFigureCount] = {
    "总收益率(%)", "平均收益(%)",   "去顶收益(%)",   "盈利平均(%)",   "亏损平均(%)", "最大收益(%)",
    "最大亏损(%)", "总交易数 (次)", "盈利交易 (次)", "亏损交易 (次)", "盈亏系数(%)"};

namespace {

// Figures 7..9 are the trade counts.
bool IsCount(int figure) { return figure >= 7 && figure <= 9; }

std::string Format(const char* format, double v) {
  char buf[64];
  // Output longer than the buffer is cut off by snprintf.
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string Date(int64_t t) {
  const std::tm tm = LocalTm(t);
  char buf[32];
  // Gives year, month and day separated by slashes, with month and day padded to two digits.
  std::strftime(buf, sizeof buf, "%Y/%m/%d", &tm);
  return buf;
}

// A cell of the table: its own tabs and line breaks would shift the columns.
std::string Cell(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return s;
}

}  // namespace

double SearchFigureValue(const RunSummary& s, int figure) {
  switch (figure) {
    case 0:
      return s.totalReturn;
    case 1:
      return s.averageReturn;
    case 2:
      return s.lessBest;
    case 3:
      return s.averageWin;
    case 4:
      return s.averageLoss;
    case 5:
      return s.best;
    case 6:
      return s.worst;
    case 7:
      return s.trades;
    case 8:
      return s.wins;
    case 9:
      return s.losses;
    case 10:
      return s.factor;
    default:
      return 0;
  }
}

std::string SearchFigureText(const RunSummary& s, int figure) {
  // An index out of range gives empty text rather than a formatted 0.
  if (figure < 0 || figure >= kSearchFigureCount) return {};
  const double v = SearchFigureValue(s, figure);
  return IsCount(figure) ? Format("%.0f", v) : Format("%.1f", v);
}

// Average loss and worst list the most negative first, as in the evaluation list.
bool SearchFigureAscending(int figure) { return figure == 4 || figure == 6; }

std::string SearchReportCaption(const std::string& periodName, const std::string& instrumentName, int64_t from,
                                int64_t to) {
  std::string s = "测试结果-[" + periodName + "]";
  // The instrument bracket is left out when no instrument name is given.
  if (!instrumentName.empty()) s += "[" + instrumentName + "]";
  return s + "(" + Date(from) + "-" + Date(to) + ")";
}

std::string SearchReportCopyText(const std::string& title, const std::vector<SearchReportRow>& rows) {
  std::string out = title;
  out +=
      "\r\n序号/指标参数\t总收益率(%)\t平均收益(%)\t去顶收益(%)\t盈利平均(%)\t亏损平均(%)\t最大收益(%)\t最大亏损(%)\t"
      "总交易数(次)\t盈利交易(次)\t亏损交易(次)\t盈亏系数(%)\r\n";
  for (const SearchReportRow& r : rows) {
    char number[16];
    // The number is right-aligned to width 4: 7 becomes "   7".
    std::snprintf(number, sizeof number, "%4d", r.number);
    out += number;
    out += "/" + r.paramText;
    const RunSummary& s = r.summary;
    // A row whose total return is exactly 0 gets only its number and parameters, with no figure
    // cells.
    if (s.totalReturn != 0.0f) {
      char buf[512];
      std::snprintf(buf, sizeof buf, "\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%d\t%d\t%d\t%.1f",
                    static_cast<double>(s.totalReturn), static_cast<double>(s.averageReturn),
                    static_cast<double>(s.lessBest), static_cast<double>(s.averageWin),
                    static_cast<double>(s.averageLoss), static_cast<double>(s.best), static_cast<double>(s.worst),
                    s.trades, s.wins, s.losses, static_cast<double>(s.factor));
      out += buf;
    }
    out += "\r\n";
  }
  return out;
}

std::string SearchResultsTable(const std::vector<SearchTableBatch>& batches) {
  std::string out = "品种代码\t品种名称\t公式名称\t指标参数";
  for (const char* title : kSearchFigureTitles) out += std::string("\t") + title;
  out += '\n';
  for (const SearchTableBatch& b : batches) {
    // Only batches whose every run was done are listed; null entries are skipped.
    if (!b.batch || !b.batch->done) continue;
    const TradeTestBatch& tb = b.batch->batch;
    for (size_t i = 0; i < tb.Size(); ++i) {
      const RunSummary& s = tb.At(i).Summary();
      out += Cell(b.code) + '\t' + Cell(b.name) + '\t' + Cell(b.formula) + '\t' +
             ParameterText(tb.At(i).ParameterValues());
      for (int f = 0; f < kSearchFigureCount; ++f)
        out += '\t' + (IsCount(f) ? Format("%.0f", SearchFigureValue(s, f)) : Format("%.9g", SearchFigureValue(s, f)));
      out += '\n';
    }
  }
  return out;
}

}  // namespace hx
