// Option chains from the instrument list: the five-character names and the
// exchanges' own codes.
#include <gtest/gtest.h>

#include "option_store.h"
#include "options/option_chain.h"
#include "options/option_expiry.h"

namespace hx {
namespace {

using test::Future;
using test::Option;

TEST(OptionChains, FiveCharNamesFillOneRowPerStrike) {
  test::OptionStore s;
  s.List({Future("ab607"), Option("o1", "ab607C2600"), Option("o2", "ab607P2600")});
  ASSERT_EQ(s.book.optionChains.size(), 1u);
  const OptionChain& chain = s.book.optionChains[0];
  EXPECT_EQ(chain.underlying, s.Find("ab607"));
  EXPECT_EQ(chain.naming, OptionNaming::kFiveChar);
  EXPECT_EQ(chain.expiry, ExpiryRule::kFiveChar);
  ASSERT_EQ(chain.rows.size(), 1u);
  EXPECT_EQ(chain.rows[0].strike, 2600.0f);
  ASSERT_NE(chain.rows[0].call, nullptr);
  ASSERT_NE(chain.rows[0].put, nullptr);
  EXPECT_EQ(chain.rows[0].call->instrument, s.Find("o1"));
  EXPECT_EQ(chain.rows[0].put->instrument, s.Find("o2"));
  EXPECT_EQ(chain.rows[0].call->underlying, s.Find("ab607"));
  ASSERT_EQ(s.book.optionList.size(), 2u);
  EXPECT_EQ(s.book.optionList[0].strike, 2600.0f);
}

TEST(OptionChains, RowsAscendLaterOptionsReplaceAndUnknownUnderlyingsStayOut) {
  test::OptionStore s;
  s.List({Future("ab607"), Future("cd608"), Option("o1", "ab607C2700"), Option("o2", "ab607X2500"),
          Option("o3", "cd608C10"), Option("o4", "ab607C2600.5"), Option("o5", "zz999C2600"),
          Option("o6", "ab607"), Option("o7", "ab607C2700x"), Option("o8", "ab607Cabc")});
  ASSERT_EQ(s.book.optionChains.size(), 2u);  // in the order the underlyings were met
  EXPECT_EQ(s.book.optionChains[0].underlying, s.Find("ab607"));
  EXPECT_EQ(s.book.optionChains[1].underlying, s.Find("cd608"));
  const auto& rows = s.book.optionChains[0].rows;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].strike, 0.0f);  // "abc": no number
  EXPECT_EQ(rows[1].strike, 2500.0f);
  EXPECT_EQ(rows[2].strike, 2600.0f);  // at most five characters of strike: "2600."
  EXPECT_EQ(rows[3].strike, 2700.0f);
  // Any type character but 'C' is a put; the later call of 2700 took the place.
  EXPECT_EQ(rows[1].put->instrument, s.Find("o2"));
  EXPECT_EQ(rows[1].call, nullptr);
  EXPECT_EQ(rows[3].call->instrument, s.Find("o7"));
  // No known underlying, or a name too short to split: no chain, no underlying.
  EXPECT_EQ(s.book.optionList[4].underlying, nullptr);
  EXPECT_EQ(s.book.optionList[5].underlying, nullptr);

  // A second build over the same list finds the same rows and entries.
  const std::vector<StrikeRow> before = rows;
  BuildOptionChains(s.store, s.book);
  ASSERT_EQ(s.book.optionChains.size(), 2u);
  ASSERT_EQ(s.book.optionChains[0].rows.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(rows[i].strike, before[i].strike);
    EXPECT_EQ(rows[i].call, before[i].call);
    EXPECT_EQ(rows[i].put, before[i].put);
  }
}

