// The byte-level misbehaviour of --split-frames and --garbage.
#include <gtest/gtest.h>

#include "random.h"
#include "server.h"

namespace hx::qs {
namespace {

TEST(QuoteServerMisbehaviour, PiecesRebuildTheFrameAndAlwaysCutTheHeader) {
  Rng rng(3);
  // Sizes run from below the 12-byte head to 20000 bytes; even 2 bytes must split into two
  // non-empty pieces.
  for (size_t size : {2u, 12u, 16u, 17u, 500u, 20000u}) {
    std::string frame(size, '\0');
    for (size_t i = 0; i < size; ++i) frame[i] = static_cast<char>(i * 7);
    for (int round = 0; round < 50; ++round) {
      const std::vector<std::string> pieces = CutIntoPieces(frame, rng);
      ASSERT_GE(pieces.size(), 2u) << size;
      EXPECT_LE(pieces[0].size(), 11u);  // the 12-byte header never arrives whole in the first piece
      std::string joined;
      for (const std::string& p : pieces) {
        ASSERT_FALSE(p.empty());
        joined += p;
      }
      ASSERT_EQ(joined, frame);
    }
  }
  // A one-byte frame cannot be split, so it comes back as a single piece.
  EXPECT_EQ(CutIntoPieces("x", rng), (std::vector<std::string>{"x"}));
}

TEST(QuoteServerMisbehaviour, GarbageCannotFormAMagic) {
  Rng rng(4);
  // 2000 seeded rounds, so a rare length or byte value would show up.
  for (int round = 0; round < 2000; ++round) {
    const std::string g = GarbageBytes(rng);
    ASSERT_GE(g.size(), 1u);
    ASSERT_LE(g.size(), 16u);
    ASSERT_EQ(g.find('\xEF'), std::string::npos);
  }
}

}  // namespace
}  // namespace hx::qs
