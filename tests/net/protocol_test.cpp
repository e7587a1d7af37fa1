/*
 * Checks the hx network protocol through the World test harness. Request builders must produce
 * exact byte images with consecutive sequence numbers. The receive path must cut a byte stream
 * into the same messages however it is chunked. Each reply type must change the store, the news
 * list, the text lines or the files on disk exactly as expected, while a malformed reply changes
 * nothing. Requests are compared with golden bytes built by Request and Bytes; replies are built
 * with Msg, Packed and the record helpers and reach the protocol through Feed or Dispatch. The
 * last sections test NewsList's news.lib archive layout and its date-based purge directly.
 */
#include "net/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "marketdata/series_file.h"
#include "net/news.h"
#include "net/protocol_world.h"

namespace hx {
namespace {

using test::Bytes;
using test::InitRequestBytes;
using test::KeyListBytes;
using test::kMagic;
using test::Local;
using test::LoginReply;
using test::Msg;
using test::Packed;
using test::PackedPayload;
using test::ReadFile;
using test::Request;
using test::SequenceOf;
using test::World;
using test::WriteFile;

using Pairs = std::vector<std::pair<uint32_t, int32_t>>;

// These keys are only data to the request builders. When they reach a market directory, the top
// byte matches the order given to AddMarkets: with markets {SHFE, DCE}, kMeal's information text
// is written under DCE/.
constexpr uint32_t kCopper = 0x00000001;  // market 0, futures
constexpr uint32_t kMeal = 0x01000002;    // market 1
constexpr uint32_t kAlu = 0x00000003;     // market 0

// ---------------------------------------------------------------- requests

TEST(ProtocolRequests, LoginCarriesNamePasswordVersionAndEnvironment) {
  // userField and passwordField hold the exact 20 bytes expected on the wire for each input:
  // padded with NULs when shorter, cut to 20 when longer.
  struct Case {
    std::string user, password;
    int32_t environment;
    std::string userField, passwordField;  // the 20 bytes on the wire
  };
  const std::string twenty = "abcdefghijklmnopqrst";
  const std::string gbkPassword = "\xC3\xDC\xC2\xEB";  // 密码
  // The last case sends a 25-character user and a 21-character password; both arrive as the first
  // 20 characters with no NUL.
  const Case cases[] = {
      {"trader01", "secret", 0, std::string("trader01") + std::string(12, '\0'), "secret" + std::string(14, '\0')},
      // Exactly 20 characters: no terminator.
      {twenty, "pw", 2, twenty, "pw" + std::string(18, '\0')},
      {"u", gbkPassword, 1, "u" + std::string(19, '\0'), gbkPassword + std::string(16, '\0')},
      {twenty + "uvwxy", twenty + "z", 1, twenty, twenty},
  };
  World w;
  uint16_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // 62 = 12-byte header + u16 count 0 + 20-byte user + 20-byte password + four fixed single
    // bytes + i32 environment.
    EXPECT_EQ(w.protocol.SendLogin(c.user, c.password, c.environment), 62);
    // The four single bytes between the password and the environment are the same in every case;
    // only the user, password and environment fields vary.
    const std::string golden = Request(0x0001, 62, seq)
                                   .u16(0)
                                   .raw(c.userField)
                                   .raw(c.passwordField)
                                   .u8(0x00)
                                   .u8(0x50)
                                   .u8(0x00)
                                   .u8(0x00)
                                   .i32(c.environment)
                                   .str();
    ASSERT_EQ(golden.size(), 62u);
    // Each login adds exactly one message, so its sequence number equals the number of messages
    // sent before it.
    ASSERT_EQ(w.conn.sent.size(), static_cast<size_t>(seq) + 1);
    EXPECT_EQ(w.conn.sent.back(), golden);
    ++seq;
  }
}

TEST(ProtocolRequests, InitRequestIsHeaderCountZeroAndEightZeroBytes) {
  World w;
  // 22 = 12-byte header + u16 count 0 + 8 zero bytes. Both calls must give identical bytes apart
  // from the sequence number.
  EXPECT_EQ(w.protocol.SendInitRequest(), 22);
  // The hub's path to it: a key list of type 0x1000.
  EXPECT_EQ(w.protocol.SendKeyList(0x1000, {}), 22);
  ASSERT_EQ(w.conn.sent.size(), 2u);
  EXPECT_EQ(w.conn.sent[0], Request(0x1000, 22, 0).u16(0).raw(std::string(8, '\0')).str());
  EXPECT_EQ(w.conn.sent[1], Request(0x1000, 22, 1).u16(0).raw(std::string(8, '\0')).str());
}

TEST(ProtocolRequests, KeyListsCarryEveryKeyWithValueZero) {
  // The values 1234 and -7 and the all-ones key show that key lists keep every key but send each
  // value as zero. The size is 12 + 2 + 3 × 8 = 38.
  const Pairs pairs = {{kCopper, 1234}, {kMeal, -7}, {0xFFFFFFFFu, 5}};
  World w;
  uint16_t seq = 0;
  // All four types use the plain key-list form, so one golden layout serves them all.
  for (uint16_t type : {0x2000, 0x2100, 0x3000, 0x2200}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(w.protocol.SendKeyList(type, pairs), 38);
    const std::string golden =
        Request(type, 38, seq).u16(3).u32(kCopper).i32(0).u32(kMeal).i32(0).u32(0xFFFFFFFFu).i32(0).str();
    EXPECT_EQ(w.conn.sent.back(), golden);
    ++seq;
  }
}

TEST(ProtocolRequests, HistoryRequestsCarryTheGivenTimes) {
  // The times are local clock times narrowed to int32, which is the field width on the wire.
  const int32_t t1 = static_cast<int32_t>(Local(2024, 3, 1, 15, 0)), t2 = static_cast<int32_t>(Local(2024, 3, 4, 9, 5));
  const Pairs pairs = {{kCopper, t1}, {kMeal, 0}, {kAlu, t2}};
  World w;
  uint16_t seq = 0;
  // Unlike the plain key lists above, the history types send each pair's value unchanged, whether
  // it goes in through SendHistoryRequest or through SendKeyList.
  for (uint16_t type : {0x4300, 0x4301, 0x4500, 0x4501, 0x4A00, 0x4A01}) {
    SCOPED_TRACE(type);
    auto golden = [&](uint16_t s) {
      return Request(type, 38, s).u16(3).u32(kCopper).i32(t1).u32(kMeal).i32(0).u32(kAlu).i32(t2).str();
    };
    // Both ways in: the builder itself and the hub's key-list entry.
    EXPECT_EQ(w.protocol.SendHistoryRequest(type, pairs), 38);
    EXPECT_EQ(w.conn.sent.back(), golden(seq++));
    EXPECT_EQ(w.protocol.SendKeyList(type, pairs), 38);
    EXPECT_EQ(w.conn.sent.back(), golden(seq++));
  }
}

TEST(ProtocolRequests, ResubscribeCarriesEveryKeyWithValueZero) {
  World w;
  // Keys go out in the order given, not sorted: kMeal comes before kCopper.
  w.protocol.SendResubscribe({kMeal, kCopper, 0x02010005});
  ASSERT_EQ(w.conn.sent.size(), 1u);
  EXPECT_EQ(w.conn.sent[0],
            Request(0xF000, 38, 0).u16(3).u32(kMeal).i32(0).u32(kCopper).i32(0).u32(0x02010005).i32(0).str());
}

TEST(ProtocolRequests, EmptyKeyListsAreNotSent) {
  World w;
  // An empty list returns 0 and sends nothing, and it leaves the sequence counter where it was.
  EXPECT_EQ(w.protocol.SendKeyList(0x3000, {}), 0);
  EXPECT_EQ(w.protocol.SendKeyList(0x2000, {}), 0);
  EXPECT_EQ(w.protocol.SendHistoryRequest(0x4A00, {}), 0);
  w.protocol.SendResubscribe({});
  EXPECT_TRUE(w.conn.sent.empty());
  // Nothing went out, so the next request is still number 0.
  EXPECT_EQ(w.protocol.SendTextRequest(0xA030, 0, 0), 22);
  EXPECT_EQ(SequenceOf(w.conn.sent.at(0)), 0);
}

TEST(ProtocolRequests, TextRequestsAreHeaderCountOneAndTwoValues) {
  struct Case {
    uint16_t type;
    int32_t first, second;
  };
  const Case cases[] = {
      {0xA011, static_cast<int32_t>(2403040007u), 0},
      {0xA012, static_cast<int32_t>(4294967295u), 0},
      {0xA020, static_cast<int32_t>(kMeal), static_cast<int32_t>(Local(2024, 2, 29, 18, 30))},
      {0xA030, 0, 0},
      {0xA040, -5, 0x7FFFFFFF},
  };
  World w;
  uint16_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(w.protocol.SendTextRequest(c.type, c.first, c.second), 22);
    EXPECT_EQ(w.conn.sent.back(), Request(c.type, 22, seq++).u16(1).i32(c.first).i32(c.second).str());
    EXPECT_EQ(w.protocol.RequestText(c.type, c.first, c.second), 22);
    EXPECT_EQ(w.conn.sent.back(), Request(c.type, 22, seq++).u16(1).i32(c.first).i32(c.second).str());
  }
}

// ---------------------------------------------------------------- sequence

