// The protocol logic of one connection without a socket: login, the replies
// to each request, the watch list, and hostile input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "accounts.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "random.h"
#include "session.h"
#include "support/bytes.h"

namespace hx::qs {
namespace {

using hx::test::Bytes;

// One fixed instant at 11:00 Asia/Shanghai time, so every universe and every reply in these tests
// is the same on each run. TZ is set process-wide and tzset called first because MakeLocal
// converts in the local zone.
int64_t Noon() {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 11;
  tm.tm_hour = 11;
  return MakeLocal(tm);
}

// Header with the sequence fixed at 0.
Bytes Header(uint32_t length, uint16_t type) {
  Bytes b;
  b.u8(0xEF).u8(0xCF).u8(0xAF).u8(0xFF).u32(length).u16(type).u16(0);
  return b;
}

std::string Login(const std::string& user, const std::string& password) {
  return Header(62, 0x0001).u16(0).fixed(user, 20).fixed(password, 20).u32(0x5000).u32(0).str();
}

// Request with a 16-bit count and one 8-byte key/value pair per entry; the length is 12 + 2 + 8
// per pair, e.g. two pairs give 30.
std::string KeyList(uint16_t type, const std::vector<std::pair<uint32_t, int32_t>>& pairs) {
  Bytes b = Header(static_cast<uint32_t>(14 + 8 * pairs.size()), type);
  b.u16(static_cast<unsigned>(pairs.size()));
  for (auto [k, v] : pairs) b.u32(k).i32(v);
  return b.str();
}

// A 22-byte request with count 1, then an unsigned 32-bit id or key and a signed 32-bit value.
std::string TextRequest(uint16_t type, uint32_t first, int32_t second) {
  return Header(22, type).u16(1).u32(first).i32(second).str();
}

// The type sits little-endian in bytes 8 and 9 of every message.
uint16_t TypeOf(const std::string& m) { return static_cast<uint16_t>(static_cast<unsigned char>(m[8]) | (static_cast<unsigned char>(m[9]) << 8)); }
// Signed little-endian 32-bit read, used for the length at offset 4 and for body fields alike.
int32_t I32At(const std::string& m, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(m[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

class QuoteServerSession : public ::testing::Test {
 protected:
  // now_ is declared before universe_, so it is already set when it is passed to the universe
  // built with seed 1.
  QuoteServerSession() : now_(Noon()), universe_(1, now_) {
    std::string error;
    // The only account is demo with password secret; a parse failure prints its error text.
    EXPECT_TRUE(accounts_.Parse("demo secret\n", error)) << error;
  }
  std::vector<std::string> Send(Session& s, const std::string& bytes) {
    std::vector<std::string> out;
    // Every call passes the same now_, so replies depend only on the bytes sent and the session
    // state.
    s.Receive(bytes, now_, out);
    return out;
  }
  // Returns a session already past login, after checking that the login got exactly one reply.
  Session LoggedIn() {
    Session s(universe_, accounts_, options_);
    EXPECT_EQ(Send(s, Login("demo", "secret")).size(), 1u);
    return s;
  }

  int64_t now_;
  Universe universe_;
  Accounts accounts_;
  SessionOptions options_;
};

TEST_F(QuoteServerSession, LoginOutcomes) {
  const std::string badReason = Utf8ToGbk("用户名或密码错误");
  struct Case {
    const char* user;
    const char* password;
    bool refuse, stall;
    int replies;
    int32_t result;
    std::string reason;
  };
  // Right password; wrong password; unknown user with the same reason; refusal by option with its
  // own reason; and a stalled login that gets no reply and stays logged out.
  const Case cases[] = {
      {"demo", "secret", false, false, 1, 1, ""},
      {"demo", "wrong", false, false, 1, 0, badReason},
      {"nobody", "secret", false, false, 1, 0, badReason},
      {"demo", "secret", true, false, 1, 0, Utf8ToGbk("账户已停用")},
      {"demo", "secret", false, true, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SessionOptions o;
    o.refuseLogin = c.refuse;
    o.refuseReason = Utf8ToGbk("账户已停用");
    o.stallLogin = c.stall;
    Session s(universe_, accounts_, o);
    const auto out = Send(s, Login(c.user, c.password));
    // The reply count is checked first, so out[0] is read only when a reply exists.
    ASSERT_EQ(static_cast<int>(out.size()), c.replies) << c.user << "/" << c.password;
    EXPECT_EQ(s.loggedIn(), c.result == 1);
    if (out.empty()) continue;
    EXPECT_EQ(TypeOf(out[0]), 0x0001);
    // Offset 12 holds the 32-bit result, 1 for accepted and 0 for refused; a refusal's reason
    // follows from offset 16 as a NUL-terminated GBK string.
    EXPECT_EQ(I32At(out[0], 12), c.result);
    if (c.result != 1) {
      EXPECT_EQ(out[0].substr(16), c.reason + '\0');
    }
  }
}

TEST_F(QuoteServerSession, NothingButLoginBeforeLoggingIn) {
  Session s(universe_, accounts_, options_);
  // Before login, neither an init request nor a quote request gets a reply, and the watch list
  // stays untouched.
  EXPECT_TRUE(Send(s, Header(22, 0x1000).u16(0).u32(0).u32(0).str()).empty());
  EXPECT_TRUE(Send(s, KeyList(0x3000, {{0x00000001, 0}})).empty());
  EXPECT_TRUE(s.watchList().empty());
}

TEST_F(QuoteServerSession, InitSendsTheListsThenTheBulletin) {
  Session s = LoggedIn();
  // An init request brings four replies in order: 0x1001 with the value 6 at offset 12, then
  // 0x1002, then 0x1005 with the instrument count at offset 16, then 0x0005.
  const auto out = Send(s, Header(22, 0x1000).u16(0).u32(0).u32(0).str());
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(TypeOf(out[0]), 0x1001);
  EXPECT_EQ(I32At(out[0], 12), 6);
  EXPECT_EQ(TypeOf(out[1]), 0x1002);
  EXPECT_EQ(TypeOf(out[2]), 0x1005);
  EXPECT_EQ(I32At(out[2], 16), static_cast<int32_t>(universe_.instruments().size()));
  EXPECT_EQ(TypeOf(out[3]), 0x0005);
}

TEST_F(QuoteServerSession, QuotesWatchKnownKeysOnceAndResubscribeReplaces) {
  Session s = LoggedIn();
  const uint32_t a = universe_.instruments()[0].key, b = universe_.instruments()[40].key;
  // The request has an unknown key and a repeat of a. The reply holds a and b once each, in
  // request order, as 112-byte quotes after a 14-byte head.
  const auto out = Send(s, KeyList(0x3000, {{a, 0}, {0x7F000001, 0}, {b, 0}, {a, 0}}));
  ASSERT_GE(out.size(), 1u);  // the average prices follow
  ASSERT_EQ(out[0].size(), 14u + 2 * 112);
  EXPECT_EQ(static_cast<uint32_t>(I32At(out[0], 14)), a);
  EXPECT_EQ(static_cast<uint32_t>(I32At(out[0], 14 + 112)), b);
  EXPECT_EQ(s.watchList(), (std::vector<uint32_t>{a, b}));
  // 0xF000 replaces the watch list with its known keys and sends nothing back; the unknown key is
  // dropped, leaving only b.
  EXPECT_TRUE(Send(s, KeyList(0xF000, {{b, 0}, {0x00001234, 0}})).empty());
  EXPECT_EQ(s.watchList(), (std::vector<uint32_t>{b}));
  EXPECT_FALSE(s.Watches(a));
}

// The full quote has no average price; an update carrying just that field
// follows the answer for each instrument that has traded today.
TEST_F(QuoteServerSession, QuotesAreFollowedByTheAveragePriceOfTradedInstruments) {
  Session s = LoggedIn();
  std::vector<std::pair<uint32_t, int32_t>> keys;
  std::vector<const Instrument*> traded;
  // Takes every third instrument, up to 40 keys, and notes the ones with volume today, in request
  // order.
  for (size_t i = 0; i < universe_.instruments().size() && keys.size() < 40; i += 3) {
    const Instrument& inst = universe_.instruments()[i];
    keys.emplace_back(inst.key, 0);
    if (inst.quote[kVolume] > 0) traded.push_back(&inst);
  }
  ASSERT_GT(traded.size(), 5u);
  const auto out = Send(s, KeyList(0x3000, keys));
  // One quote reply, then one 0x8010 update per traded instrument in request order, and none for
  // untraded ones.
  ASSERT_EQ(out.size(), 1 + traded.size());
  EXPECT_EQ(TypeOf(out[0]), 0x3000);
  for (size_t k = 0; k < traded.size(); ++k) {
    const std::string& m = out[1 + k];
    SCOPED_TRACE(traded[k]->code);
    EXPECT_EQ(TypeOf(m), 0x8010);
    // A 26-byte head plus one 4-byte value: the count at 12, the key at 14 and the field mask at
    // 18.
    ASSERT_EQ(m.size(), 26u + 4);
    EXPECT_EQ(I32At(m, 12) & 0xFFFF, 1);                  // one value
    EXPECT_EQ(static_cast<uint32_t>(I32At(m, 14)), traded[k]->key);
    EXPECT_EQ(static_cast<uint32_t>(I32At(m, 18)), 1u << 24);  // field 27
    // The value travels as raw float bits; memcpy reinterprets them, and exact equality holds
    // because nothing does arithmetic on them.
    const int32_t bits = I32At(m, 26);
    float average;
    std::memcpy(&average, &bits, 4);
    EXPECT_EQ(average, traded[k]->quote[kAverage]);
    EXPECT_GT(average, 0.0f);
  }
}

TEST_F(QuoteServerSession, HistoryFromTheRequestedTime) {
  Session s = LoggedIn();
  Instrument& inst = universe_.instruments()[3];
  for (uint16_t type : {0x4300, 0x4301, 0x4500, 0x4A00, 0x4A01}) {
    // The period is the high byte minus 0x40, so 0x43 gives 3, 0x45 gives 5 and 0x4A gives 10;
    // 0x4300 and 0x4301 must give the same count.
    const int period = (type >> 8) - 0x40;
    const std::vector<KLineRecord> bars = universe_.Bars(inst, period);
    ASSERT_GT(bars.size(), 2u);
    struct Case {
      int32_t from;
      size_t count;
    };
    // From 0, every bar. From the second-last bar's time, the last two, so the bound is inclusive.
    // From just past the last bar, no reply at all.
    const Case cases[] = {{0, bars.size()}, {bars[bars.size() - 2].time, 2}, {bars.back().time + 1, 0}};
    for (const Case& c : cases) {
      const auto out = Send(s, KeyList(type, {{inst.key, c.from}}));
      if (c.count == 0) {
        EXPECT_TRUE(out.empty());
        continue;
      }
      // Offset 16 is the unpacked body size: 10 bytes plus 28 per bar, e.g. two bars give 66.
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(TypeOf(out[0]), 0x4000);
      // The packed body is checked byte by byte elsewhere; here its size tells the count.
      EXPECT_EQ(I32At(out[0], 16), static_cast<int32_t>(10 + 28 * c.count)) << std::hex << type;
    }
  }
}

TEST_F(QuoteServerSession, TicksMinutesNewsAndTexts) {
  Session s = LoggedIn();
  Instrument& inst = universe_.instruments()[0];
  // Expects exactly one reply and returns it.
  auto one = [&](const std::string& request) {
    auto out = Send(s, request);
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? std::string() : out[0];
  };
  // The ticks reply unpacks to 6 bytes plus 32 per tick of today.
  EXPECT_EQ(I32At(one(KeyList(0x2000, {{inst.key, 0}})), 16), static_cast<int32_t>(6 + 32 * inst.ticks.size()));
  const std::string minutes = one(KeyList(0x2100, {{inst.key, 0}}));
  // The minutes reply is sent as is: 18 bytes plus 12 per minute point.
  EXPECT_EQ(minutes.size(), 18 + 12 * universe_.Minutes(inst, now_).size());

  const auto& news = universe_.news();
  const std::string all = one(TextRequest(0xA011, 0, 0));
  EXPECT_EQ(I32At(all, 12), static_cast<int32_t>(news.size()));
  // Asking after the third-last id gives the two newer items, so the given id itself is excluded;
  // the first id listed, at offset 22, is the second-last.
  const std::string newer = one(TextRequest(0xA011, news[news.size() - 3].item.id, 0));
  EXPECT_EQ(I32At(newer, 12), 2);
  EXPECT_EQ(static_cast<uint32_t>(I32At(newer, 22)), news[news.size() - 2].item.id);
  // Asking after the newest id gives a reply with count 0, where history instead sends nothing.
  EXPECT_EQ(I32At(one(TextRequest(0xA011, news.back().item.id, 0)), 12), 0);

  const std::string text = one(TextRequest(0xA012, news[0].item.id, 0));
  EXPECT_EQ(text.substr(24), news[0].text);
  // A news id that does not exist gets no reply.
  EXPECT_TRUE(Send(s, TextRequest(0xA012, 12345, 0)).empty());

  struct InfoCase {
    int32_t modified;
    bool reply;
  };
  // The info text is sent only when the client's time is older than infoTime; an equal or later
  // time gets nothing.
  for (InfoCase c : {InfoCase{0, true}, InfoCase{inst.infoTime - 1, true}, InfoCase{inst.infoTime, false},
                     InfoCase{inst.infoTime + 86400, false}}) {
    const auto out = Send(s, TextRequest(0xA020, inst.key, c.modified));
    ASSERT_EQ(out.size(), c.reply ? 1u : 0u) << c.modified;
    if (c.reply) {
      EXPECT_EQ(out[0].substr(24), inst.info);
    }
  }
  const std::string lines = one(TextRequest(0xA030, 0, 0));
  EXPECT_GT(I32At(lines, 12), 1);
  // The count is at offset 12, and the reply holds 16 bytes plus 65 per line.
  EXPECT_EQ(lines.size(), 16 + 65 * static_cast<size_t>(I32At(lines, 12)));
}

TEST_F(QuoteServerSession, HostileBytesNeverCrashOrOverrun) {
  Session s = LoggedIn();
  // A fixed seed makes the 3000 rounds the same on every run.
  Rng rng(12345);
  const uint16_t types[] = {0x0001, 0x1000, 0x2000, 0x2100, 0x3000, 0x4300, 0x4501, 0x4A00,
                            0xA011, 0xA012, 0xA020, 0xA030, 0xF000, 0xA040, 0x7777};
  size_t replies = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    // Kind 0 is raw noise. Kind 1 is a framed message with a random body. Kind 2 is the same with
    // a real key in body bytes 2 to 5, so key lookups succeed.
    const int kind = rng.Int(0, 2);
    if (kind == 0) {  // noise
      bytes.resize(static_cast<size_t>(rng.Int(0, 64)));
      for (char& c : bytes) c = static_cast<char>(rng.Int(0, 255));
    } else {  // a framed message whose count and body disagree
      const uint16_t type = types[rng.Int(0, static_cast<int>(std::size(types)) - 1)];
      std::string body(static_cast<size_t>(rng.Int(0, 40)), '\0');
      for (char& c : body) c = static_cast<char>(rng.Int(0, 255));
      if (kind == 2 && body.size() >= 6) {  // a known key in front
        // Indexes up to 101, so the universe must hold at least 102 instruments.
        const uint32_t key = universe_.instruments()[static_cast<size_t>(rng.Int(0, 101))].key;
        body[0] = static_cast<char>(rng.Int(0, 255));
        body[1] = static_cast<char>(rng.Int(0, 255));
        for (int i = 0; i < 4; ++i) body[2 + static_cast<size_t>(i)] = static_cast<char>(key >> (8 * i));
      }
      // The declared length always matches the bytes sent, so only the body contents disagree with
      // what the type expects.
      bytes = Header(static_cast<uint32_t>(12 + body.size()), type).raw(body).str();
    }
    for (const std::string& m : Send(s, bytes)) {
      ++replies;
      // Every reply must be at least a header long and must declare its own exact size.
      ASSERT_GE(m.size(), 12u);
      ASSERT_EQ(static_cast<size_t>(I32At(m, 4)), m.size());
    }
  }
  EXPECT_GT(replies, 0u);
  EXPECT_TRUE(s.loggedIn());  // no partial or random login can have logged the session out
}

}  // namespace
}  // namespace hx::qs
