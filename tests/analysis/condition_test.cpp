/*
 * Checks that a combined condition writes and reads a fixed byte layout: tag, name, setting and
 * group count, then each group with its own tag, name, all-hold flag, range and condition count.
 * It also checks that reading rejects bad counts and cut-off input, that LinkFormulas attaches
 * formulas by kind and name, and that the text helpers render single conditions, groups and the
 * whole numbered list.
 */
#include "analysis/condition.h"

#include <gtest/gtest.h>

#include <string>

#include "analysis/condition_formulas.h"
#include "analysis/condition_text.h"
#include "base/gbk.h"
#include "formula/formula_store.h"

namespace hx {
namespace {

using test_conditions::Compiled;
using test_conditions::Indicator;
using test_conditions::Owned;

// Writes v as four bytes, least significant first, so I32(256) is 00 01 00 00; a negative v goes
// through uint32_t, so I32(-1) is four 0xFF bytes.
std::string I32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}
// A short archive text: one length byte, then the bytes.
std::string Text(const std::string& t) { return std::string(1, static_cast<char>(t.size())) + t; }

// tag, name, all-hold, from, to, condition count (the conditions' records are empty).
std::string GroupBytes(const std::string& name, int32_t allHold, int32_t from, int32_t to, int32_t count) {
  return I32(256) + Text(name) + I32(allHold) + I32(from) + I32(to) + I32(count);
}

TEST(ConditionStoredForm, WritesTheLayoutOfGroupsAndCombinedConditions) {
  CCombineCondition cc;
  cc.name = "AB";
  cc.setting = 1;
  CConditionGroup& g1 = cc.AddGroup();
  g1.name = "G";
  g1.AddCondition();
  g1.AddCondition();
  CConditionGroup& g2 = cc.AddGroup();
  g2.allHold = 0;
  g2.from = 2;
  g2.to = 7;
  ArchiveWriter w;
  ASSERT_TRUE(cc.Serialize(w));
  // g1 never sets allHold, from or to, so the 1, 0 and 0 expected in its record are the values
  // AddGroup starts a group with.
  const std::string expected = I32(256) + Text("AB") + I32(1) + I32(2) + GroupBytes("G", 1, 0, 0, 2) +
                               GroupBytes("", 0, 2, 7, 0);
  EXPECT_EQ(w.data(), expected);
}

TEST(ConditionStoredForm, ReadsConditionsWithTheirInitialValues) {
  // The group's two conditions add no bytes of their own, so a correct reader consumes exactly
  // these bytes and stops at the end.
  const std::string bytes = I32(256) + Text("XY") + I32(3) + I32(1) + GroupBytes("G", 0, 1, 4, 2);
  ArchiveReader r(bytes);
  CCombineCondition cc;
  cc.Serialize(r);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(cc.name, "XY");
  EXPECT_EQ(cc.setting, 3);
  EXPECT_EQ(cc.kind, kConditionCombined);
  ASSERT_EQ(cc.Count(), 1u);
  const CConditionGroup& g = *cc.GroupAt(0);
  EXPECT_EQ(g.name, "G");
  EXPECT_EQ(g.allHold, 0);
  EXPECT_EQ(g.from, 1);
  EXPECT_EQ(g.to, 4);
  ASSERT_EQ(g.Count(), 2u);
  // A condition read from an empty record keeps its starting values: kind -1, period 10, no
  // formula, op 0 and value2 equal to Bits(10.0f).
  const CCondition& c = *g.ConditionAt(1);
  EXPECT_EQ(c.kind, -1);
  EXPECT_EQ(c.period, 10);
  EXPECT_EQ(c.formula, nullptr);
  EXPECT_EQ(c.test.op, 0);
  EXPECT_EQ(c.test.value2, test_conditions::Bits(10.0f));
}

TEST(ConditionStoredForm, RefusesHostileCountsAndTruncatedRecords) {
  const std::string head = I32(256) + Text("N") + I32(1);
  // The head is 10 bytes (tag 4, name 2, setting 4), so the substr(0, 20) case ends right after
  // the group's tag and name, before its all-hold field, and the last case is too short even for a
  // tag. Every case must leave the reader failed with at most one group built, so a huge count
  // never turns into that many groups.
  const std::string cases[] = {
      head + I32(-1),
      head + I32(0x7FFFFFFF),
      head + I32(1) + GroupBytes("G", 1, 0, 0, 0x7FFFFFFF),
      head + I32(1) + GroupBytes("G", 1, 0, 0, -5),
      head + I32(2) + GroupBytes("G", 1, 0, 0, 1),  // the second group is missing
      (head + I32(1) + GroupBytes("G", 1, 0, 0, 1)).substr(0, 20),
      std::string("\x00\x01", 2),
  };
  for (const std::string& bytes : cases) {
    ArchiveReader r(bytes);
    CCombineCondition cc;
    cc.Serialize(r);
    EXPECT_FALSE(r.ok()) << bytes.size();
    EXPECT_LE(cc.Count(), 1u);
  }
}

TEST(ConditionStoredForm, LinksConditionsToTheStoresFormulaOfTheirKindAndName) {
  FormulaStore store;
  CFormula* macd = store.Insert(Compiled<CIndicator>("MACD", "DIF:C; DEA:O;"), kFormulaIndicator, false);
  ASSERT_NE(macd, nullptr);
  CCombineCondition cc;
  CConditionGroup& g = cc.AddGroup();
  CCondition& found = g.AddCondition();
  found.kind = kFormulaIndicator;
  found.formulaName = "MACD";
  CCondition& wrongKind = g.AddCondition();
  wrongKind.kind = kFormulaExploration;
  wrongKind.formulaName = "MACD";
  // Matching needs both kind and name: the exploration condition named MACD finds nothing because
  // MACD was inserted as an indicator.
  cc.LinkFormulas(store);
  EXPECT_EQ(found.formula, macd);
  EXPECT_EQ(wrongKind.formula, nullptr);
  // A copy keeps the links and its own conditions.
  CCombineCondition copy = cc;
  // The copy shares the formula pointer but holds conditions of its own, so their addresses
  // differ.
  EXPECT_EQ(copy.GroupAt(0)->ConditionAt(0)->formula, macd);
  EXPECT_NE(copy.GroupAt(0)->ConditionAt(0), cc.GroupAt(0)->ConditionAt(0));
}

TEST(ConditionText, DescribesConditionsByKind) {
  auto macd = Compiled<CIndicator>("MACD", "DIF:C; DEA:O; C-O;");
  macd->paramCount = 0;
  CCondition cross = Indicator(macd.get(), 0, 4, 1, 10, 1);
  cross.paramCount = 3;
  cross.params = {12, 26, 9};
  // The condition's own paramCount and values print as (12,26,9) even though the formula's
  // paramCount is 0.
  EXPECT_EQ(ConditionDescription(cross), "(日线)技术指标:MACD(12,26,9)指标线DIF上穿DEA");
  CCondition unnamed = Indicator(macd.get(), 2, 3, -0.5f, 1000);
  unnamed.period = 5;
  // The formula's third line has no name, so it is described by position, and a period of 5
  // changes the prefix from (日线) to (5分钟).
  EXPECT_EQ(ConditionDescription(unnamed), "(5分钟)技术指标:MACD第3条指标线介于-0.5与1000之间");
  CCondition hold = Indicator(macd.get(), 1, 6, 3, 0);
  EXPECT_EQ(ConditionDescription(hold), "(日线)技术指标:MACD指标线DEA维持3周期后上穿0");
  EXPECT_EQ(ConditionDescription(Indicator(macd.get(), 0, 7, 2, 1, 0, 1)),
            "(日线)技术指标:MACD指标线DIF保持2周期后下破DEA");

  auto expl = Compiled<CExploration>("UP", "C>O;");
  expl->description = Utf8ToGbk("阳线");
  CCondition e;
  e.kind = kFormulaExploration;
  e.formula = expl.get();
  e.formulaName = "UP";
  EXPECT_EQ(ConditionDescription(e), "(日线)条件选股:UP(阳线)");

  auto sys = Compiled<CTradeSystem>("TS", "ENTERLONG:C>O; EXITLONG:C<O;");
  CCondition t;
  t.kind = kFormulaTradeSystem;
  t.formula = sys.get();
  t.formulaName = "TS";
  EXPECT_EQ(ConditionDescription(t), "(日线)交易系统:TS任意交易信号");
  t.test.line = 2;
  EXPECT_EQ(ConditionDescription(t), "(日线)交易系统:TS(多头卖出)");

  CCondition fin;
  fin.kind = kConditionFinance;
  fin.financeField = 32;
  fin.test.op = 0;
  fin.test.value1 = test_conditions::Bits(0.25f);
  EXPECT_EQ(ConditionDescription(fin), "财务数据:每股收益大于0.25");
  EXPECT_EQ(FinanceFieldName(0), "总股本(万股)");
  EXPECT_EQ(FinanceFieldName(36), "净资收益率");
  // Field names exist for 0 through 37 and stop at 38.
  EXPECT_FALSE(FinanceFieldName(37).empty());
  EXPECT_TRUE(FinanceFieldName(38).empty());
}

TEST(ConditionText, DescribesGroupsAndCombinedConditions) {
  auto f = Compiled<CIndicator>("L", "X:C;");
  CCombineCondition cc;
  CConditionGroup& g1 = cc.AddGroup();
  g1.AddCondition(Owned(Indicator(f.get(), 0, 0, 1)));
  g1.AddCondition(Owned(Indicator(f.get(), 0, 1, 2)));
  CConditionGroup& g2 = cc.AddGroup();
  g2.allHold = 0;
  g2.to = 5;
  g2.AddCondition(Owned(Indicator(f.get(), 0, 2, 3)));
  EXPECT_EQ(GroupDescription(g1), "下列条件同时成立");
  // The one-of group with to = 5 gets the 0-5 day window before its phrase, while the all-hold
  // group without a range gets the phrase alone.
  EXPECT_EQ(GroupDescription(g2), "向前0-5天之间 下列条件之一成立");
  // Groups are numbered 1., 2. and conditions n.m with a two-space indent; lines end in \r\n and
  // every group, the last one included, is followed by an empty line.
  EXPECT_EQ(CombineDescription(cc),
            "1.下列条件同时成立\r\n"
            "  1.1 (日线)技术指标:L指标线X大于1\r\n"
            "  1.2 (日线)技术指标:L指标线X小于2\r\n"
            "\r\n"
            "2.向前0-5天之间 下列条件之一成立\r\n"
            "  2.1 (日线)技术指标:L指标线X等于3\r\n"
            "\r\n");
}

}  // namespace
}  // namespace hx