TEST(ProtocolSequence, CountsRequestsHandedToTheSocketOnly) {
  // While there is no connection, or the connection reports itself not connected, every sender
  // returns 0 and sequence() stays 0.
  World w;
  // Without a connection, and while not connected: nothing sent, nothing counted.
  w.protocol.SetConnection(nullptr);
  EXPECT_EQ(w.protocol.SendTextRequest(0xA030, 0, 0), 0);
  EXPECT_EQ(w.protocol.SendLogin("u", "p", 0), 0);
  w.protocol.SetConnection(&w.conn);
  w.conn.connected = false;
  EXPECT_EQ(w.protocol.SendInitRequest(), 0);
  EXPECT_EQ(w.protocol.SendKeyList(0x3000, {{kCopper, 0}}), 0);
  EXPECT_EQ(w.protocol.SendHistoryRequest(0x4A00, {{kCopper, 0}}), 0);
  w.protocol.SendResubscribe({kCopper});
  EXPECT_EQ(w.protocol.SendTextRequest(0xA011, 1, 0), 0);
  EXPECT_TRUE(w.conn.sent.empty());
  EXPECT_EQ(w.protocol.sequence(), 0);

  // Connected: the socket's answer comes back and every handed message
  // counts, refused or not.
  w.conn.connected = true;
  // A refusal of -1 is returned to the caller as is, yet the message still used up a sequence
  // number.
  w.conn.answer = -1;
  EXPECT_EQ(w.protocol.SendTextRequest(0xA030, 0, 0), -1);
  w.conn.answer = 5;
  EXPECT_EQ(w.protocol.SendKeyList(0x3000, {{kCopper, 0}}), 5);
  w.conn.answer = 0;
  EXPECT_EQ(w.protocol.SendLogin("u", "p", 0), 0);
  // With no scripted answer, the fake connection reports the full length, so SendInitRequest
  // returns 22.
  w.conn.answer.reset();
  w.protocol.SendResubscribe({kCopper});
  EXPECT_EQ(w.protocol.SendInitRequest(), 22);
  ASSERT_EQ(w.conn.sent.size(), 5u);
  // The five handed messages carry sequence numbers 0 to 4 in order, including the refused first
  // one.
  for (size_t i = 0; i < w.conn.sent.size(); ++i) EXPECT_EQ(SequenceOf(w.conn.sent[i]), i) << i;
  EXPECT_EQ(w.protocol.sequence(), 5);
}

TEST(ProtocolSequence, WrapsModulo65536) {
  World w;
  // Sending 65538 requests makes the u16 sequence number wrap after 65535 back to 0 and then 1.
  for (int i = 0; i < 65538; ++i) w.protocol.SendTextRequest(0xA030, 0, 0);
  ASSERT_EQ(w.conn.sent.size(), 65538u);
  EXPECT_EQ(SequenceOf(w.conn.sent[65534]), 65534);
  EXPECT_EQ(SequenceOf(w.conn.sent[65535]), 65535);
  EXPECT_EQ(SequenceOf(w.conn.sent[65536]), 0);
  EXPECT_EQ(SequenceOf(w.conn.sent[65537]), 1);
}

// ---------------------------------------------------------------- RequestData

std::unique_ptr<KLineSeries> SeriesWithTimes(int period, const std::vector<int32_t>& times) {
  // Builds a series whose capacity equals the number of times. Every bar has the same prices and
  // only the time differs, so a request can only reveal which bar's time it read.
  auto s = std::make_unique<KLineSeries>(period, static_cast<int32_t>(times.size()));
  for (int32_t t : times) s->Append(KLineRecord{t, 10, 12, 9, 11, 100, 5, 0});
  return s;
}

TEST(ProtocolRequestData, InitTypeSendsTheInitRequest) {
  World w;
  w.AddMarkets({"SHFE"});
  InstrumentInfo& cu = w.Watched(kCopper, "cu2405");
  InstrumentInfo& al = w.Watched(kAlu, "al2406");
  // Type 0x1000 ignores the instruments given and sends the plain init request with sequence 0.
  w.protocol.RequestData({&cu, &al}, 0x1000);
  ASSERT_EQ(w.conn.sent.size(), 1u);
  EXPECT_EQ(w.conn.sent[0], InitRequestBytes(0));
}

TEST(ProtocolRequestData, KeyListHoldsTheWatchedInstrumentsOnce) {
  World w;
  w.AddMarkets({"SHFE", "DCE"});
  InstrumentInfo& cu = w.Watched(kCopper, "cu2405");
  InstrumentInfo& m = w.Watched(kMeal, "m2409");
  InstrumentInfo& al = w.AddInstrument(kAlu, "al2406");  // nobody watches it

  // al is not watched and is left out. The watched keys keep the order of the argument: cu, then
  // m.
  w.protocol.RequestData({&cu, &al, &m}, 0x3000);
  ASSERT_EQ(w.conn.sent.size(), 1u);
  EXPECT_EQ(w.conn.sent[0], KeyListBytes(0x3000, 0, {{kCopper, 0}, {kMeal, 0}}));

  // Repeating the same type for instruments already asked for sends nothing. An empty list, and a
  // list holding only the unwatched al, also send nothing.
  w.protocol.RequestData({&cu, &m}, 0x3000);  // already asked for
  w.protocol.RequestData({}, 0x2100);
  w.protocol.RequestData({&al}, 0x2000);
  EXPECT_EQ(w.conn.sent.size(), 1u);

  // m under type 0x2000 has not been asked for yet, so it goes out as the second message with
  // sequence 1.
  w.protocol.RequestData({&m}, 0x2000);
  ASSERT_EQ(w.conn.sent.size(), 2u);
  EXPECT_EQ(w.conn.sent[1], KeyListBytes(0x2000, 1, {{kMeal, 0}}));
}

TEST(ProtocolRequestData, HistoryRequestCarriesTheSecondToLastCachedBarTime) {
  struct Case {
    uint16_t type;
    int period;
  };
  const Case cases[] = {{0x4300, kPeriodMin1}, {0x4301, kPeriodMin1}, {0x4500, kPeriodMin5},
                        {0x4501, kPeriodMin5}, {0x4A00, kPeriodDay},  {0x4A01, kPeriodDay}};
  // A fixed base time; the step of 60, 300 or 86400 seconds follows each period's bar length.
  const int32_t base = static_cast<int32_t>(Local(2024, 2, 1, 9, 0));
  // Distinct times per period, so that a wrong series shows.
  auto times = [&](int period, int n) {
    const int32_t step = period == kPeriodMin1 ? 60 : period == kPeriodMin5 ? 300 : 86400;
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(base + step * i);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    World w;
    w.AddMarkets({"SHFE", "DCE"});
    InstrumentInfo& cu = w.Watched(kCopper, "cu2405");
    InstrumentInfo& m = w.Watched(kMeal, "m2409");
    InstrumentInfo& al = w.Watched(kAlu, "al2406");
    for (int p : {kPeriodMin1, kPeriodMin5, kPeriodDay}) {
      std::unique_ptr<KLineSeries>& cuSlot = p == kPeriodMin1 ? cu.min1Series : p == kPeriodMin5 ? cu.min5Series : cu.daySeries;
      std::unique_ptr<KLineSeries>& mSlot = p == kPeriodMin1 ? m.min1Series : p == kPeriodMin5 ? m.min5Series : m.daySeries;
      cuSlot = SeriesWithTimes(p, times(p, 3));
      // m has only one bar, so there is no second-to-last time and its value is sent as 0.
      mSlot = SeriesWithTimes(p, times(p, 1));  // one bar: time 0
    }
    // al has no series and no file: time 0.
    w.protocol.RequestData({&cu, &m, &al}, c.type);
    ASSERT_EQ(w.conn.sent.size(), 1u);
    // cu holds three bars at base, base+step and base+2·step, and the request carries the middle
    // one, times[1], from the series whose period matches the type.
    EXPECT_EQ(w.conn.sent[0], KeyListBytes(c.type, 0, {{kCopper, times(c.period, 3)[1]}, {kMeal, 0}, {kAlu, 0}}));
  }
}

TEST(ProtocolRequestData, HistoryRequestLoadsTheStoredSeriesFirst) {
  World w;
  w.AddMarkets({"SHFE"});
  InstrumentInfo& cu = w.Watched(kCopper, "cu2405");
  const std::vector<int32_t> days = {static_cast<int32_t>(Local(2024, 2, 26, 0, 0)),
                                     static_cast<int32_t>(Local(2024, 2, 27, 0, 0)),
                                     static_cast<int32_t>(Local(2024, 2, 28, 0, 0)),
                                     static_cast<int32_t>(Local(2024, 2, 29, 0, 0))};
  // The day series exists only on disk, and cu.daySeries is still empty before the request.
  ASSERT_TRUE(SaveSeries(SeriesPath(w.store, cu, kPeriodDay), *SeriesWithTimes(kPeriodDay, days)));
  ASSERT_EQ(cu.daySeries, nullptr);
  w.protocol.RequestData({&cu}, 0x4A00);
  ASSERT_EQ(w.conn.sent.size(), 1u);
  // The four stored days are loaded, and the request carries days[2], the second-to-last of them.
  EXPECT_EQ(w.conn.sent[0], KeyListBytes(0x4A00, 0, {{kCopper, days[2]}}));
}

// ---------------------------------------------------------------- framing

TEST(ProtocolFraming, MessageSplitOverThreeReadsIsDispatchedOnceAfterTheLast) {
  // The login reply is cut into 5 bytes, then 9 bytes, then the rest. Nothing is dispatched until
  // the last piece arrives, and 14 bytes wait in the queue.
  const std::string msg = LoginReply(1, "welcome");
  World w;
  w.Feed(msg.substr(0, 5));
  w.Feed(msg.substr(5, 9));
  EXPECT_TRUE(w.events.empty());
  EXPECT_EQ(w.protocol.QueuedBytes(), 14u);
  w.Feed(msg.substr(14));
  EXPECT_EQ(w.events, std::vector<std::string>{"login 1 welcome"});
  EXPECT_EQ(w.protocol.QueuedBytes(), 0u);
}

