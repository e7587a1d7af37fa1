/*
 * Reads an option's underlying, side and strike from its name or exchange code, and groups the
 * options of each underlying into a chain of rows sorted by strike. BuildOptionChains first
 * extends book.optionList to one entry per store option, in the same order. For each entry it
 * tries the readings in a fixed order and takes the first whose underlying the store knows. It
 * then files the entry in that underlying's chain, creating the chain with the reading's naming
 * and expiry rule. AttachOptionChains hands this rebuild to the store as a callback holding a
 * reference to book, so book must outlive it.
 */
#include "options/option_chain.h"

#include <string>

#include "marketdata/instrument_store.h"

namespace hx {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The leading decimal number of a text ("2600", "108.5", "12ab" -> 12), 0
// when none. Plain decimals only: no exponent, no hexadecimal, no "inf".
float LeadingNumber(std::string_view text) {
  // Example: "-.5" gives -0.5 and "108.5" gives 108.5, while "." or "+" give 0 because no digit
  // was seen.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  double v = 0;
  bool any = false;
  for (; i < text.size() && IsDigit(text[i]); ++i, any = true) v = v * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && IsDigit(text[i]); ++i, any = true, scale *= 0.1) v += (text[i] - '0') * scale;
  }
  if (!any) return 0;
  return static_cast<float>(negative ? -v : v);
}

void PlaceInChain(OptionChain& chain, const OptionEntry& entry, bool call) {
  auto& rows = chain.rows;
  size_t i = 0;
  // Rows stay sorted by ascending strike. An equal strike fills that row's side, replacing any
  // entry already there. Otherwise a new row goes before the first larger strike, e.g. 2600 into
  // rows 2500, 2700 lands at index 1.
  for (; i < rows.size(); ++i) {
    if (rows[i].strike == entry.strike) {
      (call ? rows[i].call : rows[i].put) = &entry;
      return;
    }
    if (rows[i].strike > entry.strike) break;
  }
  StrikeRow row;
  row.strike = entry.strike;
  (call ? row.call : row.put) = &entry;
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), row);
}

// The exchange's expiry rule: by the underlying's market when it names an
// exchange, else by the form of the code (dashes: DCE; upper-case letters:
// CZCE; lower-case: SHFE).
ExpiryRule RuleOf(const ParsedOptionName& p, const MarketInfo* market) {
  // Precedence: the five-character naming first, then the index futures by product letters, then
  // the market's directory code, and only then the form of the code.
  if (p.naming == OptionNaming::kFiveChar) return ExpiryRule::kFiveChar;
  const std::string_view product(p.underlyingCode.data(), p.underlyingCode.find_first_of("0123456789"));
  if (product == "IF" || product == "IH" || product == "IM") return ExpiryRule::kThirdFriday;
  if (market) {
    const std::string& dir = market->dirCode;
    if (dir == "SHFE" || dir == "INE" || dir == "GFEX") return ExpiryRule::kLastFifth;
    if (dir == "DCE") return ExpiryRule::kTwelfth;
    if (dir == "CZCE") return ExpiryRule::kFifteenth;
    if (dir == "CFFEX") return ExpiryRule::kThirdFriday;
  }
  if (p.dashed) return ExpiryRule::kTwelfth;
  if (!product.empty() && product[0] >= 'A' && product[0] <= 'Z') return ExpiryRule::kFifteenth;
  return ExpiryRule::kLastFifth;
}

}  // namespace

std::optional<ParsedOptionName> ParseFiveCharName(std::string_view name) {
  if (name.size() < 6) return std::nullopt;
  ParsedOptionName p;
  p.underlyingCode = std::string(name.substr(0, 5));
  // Any character other than 'C' in the sixth place reads as a put; the strike is the leading
  // number of the next five characters.
  p.call = name[5] == 'C';
  p.strike = LeadingNumber(name.substr(6, 5));
  p.naming = OptionNaming::kFiveChar;
  return p;
}

