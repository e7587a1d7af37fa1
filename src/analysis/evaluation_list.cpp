/*
 * Maps a run summary onto the thirteen list columns by index, formats them as row texts and orders
 * rows by a column. EvaluationFigure is the one column-to-field table that both the texts and the
 * ordering read, so a column must agree across the titles, that switch and IsCount.
 */
#include "analysis/evaluation_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace hx {

const char* const kEvaluationColumnTitles[kEvaluationColumnCount] = {
    "品种名称",    "同期涨幅(%)", "总收益率(%)",   "平均收益(%)",   "去顶收益(%)",   "盈利平均(%)", "亏损平均(%)",
    "最大收益(%)", "最大亏损(%)", "总交易数 (次)", "盈利交易 (次)", "亏损交易 (次)", "盈亏系数(%)"};

namespace {

constexpr int kAverageLossColumn = 6, kWorstColumn = 8;

// Columns 9..11 are the trade counts, printed without decimals.
bool IsCount(int column) { return column >= 9 && column <= 11; }

// -1, 0, 1 as a is before, equal to or after b, ASCII letters folded.
int CompareFolded(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With equal folded prefixes the shorter text comes first: "ab" before "ABC".
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

double EvaluationFigure(const RunSummary& s, int column) {
  switch (column) {
    case 1: return s.sameRise;
    case 2: return s.totalReturn;
    case 3: return s.averageReturn;
    case 4: return s.lessBest;
    case 5: return s.averageWin;
    case 6: return s.averageLoss;
    case 7: return s.best;
    case 8: return s.worst;
    case 9: return s.trades;
    case 10: return s.wins;
    case 11: return s.losses;
    case 12: return s.factor;
    default: return 0;
  }
}

std::vector<std::string> EvaluationRowTexts(const std::string& name, const RunSummary* s) {
  std::vector<std::string> row(kEvaluationColumnCount);
  row[0] = name;
  if (!s) return row;
  char buf[64];
  for (int c = 1; c < kEvaluationColumnCount; ++c) {
    if (IsCount(c))
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(EvaluationFigure(*s, c)));
    else
      std::snprintf(buf, sizeof buf, "%.1f", EvaluationFigure(*s, c));
    row[static_cast<size_t>(c)] = buf;
  }
  return row;
}

bool EvaluationSortsAscending(int column) { return column == kAverageLossColumn || column == kWorstColumn; }

bool EvaluationRowBefore(int column, const std::string& nameA, const RunSummary& a, const std::string& nameB,
                         const RunSummary& b) {
  // A positive comparison puts a first, so names list from Z down to A.
  if (column == 0) return CompareFolded(nameA, nameB) > 0;
  const double fa = EvaluationFigure(a, column), fb = EvaluationFigure(b, column);
  // For the ascending columns the most negative comes first, e.g. a worst of -12.0 before -3.5.
  return EvaluationSortsAscending(column) ? fa < fb : fa > fb;
}

}  // namespace hx