TEST(ProtocolFraming, TwoMessagesInOneReadAreDispatchedInOrder) {
  World w;
  // Both messages arrive in one read. The bulletin payload starts with 16 bytes that are skipped
  // before its text.
  w.Feed(LoginReply(0, "first") + Msg(0x0005, std::string(16, 'x') + "second"));
  EXPECT_EQ(w.events, (std::vector<std::string>{"login 0 first", "bulletin second"}));
  EXPECT_EQ(w.protocol.QueuedBytes(), 0u);
}

TEST(ProtocolFraming, StrayBytesBeforeAMessageAreSkipped) {
  // Three stray bytes before a valid message are skipped. This is not counted as a dropped
  // message, because no header with a bad length was ever read.
  const std::string strays[] = {std::string("\x41\x00\x42", 3), std::string("\xEF\x00\xCF", 3),
                                std::string("\xEF\xCF\xAF", 3), std::string("\x00\x00\x00", 3)};
  for (const std::string& stray : strays) {
    World w;
    w.Feed(stray + LoginReply(1, "ok"));
    EXPECT_EQ(w.events, std::vector<std::string>{"login 1 ok"});
    EXPECT_EQ(w.protocol.QueuedBytes(), 0u);
    EXPECT_EQ(w.protocol.droppedMessages, 0u);
  }
}

TEST(ProtocolFraming, GarbageWithoutMagicKeepsOnlyItsLastThreeBytes) {
  // The fixed seed makes the garbage repeatable. The loop draws again until the bytes hold no copy
  // of the magic.
  std::mt19937 rng(20240304);
  for (size_t n : {4u, 5u, 10u, 10u, 10u, 4000u, 5000u}) {
    std::string garbage;
    do {
      garbage.clear();
      for (size_t i = 0; i < n; ++i) garbage.push_back(static_cast<char>(rng() & 0xFF));
    } while (garbage.find(kMagic) != std::string::npos);
    World w;
    w.Feed(garbage);
    // Only three bytes stay queued, one fewer than the four-byte magic, because a magic could
    // still begin in them and be finished by the next read.
    EXPECT_EQ(w.protocol.QueuedBytes(), 3u) << n;
    EXPECT_TRUE(w.events.empty());
  }
  // The three kept bytes are the start of a magic completed by the next read.
  World w;
  // Seven junk bytes followed by the first three magic bytes. The junk is discarded, and the next
  // read finishes the magic and the message.
  w.Feed(std::string("\x01\x02\x03\x00\x05\x06\x07", 7) + kMagic.substr(0, 3));
  EXPECT_EQ(w.protocol.QueuedBytes(), 3u);
  const std::string msg = LoginReply(4, "late");
  w.Feed(msg.substr(3));
  EXPECT_EQ(w.events, std::vector<std::string>{"login 4 late"});
  EXPECT_EQ(w.protocol.QueuedBytes(), 0u);
}

TEST(ProtocolFraming, MagicSplitAcrossReads) {
  const std::string msg = LoginReply(2, "split");
  // A cut of 1 to 3 splits the four-byte magic itself, and a cut of 4 falls right after it. Each
  // is tried with and without leading junk.
  for (size_t cut = 1; cut <= 4; ++cut) {
    for (const std::string& before : {std::string(), std::string("\x10\x20\x30\x40\x50", 5)}) {
      World w;
      w.Feed(before + msg.substr(0, cut));
      EXPECT_TRUE(w.events.empty());
      w.Feed(msg.substr(cut));
      EXPECT_EQ(w.events, std::vector<std::string>{"login 2 split"}) << cut;
      EXPECT_EQ(w.protocol.QueuedBytes(), 0u);
    }
  }
}

TEST(ProtocolFraming, ImpossibleLengthIsGarbage) {
  // Lengths below the 12-byte header, just above kMaxMessageLength, and at the top of the 32-bit
  // range.
  const uint32_t lengths[] = {0, 1, 11, kMaxMessageLength + 1, 0x7FFFFFFF, 0xFFFFFFFF};
  for (uint32_t length : lengths) {
    SCOPED_TRACE(length);
    // The bogus message is only a 12-byte header. Once it is dropped, its last three bytes are
    // kept, just as with garbage, in case a magic starts there.
    const std::string bogus = Bytes().raw(kMagic).u32(length).u16(0x0001).u16(0).str();
    World w;
    w.Feed(bogus);
    EXPECT_EQ(w.protocol.droppedMessages, 1u);
    EXPECT_EQ(w.protocol.QueuedBytes(), 3u);  // never waits for such a body
    w.Feed(LoginReply(1, "after"));
    EXPECT_EQ(w.events, std::vector<std::string>{"login 1 after"});
    EXPECT_EQ(w.protocol.droppedMessages, 1u);
    EXPECT_EQ(w.protocol.QueuedBytes(), 0u);

    World once;  // the same in a single read
    // The same bogus header and a valid reply in one read must give the same result as two reads.
    once.Feed(bogus + LoginReply(1, "after"));
    EXPECT_EQ(once.events, std::vector<std::string>{"login 1 after"});
    EXPECT_EQ(once.protocol.droppedMessages, 1u);
  }
}

TEST(ProtocolFraming, LengthsAtTheLimitsAreMessages) {
  World w;
  // A bare header is a whole message: what follows it is the next one.
  w.Feed(Bytes().raw(kMagic).u32(12).u16(0x7777).u16(0).str() + LoginReply(3, "next"));
  EXPECT_EQ(w.events, std::vector<std::string>{"login 3 next"});
  EXPECT_EQ(w.protocol.droppedMessages, 0u);

  // The largest length is awaited: the bytes after the header belong to it.
  World big;
  // kMaxMessageLength itself is a valid length, so the 12-byte header stays queued while the rest
  // of the body is awaited.
  big.Feed(Bytes().raw(kMagic).u32(kMaxMessageLength).u16(0x0001).u16(0).str());
  EXPECT_EQ(big.protocol.droppedMessages, 0u);
  EXPECT_EQ(big.protocol.QueuedBytes(), 12u);
  big.Feed(LoginReply(1, "swallowed"));
  EXPECT_TRUE(big.events.empty());
  EXPECT_EQ(big.protocol.QueuedBytes(), 12u + LoginReply(1, "swallowed").size());
}

// A long message arrives in thousands of small reads; growing the buffer to
// the exact size each time moved all of it every time (quadratic).
TEST(ProtocolFraming, TheBufferGrowsGeometricallyAndIsGivenBackAfterABigMessage) {
  World w;
  // 12 header + 16 skipped bytes + body + 1 NUL = kMaxMessageLength, which the next line checks.
  const std::string body(kMaxMessageLength - 12 - 17, 'B');
  const std::string msg = Msg(0x0005, std::string(16, 'j') + body + '\0');
  ASSERT_EQ(msg.size(), kMaxMessageLength);
  int grown = 0;
  size_t capacity = w.protocol.ReceiveCapacity();
  // The message is fed in 4096-byte reads, and each change in the receive capacity is counted as
  // one growth.
  for (size_t at = 0; at < msg.size(); at += 4096) {
    w.Feed(msg.substr(at, 4096));
    if (w.protocol.ReceiveCapacity() != capacity) ++grown;
    capacity = w.protocol.ReceiveCapacity();
  }
  // At most 20 reallocations over the whole message. This bound would be far exceeded if the
  // buffer grew to the exact size on every read.
  EXPECT_LE(grown, 20);
  ASSERT_EQ(w.events.size(), 1u);
  // The event is "bulletin " (9 characters) followed by the text cut to kMaxBulletinBytes.
  EXPECT_EQ(w.events[0].size(), 9 + kMaxBulletinBytes);
  // Once the message has been dispatched, the buffer is given back to at most 1 MiB.
  EXPECT_LE(w.protocol.ReceiveCapacity(), size_t{1} << 20);
}

