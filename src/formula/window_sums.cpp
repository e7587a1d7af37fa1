#include "formula/formula_functions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <vector>

#include "formula/window_common.h"

namespace hx::fn {

// ---- direct definitions -------------------------------------------------

namespace direct {

int32_t Sum(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || b >= n) return kNone;
  if (N == 0) {
    long double acc = 0;
    for (int32_t j = b; j < n; ++j) {
      acc += x[j];
      out[j] = static_cast<float>(acc);
    }
    return b;
  }
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  for (int32_t j = b + w - 1; j < n; ++j) {
    long double acc = 0;
    for (int32_t k = j - w + 1; k <= j; ++k) acc += x[k];
    out[j] = static_cast<float>(acc);
  }
  return b + w - 1;
}

int32_t Ma(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  for (int32_t j = b + w - 1; j < n; ++j) {
    long double acc = 0;
    for (int32_t k = j - w + 1; k <= j; ++k) acc += x[k];
    out[j] = static_cast<float>(acc / w);
  }
  return b + w - 1;
}

}  // namespace direct

// ---- on the grid: independent chains ---------------------------------------

namespace {

// Inside the grid every partial sum is a multiple of 2^lo below 2^(hi+extra),
// so a sliding sum in a floating type with that many mantissa bits is exact:
// double up to 53 bits, extended precision (64) beyond. Exact sums are the
// same in any order, which lets the chains below run side by side.
template <typename Real, bool Mean>
void SlidingSum(const float* x, int32_t b, int32_t n, int32_t w, float* out) {
  const Real wr = static_cast<Real>(w);
  Real s = 0;
  for (int32_t k = b; k < b + w - 1; ++k) s += x[k];
  for (int32_t j = b + w - 1; j < n; ++j) {
    s += x[j];
    out[j] = static_cast<float>(Mean ? s / wr : s);
    s -= x[j - w + 1];
  }
}

// Σ x[from, to) in four accumulators; every partial sum is a sum of at most
// to - from grid values, exact in double under the caller's bound.
inline double GridSum(const float* x, int32_t from, int32_t to) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  int32_t k = from;
  for (; k + 4 <= to; k += 4) {
    a0 += x[k];
    a1 += x[k + 1];
    a2 += x[k + 2];
    a3 += x[k + 3];
  }
  for (; k < to; ++k) a0 += x[k];
  return (a0 + a1) + (a2 + a3);
}

// float(S / w) as the extended division rounds it, from a product with the
// reciprocal: q lies within two double ulps of S / w, so float(q) is that
// float unless q sits a few ulps from a point halfway between two floats (the
// 29 bits a float drops near 100...0) or below the normal floats. Those rare
// bars take the division itself, after the chains (a call inside them would
// keep the chains out of registers).
struct MeanOf {
  double inv;
  int32_t w;
  static bool Inexact(double q) {
    const uint64_t u = std::bit_cast<uint64_t>(q);
    const uint64_t dropped = u & ((uint64_t{1} << 29) - 1);
    const bool nearHalf = dropped - ((uint64_t{1} << 28) - 8) <= 16;
    const bool tiny = ((u >> 52) & 0x7FF) < 1023 - 126 && q != 0;
    return nearHalf || tiny;
  }
  float Exact(double s) const {
    return static_cast<float>(static_cast<long double>(s) / w);
  }
  float operator()(double s) const {
    const double q = s * inv;
    return Inexact(q) ? Exact(s) : static_cast<float>(q);
  }
};

