// The option information panel's values for the selected strike row.
#include <gtest/gtest.h>

#include <ctime>

#include "option_store.h"
#include "options/black_model.h"
#include "options/option_panel.h"

namespace hx {
namespace {

class OptionPanel : public testing::Test {
 protected:
  OptionPanel() {
    s.List({test::Future("ab607", 0, 1), test::Option("c", "ab607C100"), test::Option("p", "ab607P100"),
            test::Option("c2", "ab607C110")});
    chain = &s.book.optionChains[0];
    under = s.Find("ab607");
    under->SetName("\xB6\xB9\xC6\xC9");  // 豆粕
    under->quote[kFieldLast] = 100;
    under->quote[kFieldPrevSettle] = 98;
  }
  OptionPanelState Selected(int row) {
    OptionPanelState st;
    EXPECT_TRUE(SelectPanelRow(st, chain, row));
    st.T = 0.5f;
    st.sigmaPct = 20;
    st.ratePct = 5;
    return st;
  }
  test::OptionStore s;
  const OptionChain* chain = nullptr;
  InstrumentInfo* under = nullptr;
};

TEST_F(OptionPanel, PricesBothSidesAndFindsTheirVolatilities) {
  s.Find("c")->quote[kFieldLast] = BlackPrice(100, 100, 0.25f, 0.05f, 0.5f, OptionSide::kCall);
  s.Find("p")->quote[kFieldLast] = 0;  // no trade yet
  OptionPanelState st = Selected(0);
  ComputeOptionPanel(st);
  EXPECT_EQ(st.S, 100.0f);
  EXPECT_EQ(st.K, 100.0f);
  EXPECT_EQ(st.title, "\xB6\xB9\xC6\xC9 100.0");
  const BlackGreeks g = BlackModel(100, 100, 20 * 0.01f, 5 * 0.01f, 0.5f);  // sigma and r from percent
  EXPECT_EQ(st.call.price, g.call);
  EXPECT_EQ(st.put.delta, g.deltaPut);
  EXPECT_EQ(st.gamma, g.gamma);
  EXPECT_EQ(st.put.theta, g.thetaPut);
  EXPECT_EQ(st.call.rho, g.rhoCall);
  ASSERT_TRUE(st.call.ivPct.has_value());
  EXPECT_NEAR(*st.call.ivPct, 25.0f, 0.01f);
  EXPECT_EQ(st.put.ivPct, 0.0f);  // a last price of 0 shows 0

  const auto lines = OptionPanelValueLines(st);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].label, "理论价");
  EXPECT_EQ(lines[0].call, "5.50");
  EXPECT_EQ(lines[1].call, "0.5152");
  EXPECT_EQ(lines[2].label, "Gamma");
  EXPECT_EQ(lines[2].put, "");
  EXPECT_EQ(lines[6].label, "IV");
  EXPECT_EQ(lines[6].call.substr(0, 4), "25.0");
  EXPECT_EQ(lines[6].put, "0.0000");
  EXPECT_EQ(OptionPanelStrikeText(st), "100.0");
  EXPECT_EQ(OptionPanelVolatilityText(st), "20.00");
}

TEST_F(OptionPanel, FallsBackToTheSettlementAndKeepsValuesWithoutInputs) {
  under->quote[kFieldLast] = 0;
  OptionPanelState st = Selected(1);  // strike 110, call only
  ComputeOptionPanel(st);
  EXPECT_EQ(st.S, 98.0f);
  EXPECT_EQ(st.K, 110.0f);
  EXPECT_GT(st.call.price, 0.0f);
  const float price = st.call.price;
  // The put side has no option: no market price to invert.
  EXPECT_EQ(st.put.ivPct, 0.0f);

  // No time left: the title follows, the values stay.
  st.T = 0;
  under->SetName("x");
  ComputeOptionPanel(st);
  EXPECT_EQ(st.title, "x 110.0");
  EXPECT_EQ(st.call.price, price);

  // The same selection again changes nothing; another clears the values.
  EXPECT_FALSE(SelectPanelRow(st, chain, 1));
  EXPECT_EQ(st.call.price, price);
  EXPECT_TRUE(SelectPanelRow(st, chain, 0));
  EXPECT_EQ(st.call.price, 0.0f);
  EXPECT_EQ(st.gamma, 0.0f);
  EXPECT_TRUE(SelectPanelRow(st, nullptr, 0));
  ComputeOptionPanel(st);  // no chain: nothing to compute
  EXPECT_EQ(st.call.price, 0.0f);
}

TEST_F(OptionPanel, PrepareFixesTimeVolatilityAndRate) {
  OptionPanelState st;
  SelectPanelRow(st, chain, 0);
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 10;
  tm.tm_isdst = -1;
  PreparePanel(st, std::mktime(&tm), 10, 5);  // ab607 expires on 8 June 2026
  EXPECT_FLOAT_EQ(st.T, static_cast<float>(38 / 365.0));
  EXPECT_EQ(st.sigmaPct, 10.0f);  // no day series yet
  EXPECT_EQ(st.ratePct, 5.0f);
}

TEST_F(OptionPanel, FlatBracketShowsAnEmptyVolatility) {
  // Deep out of the money: every bracket price is 0.
  under->quote[kFieldLast] = 10;
  s.Find("c")->quote[kFieldLast] = 0.5f;
  OptionPanelState st = Selected(0);
  st.T = 0.05f;
  ComputeOptionPanel(st);
  EXPECT_FALSE(st.call.ivPct.has_value());
  EXPECT_EQ(OptionPanelValueLines(st)[6].call, "");
}

}  // namespace
}  // namespace hx