TEST(ProtocolFraming, AnyChunkingGivesTheSameMessages) {
  const std::string bigText(kMaxBulletinBytes, 'B');  // the longest bulletin shown whole
  // The stream mixes stray bytes, a bulletin of the longest length shown whole, a header with the
  // impossible length 3, which is the one dropped message, and an unknown type 0x9999, which is
  // ignored without being counted as dropped.
  const std::string stream = std::string("\x00\xEF\xCF\x01", 4) + LoginReply(1, "a") +
                             Msg(0x0005, std::string(16, 'j') + bigText + std::string(1, '\0')) +
                             Bytes().raw(kMagic).u32(3).str() +  // a false header
                             std::string("\xEF\xCF\xAF", 3) + LoginReply(7, "b") + LoginReply(8, "c") +
                             Msg(0x9999, "ignored") + LoginReply(9, "d");
  const std::vector<std::string> expected = {"login 1 a", "bulletin " + bigText, "login 7 b", "login 8 c",
                                             "login 9 d"};
  // The chunk sizes range from the whole stream in one read down to single bytes, with odd sizes
  // that split headers at every offset.
  for (size_t chunk : {stream.size(), size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{13},
                       size_t{1000}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    World w;
    for (size_t at = 0; at < stream.size(); at += chunk) w.Feed(stream.substr(at, chunk));
    EXPECT_EQ(w.events, expected);
    EXPECT_EQ(w.protocol.droppedMessages, 1u);
    EXPECT_EQ(w.protocol.QueuedBytes(), 0u);
  }
}

// ---------------------------------------------------------------- replies

TEST(ProtocolReplies, LoginReply) {
  const std::string gbkReason = "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3";  // 密码错误
  struct Case {
    std::string message, event;
  };
  // The login reason ends at the first NUL. Without a NUL it runs to the end of the message, and
  // an empty or NUL-only reason gives an empty text.
  const Case cases[] = {
      {LoginReply(1, std::string(1, '\0')), "login 1 "},
      {LoginReply(0, gbkReason + std::string("\0junk", 5)), "login 0 " + gbkReason},
      {LoginReply(-3, "locked"), "login -3 locked"},  // no terminator: cut at the end
      {LoginReply(2, ""), "login 2 "},
  };
  for (const Case& c : cases) {
    World w;
    w.Dispatch(c.message);
    EXPECT_EQ(w.events, std::vector<std::string>{c.event});
  }
}

TEST(ProtocolReplies, BulletinTextStartsAtOffset28) {
  // The text starts at offset 28, which is the 12-byte header plus these 16 skipped bytes.
  const std::string skipped = "0123456789ABCDEF";  // bytes 12..27
  World w;
  w.Dispatch(Msg(0x0005, skipped + std::string("Closed at 15:00\0tail", 20)));
  w.Dispatch(Msg(0x0005, skipped + "no terminator"));
  EXPECT_EQ(w.events, (std::vector<std::string>{"bulletin Closed at 15:00", "bulletin no terminator"}));
}

TEST(ProtocolReplies, MarketListAddsTheMarkets) {
  const std::string gbShfe = "\xC9\xCF\xBA\xA3\xC6\xDA\xBB\xF5";  // 上海期货
  const std::string longName(40, 'N');                          // fills the field, no terminator
  auto at = [](int h, int mi) { return Local(2024, 3, 4, h, mi); };
  // The second record's 40-character name fills its whole field, so it must be read without
  // relying on a terminator.
  const std::string records = test::MarketRecord(gbShfe, "SHFE", at(9, 0), at(11, 30), at(13, 30), at(15, 0)) +
                              test::MarketRecord(longName, "DCE", at(9, 0), at(10, 15), at(10, 30), at(15, 0));
  // Counts of 3 and 1000 give the same two markets as a count of 2. The 76 trailing bytes are too
  // short to count as a third record.
  for (int32_t count : {2, 3, 1000}) {  // more than the message holds: what it holds
    SCOPED_TRACE(count);
    World w;
    w.Dispatch(Msg(0x1001, Bytes().i32(count).raw(records).raw(std::string(76, 'T')).str()));
    ASSERT_EQ(w.store.markets.size(), 2u);
    EXPECT_EQ(w.store.markets[0]->name, gbShfe);
    EXPECT_EQ(w.store.markets[0]->dirCode, "SHFE");
    EXPECT_EQ(w.store.markets[0]->firstOpen, at(9, 0));
    EXPECT_EQ(w.store.markets[0]->firstClose, at(11, 30));
    EXPECT_EQ(w.store.markets[0]->secondOpen, at(13, 30));
    EXPECT_EQ(w.store.markets[0]->secondClose, at(15, 0));
    EXPECT_EQ(w.store.markets[1]->name, longName);
    EXPECT_EQ(w.store.markets[1]->dirCode, "DCE");
    EXPECT_EQ(w.store.markets[1]->firstClose, at(10, 15));
    EXPECT_EQ(w.store.markets[1]->secondOpen, at(10, 30));
  }
  World one;
  // A count of 1 takes only the first record, even though the message holds two.
  one.Dispatch(Msg(0x1001, Bytes().i32(1).raw(records).str()));
  ASSERT_EQ(one.store.markets.size(), 1u);
  EXPECT_EQ(one.store.markets[0]->dirCode, "SHFE");
}

const std::string kGbCopper = "\xBB\xA6\xCD\xAD";  // 沪铜

// The payload is the server time, the count, then two instrument records. The second record's
// 10-character code and 18-character name test fields with no terminator.
std::string InstrumentListData(int32_t serverTime, int32_t count) {
  return Bytes()
      .i32(serverTime)
      .i32(count)
      .raw(test::InstrumentRecord(kCopper, "cu2405", kGbCopper, 0x1234, 1, 68000.5f, 68010.0f, 150000.0f))
      .raw(test::InstrumentRecord(kMeal, "m2409abcde", std::string(18, 'M'), 7, 0, 3100.0f, 3105.0f, 2.5e6f))
      .str();
}

// Checks that both instruments exist with code, name, aux16, decimals and the three quote slots 3,
// 4 and 32 from their records, and that the list set latestServerTime and initDone.
void ExpectInstrumentsOfTheList(World& w, int32_t serverTime) {
  const InstrumentInfo* cu = w.store.FindByKey(kCopper);
  const InstrumentInfo* m = w.store.FindByKey(kMeal);
  ASSERT_NE(cu, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(w.store.instruments.size(), 2u);
  EXPECT_EQ(cu->Code(), "cu2405");
  EXPECT_EQ(cu->Name(), kGbCopper);
  EXPECT_EQ(cu->aux16, 0x1234);
  EXPECT_EQ(cu->decimals, 1);
  EXPECT_EQ(cu->quote[3], 68000.5f);
  EXPECT_EQ(cu->quote[4], 68010.0f);
  EXPECT_EQ(cu->quote[32], 150000.0f);
  EXPECT_EQ(m->Code(), "m2409abcde");  // ten characters, no terminator
  EXPECT_EQ(m->Name(), std::string(18, 'M'));
  EXPECT_EQ(m->aux16, 7);
  EXPECT_EQ(m->quote[3], 3100.0f);
  EXPECT_EQ(m->quote[4], 3105.0f);
  EXPECT_EQ(m->quote[32], 2.5e6f);
  EXPECT_EQ(w.store.latestServerTime, serverTime);
  EXPECT_TRUE(w.store.initDone);
}

TEST(ProtocolReplies, InstrumentListPackedOrPlain) {
  const int32_t serverTime = static_cast<int32_t>(Local(2024, 3, 4, 8, 55));
  const std::string data = InstrumentListData(serverTime, 2);
  const std::string z = test::Deflate(data);
  ASSERT_NE(z, data);
  // The same list four ways: deflated, plain with packed length 0, plain with a negative packed
  // length and extra bytes after it, and deflated with a count of 50 that the records cannot fill.
  const std::string messages[] = {
      Packed(0x1002, data),
      Msg(0x1002, PackedPayload(0, static_cast<int32_t>(data.size()), data)),
      Msg(0x1002, PackedPayload(-9, static_cast<int32_t>(data.size()), data + "trailing")),
      Packed(0x1002, InstrumentListData(serverTime, 50)),  // count beyond the data: cut
  };
  for (const std::string& msg : messages) {
    World w;
    w.AddMarkets({"SHFE", "DCE"});
    w.Dispatch(msg);
    EXPECT_EQ(w.protocol.droppedMessages, 0u);
    ExpectInstrumentsOfTheList(w, serverTime);
  }
}

TEST(ProtocolReplies, PreviousValuesUpdateTheInstruments) {
  const int32_t serverTime = static_cast<int32_t>(Local(2024, 3, 4, 20, 55));
  // A count of 7 is cut to the two records the message holds; a count of 2 takes both.
  for (int32_t count : {2, 7}) {
    World w;
    w.AddMarkets({"SHFE", "DCE"});
    w.AddInstrument(kCopper, "cu2405");
    w.AddInstrument(kMeal, "m2409");
    // Each record is a key followed by three floats, which go to quote slots 3, 4 and 32 of the
    // instrument with that key. The records may come in any key order.
    w.Dispatch(Msg(0x1005, Bytes()
                               .i32(serverTime)
                               .i32(count)
                               .u32(kMeal).f32(3000.0f).f32(3001.0f).f32(1.5e6f)
                               .u32(kCopper).f32(69000.0f).f32(69100.0f).f32(2.0e5f)
                               .str()));
    const InstrumentInfo& m = *w.store.FindByKey(kMeal);
    const InstrumentInfo& cu = *w.store.FindByKey(kCopper);
    EXPECT_EQ(m.quote[3], 3000.0f);
    EXPECT_EQ(m.quote[4], 3001.0f);
    EXPECT_EQ(m.quote[32], 1.5e6f);
    EXPECT_EQ(cu.quote[3], 69000.0f);
    EXPECT_EQ(cu.quote[4], 69100.0f);
    EXPECT_EQ(cu.quote[32], 2.0e5f);
    EXPECT_EQ(w.store.latestServerTime, serverTime);
  }
}

TEST(ProtocolReplies, MarketSummaryTakesSlotsInOrder) {
  // Each step is one 0x8030 message with three (slot, A, B) entries. The expected repaint total
  // and the six (A, B) summary slots are given as they stand after that step.
  struct Step {
    int16_t slot[3];
    int32_t a[3], b[3];
    int repaintsAfter;
    std::array<std::array<int32_t, 2>, 6> summaryAfter;
  };
  const Step steps[] = {
      // All three taken: repaint.
      {{0, 1, 2}, {10, 20, 30}, {1, 2, 3}, 1, {{{10, 1}, {20, 2}, {30, 3}, {0, 0}, {0, 0}, {0, 0}}}},
      // The same values again: the first entry ends it.
      {{0, 1, 2}, {10, 20, 30}, {1, 2, 3}, 1, {{{10, 1}, {20, 2}, {30, 3}, {0, 0}, {0, 0}, {0, 0}}}},
      // Slot 1 unchanged ends it after slot 0.
      {{0, 1, 5}, {11, 20, 50}, {1, 2, 5}, 1, {{{11, 1}, {20, 2}, {30, 3}, {0, 0}, {0, 0}, {0, 0}}}},
      // A slot outside 0..5 ends it.
      {{3, 6, 4}, {33, 66, 44}, {3, 6, 4}, 1, {{{11, 1}, {20, 2}, {30, 3}, {33, 3}, {0, 0}, {0, 0}}}},
      {{-1, 4, 4}, {1, 44, 44}, {1, 4, 4}, 1, {{{11, 1}, {20, 2}, {30, 3}, {33, 3}, {0, 0}, {0, 0}}}},
      // Only B changes; the last slot 5 is taken too.
      {{0, 4, 5}, {11, 44, 55}, {9, 4, 5}, 2, {{{11, 9}, {20, 2}, {30, 3}, {33, 3}, {44, 4}, {55, 5}}}},
      // The same slot three times: each entry is new, so all three are taken.
      {{2, 2, 2}, {1, 2, 3}, {0, 0, 0}, 3, {{{11, 9}, {20, 2}, {3, 0}, {33, 3}, {44, 4}, {55, 5}}}},
  };
  // One World serves all the steps, so each step starts from the summary the previous step left
  // behind.
  World w;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    Bytes p;
    // The three slots, three A values and three B values follow a leading u16 that no step's
    // outcome depends on.
    p.u16(0xBEEF);
    for (int16_t slot : s.slot) p.u16(static_cast<uint16_t>(slot));
    for (int32_t a : s.a) p.i32(a);
    for (int32_t b : s.b) p.i32(b);
    w.Dispatch(Msg(0x8030, p.str()));
    // The repaint total rises only in steps where all three entries are taken. The third step
    // changes slot 0 but still leaves repaints at 1.
    EXPECT_EQ(w.repaints, s.repaintsAfter);
    EXPECT_EQ(w.protocol.summary, s.summaryAfter);
  }
}

TEST(ProtocolReplies, UnknownTypesAreIgnored) {
  World w;
  w.AddMarkets({"SHFE"});
  w.Watched(kCopper, "cu2405");
  // These are request types and unhandled reply types, each with a payload shaped like a reply for
  // the watched kCopper. None of them must raise an event, tell an observer, count as dropped or
  // trigger a request.
  for (uint16_t type : {0x0002, 0x1000, 0x4300, 0x4A00, 0xA040, 0xF000, 0x8011, 0xFFFF})
    w.Dispatch(Msg(type, Bytes().i32(1).u32(kCopper).raw(std::string(200, '\x01')).str()));
  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(w.watcher.seen.empty());
  EXPECT_TRUE(w.bystander.seen.empty());
  EXPECT_EQ(w.protocol.droppedMessages, 0u);
  EXPECT_TRUE(w.conn.sent.empty());
}

// ---------------------------------------------------------------- packed replies

TEST(ProtocolPacked, UnpackReplyTakesExactlyTheAnnouncedBytes) {
  // The 320 bytes of data deflate to z. empty is the deflated form of no bytes at all.
  const std::string data = "0123456789abcdefghij" + std::string(300, 'x');
  const std::string z = test::Deflate(data);
  const std::string empty = test::Deflate("");
  struct Case {
    std::string payload;
    bool ok;
    std::string out;
  };
  // A payload is a packed length, a raw length, then the bytes. A packed length of zero or below
  // means the bytes are plain, and exactly the raw length of them is taken.
  const int32_t zn = static_cast<int32_t>(z.size()), dn = static_cast<int32_t>(data.size());
  std::string corrupt = z;
  // Flipping bits in the middle of the stream makes inflation fail or give bytes other than those
  // announced.
  corrupt[z.size() / 2] = static_cast<char>(corrupt[z.size() / 2] ^ 0x55);
  const Case cases[] = {
      {PackedPayload(zn, dn, z), true, data},
      {PackedPayload(zn, dn, z + "extra"), true, data},
      {PackedPayload(static_cast<int32_t>(empty.size()), 0, empty), true, ""},
      {PackedPayload(0, 5, "hello world"), true, "hello"},
      {PackedPayload(-1, 11, "hello world"), true, "hello world"},
      {PackedPayload(0, 0, ""), true, ""},
      {PackedPayload(zn, dn + 1, z), false, ""},          // inflates to less
      {PackedPayload(zn, dn - 1, z), false, ""},          // inflates to more
      {PackedPayload(zn, -1, z), false, ""},
      {PackedPayload(zn, kMaxInflatedLength + 1, z), false, ""},
      {PackedPayload(zn + 1, dn, z), false, ""},          // beyond the message
      {PackedPayload(zn, dn, z.substr(0, z.size() - 1)), false, ""},
      {PackedPayload(zn, dn, corrupt), false, ""},
      {PackedPayload(0, 12, "hello world"), false, ""},   // plain, beyond the message
      {PackedPayload(-5, -1, "hello"), false, ""},
      {Bytes().i32(0).str(), false, ""},                  // no rawLength
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const std::string msg = Msg(0x1002, cases[i].payload);
    // out starts as "previous", so a successful call must replace it completely. On failure its
    // contents are not checked.
    std::string out = "previous";
    EXPECT_EQ(Protocol::UnpackReply(msg.data(), msg.size(), out), cases[i].ok);
    if (cases[i].ok) {
      EXPECT_EQ(out, cases[i].out);
    }
  }
}

TEST(ProtocolPacked, ReplyThatLiesIsDroppedWithoutEffect) {
  const std::string lists = InstrumentListData(1000, 2);
  // The tick reply: count, key, one 32-byte tick.
  const std::string ticks =
      Bytes().u16(1).u32(kCopper).i32(1709520000).f32(68000).f32(10).f32(5).f32(67990).f32(68010).f32(3).f32(4).str();
  // The history reply: key, unused, count, period 10, one bar.
  const std::string history = Bytes()
                                  .u32(kCopper)
                                  .u16(0)
                                  .u16(1)
                                  .u16(10)
                                  .i32(static_cast<int32_t>(Local(2024, 3, 1, 0, 0)))
                                  .f32(1).f32(2).f32(0.5f).f32(1.5f).f32(100).f32(7)
                                  .str();
  using Lie = std::string (*)(const std::string&);
  // Each lie wraps the same data with a false raw length, an oversized raw length, a packed length
  // past the message, bytes that are not zlib, or plain bytes shorter than announced.
  const Lie lies[] = {
      [](const std::string& d) {  // raw length one too big
        std::string z = test::Deflate(d);
        return PackedPayload(static_cast<int32_t>(z.size()), static_cast<int32_t>(d.size() + 1), z);
      },
      [](const std::string& d) {  // raw length one too small
        std::string z = test::Deflate(d);
        return PackedPayload(static_cast<int32_t>(z.size()), static_cast<int32_t>(d.size() - 1), z);
      },
      [](const std::string& d) {
        std::string z = test::Deflate(d);
        return PackedPayload(static_cast<int32_t>(z.size()), -static_cast<int32_t>(d.size()), z);
      },
      [](const std::string& d) {
        std::string z = test::Deflate(d);
        return PackedPayload(static_cast<int32_t>(z.size()), kMaxInflatedLength + 1, z);
      },
      [](const std::string& d) {  // packed length beyond the message
        std::string z = test::Deflate(d);
        return PackedPayload(static_cast<int32_t>(z.size() + 100), static_cast<int32_t>(d.size()), z);
      },
      [](const std::string& d) {  // not a zlib stream
        return PackedPayload(static_cast<int32_t>(d.size()), static_cast<int32_t>(d.size()), d);
      },
      [](const std::string& d) {  // plain, longer than the message
        return PackedPayload(0, static_cast<int32_t>(d.size() + 1), d);
      },
  };
  for (size_t i = 0; i < std::size(lies); ++i) {
    SCOPED_TRACE(i);
    World w;
    w.AddMarkets({"SHFE", "DCE"});
    InstrumentInfo& cu = w.Watched(kCopper, "cu2405");
    // A tick already held with price 2, the second field, is expected to survive every lie
    // untouched.
    cu.ticks.push_back(TickRecord{1, 2, 3, 4, 5, 6, 7, 8});
    const size_t instruments = w.store.instruments.size();
    w.Dispatch(Msg(0x1002, lies[i](lists)));
    w.Dispatch(Msg(0x2000, lies[i](ticks)));
    w.Dispatch(Msg(0x4000, lies[i](history)));
    // All three lying replies are counted as dropped: the instrument list, the tick reply and the
    // history reply.
    EXPECT_EQ(w.protocol.droppedMessages, 3u);
    EXPECT_EQ(w.store.instruments.size(), instruments);
    EXPECT_EQ(w.store.FindByKey(kMeal), nullptr);
    ASSERT_EQ(cu.ticks.size(), 1u);
    EXPECT_EQ(cu.ticks[0].price, 2);
    EXPECT_EQ(cu.daySeries, nullptr);
    EXPECT_TRUE(w.watcher.seen.empty());
    // The history reply never reached the disk, so no day file exists for cu.
    EXPECT_FALSE(std::filesystem::exists(w.paths.dataDir + "SHFE/cu2405.DAY"));
  }
  // The honest versions of the same replies do take effect.
  World w;
  w.AddMarkets({"SHFE", "DCE"});
  InstrumentInfo& cu = w.Watched(kCopper, "cu2405");
  // The honest tick reply replaces the held tick with price 68000 and tells the watcher of the
  // instrument with type 0x2000.
  w.Dispatch(Packed(0x2000, ticks));
  w.Dispatch(Packed(0x1002, lists));
  EXPECT_EQ(w.protocol.droppedMessages, 0u);
  ASSERT_EQ(cu.ticks.size(), 1u);
  EXPECT_EQ(cu.ticks[0].price, 68000);
  EXPECT_NE(w.store.FindByKey(kMeal), nullptr);
  ASSERT_EQ(w.watcher.seen.size(), 1u);
  EXPECT_EQ(w.watcher.seen[0].type, 0x2000u);
}

// ---------------------------------------------------------------- news

TEST(ProtocolNews, PushAppendsTheRecordAndTellsEveryObserver) {
  World w;
  // A record pushed first shows that the received record is appended after it, not put in its
  // place.
  w.protocol.news.Push(NewsRecord{1, 0, 2403010001u, "old", "old title"});
  const std::string text1(21, 'C');  // fills its field
  // text1 is 21 characters and fills its field, so it is read without a terminator. text2 is cut
  // at the NUL, which gives "Title".
  w.Dispatch(Msg(0x8020, test::NewsRecordBytes(3, 9, 2403040002u, text1, std::string("Title\0rest", 10))));
  ASSERT_EQ(w.protocol.news.items.size(), 2u);
  const NewsRecord& r = w.protocol.news.items.back();
  EXPECT_EQ(r.category, 3);
  EXPECT_EQ(r.flag, 9);
  EXPECT_EQ(r.id, 2403040002u);
  EXPECT_EQ(r.text1, text1);
  EXPECT_EQ(r.text2, "Title");
  for (const test::RecordingObserver* o : {&w.watcher, &w.bystander}) {
    ASSERT_EQ(o->seen.size(), 1u);
    EXPECT_EQ(o->seen[0].type, 0x8020u);
    // Both observers are told, and the value passed to them is the new record's id.
    EXPECT_EQ(o->seen[0].value, 2403040002);
  }
  // A record cut short is no record.
  w.Dispatch(Msg(0x8020, test::NewsRecordBytes(3, 9, 2403040003u, "a", "b").substr(0, 127)));
  EXPECT_EQ(w.protocol.news.items.size(), 2u);
  EXPECT_EQ(w.bystander.seen.size(), 1u);
}

std::vector<uint32_t> IdsOf(const NewsList& list) {
  std::vector<uint32_t> ids;
  for (const NewsRecord& r : list.items) ids.push_back(r.id);
  return ids;
}

TEST(ProtocolNews, ListRemovesNewerHeldItemsThenAppends) {
  struct Case {
    // Held items are walked back from the newest and removed while their id is greater than the
    // first received id. The walk stops at the first id that is not greater, and the received
    // items are then appended in order.
    std::vector<uint32_t> held, received, after;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, {3, 5}, {1, 2, 3, 3, 5}},  // stops at the first not greater
      {{1, 2, 3, 4}, {5, 6}, {1, 2, 3, 4, 5, 6}},
      {{9, 1, 7}, {5}, {9, 1, 5}},              // walks back from the newest only
      {{5, 6}, {2, 3}, {2, 3}},                 // the oldest held item is examined too
      {{}, {4, 2}, {4, 2}},
      {{2403040001u, 4294967295u}, {2403040002u}, {2403040001u, 2403040002u}},  // ids compare unsigned
  };
  for (const Case& c : cases) {
    World w;
    for (uint32_t id : c.held) w.protocol.news.Push(NewsRecord{0, 0, id, "h", "held"});
    Bytes p;
    // The count, then an i32 of -77 that reaches the observers as the value; it sits at offset 16,
    // after the 12-byte header and the count.
    p.i32(static_cast<int32_t>(c.received.size())).i32(-77);
    for (uint32_t id : c.received) p.raw(test::NewsRecordBytes(1, 2, id, "cat", "title " + std::to_string(id)));
    w.Dispatch(Msg(0xA011, p.str()));
    EXPECT_EQ(IdsOf(w.protocol.news), c.after);
    // The newest item is the last one received, with its own title, not any held item.
    EXPECT_EQ(w.protocol.news.items.back().text2, "title " + std::to_string(c.received.back()));
    for (const test::RecordingObserver* o : {&w.watcher, &w.bystander}) {
      ASSERT_EQ(o->seen.size(), 1u);
      EXPECT_EQ(o->seen[0].type, 0xA011u);
      EXPECT_EQ(o->seen[0].value, -77);  // the value at offset 16 is passed on
    }
  }
}

