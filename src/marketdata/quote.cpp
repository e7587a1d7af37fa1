/*
 * Recomputes a quote's derived values from its received ones, and reads or formats single quote
 * fields by id. UpdateDerivedQuote only writes fields that other values feed, so it must run again
 * after every change to the quote. FormatQuoteField shows ids 3 to 50 only, and shows nothing for
 * a missing value.
 */
#include "marketdata/quote.h"

#include <cstdio>

namespace hx {

void UpdateDerivedQuote(InstrumentInfo& inst) {
  QuoteSnapshot& q = inst.quote;
  const uint8_t kind = inst.kind();
  const bool settleRef = UsesSettlementReference(kind);
  // Kinds that use a settlement reference measure change against the previous settlement, and all
  // other kinds measure it against the previous close. For example, last 10.5 against 10 gives a
  // change of 0.5 and a change percent of 5.
  const float ref = settleRef ? q[kFieldPrevSettle] : q[kFieldPrevClose];
  const float last = q[kFieldLast];
  if (last == 0.0f) {
    q[kFieldChange] = q[kFieldChangePct] = q[kFieldAmplitude] = 0.0f;
  } else {
    q[kFieldChange] = last - ref;
    q[kFieldChangePct] = (last - ref) / ref * 100.0f;
    q[kFieldAmplitude] = (q[kFieldHigh] - q[kFieldLow]) / ref * 100.0f;
  }
  if (settleRef) {
    // When there is no previous open interest, the trend is the whole current open interest.
    const float oi = q[kFieldOpenInterest], prevOi = q[kFieldPrevOpenInterest];
    if (oi == 0.0f)
      q[kFieldOiTrend] = 0.0f;
    else
      q[kFieldOiTrend] = prevOi > 0.0f ? oi - prevOi : oi;
  }
  q[kFieldVolumeRatio] = 0.0f;
  const float vol = q[kFieldVolume];
  // Inner and outer volume are cleared when total volume is not positive or is smaller than either
  // part, so the two parts never exceed the total.
  if (!(vol > 0.0f) || vol < q[kFieldOuterVolume] || vol < q[kFieldInnerVolume])
    q[kFieldInnerVolume] = q[kFieldOuterVolume] = 0.0f;

  if (q[kFieldBid1] > 0.0f || q[kFieldAsk1] > 0.0f) {
    // Negative book volumes count as 0. For example, bids 300 and asks 100 give an imbalance of
    // 200*100/400 = 50.
    auto pos = [](float v) { return v > 0.0f ? v : 0.0f; };
    q[kFieldBidCopy] = q[kFieldBid1];
    q[kFieldAskCopy] = q[kFieldAsk1];
    const float bids = pos(q[kFieldBidVol1]) + pos(q[kFieldBidVol2]) + pos(q[kFieldBidVol3]);
    const float asks = pos(q[kFieldAskVol1]) + pos(q[kFieldAskVol2]) + pos(q[kFieldAskVol3]);
    q[kFieldBidSum] = bids;
    q[kFieldAskSum] = asks;
    q[kFieldOrderDiff] = bids - asks;
    q[kFieldImbalance] = bids + asks > 0.0f ? (bids - asks) * 100.0f / (bids + asks) : 0.0f;
  } else {
    for (int id : {kFieldBidSum, kFieldAskSum, kFieldBidCopy, kFieldAskCopy, kFieldImbalance, kFieldOrderDiff})
      q[id] = 0.0f;
  }
}

float QuoteField(const InstrumentInfo& inst, int id) {
  if (id < 0 || id >= kQuoteFieldCount) return kNoValue;
  return inst.quote[id];
}

std::string FormatQuoteField(const InstrumentInfo& inst, int id, bool useAltQuote) {
  if (id < 3 || id > 50) return {};
  if (useAltQuote && !inst.altQuote) return {};
  const float v = useAltQuote ? (*inst.altQuote)[id] : inst.quote[id];
  if (v <= kNoValue) return {};
  char buf[64];
  const int dec = inst.decimals;
  switch (id) {
    // These ids show with the instrument's decimals.
    case 3: case 4: case 5: case 6: case 7: case 8: case 12: case 15: case 16: case 17:
    case 21: case 22: case 23: case 27: case 28: case 29: case 30: case 31: case 37: case 38:
      if (!(v > 0.0f)) return {};  // a price of 0 (no bid, no trade) shows empty
      std::snprintf(buf, sizeof buf, "%.*f", dec, static_cast<double>(v));
      return buf;
    // Id 9 also uses the instrument's decimals, but unlike the ids above it shows zero and
    // negative values.
    case 9:
      std::snprintf(buf, sizeof buf, "%.*f", dec, static_cast<double>(v));
      return buf;
    // These ids show with two decimals, and every other id in range shows as a whole number.
    case 10: case 11: case 39: case 42: case 45: case 46: case 48:
      std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
      return buf;
    default:
      std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(v));
      return buf;
  }
}

}  // namespace hx
