#include "base/lzhuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace hx {
namespace {

using test::Bytes;

std::string RandomBytes(size_t n, uint32_t stream) {
  std::mt19937 gen(stream);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string Repeat(const std::string& unit, size_t total) {
  std::string s;
  while (s.size() < total) s += unit;
  s.resize(total);
  return s;
}

std::string AllByteValues(int times) {
  std::string s;
  for (int t = 0; t < times; ++t) {
    for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>(v));
  }
  return s;
}

// Instruction-like records: opcode, operand index and a float constant.
std::string Records(size_t count) {
  Bytes b;
  for (size_t i = 0; i < count; ++i) {
    b.u8(static_cast<unsigned>(1 + i % 7)).u8(0).u16(static_cast<unsigned>(i % 13));
    b.f32(static_cast<float>(i % 5) * 0.5f);
  }
  return b.str();
}

// Word-like text over a small alphabet: many matches of varied length and
// distance, and enough symbols to halve the Huffman counts.
std::string Prose(size_t n) {
  static const char* kWords[] = {"MA(", "CLOSE", ",5)", "REF(", "HIGH", "LOW", "VOL",
                                 ";\r\n", "CROSS", "IF(", ">", "0", "1", " ", "DIF:="};
  std::mt19937 gen(7);
  std::string s;
  while (s.size() < n) s += kWords[gen() % std::size(kWords)];
  s.resize(n);
  return s;
}

struct RoundTripCase {
  const char* name;
  std::string input;
  bool redundant;  // must come out much smaller than it went in
};

std::vector<RoundTripCase> RoundTripCases() {
  return {
      {"empty", "", false},
      {"one byte", "A", false},
      {"one space", " ", false},
      {"three spaces", "   ", false},
      {"spaces within look-ahead", std::string(59, ' '), true},
      {"spaces across the ring", std::string(10000, ' '), true},
      {"short pattern", Repeat("abc", 1000), true},
      {"pattern longer than look-ahead", Repeat(RandomBytes(97, 1), 5000), true},
      {"pattern near ring size", Repeat(RandomBytes(4000, 2), 12000), true},
      {"pattern beyond ring size", Repeat(RandomBytes(4100, 3), 12300), false},
      {"random", RandomBytes(3000, 4), false},
      {"random 64 KiB", RandomBytes(65536, 5), false},
      {"all byte values", AllByteValues(1), false},
      {"all byte values repeated", AllByteValues(8), true},
      {"zeros", std::string(5000, '\0'), true},
      {"records", Records(300), true},
      {"records 64 KiB", Records(8192), true},
      {"prose 64 KiB", Prose(65536), true},
      {"prose beyond 64 KiB", Prose(200000), true},
  };
}

TEST(Lzhuf, RoundTripsAndPrefixesTheLittleEndianLength) {
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    const std::string packed = LzhufCompress(c.input);
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(packed.substr(0, 4), Bytes().u32(static_cast<uint32_t>(c.input.size())).str());
    if (c.redundant) {
      EXPECT_LT(packed.size(), c.input.size() / 2);
    }
    std::string out = "stale";
    ASSERT_TRUE(LzhufDecompress(packed, out, std::max<size_t>(c.input.size(), 65536)));
    EXPECT_EQ(out, c.input);
  }
}

// Goldens worked out by hand from the method.
//
// The initial tree pairs nodes (0,1),(2,3),... in order, so it is a canonical
// code: with 314 equal leaves, 198 get 8 bits and 116 get 9. Leaves 116..313
// (bytes 0x74..0xFF and all match lengths) have the 8-bit codes 0..197, leaves
// 0..115 the 9-bit codes 396..511, i.e. 396 + byte.
//  "A" (65):  9 bits 396+65 = 461 = 111001101, padded: E6 80.
//  "z" (122): 8 bits 122-116 = 6 = 00000110: 06.
//  "AA": after the first 'A' its leaf (count 2) trades places with leaf 313,
//   the last leaf of count 1, whose path is 313-470-549-588-608-618-623-625;
//   no node above needs to move. The second 'A' is that path's odd/even
//   pattern read from the root: 11000101. 111001101 11000101 -> E6 E2 80.
//  "   ": the spaces before the data are in the trees; the first one searched,
//   the string just before the data, matches 3 bytes (position 0). Length 3 is symbol 256, still
//   code 256-116 = 140 = 10001100; position 0 is upper code 000 plus six
//   raw zero bits: 10001100 000 000000 -> 8C 00 00.
//  "abcabc": 'a','b','c' are 9-bit codes 493, 494, 495 (each first update
//   only swaps leaves of count 1 at the end of the list, away from the other
//   paths); then length 3 (still 10001100) at position 2 (000 000010).
//   111101101 111101110 111101111 10001100 000000010 -> F6 FB BD F1 80 20.
//  "abcXabcYabcZ": the last "abc" matches both earlier ones by 3 bytes; the
//   nearer wins (position 3, not 7). X, Y, Z are 9-bit 484, 485, 486. The
//   first length-3 match moves symbol 256 to leaf 309 (after 310 had gone to
//   X), whose path 309-468-548-588-608-618-623-625 reads 11000001 from the
//   root; the second one is sent with that code:
//   a b c X 10001100 000000011 Y 11000001 000000011 Z
//   -> F6 FB BD FE 48 C0 1F 97 04 07 E6.
struct GoldenCase {
  const char* name;
  std::string plain;
  std::string packed;
};