TEST(ProtocolNews, ListCountIsCutToTheRecordsItHolds) {
  World w;
  w.protocol.news.Push(NewsRecord{0, 0, 10, "h", "held"});
  // A count of 1000 is cut to the two whole records. The 100 trailing bytes do not make a third.
  w.Dispatch(Msg(0xA011, Bytes()
                             .i32(1000)
                             .i32(0)
                             .raw(test::NewsRecordBytes(1, 2, 20, "a", "one"))
                             .raw(test::NewsRecordBytes(1, 2, 21, "a", "two"))
                             .raw(std::string(100, 'z'))  // part of a third
                             .str()));
  EXPECT_EQ(IdsOf(w.protocol.news), (std::vector<uint32_t>{10, 20, 21}));
  // A negative count adds nothing, even though a whole record follows it.
  w.Dispatch(Msg(0xA011, Bytes().i32(-1).i32(0).raw(test::NewsRecordBytes(1, 2, 5, "a", "neg")).str()));
  EXPECT_EQ(IdsOf(w.protocol.news), (std::vector<uint32_t>{10, 20, 21}));
}

TEST(ProtocolNews, TextFileIsNamedByTheUnsignedIdAndReplacedWhole) {
  World w;
  const std::string newsDir = w.paths.newsDir;
  // Ids at and above 2^31 are held so that the file names must print them as unsigned numbers.
  for (uint32_t id : {2403040001u, 0xFFFFFFFFu, 0x80000000u}) w.protocol.news.Push(NewsRecord{1, 0, id, "t", "t"});
  WriteFile(newsDir + "2403040001.txt", std::string(500, 'o'));
  // Only the announced 5 bytes are written ("short"), and they replace the 500-byte file
  // completely.
  w.Dispatch(test::TextReply(0xA012, 2403040001u, 5, "short and more"));
  EXPECT_EQ(ReadFile(newsDir + "2403040001.txt"), "short");
  // With an explicit length, an embedded NUL is written as is.
  w.Dispatch(test::TextReply(0xA012, 0xFFFFFFFFu, 3, std::string("a\0b", 3)));
  EXPECT_EQ(ReadFile(newsDir + "4294967295.txt"), std::string("a\0b", 3));
  // A zero-length text still creates its file.
  w.Dispatch(test::TextReply(0xA012, 0x80000000u, 0, ""));
  EXPECT_TRUE(std::filesystem::exists(newsDir + "2147483648.txt"));
  EXPECT_EQ(w.Files(), (std::set<std::string>{"News/2403040001.txt", "News/4294967295.txt", "News/2147483648.txt"}));
  ASSERT_EQ(w.bystander.seen.size(), 3u);
  EXPECT_EQ(w.bystander.seen[0].type, 0xA012u);
  EXPECT_EQ(w.bystander.seen[0].value, 2403040001);
  EXPECT_EQ(w.bystander.seen[1].value, 4294967295);
  EXPECT_EQ(w.watcher.seen.size(), 3u);
  // NewsTextPath joins the directory and the unsigned id followed by ".txt", with no separator
  // added.
  EXPECT_EQ(NewsTextPath("/n/", 3000000000u), "/n/3000000000.txt");
}

