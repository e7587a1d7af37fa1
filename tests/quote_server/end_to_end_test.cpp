// Starts the quote-server binary on a free port and talks to it through a
// plain TCP socket with hand-built request bytes.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "server_process.h"

namespace {

using namespace hx::test::qs;

// One parameter set for the flow test: a label that becomes the test-name suffix, and the
// command-line arguments handed to ServerProcess.
struct Flow {
  const char* name;
  std::vector<std::string> args;
};
// Lets gtest print a Flow by its name alone in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const Flow& f, std::ostream* os) { *os << f.name; }

class QuoteServerEndToEnd : public ::testing::TestWithParam<Flow> {};

TEST_P(QuoteServerEndToEnd, LoginInitAndQuotes) {
  ServerProcess server(GetParam().args);
  // A port of zero or less means the server did not come up; server.line() is attached to the
  // failure message.
  ASSERT_GT(server.port(), 0) << server.line();
  Connection c(server.port());
  ASSERT_TRUE(c.connected());

  c.Send(Login("demo", "demo123"));
  auto reply = c.Next();
  ASSERT_TRUE(reply);
  // The whole 16-byte reply is compared (type 0x0001, int32 1 after the head), so any extra or
  // changed byte fails.
  EXPECT_EQ(*reply, Header(16, 0x0001, 0).i32(1).str());

  c.Send(Init());
  auto markets = c.NextOfType(0x1001);
  ASSERT_TRUE(markets);
  // Six market records of 77 bytes follow a 16-byte head, giving 16 + 6*77 = 478 bytes; the count
  // at offset 12 must agree.
  ASSERT_EQ(markets->size(), 16u + 6 * 77);
  EXPECT_EQ(U32(*markets, 12), 6u);
  // The first record starts at 16: a 40-byte name field, then a 21-byte code field at 56, each
  // compared at full fixed width.
  EXPECT_EQ(markets->substr(16, 40), Bytes().fixed(kShfeGbk, 40).str());
  EXPECT_EQ(markets->substr(56, 21), Bytes().fixed("SHFE", 21).str());

  auto instruments = c.NextOfType(0x1002);
  ASSERT_TRUE(instruments);
  // The instrument list arrives compressed; after Inflate the count sits at offset 4 and 47-byte
  // records start at 8, so n records give 8 + 47n bytes.
  const std::string body = Inflate(*instruments);
  ASSERT_GE(body.size(), 8u);
  const uint32_t count = U32(body, 4);
  ASSERT_EQ(body.size(), 8 + 47 * static_cast<size_t>(count));
  ASSERT_GT(count, 2u);
  EXPECT_EQ(U32(body, 8), 0x00000001u);  // the first instrument of the first market, a future
  // Offset of the last record; with 10 instruments that is 8 + 47*9 = 431, and its key's top byte
  // is checked as the market index.
  const uint32_t last = U32(body, 8 + 47 * (count - 1));
  EXPECT_EQ(last >> 24, 5u);  // the index market comes last

  auto previous = c.NextOfType(0x1005);
  ASSERT_TRUE(previous);
  // The 0x1005 message repeats the instrument count at offset 16, so it must match the list just
  // read.
  EXPECT_EQ(U32(*previous, 16), count);

  // A quote request for two keys: a 14-byte head with the key count as u16 at 12, then a u32 key
  // and a u32 zero per key, so 14 + 16 = 30 bytes. The keys go last-first, so the reply must keep
  // request order, not list order.
  c.Send(Header(14 + 16, 0x3000, 2).u16(2).u32(last).u32(0).u32(0x00000001).u32(0).str());
  auto quotes = c.NextOfType(0x3000);
  ASSERT_TRUE(quotes);
  // Each quote record is 112 bytes, so two keys give 14 + 224 = 238 bytes.
  ASSERT_EQ(quotes->size(), 14u + 2 * 112);
  EXPECT_EQ(U16(*quotes, 12), 2u);
  EXPECT_EQ(U32(*quotes, 14), last);
  EXPECT_EQ(U32(*quotes, 14 + 112), 0x00000001u);
}

// The same flow runs three times: quiet, with --split-frames and --garbage under seed 9, and with
// live updates at rate 500. The lambda names each case by Flow::name.
INSTANTIATE_TEST_SUITE_P(Flows, QuoteServerEndToEnd,
                         ::testing::Values(Flow{"Plain", {"--no-live"}},
                                           Flow{"SplitAndGarbage", {"--split-frames", "--garbage", "--seed", "9"}},
                                           Flow{"Live", {"--rate", "500"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuoteServerEndToEndMisbehaviour, RefusedLogins) {
  struct Case {
    std::vector<std::string> args;
    std::string password;
    std::string reason;  // GBK
  };
  // The first case is a wrong password. In the second the password is right, but the server is
  // told to refuse with a UTF-8 reason, which must come back as GBK.
  const Case cases[] = {
      {{"--no-live"}, "wrong", kBadLoginGbk},
      {{"--no-live", "--refuse-login", "\xE5\x81\x9C\xE7\x94\xA8"}, "demo123", "\xCD\xA3\xD3\xC3"},  // 停用
  };
  for (const Case& k : cases) {
    ServerProcess server(k.args);
    ASSERT_GT(server.port(), 0) << server.line();
    Connection c(server.port());
    c.Send(Login("demo", k.password));
    auto reply = c.Next();
    ASSERT_TRUE(reply);
    // A refusal is 17 + reason bytes: the 16-byte head with result 0, the raw reason and one
    // trailing zero byte. The 4-byte GBK reason gives 21.
    EXPECT_EQ(*reply, Header(static_cast<uint32_t>(17 + k.reason.size()), 0x0001, 0).i32(0).raw(k.reason).u8(0).str());
  }
}

TEST(QuoteServerEndToEndMisbehaviour, CloseAfterMessageCount) {
  ServerProcess server({"--close-after", "2", "--no-live"});
  ASSERT_GT(server.port(), 0) << server.line();
  Connection c(server.port());
  c.Send(Login("demo", "demo123"));
  c.Send(Init());
  std::vector<uint16_t> types;
  while (auto m = c.Next()) types.push_back(U16(*m, 8));
  EXPECT_EQ(types, (std::vector<uint16_t>{0x0001, 0x1001}));
}

// The value of field `id` in a MsgQuoteUpdate, when its mask bit is set.
std::optional<float> UpdateValue(const std::string& m, int id) {
  // Bit id-3 of the mask at offset 18 flags field id. The present values follow from offset 26 in
  // bit order, 4 bytes each.
  const uint32_t mask = U32(m, 18), bit = 1u << (id - 3);
  if (!(mask & bit)) return std::nullopt;
  // A value's slot is the number of set bits below its bit. For mask 0b1011 and id 6 (bit 3), bits
  // 0 and 1 are set, so the value is read at 26 + 8 = 34.
  const uint32_t raw = U32(m, 26 + 4 * static_cast<size_t>(__builtin_popcount(mask & (bit - 1))));
  float v;
  // memcpy reinterprets the 32-bit pattern as a float without breaking aliasing rules.
  std::memcpy(&v, &raw, 4);
  return v;
}

TEST(QuoteServerEndToEndLive, EachClientGetsUpdatesOfItsOwnWatchList) {
  ServerProcess server({"--rate", "400"});
  ASSERT_GT(server.port(), 0) << server.line();
  Connection a(server.port()), b(server.port());
  a.Send(Login("demo", "demo123"));
  b.Send(Login("demo", "demo123"));
  ASSERT_TRUE(a.NextOfType(0x0001));
  ASSERT_TRUE(b.NextOfType(0x0001));
  // A watches through a quote request, B through a resubscription alone (with an unknown key).
  a.Send(Header(14 + 8, 0x3000, 1).u16(1).u32(0x00000001).u32(0).str());
  // B subscribes to two keys through 0xF000 alone; the second key is not in the universe, so every
  // update B sees must name 0x05010001.
  b.Send(Header(14 + 16, 0xF000, 1).u16(2).u32(0x05010001).u32(0).u32(0x7F000001).u32(0).str());
  struct Watch {
    Connection& c;
    uint32_t key;
  };
  // Each client is read until it has 30 updates of type 0x8010; the loop skips any other message.
  for (Watch w : {Watch{a, 0x00000001}, Watch{b, 0x05010001}}) {
    float volume = 0;
    int trades = 0;
    for (int updates = 0; updates < 30;) {
      auto m = w.c.Next();
      ASSERT_TRUE(m);
      if (U16(*m, 8) != 0x8010) continue;
      ++updates;
      ASSERT_EQ(U32(*m, 14), w.key);
      const uint32_t mask = U32(*m, 18);
      // The u16 at 12 counts the values and must equal the number of mask bits; the message size
      // is then 26 + 4n.
      const int n = static_cast<int16_t>(U16(*m, 12));
      ASSERT_EQ(n, __builtin_popcount(mask));
      ASSERT_EQ(m->size(), 26u + 4 * static_cast<size_t>(n));
      if (auto v = UpdateValue(*m, 13)) {  // total volume never goes back
        ++trades;
        EXPECT_GE(*v, volume);
        volume = *v;
        EXPECT_TRUE(UpdateValue(*m, 8));  // a trade carries its price
      }
    }
    // The test expects at least one of the 30 updates to carry a total volume.
    EXPECT_GT(trades, 0);
  }
}

}  // namespace
