// The accounts file and the command line.
#include <gtest/gtest.h>

#include "accounts.h"
#include "base/gbk.h"
#include "options.h"

namespace hx::qs {
namespace {

TEST(QuoteServerAccounts, ParsesUsersAsGbk) {
  Accounts a;
  std::string error;
  // The parser skips the byte-order mark, blank lines and lines whose first non-blank character is
  // #. It accepts CRLF or LF endings, and any run of spaces or tabs separates the user from the
  // password.
  ASSERT_TRUE(a.Parse("\xEF\xBB\xBF# the first line is a comment\r\n"
                      "\n"
                      "demo  demo123\r\n"
                      "   # indented comment\n"
                      "\t用户\t密码\n"
                      "ABCDEFGHIJKLMNOPQRST pw",
                      error))
      << error;
  ASSERT_EQ(a.list().size(), 3u);
  struct Case {
    std::string user, password;
    bool ok;
  };
  const Case cases[] = {
      {"demo", "demo123", true},
      {"demo", "demo12", false},
      {"Demo", "demo123", false},
      {"\xD3\xC3\xBB\xA7", "\xC3\xDC\xC2\xEB", true},  // 用户 / 密码 in GBK
      {"用户", "密码", false},                            // the UTF-8 bytes are not what the client sends
      {"ABCDEFGHIJKLMNOPQRST", "pw", true},
      {"#", "the", false},
  };
  // The "#"/"the" case shows that a comment line never becomes an account.
  for (const Case& c : cases) EXPECT_EQ(a.Check(c.user, c.password), c.ok) << c.user << "/" << c.password;
}

TEST(QuoteServerAccounts, RejectsMalformedLines) {
  // Each error names its line counted from 1, blank lines included. A line needs exactly two
  // fields, and the user may take at most 20 GBK bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"demo\n", "line 1"},
      {"a b\nx y z\n", "line 2"},
      {"\n\nABCDEFGHIJKLMNOPQRSTU pw\n", "line 3"},  // 21 bytes do not fit the login field
      {"用户用户用户用户用户用户 pw\n", "line 1"},     // 12 characters are 24 GBK bytes
  };
  for (auto [text, where] : cases) {
    Accounts a;
    std::string error;
    EXPECT_FALSE(a.Parse(text, error)) << text;
    EXPECT_NE(error.find(where), std::string::npos) << error;
  }
  Accounts empty;
  std::string error;
  // A file with only comments parses to an empty list that accepts no one, and a missing file
  // fails to load.
  EXPECT_TRUE(empty.Parse("# nobody\n", error));
  EXPECT_FALSE(empty.Check("", ""));
  EXPECT_FALSE(empty.Load("/nonexistent/accounts.txt", error));
}

TEST(QuoteServerOptions, ParsesTheCommandLine) {
  ServerOptions o;
  std::string error;
  // Only --port and --accounts are required. Bind, seed and rate have defaults, and closeAfter and
  // clock stay at -1 when not given.
  ASSERT_TRUE(ParseCommandLine({"--port", "0", "--accounts", "acc.txt"}, o, error)) << error;
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.bind, "127.0.0.1");
  EXPECT_EQ(o.accounts, "acc.txt");
  EXPECT_EQ(o.seed, 1u);
  EXPECT_EQ(o.rate, 20);
  EXPECT_EQ(o.closeAfter, -1);
  EXPECT_EQ(o.clock, -1);
  EXPECT_FALSE(o.splitFrames || o.garbage || o.refuseLogin || o.stallLogin || o.noLive);

  ASSERT_TRUE(ParseCommandLine({"--port", "5000", "--bind", "0.0.0.0", "--accounts", "a", "--seed", "77", "--rate",
                                "2.5", "--split-frames", "--garbage", "--refuse-login", "账户已冻结", "--stall-login",
                                "--close-after", "3", "--no-live", "--clock", "10:30"},
                               o, error))
      << error;
  EXPECT_EQ(o.port, 5000);
  EXPECT_EQ(o.bind, "0.0.0.0");
  EXPECT_EQ(o.seed, 77u);
  EXPECT_EQ(o.rate, 2.5);
  EXPECT_TRUE(o.splitFrames && o.garbage && o.refuseLogin && o.stallLogin && o.noLive);
  EXPECT_EQ(o.refuseText, "账户已冻结");
  EXPECT_EQ(o.closeAfter, 3);
  // The clock takes HH:MM as seconds since midnight: 10:30 is 10×3600 + 30×60 = 37800.
  EXPECT_EQ(o.clock, 10 * 3600 + 30 * 60);

  // Without a text the refusal has a default reason; the next switch is not taken as one.
  ASSERT_TRUE(ParseCommandLine({"--refuse-login", "--port", "1", "--accounts", "a"}, o, error)) << error;
  EXPECT_TRUE(o.refuseLogin);
  EXPECT_EQ(o.refuseText, kDefaultRefuseText);
  EXPECT_EQ(o.port, 1);
}

TEST(QuoteServerOptions, RejectsBadArguments) {
  // The cases reject a missing port or accounts file, a port outside 0–65535 or one with trailing
  // characters, a negative rate, a non-numeric seed, a switch with no value, an unknown switch,
  // the name=value form, and a clock that is not HH:MM with hours below 24 and minutes below 60.
  const std::vector<std::vector<std::string>> cases = {
      {"--accounts", "a"},
      {"--port", "0"},
      {"--port", "65536", "--accounts", "a"},
      {"--port", "-1", "--accounts", "a"},
      {"--port", "12x", "--accounts", "a"},
      {"--port", "0", "--accounts", "a", "--rate", "-3"},
      {"--port", "0", "--accounts", "a", "--seed", "abc"},
      {"--port", "0", "--accounts", "a", "--close-after"},
      {"--port", "0", "--accounts", "a", "--frobnicate"},
      {"--port", "0", "--accounts", "a", "--garbage=1"},
      {"--port", "0", "--accounts", "a", "--clock", "24:00"},
      {"--port", "0", "--accounts", "a", "--clock", "9"},
      {"--port", "0", "--accounts", "a", "--clock", "09:60"},
  };
  for (const auto& args : cases) {
    ServerOptions o;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(args, o, error)) << args.back();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace hx::qs