TEST(OptionChains, ExchangeCodesFindTheirUnderlyings) {
  test::OptionStore s;
  s.List({Future("cu2701", 0), Future("m2705", 1), Future("SR705", 2), Future("IF2701", 3, 1),
          // The exchange forms by name (codes are at most ten bytes) or by code.
          Option("cuC70", "cu2701C70000", 0), Option("cuP70", "cu2701P70000", 0),
          Option("mC30", "m2705-C-3000", 1), Option("mP30", "m2705-P-3000", 1),
          Option("SR705C5800", "\xB0\xD7\xCC\xC7", 2),  // a Chinese name, the code says it
          Option("IOC4000", "IO2701-C-4000", 3), Option("IOP4100", "IO2701-P-4100.5", 3)});
  struct Case {
    const char* underlying;
    float strike;
    const char* call;
    const char* put;
    ExpiryRule rule;
  };
  const Case cases[] = {
      {"cu2701", 70000, "cuC70", "cuP70", ExpiryRule::kLastFifth},
      {"m2705", 3000, "mC30", "mP30", ExpiryRule::kTwelfth},
      {"SR705", 5800, "SR705C5800", nullptr, ExpiryRule::kFifteenth},
      {"IF2701", 4000, "IOC4000", nullptr, ExpiryRule::kThirdFriday},
  };
  ASSERT_EQ(s.book.optionChains.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.underlying);
    const OptionChain& chain = s.book.optionChains[i];
    EXPECT_EQ(chain.underlying, s.Find(c.underlying));
    EXPECT_EQ(chain.naming, OptionNaming::kExchange);
    EXPECT_EQ(chain.expiry, c.rule);
    ASSERT_FALSE(chain.rows.empty());
    EXPECT_EQ(chain.rows[0].strike, c.strike);
    ASSERT_NE(chain.rows[0].call, nullptr);
    EXPECT_EQ(chain.rows[0].call->instrument, s.Find(c.call));
    if (c.put) {
      ASSERT_NE(chain.rows[0].put, nullptr);
      EXPECT_EQ(chain.rows[0].put->instrument, s.Find(c.put));
    }
  }
  ASSERT_EQ(s.book.optionChains[3].rows.size(), 2u);
  EXPECT_EQ(s.book.optionChains[3].rows[1].strike, 4100.5f);
}

TEST(OptionChains, FiveCharNameWinsOverTheExchangeForm) {
  // "SR705C5800" reads both ways; the five-character rule keeps its own expiry.
  test::OptionStore s;
  s.List({Future("SR705", 2), Option("SR705C5800", "SR705C5800", 2)});
  ASSERT_EQ(s.book.optionChains.size(), 1u);
  EXPECT_EQ(s.book.optionChains[0].naming, OptionNaming::kFiveChar);
  EXPECT_EQ(s.book.optionChains[0].expiry, ExpiryRule::kFiveChar);
}

TEST(OptionChains, ExchangeFormsRejectWhatTheyDoNotSay) {
  for (const char* text : {"cu2701X70000", "m2705-C3000", "m2705C-3000", "cu27C1", "cu2701C", "cu2701C7e3",
                           "cu2701C70.0.1", "abc2701C100", "2701C100", "cu27011C100", "", "cu2701C-100"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseExchangeOptionCode(text).has_value());
  }
  const auto p = ParseExchangeOptionCode("HO2612-P-2750");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->underlyingCode, "IH2612");
  EXPECT_FALSE(p->call);
  EXPECT_EQ(p->strike, 2750.0f);
}

TEST(OptionChains, LaterListsAppendNewOptions) {
  test::OptionStore s;
  s.List({Future("ab607"), Option("o1", "ab607C2600")});
  const OptionEntry* first = s.book.optionChains[0].rows[0].call;
  s.List({Option("o2", "ab607P2600"), Option("o3", "ab607C2500")});
  ASSERT_EQ(s.book.optionList.size(), 3u);
  const auto& rows = s.book.optionChains[0].rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].call, first);  // entries keep their addresses
  EXPECT_EQ(rows[1].put->instrument, s.Find("o2"));
  EXPECT_EQ(rows[0].call->instrument, s.Find("o3"));
}

TEST(OptionChains, OfflineStartLeavesTheChainsEmpty) {
  test::OptionStore s;
  s.List({Future("ab607"), Option("o1", "ab607C2600")});
  ASSERT_TRUE(s.store.SaveAll());
  InstrumentStore offline(s.store.paths());
  OptionBook book;
  AttachOptionChains(offline, book);
  ASSERT_TRUE(offline.LoadOffline().found);
  EXPECT_EQ(offline.optionList.size(), 1u);
  EXPECT_TRUE(book.optionChains.empty());
  // Built on request (as the command line does), the same chain forms.
  BuildOptionChains(offline, book);
  ASSERT_EQ(book.optionChains.size(), 1u);
  EXPECT_EQ(book.optionChains[0].underlying->Code(), "ab607");
}

}  // namespace
}  // namespace hx
