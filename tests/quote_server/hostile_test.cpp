// --hostile: the parts streams are made of, what each mode sends (decoded by
// the message layouts), and the real binary keeping its memory bounded while
// it floods.
#include "hostile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "accounts.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "options.h"
#include "server_process.h"
#include "session.h"
#include "universe.h"

namespace hx::qs {
namespace {

using hx::test::Bytes;
using hx::test::qs::Header;
using hx::test::qs::Inflate;
using hx::test::qs::U16;
using hx::test::qs::U32;

// Escape sequences the hostile texts must contain: an OSC title setter ended by BEL, and a
// clear-screen CSI.
const std::string kOsc = "\x1b]0;pwned\x07";
const std::string kClear = "\x1b[2J";

// A text field of a record: the bytes up to the first NUL.
std::string Field(const std::string& m, size_t at, size_t size) {
  const std::string f = m.substr(at, size);
  // With no NUL, find returns npos and substr(0, npos) keeps the whole field.
  return f.substr(0, f.find('\0'));
}

// Messages cut from a byte stream by their length fields.
std::vector<std::string> Cut(const std::string& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  // Every message begins with a 12-byte head: magic at 0, total length at 4, type at 8.
  while (at + 12 <= bytes.size()) {
    EXPECT_EQ(U32(bytes, at), kMagic) << "at " << at;
    const uint32_t length = U32(bytes, at + 4);
    // A length below 12, or one running past the end, stops the loop; the check after the loop
    // then reports the bytes left over.
    if (length < 12 || at + length > bytes.size()) break;
    out.push_back(bytes.substr(at, length));
    at += length;
  }
  EXPECT_EQ(at, bytes.size()) << "a message is cut";
  return out;
}

// A GBK text that does not end inside a double-byte character.
bool EndsOnWholeCharacter(const std::string& gbk) {
  size_t i = 0;
  while (i < gbk.size()) i += static_cast<unsigned char>(gbk[i]) >= 0x81 ? 2 : 1;
  return i == gbk.size();
}

TEST(HostileModes, ParsesEveryModeAndRefusesWhatDoesNotFit) {
  struct Good {
    const char* text;
    HostileMode::Kind kind;
    int64_t value;
  };
  const Good good[] = {
      {"markets:200000", HostileMode::kMarkets, 200000},
      {"instruments:400000", HostileMode::kInstruments, 400000},
      {"bad-names", HostileMode::kBadNames, 0},
      {"random-frames:5", HostileMode::kRandomFrames, 5},
      {"text-lines", HostileMode::kTextLines, 0},
      {"news-push", HostileMode::kNewsPush, 0},
      {"news-text:1048576", HostileMode::kNewsText, 1048576},
      {"bulletins:1000", HostileMode::kBulletins, 1000},
      {"refusal:16000000", HostileMode::kRefusal, 16000000},
      {"big-frame:16777216", HostileMode::kBigFrame, 16777216},
      {"control-text", HostileMode::kControlText, 0},
  };
  for (const Good& g : good) {
    HostileMode m;
    std::string error;
    ASSERT_TRUE(ParseHostileMode(g.text, m, error)) << g.text << ": " << error;
    EXPECT_EQ(m.kind, g.kind) << g.text;
    EXPECT_EQ(m.value, g.value) << g.text;
  }
  // These inputs must be refused: a missing, empty, negative or trailing-junk value; a value on a
  // mode that takes none; big-frame at 16777217 or 80; news-text at 16777216; and unknown or empty
  // names.
  for (const char* bad : {"markets", "markets:", "markets:-1", "markets:1x", "bad-names:3", "big-frame:16777217",
                          "big-frame:80", "news-text:16777216", "refusal", "flood", ""}) {
    HostileMode m;
    std::string error;
    EXPECT_FALSE(ParseHostileMode(bad, m, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }

  ServerOptions o;
  std::string error;
  // Both the `--hostile X` and `--hostile=X` forms are accepted, and repeated flags are kept in
  // order.
  ASSERT_TRUE(ParseCommandLine({"--port", "0", "--accounts", "a", "--hostile", "text-lines", "--hostile=bulletins:64"},
                               o, error))
      << error;
  ASSERT_EQ(o.hostile.size(), 2u);
  EXPECT_EQ(o.hostile[0].kind, HostileMode::kTextLines);
  EXPECT_EQ(o.hostile[1].kind, HostileMode::kBulletins);
  EXPECT_EQ(o.hostile[1].value, 64);
  EXPECT_FALSE(ParseCommandLine({"--port", "0", "--accounts", "a", "--hostile", "markets:many"}, o, error));
  EXPECT_FALSE(ParseCommandLine({"--port", "0", "--accounts", "a", "--hostile"}, o, error));
}

// Everything a producer makes, with the size of each part; a producer is at a
// message boundary exactly when it has nothing more.
std::string DrainInParts(Producer& p, std::vector<size_t>& sizes) {
  std::string all;
  // Calls Next until it returns false. The last part is recorded even if it is empty, and the
  // producer must report a boundary exactly when nothing more follows.
  for (bool more = true; more;) {
    std::string part;
    more = p.Next(part);
    sizes.push_back(part.size());
    all += part;
    EXPECT_EQ(p.AtBoundary(), !more);
  }
  return all;
}

TEST(HostileProducers, ARecordFrameComesInPartsOfExactlyThePartSize) {
  auto p = RecordFrame("HEAD", 1000, [](uint64_t i, std::string& out) { out += "r" + std::to_string(i % 10) + "....."; },
                       "TAIL", 100);
  std::string expected = "HEAD";
  for (int i = 0; i < 1000; ++i) expected += "r" + std::to_string(i % 10) + ".....";
  expected += "TAIL";
  EXPECT_TRUE(p->AtBoundary());
  std::vector<size_t> sizes;
  const std::string all = DrainInParts(*p, sizes);
  EXPECT_EQ(all, expected);
  // Each record is 7 bytes, so the frame is 4 + 7000 + 4 = 7008 bytes: 71 parts of 100 bytes, the
  // last one holding 8.
  ASSERT_EQ(sizes.size(), (expected.size() + 99) / 100);
  for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 100u) << i;
}

TEST(HostileProducers, ATextFrameHasItsLengthAndEndsOnAWholeCharacter) {
  // The pattern's GBK form is 2 + 1 + 2 bytes. Lengths 0 to 12 therefore end at every offset,
  // including inside a character, yet the body must keep exactly `length` bytes, hold no NUL and
  // end on a whole character.
  const std::string pattern = Utf8ToGbk("中a文");  // 5 bytes: a cut may fall inside a character
  for (uint64_t length = 0; length <= 12; ++length) {
    auto p = TextFrame("<", length, pattern, ">");
    const std::string all = Drain(*p);
    ASSERT_EQ(all.size(), length + 2) << length;
    const std::string body = all.substr(1, length);
    EXPECT_TRUE(EndsOnWholeCharacter(body)) << length;
    EXPECT_EQ(body.find('\0'), std::string::npos);
  }
}

TEST(HostileProducers, TheBigFrameIsOneLegalTextLinesMessageIn4KBPieces) {
  const int64_t bytes = 100000;
  auto p = BigFrame(bytes);
  std::vector<size_t> sizes;
  const std::string all = DrainInParts(*p, sizes);
  ASSERT_EQ(all.size(), static_cast<size_t>(bytes));
  for (size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], 4096u) << i;
  EXPECT_EQ(U32(all, 0), kMagic);
  EXPECT_EQ(U32(all, 4), static_cast<uint32_t>(bytes));
  EXPECT_EQ(U16(all, 8), 0xA030);
  const uint32_t count = U32(all, 12);
  // The 16-byte head is followed by 65-byte lines: (100000 - 16) / 65 = 1538 lines, numbered from
  // 1.
  EXPECT_EQ(count, (bytes - 16) / 65);
  EXPECT_EQ(Field(all, 16, 65), Utf8ToGbk("大报文 第1 行"));
  EXPECT_EQ(Field(all, 16 + 65 * (count - 1), 65), Utf8ToGbk("大报文 第" + std::to_string(count) + " 行"));
}

TEST(HostileProducers, AFloodTakesTurnsAndStopsBetweenMessagesOnly) {
  int left = 3;
  // Two sources: short frames "a0", "a1" and so on, and three 200000-byte texts. After the third
  // text the second source returns nullptr and drops out.
  auto p = Flood({[](uint64_t i) { return WholeFrame("a" + std::to_string(i)); },
                  [&left](uint64_t) -> std::unique_ptr<Producer> {
                    if (left-- <= 0) return nullptr;
                    return TextFrame("", 200000, "b", "");  // bigger than one part
                  }});
  std::string part;
  ASSERT_TRUE(p->Next(part));
  EXPECT_EQ(part.substr(0, 2), "a0");
  // One Next() can hold a whole short message plus the first kStreamPartBytes of a long one, so a
  // part may span messages.
  EXPECT_EQ(part.size(), 2 + kStreamPartBytes);  // "a0" and one part of the long message
  EXPECT_FALSE(p->AtBoundary());
  std::string all = part;
  for (int i = 0; i < 20; ++i) {
    part.clear();
    p->Next(part);
    all += part;
  }
  // The three long messages come whole, each after one short one, then the short ones go on alone.
  EXPECT_EQ(all.substr(0, 2), "a0");
  EXPECT_EQ(all.substr(2, 200000), std::string(200000, 'b'));
  EXPECT_EQ(all.substr(200002, 2), "a1");
  EXPECT_EQ(all.substr(200004, 200000), std::string(200000, 'b'));
  EXPECT_EQ(all.substr(400004, 2), "a2");
  EXPECT_EQ(all.substr(400006, 200000), std::string(200000, 'b'));
  // After the third long message only short frames remain, so from offset 600006 they run back to
  // back.
  EXPECT_EQ(all.substr(600006, 8), "a3a4a5a6");
}

// A session under --hostile with its replies kept apart: messages and streams
// in order, the flood on its own.
class Recorder : public ReplySink {
 public:
  // Messages go straight in, and Stream producers are drained at once and cut into messages, so
  // frames holds every non-flood reply in arrival order.
  void Message(std::string frame) override { frames.push_back(std::move(frame)); }
  void Stream(std::unique_ptr<Producer> p) override {
    for (std::string& m : Cut(Drain(*p))) frames.push_back(std::move(m));
  }
  // Only the most recent flood handed over is kept.
  void Flood(std::unique_ptr<Producer> p) override { flood = std::move(p); }

