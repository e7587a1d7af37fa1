#pragma once
// The alert objects: conditions with their watched instruments, and the
// records of alerts raised. Texts held here (names, codes, market directory
// codes) are GBK, as the formula objects and instruments keep them.
//
// Stored forms (little-endian, archive texts), each beginning with int32 256:
//   CAlertStk:         256; text dirCode; text code; int32 triggered
//   CAlertRecord:      256; text dirCode; text code; text condition name;
//                      int64 time; float32 price; 7 x int32 (written 0)
//   CAlertCondition:   256; text name; int32 type; text formula name;
//                      int32 period; int32 flags; int32 trigger count;
//                      int32 parameter count (0..16) and that many float32;
//                      int32 reserved; int32 watch-a-block flag; then either
//                      text block name (flag set) or int32 count (0..20) and
//                      that many CAlertStk
//   CAlertRecordArray: 256; int32 count; that many CAlertRecord
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/archive.h"
#include "formula/formula_objects.h"

namespace hx {

class FormulaStore;
class InstrumentStore;
struct InstrumentInfo;

constexpr int32_t kAlertVersion = 256;
constexpr size_t kMaxAlertInstruments = 20;
constexpr int32_t kMaxAlertParams = 16;

enum AlertType : int32_t { kAlertQuote = 1, kAlertExploration = 2, kAlertTradeSystem = 3 };

enum AlertFlag : int32_t {
  kAlertBeep = 2,          // "发出声音"
  kAlertPopup = 4,         // "弹出预警框"
  kAlertKeepWatching = 8,  // "预警后保持监控"
  kAlertToBlock = 16,      // "输出到预警结果板块" (kept, not offered)
};

// One watched instrument.
class CAlertStk : public CBaseObject {
 public:
  std::string dirCode;  // its market's directory code
  std::string code;
  int32_t triggered = 0;
  // Resolved from dirCode/code (ResolveInstruments); not stored. An entry
  // that does not resolve never matches a quote.
  InstrumentInfo* instrument = nullptr;

  const char* ClassName() const override { return "CAlertStk"; }
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;
};

class CAlertRecord : public CBaseObject {
 public:
  std::string dirCode;
  std::string code;
  std::string conditionName;
  int64_t time = 0;
  float price = 0;
  InstrumentInfo* instrument = nullptr;  // resolved, not stored

  const char* ClassName() const override { return "CAlertRecord"; }
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;
};

class CAlertCondition : public CBaseObject {
 public:
  std::string name;  // unique among the conditions
  int32_t type = kAlertQuote;
  std::string formulaName;  // types 2 and 3
  int32_t period = 10;      // AnalysisPeriod, types 2 and 3
  int32_t flags = kAlertBeep | kAlertPopup;
  int32_t triggerCount = 0;
  int32_t paramCount = kMaxAlertParams;
  std::array<float, kMaxAlertParams> params{};
  int32_t reserved = 0;
  int32_t watchBlock = 0;
  std::string blockName;
  std::vector<CAlertStk> instruments;  // at most kMaxAlertInstruments

  // Not stored: the formula found by name (types 2 and 3; null when the
  // store has none, and then the condition is never met) and the quote that
  // last triggered a type-1 test.
  const CFormula* formula = nullptr;
  int32_t lastTriggerTime = 0;
  float lastTriggerVolume = 0;
  bool haveLastTrigger = false;

  const char* ClassName() const override { return "CAlertCondition"; }
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;

  // Appends while the list holds fewer than 20; false when it was full.
  bool AddInstrument(const CAlertStk& stk);
};

class CAlertRecordArray : public CBaseObject {
 public:
  std::vector<CAlertRecord> records;

  const char* ClassName() const override { return "CAlertRecordArray"; }
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;
};

// The formula group a condition type looks in (kFormulaExploration for 2,
// kFormulaTradeSystem for 3); -1 for type 1 and anything else.
int32_t AlertFormulaKind(int32_t type);
// Finds the condition's formula by name in its group; null when missing.
const CFormula* ResolveAlertFormula(const FormulaStore& formulas, const CAlertCondition& c);
// Fills `instrument` of each entry from dirCode and code.
void ResolveAlertInstrument(const InstrumentStore& store, CAlertStk& stk);
void ResolveAlertInstrument(const InstrumentStore& store, CAlertRecord& record);
// dirCode and code of a live instrument, for a new entry or record.
CAlertStk AlertStkOf(const InstrumentStore& store, InstrumentInfo& inst);

}  // namespace hx