// A server cannot fill the disk with texts: only items of the held list get
// their text stored, and News/ keeps within its bounds by dropping the oldest.
TEST(ProtocolNews, TextsOnlyForHeldItemsAndTheFolderStaysBounded) {
  World w;
  std::vector<std::string> refusals;
  // The hook turns each reported refusal into text so the test can check how many reports there
  // were.
  w.protocol.hooks.refused = [&](Refusal kind, uint64_t n) { refusals.push_back(RefusalText(kind, n)); };
  const std::string newsDir = w.paths.newsDir;
  WriteFile(newsDir + "2401010001.txt", "left by an earlier run");
  // None of these five ids is in the held list, so no text is stored; only the earlier run's file
  // remains.
  for (int i = 0; i < 5; ++i) w.Dispatch(test::TextReply(0xA012, 2403040100u + i, 4, "junk"));
  EXPECT_EQ(w.Files(), (std::set<std::string>{"News/2401010001.txt"}));
  EXPECT_EQ(w.protocol.refusedNewsTexts, 5u);
  ASSERT_EQ(refusals.size(), 1u);  // reported once, counted always
  EXPECT_NE(refusals[0].find("1 篇新闻"), std::string::npos) << refusals[0];
  EXPECT_TRUE(w.bystander.seen.empty());

  // kMaxNewsTexts + 3 held texts: the oldest ones (smallest ids) go, the earlier run's first.
  for (uint32_t i = 0; i < kMaxNewsTexts + 3; ++i) {
    const uint32_t id = 2403050000u + i;
    w.protocol.news.Push(NewsRecord{1, 0, id, "t", "t"});
    w.Dispatch(test::TextReply(0xA012, id, 1, "x"));
  }
  const std::set<std::string> files = w.Files();
  // kMaxNewsTexts + 4 files were present, counting the earlier run's. The four with the smallest
  // ids go: 2401010001 and 2403050000 to 2403050002.
  EXPECT_EQ(files.size(), kMaxNewsTexts);
  EXPECT_FALSE(files.count("News/2401010001.txt"));
  EXPECT_FALSE(files.count("News/2403050002.txt"));
  EXPECT_TRUE(files.count("News/2403050003.txt"));
  EXPECT_TRUE(files.count("News/" + std::to_string(2403050000u + kMaxNewsTexts + 2) + ".txt"));
  EXPECT_EQ(w.protocol.refusedNewsTexts, 5u);

  // By bytes: texts of 4 MiB fill the 64-MiB bound; one more drops the oldest.
  World b;
  const std::string big(kMaxNewsTextBytes, 'b');
  // fit is how many texts of the largest allowed size fit in kMaxNewsBytes. The loop writes fit +
  // 1 of them.
  const size_t fit = kMaxNewsBytes / kMaxNewsTextBytes;
  for (uint32_t i = 0; i <= fit; ++i) {
    b.protocol.news.Push(NewsRecord{1, 0, 2403060000u + i, "t", "t"});
    b.Dispatch(test::TextReply(0xA012, 2403060000u + i, static_cast<int32_t>(big.size()), big));
  }
  EXPECT_EQ(b.Files().size(), fit);
  // The last write went over the byte bound, and the oldest text, the smallest id, was removed to
  // keep fit files.
  EXPECT_FALSE(b.Files().count("News/2403060000.txt"));
  b.protocol.news.Push(NewsRecord{1, 0, 2403070000u, "t", "t"});
  // A text one byte longer than kMaxNewsTextBytes is not stored, even for a held item.
  b.Dispatch(test::TextReply(0xA012, 2403070000u, static_cast<int32_t>(big.size() + 1), big + "!"));  // past one text's bound
  EXPECT_FALSE(b.Files().count("News/2403070000.txt"));
}