  // The next `n` messages of the flood.
  std::vector<std::string> FloodMessages(size_t n) {
    std::string bytes;
    std::vector<std::string> out;
    // Cuts only at boundaries, because a part may end mid-message. When Next returns false the
    // flood is dropped, but the bytes already gathered are still cut once.
    while (out.size() < n && flood) {
      if (!flood->Next(bytes)) flood.reset();
      if (flood && !flood->AtBoundary()) continue;
      for (std::string& m : Cut(bytes)) out.push_back(std::move(m));
      bytes.clear();
    }
    // A single cut may yield more than n messages, so the result is trimmed.
    if (out.size() > n) out.resize(n);
    return out;
  }
  // Returns the first frame of the type, or nullptr. The pointer aims into frames and goes stale
  // if frames grows.
  const std::string* OfType(uint16_t type) const {
    for (const std::string& f : frames)
      if (U16(f, 8) == type) return &f;
    return nullptr;
  }

  std::vector<std::string> frames;
  std::unique_ptr<Producer> flood;
};

class HostileSession : public ::testing::Test {
 protected:
  // Members initialize in declaration order; now_ is declared before universe_, so it is set when
  // the universe is built from it.
  HostileSession() : now_(NowSeconds()), universe_(1, now_) {
    std::string error;
    EXPECT_TRUE(accounts_.Parse("demo secret\n", error)) << error;
  }
  // Logs in under `modes`, then asks for the init reply when `init`.
  Recorder Run(const std::vector<std::string>& modes, bool init = true, uint64_t seed = 1) {
    // Clears the modes so that successive Run calls in one test do not accumulate them.
    options_.hostile.modes.clear();
    for (const std::string& text : modes) {
      HostileMode m;
      std::string error;
      EXPECT_TRUE(ParseHostileMode(text, m, error)) << error;
      options_.hostile.modes.push_back(m);
    }
    options_.seed = seed;
    // Each Run builds a fresh Session over the fixture's universe, destroying the previous one, so
    // it starts logged out.
    session_ = std::make_unique<Session>(universe_, accounts_, options_);
    Recorder r;
    // Requests are fed straight to the session with no socket; replies go to the Recorder, which
    // is returned by value.
    session_->Receive(hx::test::qs::Login("demo", "secret"), now_, r);
    if (init) session_->Receive(hx::test::qs::Init(), now_, r);
    return r;
  }
  // Feeds the session of the latest Run, so a Run must come first.
  void Ask(const std::string& request, Recorder& r) { session_->Receive(request, now_, r); }

