/*
 * Reads and writes a formula library archive, where each formula is a fixed sequence of fields
 * followed by a tail that belongs to its class. The compiled instructions and the block list
 * travel LZHUF-packed behind an int32 length, and the source is XOR-scrambled when a password hash
 * is set. CFormula::Serialize reads and writes the shared fields, and each subclass adds its tail
 * through ReadClassPart and WriteClassPart. CFormulaType keeps formulas of one kind in a
 * CBaseArray and writes a tag, the kind, a count and then each formula. Readers test counts
 * against the bytes left and fail the archive rather than loop on bad data.
 */
#include "formula/formula_objects.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "base/gbk.h"
#include "base/lzhuf.h"

namespace hx {
namespace {

// Written as the first int32 of every class tail and stop set; readers consume it without
// comparing it.
constexpr int32_t kClassTag = 256;
// Only this many leading bytes feed PasswordHash, so two passwords with the same first 45 bytes
// hash alike.
constexpr size_t kPasswordBytes = 45;

// An int32 element count; a negative one, one above `max` or one that asks
// for more bytes than are left fails the reader before anyone loops on it.
int32_t ReadCount(ArchiveReader& ar, size_t minElementSize, int32_t max) {
  int32_t n = ar.I32();
  if (!ar.ok()) return 0;
  // The division bounds n without multiplying, so it cannot overflow. With minElementSize 2 and 10
  // bytes left, n may be at most 5, and n = 6 fails.
  if (n < 0 || n > max || static_cast<size_t>(n) > ar.remaining() / minElementSize) {
    ar.Fail();
    return 0;
  }
  return n;
}

// int32 n and n LZHUF bytes; n == 0 stands for nothing.
void ReadPacked(ArchiveReader& ar, std::string& out) {
  out.clear();
  int32_t n = ar.I32();
  if (!ar.ok()) return;
  // The length is checked before Bytes is asked for it. n == 0 leaves out empty and skips
  // decompression, which matches how WritePacked's caller writes an empty block list.
  if (n < 0 || static_cast<size_t>(n) > kMaxPackedBytes) {
    ar.Fail();
    return;
  }
  std::string_view bytes = ar.Bytes(static_cast<size_t>(n));
  if (!ar.ok() || n == 0) return;
  // The same kMaxPackedBytes cap bounds the decompressed size, and a failed decompression fails
  // the whole archive.
  if (!LzhufDecompress(bytes, out, kMaxPackedBytes)) ar.Fail();
}

// Refuses what the reader's working buffer could not take back.
bool WritePacked(ArchiveWriter& ar, std::string_view plain) {
  // Both limits are checked before anything is written, so a refusal leaves ar untouched.
  // ReadPacked rejects packed lengths above kMaxPackedBytes and caps the output at the same size.
  if (plain.size() > kMaxPackedBytes) return false;
  std::string packed = LzhufCompress(plain);
  if (packed.size() > kMaxPackedBytes) return false;
  ar.I32(static_cast<int32_t>(packed.size()));
  ar.Bytes(packed);
  return true;
}

// The int16 goes out as its unsigned bit pattern, so -1 is written as 0xFFFF.
void WriteI16(ArchiveWriter& ar, int16_t v) { ar.U16(static_cast<uint16_t>(v)); }

template <class T>
std::unique_ptr<CFormula> CloneAs(const T& self) {
  // The copy is built with the copy constructor, and inCommonList is then cleared so the clone
  // does not carry that flag.
  auto copy = std::make_unique<T>(self);
  copy->inCommonList = false;
  return copy;
}

}  // namespace

// Gives the display name of a formula kind, converted to GBK. Unknown kinds give an empty string,
// and CFormulaType::Serialize stores the result as its groupName.
std::string FormulaGroupName(int32_t kind) {
  switch (kind) {
    case kFormulaIndicator: return Utf8ToGbk("技术指标");
    case kFormulaExploration: return Utf8ToGbk("条件选股");
    case kFormulaTradeSystem: return Utf8ToGbk("交易系统");
    case kFormulaCandlesForm: return Utf8ToGbk("变色K线");
    default: return {};
  }
}

FormulaInstruction FormulaInstruction::WithFloat(int32_t opcode, float value) {
  FormulaInstruction ins;
  ins.opcode = opcode;
  // The four operand bytes are laid out by StoreF32, and OperandFloat reads them back through
  // LoadF32.
  StoreF32(ins.operand.data(), value);
  return ins;
}

FormulaInstruction FormulaInstruction::WithInt(int32_t opcode, int32_t value) {
  FormulaInstruction ins;
  ins.opcode = opcode;
  StoreI32(ins.operand.data(), value);
  return ins;
}

FormulaInstruction FormulaInstruction::WithBytes(int32_t opcode, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  FormulaInstruction ins;
  ins.opcode = opcode;
  ins.operand = {b0, b1, b2, b3};
  return ins;
}

float FormulaInstruction::OperandFloat() const { return LoadF32(operand.data()); }
int32_t FormulaInstruction::OperandInt() const { return LoadI32(operand.data()); }

// Each instruction takes 8 bytes, the opcode through PutU32 and then the four operand bytes
// verbatim. DecodeInstructions reverses this.
std::string EncodeInstructions(const std::vector<FormulaInstruction>& code) {
  std::string out;
  out.reserve(code.size() * 8);
  for (const FormulaInstruction& ins : code) {
    PutU32(out, static_cast<uint32_t>(ins.opcode));
    out.append(reinterpret_cast<const char*>(ins.operand.data()), 4);
  }
  return out;
}

bool DecodeInstructions(std::string_view bytes, std::vector<FormulaInstruction>& code) {
  code.clear();
  // code is cleared first, so a length that is not a multiple of 8 rejects the whole buffer and
  // leaves code empty.
  if (bytes.size() % 8 != 0) return false;
  code.reserve(bytes.size() / 8);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    FormulaInstruction ins;
    ins.opcode = LoadI32(bytes.data() + i);
    std::memcpy(ins.operand.data(), bytes.data() + i + 4, 4);
    code.push_back(ins);
  }
  return true;
}

