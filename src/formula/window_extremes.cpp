#include "formula/formula_functions.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "formula/window_common.h"

namespace hx::fn {

// ---- extremes ---------------------------------------------------------------

namespace {

inline bool Beats(float v, float than, bool highest) { return highest ? v > than : v < than; }

// c replaces the running extreme a only when it beats it strictly: on ties
// (also -0 against +0) and NaN the running value stays, exactly what
// MAXSS/MINSS and MAXPS/MINPS do with c as the first operand.
template <bool kHigh>
inline float Best(float a, float c) {
  return kHigh ? (c > a ? c : a) : (c < a ? c : a);
}
template <bool kHigh>
inline __m128 Best(__m128 a, __m128 c) {
  return kHigh ? _mm_max_ps(c, a) : _mm_min_ps(c, a);
}

// In a run a NaN other than the first value never replaces the running
// extreme, and the infinity that never beats anything behaves the same: so
// inside the vectors it stands in for them, which makes the steps
// associative (the earlier of equal values wins forwards, the later one
// backwards) while every result keeps its bits.
template <bool kHigh>
struct Lanes {
  const __m128 never = _mm_set1_ps(kHigh ? -HUGE_VALF : HUGE_VALF);
  const __m128 low1 = _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(never), 12));   // lane 0
  const __m128 low2 = _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(never), 8));    // lanes 0, 1
  const __m128 high1 = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(never), 12));  // lane 3
  const __m128 high2 = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(never), 8));   // lanes 2, 3

  __m128 Load(const float* p) const {
    const __m128 v = _mm_loadu_ps(p);
    const __m128 nan = _mm_cmpunord_ps(v, v);
    return _mm_or_ps(_mm_andnot_ps(nan, v), _mm_and_ps(nan, never));
  }
  // Lane k: the extreme of lanes 0..k, then joined after carry.
  __m128 Forward(__m128 v, __m128 carry) const {
    v = Best<kHigh>(_mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), low1), v);
    v = Best<kHigh>(_mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)), low2), v);
    return Best<kHigh>(carry, v);
  }
  // Lane k: the extreme of lanes 3..k backwards, after carry.
  __m128 Backward(__m128 v, __m128 carry) const {
    v = Best<kHigh>(_mm_or_ps(_mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 4)), high1), v);
    v = Best<kHigh>(_mm_or_ps(_mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 8)), high2), v);
    return Best<kHigh>(carry, v);
  }
};

// out[i] for i in [p, e): the run from x[p] forwards.
template <bool kHigh>
void Forwards(const Lanes<kHigh>& L, const float* x, int32_t p, int32_t e, float* out) {
  const float first = x[p];
  if (first != first) {  // a NaN first stays throughout
    std::fill(out + p, out + e, first);
    return;
  }
  __m128 carry = _mm_set1_ps(first);
  int32_t i = p;
  for (; i + 4 <= e; i += 4) {
    const __m128 v = L.Forward(L.Load(x + i), carry);
    _mm_storeu_ps(out + i, v);
    carry = _mm_shuffle_ps(v, v, 0xFF);
  }
  float m = _mm_cvtss_f32(carry);
  for (; i < e; ++i) {
    m = Best<kHigh>(m, x[i]);
    out[i] = m;
  }
}

// h[i - p] for i in [p, e): the run from x[e - 1] backwards.
template <bool kHigh>
void Backwards(const Lanes<kHigh>& L, const float* x, int32_t p, int32_t e, float* h) {
  const float last = x[e - 1];
  if (last != last) {
    std::fill(h, h + (e - p), last);
    return;
  }
  __m128 carry = _mm_set1_ps(last);
  int32_t i = e;
  for (; i - 4 >= p; i -= 4) {
    const __m128 v = L.Backward(L.Load(x + i - 4), carry);
    _mm_storeu_ps(h + (i - 4 - p), v);
    carry = _mm_shuffle_ps(v, v, 0x00);
  }
  float m = _mm_cvtss_f32(carry);
  for (--i; i >= p; --i) {
    m = Best<kHigh>(m, x[i]);
    h[i - p] = m;
  }
}

template <bool kHigh>
void Running(const float* x, int32_t b, int32_t n, float* out) {
  Forwards<kHigh>(Lanes<kHigh>(), x, b, n, out);
}

