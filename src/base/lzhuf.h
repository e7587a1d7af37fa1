#pragma once
// LZHUF (Okumura/Yoshizaki): LZSS over a 4096-byte ring, with the literals and
// match lengths coded by an adaptive Huffman tree and the match positions by
// a fixed table. The stored compiled formulas and block lists use it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hx {

// Little-endian uint32 of the input length, then the coded bit stream (MSB
// first, last byte zero-padded). Throws std::length_error above 4 GiB - 1.
std::string LzhufCompress(std::string_view input);

// Decodes exactly the stored length. False (and `out` empty) for a length
// above `maxOutput`, a stream that ends early or a match past the length.
bool LzhufDecompress(std::string_view input, std::string& out, size_t maxOutput = 65536);

namespace lzhuf_internal {

// The adaptive Huffman model over 256 literals and the 58 match lengths
// 3..60. The same sequence of symbols gives the encoder and the decoder the
// same tree. Kept visible so that tests can drive it to deep codes.
class AdaptiveHuffman {
 public:
  static constexpr int kSymbols = 256 - 2 + 60;
  static constexpr int kNodes = 2 * kSymbols - 1;
  static constexpr int kRoot = kNodes - 1;

  AdaptiveHuffman();

  // Emits the code of `symbol` root first through put(int bit), then adapts.
  // Codes can be longer than 16 bits, so the path is kept bit by bit.
  template <class PutBit>
  void Encode(int symbol, PutBit&& put) {
    std::array<uint8_t, kNodes> path;
    int n = 0;
    for (int k = parent_[symbol + kNodes]; k != kRoot; k = parent_[k]) {
      path[n++] = static_cast<uint8_t>(k & 1);  // siblings sit at (even, odd)
    }
    while (n > 0) put(static_cast<int>(path[--n]));
    Update(symbol);
  }

  // Reads one symbol through get(int& bit) -> bool; -1 when the bits run out.
  template <class GetBit>
  int Decode(GetBit&& get) {
    int c = son_[kRoot];
    while (c < kNodes) {
      int bit = 0;
      if (!get(bit)) return -1;
      c = son_[c + (bit & 1)];
    }
    c -= kNodes;
    Update(c);
    return c;
  }

 private:
  void Update(int symbol);
  void Rebuild();

  // Node frequencies in ascending order (sibling property); one sentinel.
  std::array<uint32_t, kNodes + 1> freq_{};
  // Parent of each node; entries from kNodes on map a symbol to its leaf.
  std::array<int, kNodes + kSymbols> parent_{};
  // Left child of an inner node (right is +1); kNodes + symbol for a leaf.
  std::array<int, kNodes> son_{};
};

}  // namespace lzhuf_internal
}  // namespace hx
