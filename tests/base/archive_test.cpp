/*
 * Checks the byte format that ArchiveWriter produces and ArchiveReader consumes: little-endian
 * fixed-width numbers, texts behind a variable-length prefix, and element counts behind an escaped
 * u16. Expected bytes are built by hand with test::Bytes, so writer and reader are each held to
 * the same golden encoding rather than only to each other. The reader tests also pin the failure
 * rule: once a read runs short or meets a bad prefix, ok() turns false, remaining() drops to zero
 * and every later read yields zero or empty.
 */
#include "base/archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace hx {
namespace {

using test::Bytes;

// A text body whose bytes vary, so a shifted copy cannot pass for the original.
std::string Body(size_t n) {
  // Letters repeat with period 23, so a body is never a run of one byte and a prefix length that
  // is off by one shows up as a mismatch.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

struct TextCase {
  size_t length;
  std::string prefix;  // hand-built length prefix
};

// Lengths sit on each side of both escapes: up to 254 fit in one byte; 255 up to 0xFFFD take 0xFF
// plus a u16; 0xFFFE and above take 0xFF, a u16 of 0xFFFF and then a u32.
std::vector<TextCase> TextCases() {
  return {
      {0, Bytes().u8(0).str()},
      {254, Bytes().u8(254).str()},
      {255, Bytes().u8(0xFF).u16(255).str()},
      {0xFFFD, Bytes().u8(0xFF).u16(0xFFFD).str()},
      {0xFFFE, Bytes().u8(0xFF).u16(0xFFFF).u32(0xFFFE).str()},
      {0x10000, Bytes().u8(0xFF).u16(0xFFFF).u32(0x10000).str()},
  };
}

TEST(ArchiveText, WriterPrefixesMatchTheEncodingAtEveryBoundary) {
  for (const TextCase& c : TextCases()) {
    SCOPED_TRACE(c.length);
    ArchiveWriter w;
    w.Text(Body(c.length));
    EXPECT_TRUE(w.data() == c.prefix + Body(c.length)) << "size " << w.data().size();
  }
}

TEST(ArchiveText, ReaderTakesHandBuiltPrefixesAtEveryBoundary) {
  for (const TextCase& c : TextCases()) {
    SCOPED_TRACE(c.length);
    // A trailing marker shows the reader stopped exactly after the text.
    std::string bytes = c.prefix + Body(c.length) + "\x5A";
    ArchiveReader r(bytes);
    std::string text = r.Text();
    EXPECT_TRUE(text == Body(c.length)) << "got " << text.size() << " bytes";
    EXPECT_EQ(r.U8(), 0x5A);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(ArchiveText, LengthEscapeWithReservedValueIsRejected) {
  // 0xFFFE after 0xFF is neither a short length nor the uint32 escape.
  std::string bytes = Bytes().u8(0xFF).u16(0xFFFE).str() + Body(0xFFFE);
  ArchiveReader r(bytes);
  EXPECT_EQ(r.Text(), "");
  EXPECT_FALSE(r.ok());
}

TEST(ArchiveCount, EscapeStartsAt0xFFFF) {
  struct Case {
    uint32_t n;
    std::string golden;
  } cases[] = {
      {0, Bytes().u16(0).str()},
      {1, Bytes().u16(1).str()},
      {0xFFFE, Bytes().u16(0xFFFE).str()},
      {0xFFFF, Bytes().u16(0xFFFF).u32(0xFFFF).str()},
      {0x12345678, Bytes().u16(0xFFFF).u32(0x12345678).str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    ArchiveWriter w;
    w.Count(c.n);
    EXPECT_EQ(w.data(), c.golden);
    ArchiveReader r(c.golden);
    EXPECT_EQ(r.Count(0), c.n);  // no element-size check: nothing follows here
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.AtEnd());
  }
}

// Count(m) fails when the count times m exceeds the bytes left. For example, 3 elements of at
// least 2 bytes need 6 bytes, so 5 following bytes fail and Count returns 0.
TEST(ArchiveCount, RejectsCountsLargerThanWhatRemains) {
  struct Case {
    std::string count;
    size_t following;
    size_t minElementSize;
    bool ok;
    uint32_t n;
  } cases[] = {
      {Bytes().u16(3).str(), 6, 2, true, 3},
      {Bytes().u16(3).str(), 5, 2, false, 0},
      {Bytes().u16(0).str(), 0, 35, true, 0},
      {Bytes().u16(1).str(), 34, 35, false, 0},
      {Bytes().u16(1).str(), 35, 35, true, 1},
      {Bytes().u16(0xFFFF).u32(0xFFFFFFFF).str(), 64, 1, false, 0},
      {Bytes().u16(0xFFFF).u32(70000).str(), 70000, 1, true, 70000},
      {Bytes().u16(0xFFFF).u32(70000).str(), 69999, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.following << " bytes, element size " << c.minElementSize);
    // The filler bytes only give the reader something to measure against; their value is never
    // read.
    std::string bytes = c.count + std::string(c.following, '\x01');
    ArchiveReader r(bytes);
    EXPECT_EQ(r.Count(c.minElementSize), c.n);
    EXPECT_EQ(r.ok(), c.ok);
  }
}

TEST(ArchiveNumbers, LittleEndianBothWays) {
  std::string golden = Bytes()
                           .u8(0xA5)
                           .u16(0x1234)
                           .u32(0xDEADBEEF)
                           .i32(-2)
                           .i64(-0x0102030405060708LL)
                           .f32(-1.5f)
                           .str();
  ArchiveWriter w;
  w.U8(0xA5);
  w.U16(0x1234);
  w.U32(0xDEADBEEF);
  w.I32(-2);
  w.I64(-0x0102030405060708LL);
  w.F32(-1.5f);
  EXPECT_EQ(w.data(), golden);

  ArchiveReader r(golden);
  EXPECT_EQ(r.U8(), 0xA5);
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.U32(), 0xDEADBEEFu);
  EXPECT_EQ(r.I32(), -2);
  EXPECT_EQ(r.I64(), -0x0102030405060708LL);
  EXPECT_EQ(r.F32(), -1.5f);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());
}

// Reads the record built below; returns whether every read succeeded.
bool ReadRecord(std::string_view data) {
  // Reads go on after a failure, so the test also shows that failed reads stay inside the buffer.
  ArchiveReader r(data);
  uint8_t a = r.U8();
  uint16_t b = r.U16();
  uint32_t c = r.U32();
  int64_t d = r.I64();
  float e = r.F32();
  std::string t1 = r.Text();
  std::string t2 = r.Text();
  // Each item is a U32, so 4 is the smallest size per element.
  uint32_t n = r.Count(4);
  std::vector<uint32_t> items;
  // Stops at the first failed item read instead of pushing zeros for the rest.
  for (uint32_t i = 0; i < n && r.ok(); ++i) items.push_back(r.U32());
  std::string_view tail = r.Bytes(3);
  if (r.position() > data.size()) ADD_FAILURE() << "position beyond the buffer";
  if (!r.ok()) {
    // A failed reader holds no more data for anybody.
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Text(), "");
    return false;
  }
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 0xBEEF);
  EXPECT_EQ(c, 123456789u);
  EXPECT_EQ(d, -5);
  EXPECT_EQ(e, 2.25f);
  EXPECT_EQ(t1, "IF2406");
  EXPECT_EQ(t2, Body(300));
  EXPECT_EQ(items, (std::vector<uint32_t>{10, 20}));
  EXPECT_EQ(tail, "xyz");
  EXPECT_TRUE(r.AtEnd());
  return true;
}

