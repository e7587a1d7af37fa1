#pragma once
// The condition objects of condition selection: one test on one formula (or
// on a financial value), groups of them, and the combined condition made of
// groups. Their stored records keep the structure only: the tests of the
// conditions are not kept and read back with their initial values.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/archive.h"
#include "formula/formula_objects.h"

namespace hx {

class FormulaStore;

// Condition kinds beyond the formula kinds 0..3.
constexpr int32_t kConditionFinance = 5;
constexpr int32_t kConditionCombined = 4;  // a combined condition's own kind
// A condition count or group count above these is refused when reading.
constexpr int32_t kMaxStoredConditions = 4096;
constexpr int32_t kMaxStoredGroups = 4096;

// One condition: a formula with its period, parameter values and test, or a
// financial field with its test (kind 5; the test's line is unused there).
class CCondition : public CBaseObject {
 public:
  int32_t kind = -1;  // 0..3 formula kinds, 5 financial
  const CFormula* formula = nullptr;  // linked by kind and name; not owned
  std::string formulaName;            // GBK, as the store keeps it
  int32_t period = 10;                // AnalysisPeriod
  int32_t paramCount = 0;
  std::array<float, kMaxFormulaParams> params{};
  CConditionParam test;
  int32_t financeField = 0;  // kind 5: index into the instrument's financial values

  const char* ClassName() const override { return "CCondition"; }
  // The record is empty: reading resets to the initial values.
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;
  void CopyFrom(const CCondition& o);
};

// Base of the condition containers.
class CExplCondition : public CBaseArray {};

// Conditions that must all hold (allHold 1) or of which one must hold (0).
// from/to: the bars-back window; 0,0 means none (see ConditionEvaluator).
class CConditionGroup : public CExplCondition {
 public:
  std::string name;  // GBK
  int32_t allHold = 1;
  int32_t from = 0;
  int32_t to = 0;

  const char* ClassName() const override { return "CConditionGroup"; }
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;

  size_t Count() const { return GetSize(); }
  // Null outside 0..Count()-1.
  CCondition* ConditionAt(size_t i) const { return dynamic_cast<CCondition*>(GetAt(i)); }
  CCondition& AddCondition(std::unique_ptr<CCondition> c = std::make_unique<CCondition>());
  std::unique_ptr<CConditionGroup> Clone() const;
};

// Groups in order; the whole thing a scan or a chart evaluates.
class CCombineCondition : public CExplCondition {
 public:
  std::string name = "\xd7\xe9\xba\xcf\xcc\xf5\xbc\xfe\x31";  // "组合条件1" (GBK)
  int32_t setting = 1;
  int32_t kind = kConditionCombined;  // not stored

  CCombineCondition() = default;
  CCombineCondition(const CCombineCondition& o) { *this = o; }
  CCombineCondition& operator=(const CCombineCondition& o);

  const char* ClassName() const override { return "CCombineCondition"; }
  // Reading fails the reader on a negative or oversized count or a
  // truncated record and leaves what was read so far.
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;

  size_t Count() const { return GetSize(); }
  CConditionGroup* GroupAt(size_t i) const { return dynamic_cast<CConditionGroup*>(GetAt(i)); }
  CConditionGroup& AddGroup(std::unique_ptr<CConditionGroup> g = std::make_unique<CConditionGroup>());

  // Points every condition of kind 0..3 at the store's formula of that kind
  // and name (null when the store has none).
  void LinkFormulas(const FormulaStore& store);
};

// A single condition as a combined condition: one all-hold group, bars back
// 0 to 0; its kind is the condition's kind.
CCombineCondition SingleCondition(const CCondition& c);

// A condition on an instrument's basic financial texts; kept, not evaluated.
// Stored as int32 tag, text name, int32 count, the texts.
class CExplF10Conditon : public CExplCondition {
 public:
  std::string name;
  std::vector<std::string> texts;

  const char* ClassName() const override { return "CExplF10Conditon"; }
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;
};

}  // namespace hx