// Held lists are bounded: pushes of news and one-line text lists drop their oldest.
TEST(ProtocolNews, HeldListsStayBoundedUnderPushes) {
  World w;
  // Three times kMaxNewsItems distinct pushes go through the 0x8020 reply.
  for (uint32_t i = 0; i < 3 * kMaxNewsItems; ++i)
    w.Dispatch(Msg(0x8020, test::NewsRecordBytes(1, 0, 100000 + i, "a", "b")));
  EXPECT_LE(w.protocol.news.items.size(), kMaxNewsItems);
  // The test allows the list to sit anywhere between nine tenths of the bound and the bound
  // itself. The newest item must always remain.
  EXPECT_GE(w.protocol.news.items.size(), kMaxNewsItems * 9 / 10);
  EXPECT_EQ(w.protocol.news.items.back().id, 100000 + 3 * kMaxNewsItems - 1);

  for (size_t i = 0; i < 3 * kMaxTextLines; ++i) {
    Bytes b;
    // A count of 1 appends a single line, so every message grows textLines until its bound trims
    // it.
    b.i32(1).fixed("line " + std::to_string(i), 65);
    w.Dispatch(Msg(0xA030, b.str()));
  }
  EXPECT_LE(w.protocol.textLines.size(), kMaxTextLines);
  EXPECT_GE(w.protocol.textLines.size(), kMaxTextLines * 9 / 10);
  EXPECT_EQ(w.protocol.textLines.back(), "line " + std::to_string(3 * kMaxTextLines - 1));
}

// Server text reaches a terminal or a window without its control characters,
// and a refusal or bulletin no longer than anyone reads.
TEST(ProtocolServerText, ControlCharactersAreStrippedAndLengthsBounded) {
  World w;
  // The text mixes escape sequences, a bell, a carriage return and a backspace around multi-byte
  // text.
  const std::string evil = "\x1b]0;pwned\x07\x1b[2J\xC9\xCF\xBA\xA3\r\x08ok";
  w.Dispatch(test::LoginReply(1, evil + '\0'));
  w.Dispatch(Msg(0x0005, std::string(16, 'j') + evil + "\nline2" + '\0'));
  w.Dispatch(test::LoginReply(2, std::string(5 << 20, 'R') + '\0'));
  ASSERT_EQ(w.events.size(), 3u);
  // ESC, BEL, CR and BS are removed, and the multi-byte bytes pass through unchanged.
  EXPECT_EQ(w.events[0], "login 1 ]0;pwned[2J\xC9\xCF\xBA\xA3ok");
  // A bulletin keeps its line feed.
  EXPECT_EQ(w.events[1], "bulletin ]0;pwned[2J\xC9\xCF\xBA\xA3ok\nline2");
  // A 5 MiB reason is cut to kMaxReasonBytes.
  EXPECT_EQ(w.events[2], "login 2 " + std::string(kMaxReasonBytes, 'R'));

  w.Dispatch(Msg(0x8020, test::NewsRecordBytes(1, 0, 7, "c\x1b[1m", "title\x1b]8;;x\x07\n")));
  EXPECT_EQ(w.protocol.news.items.back().text1, "c[1m");
  // In a news title the BEL is removed and the trailing line feed becomes a space.
  EXPECT_EQ(w.protocol.news.items.back().text2, "title]8;;x ");
  Bytes lines;
  lines.i32(2).fixed("a\x1b[31mred", 65).fixed("b\rc", 65);
  w.Dispatch(Msg(0xA030, lines.str()));
  // Each 65-byte line loses its ESC and CR characters.
  EXPECT_EQ(w.protocol.textLines, (std::vector<std::string>{"a[31mred", "bc"}));
}

TEST(ProtocolNews, TextLongerThanItsMessageIsDropped) {
  World w;
  w.AddMarkets({"SHFE"});
  w.Watched(kCopper, "cu2405");
  const std::set<std::string> before = w.Files();
  // One byte more than "hello", far more, -1, and the most negative int32. Each length must be
  // rejected against the bytes the message actually holds.
  const int32_t lengths[] = {6, 1000, -1, static_cast<int32_t>(0x80000000u)};
  for (int32_t length : lengths) {
    w.Dispatch(test::TextReply(0xA012, 2403040001u, length, "hello"));
    w.Dispatch(test::TextReply(0xA020, kCopper, length, "hello"));
  }
  // All eight texts, a news text and an information text for each length, are counted as dropped.
  // No file and no observer is touched.
  EXPECT_EQ(w.protocol.droppedMessages, 2 * std::size(lengths));
  EXPECT_EQ(w.Files(), before);
  EXPECT_TRUE(w.watcher.seen.empty());
  EXPECT_TRUE(w.bystander.seen.empty());
}

// ---------------------------------------------------------------- information texts

TEST(ProtocolInfoText, WrittenWholeToTheMarketDirectory) {
  World w;
  w.AddMarkets({"SHFE", "DCE"});
  InstrumentInfo& m = w.Watched(kMeal, "m2409");
  // The path is the data directory, then the market's dirCode, then the instrument code followed
  // by ".txt".
  const std::string path = w.paths.dataDir + "DCE/m2409.txt";
  WriteFile(path, std::string(300, 'o'));
  const std::string text = "\xB6\xB9\xC6\xC9 basic information\r\n";
  // Only the announced bytes are written, so "beyond" is left out and the 300-byte file is
  // replaced whole.
  w.Dispatch(test::TextReply(0xA020, kMeal, static_cast<int32_t>(text.size()), text + "beyond"));
  EXPECT_EQ(ReadFile(path), text);
  ASSERT_EQ(w.watcher.seen.size(), 1u);
  EXPECT_EQ(w.watcher.seen[0].type, 0xA020u);
  // The watcher learns of the text with the instrument itself as the subject.
  EXPECT_EQ(w.watcher.seen[0].subject, &m);
}

// One market dirCode and one instrument code that must never become part of a path.
struct UnsafeName {
  std::string dirCode, code;
};

void ExpectInfoTextNotWritten(const UnsafeName& c) {
  SCOPED_TRACE("dirCode '" + c.dirCode + "' code '" + c.code + "'");
  World w;
  w.AddMarkets({c.dirCode});
  ServerInstrumentRecord r;
  r.key = kCopper;
  r.code = r.name = c.code;
  // The instrument arrives as a server record whose code and name are both the unsafe string.
  w.store.AddInstrumentsFromServer(0, {r});
  // Refused at the door: there is no instrument to write for.
  EXPECT_EQ(w.store.FindByKey(kCopper), nullptr);
  EXPECT_EQ(w.store.refused.instruments, 1u);
  const std::set<std::string> before = w.Files();
  w.Dispatch(test::TextReply(0xA020, kCopper, 4, "evil"));
  EXPECT_EQ(w.Files(), before);
  std::error_code ec;
  // Nothing may appear outside the World's directory.
  EXPECT_FALSE(std::filesystem::exists(w.dir.path() + "../evil.txt", ec));
}

TEST(ProtocolInfoText, PathLikeNamesWriteNothing) {
  const UnsafeName cases[] = {
      {"SHFE", "../evil"}, {"SHFE", "a/b"}, {"SHFE", "/tmp/evil"}, {"..", "evil"}, {"../..", "evil"}, {"a/b", "evil"},
  };
  for (const UnsafeName& c : cases) ExpectInfoTextNotWritten(c);
}

TEST(ProtocolInfoText, CodesThatAreNoFileNamesWriteNothing) {
  // Codes that are dots, empty, or hold control characters are refused just like path-like ones,
  // and so is a dirCode with control characters.
  const UnsafeName cases[] = {{"SHFE", ".."}, {"SHFE", "."}, {"SHFE", ""}, {"SHFE", "a\x1b[2J"}, {"SHFE", "cu\n"},
                               {"S\x1b]0;x\x07", "cu"}, {"SHFE", ".cu"}};
  for (const UnsafeName& c : cases) ExpectInfoTextNotWritten(c);
}

