#include "base/lzhuf.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#include "base/byte_order.h"

namespace hx {
namespace {

constexpr int kRing = 4096;        // ring buffer size
constexpr int kLookAhead = 60;     // longest match
constexpr int kThreshold = 2;      // matches up to this length are sent as literals
constexpr int kNil = kRing;        // "no node" in the match trees
constexpr uint32_t kMaxFreq = 0x8000;

// The fixed code for the upper 6 bits of a match position: a canonical prefix
// code with this many values at lengths 3..8. The lower 6 bits go out raw.
struct PositionTables {
  std::array<uint8_t, 64> code{};  // left-aligned in 8 bits
  std::array<uint8_t, 64> len{};
  std::array<uint8_t, 256> upperOf{};  // indexed by the next 8 stream bits
  std::array<uint8_t, 256> lenOf{};
};

constexpr PositionTables MakePositionTables() {
  constexpr int kCountPerLength[6] = {1, 3, 8, 12, 24, 16};
  PositionTables t{};
  unsigned code = 0;
  int upper = 0;
  for (int l = 3; l <= 8; ++l) {
    for (int n = 0; n < kCountPerLength[l - 3]; ++n, ++upper, ++code) {
      const unsigned aligned = code << (8 - l);
      t.code[upper] = static_cast<uint8_t>(aligned);
      t.len[upper] = static_cast<uint8_t>(l);
      for (unsigned low = 0; low < (1u << (8 - l)); ++low) {
        t.upperOf[aligned | low] = static_cast<uint8_t>(upper);
        t.lenOf[aligned | low] = static_cast<uint8_t>(l);
      }
    }
    code <<= 1;
  }
  return t;
}

constexpr PositionTables kPos = MakePositionTables();
// Spot checks against the published p_code / d_code tables.
static_assert(kPos.code[0] == 0x00 && kPos.code[1] == 0x20 && kPos.code[4] == 0x50 &&
              kPos.code[12] == 0x90 && kPos.code[24] == 0xC0 && kPos.code[47] == 0xEE &&
              kPos.code[48] == 0xF0 && kPos.code[63] == 0xFF);
static_assert(kPos.upperOf[0x1F] == 0 && kPos.upperOf[0x20] == 1 && kPos.upperOf[0x8F] == 0x0B &&
              kPos.upperOf[0xC1] == 0x18 && kPos.lenOf[0x4F] == 4 && kPos.lenOf[0xEF] == 7);

class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  void Bit(int b) {
    acc_ = static_cast<unsigned>((acc_ << 1) | (b & 1));
    if (++n_ == 8) {
      out_.push_back(static_cast<char>(acc_));
      acc_ = 0;
      n_ = 0;
    }
  }
  // The low `count` bits of `value`, most significant first.
  void Bits(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit(static_cast<int>((value >> i) & 1));
  }
  void Flush() {
    if (n_ > 0) out_.push_back(static_cast<char>(acc_ << (8 - n_)));
    acc_ = 0;
    n_ = 0;
  }