// Short windows: blocks too small for the vectors, one pass each way.
template <bool kHigh>
void ShortExtreme(const float* x, int32_t b, int32_t n, int32_t w, float* out) {
  thread_local std::vector<float> suffix;
  suffix.resize(static_cast<size_t>(n - b));
  float* h = suffix.data() - b;  // indexed by bar
  for (int32_t start = b; start < n; start += w) {
    const int32_t end = std::min(n, start + w);
    float m = x[end - 1];
    for (int32_t i = end - 1; i >= start; --i) {
      m = Best<kHigh>(m, x[i]);
      h[i] = m;
    }
  }
  float g = x[b];
  int32_t inBlock = 0;  // position of j in its block
  for (int32_t j = b; j < n; ++j) {
    g = inBlock == 0 ? x[j] : Best<kHigh>(g, x[j]);
    out[j] = j < b + w - 1 || inBlock == w - 1 ? g : Best<kHigh>(h[j - w + 1], g);
    if (++inBlock == w) inBlock = 0;
  }
}

// No NaN and no zero (so no -0 against +0) from b on.
bool Clean(const float* __restrict x, int32_t b, int32_t n) {
  int bad = 0;
  for (int32_t k = b; k < n; ++k) bad |= static_cast<int>(!(x[k] == x[k])) | static_cast<int>(x[k] == 0.0f);
  return !bad;
}

// Short windows over a series without NaN or zeros: every window's extreme
// then has one bit pattern whatever the order of comparisons, so each of
// the N shifted passes runs in vectors over a cache-sized stretch.
template <bool kHigh, int32_t W>
void ShortCleanFixed(const float* __restrict x, int32_t from, int32_t n, float* __restrict out) {
  for (int32_t j = from; j < n; ++j) {
    float m = x[j];
    for (int32_t s = 1; s < W; ++s) m = Best<kHigh>(m, x[j - s]);
    out[j] = m;
  }
}

template <bool kHigh>
bool ShortClean(const float* __restrict x, int32_t b, int32_t n, int32_t w, float* __restrict out) {
  if (!Clean(x, b, n)) return false;
  const int32_t full = std::min(n, b + w - 1);
  float m = x[b];
  for (int32_t j = b; j < full; ++j) out[j] = m = Best<kHigh>(m, x[j]);
  switch (w) {  // one pass with the window unrolled
    case 2: ShortCleanFixed<kHigh, 2>(x, full, n, out); return true;
    case 3: ShortCleanFixed<kHigh, 3>(x, full, n, out); return true;
    case 4: ShortCleanFixed<kHigh, 4>(x, full, n, out); return true;
    case 5: ShortCleanFixed<kHigh, 5>(x, full, n, out); return true;
    case 6: ShortCleanFixed<kHigh, 6>(x, full, n, out); return true;
    default: break;
  }
  constexpr int32_t kStretch = 2048;
  for (int32_t c0 = full; c0 < n; c0 += kStretch) {
    const int32_t c1 = std::min(n, c0 + kStretch);
    for (int32_t j = c0; j < c1; ++j) out[j] = x[j];
    for (int32_t s = 1; s < w; ++s) {
      const float* __restrict xs = x - s;
      for (int32_t j = c0; j < c1; ++j) out[j] = Best<kHigh>(out[j], xs[j]);
    }
  }
  return true;
}

// Longer windows over such a series: extremes of 2, 4, 8 … bars by doubling
// inside a cache-sized stretch, then a window of N as two overlapping ones
// of the largest power of two not above N.
template <bool kHigh>
[[gnu::always_inline]] inline void DoublingCleanBody(const float* __restrict x, int32_t b, int32_t n, int32_t w,
                                                     float* __restrict out) {
  const int32_t full = std::min(n, b + w - 1);
  float m = x[b];
  for (int32_t j = b; j < full; ++j) out[j] = m = Best<kHigh>(m, x[j]);
  int32_t p = 1;
  while (p * 2 <= w) p *= 2;
  constexpr int32_t kStretch = 2048;
  thread_local std::vector<float> buffers;
  buffers.resize(2 * static_cast<size_t>(kStretch + w));
  for (int32_t c0 = full; c0 < n; c0 += kStretch) {
    const int32_t c1 = std::min(n, c0 + kStretch);
    const int32_t from = c0 - w + 1, len = c1 - from;  // inputs of the stretch's windows
    float* __restrict a = buffers.data();
    float* __restrict t = a + kStretch + w;
    for (int32_t i = 0; i < len; ++i) a[i] = x[from + i];
    for (int32_t k = 1; k < p; k *= 2) {  // a[i]: extreme of the k bars ending at from + i
      for (int32_t i = k; i < len; ++i) t[i] = Best<kHigh>(a[i - k], a[i]);
      std::swap(a, t);
    }
    const int32_t shift = w - p;
    for (int32_t j = c0; j < c1; ++j) out[j] = Best<kHigh>(a[j - from - shift], a[j - from]);
  }
}