// Window sums as S[j] = S[j-1] + (x[j] - x[j-w]), a vector of values a step:
// their differences summed inside the vector and added to the last sum. Four
// such chains run side by side, each over its own stretch of the bars and
// started from a sum of its own. The caller has checked that span + bits(w)
// + 1 bits hold in a double, which covers the window sums, the differences,
// the partial sums in a vector and the starts. Two lanes of SSE2, which
// every x86-64 has (four lanes of AVX2 gained nothing measurable: the
// conversions bound the loop).
struct Sse2 {
  static constexpr int V = 2;
  using D = __m128d;
  static D Splat(double v) { return _mm_set1_pd(v); }
  [[gnu::always_inline]] static D Add(D a, D b) { return _mm_add_pd(a, b); }
  [[gnu::always_inline]] static D Mul(D a, D b) { return _mm_mul_pd(a, b); }
  [[gnu::always_inline]] static __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
  [[gnu::always_inline]] static D Diff(const float* now, const float* old) {
    const __m128 a = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(now)));
    const __m128 b = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(old)));
    return _mm_sub_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b));
  }
  [[gnu::always_inline]] static D Prefix(D d) { return _mm_add_pd(d, _mm_unpacklo_pd(_mm_setzero_pd(), d)); }
  [[gnu::always_inline]] static D Last(D s) { return _mm_unpackhi_pd(s, s); }
  [[gnu::always_inline]] static void Store(float* out, D v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_castps_si128(_mm_cvtpd_ps(v)));
  }
  // Lanes whose float the product may round otherwise than the division:
  // the 29 bits a float drops within 8 of 100...0. They sit in the low half
  // of a lane; Any looks at those halves only.
  [[gnu::always_inline]] static __m128i Inexact(D q) {
    const __m128i dropped =
        _mm_and_si128(_mm_sub_epi32(_mm_castpd_si128(q), _mm_set1_epi32((1 << 28) - 8)), _mm_set1_epi32((1 << 29) - 1));
    return _mm_cmplt_epi32(dropped, _mm_set1_epi32(17));
  }
  // Non-zero when a lane is flagged.
  [[gnu::always_inline]] static int Flags(__m128i m) { return _mm_movemask_epi8(m) & 0x0F0F; }
};

// tiny: a mean may fall below the normal floats (the vector check leaves
// those out), so every bar takes the scalar check.
template <bool Mean, typename S>
inline void GridChainsBody(const float* x, int32_t b, int32_t n, int32_t w, float* out, bool tiny) {
  using D = typename S::D;
  constexpr int V = S::V;
  constexpr int K = 4;
  const int32_t first = b + w - 1;
  const int32_t m = n - first;
  const MeanOf mean{1.0 / w, w};
  auto put = [&](int32_t j, double s) { out[j] = Mean ? mean(s) : static_cast<float>(s); };
  auto scalarRun = [&](int32_t from, int32_t to, double s) {
    for (int32_t j = from; j < to; ++j) {
      s += static_cast<double>(x[j]) - static_cast<double>(x[j - w]);
      put(j, s);
    }
  };
  constexpr int32_t kSteps = 32;          // vector steps per chain and block
  const int32_t L = (m - 1) / K / V * V;  // bars per chain after its start, whole steps
  if (L < 4 * V || (Mean && tiny)) {
    const double s = GridSum(x, b, first + 1);
    put(first, s);
    scalarRun(first + 1, n, s);
    return;
  }
  // Chain c writes bars (t_c, t_c + L]; bar t_c itself holds its start sum.
  double start[K];
  int32_t t[K];
  for (int c = 0; c < K; ++c) {
    t[c] = first + c * L;
    if (c == 0 || w <= L)
      start[c] = GridSum(x, t[c] - w + 1, t[c] + 1);
    else  // the previous start moved on by L bars
      start[c] = start[c - 1] + (GridSum(x, t[c] - L + 1, t[c] + 1) - GridSum(x, t[c] - L + 1 - w, t[c] + 1 - w));
    put(t[c], start[c]);
  }
  D c0 = S::Splat(start[0]), c1 = S::Splat(start[1]), c2 = S::Splat(start[2]), c3 = S::Splat(start[3]);
  const D inv = S::Splat(mean.inv);
  // A mean's sums are kept per block with a list of the steps flagged; those
  // are checked again bar by bar after it (a call inside the chains would
  // spill them). Prices in 0.2 ticks put about one mean in thirty exactly
  // halfway, so the list is kept without a branch.
  alignas(32) double kept[K * kSteps * V];
  int flagged[K * kSteps];
  const float* xc[K] = {x + t[0], x + t[1], x + t[2], x + t[3]};
  float* oc[K] = {out + t[0], out + t[1], out + t[2], out + t[3]};
  for (int32_t i0 = 1; i0 <= L; i0 += V * kSteps) {
    const int32_t i1 = std::min(L + 1, i0 + V * kSteps);
    int count = 0;
    int at = 0;  // step and chain: index of the sums in kept / V
#define HX_CHAIN_STEP(c, carry)                                                \
  {                                                                            \
    const D sum = S::Add(S::Prefix(S::Diff(xc[c] + i, xc[c] + i - w)), carry); \
    carry = S::Last(sum);                                                      \
    if constexpr (Mean) {                                                      \
      const D q = S::Mul(sum, inv);                                            \
      S::Store(oc[c] + i, q);                                                  \
      std::memcpy(kept + (at + (c)) * V, &sum, sizeof sum);                    \
      flagged[count] = at + (c);                                               \
      count += S::Flags(S::Inexact(q)) != 0;                                   \
    } else {                                                                   \
      S::Store(oc[c] + i, sum);                                                \
    }                                                                          \
  }
    for (int32_t i = i0; i < i1; i += V, at += K) {
      HX_CHAIN_STEP(0, c0)
      HX_CHAIN_STEP(1, c1)
      HX_CHAIN_STEP(2, c2)
      HX_CHAIN_STEP(3, c3)
    }
#undef HX_CHAIN_STEP
    if constexpr (Mean) {
      for (int f = 0; f < count; ++f) {
        const int c = flagged[f] % K;
        const int32_t i = i0 + flagged[f] / K * V;
        const double* k = kept + flagged[f] * V;
        for (int l = 0; l < V; ++l)
          if (MeanOf::Inexact(k[l] * mean.inv)) oc[c][i + l] = mean.Exact(k[l]);
      }
    }
  }
  double last;
  std::memcpy(&last, &c3, sizeof last);
  scalarRun(t[K - 1] + L + 1, n, last);
}