// ---------------------------------------------------------------- text lines

std::string TextLinesMsg(int32_t count, const std::vector<std::string>& lines, const std::string& tail = "") {
  Bytes b;
  b.i32(count);
  for (const std::string& l : lines) b.fixed(l, 65);
  return Msg(0xA030, b.raw(tail).str());
}

TEST(ProtocolTextLines, ManyReplaceOneAppends) {
  World w;
  // A single-line message appends and does not set textLinesReceived.
  w.Dispatch(TextLinesMsg(1, {"solo"}));
  EXPECT_EQ(w.protocol.textLines, std::vector<std::string>{"solo"});
  EXPECT_FALSE(w.protocol.textLinesReceived);

  const std::string full(65, 'F');  // fills its 65 bytes: cut there
  // A count above one replaces all held lines and sets textLinesReceived. The 65-character line
  // keeps all 65 characters.
  w.Dispatch(TextLinesMsg(2, {"first", full}));
  EXPECT_EQ(w.protocol.textLines, (std::vector<std::string>{"first", full}));
  EXPECT_TRUE(w.protocol.textLinesReceived);

  w.Dispatch(TextLinesMsg(1, {std::string("third\0x", 7)}));
  EXPECT_EQ(w.protocol.textLines, (std::vector<std::string>{"first", full, "third"}));

  w.Dispatch(TextLinesMsg(3, {"x", "y", "z"}));
  EXPECT_EQ(w.protocol.textLines, (std::vector<std::string>{"x", "y", "z"}));

  // More announced than held: the whole lines it holds.
  w.Dispatch(TextLinesMsg(40, {"p", "q"}, std::string(64, 'r')));
  EXPECT_EQ(w.protocol.textLines, (std::vector<std::string>{"p", "q"}));

  // A negative count changes no lines, but the observers are still told: six messages give six
  // notices.
  w.Dispatch(TextLinesMsg(-3, {"n1", "n2", "n3"}));
  EXPECT_EQ(w.protocol.textLines, (std::vector<std::string>{"p", "q"}));

  ASSERT_EQ(w.bystander.seen.size(), 6u);
  for (const test::Seen& s : w.bystander.seen) EXPECT_EQ(s.type, 0xA030u);
}

// ---------------------------------------------------------------- news.lib

std::vector<NewsRecord> SampleNews() {
  // The samples cover multi-byte text, the largest id, an empty text, a 300-byte text that needs
  // the long length form, and 255 in both byte fields.
  return {
      NewsRecord{1, 2, 2403040001u, "\xB9\xFA\xC4\xDA", "Copper rises"},  // 国内
      NewsRecord{7, 0, 4294967295u, "", std::string(300, 'L')},
      NewsRecord{255, 255, 0, "x", ""},
  };
}

// The layout is an i32 count, then for each item: category byte, u32 id, flag byte, then the two
// texts. Each text is one length byte and its bytes, or 0xFF, a u16 length and the bytes.
std::string SampleNewsLib() {
  return Bytes()
      .i32(3)
      .u8(1).u32(2403040001u).u8(2).text("\xB9\xFA\xC4\xDA").text("Copper rises")
      .u8(7).u32(4294967295u).u8(0).text("").u8(0xFF).u16(300).raw(std::string(300, 'L'))
      .u8(255).u32(0).u8(255).text("x").text("")
      .str();
}

void ExpectSameNews(const std::vector<NewsRecord>& got, const std::vector<NewsRecord>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].category, want[i].category) << i;
    EXPECT_EQ(got[i].flag, want[i].flag) << i;
    EXPECT_EQ(got[i].id, want[i].id) << i;
    EXPECT_EQ(got[i].text1, want[i].text1) << i;
    EXPECT_EQ(got[i].text2, want[i].text2) << i;
  }
}

TEST(NewsLib, SaveWritesTheArchiveLayout) {
  test::TempDir dir;
  NewsList list;
  list.items = SampleNews();
  ASSERT_TRUE(list.Save(dir / "news.lib"));
  // The file written must match the hand-built layout byte for byte.
  EXPECT_EQ(ReadFile(dir / "news.lib"), SampleNewsLib());

  NewsList none;
  ASSERT_TRUE(none.Save(dir / "empty.lib"));
  // An empty list writes only a zero count of four bytes.
  EXPECT_EQ(ReadFile(dir / "empty.lib"), std::string(4, '\0'));
}

TEST(NewsLib, LoadReadsTheArchiveLayout) {
  test::TempDir dir;
  WriteFile(dir / "news.lib", SampleNewsLib());
  NewsList list;
  list.items = {NewsRecord{9, 9, 9, "stale", "stale"}};
  // Load replaces the stale item instead of appending to it.
  EXPECT_TRUE(list.Load(dir / "news.lib"));
  ExpectSameNews(list.items, SampleNews());

  // A missing file counts as success and leaves the list empty.
  EXPECT_TRUE(list.Load(dir / "missing.lib"));
  EXPECT_TRUE(list.items.empty());
}

TEST(NewsLib, DamagedFileKeepsTheSoundItemsAndIsSetAside) {
  const std::string good = SampleNewsLib();
  // The first two items take 4 + 24 + 310 = 338 bytes: the count; item one with its 5-byte and
  // 13-byte texts; item two with its 1-byte empty text and its 3 + 300-byte long text.
  const std::string firstTwo = good.substr(0, 4 + 1 + 4 + 1 + 5 + 13 + 1 + 4 + 1 + 1 + 3 + 300);
  struct Case {
    std::string bytes;
    size_t kept;
  };
  // The damaged cases are: a last item cut short; a third item of one byte; extra bytes after a
  // whole list; a negative count; and a file shorter than the four-byte count.
  const Case cases[] = {
      {good.substr(0, good.size() - 1), 2},  // the last item cut
      {firstTwo + "\xFF", 2},
      {good + "tail", 3},                     // bytes after the last item
      {Bytes().i32(-1).str(), 0},
      {"\x01\x00", 0},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string path = dir / "news.lib";
    WriteFile(path, c.bytes);
    NewsList list;
    // Load reports failure but keeps every item that was read whole before the damage.
    EXPECT_FALSE(list.Load(path));
    const std::vector<NewsRecord> sample = SampleNews();
    ExpectSameNews(list.items, std::vector<NewsRecord>(sample.begin(), sample.begin() + static_cast<long>(c.kept)));
    // Saving over a damaged file first sets the damaged bytes aside as path + ".damaged". A new
    // Load then succeeds with the kept items.
    ASSERT_TRUE(list.Save(path));
    EXPECT_EQ(ReadFile(path + ".damaged"), c.bytes);
    NewsList again;
    EXPECT_TRUE(again.Load(path));
    EXPECT_EQ(again.items.size(), c.kept);
  }
}

// ---------------------------------------------------------------- purge

TEST(NewsPurge, RemovesItemsEightDaysOldAtFiveAndTheirTexts) {
  struct Case {
    int64_t now;
    std::vector<uint32_t> kept;
  };
  // Each id's date comes from its leading yymmdd digits: 2402280001 is dated 2024-02-28 at 05:00.
  const std::vector<uint32_t> ids = {2402280001u, 2403010001u, 2403020001u, 2403090001u};
  const Case cases[] = {
      {Local(2024, 3, 7, 4, 59, 59), {2402280001u, 2403010001u, 2403020001u, 2403090001u}},
      {Local(2024, 3, 7, 5, 0, 0), {2403010001u, 2403020001u, 2403090001u}},  // 8 days, 02-29 between
      {Local(2024, 3, 9, 4, 59, 59), {2403010001u, 2403020001u, 2403090001u}},
      {Local(2024, 3, 9, 5, 0, 0), {2403020001u, 2403090001u}},
      {Local(2024, 4, 30, 12, 0, 0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    test::TempDir dir;
    NewsList list;
    for (uint32_t id : ids) {
      list.Push(NewsRecord{0, 0, id, "c", "t"});
      WriteFile(dir / (std::to_string(id) + ".txt"), "text");
    }
    WriteFile(dir / "other.txt", "not news");
    // PurgeOld removes old items from the list and deletes their id.txt files from the given
    // directory.
    list.PurgeOld(c.now, dir.path());
    EXPECT_EQ(IdsOf(list), c.kept);
    for (uint32_t id : ids) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), id) != c.kept.end();
      EXPECT_EQ(std::filesystem::exists(dir / (std::to_string(id) + ".txt")), kept) << id;
    }
    // Files whose names are not news ids stay in place.
    EXPECT_TRUE(std::filesystem::exists(dir / "other.txt"));
  }
}

TEST(NewsPurge, DateOfAnIdIsFiveInTheMorning) {
  // 2403010001 / 10000 = 240301, which is year 2024, month 03, day 01, at 05:00 local time.
  // 1010000 gives 000101, that is 2000-01-01.
  EXPECT_EQ(NewsDate(2403010001u), Local(2024, 3, 1, 5, 0));
  EXPECT_EQ(NewsDate(2412319999u), Local(2024, 12, 31, 5, 0));
  EXPECT_EQ(NewsDate(1010000u), Local(2000, 1, 1, 5, 0));
  // An impossible month or day gives 0 instead of a time.
  EXPECT_EQ(NewsDate(2413010001u), 0);  // month 13
  EXPECT_EQ(NewsDate(2400010001u), 0);  // month 0
  EXPECT_EQ(NewsDate(2403000001u), 0);  // day 0
}

}  // namespace
}  // namespace hx