// One copy per instruction set (clang multiversions no templates).
[[gnu::target_clones("default", "arch=x86-64-v3")]] void DoublingClean(bool highest, const float* __restrict x,
                                                                        int32_t b, int32_t n, int32_t w,
                                                                        float* __restrict out) {
  if (highest)
    DoublingCleanBody<true>(x, b, n, w, out);
  else
    DoublingCleanBody<false>(x, b, n, w, out);
}

template <bool kHigh>
void Extreme(const float* x, int32_t b, int32_t n, int32_t w, float* out) {
  const Lanes<kHigh> L;
  // The suffixes of the block before the current one.
  thread_local std::vector<float> scratch;
  scratch.resize(static_cast<size_t>(w));
  float* h = scratch.data();
  // The first block: shortened windows, then the first full one.
  Forwards<kHigh>(L, x, b, b + w, out);
  for (int32_t p = b + w; p < n; p += w) {
    const int32_t e = std::min(n, p + w);
    Backwards<kHigh>(L, x, p - w, p, h);
    Forwards<kHigh>(L, x, p, e, out);
    // Join all but a full block's last window, which is the block itself.
    const int32_t joined = std::min(e, p + w - 1);
    int32_t i = p;  // h[i - p + 1]: the suffix from bar i - w + 1
    for (; i + 4 <= joined; i += 4)
      _mm_storeu_ps(out + i, Best<kHigh>(_mm_loadu_ps(h + (i - p + 1)), _mm_loadu_ps(out + i)));
    for (; i < joined; ++i) out[i] = Best<kHigh>(h[i - p + 1], out[i]);
  }
}

}  // namespace

// Blocks of N aligned at b (van Herk, Gil and Werman): a window [j-N+1, j]
// is the suffix extreme of one block joined with the prefix extreme of the
// next. NaN and ties follow the comparison order exactly: which of -0 and
// +0 is kept, and whether a NaN stays, depend on it.
int32_t Extreme(const float* x, int32_t b, int32_t n, int64_t N, bool highest, float* out) {
  if (b < 0 || b >= n || N < 0) return kNone;
  if (N == 0 || N >= static_cast<int64_t>(n) - b) {  // running extreme from b
    highest ? Running<true>(x, b, n, out) : Running<false>(x, b, n, out);
    return b;
  }
  const int32_t w = static_cast<int32_t>(N);
  if (w < 12) {
    if (!(highest ? ShortClean<true>(x, b, n, w, out) : ShortClean<false>(x, b, n, w, out)))
      highest ? ShortExtreme<true>(x, b, n, w, out) : ShortExtreme<false>(x, b, n, w, out);
  } else if (w < 128 && Clean(x, b, n)) {  // beyond, the blocks take fewer passes
    DoublingClean(highest, x, b, n, w, out);
  } else {
    highest ? Extreme<true>(x, b, n, w, out) : Extreme<false>(x, b, n, w, out);
  }
  return b;
}

