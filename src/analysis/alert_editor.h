#pragma once
// The rules of the condition editor ("预警条件设定") that need no window.
// Names are GBK like the conditions; messages are UTF-8 for a message box.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/alert.h"

namespace hx {

inline constexpr const char* kAlertTooManyInstruments = "每条预警监控品种限制为最多20个";
inline constexpr const char* kAlertDuplicateName = "已存在同名预警条件，请改名";
inline constexpr const char* kAlertNoInstrument = "请加入预警品种!";
// The type-1 parameter guide with its note (UTF-8).
extern const char* const kAlertQuoteParamText;

// The name proposed when an entry of the tree is chosen: "行情" for type 1,
// else the formula's name and "选股" (type 2) or "系统" (type 3). GBK.
std::string ProposeAlertName(int32_t type, std::string_view formulaNameGbk);

// The parameter values the editor shows for a chosen entry: six zeros for
// type 1 (unless `current` is a quote condition: its values), a formula's
// defaults, or `current`'s stored values when the formula is its own.
std::vector<float> AlertEditorParams(const CAlertCondition* current, int32_t type, const CFormula* formula);

// "加入": appends in order while the list holds fewer than 20. Returns the
// message to show when some were left out, else empty.
std::string AddAlertInstruments(CAlertCondition& c, const std::vector<CAlertStk>& picked);

// The OK checks: empty when the edited condition may be taken, else the
// message. Only a new condition is checked for a duplicate name.
std::string CheckAlertCondition(const std::vector<std::unique_ptr<CAlertCondition>>& existing,
                                const CAlertCondition& edited, bool isNew);

// OK on an existing condition: it takes type, period, the instrument list
// (triggered flags cleared), formula and formula name (types 2 and 3), name,
// flags and parameter values; trigger count and records stay.
void ApplyEditedCondition(CAlertCondition& target, const CAlertCondition& edited);

}  // namespace hx
