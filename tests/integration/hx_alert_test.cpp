// hx alert against our quote server on loopback: a price alert one price
// step above the last price fires on the live quotes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hx_run.h"
#include "servers.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Fixture that starts the quote server on a free port with a one-user accounts file, checks that a
// connect works, and picks the first listed instrument whose kind column is "0", recording its
// code and price decimals for the tests.
class HxAlert : public testing::Test {
 protected:
  void SetUp() override {
    // The single account's password matches the HX_PASSWORD that Hx passes, so every connect as
    // alice in this fixture logs in with it.
    WriteFile(dir / "accounts", "# user password\nalice secret\n");
    // Port 0 lets the server choose a free port; StartQuoteServer returns it, and a zero result
    // fails the fixture with the server's stderr log.
    const std::vector<std::string> argv = {HX_QUOTE_SERVER, "--port", "0", "--accounts", dir / "accounts",
                                           "--rate", "200"};
    port = StartQuoteServer(argv, dir, servers);
    ASSERT_NE(port, 0) << ReadFile(dir / "qs.err");
    server = "--server 127.0.0.1:" + std::to_string(port) + " --user alice";
    // A zero-second connect must exit 0, so a server or login problem fails SetUp before any test
    // body runs.
    Result first = Hx("connect " + server + " --seconds 0");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    Result instruments = Hx("instruments");
    ASSERT_EQ(instruments.exitCode, 0) << instruments.err;
    // The header line's kind cell is "kind", so only data rows can match; the first row with kind
    // "0" wins and the loop stops there.
    for (const std::string& l : Lines(instruments.out))
      if (Cell(l, 4) == "0") {
        code = Cell(l, 1);
        decimals = std::stoi(Cell(l, 5));
        break;
      }
    // An empty code means no row matched, and the instrument listing is shown.
    ASSERT_FALSE(code.empty()) << instruments.out;
  }

  // Every hx run in the fixture shares one config directory, one root and the same password.
  Result Hx(const std::string& args) {
    return RunHxWith("HALVORIX_CONFIG_DIR=" + (dir / "cfg") + " HX_PASSWORD=secret", "--root " + root.path() + " " + args);
  }

  // The server's last price of `code`: the live walk moves only watched
  // instruments, so it stays where the watching session left it.
  double LastPrice() {
    // A one-second watch prints a header and then price rows; the last row's third cell is the
    // latest price. With fewer than two rows this returns 0, which the caller's ASSERT_GT rejects.
    Result watch = Hx("connect " + server + " --watch " + code + " --seconds 1");
    EXPECT_EQ(watch.exitCode, 0) << watch.err;
    const std::vector<std::string> rows = Lines(watch.out);
    return rows.size() >= 2 ? std::stod(Cell(rows.back(), 2)) : 0;
  }

  TempDir dir, root;
  std::vector<Child> servers;
  int port = 0;
  std::string server, code;
  int decimals = 0;
};

TEST_F(HxAlert, APriceAlertOneStepAboveTheLastPriceFires) {
  // The smallest price move at the instrument's precision, e.g. 2 decimals gives 0.01 and 0
  // decimals gives 1.
  const double step = std::pow(10.0, -decimals);
  // The live prices are a random walk: a session that only saw the price
  // fall is tried again from where it ended.
  std::vector<std::string> rows;
  double threshold = 0;
  // Up to six tries; the loop stops as soon as an alert prints a data row under its header.
  for (int attempt = 0; attempt < 6 && rows.size() < 2; ++attempt) {
    const double last = LastPrice();
    ASSERT_GT(last, 0);
    threshold = last + step;
    char up[64];
    // Printed with exactly `decimals` places, e.g. last 3521.00 with 2 decimals gives
    // "up=3521.01".
    std::snprintf(up, sizeof up, "%.*f", decimals, threshold);
    Result alert = Hx("alert " + server + " --watch " + code + " --price up=" + up + " --seconds 4");
    ASSERT_EQ(alert.exitCode, 0) << alert.err;
    rows = Lines(alert.out);
    ASSERT_GE(rows.size(), 1u) << alert.err;
    EXPECT_EQ(rows[0], "time\tcode\tcondition\tprice");
  }
  // Six tries that all ended without a fired alert fail here.
  ASSERT_GE(rows.size(), 2u);
  // Without --keep-watching the instrument alerts once.
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(Cell(rows[1], 1), code);
  EXPECT_EQ(Cell(rows[1], 2), "行情");
  // Half a step of slack absorbs rounding in the double sum and in the printed price, e.g.
  // threshold 3521.01 accepts any printed price from 3521.005 up.
  EXPECT_GE(std::stod(Cell(rows[1], 3)), threshold - step / 2);
  // Only the timestamp's width is checked, since its value depends on the clock.
  EXPECT_EQ(Cell(rows[1], 0).size(), std::string("2026-01-01 00:00:00").size()) << rows[1];
}

TEST_F(HxAlert, BadOptionsUnknownFormulasAndCodesAreRefused) {
  const struct {
    const char* args;
    int exitCode;
    const char* message;
  } cases[] = {
      {"--watch X --price up=1 --formula MACD --type condition", 2, "either --price or --formula"},
      {"--watch X", 2, "either --price or --formula"},
      {"--price up=1", 2, "--watch"},
      {"--watch X --price up=abc", 2, "--price takes"},
      {"--watch X --price up=0", 2, "at least one value"},
      {"--watch X --price up=1 --type system", 2, "belong to --formula"},
      {"--watch X --formula MACD --type other", 2, "--type condition or --type system"},
      {"--watch X --formula MACD --type condition --period fortnight", 2, "unknown period"},
      {"--watch X --price up=1 --seconds soon", 2, "--seconds"},
      {"--watch X --formula NOSUCHFORMULA --type condition", 1, "no condition-selection formula 'NOSUCHFORMULA'"},
      {"--watch NOSUCHCODE --price up=1 --seconds 0", 1, "no instrument 'NOSUCHCODE'"},
  };
  // Each case needs both the exit code and the message fragment on stderr; code 2 goes with
  // refused options or values, 1 with names that parse but match nothing.
  for (const auto& t : cases) {
    Result r = Hx("alert " + server + " " + t.args);
    EXPECT_EQ(r.exitCode, t.exitCode) << t.args << "\n" << r.err;
    EXPECT_NE(r.err.find(t.message), std::string::npos) << t.args << "\n" << r.err;
  }
}

}  // namespace
}  // namespace hx::test
