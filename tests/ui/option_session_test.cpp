// The terminal's option chains: formed from each instrument list the session
// receives, kept as long as the store.
#include <gtest/gtest.h>

#include "base/gbk.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/terminal.h"

namespace hx {
namespace {

// Packs market into the top byte, kind into the next byte and serial into the low 16 bits, so
// Key(0, 2, 3) is (2 << 16) | 3 = 131075.
uint32_t Key(uint32_t market, uint32_t kind, uint32_t serial) { return (market << 24) | (kind << 16) | serial; }

TEST(OptionSessionTest, ChainsFormFromTheInstrumentListOfTheSession) {
  test::TestApp();
  test::TempDir root;
  Terminal terminal(root.path(), root.path(), root / "settings.dat", root / "credentials");
  terminal.app.InitPathsAndSettings();
  InstrumentStore& store = *terminal.app.store;
  store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
  // The session exists before any instrument list arrives, so the empty check below shows the
  // chains come only from the list added afterwards.
  terminal.CreateSession();
  EXPECT_TRUE(terminal.options.optionChains.empty());
  store.AddInstrumentsFromServer(1, {{Key(0, 0, 1), "cu607", "cu607", 0, 0, 0, 0, 0},
                                     {Key(0, 0, 2), "al608", "al608", 0, 0, 0, 0, 0},
                                     {Key(0, 2, 3), "cu607C2700", "cu607C2700", 0, 1, 0, 0, 0},
                                     {Key(0, 2, 4), "cu607C2600", "cu607C2600", 0, 1, 0, 0, 0},
                                     {Key(0, 2, 5), "cu607P2600", "cu607P2600", 0, 1, 0, 0, 0},
                                     {Key(0, 2, 6), "al608C1500", "al608C1500", 0, 1, 0, 0, 0}});
  const auto& chains = terminal.options.optionChains;
  // Two chains, cu607 then al608; rows are ordered by strike, so 2600 comes first although
  // cu607C2700 was listed earlier, and row 1 (2700) has only a call, leaving its put null.
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0].underlying, store.FindByCode("cu607"));
  ASSERT_EQ(chains[0].rows.size(), 2u);
  EXPECT_EQ(chains[0].rows[0].strike, 2600.0f);
  EXPECT_EQ(chains[0].rows[0].call->instrument, store.FindByCode("cu607C2600"));
  EXPECT_EQ(chains[0].rows[0].put->instrument, store.FindByCode("cu607P2600"));
  EXPECT_EQ(chains[0].rows[1].put, nullptr);
  EXPECT_EQ(chains[1].underlying, store.FindByCode("al608"));
}

}  // namespace
}  // namespace hx
