/*
 * Holds the rules of the alert condition editor that need no window: the name to propose, the
 * parameter values to show, adding picked instruments, the checks on OK and copying an edited
 * condition onto a stored one. The functions share no state; the editor calls them in turn, and
 * AddAlertInstruments and CheckAlertCondition return a UTF-8 message or an empty string.
 */
#include "analysis/alert_editor.h"

#include <algorithm>

#include "base/gbk.h"

namespace hx {

const char* const kAlertQuoteParamText =
    "价格涨到Param#1以上\r\n价格跌至Param#2以下\r\n涨幅超过Param#3%以上\r\n跌幅超过Param#4%以下\r\n"
    "增量超过Param#5张\r\n增仓超过Param#6张\r\n (填0表示不选择)";

std::string ProposeAlertName(int32_t type, std::string_view formulaNameGbk) {
  if (type == kAlertExploration) return std::string(formulaNameGbk) + Utf8ToGbk("选股");
  if (type == kAlertTradeSystem) return std::string(formulaNameGbk) + Utf8ToGbk("系统");
  return Utf8ToGbk("行情");
}

std::vector<float> AlertEditorParams(const CAlertCondition* current, int32_t type, const CFormula* formula) {
  auto stored = [&](size_t n) {
    return std::vector<float>(current->params.begin(), current->params.begin() + static_cast<std::ptrdiff_t>(n));
  };
  // A quote condition always shows exactly six values, taken from current only when current is
  // itself a quote condition; stored is reached only with current non-null.
  if (type == kAlertQuote) return current && current->type == kAlertQuote ? stored(6) : std::vector<float>(6, 0.0f);
  if (!formula) return {};
  // A negative paramCount gives no values; one above kMaxFormulaParams is cut to the cap.
  const size_t n = static_cast<size_t>(std::clamp(formula->paramCount, 0, kMaxFormulaParams));
  // Stored values are shown only when current has the chosen type and names this formula;
  // otherwise the formula's defaults are shown in parameter order.
  if (current && current->type == type && current->formulaName == formula->name) return stored(n);
  std::vector<float> values;
  for (size_t i = 0; i < n; ++i) values.push_back(formula->params[i].defaultValue);
  return values;
}

std::string AddAlertInstruments(CAlertCondition& c, const std::vector<CAlertStk>& picked) {
  // Stops at the first instrument AddInstrument refuses; those before it stay added and the rest
  // are dropped.
  for (const CAlertStk& s : picked)
    if (!c.AddInstrument(s)) return kAlertTooManyInstruments;
  return {};
}

std::string CheckAlertCondition(const std::vector<std::unique_ptr<CAlertCondition>>& existing,
                                const CAlertCondition& edited, bool isNew) {
  if (isNew)
    for (const auto& c : existing)
      if (c && c->name == edited.name) return kAlertDuplicateName;
  // A nonzero watchBlock lets a condition pass with an empty instrument list.
  if (edited.watchBlock == 0 && edited.instruments.empty()) return kAlertNoInstrument;
  return {};
}

void ApplyEditedCondition(CAlertCondition& target, const CAlertCondition& edited) {
  target.type = edited.type;
  target.period = edited.period;
  target.instruments = edited.instruments;
  // Clearing triggered here and haveLastTrigger below lets the edited condition fire again at
  // once; triggerCount is not touched.
  for (CAlertStk& s : target.instruments) s.triggered = 0;
  if (edited.type == kAlertExploration || edited.type == kAlertTradeSystem) {
    target.formula = edited.formula;
    target.formulaName = edited.formulaName;
  }
  target.name = edited.name;
  target.flags = edited.flags;
  target.paramCount = edited.paramCount;
  target.params = edited.params;
  target.haveLastTrigger = false;
}

}  // namespace hx
