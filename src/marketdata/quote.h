#pragma once
#include <string>

#include "marketdata/instrument.h"

namespace hx {

// Recomputes the derived quote values (change, order book sums, ...).
void UpdateDerivedQuote(InstrumentInfo& inst);
float QuoteField(const InstrumentInfo& inst, int id);
// Display text of a quote value; empty for no value.
std::string FormatQuoteField(const InstrumentInfo& inst, int id, bool useAltQuote = false);

}  // namespace hx