template <bool Mean>
void GridChains(const float* x, int32_t b, int32_t n, int32_t w, float* out, bool tiny) {
  GridChainsBody<Mean, Sse2>(x, b, n, w, out, tiny);
}

// false when the series is off the grid (then nothing is written).
template <bool Mean>
bool GridSums(const float* x, int32_t b, int32_t n, int32_t w, float* out, const ExponentRange* known) {
  const int extra = BitsFor(w);
  const ExponentRange range = known ? *known : ScanExponents(x, b, n);
  // A value's lowest set bit lies at most 23 above its exponent's unit: when
  // even that leaves too wide a span, no grid holds the series and the scan
  // for the lowest bits is skipped.
  if (range.emax >= 1 && range.emax < 255 && range.emin < 255 &&
      static_cast<int>(range.emax) - static_cast<int>(range.emin) + 1 + extra > 62)
    return false;
  const Grid g = FindGrid(x, b, n, 1, extra, &range);
  if (!g.ok) return false;
  if (g.hi - g.lo + extra + 1 <= 53)
    // A non-zero sum is at least 2^lo, its mean at least 2^lo / w.
    GridChains<Mean>(x, b, n, w, out, g.lo - extra < -126);
  else
    SlidingSum<long double, Mean>(x, b, n, w, out);
  return true;
}

// ---- anywhere: exact sums ---------------------------------------------------

static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended precision expected");

// Every finite float is m·2^(p-149) with m < 2^24 and p in [0, 253]. A sum of
// them is held exactly as 32-bit digits in 64-bit limbs (limb i weighs
// 2^(32i-149)) left uncarried: a limb takes at most one digit per value, so
// any sum of fewer than 2^31 values fits, and removing a value undoes its
// adding exactly. NaN and the infinities are counted instead.
struct ExactSum {
  static constexpr int kLimbs = 10;  // 277 bits of magnitude, 31 of growth, a sign
  uint64_t limb[kLimbs] = {};
  int64_t nan = 0, pinf = 0, ninf = 0;

