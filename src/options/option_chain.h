#pragma once
// Option chains: the options of the instrument list grouped by underlying
// futures instrument, one row per strike with its call and put.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

class InstrumentStore;
struct InstrumentInfo;

// One option instrument of the store's optionList.
struct OptionEntry {
  InstrumentInfo* instrument = nullptr;
  InstrumentInfo* underlying = nullptr;  // none: the entry joins no chain
  float strike = 0;
};

struct StrikeRow {
  float strike = 0;
  const OptionEntry* put = nullptr;
  const OptionEntry* call = nullptr;
};

// How the chain's options were named.
enum class OptionNaming : uint8_t {
  kFiveChar,  // name: five-character underlying code, type character, strike
  kExchange,  // the exchanges' own codes (cu2701C70000, m2705-C-3000, IO2701-C-4000)
};

// Which expiry-day rule the chain's options follow (see option_expiry.h).
enum class ExpiryRule : uint8_t {
  kFiveChar,     // the five-character names' own rule
  kLastFifth,    // SHFE, INE, GFEX: fifth-last trading day of the month before
  kTwelfth,      // DCE: twelfth trading day of the month before
  kFifteenth,    // CZCE: fifteenth trading day of the month before
  kThirdFriday,  // CFFEX index options: third Friday of the contract month
};

struct OptionChain {
  InstrumentInfo* underlying = nullptr;
  std::vector<StrikeRow> rows;  // ascending by strike
  // Both from the entry that opened the chain.
  OptionNaming naming = OptionNaming::kFiveChar;
  ExpiryRule expiry = ExpiryRule::kFiveChar;
};

// What an option's name or code says. `underlyingCode` is the code the
// underlying instrument has in the store.
struct ParsedOptionName {
  std::string underlyingCode;
  bool call = false;
  float strike = 0;
  OptionNaming naming = OptionNaming::kFiveChar;
  bool dashed = false;  // m2705-C-3000
};

// The five-character rule: characters 0-4 the underlying code, character 5
// the type ('C' call, anything else put), from 6 on at most five characters
// of strike (its leading decimal number, 0 when none). Names shorter than
// six characters give nothing.
std::optional<ParsedOptionName> ParseFiveCharName(std::string_view name);
// The exchanges' codes: product letters, the contract month (3, 4 or 6
// digits), 'C' or 'P' (optionally between dashes), the strike. The index
// options IO, HO and MO take the index futures IF, IH and IM.
std::optional<ParsedOptionName> ParseExchangeOptionCode(std::string_view text);

// The entries (stable addresses) and chains built from a store's optionList.
struct OptionBook {
  std::deque<OptionEntry> optionList;     // one entry per store optionList item, same order
  std::deque<OptionChain> optionChains;   // in the order their underlyings were first met
};

// Groups the store's options into chains. A name in the dashed exchange form
// whose underlying exists is read as such; otherwise the five-character name
// rule comes first, and an option it places under no known instrument is
// tried by the exchange forms, on its name and then its code. Running it
// again over the same list changes nothing; options added to the store since
// are appended.
void BuildOptionChains(InstrumentStore& store, OptionBook& book);
// Builds the chains whenever the store finishes an instrument list from the
// server (an off-line start leaves them empty). `book` must outlive the hook.
void AttachOptionChains(InstrumentStore& store, OptionBook& book);

// The chain whose underlying is `underlying`, or none.
const OptionChain* FindChain(const OptionBook& book, const InstrumentInfo* underlying);

}  // namespace hx
