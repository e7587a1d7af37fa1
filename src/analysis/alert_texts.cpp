/*
 * Builds the UTF-8 texts of the alert window: the rows of the condition and record lists, the
 * record count and the clipboard text of the records. Helpers format prices to two decimals,
 * record times as local month/day and clock time, and an instrument as its code followed by its
 * name when it is resolved.
 */
#include "analysis/alert_texts.h"

#include <cstdio>
#include <ctime>

#include "base/gbk.h"
#include "base/local_time.h"
#include "marketdata/instrument.h"

namespace hx {
namespace {

std::string Format2(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}

std::string RecordTime(int64_t t) {
  const std::tm tm = LocalTm(t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%m/%d %H:%M:%S", &tm);
  return buf;
}

std::string CodeAndName(const CAlertRecord& r) {
  // A record with no instrument shows only its code followed by a space.
  std::string name = r.instrument ? GbkToUtf8(r.instrument->Name()) : std::string();
  return GbkToUtf8(r.code) + " " + name;
}

}  // namespace

const std::array<const char*, 4> kAlertConditionColumns = {"预警条件 ", "预警类型", "监控品种", "预警数"};
const std::array<const char*, 5> kAlertRecordColumns = {"品种代码", "预警条件", "预警时间", "预警价格", "现价/盈亏"};

std::string AlertTypeName(int32_t type) {
  switch (type) {
    case kAlertQuote: return "行情预警";
    case kAlertExploration: return "条件选股";
    case kAlertTradeSystem: return "交易系统";
    default: return {};
  }
}

std::array<std::string, 4> AlertConditionRow(const CAlertCondition& c) {
  std::string watched;
  // Exactly one instrument shows its name, or its stored code when it is unresolved; no
  // instruments or several show the count, so an empty list reads 0只.
  if (c.instruments.size() == 1) {
    const CAlertStk& s = c.instruments.front();
    watched = GbkToUtf8(s.instrument ? s.instrument->Name() : std::string_view(s.code));
  } else {
    watched = std::to_string(c.instruments.size()) + "只";
  }
  return {GbkToUtf8(c.name), AlertTypeName(c.type), watched, std::to_string(c.triggerCount)};
}

float AlertCurrentPrice(const InstrumentInfo* inst) {
  if (inst && inst->quote[kFieldLast] > 0) return inst->quote[kFieldLast];
  if (inst && inst->quote[kFieldPrevClose] > 0) return inst->quote[kFieldPrevClose];
  return 10;
}

std::array<std::string, 5> AlertRecordRow(const CAlertRecord& r) {
  return {CodeAndName(r), GbkToUtf8(r.conditionName), RecordTime(r.time), Format2(r.price),
          Format2(AlertCurrentPrice(r.instrument)) + "/--"};
}

std::string AlertCountText(size_t records) { return "共有" + std::to_string(records) + "个预警"; }

std::string AlertRecordsClipboardText(const std::vector<CAlertRecord>& records) {
  std::string out = "预警记录\n\r品种代码\t预警条件\t预警时间\t预警价格\t现价\t盈亏\n\r";
  for (const CAlertRecord& r : records) {
    out += CodeAndName(r) + "\t" + GbkToUtf8(r.conditionName) + "\t" + RecordTime(r.time) + "\t";
    // A row without a positive live last price gets three placeholders for price, current price
    // and profit; a row with one leaves the profit column empty.
    if (r.instrument && r.instrument->quote[kFieldLast] > 0)
      out += Format2(r.price) + "\t" + Format2(r.instrument->quote[kFieldLast]) + "\t";
    else
      out += "--.--\t--.--\t--.--";
    out += "\r\n";
  }
  return out;
}

}  // namespace hx
