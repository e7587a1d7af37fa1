// The demo universe's options form chains in the terminal: both naming forms.
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "marketdata/instrument_store.h"
#include "options/option_chain.h"
#include "support/temp_dir.h"
#include "universe.h"
#include "wire.h"

namespace hx::qs {
namespace {

TEST(QuoteServerOptions, EveryOptionJoinsAChainOfItsUnderlying) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 11;
  tm.tm_hour = 10;
  tm.tm_isdst = -1;
  Universe u(1, std::mktime(&tm));

  test::TempDir root;
  AppPaths paths = AppPaths::UnderRoot(root.path());
  paths.CreateDirectories();
  InstrumentStore store(paths);
  OptionBook book;
  AttachOptionChains(store, book);
  std::vector<ServerMarketRecord> markets;
  for (const MarketRecord& m : u.MarketRecords()) markets.push_back({m.name, m.dirCode, m.open1, m.close1, m.open2, m.close2});
  store.AddMarketsFromServer(markets);
  std::vector<ServerInstrumentRecord> list;
  for (const InstrumentRecord& r : u.InstrumentRecords())
    list.push_back({r.key, r.code, r.name, r.aux16, r.decimals, r.prevClose, r.prevSettle, r.prevInterest});
  store.AddInstrumentsFromServer(1, list);

  // The underlying of each option, as the universe built it: the code before the type.
  std::map<std::string, int> optionsOf;
  for (const Instrument& inst : u.instruments())
    if (inst.kind == kKindOption) ++optionsOf[inst.code.substr(0, inst.code.find_last_of("CP"))];
  ASSERT_EQ(optionsOf.size(), 3u);  // cu, IF and T

  ASSERT_EQ(book.optionChains.size(), optionsOf.size());
  std::map<std::string, OptionNaming> naming;
  for (const OptionChain& chain : book.optionChains) {
    const std::string code(chain.underlying->Code());
    SCOPED_TRACE(code);
    ASSERT_EQ(optionsOf.count(code), 1u);
    EXPECT_EQ(static_cast<int>(chain.rows.size()) * 2, optionsOf[code]);
    for (const StrikeRow& row : chain.rows) {
      ASSERT_NE(row.call, nullptr);
      ASSERT_NE(row.put, nullptr);
      EXPECT_EQ(row.call->underlying, chain.underlying);
      // Strikes lie around the underlying's price (the names carry them in full).
      const float settle = chain.underlying->quote[kFieldPrevSettle];
      EXPECT_NEAR(row.strike, settle, 0.2f * settle);
    }
    naming[code.substr(0, 2)] = chain.naming;
  }
  EXPECT_EQ(naming["cu"], OptionNaming::kExchange);
  EXPECT_EQ(naming["IF"], OptionNaming::kExchange);
  EXPECT_EQ(naming["T2"], OptionNaming::kFiveChar);
}

}  // namespace
}  // namespace hx::qs