int32_t PasswordHash(std::string_view password) {
  uint32_t h = kPasswordHashStart;
  size_t n = std::min(password.size(), kPasswordBytes);
  for (size_t i = 0; i < n; ++i) {
    // Each byte is sign-extended before it is added. A byte 0xB0 adds 0xFFFFFFB0, which is the
    // same as subtracting 80, after the running value is rotated left by 8 bits.
    auto signedByte = static_cast<int32_t>(static_cast<int8_t>(password[i]));
    h = std::rotl(h, 8) + static_cast<uint32_t>(signedByte);
  }
  return static_cast<int32_t>(h);
}

// Each byte is XORed with byte i % 4 of the hash, low byte first. With hash 0x11223344, bytes 0
// and 4 take 0x44 and byte 1 takes 0x33. Applying it twice restores the text, so the same call
// scrambles on write and unscrambles on read.
std::string ScrambleSource(std::string_view text, int32_t hash) {
  std::string out(text);
  auto h = static_cast<uint32_t>(hash);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) ^ static_cast<uint8_t>(h >> (8 * (i % 4))));
  }
  return out;
}

// ---- CBaseArray ----

size_t CBaseArray::Add(std::unique_ptr<CBaseObject> object) {
  items_.push_back(std::move(object));
  return items_.size() - 1;
}

void CBaseArray::InsertAt(size_t index, std::unique_ptr<CBaseObject> object) {
  // An index past the end is clamped, so the object is appended.
  index = std::min(index, items_.size());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(object));
}

bool CBaseArray::RemoveAt(size_t index) {
  if (index >= items_.size()) return false;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Matches by pointer identity, not by value, and removes only the first match. The erase destroys
// the owned object.
bool CBaseArray::Remove(const CBaseObject* object) {
  int64_t i = Find(object);
  return i >= 0 && RemoveAt(static_cast<size_t>(i));
}

int64_t CBaseArray::Find(const CBaseObject* object) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == object) return static_cast<int64_t>(i);
  }
  return -1;
}

// ---- CConditionParam, CStopSet ----

void CConditionParam::Serialize(ArchiveReader&) { *this = CConditionParam(); }
// Writes no bytes. The reader consumes none either and resets the object to defaults, so a
// condition carries no data in the archive.
bool CConditionParam::Serialize(ArchiveWriter&) const { return true; }

void CStopSet::Serialize(ArchiveReader& ar) {
  // The fields are read in exactly the order the writer below emits them, and the two must change
  // together.
  ar.I32();  // tag, not compared
  first = ar.I32();
  second = ar.I32();
  targetOn = ar.I32();
  targetRate = ar.F32();
  maxLossOn = ar.I32();
  maxLossRate = ar.F32();
  lossOverDaysOn = ar.I32();
  lossOverDaysBars = ar.I32();
  lossOverDaysRate = ar.F32();
  sidewaysOn = ar.I32();
  sidewaysBars = ar.I32();
  sidewaysRate = ar.F32();
}