  template <bool Remove>
  void Put(float v) {
    const uint32_t u = std::bit_cast<uint32_t>(v);
    const uint32_t e = (u >> 23) & 0xFFu;
    if (__builtin_expect(e == 0xFFu, 0)) {
      int64_t& c = (u & 0x7FFFFFu) ? nan : (u >> 31) ? ninf : pinf;
      c += Remove ? -1 : 1;
      return;
    }
    const uint64_t m = (u & 0x7FFFFFu) | (e ? 0x800000u : 0u);
    const uint32_t p = e ? e - 1 : 0;
    const uint64_t t = m << (p & 31);
    const uint64_t flip = uint64_t{0} - (((u >> 31) ^ static_cast<uint32_t>(Remove)) & 1u);
    const int i = static_cast<int>(p >> 5);
    limb[i] += ((t & 0xFFFFFFFFu) ^ flip) - flip;
    limb[i + 1] += ((t >> 32) ^ flip) - flip;
  }
  void Add(const ExactSum& o, bool subtract) {
    const uint64_t flip = subtract ? ~uint64_t{0} : 0;
    for (int i = 0; i < kLimbs; ++i) limb[i] += (o.limb[i] ^ flip) - flip;
    const int64_t sg = subtract ? -1 : 1;
    nan += sg * o.nan;
    pinf += sg * o.pinf;
    ninf += sg * o.ninf;
  }

  bool Special() const { return (nan | pinf | ninf) != 0; }
  // NaN for a NaN or both infinities, else the one infinity.
  long double SpecialValue() const {
    if (nan > 0 || (pinf > 0 && ninf > 0)) return std::numeric_limits<long double>::quiet_NaN();
    return pinf > 0 ? std::numeric_limits<long double>::infinity() : -std::numeric_limits<long double>::infinity();
  }