std::optional<ParsedOptionName> ParseExchangeOptionCode(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsAlpha(text[i])) ++i;
  const size_t letters = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  const size_t digits = i - letters;
  // Accepted: one or two letters and three, four or six digits, then C or P, either directly or as
  // -C- / -P-, then the strike. E.g. m2705-C-3000 gives underlying m2705, call, strike 3000,
  // dashed.
  if (letters < 1 || letters > 2 || (digits != 3 && digits != 4 && digits != 6)) return std::nullopt;
  const bool dashed = i < text.size() && text[i] == '-';
  if (dashed) ++i;
  if (i >= text.size() || (text[i] != 'C' && text[i] != 'P')) return std::nullopt;
  const bool call = text[i] == 'C';
  ++i;
  if (dashed) {
    if (i >= text.size() || text[i] != '-') return std::nullopt;
    ++i;
  }
  // The strike: digits with at most one decimal point, and nothing after it.
  const std::string_view strike = text.substr(i);
  if (strike.empty() || !IsDigit(strike.front())) return std::nullopt;
  int points = 0;
  for (char c : strike) {
    if (c == '.') {
      ++points;
    } else if (!IsDigit(c)) {
      return std::nullopt;
    }
  }
  if (points > 1) return std::nullopt;
  ParsedOptionName p;
  std::string product(text.substr(0, letters));
  // Index options trade on the index future of the same month.
  if (product == "IO") product = "IF";
  else if (product == "HO") product = "IH";
  else if (product == "MO") product = "IM";
  p.underlyingCode = product + std::string(text.substr(letters, digits));
  p.call = call;
  p.strike = LeadingNumber(strike);
  p.naming = OptionNaming::kExchange;
  p.dashed = dashed;
  return p;
}

void BuildOptionChains(InstrumentStore& store, OptionBook& book) {
  // Only entries for options the store added since the last build are appended; existing entries
  // keep their place, so the indexes of both lists stay aligned.
  while (book.optionList.size() < store.optionList.size()) {
    OptionEntry e;
    e.instrument = store.optionList[book.optionList.size()];
    book.optionList.push_back(e);
  }
  for (OptionEntry& entry : book.optionList) {
    const InstrumentInfo& inst = *entry.instrument;
    // What placed the entry: the first reading whose underlying exists.
    ParsedOptionName placed;
    InstrumentInfo* underlying = nullptr;
    auto tryReading = [&](const std::optional<ParsedOptionName>& p) {
      if (!p) return false;
      underlying = store.FindByCode(p->underlyingCode);
      if (!underlying) return false;
      placed = *p;
      entry.strike = p->strike;
      return true;
    };
    // A dashed exchange code (m2705-C-3000) would read as a five-character
    // name with type '-'; it is taken as what it is when its underlying exists.
    const std::optional<ParsedOptionName> byName = ParseExchangeOptionCode(inst.Name());
    // Order of readings: a dashed exchange name, then the five-character name, then the undashed
    // exchange name, and last the exchange reading of the instrument's code.
    bool found = byName && byName->dashed && tryReading(byName);
    if (!found) {
      const std::optional<ParsedOptionName> fiveChar = ParseFiveCharName(inst.Name());
      if (fiveChar) entry.strike = fiveChar->strike;  // kept even when no underlying is found
      found = tryReading(fiveChar) || tryReading(byName) || tryReading(ParseExchangeOptionCode(inst.Code()));
    }
    entry.underlying = underlying;
    if (!underlying) continue;
    OptionChain* chain = nullptr;
    for (OptionChain& c : book.optionChains)
      if (c.underlying == underlying) chain = &c;
    if (!chain) {
      // A new chain takes its naming and expiry rule from the reading that placed its first entry.
      book.optionChains.push_back(OptionChain{underlying, {}, placed.naming, RuleOf(placed, store.MarketOf(*underlying))});
      chain = &book.optionChains.back();
    }
    PlaceInChain(*chain, entry, placed.call);
  }
}

void AttachOptionChains(InstrumentStore& store, OptionBook& book) {
  store.rebuildOptionChains = [&book](InstrumentStore& s) { BuildOptionChains(s, book); };
}

const OptionChain* FindChain(const OptionBook& book, const InstrumentInfo* underlying) {
  for (const OptionChain& c : book.optionChains)
    if (c.underlying == underlying) return &c;
  return nullptr;
}

}  // namespace hx
