#pragma once
// The texts of the alert window's lists, its questions and the records'
// clipboard text. All UTF-8; instrument and condition names come from GBK.
// Read the live quote of the records' instruments, so call on the
// user-interface thread (with CAlert::Lock() held while the worker runs).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/alert.h"

namespace hx {

inline constexpr const char* kAlertAskDeleteCondition = "是否真的删除该预警条件?";
inline constexpr const char* kAlertAskClearRecords = "是否真的清除所有预警记录?";
inline constexpr const char* kAlertClipboardFailed = "打开剪贴板失败";
inline constexpr const char* kAlertStart = "启动预警";
inline constexpr const char* kAlertStop = "停止预警";

extern const std::array<const char*, 4> kAlertConditionColumns;
extern const std::array<const char*, 5> kAlertRecordColumns;

// "行情预警", "条件选股", "交易系统"; empty for another type.
std::string AlertTypeName(int32_t type);

// Name, type name, the watched instrument's name when exactly one (else
// "%d只" with the count), trigger count.
std::array<std::string, 4> AlertConditionRow(const CAlertCondition& c);
// "%s %s" (code, name), condition name, "%m/%d %H:%M:%S", "%.2f", "%.2f/--".
std::array<std::string, 5> AlertRecordRow(const CAlertRecord& r);
// The current price of a record's list: last price when above 0, else the
// previous close when above 0, else 10.
float AlertCurrentPrice(const InstrumentInfo* inst);
// "共有%d个预警".
std::string AlertCountText(size_t records);
// The "复制记录" text of the given records.
std::string AlertRecordsClipboardText(const std::vector<CAlertRecord>& records);

}  // namespace hx