  // The sum rounded once to extended precision; only limbs [lo, hi) can hold
  // digits (hi leaves one limb above the highest for carries and the sign).
  long double Value(int lo, int hi) const {
    if (__builtin_expect(Special(), 0)) return SpecialValue();
    uint32_t d[kLimbs + 2] = {};
    uint32_t* digit = d + 2;  // digit[-2], digit[-1] read as zero
    int64_t carry = 0;
    for (int i = lo; i < hi; ++i) {
      const int64_t v = static_cast<int64_t>(limb[i]) + carry;
      digit[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    const bool negative = carry < 0;
    if (negative) {
      carry = 0;
      for (int i = lo; i < hi; ++i) {
        const int64_t v = carry - static_cast<int64_t>(limb[i]);
        digit[i] = static_cast<uint32_t>(v);
        carry = v >> 32;
      }
    }
    int t = hi - 1;
    while (t >= lo && digit[t] == 0) --t;
    if (t < lo) return 0.0L;
    bool sticky = false;
    for (int i = lo; i < t - 2; ++i) sticky |= digit[i] != 0;
    using U128 = unsigned __int128;
    const int shift = 32 + std::countl_zero(digit[t]);
    const U128 top = ((U128{digit[t]} << 64) | (U128{digit[t - 1]} << 32) | digit[t - 2]) << shift;
    uint64_t mant = static_cast<uint64_t>(top >> 64);
    const uint64_t rest = static_cast<uint64_t>(top);
    int exponent = 32 * (t - 2) - 149 + 127 - shift;  // of mant's top bit
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    if (rest > kHalf || (rest == kHalf && (sticky || (mant & 1)))) {
      if (++mant == 0) {
        mant = kHalf;
        ++exponent;
      }
    }
    // Built from its fields: mant already holds the explicit leading bit.
    unsigned char bytes[sizeof(long double)] = {};
    const uint16_t signExp = static_cast<uint16_t>((16383 + exponent) | (negative ? 0x8000 : 0));
    std::memcpy(bytes, &mant, 8);
    std::memcpy(bytes + 8, &signExp, 2);
    long double r;
    std::memcpy(&r, bytes, sizeof r);
    return r;
  }
};

// The limbs a series' values can reach, from its exponent range.
struct LimbSpan {
  int lo = 0, hi = ExactSum::kLimbs;
};
LimbSpan SpanOf(const ExponentRange& r) {
  LimbSpan s;
  if (r.emax == 255) return s;  // the finite values' range is unknown
  const int pmax = static_cast<int>(std::max(r.emax, 1u)) - 1;
  const int pmin = r.emin == 255 ? 0 : static_cast<int>(r.emin) - 1;
  s.lo = std::min(pmin, pmax) >> 5;
  s.hi = std::min(ExactSum::kLimbs, (pmax >> 5) + 3);
  return s;
}

// The exact sum slides along with a plain double sum a and a bound on a's
// error (each addition rounds by at most 2^-53 of its result). Where a's
// interval settles the float, a gives it; where it does not (near a boundary
// between two floats, after a huge value left the window), the exact sum
// does, and a starts again from it.
class SlidingExact {
 public:
  explicit SlidingExact(const LimbSpan& span) : span_(span) {}
  void Add(float v) {
    acc_.Put<false>(v);
    a_ += v;
    err_ += std::fabs(a_) * 0x1p-53;
  }
  void Remove(float v) {
    acc_.Put<true>(v);
    a_ -= v;
    err_ += std::fabs(a_) * 0x1p-53;
  }
  // The exact sum, to be replaced by one taken elsewhere.
  ExactSum& Exact() {
    synced_ = false;
    return acc_;
  }

  // The float of the sum rounded once to extended precision (Mean: of that
  // divided by w in extended precision).
  template <bool Mean>
  float Read(int32_t w, double inv) {
    if (__builtin_expect(acc_.Special(), 0)) {
      synced_ = false;  // a holds a NaN or an infinity
      return static_cast<float>(acc_.SpecialValue());
    }
    if (__builtin_expect(synced_, 1)) {
      // The margins in |mid| cover the product with 1/w, the roundings of the
      // ends and the one to extended precision.
      const double mid = Mean ? a_ * inv : a_;
      const double e = (Mean ? err_ * inv : err_) * 1.001 + std::fabs(mid) * 0x1p-50;
      const float low = static_cast<float>(mid - e), high = static_cast<float>(mid + e);
      // (A NaN or an infinity that came and went between two reads leaves a
      // NaN in a, which fails the first test.)
      if (low == high && std::bit_cast<uint32_t>(low) == std::bit_cast<uint32_t>(high)) return low;
    }
    const long double v = acc_.Value(span_.lo, span_.hi);
    a_ = static_cast<double>(v);
    err_ = std::fabs(a_) * 0x1p-52;
    synced_ = true;
    return static_cast<float>(Mean ? v / w : v);
  }

 private:
  LimbSpan span_;
  ExactSum acc_;
  double a_ = 0, err_ = 0;
  bool synced_ = true;
};

template <bool Mean>
void ExactSliding(const float* x, int32_t b, int32_t n, int32_t w, float* out) {
  SlidingExact sum(SpanOf(ScanExponents(x, b, n)));
  const double inv = 1.0 / w;
  for (int32_t k = b; k < b + w - 1; ++k) sum.Add(x[k]);
  for (int32_t j = b + w - 1; j < n; ++j) {
    sum.Add(x[j]);
    out[j] = sum.Read<Mean>(w, inv);
    sum.Remove(x[j - w + 1]);
  }
}

template <typename T>
T* Scratch(size_t count) {
  thread_local std::vector<T> buffer;
  if (buffer.size() < count) buffer.resize(count);
  return buffer.data();
}

}  // namespace

namespace paths {

bool SumOnGrid(const float* x, int32_t b, int32_t n, int32_t w, bool mean, float* out) {
  return mean ? GridSums<true>(x, b, n, w, out, nullptr) : GridSums<false>(x, b, n, w, out, nullptr);
}

void SumExact(const float* x, int32_t b, int32_t n, int32_t w, bool mean, float* out) {
  if (mean)
    ExactSliding<true>(x, b, n, w, out);
  else
    ExactSliding<false>(x, b, n, w, out);
}

// The window [s, j] follows the bars' starts step by step while they move a
// little (the usual case: a fixed or growing count); a far jump takes the
// difference of two prefix sums instead, each a stored block prefix plus at
// most one block of values, so no bar costs more than a few blocks.
void SumSeriesExact(const float* x, const float* nser, int32_t b, int32_t n, float* out) {
  constexpr int32_t kBlock = 32;
  SlidingExact sum(SpanOf(ScanExponents(x, b, n)));
  ExactSum* prefix = nullptr;  // prefix[q] = Σ x[b, b + q·kBlock), built on the first jump
  int32_t blocks = 0;
  // Adds (or takes away) Σ x[b, k) from the nearer stored prefix.
  auto prefixTo = [&](int32_t k, ExactSum& acc, bool subtract) {
    const int32_t q = std::min(blocks - 1, (k - b + kBlock / 2) / kBlock);
    const int32_t at = b + q * kBlock;
    acc.Add(prefix[q], subtract);
    for (int32_t i = at; i < k; ++i) subtract ? acc.Put<true>(x[i]) : acc.Put<false>(x[i]);
    for (int32_t i = k; i < at; ++i) subtract ? acc.Put<false>(x[i]) : acc.Put<true>(x[i]);
  };
  int32_t s = b;  // the sum holds x[s, j]
  for (int32_t j = b; j < n; ++j) {
    sum.Add(x[j]);
    const int32_t t = WindowStart(nser, b, j);
    if (t > s && t - s <= kBlock) {
      while (s < t) sum.Remove(x[s++]);
    } else if (t < s && s - t <= kBlock) {
      while (s > t) sum.Add(x[--s]);
    } else if (t != s) {
      if (!prefix) {
        blocks = (n - b) / kBlock + 1;
        prefix = Scratch<ExactSum>(static_cast<size_t>(blocks));
        ExactSum run;
        for (int32_t q = 0; q < blocks; ++q) {
          prefix[q] = run;
          const int32_t from = b + q * kBlock;
          for (int32_t i = from; i < std::min(n, from + kBlock); ++i) run.Put<false>(x[i]);
        }
      }
      ExactSum& acc = sum.Exact();
      acc = ExactSum{};
      prefixTo(j + 1, acc, false);
      prefixTo(t, acc, true);
      s = t;
    }
    out[j] = sum.Read<false>(1, 1.0);
  }
}

}  // namespace paths

int32_t Sum(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange* known) {
  // The running sum (N = 0) is linear already.
  if (N == 0 || !WindowOk(b, n, N)) return direct::Sum(x, b, n, N, out);
  const int32_t w = static_cast<int32_t>(N);
  if (!GridSums<false>(x, b, n, w, out, known)) ExactSliding<false>(x, b, n, w, out);
  return b + w - 1;
}

int32_t Ma(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange* known) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  if (!GridSums<true>(x, b, n, w, out, known)) ExactSliding<true>(x, b, n, w, out);
  return b + w - 1;
}

int32_t SumSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  const ExponentRange range = ScanExponents(x, b, n);
  const Grid g = FindGrid(x, b, n, 1, BitsFor(n), &range);
  if (!g.ok) {
    paths::SumSeriesExact(x, nser, b, n, out);
    return b;
  }
  int64_t* prefix = Scratch<int64_t>(static_cast<size_t>(n - b) + 1);
  prefix[0] = 0;
  for (int32_t k = b; k < n; ++k)
    prefix[static_cast<size_t>(k - b + 1)] = prefix[static_cast<size_t>(k - b)] + Scaled(x[k], g);
  for (int32_t j = b; j < n; ++j) {
    const int32_t s = WindowStart(nser, b, j);
    const int64_t sum = prefix[static_cast<size_t>(j - b + 1)] - prefix[static_cast<size_t>(s - b)];
    out[j] = static_cast<float>(static_cast<long double>(sum) * g.fromInt);
  }
  return b;
}

}  // namespace hx::fn
