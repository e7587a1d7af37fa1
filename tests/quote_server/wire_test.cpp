// Golden bytes of every message the server sends, built by hand from the
// documented layouts, and the bounded decoding of client requests.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "support/bytes.h"
#include "wire.h"

namespace hx::qs {
namespace {

using hx::test::Bytes;

// GBK of 用户名或密码错误 and 上海期货交易所, written out byte by byte.
const std::string kBadLoginGbk = "\xD3\xC3\xBB\xA7\xC3\xFB\xBB\xF2\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3";
const std::string kShfeGbk = "\xC9\xCF\xBA\xA3\xC6\xDA\xBB\xF5\xBD\xBB\xD2\xD7\xCB\xF9";

// Builds the 12-byte header the tests expect: four magic bytes, a little-endian u32 total length
// that counts the header itself, the u16 message type and a zero u16. A login reply carrying only
// its 4-byte status has length 12 + 4 = 16.
Bytes Header(uint32_t length, uint16_t type) {
  Bytes b;
  b.u8(0xEF).u8(0xCF).u8(0xAF).u8(0xFF).u32(length).u16(type).u16(0);
  return b;
}

// Reads a little-endian u32 at `at` by folding the four bytes from the highest address down, so
// the byte at at+3 ends up most significant. The caller must leave at least four bytes from `at`.
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

// Checks the packed header of a message and returns the inflated data.
std::string Inflate(const std::string& msg, uint16_t type) {
  // A compressed message has at least the 12-byte header plus two u32 sizes. The early return
  // stops the reads below from running past a short message after the failure is recorded.
  EXPECT_GE(msg.size(), 20u);
  if (msg.size() < 20) return {};
  // The header's length must equal the whole message, compressed data included.
  EXPECT_EQ(msg.substr(0, 12), Header(static_cast<uint32_t>(msg.size()), type).str());
  // Bytes 12..15 hold the compressed size and bytes 16..19 the inflated size. The next checks
  // require the compressed size to cover exactly what follows offset 20, so nothing trails the
  // zlib data.
  const auto packed = static_cast<int32_t>(U32At(msg, 12));
  const auto raw = static_cast<int32_t>(U32At(msg, 16));
  EXPECT_GT(packed, 0);
  EXPECT_EQ(static_cast<size_t>(packed), msg.size() - 20);
  // The output is sized from the declared inflated length; the check after uncompress requires
  // exactly that many bytes to come out.
  std::string out(static_cast<size_t>(raw), '\0');
  uLongf outLen = static_cast<uLongf>(raw);
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen,
                       reinterpret_cast<const Bytef*>(msg.data() + 20), static_cast<uLong>(msg.size() - 20)),
            Z_OK);
  EXPECT_EQ(outLen, static_cast<uLongf>(raw));
  return out;
}

TEST(QuoteServerWire, LoginReplies) {
  // An empty reason sends only the status (length 16). A reason adds its bytes and a NUL: 16 + 16
  // GBK bytes + 1 = 33.
  EXPECT_EQ(EncodeLoginReply(1, {}), Header(16, 0x0001).i32(1).str());
  EXPECT_EQ(EncodeLoginReply(0, kBadLoginGbk), Header(16 + 17, 0x0001).i32(0).raw(kBadLoginGbk).u8(0).str());
  // A reason holding a NUL ends there: the client reads a NUL-terminated text.
  EXPECT_EQ(EncodeLoginReply(7, std::string("ab\0cd", 5)), Header(19, 0x0001).i32(7).raw("ab").u8(0).str());
}

TEST(QuoteServerWire, Bulletin) {
  Bytes zeros;
  for (int i = 0; i < 16; ++i) zeros.u8(0);
  // 12-byte header and 16 zero bytes make the fixed 28; the 14-byte text and its NUL add 15.
  EXPECT_EQ(EncodeBulletin(kShfeGbk), Header(28 + 15, 0x0005).raw(zeros.str()).raw(kShfeGbk).u8(0).str());
}