  int64_t now_;
  Universe universe_;
  Accounts accounts_;
  SessionOptions options_;
  std::unique_ptr<Session> session_;
};

TEST_F(HostileSession, MarketsAnnouncesNMarketsAndAnInstrumentForEachOfTheFirst256) {
  // 10 and 1000 lie on either side of the 256-instrument cap checked below.
  for (int64_t n : {10, 1000}) {
    SCOPED_TRACE(n);
    Recorder r = Run({"markets:" + std::to_string(n)});
    ASSERT_GE(r.frames.size(), 5u);
    EXPECT_EQ(r.frames[0], Header(16, 0x0001, 0).i32(1).str());
    const std::string& list = r.frames[1];
    ASSERT_EQ(U16(list, 8), 0x1001);
    // 77-byte market records after a 16-byte head; n = 1000 gives 77016 bytes.
    ASSERT_EQ(list.size(), 16 + 77 * static_cast<size_t>(n));
    EXPECT_EQ(U32(list, 12), static_cast<uint32_t>(n));
    for (int64_t i : {int64_t{0}, n / 2, n - 1}) {
      char code[16];
      // Codes are "M" and six zero-padded digits, read from the 21-byte field at offset 40 of each
      // record; index 500 gives "M000500".
      std::snprintf(code, sizeof code, "M%06lld", static_cast<long long>(i));
      const size_t at = 16 + 77 * static_cast<size_t>(i);
      EXPECT_EQ(Field(list, at + 40, 21), code);
      const std::string name = Field(list, at, 40);
      EXPECT_FALSE(name.empty());
      // Names must be printable ASCII, 0x20 to 0x7E.
      EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) << name;
    }
    const std::string body = Inflate(r.frames[2]);
    ASSERT_EQ(U16(r.frames[2], 8), 0x1002);
    const uint32_t count = U32(body, 4);
    ASSERT_EQ(count, static_cast<uint32_t>(std::min<int64_t>(n, 256)));
    ASSERT_EQ(body.size(), 8 + 47 * static_cast<size_t>(count));
    // Instrument i has key i << 24 | 1, serial 1 of market i. Market 3 gives 0x03000001, and there
    // are min(n, 256) of them.
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(U32(body, 8 + 47 * i), i << 24 | 1u) << i;
    EXPECT_EQ(U16(r.frames[3], 8), 0x1005);
    EXPECT_EQ(U32(r.frames[3], 16), count);
    // The list messages are followed by 0x1005, then 0x0005 in that order, and this mode sets no
    // flood.
    EXPECT_EQ(U16(r.frames[4], 8), 0x0005);
    EXPECT_FALSE(r.flood);
  }
}

TEST_F(HostileSession, InstrumentsPacksNInstrumentsOfTheFirstMarket) {
  const uint32_t n = 100000;
  Recorder r = Run({"instruments:" + std::to_string(n)});
  const std::string* markets = r.OfType(0x1001);
  ASSERT_TRUE(markets);
  EXPECT_EQ(U32(*markets, 12), universe_.markets().size());  // the markets stay normal
  const std::string* list = r.OfType(0x1002);
  ASSERT_TRUE(list);
  const std::string body = Inflate(*list);
  ASSERT_EQ(body.size(), 8 + 47 * static_cast<size_t>(n));
  ASSERT_EQ(U32(body, 4), n);
  for (uint32_t i : {0u, 1u, n / 3, n - 1}) {
    const size_t at = 8 + 47 * static_cast<size_t>(i);
    // Market 0's keys are the serial alone, so record i holds key i + 1 and code "X" plus seven
    // digits; i = 0 gives "X0000001".
    EXPECT_EQ(U32(body, at), i + 1);  // market 0, serials from 1
    char code[16];
    std::snprintf(code, sizeof code, "X%07u", i + 1);
    EXPECT_EQ(Field(body, at + 4, 10), code);
  }
  const std::string* previous = r.OfType(0x1005);
  ASSERT_TRUE(previous);
  EXPECT_EQ(U32(*previous, 16), n);
  // A 20-byte head plus 16 bytes per instrument.
  EXPECT_EQ(previous->size(), 20 + 16 * static_cast<size_t>(n));
}

TEST_F(HostileSession, BadNamesComeAmongPlainOnesThatStillWork) {
  Recorder r = Run({"bad-names"});
  const std::string* markets = r.OfType(0x1001);
  ASSERT_TRUE(markets);
  std::set<std::string> dirCodes;
  // Collects the 21-byte code of every market record, then requires ordinary codes alongside
  // escape, newline, control and path-like ones.
  for (uint32_t i = 0; i < U32(*markets, 12); ++i) dirCodes.insert(Field(*markets, 16 + 77 * i + 40, 21));
  for (const char* want : {"SHFE", "PLAIN1", "E\x1b[31mS", "NEW\nLINE", "BEL\x07", "DEL\x7f", ".hidden", "..", "a/b",
                           "a\\b", "/"})
    EXPECT_TRUE(dirCodes.contains(want)) << want;
  const std::string* list = r.OfType(0x1002);
  ASSERT_TRUE(list);
  const std::string body = Inflate(*list);
  std::set<std::string> codes;
  std::set<uint32_t> keys;
  for (uint32_t i = 0; i < U32(body, 4); ++i) {
    codes.insert(Field(body, 8 + 47 * i + 4, 10));
    keys.insert(U32(body, 8 + 47 * i));
  }
  // The universe's first instrument must still be listed among the hostile codes.
  const uint32_t plainKey = universe_.instruments().front().key;
  EXPECT_TRUE(keys.contains(plainKey));
  for (const char* want : {"ok2701", "x\x1b[2J", "x\ny", "x\x07", "x\x7f", ".x", "..", "x/y", "x\\y", "/"})
    EXPECT_TRUE(codes.contains(want)) << want;
  // A plain instrument of the universe answers as always.
  const size_t before = r.frames.size();
  // A quote request for one key is 14 + 8 = 22 bytes.
  Ask(Header(22, 0x3000, 2).u16(1).u32(plainKey).u32(0).str(), r);
  ASSERT_GT(r.frames.size(), before);
  // The reply is the first frame recorded after `before`.
  EXPECT_EQ(U16(r.frames[before], 8), 0x3000);
  EXPECT_EQ(U32(r.frames[before], 14), plainKey);
}

TEST_F(HostileSession, RefusalIsOneLongReasonWithControlSequences) {
  const size_t bytes = 300000;
  Recorder r = Run({"refusal:" + std::to_string(bytes)});
  ASSERT_EQ(r.frames.size(), 1u);  // the init request after a refusal is not answered
  const std::string& reply = r.frames[0];
  // A 16-byte head, the 300000-byte reason and a closing zero byte: 300017 bytes.
  ASSERT_EQ(reply.size(), 17 + bytes);
  EXPECT_EQ(U16(reply, 8), 0x0001);
  EXPECT_EQ(U32(reply, 12), 0u);
  const std::string reason = reply.substr(16, bytes);
  EXPECT_EQ(reason.find('\0'), std::string::npos);
  EXPECT_EQ(reply.back(), '\0');
  EXPECT_NE(reason.find(kOsc), std::string::npos);
  EXPECT_NE(reason.find(kClear), std::string::npos);
  EXPECT_NE(reason.find(Utf8ToGbk("拒绝")), std::string::npos);
  // The cut at the requested size must not split a double-byte character.
  EXPECT_TRUE(EndsOnWholeCharacter(reason));
  EXPECT_FALSE(session_->loggedIn());
}

TEST_F(HostileSession, ControlTextReachesEveryTextTheTerminalShows) {
  Recorder r = Run({"control-text"});
  auto hasControls = [](const std::string& text) {
    return text.find('\x1b') != std::string::npos && text.find('\x07') != std::string::npos;
  };
  const std::string* bulletin = r.OfType(0x0005);
  ASSERT_TRUE(bulletin);
  // The bulletin text runs from offset 28 up to its first NUL.
  const std::string text = Field(*bulletin, 28, bulletin->size() - 28);
  EXPECT_TRUE(hasControls(text));
  EXPECT_NE(text.find('\b'), std::string::npos);
  EXPECT_NE(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find(Utf8ToGbk("公告")), std::string::npos);  // among normal text
  const std::string* push = r.OfType(0x8020);
  ASSERT_TRUE(push);
  // Checks the 21-byte field at offset 18 of the 0x8020 push.
  EXPECT_TRUE(hasControls(Field(*push, 12 + 6, 21)));

  const uint32_t key = universe_.instruments().front().key;
  // Four requests whose replies carry text: news list, text lines, one for an instrument, and one
  // for the first news item, with sequence numbers 2 to 5.
  Ask(Header(22, 0xA011, 2).u16(1).u32(0).i32(0).str(), r);
  Ask(Header(22, 0xA030, 3).u16(1).u32(0).i32(0).str(), r);
  Ask(Header(22, 0xA020, 4).u16(1).u32(key).i32(0).str(), r);
  Ask(Header(22, 0xA012, 5).u16(1).u32(universe_.news().front().item.id).i32(0).str(), r);
  const std::string* news = r.OfType(0xA011);
  ASSERT_TRUE(news);
  ASSERT_GT(U32(*news, 12), 0u);
  // News records start at 20; the 21-byte field at +6 holds an escape, and the 101-byte field at
  // +27 holds both controls.
  EXPECT_NE(Field(*news, 20 + 6, 21).find('\x1b'), std::string::npos);
  EXPECT_TRUE(hasControls(Field(*news, 20 + 27, 101)));
  const std::string* lines = r.OfType(0xA030);
  ASSERT_TRUE(lines);
  EXPECT_TRUE(hasControls(Field(*lines, 16, 65)));
  EXPECT_EQ(Field(*lines, 16 + 65, 65).find('\x1b'), std::string::npos);  // every other line is plain
  for (uint16_t type : {0xA020, 0xA012}) {
    const std::string* t = r.OfType(type);
    ASSERT_TRUE(t) << type;
    // For these two reply types the text is taken from offset 24 on.
    EXPECT_TRUE(hasControls(t->substr(24))) << type;
  }
}

TEST_F(HostileSession, FloodsSendWhatTheirModeSays) {
  {
    Recorder r = Run({"text-lines"});
    std::set<std::string> seen;
    // Every flood message is one 81-byte text-lines message with count 1; 2000 distinct lines show
    // that the text changes each time.
    for (const std::string& m : r.FloodMessages(2000)) {
      ASSERT_EQ(U16(m, 8), 0xA030);
      ASSERT_EQ(m.size(), 16u + 65);
      ASSERT_EQ(U32(m, 12), 1u);
      seen.insert(Field(m, 16, 65));
    }
    EXPECT_EQ(seen.size(), 2000u);
  }
  {
    Recorder r = Run({"news-push"});
    uint32_t last = 0;
    for (const std::string& m : r.FloodMessages(2000)) {
      ASSERT_EQ(U16(m, 8), 0x8020);
      ASSERT_EQ(m.size(), 12u + 128);
      const uint32_t id = U32(m, 14);
      // Ids at offset 14 must strictly increase from message to message.
      ASSERT_GT(id, last);
      last = id;
    }
  }
  {
    std::set<uint32_t> listed;
    for (const NewsEntry& e : universe_.news()) listed.insert(e.item.id);
    Recorder r = Run({"news-text:100000"});
    const auto texts = r.FloodMessages(30);
    ASSERT_EQ(texts.size(), 30u);
    for (const std::string& m : texts) {
      ASSERT_EQ(U16(m, 8), 0xA012);
      ASSERT_EQ(m.size(), 24u + 100000);
      EXPECT_EQ(U32(m, 16), 100000u);
      // Every text is 100000 bytes after a 24-byte head, with its length at 16 and an id at 12
      // that is absent from the universe's news.
      EXPECT_FALSE(listed.contains(U32(m, 12)));
    }
  }
  {
    Recorder r = Run({"bulletins:3000"});
    for (const std::string& m : r.FloodMessages(100)) {
      ASSERT_EQ(U16(m, 8), 0x0005);
      ASSERT_EQ(m.size(), 28u + 3000 + 1);
      // 3000 bytes of text from 28, with the first zero byte right after them.
      EXPECT_EQ(m.find('\0', 28), 28u + 3000);
    }
  }
  {
    // Two floods share the connection.
    Recorder r = Run({"text-lines", "news-push"});
    std::set<uint16_t> types;
    for (const std::string& m : r.FloodMessages(100)) types.insert(U16(m, 8));
    // Both modes show up among the first 100 messages.
    EXPECT_EQ(types, (std::set<uint16_t>{0xA030, 0x8020}));
  }
}

TEST_F(HostileSession, RandomFramesAreLegalFramesOfReadTypesSeededAndTimed) {
  const std::set<uint16_t> readTypes(std::begin(kReadTypes), std::end(kReadTypes));
  auto firstBytes = [&](uint64_t seed) {
    // No init request here, so the flood alone is recorded under the given seed.
    Recorder r = Run({"random-frames:3600"}, false, seed);
    std::string bytes;
    for (const std::string& m : r.FloodMessages(500)) {
      EXPECT_TRUE(readTypes.contains(U16(m, 8))) << U16(m, 8);
      bytes += m;
    }
    return bytes;
  };
  const std::string a = firstBytes(7);
  // The concatenated frames must cut back into exactly 500 messages.
  EXPECT_EQ(Cut(a).size(), 500u);
  // The same seed reproduces the bytes, and a different seed changes them.
  EXPECT_EQ(firstBytes(7), a);
  EXPECT_NE(firstBytes(8), a);
  // After its seconds the flood is over.
  Recorder r = Run({"random-frames:0"}, false);
  // With a value of 0 the flood yields no message at all.
  EXPECT_TRUE(r.FloodMessages(10).empty());
}

// The real binary: streams arrive whole and in order, floods go as fast as a
// client reads while the server's own memory stays bounded.
class HostileServer : public ::testing::Test {
 protected:
  // VmHWM in /proc/<pid>/status is the process's peak resident size in kB; returns 0 if the file
  // or the line is missing.
  static size_t PeakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
  }
  // The sanitizer keeps freed memory for a while; the peak must be the server's own.
  const std::vector<std::string> env_ = {"ASAN_OPTIONS=quarantine_size_mb=1"};
};

