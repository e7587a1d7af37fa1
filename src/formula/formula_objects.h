#pragma once
// The formula object family as kept in the formula files: every object reads
// and writes its own record through the archive codec, field by field.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/archive.h"

namespace hx {

// Formula kinds: the kind field, the record kind in files, the store's group.
enum FormulaKind : int32_t {
  kFormulaIndicator = 0,
  kFormulaExploration = 1,
  kFormulaTradeSystem = 2,
  kFormulaCandlesForm = 3,
  kFormulaKindCount = 4,
};

// "技术指标", "条件选股", "交易系统", "变色K线" (GBK); empty outside 0..3.
std::string FormulaGroupName(int32_t kind);

constexpr int32_t kMaxFormulaParams = 16;
constexpr int32_t kMaxReferenceLines = 7;
// The LZHUF working buffer bounds both the coded and the plain bytes.
constexpr size_t kMaxPackedBytes = 65536;
constexpr size_t kMaxStoredInstructions = kMaxPackedBytes / 8;

// One instruction of the compiled form: opcode and four operand bytes whose
// meaning depends on the opcode (float32, int32 or single bytes).
struct FormulaInstruction {
  int32_t opcode = 0;
  std::array<uint8_t, 4> operand{};

  static FormulaInstruction WithFloat(int32_t opcode, float value);
  static FormulaInstruction WithInt(int32_t opcode, int32_t value);
  static FormulaInstruction WithBytes(int32_t opcode, uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0);
  float OperandFloat() const;
  int32_t OperandInt() const;

  bool operator==(const FormulaInstruction&) const = default;
};

// 8 bytes per instruction: int32 opcode, then the operand bytes as they are.
std::string EncodeInstructions(const std::vector<FormulaInstruction>& code);
// False when the size is not a whole number of instructions.
bool DecodeInstructions(std::string_view bytes, std::vector<FormulaInstruction>& code);

struct OutputLineDef {
  std::string name;
  int16_t style = 1;
  int16_t thickness = 0;
  int32_t colour = -1;  // RGB, red in the low byte; -1 automatic

  bool operator==(const OutputLineDef&) const = default;
};

struct FormulaReference {
  std::string name;  // referenced formula, instrument code or library
  std::string line;  // line, field or function name

  bool operator==(const FormulaReference&) const = default;
};

struct FormulaParam {
  float defaultValue = 0.0f;
  float minimum = 0.0f;
  float maximum = 0.0f;
  float step = 0.0f;

  bool operator==(const FormulaParam&) const = default;
};

// Hash of a formula password: the first 45 bytes, each added as a signed
// byte after an 8-bit left rotation. 0 means "no password", so a caller that
// sets a password must not accept one whose hash comes out 0.
constexpr uint32_t kPasswordHashStart = 0x1F2E3D4Cu;
int32_t PasswordHash(std::string_view password);
// XOR with the hash bytes, least significant first, cycling every 4 bytes;
// applying it twice restores the text.
std::string ScrambleSource(std::string_view text, int32_t hash);

class CBaseObject {
 public:
  virtual ~CBaseObject() = default;
  virtual const char* ClassName() const = 0;
  // Reading marks the reader failed on malformed or out-of-range data.
  virtual void Serialize(ArchiveReader& ar) = 0;
  // False when the object cannot be written in a form the reader accepts.
  virtual bool Serialize(ArchiveWriter& ar) const = 0;
};

// Run-time creation by class name ("CIndicator", "CStopSet", ...); null for
// a name that is not one of ours.
std::unique_ptr<CBaseObject> CreateObject(std::string_view className);

// Owning array: removing an element destroys it.
class CBaseArray : public CBaseObject {
 public:
  size_t GetSize() const { return items_.size(); }
  // Null outside 0..size-1.
  CBaseObject* GetAt(size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }
  size_t Add(std::unique_ptr<CBaseObject> object);
  // An index past the end appends.
  void InsertAt(size_t index, std::unique_ptr<CBaseObject> object);
  bool RemoveAt(size_t index);
  bool Remove(const CBaseObject* object);
  void RemoveAll() { items_.clear(); }
  // Index of the object, or -1.
  int64_t Find(const CBaseObject* object) const;

 private:
  std::vector<std::unique_ptr<CBaseObject>> items_;
};

// The test of one formula output in a condition. Its stored record is empty:
// a condition is kept by its presence only and reads back with these values.
class CConditionParam : public CBaseObject {
 public:
  int32_t line = 0;
  int32_t op = 0;
  int32_t value1IsLine = 0;
  uint32_t value1 = 0;  // float32 bits, or a line index when value1IsLine
  int32_t value2IsLine = 0;
  uint32_t value2 = 0x41200000u;  // 10.0f

  const char* ClassName() const override { return "CConditionParam"; }
  void Serialize(ArchiveReader&) override;
  bool Serialize(ArchiveWriter&) const override;
};

// Stop settings of a trade system (the trade-system test reads them).
class CStopSet : public CBaseObject {
 public:
  int32_t first = 0;   // stored only
  int32_t second = 20; // stored only
  int32_t targetOn = 0;
  float targetRate = 0.10f;
  int32_t maxLossOn = 0;
  float maxLossRate = 0.081f;
  int32_t lossOverDaysOn = 0;
  int32_t lossOverDaysBars = 4;
  float lossOverDaysRate = 0.081f;
  int32_t sidewaysOn = 0;
  int32_t sidewaysBars = 20;
  float sidewaysRate = 0.051f;

