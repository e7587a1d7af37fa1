// Quote values of an instrument: defaults, derived values and display text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "marketdata/instrument.h"
#include "marketdata/quote.h"

namespace hx {
namespace {

constexpr float kNo = -1.0e8f;

// Returns the raw bit pattern of a float so tests compare exact encodings rather than values
// within rounding; memcpy avoids pointer type-punning, and the size 4 assumes a 32-bit float.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Bits are compared instead of floats so that every defaulted slot must match one fixed encoding
// exactly, not merely a nearby value.
TEST(NewInstrument, EveryQuoteValueIsNoValueExceptTheCounters) {
  InstrumentInfo inst;
  // Ids whose default is all-zero bits; every other id below kQuoteFieldCount must hold the same
  // non-zero pattern.
  const std::set<int> zero = {3, 13, 14, 43, 44};
  for (int id = 0; id < kQuoteFieldCount; ++id) {
    SCOPED_TRACE(id);
    if (zero.count(id))
      EXPECT_EQ(Bits(inst.quote[id]), 0u);
    else
      EXPECT_EQ(Bits(inst.quote[id]), 0xCCBEBC20u);
  }
  EXPECT_EQ(inst.key, 0u);
  EXPECT_EQ(inst.indexFlag, 0);
  EXPECT_EQ(inst.quoteTime, 0);
  EXPECT_EQ(inst.decimals, 0);
  EXPECT_EQ(inst.Code(), "");
  EXPECT_EQ(inst.Name(), "");
  EXPECT_EQ(inst.Initials(), "");
  for (float f : inst.finance) EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(inst.altQuote, nullptr);
  EXPECT_EQ(inst.minutes, nullptr);
  EXPECT_TRUE(inst.ticks.empty());
  EXPECT_EQ(inst.daySeries, nullptr);
}

// Places the kind in bit 16 and above of key, with 1 in the low part; kind 2 gives key 0x20001.
InstrumentInfo OfKind(unsigned kind) {
  InstrumentInfo inst;
  inst.key = (kind << 16) | 1u;
  return inst;
}

// Kinds 1, 3 and 9 measure against the previous close and kinds 0, 2 and 4 against the previous
// settlement. For kind 1, change is 10.5 - 10 = 0.5, pct is 0.5 / 10 * 100 = 5, and amplitude is
// (10.8 - 9.9) / 10 * 100 = 9. For kind 0, change is 21 - 20 = 1, pct is 5, and amplitude is (22 -
// 19) / 20 * 100 = 15.
TEST(UpdateDerivedQuote, ChangeAgainstTheReferenceOfTheKind) {
  struct Case {
    unsigned kind;
    float prevClose, prevSettle, last, high, low;
    float change, pct, amplitude;
  };
  const Case cases[] = {
      {1, 10.0f, 20.0f, 10.5f, 10.8f, 9.9f, 0.5f, 5.0f, 9.0f},  // cash: previous close
      {3, 10.0f, 20.0f, 10.5f, 10.8f, 9.9f, 0.5f, 5.0f, 9.0f},  // any other kind: as cash
      {9, 10.0f, 20.0f, 10.5f, 10.8f, 9.9f, 0.5f, 5.0f, 9.0f},
      {0, 10.0f, 20.0f, 21.0f, 22.0f, 19.0f, 1.0f, 5.0f, 15.0f},  // previous settlement
      {2, 10.0f, 20.0f, 19.0f, 22.0f, 19.0f, -1.0f, -5.0f, 15.0f},
      {4, 10.0f, 20.0f, 21.0f, 22.0f, 19.0f, 1.0f, 5.0f, 15.0f},
      {1, 10.0f, 20.0f, 0.0f, 10.8f, 9.9f, 0.0f, 0.0f, 0.0f},  // no trade yet
      {0, 10.0f, 20.0f, 0.0f, 22.0f, 19.0f, 0.0f, 0.0f, 0.0f},
      // Only exactly 0 counts as no trade; a no-value last stays far below the mark.
      {1, 10.0f, 20.0f, kNo, kNo, kNo, kNo - 10.0f, (kNo - 10.0f) / 10.0f * 100.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " last " << c.last);
    InstrumentInfo inst = OfKind(c.kind);
    inst.quote[kFieldPrevClose] = c.prevClose;
    inst.quote[kFieldPrevSettle] = c.prevSettle;
    inst.quote[kFieldLast] = c.last;
    inst.quote[kFieldHigh] = c.high;
    inst.quote[kFieldLow] = c.low;
    // The derived slots are preset to 123, so a case passes only if UpdateDerivedQuote writes
    // them, including the zeros expected for the no-trade rows.
    inst.quote[kFieldChange] = inst.quote[kFieldChangePct] = inst.quote[kFieldAmplitude] = 123.0f;
    UpdateDerivedQuote(inst);
    // The tolerance is an absolute 1e-4 for small expectations and a relative 1e-6 for huge ones
    // like the kNo row, where float rounding grows with magnitude.
    auto near = [](float got, float want) { EXPECT_NEAR(got, want, std::max(1e-4, std::fabs(want) * 1e-6)); };
    near(inst.quote[kFieldChange], c.change);
    near(inst.quote[kFieldChangePct], c.pct);
    near(inst.quote[kFieldAmplitude], c.amplitude);
  }
}

TEST(UpdateDerivedQuote, OrderBookSums) {
  struct Case {
    const char* label;
    float bid1, ask1;
    float bidVols[3], askVols[3];
    float bidSum, askSum, diff, imbalance;
  };
  // Only positive volumes add to a side. Imbalance is (bidSum - askSum) / (bidSum + askSum) * 100,
  // so the first row gives 50 / 70 * 100 ≈ 71.43. In the second row, kNo and -3 drop out, which
  // leaves 20 against 5, a diff of 15 and an imbalance of 60. When neither top price is above 0,
  // every sum is 0.
  const Case cases[] = {
      {"both sides", 100, 101, {10, 20, 30}, {5, 5, 0}, 60, 10, 50, 5000.0f / 70.0f},
      {"no-value volumes count 0", 100, 101, {kNo, 20, -3}, {5, kNo, 0}, 20, 5, 15, 60},
      {"bid only", 100, kNo, {1, 0, 0}, {kNo, kNo, kNo}, 1, 0, 1, 100},
      {"ask only", kNo, 101, {kNo, kNo, kNo}, {4, 0, 0}, 0, 4, -4, -100},
      {"empty book", 100, 101, {0, 0, 0}, {0, kNo, 0}, 0, 0, 0, 0},
      {"no prices", 0, kNo, {10, 20, 30}, {5, 5, 5}, 0, 0, 0, 0},
      {"negative prices", -1, -2, {10, 20, 30}, {5, 5, 5}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InstrumentInfo inst = OfKind(0);
    inst.quote[kFieldBid1] = c.bid1;
    inst.quote[kFieldAsk1] = c.ask1;
    for (int i = 0; i < 3; ++i) {
      inst.quote[kFieldBidVol1 + i] = c.bidVols[i];
      inst.quote[kFieldAskVol1 + i] = c.askVols[i];
    }
    // Every slot from kFieldBidSum through kFieldOrderDiff is preset to 99, so the zero
    // expectations prove each slot was written.
    for (int id = kFieldBidSum; id <= kFieldOrderDiff; ++id) inst.quote[id] = 99.0f;
    UpdateDerivedQuote(inst);
    EXPECT_EQ(inst.quote[kFieldBidSum], c.bidSum);
    EXPECT_EQ(inst.quote[kFieldAskSum], c.askSum);
    EXPECT_EQ(inst.quote[kFieldOrderDiff], c.diff);
    EXPECT_NEAR(inst.quote[kFieldImbalance], c.imbalance, 1e-3);
    // A book exists when either top price is above 0. The copies then hold the exact bits of bid1
    // and ask1, kNo included, as in "bid only". Otherwise both copies are zero bits.
    const bool book = c.bid1 > 0 || c.ask1 > 0;
    // The price copies are bit-for-bit, even of a no-value mark.
    EXPECT_EQ(Bits(inst.quote[kFieldBidCopy]), book ? Bits(c.bid1) : 0u);
    EXPECT_EQ(Bits(inst.quote[kFieldAskCopy]), book ? Bits(c.ask1) : 0u);
  }
}

TEST(UpdateDerivedQuote, OpenInterestTrendOnlyForSettlementKinds) {
  struct Case {
    unsigned kind;
    float oi, prevOi, expected;
  };
  const float kUntouched = 77.0f;
  // For kinds 0, 2 and 4, the trend is oi - prevOi when prevOi is above 0, and oi itself when
  // prevOi is 0, kNo or -5. Kinds 1, 3 and 5 leave the slot at kUntouched.
  const Case cases[] = {
      {0, 1500, 1000, 500},  {2, 1500, 1000, 500},   {4, 900, 1000, -100},
      {0, 1500, 0, 1500},    {0, 1500, kNo, 1500},   {2, 1500, -5, 1500},
      {0, 0, 1000, 0},       {4, 0, 0, 0},
      {1, 1500, 1000, kUntouched}, {3, 1500, 1000, kUntouched}, {5, 0, 1000, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " oi " << c.oi << " prev " << c.prevOi);
    InstrumentInfo inst = OfKind(c.kind);
    inst.quote[kFieldOpenInterest] = c.oi;
    inst.quote[kFieldPrevOpenInterest] = c.prevOi;
    inst.quote[kFieldOiTrend] = kUntouched;
    // The ratio is preset to a non-zero value so the check below shows that every kind clears it.
    inst.quote[kFieldVolumeRatio] = 3.0f;
    UpdateDerivedQuote(inst);
    EXPECT_EQ(inst.quote[kFieldOiTrend], c.expected);
    EXPECT_EQ(inst.quote[kFieldVolumeRatio], 0.0f);
  }
}

TEST(UpdateDerivedQuote, InnerAndOuterVolumeResetWhenTheyCannotBeRight) {
  struct Case {
    float volume, inner, outer;
    bool kept;
  };
  // Both volumes are kept only when the total volume is above 0 and neither side exceeds it; 30
  // and 40 out of 100 survive, but either side at 120 clears both.
  const Case cases[] = {
      {100, 30, 40, true},  {100, 100, 0, true},  {100, 0, 100, true},
      {0, 30, 40, false},   {kNo, 30, 40, false}, {-5, 0, 0, false},
      {100, 30, 120, false}, {100, 120, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << " " << c.inner << " " << c.outer);
    InstrumentInfo inst = OfKind(1);
    inst.quote[kFieldVolume] = c.volume;
    inst.quote[kFieldInnerVolume] = c.inner;
    inst.quote[kFieldOuterVolume] = c.outer;
    UpdateDerivedQuote(inst);
    EXPECT_EQ(inst.quote[kFieldInnerVolume], c.kept ? c.inner : 0.0f);
    EXPECT_EQ(inst.quote[kFieldOuterVolume], c.kept ? c.outer : 0.0f);
  }
}

enum class Fmt { kPrice, kChange, kTwo, kWhole };

// Gives the expected display class of each id. Price ids use the instrument's decimals and need a
// value above 0. Id 9 uses the decimals and shows any sign. The two set always shows two decimals.
// All others are rounded to whole numbers, so -3.75 becomes "-4".
Fmt FormatClass(int id) {
  static const std::set<int> price = {3, 4, 5, 6, 7, 8, 12, 15, 16, 17, 21, 22, 23, 27, 28, 29, 30, 31, 37, 38};
  static const std::set<int> two = {10, 11, 39, 42, 45, 46, 48};
  if (price.count(id)) return Fmt::kPrice;
  if (id == 9) return Fmt::kChange;
  if (two.count(id)) return Fmt::kTwo;
  return Fmt::kWhole;
}

TEST(FormatQuoteField, EveryIdByItsClass) {
  struct Value {
    float v;
    const char *price, *change, *two, *whole;
  };
  // Prices need a value above 0; the change shows any value.
  const Value values[] = {
      {7.25f, "7.250", "7.250", "7.25", "7"},
      {0.0f, "", "0.000", "0.00", "0"},
      {-3.75f, "", "-3.750", "-3.75", "-4"},
      {1234567.0f, "1234567.000", "1234567.000", "1234567.00", "1234567"},
  };
  InstrumentInfo inst;
  inst.decimals = 3;
  for (const Value& val : values) {
    // Only ids 3 through 50 are covered here; ids 0 to 2 and those past 50 are checked in the
    // no-value test. Each pass writes quote[id] before formatting it, so reusing inst across
    // values is harmless.
    for (int id = 3; id <= 50; ++id) {
      SCOPED_TRACE(testing::Message() << "id " << id << " value " << val.v);
      inst.quote[id] = val.v;
      const char* expected = nullptr;
      switch (FormatClass(id)) {
        case Fmt::kPrice: expected = val.price; break;
        case Fmt::kChange: expected = val.change; break;
        case Fmt::kTwo: expected = val.two; break;
        case Fmt::kWhole: expected = val.whole; break;
      }
      EXPECT_EQ(FormatQuoteField(inst, id), expected);
    }
  }
}

TEST(FormatQuoteField, PriceDecimalsFollowTheInstrument) {
  struct Case {
    uint8_t decimals;
    int id;
    float v;
    const char* text;
  };
  // With decimals 4, 3.14159 prints as "3.1416". Id 10 keeps two decimals even when decimals is 0,
  // and id 13 prints whole even when decimals is 6.
  const Case cases[] = {
      {0, 8, 3.14159f, "3"},        {2, 8, 10.5f, "10.50"},    {4, 8, 3.14159f, "3.1416"},
      {1, 38, 2.26f, "2.3"},        {0, 9, -2.0f, "-2"},       {2, 9, -0.5f, "-0.50"},
      {0, 10, 5.0f, "5.00"},        {6, 13, 12.0f, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " decimals " << int(c.decimals));
    InstrumentInfo inst;
    inst.decimals = c.decimals;
    inst.quote[c.id] = c.v;
    EXPECT_EQ(FormatQuoteField(inst, c.id), c.text);
  }
}

TEST(FormatQuoteField, NoValueAndIdsOutsideTheQuoteAreEmpty) {
  InstrumentInfo inst;
  inst.decimals = 2;
  // Values at the mark or below it, down to near the lowest float, all format as empty text for
  // every id.
  for (float v : {kNo, -1.5e8f, -3.0e38f}) {
    for (int id = 0; id < kQuoteFieldCount; ++id) {
      SCOPED_TRACE(testing::Message() << "id " << id << " value " << v);
      inst.quote[id] = v;
      EXPECT_EQ(FormatQuoteField(inst, id), "");
    }
  }
  // Name, code and row number carry no value; ids past the array are no field.
  for (int id = 0; id < 3; ++id) inst.quote[id] = 5.0f;
  for (int id : {0, 1, 2, 51, 52, -1, 1000}) EXPECT_EQ(FormatQuoteField(inst, id), "") << id;
  // Just above the mark is a value.
  inst.quote[13] = -0.99e8f;
  EXPECT_EQ(FormatQuoteField(inst, 13), "-99000000");
}

TEST(FormatQuoteField, ReadsTheSecondArrayWhenAsked) {
  InstrumentInfo inst;
  inst.decimals = 2;
  inst.quote[kFieldLast] = 8.5f;
  // Without altQuote, asking for the second array yields empty text rather than falling back to
  // quote.
  EXPECT_EQ(FormatQuoteField(inst, kFieldLast, true), "");  // no second array
  inst.altQuote = std::make_unique<QuoteSnapshot>();
  // Every slot is filled with kNo so that only kFieldLast holds a value, which makes kFieldOpen in
  // the second array format as empty.
  inst.altQuote->v.fill(kNo);
  (*inst.altQuote)[kFieldLast] = 9.5f;
  EXPECT_EQ(FormatQuoteField(inst, kFieldLast, true), "9.50");
  EXPECT_EQ(FormatQuoteField(inst, kFieldLast, false), "8.50");
  EXPECT_EQ(FormatQuoteField(inst, kFieldOpen, true), "");
}

// QuoteField returns the stored float unformatted; untouched slots return their defaults, 0 for
// the volume and the mark for id 50.
TEST(QuoteField, ReadsTheValueById) {
  InstrumentInfo inst;
  inst.quote[kFieldLast] = 42.5f;
  EXPECT_EQ(QuoteField(inst, kFieldLast), 42.5f);
  EXPECT_EQ(QuoteField(inst, kFieldVolume), 0.0f);
  EXPECT_EQ(QuoteField(inst, 50), kNo);
}

}  // namespace
}  // namespace hx
