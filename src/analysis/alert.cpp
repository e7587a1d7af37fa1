/*
 * Reads and writes the alert objects in their archive form, and links them to formulas and
 * instruments. Every reader checks the version word first, and the reader's failure state stops
 * the filling at the first bad field. A condition or record array then empties its list, so a
 * failed read leaves no partial entries. The condition and record-array writers return false
 * before writing when counts are past the readers' limits. The resolve helpers fill the pointers
 * that are not stored: formulas by type and name, and instruments by market directory code and
 * code.
 */
#include "analysis/alert.h"

#include "formula/formula_store.h"
#include "marketdata/instrument_store.h"

namespace hx {
namespace {

// Every record carries these spare ints: read and dropped, written as zero.
constexpr int32_t kRecordSpareInts = 7;

// The version word every alert object begins with; anything else fails the reader.
void ReadVersion(ArchiveReader& ar) {
  if (ar.I32() != kAlertVersion) ar.Fail();
}

// An int32 count within 0..max that the remaining bytes can hold.
int32_t ReadBoundedCount(ArchiveReader& ar, size_t minElementSize, int64_t max) {
  const int32_t n = ar.I32();
  if (!ar.ok()) return 0;
  // Divides instead of multiplying, so n times the size cannot overflow. For example, with 40
  // bytes left and a minimum size of 10, n = 5 fails while n = 4 passes.
  if (n < 0 || n > max || static_cast<size_t>(n) > ar.remaining() / minElementSize) {
    ar.Fail();
    return 0;
  }
  return n;
}

// Smallest stored sizes, so that a hostile count is refused before any loop.
constexpr size_t kMinStkBytes = 4 + 1 + 1 + 4;
// The 3 is one byte for each of the three texts: 4 + 3 + 8 + 4 + 28 = 47. kMinStkBytes is built
// the same way, with two texts.
constexpr size_t kMinRecordBytes = 4 + 3 + 8 + 4 + 4 * kRecordSpareInts;

}  // namespace

void CAlertStk::Serialize(ArchiveReader& ar) {
  ReadVersion(ar);
  dirCode = ar.Text();
  code = ar.Text();
  triggered = ar.I32();
  // Not stored; ResolveAlertInstrument fills it after loading.
  instrument = nullptr;
}

bool CAlertStk::Serialize(ArchiveWriter& ar) const {
  ar.I32(kAlertVersion);
  ar.Text(dirCode);
  ar.Text(code);
  ar.I32(triggered);
  return true;
}

void CAlertRecord::Serialize(ArchiveReader& ar) {
  ReadVersion(ar);
  dirCode = ar.Text();
  code = ar.Text();
  conditionName = ar.Text();
  time = ar.I64();
  price = ar.F32();
  // The spare ints must be consumed so that the next object starts at the right byte.
  for (int i = 0; i < kRecordSpareInts; ++i) ar.I32();
  instrument = nullptr;
}

bool CAlertRecord::Serialize(ArchiveWriter& ar) const {
  ar.I32(kAlertVersion);
  ar.Text(dirCode);
  ar.Text(code);
  ar.Text(conditionName);
  ar.I64(time);
  ar.F32(price);
  for (int i = 0; i < kRecordSpareInts; ++i) ar.I32(0);
  return true;
}

void CAlertCondition::Serialize(ArchiveReader& ar) {
  ReadVersion(ar);
  name = ar.Text();
  type = ar.I32();
  formulaName = ar.Text();
  period = ar.I32();
  flags = ar.I32();
  triggerCount = ar.I32();
  // On failure it returns 0, so no parameters are read.
  paramCount = ReadBoundedCount(ar, 4, kMaxAlertParams);
  // Zero-filling stops slots past paramCount from keeping values from an earlier read.
  params.fill(0);
  for (int32_t i = 0; i < paramCount && ar.ok(); ++i) params[static_cast<size_t>(i)] = ar.F32();
  reserved = ar.I32();
  watchBlock = ar.I32();
  instruments.clear();
  blockName.clear();
  // Reads the same branch the writer took; the member of the other branch stays cleared.
  if (watchBlock) {
    blockName = ar.Text();
  } else {
    const int32_t n = ReadBoundedCount(ar, kMinStkBytes, kMaxAlertInstruments);
    for (int32_t i = 0; i < n && ar.ok(); ++i) {
      CAlertStk stk;
      stk.Serialize(ar);
      // An entry is kept only if its own read succeeded.
      if (ar.ok()) instruments.push_back(std::move(stk));
    }
  }
  formula = nullptr;
  haveLastTrigger = false;
  // After any failure the list is emptied, while the scalar fields keep whatever was read.
  if (!ar.ok()) instruments.clear();
}

bool CAlertCondition::Serialize(ArchiveWriter& ar) const {
  // Returns before writing anything, so the archive never holds part of an object.
  if (paramCount < 0 || paramCount > kMaxAlertParams || instruments.size() > kMaxAlertInstruments) return false;
  ar.I32(kAlertVersion);
  ar.Text(name);
  ar.I32(type);
  ar.Text(formulaName);
  ar.I32(period);
  ar.I32(flags);
  ar.I32(triggerCount);
  ar.I32(paramCount);
  for (int32_t i = 0; i < paramCount; ++i) ar.F32(params[static_cast<size_t>(i)]);
  ar.I32(reserved);
  ar.I32(watchBlock);
  if (watchBlock) {
    ar.Text(blockName);
  } else {
    ar.I32(static_cast<int32_t>(instruments.size()));
    for (const CAlertStk& s : instruments) s.Serialize(ar);
  }
  return true;
}

bool CAlertCondition::AddInstrument(const CAlertStk& stk) {
  if (instruments.size() >= kMaxAlertInstruments) return false;
  instruments.push_back(stk);
  return true;
}

void CAlertRecordArray::Serialize(ArchiveReader& ar) {
  ReadVersion(ar);
  records.clear();
  // The count is capped only by INT32_MAX and by remaining bytes divided by 47, so reserve cannot
  // exceed what the data could hold.
  const int32_t n = ReadBoundedCount(ar, kMinRecordBytes, INT32_MAX);
  records.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n && ar.ok(); ++i) {
    CAlertRecord r;
    r.Serialize(ar);
    if (ar.ok()) records.push_back(std::move(r));
  }
  if (!ar.ok()) records.clear();
}

