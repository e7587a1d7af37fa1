/*
 * Reads and writes the stored form of combined conditions: a CCombineCondition owns groups, each
 * group owns CCondition entries, and CExplF10Conditon keeps a list of texts. Every form starts
 * with the int32 tag 256, which the writers emit and the readers skip without checking. Every
 * count that is read passes through ReadBoundedCount, so a damaged count fails the reader instead
 * of allocating. A single condition stores nothing, so its fields come back as defaults; only
 * CopyFrom, Clone and SingleCondition carry them over, and LinkFormulas rebinds formula pointers
 * by name.
 */
#include "analysis/condition.h"

#include "formula/formula_store.h"

namespace hx {
namespace {

constexpr int32_t kTag = 256;

// An int32 count in 0..max that the remaining bytes can hold at
// minBytes each; anything else fails the reader.
int32_t ReadBoundedCount(ArchiveReader& ar, int32_t max, size_t minBytes) {
  const int32_t n = ar.I32();
  if (!ar.ok()) return 0;
  // With 100 bytes left and minBytes 21, a count of 5 fails because 100 / 21 is 4; with minBytes
  // 0, only the cap applies.
  if (n < 0 || n > max || (minBytes > 0 && static_cast<size_t>(n) > ar.remaining() / minBytes)) {
    ar.Fail();
    return 0;
  }
  return n;
}

}  // namespace

// Reading resets every field to that of a default condition; writing adds no bytes.
void CCondition::Serialize(ArchiveReader&) { CopyFrom(CCondition()); }
bool CCondition::Serialize(ArchiveWriter&) const { return true; }

void CCondition::CopyFrom(const CCondition& o) {
  kind = o.kind;
  formula = o.formula;
  formulaName = o.formulaName;
  period = o.period;
  paramCount = o.paramCount;
  params = o.params;
  test.line = o.test.line;
  test.op = o.test.op;
  test.value1IsLine = o.test.value1IsLine;
  test.value1 = o.test.value1;
  test.value2IsLine = o.test.value2IsLine;
  test.value2 = o.test.value2;
  financeField = o.financeField;
}

CCondition& CConditionGroup::AddCondition(std::unique_ptr<CCondition> c) {
  // The reference is taken before ownership moves into the group, and it stays valid while the
  // group holds the condition.
  CCondition& ref = *c;
  Add(std::move(c));
  return ref;
}

void CConditionGroup::Serialize(ArchiveReader& ar) {
  // Earlier conditions are dropped before reading, so a failed read leaves a partly filled group.
  RemoveAll();
  ar.I32();  // tag, not compared
  name = ar.Text();
  allHold = ar.I32();
  from = ar.I32();
  to = ar.I32();
  // Condition records are empty, so only the cap bounds their count.
  const int32_t n = ReadBoundedCount(ar, kMaxStoredConditions, 0);
  for (int32_t i = 0; i < n && ar.ok(); ++i) {
    auto c = std::make_unique<CCondition>();
    c->Serialize(ar);
    Add(std::move(c));
  }
}

bool CConditionGroup::Serialize(ArchiveWriter& ar) const {
  if (Count() > static_cast<size_t>(kMaxStoredConditions)) return false;
  ar.I32(kTag);
  ar.Text(name);
  ar.I32(allHold);
  ar.I32(from);
  ar.I32(to);
  ar.I32(static_cast<int32_t>(Count()));
  for (size_t i = 0; i < Count(); ++i) {
    const CCondition* c = ConditionAt(i);
    // A null entry fails the whole write.
    if (!c || !c->Serialize(ar)) return false;
  }
  return true;
}

std::unique_ptr<CConditionGroup> CConditionGroup::Clone() const {
  auto g = std::make_unique<CConditionGroup>();
  g->name = name;
  g->allHold = allHold;
  g->from = from;
  g->to = to;
  for (size_t i = 0; i < Count(); ++i) {
    // Null entries are skipped, so a clone can hold fewer conditions than the group it was made
    // from.
    if (const CCondition* c = ConditionAt(i)) {
      auto copy = std::make_unique<CCondition>();
      copy->CopyFrom(*c);
      g->Add(std::move(copy));
    }
  }
  return g;
}

CCombineCondition& CCombineCondition::operator=(const CCombineCondition& o) {
  // Self-assignment returns at once; otherwise every group is cloned, so the copy owns separate
  // conditions.
  if (this == &o) return *this;
  RemoveAll();
  name = o.name;
  setting = o.setting;
  kind = o.kind;
  for (size_t i = 0; i < o.Count(); ++i) {
    if (const CConditionGroup* g = o.GroupAt(i)) Add(g->Clone());
  }
  return *this;
}

CConditionGroup& CCombineCondition::AddGroup(std::unique_ptr<CConditionGroup> g) {
  CConditionGroup& ref = *g;
  Add(std::move(g));
  return ref;
}

void CCombineCondition::Serialize(ArchiveReader& ar) {
  RemoveAll();
  ar.I32();  // tag, not compared
  name = ar.Text();
  setting = ar.I32();
  // A group record is at least its tag, an empty name and four int32s.
  const int32_t n = ReadBoundedCount(ar, kMaxStoredGroups, 21);
  for (int32_t i = 0; i < n && ar.ok(); ++i) {
    auto g = std::make_unique<CConditionGroup>();
    g->Serialize(ar);
    // A group that failed to read is not kept.
    if (!ar.ok()) break;
    Add(std::move(g));
  }
}

bool CCombineCondition::Serialize(ArchiveWriter& ar) const {
  if (Count() > static_cast<size_t>(kMaxStoredGroups)) return false;
  ar.I32(kTag);
  ar.Text(name);
  ar.I32(setting);
  ar.I32(static_cast<int32_t>(Count()));
  for (size_t i = 0; i < Count(); ++i) {
    const CConditionGroup* g = GroupAt(i);
    if (!g || !g->Serialize(ar)) return false;
  }
  return true;
}

void CCombineCondition::LinkFormulas(const FormulaStore& store) {
  for (size_t i = 0; i < Count(); ++i) {
    CConditionGroup* g = GroupAt(i);
    for (size_t j = 0; g && j < g->Count(); ++j) {
      CCondition* c = g->ConditionAt(j);
      // Only the formula kinds, kFormulaIndicator through kFormulaCandlesForm, are looked up by
      // name and kind; other conditions keep their pointer.
      if (c && c->kind >= kFormulaIndicator && c->kind <= kFormulaCandlesForm)
        c->formula = store.Find(c->formulaName, c->kind);
    }
  }
}

CCombineCondition SingleCondition(const CCondition& c) {
  CCombineCondition out;
  out.kind = c.kind;
  auto copy = std::make_unique<CCondition>();
  copy->CopyFrom(c);
  // The result has one group holding one copy of c, and the combination takes its kind from c.
  out.AddGroup().AddCondition(std::move(copy));
  return out;
}

void CExplF10Conditon::Serialize(ArchiveReader& ar) {
  texts.clear();
  ar.I32();  // tag, not compared
  name = ar.Text();
  const int32_t n = ReadBoundedCount(ar, kMaxStoredConditions, 1);  // a text is at least its length byte
  // The loop ends as soon as the reader fails, keeping the texts read so far.
  for (int32_t i = 0; i < n && ar.ok(); ++i) texts.push_back(ar.Text());
}

bool CExplF10Conditon::Serialize(ArchiveWriter& ar) const {
  if (texts.size() > static_cast<size_t>(kMaxStoredConditions)) return false;
  ar.I32(kTag);
  ar.Text(name);
  ar.I32(static_cast<int32_t>(texts.size()));
  for (const std::string& t : texts) ar.Text(t);
  return true;
}

}  // namespace hx