TEST(ArchiveReader, EveryTruncationFailsWithoutReadingPastTheEnd) {
  std::string full = Bytes()
                         .u8(7)
                         .u16(0xBEEF)
                         .u32(123456789)
                         .i64(-5)
                         .f32(2.25f)
                         .text("IF2406")
                         .u8(0xFF)
                         .u16(300)
                         .raw(Body(300))
                         .count(2)
                         .u32(10)
                         .u32(20)
                         .raw("xyz")
                         .str();
  ASSERT_TRUE(ReadRecord(full));
  // Every strict prefix, from empty to one byte short, must fail somewhere; only the full record
  // passes.
  for (size_t k = 0; k < full.size(); ++k) {
    SCOPED_TRACE(k);
    // An exactly sized heap copy: the sanitizer catches any read beyond it.
    auto copy = std::make_unique<char[]>(k);
    std::memcpy(copy.get(), full.data(), k);
    EXPECT_FALSE(ReadRecord(std::string_view(copy.get(), k)));
  }
}

TEST(ArchiveReader, AfterTheFirstFailureLaterReadsGiveZeros) {
  std::string bytes = Bytes().u8(0x11).str();
  ArchiveReader r(bytes);
  EXPECT_EQ(r.U16(), 0);  // one byte is not enough
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.U8(), 0);  // the byte that was there is not handed out any more
  EXPECT_EQ(r.Bytes(1), "");
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace hx
