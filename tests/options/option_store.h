/*
 * Sets up an InstrumentStore in a temporary directory with four markets and attaches an OptionBook
 * before anything is listed. Each later List call then goes through the store's normal
 * instrument-list path, which fills the book's chains. Future and Option build the listed records:
 * kind 0 for futures and kind 2 for options, with one decimal as the default for options. root_
 * and paths_ are declared before store, so the directory and paths exist by the time the store is
 * built from them.
 */
#pragma once
// A store filled as by a server's market and instrument lists, with the
// option chains attached, for the option tests.
#include <string>
#include <vector>

#include "marketdata/instrument_store.h"
#include "options/option_chain.h"
#include "support/temp_dir.h"

namespace hx::test {

struct ListedInstrument {
  std::string code, name;
  uint8_t market = 0, kind = 0, decimals = 0;
};

class OptionStore {
 public:
  // Markets SHFE, DCE, CZCE, CFFEX in this order.
  OptionStore() : paths_(AppPaths::UnderRoot(root_.path())), store(paths_) {
    paths_.CreateDirectories();
    std::vector<ServerMarketRecord> markets;
    for (const char* dir : {"SHFE", "DCE", "CZCE", "CFFEX"}) markets.push_back({dir, dir, 0, 0, 0, 0});
    store.AddMarketsFromServer(markets);
    AttachOptionChains(store, book);
  }
  // One instrument-list message.
  void List(const std::vector<ListedInstrument>& list) {
    std::vector<ServerInstrumentRecord> records;
    for (const ListedInstrument& l : list) {
      ServerInstrumentRecord r;
      // The key packs the market into the top byte, the kind into the next byte and a per-market
      // counter into the low 16 bits. For example, the second DCE option is (1<<24)|(2<<16)|2. The
      // pre-increment means counters start at 1.
      r.key = (uint32_t{l.market} << 24) | (uint32_t{l.kind} << 16) | ++serial_[l.market];
      r.code = l.code;
      // An empty name falls back to the code.
      r.name = l.name.empty() ? l.code : l.name;
      r.decimals = l.decimals;
      records.push_back(r);
    }
    store.AddInstrumentsFromServer(1, records);
  }
  InstrumentInfo* Find(const std::string& code) const { return store.FindByCode(code); }

 private:
  TempDir root_;
  AppPaths paths_;
  // There is one counter per market index 0–3, and it carries across List calls, so keys from
  // later lists never repeat earlier ones.
  uint16_t serial_[4] = {};

 public:
  InstrumentStore store;
  OptionBook book;
};

inline ListedInstrument Future(const std::string& code, uint8_t market = 0, uint8_t decimals = 0) {
  return {code, code, market, 0, decimals};
}
inline ListedInstrument Option(const std::string& code, const std::string& name, uint8_t market = 0,
                               uint8_t decimals = 1) {
  return {code, name, market, 2, decimals};
}

}  // namespace hx::test