std::vector<GoldenCase> GoldenCases() {
  return {
      {"empty", "", Bytes().u32(0).str()},
      {"A", "A", Bytes().u32(1).u8(0xE6).u8(0x80).str()},
      {"z", "z", Bytes().u32(1).u8(0x06).str()},
      {"AA", "AA", Bytes().u32(2).u8(0xE6).u8(0xE2).u8(0x80).str()},
      {"three spaces", "   ", Bytes().u32(3).u8(0x8C).u8(0x00).u8(0x00).str()},
      {"abcabc", "abcabc",
       Bytes().u32(6).u8(0xF6).u8(0xFB).u8(0xBD).u8(0xF1).u8(0x80).u8(0x20).str()},
      {"equal matches", "abcXabcYabcZ",
       Bytes().u32(12).raw("\xF6\xFB\xBD\xFE\x48\xC0\x1F\x97\x04\x07\xE6").str()},
  };
}

TEST(Lzhuf, MatchesHandDerivedStreams) {
  for (const auto& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LzhufCompress(c.plain), c.packed);
    std::string out;
    ASSERT_TRUE(LzhufDecompress(c.packed, out));
    EXPECT_EQ(out, c.plain);
  }
}

TEST(Lzhuf, EveryTruncationFails) {
  for (const std::string& plain : {std::string("A"), std::string("abcabc"),
                                   Prose(3000), RandomBytes(700, 9)}) {
    const std::string packed = LzhufCompress(plain);
    // The last byte always holds code bits, so any cut loses some.
    for (size_t n = 0; n < packed.size(); ++n) {
      std::string out = "stale";
      EXPECT_FALSE(LzhufDecompress(packed.substr(0, n), out)) << "cut at " << n;
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(Lzhuf, GarbageDecodesToFalseOrTheStatedLength) {
  std::mt19937 gen(11);
  for (int round = 0; round < 2000; ++round) {
    const size_t bodySize = gen() % 64;
    const uint32_t length = round % 2 ? gen() % 300 : gen();
    const std::string input =
        Bytes().u32(length).raw(RandomBytes(bodySize, static_cast<uint32_t>(round))).str();
    std::string out;
    if (LzhufDecompress(input, out, 4096)) {
      EXPECT_EQ(out.size(), length);
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(Lzhuf, DamagedStreamsNeverOverrun) {
  const std::string plain = Prose(5000);
  const std::string packed = LzhufCompress(plain);
  std::mt19937 gen(13);
  for (int round = 0; round < 500; ++round) {
    std::string damaged = packed;
    const size_t at = 4 + gen() % (damaged.size() - 4);
    damaged[at] = static_cast<char>(damaged[at] ^ (1 + gen() % 255));
    std::string out;
    if (LzhufDecompress(damaged, out)) {
      EXPECT_EQ(out.size(), plain.size());
    }
  }
}

struct LimitCase {
  const char* name;
  std::string input;
  size_t maxOutput;
  bool ok;
};

std::vector<LimitCase> LimitCases() {
  const std::string ten = LzhufCompress("0123456789");
  return {
      {"length at the limit", ten, 10, true},
      {"length above the limit", ten, 9, false},
      {"default limit, 65537 stated", Bytes().u32(65537).raw(ten.substr(4)).str(), 65536, false},
      {"huge stated length", Bytes().u32(0xFFFFFFFFu).str(), 65536, false},
      {"header cut short", std::string("\x01\x00\x00", 3), 65536, false},
      // Length-3 match (10001100, position 000 000000) where 2 bytes are stated.
      {"match past the stated length", Bytes().u32(2).u8(0x8C).u8(0).u8(0).str(), 65536, false},
  };
}

TEST(Lzhuf, RefusesLengthsBeyondTheLimit) {
  for (const auto& c : LimitCases()) {
    SCOPED_TRACE(c.name);
    std::string out = "stale";
    EXPECT_EQ(LzhufDecompress(c.input, out, c.maxOutput), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(out.empty());
    }
  }
}

// The 305 symbols left at count 1 weigh 305 together. Nine symbols whose
// counts each just exceed the subtree built so far (305, 306, 611, 917, ...)
// stack a chain of nine nodes above it, giving count-1 symbols codes of 17
// and 18 bits, with no reconstruction (total 27199). They must still decode;
// a 16-bit code accumulator would cut them.
TEST(LzhufModel, CodesLongerThanSixteenBitsRoundTrip) {
  using lzhuf_internal::AdaptiveHuffman;
  constexpr int kChain = 9;
  const uint32_t cluster = AdaptiveHuffman::kSymbols - kChain;
  std::vector<uint32_t> counts = {cluster, cluster + 1};  // counts start at 1
  uint32_t chain = 2 * cluster;  // the node the next chain symbol joins
  while (counts.size() < kChain) {
    counts.push_back(chain + 1);
    chain += counts[counts.size() - 2];
  }
  std::vector<int> symbols;
  for (int s = 0; s < kChain; ++s) symbols.insert(symbols.end(), counts[s] - 1, s);
  symbols.push_back(300);  // still at count 1: one of the deepest leaves

  AdaptiveHuffman enc;
  std::vector<int> bits;
  size_t longest = 0;
  for (int s : symbols) {
    const size_t before = bits.size();
    enc.Encode(s, [&](int bit) { bits.push_back(bit); });
    longest = std::max(longest, bits.size() - before);
  }
  EXPECT_GE(longest, 17u);

  AdaptiveHuffman dec;
  size_t pos = 0;
  auto get = [&](int& bit) {
    if (pos >= bits.size()) return false;
    bit = bits[pos++];
    return true;
  };
  for (size_t i = 0; i < symbols.size(); ++i) {
    ASSERT_EQ(dec.Decode(get), symbols[i]) << "symbol " << i;
  }
  EXPECT_EQ(pos, bits.size());
  EXPECT_EQ(dec.Decode(get), -1);
}

}  // namespace
}  // namespace hx