namespace {

// Without NaN the deque below ends at the window's earliest extreme. Blocks
// as for the extremes, carrying positions: the earlier part of a window wins
// when it is at least as high, each part keeps its earliest extreme.
template <bool kHigh>
void ExtremeBarsBlocks(const float* x, int32_t b, int32_t n, int32_t w, float* out) {
  thread_local std::vector<float> suffixValue;
  thread_local std::vector<int32_t> suffixAt;
  suffixValue.resize(static_cast<size_t>(w));
  suffixAt.resize(static_cast<size_t>(w));
  float* hv = suffixValue.data();  // the block before, by offset in it
  int32_t* ha = suffixAt.data();
  for (int32_t p = b; p < n; p += w) {
    const int32_t e = std::min(n, p + w);
    float g = x[p];
    int32_t ga = p;
    if (p == b) {
      for (int32_t i = p; i < e; ++i) {
        const bool beats = kHigh ? x[i] > g : x[i] < g;
        g = beats ? x[i] : g;
        ga = beats ? i : ga;
      }
      out[e - 1] = static_cast<float>(e - 1 - ga);
    } else {
      for (int32_t i = p; i < e; ++i) {
        const bool beats = kHigh ? x[i] > g : x[i] < g;
        g = beats ? x[i] : g;
        ga = beats ? i : ga;
        const int32_t off = i - p + 1;  // window start i - w + 1 in the block before
        const bool earlier = off < w && (kHigh ? hv[off] >= g : hv[off] <= g);
        out[i] = static_cast<float>(i - (earlier ? ha[off] : ga));
      }
    }
    if (e < p + w) break;
    float m = x[e - 1];
    int32_t ma = e - 1;
    for (int32_t i = e - 1; i >= p; --i) {
      const bool atLeast = kHigh ? x[i] >= m : x[i] <= m;
      m = atLeast ? x[i] : m;
      ma = atLeast ? i : ma;
      hv[i - p] = m;
      ha[i - p] = ma;
    }
  }
}

bool HasNaN(const float* x, int32_t from, int32_t to) {
  bool nan = false;
  for (int32_t k = from; k < to; ++k) nan |= x[k] != x[k];
  return nan;
}

}  // namespace

int32_t ExtremeBars(const float* x, int32_t b, int32_t n, int64_t N, bool highest, float* out) {
  if (b < 0 || b >= n || N < 0) return kNone;
  if (N == 0) {
    float m = x[b];
    int32_t since = 0;
    for (int32_t j = b; j < n; ++j) {
      if (j == b || !Beats(m, x[j], highest)) {  // x[j] >= (<=) the running extreme
        m = x[j];
        since = 0;
      } else {
        ++since;
      }
      out[j] = static_cast<float>(since);
    }
    return b;
  }
  if (N > static_cast<int64_t>(n) - b) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  if (!HasNaN(x, b, n)) {
    highest ? ExtremeBarsBlocks<true>(x, b, n, w, out) : ExtremeBarsBlocks<false>(x, b, n, w, out);
    return b + w - 1;
  }
  std::vector<int32_t> q(static_cast<size_t>(n - b));
  size_t head = 0, tail = 0;
  for (int32_t j = b; j < n; ++j) {
    while (tail > head && Beats(x[j], x[q[tail - 1]], highest)) --tail;
    q[tail++] = j;
    while (q[head] < j - w + 1) ++head;
    if (j >= b + w - 1) out[j] = static_cast<float>(j - q[head]);
  }
  return b + w - 1;
}

namespace {

// Extremes over windows [s, j] with arbitrary starts: the monotonic stack of
// positions ending at j, searched for the first position at or after s.
template <typename Emit>
void StackExtremes(const float* x, const float* nser, int32_t b, int32_t n, bool highest, Emit emit) {
  std::vector<int32_t> st;
  st.reserve(static_cast<size_t>(n - b));
  for (int32_t j = b; j < n; ++j) {
    while (!st.empty() && Beats(x[j], x[st.back()], highest)) st.pop_back();
    st.push_back(j);
    const int32_t s = WindowStart(nser, b, j);
    if (s > j) {
      emit(j, j);
      continue;
    }
    emit(j, *std::lower_bound(st.begin(), st.end(), s));
  }
}

}  // namespace

int32_t ExtremeSeries(const float* x, const float* nser, int32_t b, int32_t n, bool highest, float* out) {
  if (b < 0 || b >= n) return kNone;
  StackExtremes(x, nser, b, n, highest, [&](int32_t j, int32_t at) { out[j] = x[at]; });
  return b;
}

int32_t ExtremeBarsSeries(const float* x, const float* nser, int32_t b, int32_t n, bool highest, float* out) {
  if (b < 0 || b >= n) return kNone;
  StackExtremes(x, nser, b, n, highest, [&](int32_t j, int32_t at) { out[j] = static_cast<float>(j - at); });
  return b;
}

}  // namespace hx::fn