TEST(QuoteServerWire, MarketListRecords) {
  const std::string longName(45, 'N');  // at most 39 characters and a terminator
  std::vector<MarketRecord> markets = {{kShfeGbk, "SHFE", 1000, 2000, 3000, 4000},
                                       {longName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", -1, -2, -3, -4}};
  // Each market record is a 40-byte name, a 21-byte code and four i32, so 40 + 21 + 16 = 77 bytes.
  // The 26-letter code keeps 20 letters so a NUL still fits. The 16 in the length is the header
  // plus the i32 count.
  const std::string expected = Header(16 + 2 * 77, 0x1001)
                                   .i32(2)
                                   .fixed(kShfeGbk, 40)
                                   .fixed("SHFE", 21)
                                   .i32(1000)
                                   .i32(2000)
                                   .i32(3000)
                                   .i32(4000)
                                   .fixed(std::string(39, 'N'), 40)
                                   .fixed("ABCDEFGHIJKLMNOPQRST", 21)
                                   .i32(-1)
                                   .i32(-2)
                                   .i32(-3)
                                   .i32(-4)
                                   .str();
  EXPECT_EQ(EncodeMarketList(markets), expected);
}

// The list is zlib-packed under type 0x1002. Inflated, it is an i32 time and an i32 count, then
// 47-byte records: u32 key, 10-byte code, 18-byte name, u16, u8 and three f32 (4 + 10 + 18 + 2 + 1
// + 12). A code or name that fills its field exactly goes out with no terminator, as the second
// record shows.
TEST(QuoteServerWire, InstrumentListInflatesTo47ByteRecords) {
  std::vector<InstrumentRecord> records = {
      {0x00000001, "cu2602", "\xBB\xA6\xCD\xAD" "2602", 5, 0, 78000.0f, 78100.0f, 12345.0f},
      {0x0002000B, "IF2601C390", std::string(18, 'x'), 300, 1, 227.6f, 229.4f, 1051.0f},  // both fields full
  };
  const std::string msg = EncodeInstrumentList(1700000000, records);
  const std::string body = Inflate(msg, 0x1002);
  const std::string expected = Bytes()
                                   .i32(1700000000)
                                   .i32(2)
                                   .u32(0x00000001)
                                   .fixed("cu2602", 10)
                                   .fixed("\xBB\xA6\xCD\xAD" "2602", 18)
                                   .u16(5)
                                   .u8(0)
                                   .f32(78000.0f)
                                   .f32(78100.0f)
                                   .f32(12345.0f)
                                   .u32(0x0002000B)
                                   .raw("IF2601C390")
                                   .raw(std::string(18, 'x'))
                                   .u16(300)
                                   .u8(1)
                                   .f32(227.6f)
                                   .f32(229.4f)
                                   .f32(1051.0f)
                                   .str();
  // 8-byte prefix plus two 47-byte records gives 102.
  EXPECT_EQ(body.size(), 8u + 2 * 47);
  EXPECT_EQ(body, expected);
}

TEST(QuoteServerWire, PreviousValues) {
  std::vector<InstrumentRecord> records = {{0x01000002, "m2603", "", 10, 0, 2900.0f, 2901.0f, 5000.0f}};
  // The header, the leading i32 and the count make 20 bytes. Each record carries only its key and
  // three floats (16 bytes); code, name and the u16/u8 fields are not sent.
  EXPECT_EQ(EncodePreviousValues(-5, records),
            Header(20 + 16, 0x1005).i32(-5).i32(1).u32(0x01000002).f32(2900.0f).f32(2901.0f).f32(5000.0f).str());
}

// Each id's value is 1000 + id, so every position in the output shows which id the encoder wrote
// there. Ids missing from `order` must not appear at all. One record is a u32 key, an i32 time and
// 26 floats, so 4 + 4 + 104 = 112 bytes; 14 is the header plus the u16 record count.
TEST(QuoteServerWire, QuoteRecordFieldOrder) {
  // The record's field ids after key and time, as the layout table lists them.
  const int order[26] = {5, 6, 7, 8, 13, 14, 21, 24, 22, 25, 23, 26, 15, 18, 16, 19, 17, 20, 12, 28, 29, 30, 31, 33, 44, 43};
  QuoteRecord r;
  r.key = 0x03000001;
  r.time = 1765000000;
  for (int id = 0; id < kQuoteFieldCount; ++id) r.values[static_cast<size_t>(id)] = 1000.0f + static_cast<float>(id);
  Bytes expected = Header(14 + 112, 0x3000);
  expected.u16(1).u32(0x03000001).i32(1765000000);
  for (int id : order) expected.f32(1000.0f + static_cast<float>(id));
  EXPECT_EQ(EncodeQuotes(std::span(&r, 1)), expected.str());
}

// Bit b of the mask selects field id 3 + b, and values follow in rising bit order. For 0x21, bits
// 0 and 5 give ids 3 and 8. For 0x80000001, bits 0 and 31 give ids 3 and 34.
TEST(QuoteServerWire, QuoteUpdateValuesFollowMaskBits) {
  QuoteValues v{};
  for (int id = 0; id < kQuoteFieldCount; ++id) v[static_cast<size_t>(id)] = 0.5f + static_cast<float>(id);
  struct Case {
    uint32_t mask;
    std::vector<int> fields;  // field id = 3 + bit, in bit order
  };
  const Case cases[] = {
      {0x00000021, {3, 8}},
      {0x00249C20, {8, 13, 14, 15, 18, 21, 24}},  // a trade: last, volume, interest, best bid and ask
      {0x00FFF000, {15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}},
      {0x80000001, {3, 34}},
      {0, {}},
  };
  for (const Case& c : cases) {
    // The fixed part is header 12, u16 count 2, u32 key 4, u32 mask 4 and i32 time 4 = 26, plus 4
    // per set bit. A zero mask sends exactly 26 bytes with count 0.
    Bytes expected = Header(static_cast<uint32_t>(26 + 4 * c.fields.size()), 0x8010);
    expected.u16(static_cast<unsigned>(c.fields.size())).u32(0x0000002A).u32(c.mask).i32(1765000123);
    for (int id : c.fields) expected.f32(0.5f + static_cast<float>(id));
    EXPECT_EQ(EncodeQuoteUpdate(0x0000002A, c.mask, 1765000123, v), expected.str()) << std::hex << c.mask;
  }
}

TEST(QuoteServerWire, Ticks) {
  std::vector<Tick> ticks = {{100, 1.5f, 10, 20, 1.0f, 2.0f, 3, 4}, {160, 2.5f, 11, 21, 2.0f, 3.0f, 5, 6}};
  // Ticks are packed under 0x2000. Inflated, they are a u16 count and a u32 key, then 32-byte
  // ticks: an i32 time and seven f32, with the integer members written as floats.
  const std::string body = Inflate(EncodeTicks(0x04000007, ticks), 0x2000);
  EXPECT_EQ(body, Bytes()
                      .u16(2)
                      .u32(0x04000007)
                      .i32(100).f32(1.5f).f32(10).f32(20).f32(1.0f).f32(2.0f).f32(3).f32(4)
                      .i32(160).f32(2.5f).f32(11).f32(21).f32(2.0f).f32(3.0f).f32(5).f32(6)
                      .str());
}

TEST(QuoteServerWire, TicksBeyondTheInt16CountKeepTheNewest) {
  std::vector<Tick> ticks(32769);
  for (size_t i = 0; i < ticks.size(); ++i) ticks[i].time = static_cast<int32_t>(i);
  const std::string body = Inflate(EncodeTicks(9, ticks), 0x2000);
  // 32769 ticks are capped at 32767, the largest int16 count. Tick i of the output starts at 6 +
  // 32 * i, where its time is read.
  ASSERT_EQ(body.size(), 6u + 32767 * 32);
  EXPECT_EQ(body.substr(0, 6), Bytes().u16(32767).u32(9).str());
  EXPECT_EQ(U32At(body, 6), 2u);                          // the two oldest are dropped
  EXPECT_EQ(U32At(body, 6 + 32766 * 32), 32768u);         // the newest is kept
}

TEST(QuoteServerWire, Minutes) {
  std::vector<MinutePoint> points = {{10.5f, 3, 100}, {10.25f, 0, 101}};
  // Minutes are not packed: header 12 + u16 count + u32 key = 18, then three f32 per point (12
  // bytes), integers again as floats.
  EXPECT_EQ(EncodeMinutes(0x05010001, points), Header(18 + 24, 0x2100)
                                                   .u16(2)
                                                   .u32(0x05010001)
                                                   .f32(10.5f).f32(3).f32(100)
                                                   .f32(10.25f).f32(0).f32(101)
                                                   .str());
}

TEST(QuoteServerWire, HistoryBarsWithoutEighthField) {
  // The eighth member of a bar (0xDEADBEEF, 7) must not reach the wire. Each bar is an i32 time
  // and six f32, which is 28 bytes.
  std::vector<KLineRecord> bars = {{600, 1, 2, 0.5f, 1.5f, 10, 20, 0xDEADBEEF}, {660, 1.5f, 3, 1, 2, 11, 21, 7}};
  const std::vector<std::string> msgs = EncodeHistory(0x00000003, 3, bars);
  ASSERT_EQ(msgs.size(), 1u);
  // The inflated prefix is 10 bytes: u32 key, a u16 zero, the u16 bar count and the u16 period
  // passed in (3 here).
  EXPECT_EQ(Inflate(msgs[0], 0x4000), Bytes()
                                          .u32(3)
                                          .u16(0)
                                          .u16(2)
                                          .u16(3)
                                          .i32(600).f32(1).f32(2).f32(0.5f).f32(1.5f).f32(10).f32(20)
                                          .i32(660).f32(1.5f).f32(3).f32(1).f32(2).f32(11).f32(21)
                                          .str());
}

TEST(QuoteServerWire, HistorySplitsAt65535Bars) {
  struct Case {
    size_t bars;
    std::vector<unsigned> counts;
  };
  // The u16 count caps a message at 65535 bars. 65536 bars split 65535 + 1; 131073 split 65535 +
  // 65535 + 3; no bars yield no message at all.
  const Case cases[] = {{65535, {65535}}, {65536, {65535, 1}}, {2 * 65535 + 3, {65535, 65535, 3}}, {0, {}}};
  for (const Case& c : cases) {
    std::vector<KLineRecord> bars(c.bars);
    // Bar times equal their index, so the first time in each part shows where the split fell.
    for (size_t i = 0; i < bars.size(); ++i) bars[i].time = static_cast<int32_t>(i);
    const std::vector<std::string> msgs = EncodeHistory(0x0100000A, 10, bars);
    ASSERT_EQ(msgs.size(), c.counts.size()) << c.bars;
    uint32_t firstTime = 0;
    for (size_t m = 0; m < msgs.size(); ++m) {
      const std::string body = Inflate(msgs[m], 0x4000);
      ASSERT_EQ(body.size(), 10 + 28 * c.counts[m]);
      EXPECT_EQ(body.substr(0, 10), Bytes().u32(0x0100000A).u16(0).u16(c.counts[m]).u16(10).str());
      EXPECT_EQ(U32At(body, 10), firstTime);  // oldest first, continuing where the last part ended
      firstTime += c.counts[m];
    }
  }
}

TEST(QuoteServerWire, NewsListAndRecord) {
  // 51 double-byte characters: the second text keeps 50 of them (100 bytes) and a terminator.
  std::string longSecond;
  for (int i = 0; i < 51; ++i) longSecond += "\xD6\xD0";
  std::vector<NewsItem> items = {{1, 1, 2612130001u, kShfeGbk, "abc"}, {4, 0, 2612130002u, "X", longSecond}};
  // A news record is u8, u8, u32, a 21-byte first text and a 101-byte second text: 1 + 1 + 4 + 21
  // + 101 = 128. The list prefix is the header, the i32 count and the i32 passed in (27), which
  // makes 20.
  const std::string expected = Header(20 + 2 * 128, 0xA011)
                                   .i32(2)
                                   .i32(27)
                                   .u8(1).u8(1).u32(2612130001u).fixed(kShfeGbk, 21).fixed("abc", 101)
                                   .u8(4).u8(0).u32(2612130002u).fixed("X", 21).fixed(longSecond.substr(0, 100), 101)
                                   .str();
  EXPECT_EQ(EncodeNewsList(27, items), expected);
  // A push carries the same 128-byte record straight after a plain 12-byte header, so it is cut
  // from the list at offset 20.
  EXPECT_EQ(EncodeNewsPush(items[0]), Header(12 + 128, 0x8020).raw(expected.substr(20, 128)).str());

  // The first text keeps 20 bytes and its terminator; longer ones are cut at a character.
  const std::string ten = longSecond.substr(0, 20), eleven = longSecond.substr(0, 22);
  // Ten double-byte characters fill the 20 bytes exactly. Eleven (22 bytes) are cut back to the
  // same 20 bytes, since a cut at 21 would split a character.
  for (const std::string& first : {ten, eleven}) {
    NewsItem item{2, 0, 1, first, "t"};
    EXPECT_EQ(EncodeNewsRecord(item), Bytes().u8(2).u8(0).u32(1).fixed(ten, 21).fixed("t", 101).str());
  }
}

TEST(QuoteServerWire, NewsAndInfoTexts) {
  EXPECT_EQ(EncodeNewsText(2612130001u, "line1\nline2"),
            Header(24 + 11, 0xA012).u32(2612130001u).i32(11).u32(0).raw("line1\nline2").str());
  EXPECT_EQ(EncodeInfoText(0x0000001B, kShfeGbk), Header(24 + 14, 0xA020).u32(0x1B).i32(14).u32(0).raw(kShfeGbk).str());
  EXPECT_EQ(EncodeInfoText(5, ""), Header(24, 0xA020).u32(5).i32(0).u32(0).str());
}

TEST(QuoteServerWire, TextLines) {
  std::vector<std::string> lines = {kShfeGbk, std::string(70, 'L'), ""};
  // Lines take 65-byte fields: 70 letters keep 64 and a NUL, and an empty line is all zeros. The
  // 16 is the header plus the i32 count.
  EXPECT_EQ(EncodeTextLines(lines), Header(16 + 3 * 65, 0xA030)
                                        .i32(3)
                                        .fixed(kShfeGbk, 65)
                                        .fixed(std::string(64, 'L'), 65)
                                        .fixed("", 65)
                                        .str());
}

TEST(QuoteServerWire, MarketSummary) {
  std::array<SummaryEntry, 3> e = {{{0, 5, 6}, {1, 7, 8}, {2, 9, -10}}};
  // The three entries go out column by column. After a u16 zero come the three first members as
  // u16, then the three second members as i32, then the three third members: 12 + 8 + 24 = 44
  // bytes.
  EXPECT_EQ(EncodeMarketSummary(e),
            Header(44, 0x8030).u16(0).u16(0).u16(1).u16(2).i32(5).i32(7).i32(9).i32(6).i32(8).i32(-10).str());
}

TEST(QuoteServerWire, FitGbkNeverSplitsACharacter) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  // Four bytes limited to 3 keep one whole character (2 bytes). "a" plus a character limited to 2
  // keeps only "a", since the character would straddle the limit. Text under the limit is
  // unchanged, and a lone lead byte within the limit is kept.
  const Case cases[] = {{"\xD6\xD0\xCE\xC4", 3, "\xD6\xD0"}, {"a\xD6\xD0", 2, "a"}, {"abc", 5, "abc"}, {"\xD6", 4, "\xD6"}};
  for (const Case& c : cases) EXPECT_EQ(FitGbk(c.in, c.max), c.out);
}

// The request is 12 + 2 + 20 + 20 + 4 + 4 = 62 bytes. User and password fill 20-byte fields with
// no room held back for a terminator.
std::string LoginRequest(const std::string& user, const std::string& password) {
  return Header(62, 0x0001)
      .u16(0)
      .fixed(user, 20)
      .fixed(password, 20)
      .u32(0x5000)
      .u32(1)
      .str();
}

TEST(QuoteServerWire, ParsesLoginRequests) {
  auto full = ParseLogin(LoginRequest("ABCDEFGHIJKLMNOPQRST", "pw"));  // 20 characters, no terminator
  ASSERT_TRUE(full);
  EXPECT_EQ(full->user, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(full->password, "pw");
  // 53 bytes end one byte short of the password field's end (byte 54), so the request is refused
  // rather than read in part.
  EXPECT_FALSE(ParseLogin(LoginRequest("u", "p").substr(0, 53)));
}

TEST(QuoteServerWire, KeyListCountIsCutToTheMessage) {
  // The count claims 5 pairs, but length 30 leaves 16 bytes after the 14-byte prefix, room for two
  // 8-byte key/value pairs only.
  const std::string two = Header(14 + 16, 0x3000).u16(5).u32(1).i32(-1).u32(0x02000003).i32(7).str();
  const std::vector<KeyValue> pairs = ParseKeyList(two);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].key, 0x02000003u);
  EXPECT_EQ(pairs[1].value, 7);
  EXPECT_EQ(pairs[0].value, -1);
  // Length 13 is too short even for the u16 count, so no pairs come back.
  EXPECT_TRUE(ParseKeyList(Header(13, 0x3000).u8(9).str()).empty());
  // A text request needs a u16, a u32 key and an i32 (22 bytes in all), so 21 bytes are refused.
  EXPECT_FALSE(ParseTextRequest(Header(21, 0xA011).u16(1).u32(1).u8(0).str()));
  auto text = ParseTextRequest(Header(22, 0xA020).u16(1).u32(0x0000001B).i32(12345).str());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->first, 0x1B);
  EXPECT_EQ(text->second, 12345);
}