  const char* ClassName() const override { return "CStopSet"; }
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;
  bool SameValues(const CStopSet& o) const;
};

class CFormula : public CBaseObject {
 public:
  int32_t kind = kFormulaIndicator;
  std::string name;
  std::string description;
  int32_t passwordHash = 0;
  std::string source;  // plain text in memory; empty for a fully encrypted formula
  std::string stringList;
  std::string intermediateNames;
  std::string blockList;
  int32_t paramCount = 0;
  std::array<std::string, kMaxFormulaParams> paramNames;
  std::array<FormulaParam, kMaxFormulaParams> params{};
  std::string paramGuide;
  std::string usageNote;
  std::string groupName;
  int32_t systemFlag = 0;
  int16_t availability = 0;
  int16_t excludedPeriods = 0;
  int32_t defaultPeriod = 10;
  std::vector<FormulaInstruction> code;
  std::vector<OutputLineDef> outputs;
  std::vector<FormulaReference> references;
  bool inCommonList = false;  // store state, not stored in files

  // The record without the kind prefix: the common part, then the class part.
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;

  // Copies every field of a formula of the same class (false for another
  // class). The common-list mark stays: it belongs to the store's lists,
  // which keep pointing at this object.
  virtual bool Assign(const CFormula& other);
  virtual std::unique_ptr<CFormula> Clone() const = 0;

  bool IsSystem() const { return systemFlag != 0; }
  bool HasPassword() const { return passwordHash != 0; }
  bool CheckPassword(std::string_view password) const { return PasswordHash(password) == passwordHash; }
  // Compiled code without source text: cannot be edited.
  bool IsFullyEncrypted() const { return source.empty() && !code.empty(); }

 protected:
  explicit CFormula(int32_t k) : kind(k) {}
  virtual void ReadClassPart(ArchiveReader& ar) = 0;
  virtual bool WriteClassPart(ArchiveWriter& ar) const = 0;
  void AssignCommon(const CFormula& other);
};

class CIndicator : public CFormula {
 public:
  CIndicator() : CFormula(kFormulaIndicator) {}
  int32_t mainChartOverlay = 0;
  std::vector<float> referenceLines;  // at most 7
  int32_t buySignal = 0;              // nonzero: buyCondition applies
  CConditionParam buyCondition;

  const char* ClassName() const override { return "CIndicator"; }
  bool Assign(const CFormula& other) override;
  std::unique_ptr<CFormula> Clone() const override;

 protected:
  void ReadClassPart(ArchiveReader& ar) override;
  bool WriteClassPart(ArchiveWriter& ar) const override;
};

class CExploration : public CFormula {
 public:
  CExploration() : CFormula(kFormulaExploration) {}
  const char* ClassName() const override { return "CExploration"; }
  bool Assign(const CFormula& other) override;
  std::unique_ptr<CFormula> Clone() const override;

 protected:
  void ReadClassPart(ArchiveReader& ar) override;
  bool WriteClassPart(ArchiveWriter& ar) const override;
};

class CTradeSystem : public CFormula {
 public:
  CTradeSystem() : CFormula(kFormulaTradeSystem) {}
  int32_t selectedSignal = 0;  // not stored
  // ENTERLONG, EXITLONG, ENTERSHORT, EXITSHORT
  std::array<int32_t, 4> entryPriceKind{5, 5, 5, 5};
  std::array<int32_t, 4> signalColour{0x0000FF, 0x00FF00, 0xFF00FF, 0xFF0000};
  CStopSet stops;

  const char* ClassName() const override { return "CTradeSystem"; }
  bool Assign(const CFormula& other) override;
  std::unique_ptr<CFormula> Clone() const override;

 protected:
  void ReadClassPart(ArchiveReader& ar) override;
  bool WriteClassPart(ArchiveWriter& ar) const override;
};

class CCandlesForm : public CFormula {
 public:
  CCandlesForm() : CFormula(kFormulaCandlesForm) {}
  const char* ClassName() const override { return "CCandlesForm"; }
  bool Assign(const CFormula& other) override;
  std::unique_ptr<CFormula> Clone() const override;

 protected:
  void ReadClassPart(ArchiveReader& ar) override;
  bool WriteClassPart(ArchiveWriter& ar) const override;
};

// A new formula of the kind's class; null outside 0..3.
std::unique_ptr<CFormula> CreateFormula(int32_t kind);

// One group of formulas of one kind, in ascending name order.
class CFormulaType : public CBaseArray {
 public:
  int32_t kind = 0;
  std::string groupName;

  CFormulaType() = default;
  explicit CFormulaType(int32_t k) : kind(k), groupName(FormulaGroupName(k)) {}

  // Null outside the range or for an element that is not a formula.
  CFormula* Formula(size_t index) const;
  const char* ClassName() const override { return "CFormulaType"; }
  // The group record: tag, kind, count and the records without kind prefix.
  // Reading replaces the contents only when the whole record is sound.
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;
};

}  // namespace hx