TEST_F(HostileServer, LongMessagesArriveWholeAndTheSessionGoesOn) {
  struct Case {
    const char* mode;
    uint16_t type;
    size_t size;
    uint16_t next;  // the type that follows
  };
  // Each case gives the mode's awaited message type, its exact size and the type that must follow;
  // markets:200000 gives 16 + 77*200000 = 15400016 bytes.
  const Case cases[] = {
      {"markets:200000", 0x1001, 16 + 77 * 200000, 0x1002},
      {"big-frame:16777216", 0xA030, 16777216, 0x1001},
      {"refusal:1000000", 0x0001, 17 + 1000000, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    hx::test::qs::ServerProcess server({"--no-live", "--hostile", k.mode}, env_);
    ASSERT_GT(server.port(), 0) << server.line();
    hx::test::qs::Connection c(server.port());
    c.Send(hx::test::qs::Login("demo", "demo123"));
    c.Send(hx::test::qs::Init());
    std::optional<std::string> m = c.Next();
    // Under refusal the first reply is itself the awaited message, so the login check and the
    // search are skipped.
    if (k.type != 0x0001) {
      ASSERT_TRUE(m);
      EXPECT_EQ(U32(*m, 12), 1u);  // logged in
      m = c.NextOfType(k.type);
    }
    ASSERT_TRUE(m);
    ASSERT_EQ(U16(*m, 8), k.type);
    EXPECT_EQ(m->size(), k.size);
    // A next type of 0 means nothing further is read.
    if (k.next) {
      auto next = c.Next();
      ASSERT_TRUE(next);
      EXPECT_EQ(U16(*next, 8), k.next);
    }
  }
}

TEST_F(HostileServer, FloodsKeepTheServersMemoryBoundedAndEndWithTheClient) {
  struct Case {
    const char* mode;
    uint16_t type;
    size_t bytes;  // read before the client leaves
  };
  // Bytes read before leaving: 256 MB of news texts, 16 MB of lines.
  const Case cases[] = {
      {"news-text:1000000", 0xA012, 256u << 20},
      {"text-lines", 0xA030, 16u << 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    hx::test::qs::ServerProcess server({"--no-live", "--hostile", k.mode}, env_);
    ASSERT_GT(server.port(), 0) << server.line();
    {
      hx::test::qs::Connection c(server.port());
      c.Send(hx::test::qs::Login("demo", "demo123"));
      c.Send(hx::test::qs::Init());
      size_t read = 0, flood = 0, quotes = 0;
      bool asked = false;
      while (read < k.bytes) {
        auto m = c.Next();
        ASSERT_TRUE(m) << "after " << read << " bytes";
        read += m->size();
        if (U16(*m, 8) == k.type) ++flood;
        if (U16(*m, 8) == 0x3000) ++quotes;
        // A request in the middle of the flood is still answered.
        if (!asked && read >= k.bytes / 2) {
          c.Send(Header(14 + 8, 0x3000, 2).u16(1).u32(0x00000001).u32(0).str());
          asked = true;
        }
      }
      EXPECT_GT(flood, 100u);
      EXPECT_EQ(quotes, 1u);
    }
    // Far less than what went through: only a few MB are ever queued.
    EXPECT_LT(PeakKb(server.pid()), 120u * 1024);
    // The client is gone; the server serves the next one.
    hx::test::qs::Connection next(server.port());
    next.Send(hx::test::qs::Login("demo", "demo123"));
    auto reply = next.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Header(16, 0x0001, 0).i32(1).str());
  }
}

// Replies to requests that come during a flood wait in line behind it; a
// client that asks for much at once must not make that line grow without
// bound: the server reads a few requests at a time and stops reading while
// too much waits.
TEST_F(HostileServer, RequestsDuringAFloodDoNotPileUpTheirReplies) {
  hx::test::qs::ServerProcess server({"--no-live", "--hostile", "news-text:1000000"}, env_);
  ASSERT_GT(server.port(), 0) << server.line();
  hx::test::qs::Connection c(server.port());
  c.Send(hx::test::qs::Login("demo", "demo123"));
  c.Send(hx::test::qs::Init());
  auto list = c.NextOfType(0x1002);
  ASSERT_TRUE(list);
  const std::string body = Inflate(*list);
  const uint32_t count = U32(body, 4);
  ASSERT_GT(count, 50u);
  // The 1-minute bars of every instrument, asked 40 times in one go: some
  // hundreds of MB of replies if they were all made at once.
  Bytes request = Header(14 + 8 * count, 0x4300, 2).u16(count);
  for (uint32_t i = 0; i < count; ++i) request.u32(U32(body, 8 + 47 * i)).i32(0);
  std::string requests;
  // Forty copies go out in one send, so the server sees them all at once.
  for (int i = 0; i < 40; ++i) requests += request.str();
  c.Send(requests);
  size_t histories = 0, bytes = 0;
  // Reads until 200 replies of type 0x4000 arrive, skipping flood messages.
  while (histories < 200) {
    auto m = c.Next();
    ASSERT_TRUE(m) << histories << " replies";
    if (U16(*m, 8) != 0x4000) continue;
    ++histories;
    bytes += m->size();
  }
  // The 200 MB cap holds while replies are produced; the message prints the average reply size.
  EXPECT_LT(PeakKb(server.pid()), 200u * 1024) << bytes / 200 << " bytes a reply";
}

}  // namespace
}  // namespace hx::qs