bool CAlertRecordArray::Serialize(ArchiveWriter& ar) const {
  if (records.size() > static_cast<size_t>(INT32_MAX)) return false;
  ar.I32(kAlertVersion);
  ar.I32(static_cast<int32_t>(records.size()));
  for (const CAlertRecord& r : records) r.Serialize(ar);
  return true;
}

int32_t AlertFormulaKind(int32_t type) {
  if (type == kAlertExploration) return kFormulaExploration;
  if (type == kAlertTradeSystem) return kFormulaTradeSystem;
  return -1;
}

const CFormula* ResolveAlertFormula(const FormulaStore& formulas, const CAlertCondition& c) {
  const int32_t kind = AlertFormulaKind(c.type);
  // Type 1, an unknown type or an empty name gives null without any search.
  if (kind < 0 || c.formulaName.empty()) return nullptr;
  return formulas.Find(c.formulaName, kind);
}

namespace {
// Searches only the market found by directory code, entry by entry, skipping null entries; an
// unknown market or code gives null.
InstrumentInfo* Lookup(const InstrumentStore& store, const std::string& dirCode, const std::string& code) {
  const MarketInfo* m = store.FindMarketByDirCode(dirCode);
  if (!m) return nullptr;
  for (InstrumentInfo* inst : m->instruments)
    if (inst && inst->Code() == code) return inst;
  return nullptr;
}
}  // namespace

void ResolveAlertInstrument(const InstrumentStore& store, CAlertStk& stk) {
  stk.instrument = Lookup(store, stk.dirCode, stk.code);
}

void ResolveAlertInstrument(const InstrumentStore& store, CAlertRecord& record) {
  record.instrument = Lookup(store, record.dirCode, record.code);
}

CAlertStk AlertStkOf(const InstrumentStore& store, InstrumentInfo& inst) {
  CAlertStk s;
  // dirCode stays empty when the store knows no market for the instrument.
  if (const MarketInfo* m = store.MarketOf(inst)) s.dirCode = m->dirCode;
  s.code = std::string(inst.Code());
  s.instrument = &inst;
  return s;
}

}  // namespace hx
