#pragma once
// The readable descriptions of conditions, groups and combined conditions,
// and the names the condition dialogs list. UTF-8.
#include <cstdint>
#include <string>

#include "analysis/condition.h"

namespace hx {

constexpr int32_t kFinanceFieldCount = 38;
// "总股本(万股)" … "净资收益率" for 0..36; index 37 has no name of its own and
// is shown as "其他财务数据". Empty outside 0..37.
std::string FinanceFieldName(int32_t field);
// "大于" … "保持" for operators 0..7; empty otherwise.
std::string OperatorName(int32_t op);
// An output line for the lists: "指标线" + name, or "第%d条指标线" (1-based)
// for an unnamed one.
std::string IndicatorLineText(const CFormula& f, int32_t line);

// "(日线)技术指标:MACD(12,26,9)指标线DIF上穿DEA" and the like (a value that
// is a line shows its name, a number its shortest decimal text);
// a financial condition reads "财务数据:" + field + test.
std::string ConditionDescription(const CCondition& c);
// "向前%d-%d天之间 " when from or to is above 0, then the group's rule.
std::string GroupDescription(const CConditionGroup& g);
// Per group "%d.%s\r\n", per condition "  %d.%d %s\r\n", then "\r\n".
std::string CombineDescription(const CCombineCondition& c);

}  // namespace hx