 private:
  std::string& out_;
  unsigned acc_ = 0;
  int n_ = 0;
};

class BitReader {
 public:
  explicit BitReader(std::string_view data) : data_(data) {}
  bool Bit(int& b) {
    if (pos_ >= data_.size() * 8) return false;
    b = (static_cast<unsigned char>(data_[pos_ >> 3]) >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return true;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// The LZSS side: the ring and one binary search tree per first byte, holding
// the strings starting at the last kRing - kLookAhead positions.
class LzssEncoder {
 public:
  std::string Run(std::string_view input);

 private:
  void InsertNode(int r);
  void DeleteNode(int p);
  void EncodePosition(unsigned pos);

  // kLookAhead - 1 extra bytes mirror the ring's start so that keys never wrap.
  std::array<uint8_t, kRing + kLookAhead - 1> text_{};
  std::array<int, kRing + 257> left_{};
  std::array<int, kRing + 257> right_{};  // kRing + 1 + byte: tree roots
  std::array<int, kRing + 257> up_{};
  int matchPos_ = 0;
  int matchLen_ = 0;
  lzhuf_internal::AdaptiveHuffman huff_;
  BitWriter* bits_ = nullptr;
};

void LzssEncoder::InsertNode(int r) {
  const uint8_t* key = &text_[r];
  int p = kRing + 1 + key[0];
  int cmp = 1;
  left_[r] = right_[r] = kNil;
  matchLen_ = 0;
  for (;;) {
    if (cmp >= 0) {
      if (right_[p] == kNil) {
        right_[p] = r;
        up_[r] = p;
        return;
      }
      p = right_[p];
    } else {
      if (left_[p] == kNil) {
        left_[p] = r;
        up_[r] = p;
        return;
      }
      p = left_[p];
    }
    int i = 1;
    for (; i < kLookAhead; ++i) {
      cmp = key[i] - text_[p + i];
      if (cmp != 0) break;
    }
    if (i > kThreshold) {
      const int distance = ((r - p) & (kRing - 1)) - 1;
      if (i > matchLen_) {
        matchPos_ = distance;
        matchLen_ = i;
        if (matchLen_ >= kLookAhead) break;
      } else if (i == matchLen_ && distance < matchPos_) {
        matchPos_ = distance;  // equal length: prefer the nearer one
      }
    }
  }
  // Full-length match: r takes p's place, the older p leaves the tree.
  up_[r] = up_[p];
  left_[r] = left_[p];
  right_[r] = right_[p];
  up_[left_[p]] = r;
  up_[right_[p]] = r;
  if (right_[up_[p]] == p) {
    right_[up_[p]] = r;
  } else {
    left_[up_[p]] = r;
  }
  up_[p] = kNil;
}

void LzssEncoder::DeleteNode(int p) {
  if (up_[p] == kNil) return;
  int q;
  if (right_[p] == kNil) {
    q = left_[p];
  } else if (left_[p] == kNil) {
    q = right_[p];
  } else {
    q = left_[p];
    if (right_[q] != kNil) {
      do {
        q = right_[q];
      } while (right_[q] != kNil);
      right_[up_[q]] = left_[q];
      up_[left_[q]] = up_[q];
      left_[q] = left_[p];
      up_[left_[p]] = q;
    }
    right_[q] = right_[p];
    up_[right_[p]] = q;
  }
  up_[q] = up_[p];
  if (right_[up_[p]] == p) {
    right_[up_[p]] = q;
  } else {
    left_[up_[p]] = q;
  }
  up_[p] = kNil;
}

void LzssEncoder::EncodePosition(unsigned pos) {
  const unsigned upper = pos >> 6;
  bits_->Bits(kPos.code[upper] >> (8 - kPos.len[upper]), kPos.len[upper]);
  bits_->Bits(pos & 0x3F, 6);
}

std::string LzssEncoder::Run(std::string_view input) {
  std::string out;
  PutU32(out, static_cast<uint32_t>(input.size()));
  if (input.empty()) return out;
  BitWriter bits(out);
  bits_ = &bits;

  for (int i = kRing + 1; i <= kRing + 256; ++i) right_[i] = kNil;
  for (int i = 0; i < kRing; ++i) up_[i] = kNil;
  int s = 0;
  int r = kRing - kLookAhead;
  std::fill(text_.begin(), text_.begin() + r, static_cast<uint8_t>(' '));
  size_t next = 0;  // next input byte to enter the ring
  int len = 0;
  while (len < kLookAhead && next < input.size()) {
    text_[r + len++] = static_cast<uint8_t>(input[next++]);
  }
  // The spaces before the data are matchable, as the decoder starts with them.
  for (int i = 1; i <= kLookAhead; ++i) InsertNode(r - i);
  InsertNode(r);
  do {
    if (matchLen_ > len) matchLen_ = len;
    if (matchLen_ <= kThreshold) {
      matchLen_ = 1;
      huff_.Encode(text_[r], [&](int b) { bits.Bit(b); });
    } else {
      huff_.Encode(255 - kThreshold + matchLen_, [&](int b) { bits.Bit(b); });
      EncodePosition(static_cast<unsigned>(matchPos_));
    }
    const int advance = matchLen_;
    int i = 0;
    for (; i < advance && next < input.size(); ++i) {
      DeleteNode(s);
      const auto c = static_cast<uint8_t>(input[next++]);
      text_[s] = c;
      if (s < kLookAhead - 1) text_[s + kRing] = c;
      s = (s + 1) & (kRing - 1);
      r = (r + 1) & (kRing - 1);
      InsertNode(r);
    }
    for (; i < advance; ++i) {  // input exhausted: drain the look-ahead
      DeleteNode(s);
      s = (s + 1) & (kRing - 1);
      r = (r + 1) & (kRing - 1);
      if (--len > 0) InsertNode(r);
    }
  } while (len > 0);
  bits.Flush();
  bits_ = nullptr;
  return out;
}

}  // namespace

namespace lzhuf_internal {

AdaptiveHuffman::AdaptiveHuffman() {
  for (int i = 0; i < kSymbols; ++i) {
    freq_[i] = 1;
    son_[i] = i + kNodes;
    parent_[i + kNodes] = i;
  }
  for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
    freq_[j] = freq_[i] + freq_[i + 1];
    son_[j] = i;
    parent_[i] = parent_[i + 1] = j;
  }
  freq_[kNodes] = 0xFFFF;  // stops the swap search in Update
  parent_[kRoot] = 0;      // node 0 is always a leaf, so 0 ends the climb
}

// Halves the counts and rebuilds a Huffman tree from the leaves, keeping the
// frequencies sorted.
void AdaptiveHuffman::Rebuild() {
  int j = 0;
  for (int i = 0; i < kNodes; ++i) {
    if (son_[i] >= kNodes) {
      freq_[j] = (freq_[i] + 1) / 2;
      son_[j] = son_[i];
      ++j;
    }
  }
  for (int i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
    const uint32_t f = freq_[i] + freq_[i + 1];
    int k = n - 1;
    while (f < freq_[k]) --k;
    ++k;
    std::copy_backward(freq_.begin() + k, freq_.begin() + n, freq_.begin() + n + 1);
    freq_[k] = f;
    std::copy_backward(son_.begin() + k, son_.begin() + n, son_.begin() + n + 1);
    son_[k] = i;
  }
  for (int i = 0; i < kNodes; ++i) {
    const int k = son_[i];
    if (k >= kNodes) {
      parent_[k] = i;
    } else {
      parent_[k] = parent_[k + 1] = i;
    }
  }
}

void AdaptiveHuffman::Update(int symbol) {
  if (freq_[kRoot] == kMaxFreq) Rebuild();
  int c = parent_[symbol + kNodes];
  do {
    const uint32_t k = ++freq_[c];
    // Order broken: swap c with the last node of a lower count.
    int l = c + 1;
    if (k > freq_[l]) {
      while (k > freq_[++l]) {
      }
      --l;
      freq_[c] = freq_[l];
      freq_[l] = k;

      const int i = son_[c];
      parent_[i] = l;
      if (i < kNodes) parent_[i + 1] = l;

      const int j = son_[l];
      son_[l] = i;
      parent_[j] = c;
      if (j < kNodes) parent_[j + 1] = c;
      son_[c] = j;

      c = l;
    }
    c = parent_[c];
  } while (c != 0);
}

}  // namespace lzhuf_internal

std::string LzhufCompress(std::string_view input) {
  if (input.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("LzhufCompress: input longer than a 32-bit length");
  }
  return std::make_unique<LzssEncoder>()->Run(input);
}

bool LzhufDecompress(std::string_view input, std::string& out, size_t maxOutput) {
  out.clear();
  if (input.size() < 4) return false;
  const uint32_t size = LoadU32(input.data());
  if (size > maxOutput) return false;
  if (size == 0) return true;

  BitReader bits(input.substr(4));
  auto get = [&](int& b) { return bits.Bit(b); };
  auto huff = std::make_unique<lzhuf_internal::AdaptiveHuffman>();
  std::array<uint8_t, kRing> ring{};
  std::fill(ring.begin(), ring.begin() + (kRing - kLookAhead), static_cast<uint8_t>(' '));
  int r = kRing - kLookAhead;
  std::string result;
  result.reserve(size);
  auto emit = [&](uint8_t c) {
    result.push_back(static_cast<char>(c));
    ring[r] = c;
    r = (r + 1) & (kRing - 1);
  };

  while (result.size() < size) {
    const int c = huff->Decode(get);
    if (c < 0) return false;
    if (c < 256) {
      emit(static_cast<uint8_t>(c));
      continue;
    }
    unsigned head = 0;
    for (int n = 0; n < 8; ++n) {
      int b = 0;
      if (!get(b)) return false;
      head = (head << 1) | static_cast<unsigned>(b);
    }
    unsigned low = head;
    for (int n = kPos.lenOf[head] - 2; n > 0; --n) {
      int b = 0;
      if (!get(b)) return false;
      low = (low << 1) | static_cast<unsigned>(b);
    }
    const unsigned pos = (static_cast<unsigned>(kPos.upperOf[head]) << 6) | (low & 0x3F);
    const size_t length = static_cast<size_t>(c - 255 + kThreshold);
    if (length > size - result.size()) return false;  // the encoder never overruns
    const int from = (r - static_cast<int>(pos) - 1) & (kRing - 1);
    for (size_t k = 0; k < length; ++k) {
      emit(ring[(from + static_cast<int>(k)) & (kRing - 1)]);
    }
  }
  out = std::move(result);
  return true;
}

}  // namespace hx