bool CStopSet::Serialize(ArchiveWriter& ar) const {
  ar.I32(kClassTag);
  ar.I32(first);
  ar.I32(second);
  ar.I32(targetOn);
  ar.F32(targetRate);
  ar.I32(maxLossOn);
  ar.F32(maxLossRate);
  ar.I32(lossOverDaysOn);
  ar.I32(lossOverDaysBars);
  ar.F32(lossOverDaysRate);
  ar.I32(sidewaysOn);
  ar.I32(sidewaysBars);
  ar.F32(sidewaysRate);
  return true;
}

// Compares every stored field except the tag. The rates use float ==, so a NaN rate never compares
// equal.
bool CStopSet::SameValues(const CStopSet& o) const {
  return first == o.first && second == o.second && targetOn == o.targetOn && targetRate == o.targetRate &&
         maxLossOn == o.maxLossOn && maxLossRate == o.maxLossRate && lossOverDaysOn == o.lossOverDaysOn &&
         lossOverDaysBars == o.lossOverDaysBars && lossOverDaysRate == o.lossOverDaysRate &&
         sidewaysOn == o.sidewaysOn && sidewaysBars == o.sidewaysBars && sidewaysRate == o.sidewaysRate;
}

// ---- CFormula ----

void CFormula::Serialize(ArchiveReader& ar) {
  // The order of fields must mirror the writer's order below field for field.
  name = ar.Text();

  std::string plain;
  ReadPacked(ar, plain);
  if (!ar.ok()) return;
  // The unpacked bytes must split into whole 8-byte instructions, or the archive fails.
  if (!DecodeInstructions(plain, code)) {
    ar.Fail();
    return;
  }
  ReadPacked(ar, blockList);
  if (!ar.ok()) return;

  // A hash of 0 means the source was stored as plain text.
  passwordHash = ar.I32();
  int32_t sourceSize = ar.I32();
  if (!ar.ok()) return;
  if (sourceSize < 0) {
    ar.Fail();
    return;
  }
  std::string_view stored = ar.Bytes(static_cast<size_t>(sourceSize));
  source = passwordHash != 0 ? ScrambleSource(stored, passwordHash) : std::string(stored);

  references.clear();
  // The minimum element sizes count at least one byte per text field. A reference has two texts,
  // which gives 2. An output line has a name plus 2+2+4 bytes, which gives 9. A parameter has a
  // name plus four floats, which gives 17.
  int32_t n = ReadCount(ar, 2, std::numeric_limits<int32_t>::max());
  for (int32_t i = 0; i < n && ar.ok(); ++i) {
    FormulaReference ref;
    ref.name = ar.Text();
    ref.line = ar.Text();
    references.push_back(std::move(ref));
  }

  outputs.clear();
  n = ReadCount(ar, 9, std::numeric_limits<int32_t>::max());
  for (int32_t i = 0; i < n && ar.ok(); ++i) {
    OutputLineDef line;
    line.name = ar.Text();
    line.style = ar.I16();
    line.thickness = ar.I16();
    line.colour = ar.I32();
    if (line.colour == 0) line.colour = -1;  // 0 was never a chosen colour
    outputs.push_back(std::move(line));
  }

  intermediateNames = ar.Text();

  // The cap keeps every index below kMaxFormulaParams. After a failure paramCount is 0.
  paramCount = ReadCount(ar, 17, kMaxFormulaParams);
  // Both arrays are reset, so slots at or past paramCount hold defaults rather than stale values.
  paramNames = {};
  params = {};
  for (int32_t i = 0; i < paramCount && ar.ok(); ++i) {
    paramNames[i] = ar.Text();
    params[i].defaultValue = ar.F32();
    params[i].maximum = ar.F32();
    params[i].minimum = ar.F32();
    params[i].step = ar.F32();
  }

  paramGuide = ar.Text();
  usageNote = ar.Text();
  description = ar.Text();
  groupName = ar.Text();
  excludedPeriods = ar.I16();
  defaultPeriod = ar.I32();
  systemFlag = ar.I32();
  availability = ar.I16();
  stringList = ar.Text();
  if (!ar.ok()) return;
  // The class tail is read only when every shared field was read cleanly.
  ReadClassPart(ar);
}

