/*
 * Builds the descriptions of conditions, groups and combined conditions shown to the user, in
 * UTF-8. Names stored in GBK go through GbkToUtf8, while the literal texts here are used as they
 * are. CombineDescription numbers groups and their conditions from 1, one CRLF-ended line each,
 * built from GroupDescription and ConditionDescription; ConditionDescription joins period, formula
 * group, name, parameters, the chosen line and, for indicators only, the operator text.
 */
#include "analysis/condition_text.h"

#include <bit>
#include <charconv>
#include <cstdio>

#include "base/gbk.h"

namespace hx {
namespace {

// The analysis period names as the charts show them.
const char* PeriodText(int32_t period) {
  static const char* const kNames[14] = {"分时",   "分笔",   "1分钟", "3分钟", "5分钟", "15分钟", "30分钟",
                                         "60分钟", "多分钟", "日线",  "周线",  "月线",  "年线",   "多日线"};
  // Periods are 1-based; 0 or above 14 give an empty name.
  return period >= 1 && period <= 14 ? kNames[period - 1] : "";
}

std::string NumberText(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars gives the shortest text that reads back as the same float; on failure the text is
  // "0".
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string Printf(const char* format, int a, int b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

// A line by its name; an unnamed or unknown one by its 1-based place.
std::string LineName(const CFormula* f, int32_t line) {
  if (f && line >= 0 && static_cast<size_t>(line) < f->outputs.size() &&
      !f->outputs[static_cast<size_t>(line)].name.empty())
    return GbkToUtf8(f->outputs[static_cast<size_t>(line)].name);
  return Printf("第%d条指标线", line + 1);
}

std::string ValueText(const CFormula* f, int32_t isLine, uint32_t bits) {
  // The bits are read as in the evaluator: a line index when isLine is set, else a float.
  if (isLine) return LineName(f, static_cast<int32_t>(bits));
  return NumberText(std::bit_cast<float>(bits));
}

std::string OperatorText(const CFormula* f, const CConditionParam& t) {
  const std::string a = ValueText(f, t.value1IsLine, t.value1);
  const std::string b = ValueText(f, t.value2IsLine, t.value2);
  switch (t.op) {
    case 0: return "大于" + a;
    case 1: return "小于" + a;
    case 2: return "等于" + a;
    case 3: return "介于" + a + "与" + b + "之间";
    case 4: return "上穿" + a;
    case 5: return "下破" + a;
    case 6: return "维持" + a + "周期后上穿" + b;
    case 7: return "保持" + a + "周期后下破" + b;
    default: return "";
  }
}

// The signal names of the four trade-signal lines.
std::string SignalText(const std::string& lineName) {
  if (lineName == "ENTERLONG") return "多头买入";
  if (lineName == "EXITLONG") return "多头卖出";
  if (lineName == "ENTERSHORT") return "空头买入";
  if (lineName == "EXITSHORT") return "空头卖出";
  return GbkToUtf8(lineName);
}

}  // namespace

std::string FinanceFieldName(int32_t field) {
  static const char* const kNames[kFinanceFieldCount] = {
      "总股本(万股)", "国家股",     "发起法人股", "法人股",       "B股",          "Ｈ股",       "流通A股",
      "职工股",       "A2转配股",   "总资产(千元)", "流动资产",   "固定资产",     "无形资产",   "长期投资",
      "流动负债",     "长期负债",   "资本公积金", "每股公积金",   "股东权益",     "主营收入",   "主营利润",
      "其他利润",     "营业利润",   "投资收益",   "补贴收入",     "营业外收支",   "损益调整",   "利润总额",
      "税后利润",     "净利润",     "未分配利润", "每股未分配",   "每股收益",     "每股净资",   "调整每股净资",
      "股东权益比率", "净资收益率", "其他财务数据"};
  // Fields outside the table give an empty name.
  return field >= 0 && field < kFinanceFieldCount ? kNames[field] : "";
}

std::string OperatorName(int32_t op) {
  static const char* const kNames[8] = {"大于", "小于", "等于", "介于", "上穿", "下破", "维持", "保持"};
  return op >= 0 && op < 8 ? kNames[op] : "";
}

std::string IndicatorLineText(const CFormula& f, int32_t line) {
  if (line >= 0 && static_cast<size_t>(line) < f.outputs.size() && !f.outputs[static_cast<size_t>(line)].name.empty())
    return "指标线" + GbkToUtf8(f.outputs[static_cast<size_t>(line)].name);
  return Printf("第%d条指标线", line + 1);
}

std::string ConditionDescription(const CCondition& c) {
  if (c.kind == kConditionFinance)
    return "财务数据:" + FinanceFieldName(c.financeField) + OperatorText(nullptr, c.test);
  std::string params;
  for (int32_t i = 0; i < c.paramCount && i < kMaxFormulaParams; ++i)
    params += (i ? "," : "(") + NumberText(c.params[static_cast<size_t>(i)]);
  if (!params.empty()) params += ")";
  std::string text = std::string("(") + PeriodText(c.period) + ")" + GbkToUtf8(FormulaGroupName(c.kind)) + ":" +
                     GbkToUtf8(c.formulaName) + params;
  const CFormula* f = c.formula;
  switch (c.kind) {
    case kFormulaIndicator:
      if (f)
        text += IndicatorLineText(*f, c.test.line);
      else
        text += Printf("第%d条指标线", c.test.line + 1);
      break;
    case kFormulaExploration:
      text += "(" + (f ? GbkToUtf8(f->description) : std::string()) + ")";
      break;
    case kFormulaTradeSystem:
      if (c.test.line <= 0)
        text += "任意交易信号";
      else if (f && static_cast<size_t>(c.test.line) <= f->outputs.size())
        text += "(" + SignalText(f->outputs[static_cast<size_t>(c.test.line - 1)].name) + ")";
      else
        text += Printf("(第%d条指标线)", c.test.line);
      break;
    default:
      break;
  }
  // Only indicator tests have an operator; the other kinds test positive values.
  return c.kind == kFormulaIndicator ? text + OperatorText(f, c.test) : text;
}

std::string GroupDescription(const CConditionGroup& g) {
  std::string text;
  // The window text appears under the same test ApplyBarsBack uses: either bound above 0.
  if (g.from > 0 || g.to > 0) text = Printf("向前%d-%d天之间 ", g.from, g.to);
  return text + (g.allHold ? "下列条件同时成立" : "下列条件之一成立");
}

std::string CombineDescription(const CCombineCondition& c) {
  std::string text;
  for (size_t i = 0; i < c.Count(); ++i) {
    const CConditionGroup* g = c.GroupAt(i);
    if (!g) continue;
    text += std::to_string(i + 1) + "." + GroupDescription(*g) + "\r\n";
    for (size_t j = 0; j < g->Count(); ++j) {
      if (const CCondition* cond = g->ConditionAt(j))
        text += "  " + std::to_string(i + 1) + "." + std::to_string(j + 1) + " " + ConditionDescription(*cond) + "\r\n";
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace hx
