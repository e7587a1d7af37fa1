// hx option price and hx option chains, run as a user's script would.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hx_run.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Runs with no extra environment and no --root, so pricing needs no stored data.
Result Price(const std::string& args) { return RunHxWith("", "option price " + args); }

// Shared inputs: spot equals strike, volatility 20 and rate 5 (both given as percentages), half a
// year to expiry.
constexpr const char* kAtTheMoney = "--underlying 100 --strike 100 --vol 20 --rate 5 --years 0.5";

TEST(HxOption, PriceRowsCarryTheGreeksOfTheSide) {
  const Result call = Price(std::string("--type call ") + kAtTheMoney);
  ASSERT_EQ(call.exitCode, 0) << call.err;
  const std::vector<std::string> lines = Lines(call.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "price\tdelta\tgamma\ttheta\tvega\trho\tiv");
  struct Expect {
    int column;
    double value, tolerance;
  };
  // The columns are price, delta, gamma, theta, vega and rho. Each expected value has its own
  // tolerance, loose for price and tighter for gamma and theta.
  for (const Expect& e : {Expect{0, 5.4999, 2e-3}, Expect{1, 0.5152, 1e-4}, Expect{2, 0.02744, 1e-5},
                          Expect{3, -0.01428, 1e-5}, Expect{4, 0.2744, 1e-4}, Expect{5, -0.0275, 1e-4}})
    EXPECT_NEAR(std::stod(Cell(lines[1], e.column)), e.value, e.tolerance) << e.column;
  EXPECT_EQ(Cell(lines[1], 6), "");  // no market price, no implied volatility

  const Result put = Price(std::string("--type put ") + kAtTheMoney);
  ASSERT_EQ(put.exitCode, 0) << put.err;
  EXPECT_NEAR(std::stod(Cell(Lines(put.out)[1], 1)), -0.4602, 1e-4);
  EXPECT_EQ(Cell(Lines(put.out)[1], 0), Cell(lines[1], 0));  // equal at the money
}

// A round trip: the price computed at 25 % is fed back as the market price, and the implied
// volatility column must recover 25 within 0.01.
TEST(HxOption, ImpliedVolatilityFromTheMarketPrice) {
  // The call's price at 25 % volatility, from the 20 % row's own model.
  const Result at25 = Price("--type call --underlying 100 --strike 100 --vol 25 --rate 5 --years 0.5");
  ASSERT_EQ(at25.exitCode, 0) << at25.err;
  const std::string market = Cell(Lines(at25.out)[1], 0);
  const Result r = Price(std::string("--type call ") + kAtTheMoney + " --market-price " + market);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NEAR(std::stod(Cell(Lines(r.out)[1], 6)), 25.0, 0.01);

  const Result zero = Price(std::string("--type call ") + kAtTheMoney + " --market-price 0");
  // A market price of 0 yields the text "0", not an empty cell.
  EXPECT_EQ(Cell(Lines(zero.out)[1], 6), "0");
  // Far out of the money every bracket price is 0: no value, shown empty.
  const Result flat = Price("--type call --underlying 100 --strike 1000 --vol 10 --rate 5 --years 0.1 --market-price 0.01");
  ASSERT_EQ(flat.exitCode, 0) << flat.err;
  EXPECT_EQ(Cell(Lines(flat.out)[1], 6), "");
}

TEST(HxOption, BadArgumentsAreRefused) {
  // Each case must exit 2 with nothing on stdout and an error prefixed by the subcommand: unknown
  // type, missing inputs, zero spot, negative volatility, unparsable numbers, NaN, an unreachable
  // market price, and an unknown flag.
  for (const std::string& args :
       {std::string("--type both ") + kAtTheMoney, std::string("--type call --underlying 100 --strike 100"),
        std::string("--type call --underlying 0 --strike 100 --vol 20 --rate 5 --years 1"),
        std::string("--type call --underlying 100 --strike 100 --vol -20 --rate 5 --years 1"),
        std::string("--type call --underlying 100 --strike 100 --vol 20 --rate x --years 1"),
        std::string("--type call --underlying 100 --strike 100 --vol 20 --rate 5 --years nan"),
        std::string("--type call ") + kAtTheMoney + " --market-price 1e99",
        std::string("--type call ") + kAtTheMoney + " --spot 3"}) {
    SCOPED_TRACE(args);
    const Result r = Price(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("hx option price: "), std::string::npos) << r.err;
  }
  EXPECT_EQ(RunHxWith("", "option").exitCode, 2);
}

// Builds one instrument record: a 32-bit key, the name in an 18-byte slot, a zero u16, the code in
// a 10-byte slot and a zero byte.
std::string Mkt(uint32_t key, const std::string& name, const std::string& code) {
  Bytes b;
  b.u32(key).fixed(name, 18).u16(0).fixed(code, 10).u8(0);
  return b.str();
}

TEST(HxOption, ChainsFromTheStoredInstruments) {
  TempDir root;
  Bytes market;
  market.i32(1);
  // Market.dat lists the single market SHFE, whose instruments are then read from System/SHFE.Mkt.
  market.text("SHFE").text("SHFE").u8(0).text("").i64(0).i64(0).i64(0).i64(0).count(0);
  WriteFile(root / "System/Market.dat", market.str());
  // count(9) must match the nine records that follow. Keys with 0x0002 in the high half are the
  // option entries, and the first three are plain futures.
  WriteFile(root / "System/SHFE.Mkt",
            Bytes().count(9)
                .raw(Mkt(0x00000001, "ab607", "ab607"))
                .raw(Mkt(0x00000002, "cu2701", "cu2701"))
                .raw(Mkt(0x00000003, "IF2701", "IF2701"))
                .raw(Mkt(0x00020004, "ab607P2600", "o2"))
                .raw(Mkt(0x00020005, "ab607C2600", "o1"))
                .raw(Mkt(0x00020006, "ab607C2500", "o3"))
                .raw(Mkt(0x00020007, "cu2701C70000", "cuC70"))
                .raw(Mkt(0x00020008, "IO2701-C-4000", "IOC40"))
                .raw(Mkt(0x00020009, "zz999C2600", "orphan"))
                .str());
  const Result r = RunHxWith("", "--root " + root.path() + " option chains");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The expected rows show several rules. Call and put at strike 2600 share one row, strikes
  // ascend even though 2600 is stored first, "IO2701-C-4000" lands under IF2701, and zz999C2600
  // has no stored underlying so it is absent.
  EXPECT_EQ(r.out,
            "underlying\tstrike\tcall\tput\n"
            "ab607\t2500\to3\t\n"
            "ab607\t2600\to1\to2\n"
            "cu2701\t70000\tcuC70\t\n"
            "IF2701\t4000\tIOC40\t\n");
  // An extra positional argument is refused with exit 2.
  EXPECT_EQ(RunHxWith("", "--root " + root.path() + " option chains extra").exitCode, 2);
}

}  // namespace
}  // namespace hx::test