// The stream opens with stray bytes, including a lone first magic byte. A header whose length is
// under 12 and one whose length is 0x7FFFFFFF must both be passed over while the framer keeps
// hunting for the next magic, so only `a` and `b` come out.
TEST(QuoteServerWire, FramerHuntsSkipsFalseLengthsAndWaits) {
  const std::string a = Header(22, 0xA030).u16(1).u32(0).u32(0).str();
  const std::string b = Header(14, 0x1234).u16(0).str();
  const std::string falseShort = Header(5, 0x1000).str();                  // length below the header
  const std::string falseLong = Header(0x7FFFFFFF, 0x1000).str();          // beyond any request
  const std::string stream = std::string("\x00\x01\xEF", 3) + falseShort + a + falseLong + b;
  RequestFramer f;
  std::vector<std::string> got;
  for (char ch : stream) {  // one byte at a time: every split point
    f.Append(std::string_view(&ch, 1));
    while (auto m = f.Next()) got.push_back(*m);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], b);

  RequestFramer g;
  g.Append("0123456789");
  // Ten bytes with no magic yield nothing. The last 3 are kept, since a 4-byte magic could begin
  // in them and finish in the next append.
  EXPECT_FALSE(g.Next());
  EXPECT_EQ(g.buffered(), 3u);  // a magic may straddle the next read
}

}  // namespace
}  // namespace hx::qs