bool CFormula::Serialize(ArchiveWriter& ar) const {
  // Both checks run before any byte is written. A later false from WritePacked comes after the
  // name is already in ar.
  if (paramCount < 0 || paramCount > kMaxFormulaParams) return false;
  if (source.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;

  ar.Text(name);
  if (!WritePacked(ar, EncodeInstructions(code))) return false;
  // An empty block list is written as a bare 0, which ReadPacked reads back as empty without
  // decompressing.
  if (blockList.empty()) {
    ar.I32(0);
  } else if (!WritePacked(ar, blockList)) {
    return false;
  }
  ar.I32(passwordHash);
  // The length written is the plain size; scrambling does not change the size.
  ar.I32(static_cast<int32_t>(source.size()));
  ar.Bytes(passwordHash != 0 ? ScrambleSource(source, passwordHash) : source);

  ar.I32(static_cast<int32_t>(references.size()));
  for (const FormulaReference& ref : references) {
    ar.Text(ref.name);
    ar.Text(ref.line);
  }
  ar.I32(static_cast<int32_t>(outputs.size()));
  for (const OutputLineDef& line : outputs) {
    ar.Text(line.name);
    WriteI16(ar, line.style);
    WriteI16(ar, line.thickness);
    ar.I32(line.colour);
  }
  ar.Text(intermediateNames);
  ar.I32(paramCount);
  for (int32_t i = 0; i < paramCount; ++i) {
    ar.Text(paramNames[i]);
    ar.F32(params[i].defaultValue);
    ar.F32(params[i].maximum);
    ar.F32(params[i].minimum);
    ar.F32(params[i].step);
  }
  ar.Text(paramGuide);
  ar.Text(usageNote);
  ar.Text(description);
  ar.Text(groupName);
  WriteI16(ar, excludedPeriods);
  ar.I32(defaultPeriod);
  ar.I32(systemFlag);
  WriteI16(ar, availability);
  ar.Text(stringList);
  return WriteClassPart(ar);
}

// Copies the shared fields but leaves inCommonList alone. The subclass Assign methods call this
// only after checking the dynamic type.
void CFormula::AssignCommon(const CFormula& other) {
  kind = other.kind;
  name = other.name;
  description = other.description;
  passwordHash = other.passwordHash;
  source = other.source;
  stringList = other.stringList;
  intermediateNames = other.intermediateNames;
  blockList = other.blockList;
  paramCount = other.paramCount;
  paramNames = other.paramNames;
  params = other.params;
  paramGuide = other.paramGuide;
  usageNote = other.usageNote;
  groupName = other.groupName;
  systemFlag = other.systemFlag;
  availability = other.availability;
  excludedPeriods = other.excludedPeriods;
  defaultPeriod = other.defaultPeriod;
  code = other.code;
  outputs = other.outputs;
  references = other.references;
}

// The base form accepts a formula of any class and copies only the shared part.
bool CFormula::Assign(const CFormula& other) {
  AssignCommon(other);
  return true;
}

// ---- the four classes ----

void CIndicator::ReadClassPart(ArchiveReader& ar) {
  ar.I32();  // tag
  mainChartOverlay = ar.I32();
  referenceLines.clear();
  // Each reference line is one 4-byte float.
  int32_t n = ReadCount(ar, 4, kMaxReferenceLines);
  for (int32_t i = 0; i < n && ar.ok(); ++i) referenceLines.push_back(ar.F32());
  buySignal = ar.I32();
  buyCondition = CConditionParam();
  // The condition is reset first, so a record with buySignal 0 cannot keep a stale condition.
  if (buySignal != 0) buyCondition.Serialize(ar);
}

bool CIndicator::WriteClassPart(ArchiveWriter& ar) const {
  // Refuses to write more lines than ReadCount would accept on reading.
  if (referenceLines.size() > static_cast<size_t>(kMaxReferenceLines)) return false;
  ar.I32(kClassTag);
  ar.I32(mainChartOverlay);
  ar.I32(static_cast<int32_t>(referenceLines.size()));
  for (float v : referenceLines) ar.F32(v);
  ar.I32(buySignal);
  return buySignal == 0 || buyCondition.Serialize(ar);
}

bool CIndicator::Assign(const CFormula& other) {
  // A formula of another class returns false and leaves this object unchanged.
  const auto* o = dynamic_cast<const CIndicator*>(&other);
  if (!o) return false;
  AssignCommon(*o);
  mainChartOverlay = o->mainChartOverlay;
  referenceLines = o->referenceLines;
  buySignal = o->buySignal;
  buyCondition = o->buyCondition;
  return true;
}

std::unique_ptr<CFormula> CIndicator::Clone() const { return CloneAs(*this); }

// Explorations and candle forms carry only the tag in their tails.
void CExploration::ReadClassPart(ArchiveReader& ar) { ar.I32(); }
bool CExploration::WriteClassPart(ArchiveWriter& ar) const {
  ar.I32(kClassTag);
  return true;
}
bool CExploration::Assign(const CFormula& other) {
  const auto* o = dynamic_cast<const CExploration*>(&other);
  if (!o) return false;
  AssignCommon(*o);
  return true;
}
std::unique_ptr<CFormula> CExploration::Clone() const { return CloneAs(*this); }

void CCandlesForm::ReadClassPart(ArchiveReader& ar) { ar.I32(); }
bool CCandlesForm::WriteClassPart(ArchiveWriter& ar) const {
  ar.I32(kClassTag);
  return true;
}
bool CCandlesForm::Assign(const CFormula& other) {
  const auto* o = dynamic_cast<const CCandlesForm*>(&other);
  if (!o) return false;
  AssignCommon(*o);
  return true;
}
std::unique_ptr<CFormula> CCandlesForm::Clone() const { return CloneAs(*this); }

void CTradeSystem::ReadClassPart(ArchiveReader& ar) {
  ar.I32();  // tag
  // The four price kinds and colours are stored as interleaved pairs.
  for (size_t i = 0; i < 4; ++i) {
    entryPriceKind[i] = ar.I32();
    signalColour[i] = ar.I32();
  }
  stops.Serialize(ar);
}

bool CTradeSystem::WriteClassPart(ArchiveWriter& ar) const {
  ar.I32(kClassTag);
  for (size_t i = 0; i < 4; ++i) {
    ar.I32(entryPriceKind[i]);
    ar.I32(signalColour[i]);
  }
  return stops.Serialize(ar);
}

bool CTradeSystem::Assign(const CFormula& other) {
  const auto* o = dynamic_cast<const CTradeSystem*>(&other);
  if (!o) return false;
  AssignCommon(*o);
  // selectedSignal is copied here, but WriteClassPart does not write it.
  selectedSignal = o->selectedSignal;
  entryPriceKind = o->entryPriceKind;
  signalColour = o->signalColour;
  stops = o->stops;
  return true;
}

std::unique_ptr<CFormula> CTradeSystem::Clone() const { return CloneAs(*this); }

// Maps a kind to a new empty formula of that class; any other kind gives nullptr.
std::unique_ptr<CFormula> CreateFormula(int32_t kind) {
  switch (kind) {
    case kFormulaIndicator: return std::make_unique<CIndicator>();
    case kFormulaExploration: return std::make_unique<CExploration>();
    case kFormulaTradeSystem: return std::make_unique<CTradeSystem>();
    case kFormulaCandlesForm: return std::make_unique<CCandlesForm>();
    default: return nullptr;
  }
}

// Compares the name with each formula kind's ClassName, then with the three other classes. Unknown
// names give nullptr.
std::unique_ptr<CBaseObject> CreateObject(std::string_view className) {
  for (int32_t k = 0; k < kFormulaKindCount; ++k) {
    std::unique_ptr<CFormula> f = CreateFormula(k);
    if (className == f->ClassName()) return f;
  }
  if (className == "CFormulaType") return std::make_unique<CFormulaType>();
  if (className == "CStopSet") return std::make_unique<CStopSet>();
  if (className == "CConditionParam") return std::make_unique<CConditionParam>();
  return nullptr;
}

// ---- CFormulaType ----

CFormula* CFormulaType::Formula(size_t index) const { return dynamic_cast<CFormula*>(GetAt(index)); }

void CFormulaType::Serialize(ArchiveReader& ar) {
  ar.I32();  // tag
  int32_t k = ar.I32();
  // A bad kind fails ar, so the loop below never runs and CreateFormula never sees that kind.
  if (ar.ok() && (k < 0 || k >= kFormulaKindCount)) ar.Fail();
  int32_t n = ReadCount(ar, 1, std::numeric_limits<int32_t>::max());
  std::vector<std::unique_ptr<CFormula>> read;
  for (int32_t i = 0; i < n && ar.ok(); ++i) {
    std::unique_ptr<CFormula> f = CreateFormula(k);
    f->Serialize(ar);
    read.push_back(std::move(f));
  }
  // Contents are replaced only after the whole list was read. On failure the old formulas, kind
  // and groupName stay as they were.
  if (!ar.ok()) return;
  kind = k;
  groupName = FormulaGroupName(k);
  RemoveAll();
  for (auto& f : read) Add(std::move(f));
}

bool CFormulaType::Serialize(ArchiveWriter& ar) const {
  ar.I32(kClassTag);
  ar.I32(kind);
  ar.I32(static_cast<int32_t>(GetSize()));
  for (size_t i = 0; i < GetSize(); ++i) {
    const CFormula* f = Formula(i);
    // Stops at the first element that is not a CFormula or fails to write; earlier formulas are
    // already in ar.
    if (!f || !f->Serialize(ar)) return false;
  }
  return true;
}

}  // namespace hx
