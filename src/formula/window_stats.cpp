#include "formula/formula_functions.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "formula/window_common.h"
#include "formula/window_stats.h"

// STD, STDP, VAR, VARP, DEVSQ, SLOPE and FORCAST over sliding windows.
//
// On a grid (every value an integer multiple of 2^lo) the window sums are
// kept as exact integers: S1 = Σm, S2 = Σm² and D = N·S2 - S1² for the
// spread (centred on the middle of a block's values where that keeps them
// 64-bit), S1 and Q = 2·Σm(i - (N-1)/2) for the line. Their float results
// are first taken in double arithmetic, several bars at a time.
//
// Error bound: D, Q and S1 reach double with one or at most three roundings
// (relative error below 2^-51), the constant factor with one, the product
// and the square root with one each: the result is within 2^-50 of the exact
// value, 8 double ulps. FORCAST adds two such products; it keeps the double
// form only while |a| + |b| <= 8·|a + b|, which keeps it within 48 ulps. The
// definition, wherever its extended sums are exact (market data), is within
// 2^-59 of the exact value. A float rounds differently from the exact value
// only across a midpoint between two floats, so a result whose double is
// more than 256 ulps from every midpoint (and not a float subnormal) is the
// float the definition gives; the few others are redone in the definition's
// own extended form from the exact sums.
//
// Where a whole series does not fit one 64-bit grid, windows go in blocks,
// each with the grid of the values it reads and integers as wide as that
// grid needs (64 or 128 bits, else fixed-width multi-word integers), so the
// cost per bar stays bounded for every input (see SlopeWide for the line's
// one exception). NaN and infinities count as zero in the sums and are
// counted apart; a window holding one gives what the definition gives there.

namespace hx::fn {

namespace {

// The spread from d = N·S2 - S1² (the sums in value units).
long double StatFromD(Stat kind, long double d, long double N) {
  switch (kind) {
    case Stat::kStd: return std::sqrt(SafeDiv(std::fabs(d), N * (N - 1)));
    case Stat::kStdp: return std::sqrt(std::fabs(d) / (N * N));
    case Stat::kVar: return SafeDiv(d, N * (N - 1));
    case Stat::kVarp: return d / (N * N);
    // Σ(x - mean)² = (N·S2 - S1²) / N; in extended precision the two forms
    // agree far below a float's precision, and this one can slide.
    case Stat::kDevsq: return d / N;
    case Stat::kAvedev: break;
  }
  return 0.0L;
}

}  // namespace

// ---- direct definitions -------------------------------------------------

namespace direct {

int32_t Statistic(Stat kind, const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  const long double wl = w;
  for (int32_t j = b + w - 1; j < n; ++j) {
    long double s1 = 0, s2 = 0;
    for (int32_t k = j - w + 1; k <= j; ++k) {
      const long double v = x[k];
      s1 += v;
      s2 += v * v;
    }
    long double r;
    if (kind == Stat::kAvedev) {
      const long double mean = s1 / wl;
      long double acc = 0;
      for (int32_t k = j - w + 1; k <= j; ++k) acc += std::fabs(x[k] - mean);
      r = acc / wl;
    } else {
      r = StatFromD(kind, wl * s2 - s1 * s1, wl);
    }
    out[j] = static_cast<float>(r);
  }
  return b + w - 1;
}

// Σ(x - mean)(k - m) is written as Σ x (k - m), equal because Σ(k - m) = 0;
// this form is exact in extended precision for realistic series.
int32_t Slope(const float* x, int32_t b, int32_t n, int64_t N, bool forecast, float* out) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  const long double half = (w - 1) / 2.0L;
  const long double denom = (static_cast<long double>(w) * w * w - w) / 12.0L;
  for (int32_t j = b + w - 1; j < n; ++j) {
    long double s1 = 0, sxk = 0;
    for (int32_t i = 0; i < w; ++i) {
      const long double v = x[j - w + 1 + i];
      s1 += v;
      sxk += v * (i - half);
    }
    const long double s = SafeDiv(sxk, denom);
    out[j] = static_cast<float>(forecast ? s1 / w + s * half : s);
  }
  return b + w - 1;
}

}  // namespace direct

namespace {

using stats::Finish;
using stats::FinishArgs;
using stats::Tuning;
using i128 = __int128;
using u128 = unsigned __int128;

constexpr int32_t kChunk = 512;

// Calls fn(i) for every bar whose flag is set, in order.
template <typename Fn>
void ForEachFlag(const uint64_t* flags, int32_t count, Fn&& fn) {
  for (int32_t wd = 0; wd < (count + 63) / 64; ++wd)
    for (uint64_t bits = flags[wd]; bits; bits &= bits - 1) {
      const int32_t i = wd * 64 + std::countr_zero(bits);
      if (i >= count) return;
      fn(i);
    }
}

bool Finite(float v) { return (std::bit_cast<uint32_t>(v) & 0x7F800000u) != 0x7F800000u; }

// ---- exact integers to double / extended ----------------------------------

// |v| to double within 2^-51 (one rounding below 2^63, three above).
double ToDouble(u128 v) {
  if ((v >> 63) == 0) return static_cast<double>(static_cast<int64_t>(v));
  return static_cast<double>(static_cast<uint64_t>(v >> 64)) * 0x1p64 + static_cast<double>(static_cast<uint64_t>(v));
}
double ToDouble(i128 v) { return v < 0 ? -ToDouble(-static_cast<u128>(v)) : ToDouble(static_cast<u128>(v)); }
double ToDouble(int64_t v) { return static_cast<double>(v); }

// Fixed-width two's complement integers of L words: enough for the sums of
// any float values once the width fits the grid; sums, products and
// differences are taken modulo 2^(64·L), exact since every true value fits.
template <int L>
struct Wide {
  uint64_t w[L] = {};

  // += v·2^sh for |v| < 2^56.
  void Add(int64_t v, int sh) {
    if (v == 0) return;
    const int word = sh >> 6;
    const i128 V = static_cast<i128>(v) << (sh & 63);
    const uint64_t parts[2] = {static_cast<uint64_t>(V), static_cast<uint64_t>(static_cast<u128>(V) >> 64)};
    const uint64_t ext = V < 0 ? ~uint64_t{0} : 0;
    uint64_t carry = 0;
    for (int i = word; i < L; ++i) {
      const uint64_t add = i - word < 2 ? parts[i - word] : ext;
      const u128 s = static_cast<u128>(w[i]) + add + carry;
      w[i] = static_cast<uint64_t>(s);
      carry = static_cast<uint64_t>(s >> 64);
    }
  }
  Wide& operator-=(const Wide& o) {
    uint64_t borrow = 0;
    for (int i = 0; i < L; ++i) {
      const u128 s = static_cast<u128>(w[i]) - o.w[i] - borrow;
      w[i] = static_cast<uint64_t>(s);
      borrow = static_cast<uint64_t>(s >> 64) ? 1 : 0;
    }
    return *this;
  }
  Wide& operator+=(const Wide& o) {
    uint64_t carry = 0;
    for (int i = 0; i < L; ++i) {
      const u128 s = static_cast<u128>(w[i]) + o.w[i] + carry;
      w[i] = static_cast<uint64_t>(s);
      carry = static_cast<uint64_t>(s >> 64);
    }
    return *this;
  }
  Wide Times(uint64_t k) const {
    Wide r;
    uint64_t carry = 0;
    for (int i = 0; i < L; ++i) {
      const u128 s = static_cast<u128>(w[i]) * k + carry;
      r.w[i] = static_cast<uint64_t>(s);
      carry = static_cast<uint64_t>(s >> 64);
    }
    return r;
  }
  Wide Square() const {
    Wide r;
    for (int i = 0; i < L; ++i) {
      uint64_t carry = 0;
      for (int j = 0; i + j < L; ++j) {
        const u128 s = static_cast<u128>(w[i]) * w[j] + r.w[i + j] + carry;
        r.w[i + j] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
      }
    }
    return r;
  }
  // Rounded to the nearest long double (ties to even), as a conversion
  // from a narrower integer would.
  long double ToLong() const {
    Wide a = *this;
    const bool negative = (a.w[L - 1] >> 63) != 0;
    if (negative) {
      Wide z;
      z -= a;
      a = z;
    }
    int top = L - 1;
    while (top > 0 && a.w[top] == 0) --top;
    if (top == 0) return negative ? -static_cast<long double>(a.w[0]) : static_cast<long double>(a.w[0]);
    const int lz = std::countl_zero(a.w[top]);
    const u128 pair = (static_cast<u128>(a.w[top]) << 64 | a.w[top - 1]) << lz;
    const uint64_t below = top >= 2 ? a.w[top - 2] : 0;
    uint64_t head = static_cast<uint64_t>(pair >> 64);
    uint64_t rest = static_cast<uint64_t>(pair) | (lz ? below >> (64 - lz) : 0);
    bool sticky = lz ? (below << lz) != 0 : below != 0;
    for (int i = top - 3; i >= 0 && !sticky; --i) sticky = a.w[i] != 0;
    long double v = static_cast<long double>(head);
    if (rest > (uint64_t{1} << 63) || (rest == (uint64_t{1} << 63) && (sticky || (head & 1)))) v += 1.0L;
    v = std::ldexp(v, 64 * top - lz);
    return negative ? -v : v;
  }
};

// ---- grids per block ------------------------------------------------------

struct BlockGrid {
  int lo = 0, hi = 0;
  bool nonFinite = false;
};

// Lowest and highest set bit of the finite values of x[from, to).
BlockGrid ScanBlock(const float* x, int32_t from, int32_t to) {
  int lo = INT_MAX, hi = INT_MIN;
  bool nonFinite = false;
  for (int32_t k = from; k < to; ++k) {
    const uint32_t u = std::bit_cast<uint32_t>(x[k]) & 0x7FFFFFFFu;
    const int e = static_cast<int>(u >> 23);
    if (u == 0) continue;
    if (e == 255) {
      nonFinite = true;
      continue;
    }
    const uint32_t m = e ? (u & 0x7FFFFFu) | 0x800000u : u;
    const int ee = e ? e : 1;
    lo = std::min(lo, ee - 150 + std::countr_zero(m));
    hi = std::max(hi, ee - 150 + static_cast<int>(std::bit_width(m)));
  }
  if (lo == INT_MAX) lo = hi = 0;
  return {lo, hi, nonFinite};
}

// A finite value as m·2^sh over the grid 2^lo (|m| < 2^24, sh >= 0).
struct Split {
  int64_t m;
  int sh;
};
Split SplitOf(float v, int lo) {
  const uint32_t u = std::bit_cast<uint32_t>(v);
  const uint32_t a = u & 0x7FFFFFFFu;
  if (a == 0 || (a >> 23) == 255) return {0, 0};
  const int e = static_cast<int>(a >> 23);
  uint32_t m = e ? (a & 0x7FFFFFu) | 0x800000u : a;
  const int tz = std::countr_zero(m);
  m >>= tz;
  const int64_t sm = (u >> 31) ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
  return {sm, (e ? e : 1) - 150 + tz - lo};
}

int32_t BlockSize(const Tuning& t, int32_t w) {
  if (t.blockWindows > 0) return t.blockWindows;
  return std::max<int32_t>(4096, static_cast<int32_t>(std::min<int64_t>(INT32_MAX / 4, 2 * int64_t{w})));
}

// ---- spread ---------------------------------------------------------------

struct StatJob {
  Stat kind;
  int32_t w;
  const Tuning* tuning;
};

// scale = 2^(2·lo), exact.
float StatExact(const StatJob& job, long double D, long double scale) {
  return static_cast<float>(StatFromD(job.kind, D * scale, job.w));
}

// VAR, VARP and DEVSQ are D·2^(2·lo) / den with den an integer; on small
// windows many of them fall exactly on a midpoint between two floats. There
// the extended form is exact too and rounds the midpoint to even, as the
// conversion of the midpoint itself does: an integer test settles those
// bars without it. r: the checked double of the bar.
bool ExactMidpoint(const StatJob& job, double r, i128 D, int lo, float& out) {
  uint64_t den;
  switch (job.kind) {
    case Stat::kVar: den = static_cast<uint64_t>(job.w) * static_cast<uint64_t>(job.w - 1); break;
    case Stat::kVarp: den = static_cast<uint64_t>(job.w) * static_cast<uint64_t>(job.w); break;
    case Stat::kDevsq: den = static_cast<uint64_t>(job.w); break;
    default: return false;
  }
  if (den == 0 || !(r >= 0x1p-125) || !(r < 0x1p127)) return false;
  const uint64_t u = std::bit_cast<uint64_t>(r);
  const uint64_t midBits = (u & ~((uint64_t{1} << 29) - 1)) | (uint64_t{1} << 28);
  const double mid = std::bit_cast<double>(midBits);
  // mid = M·2^e with M odd, below 2^25.
  const uint64_t M = ((midBits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52)) >> 28;
  const int e = static_cast<int>((midBits >> 52) & 0x7FF) - 1075 + 28;
  const u128 P = static_cast<u128>(M) * den;  // below 2^88
  const int sh = e - 2 * lo;                   // D == P·2^sh ?
  const u128 d = static_cast<u128>(D);
  bool equal;
  if (sh >= 0) equal = sh < 40 && (P << sh) == d;
  else equal = sh > -100 && (P & ((static_cast<u128>(1) << -sh) - 1)) == 0 && (P >> -sh) == d;
  if (!equal) return false;
  out = static_cast<float>(mid);
  return true;
}

// A window holding NaN or an infinity: d is NaN there (inf - inf at best).
float StatNonFinite(const StatJob& job) {
  return static_cast<float>(StatFromD(job.kind, std::numeric_limits<long double>::quiet_NaN(), job.w));
}

FinishArgs StatFinish(const StatJob& job, int lo) {
  const long double N = job.w;
  FinishArgs f{Finish::kScale};
  long double c = 0;
  switch (job.kind) {
    case Stat::kStd: f.kind = Finish::kSqrt; c = job.w > 1 ? 1.0L / (N * (N - 1)) : 0.0L; break;
    case Stat::kStdp: f.kind = Finish::kSqrt; c = 1.0L / (N * N); break;
    case Stat::kVar: c = job.w > 1 ? 1.0L / (N * (N - 1)) : 0.0L; break;
    case Stat::kVarp: c = 1.0L / (N * N); break;
    case Stat::kDevsq: c = 1.0L / N; break;
    case Stat::kAvedev: break;
  }
  // 2^(2·lo) scales exactly (sqrt(a·4^lo) = sqrt(a)·2^lo); lo >= -149 and
  // the grid's top below 2^128 keep it a normal double.
  f.c1 = std::ldexp(static_cast<double>(c), 2 * lo);
  return f;
}

// Windows ending at [j0, j1), the sums held in S2 (int64_t or i128), on the
// grid 2^lo; kCheck: the reads may hold NaN or infinities.
template <typename S2, bool kCheck>
void StatRun(const StatJob& job, const float* x, int32_t j0, int32_t j1, int lo, float* out) {
  const int32_t w = job.w;
  const double toInt = std::ldexp(1.0, -lo);
  auto scaled = [&](float v) -> int64_t {
    if constexpr (kCheck)
      if (!Finite(v)) return 0;
    return static_cast<int64_t>(static_cast<double>(v) * toInt);
  };
  int64_t s1 = 0;
  S2 s2 = 0;
  int32_t bad = 0;
  for (int32_t k = j0 - w + 1; k < j0; ++k) {
    const int64_t m = scaled(x[k]);
    s1 += m;
    s2 += static_cast<S2>(m) * m;
    if constexpr (kCheck) bad += !Finite(x[k]);
  }
  const FinishArgs f = StatFinish(job, lo);
  const long double scale2 = std::ldexp(1.0L, 2 * lo);
  const stats::Isa isa = job.tuning->isa;
  double approx[kChunk];
  i128 exact[kChunk];
  uint64_t flags[kChunk / 64];
  for (int32_t c0 = j0; c0 < j1; c0 += kChunk) {
    const int32_t count = std::min(kChunk, j1 - c0);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t j = c0 + i;
      const int64_t m = scaled(x[j]);
      s1 += m;
      s2 += static_cast<S2>(m) * m;
      const i128 D = static_cast<i128>(w) * s2 - static_cast<i128>(s1) * s1;  // >= 0
      exact[i] = D;
      approx[i] = ToDouble(static_cast<u128>(D));
      const float old = x[j - w + 1];
      const int64_t mo = scaled(old);
      s1 -= mo;
      s2 -= static_cast<S2>(mo) * mo;
      if constexpr (kCheck) {
        bad += !Finite(x[j]);
        if (bad) approx[i] = std::numeric_limits<double>::quiet_NaN();
        bad -= !Finite(old);
      }
    }
    float* o = out + c0;
    if (job.tuning->exactEverywhere) {
      for (int32_t i = 0; i < count; ++i) o[i] = StatExact(job, static_cast<long double>(exact[i]), scale2);
    } else if (stats::FinishChunk(isa, f, approx, nullptr, count, o, flags)) {
      ForEachFlag(flags, count, [&](int32_t i) {
        if (!ExactMidpoint(job, stats::FinishValue(f, approx[i], 0.0), exact[i], lo, o[i]))
          o[i] = StatExact(job, static_cast<long double>(exact[i]), scale2);
      });
    }
    if constexpr (kCheck) {
      for (int32_t i = 0; i < count; ++i)
        if (approx[i] != approx[i]) o[i] = StatNonFinite(job);
    }
  }
}

// The same sums of y = m - c, with c the middle of the values the block
// reads: N·S2 - S1² does not change, and when every |y| < Y with
// N²·Y² < 2^62 the sums and D all fit 64 bits (S1² <= N·S2 <= N²·Y²). The
// values go to 32-bit integers a chunk at a time, which vectorises.
// DT: int64_t where N²·Y² < 2^62, i128 where only N·Y² < 2^62 (long windows).
template <typename DT>
void StatRunCentered(const StatJob& job, const float* x, int32_t j0, int32_t j1, int lo, double center, float* out) {
  const int32_t w = job.w;
  const double toInt = std::ldexp(1.0, -lo);
  auto centred = [&](float v) { return static_cast<int32_t>(static_cast<double>(v) * toInt - center); };
  // The sums of the window before j0 without its oldest value, which the
  // first bar then leaves out.
  int64_t s1 = 0, s2 = 0;
  for (int32_t k = j0 - w + 1; k < j0; ++k) {
    const int64_t y = centred(x[k]);
    s1 += y;
    s2 += y * y;
  }
  const FinishArgs f = StatFinish(job, lo);
  const long double scale2 = std::ldexp(1.0L, 2 * lo);
  const stats::Isa isa = job.tuning->isa;
  const int64_t wl = w;
  double approx[kChunk];
  uint64_t flags[kChunk / 64];
  // Every value the block reads, centred once: cy[i] is bar j0 - w + i; the
  // first stands for the value before the first window, which never enters.
  thread_local std::vector<int32_t> centredValues;
  centredValues.resize(static_cast<size_t>(j1 - j0 + w));
  int32_t* cy = centredValues.data();
  cy[0] = 0;
  for (int32_t k = j0 - w + 1; k < j1; ++k) cy[k - (j0 - w)] = centred(x[k]);
  for (int32_t c0 = j0; c0 < j1; c0 += kChunk) {
    const int32_t count = std::min(kChunk, j1 - c0);
    // yGone[i]: the value that left since the window before bar c0 + i.
    const int32_t* yNew = cy + (c0 - (j0 - w));
    const int32_t* yGone = cy + (c0 - j0);
    const int64_t s1Start = s1, s2Start = s2;
    const bool vector = std::is_same_v<DT, int64_t> && stats::SlideCentred(isa, yNew, yGone, count, wl, s1, s2, approx);
    // Otherwise one addition per bar on each chain.
    for (int32_t i = 0; !vector && i < count; ++i) {
      const int64_t a = yNew[i], g = yGone[i];
      s1 += a - g;
      s2 += a * a - g * g;
      approx[i] = ToDouble(static_cast<DT>(wl) * s2 - static_cast<DT>(s1) * s1);
    }
    float* res = out + c0;
    const bool exactAll = job.tuning->exactEverywhere;
    if (exactAll) {
      for (int32_t i = 0; i < (count + 63) / 64; ++i) flags[i] = ~uint64_t{0};
    } else if (!stats::FinishChunk(isa, f, approx, nullptr, count, res, flags)) {
      continue;
    }
    // The exact D of the bars near a rounding boundary: its double where
    // that holds it exactly, else slide again from the chunk's start.
    int64_t t1 = s1Start, t2 = s2Start;
    int32_t at = 0;
    ForEachFlag(flags, count, [&](int32_t i) {
      DT D;
      if (approx[i] < 0x1p53) {
        D = static_cast<DT>(static_cast<int64_t>(approx[i]));
      } else {
        for (; at <= i; ++at) {
          const int64_t a = yNew[at], g = yGone[at];
          t1 += a - g;
          t2 += a * a - g * g;
        }
        D = static_cast<DT>(wl) * t2 - static_cast<DT>(t1) * t1;
      }
      if (exactAll || !ExactMidpoint(job, stats::FinishValue(f, approx[i], 0.0), D, lo, res[i]))
        res[i] = StatExact(job, static_cast<long double>(D), scale2);
    });
  }
}

// Smallest and largest of x[from, to), no NaN among them.
void MinMax(const float* x, int32_t from, int32_t to, float& lo, float& hi) {
  __m128 vlo = _mm_set1_ps(x[from]), vhi = vlo;
  int32_t k = from;
  for (; k + 4 <= to; k += 4) {
    const __m128 v = _mm_loadu_ps(x + k);
    vlo = _mm_min_ps(vlo, v);
    vhi = _mm_max_ps(vhi, v);
  }
  float l[4], h[4];
  _mm_storeu_ps(l, vlo);
  _mm_storeu_ps(h, vhi);
  lo = std::min({l[0], l[1], l[2], l[3]});
  hi = std::max({h[0], h[1], h[2], h[3]});
  for (; k < to; ++k) lo = std::min(lo, x[k]), hi = std::max(hi, x[k]);
}

// A block of finite values on the grid 2^lo, centred where its values are
// close enough together. False: neither centred form fits.
bool StatCentred(const StatJob& job, const float* x, int32_t j0, int32_t j1, int lo, float* out) {
  const int32_t w = job.w;
  const double toInt = std::ldexp(1.0, -lo);
  float vlo, vhi;
  MinMax(x, j0 - w + 1, j1, vlo, vhi);
  const double half = (static_cast<double>(vhi) - vlo) * toInt / 2 + 2;  // bounds every |y|
  const double center = std::round((static_cast<double>(vhi) + vlo) * toInt / 2);
  if (half >= 0x1p30 || w * half * half >= 0x1p62) return false;
  if (static_cast<double>(w) * w * half * half < 0x1p62)
    StatRunCentered<int64_t>(job, x, j0, j1, lo, center, out);
  else
    StatRunCentered<i128>(job, x, j0, j1, lo, center, out);
  return true;
}

// The whole series on one 64-bit grid, block by block.
void StatOnGrid(const StatJob& job, const float* x, int32_t b, int32_t n, int lo, float* out) {
  const int32_t w = job.w;
  const int32_t step = BlockSize(*job.tuning, w);
  for (int32_t j0 = b + w - 1; j0 < n;) {
    const int32_t j1 = static_cast<int32_t>(std::min<int64_t>(n, int64_t{j0} + step));
    if (!StatCentred(job, x, j0, j1, lo, out)) StatRun<int64_t, false>(job, x, j0, j1, lo, out);
    j0 = j1;
  }
}

template <int L>
void StatWide(const StatJob& job, const float* x, int32_t j0, int32_t j1, int lo, float* out) {
  const int32_t w = job.w;
  const long double scale2 = std::ldexp(1.0L, 2 * lo);
  Wide<L> s1, s2;
  int32_t bad = 0;
  auto add = [&](float v, int sign) {
    if (!Finite(v)) {
      bad += sign;
      return;
    }
    const Split p = SplitOf(v, lo);
    s1.Add(sign * p.m, p.sh);
    s2.Add(sign * p.m * p.m, 2 * p.sh);
  };
  for (int32_t k = j0 - w + 1; k < j0; ++k) add(x[k], 1);
  // As on the grid: the checked double finish, the extended form only for
  // the bars it flags (a NaN approximation marks a non-finite window).
  const FinishArgs f = StatFinish(job, lo);
  double approx[kChunk];
  long double exact[kChunk];
  uint64_t flags[kChunk / 64];
  for (int32_t c0 = j0; c0 < j1; c0 += kChunk) {
    const int32_t count = std::min(kChunk, j1 - c0);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t j = c0 + i;
      add(x[j], 1);
      if (bad) {
        approx[i] = std::numeric_limits<double>::quiet_NaN();
      } else {
        Wide<L> D = s2.Times(static_cast<uint64_t>(w));
        D -= s1.Square();
        exact[i] = D.ToLong();
        approx[i] = static_cast<double>(exact[i]);
      }
      add(x[j - w + 1], -1);
    }
    float* o = out + c0;
    if (job.tuning->exactEverywhere) {
      for (int32_t i = 0; i < count; ++i)
        if (approx[i] == approx[i]) o[i] = StatExact(job, exact[i], scale2);
    } else if (stats::FinishChunk(job.tuning->isa, f, approx, nullptr, count, o, flags)) {
      ForEachFlag(flags, count, [&](int32_t i) {
        if (approx[i] == approx[i]) o[i] = StatExact(job, exact[i], scale2);
      });
    }
    for (int32_t i = 0; i < count; ++i)
      if (approx[i] != approx[i]) o[i] = StatNonFinite(job);
  }
}

void StatBlocks(const StatJob& job, const float* x, int32_t b, int32_t n, float* out) {
  const int32_t w = job.w;
  const int bits = BitsFor(w);
  const int32_t step = BlockSize(*job.tuning, w);
  for (int32_t j0 = b + w - 1; j0 < n;) {
    const int32_t j1 = static_cast<int32_t>(std::min<int64_t>(n, int64_t{j0} + step));
    // The exponents first (one vectorised pass); the lowest set bits only
    // where they do not settle it.
    const ExponentRange e = ScanExponents(x, j0 - w + 1, j1);
    if (e.emax < 255) {
      const int eLo = e.emin == 255 ? 0 : static_cast<int>(e.emin) - 150;
      if (StatCentred(job, x, j0, j1, eLo, out)) {
        j0 = j1;
        continue;
      }
    }
    const BlockGrid g = ScanBlock(x, j0 - w + 1, j1);
    const int span = g.hi - g.lo;
    if (!g.nonFinite && StatCentred(job, x, j0, j1, g.lo, out)) {
      // centred on the finer grid of the lowest set bits
    } else if (2 * span + bits <= 62) {
      if (g.nonFinite) StatRun<int64_t, true>(job, x, j0, j1, g.lo, out);
      else StatRun<int64_t, false>(job, x, j0, j1, g.lo, out);
    } else if (2 * span + 2 * bits <= 126) {
      if (g.nonFinite) StatRun<i128, true>(job, x, j0, j1, g.lo, out);
      else StatRun<i128, false>(job, x, j0, j1, g.lo, out);
    } else {
      const int need = 2 * span + 2 * bits + 2;
      if (need <= 192) StatWide<3>(job, x, j0, j1, g.lo, out);
      else if (need <= 256) StatWide<4>(job, x, j0, j1, g.lo, out);
      else if (need <= 384) StatWide<6>(job, x, j0, j1, g.lo, out);
      else StatWide<10>(job, x, j0, j1, g.lo, out);
    }
    j0 = j1;
  }
}

// ---- regression line ------------------------------------------------------

struct SlopeJob {
  int32_t w;
  bool forecast;
  long double half, denom;
  const Tuning* tuning;
};

// The definition's own extended form from the exact S1 and Q (units 2^lo).
float SlopeExact(const SlopeJob& job, long double s1, long double q, int lo) {
  const long double unit = std::ldexp(1.0L, lo);
  const long double s = SafeDiv(q * (unit / 2), job.denom);
  return static_cast<float>(job.forecast ? s1 * unit / job.w + s * job.half : s);
}

FinishArgs SlopeFinish(const SlopeJob& job, int lo) {
  const long double perQ = SafeDiv(std::ldexp(1.0L, lo - 1), job.denom);
  // a = Q, e = S1.
  if (!job.forecast) return {Finish::kScale, static_cast<double>(perQ), 0.0};
  return {Finish::kLine, static_cast<double>(perQ * job.half), static_cast<double>(std::ldexp(1.0L, lo) / job.w)};
}

// What the definition gives for a window holding NaN or infinities: their
// counts on either side of the window's middle settle it (finite values
// cannot change an infinite or NaN sum).
class NonFinite {
 public:
  NonFinite(const float* x, int32_t from, int32_t to) : from_(from) {
    const size_t len = static_cast<size_t>(to - from) + 1;
    pos_.assign(len, 0);
    neg_.assign(len, 0);
    nan_.assign(len, 0);
    for (int32_t k = from; k < to; ++k) {
      const size_t i = static_cast<size_t>(k - from);
      const float v = x[k];
      pos_[i + 1] = pos_[i] + (v == std::numeric_limits<float>::infinity());
      neg_[i + 1] = neg_[i] + (v == -std::numeric_limits<float>::infinity());
      nan_[i + 1] = nan_[i] + (v != v);
    }
  }
  bool Any(int32_t a, int32_t e) const { return Count(pos_, a, e) + Count(neg_, a, e) + Count(nan_, a, e) > 0; }
  // The window [j - w + 1, j].
  float Result(const SlopeJob& job, int32_t j) const {
    constexpr long double inf = std::numeric_limits<long double>::infinity();
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    const int32_t w = job.w, a = j - w + 1, e = j + 1;
    // Positions i < (w-1)/2 weigh negative, i > (w-1)/2 positive, the middle
    // one (odd w) zero: an infinity there gives NaN.
    const int32_t lowEnd = a + w / 2, highStart = a + (w + 1) / 2;
    const bool nanIn = Count(nan_, a, e) > 0;
    const int32_t pLow = Count(pos_, a, lowEnd), pHigh = Count(pos_, highStart, e);
    const int32_t nLow = Count(neg_, a, lowEnd), nHigh = Count(neg_, highStart, e);
    const bool midInf = lowEnd < highStart && (Count(pos_, lowEnd, highStart) + Count(neg_, lowEnd, highStart)) > 0;
    const int32_t pAll = Count(pos_, a, e), nAll = Count(neg_, a, e);
    long double sxk = 0;
    if (nanIn || midInf) sxk = nan;
    if (pHigh + nLow > 0) sxk += inf;
    if (pLow + nHigh > 0) sxk -= inf;
    long double s1 = nanIn ? nan : 0.0L;
    if (pAll > 0) s1 += inf;
    if (nAll > 0) s1 -= inf;
    const long double s = SafeDiv(sxk, job.denom);
    return static_cast<float>(job.forecast ? s1 / w + s * job.half : s);
  }

 private:
  int32_t Count(const std::vector<int32_t>& p, int32_t a, int32_t e) const {
    return p[static_cast<size_t>(e - from_)] - p[static_cast<size_t>(a - from_)];
  }
  int32_t from_;
  std::vector<int32_t> pos_, neg_, nan_;
};

// S1 = Σm, T = Σm·i with i the position in the window (0 oldest), in Acc
// (int64_t or i128) on the grid 2^lo.
template <typename Acc, bool kCheck>
void SlopeRun(const SlopeJob& job, const float* x, int32_t j0, int32_t j1, int lo, float* out) {
  const int32_t w = job.w;
  const double toInt = std::ldexp(1.0, -lo);
  auto scaled = [&](float v) -> int64_t {
    if constexpr (kCheck)
      if (!Finite(v)) return 0;
    return static_cast<int64_t>(static_cast<double>(v) * toInt);
  };
  Acc s1 = 0, t = 0;
  const int32_t a0 = j0 - w + 1;
  for (int32_t k = a0; k < j0; ++k) {
    const int64_t m = scaled(x[k]);
    t += static_cast<Acc>(m) * (k - a0);
    s1 += m;
  }
  const FinishArgs f = SlopeFinish(job, lo);
  double approxS1[kChunk], approxQ[kChunk];
  Acc exactS1[kChunk], exactQ[kChunk];
  uint64_t flags[kChunk / 64];
  for (int32_t c0 = j0; c0 < j1; c0 += kChunk) {
    const int32_t count = std::min(kChunk, j1 - c0);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t j = c0 + i;
      const int64_t m = scaled(x[j]);
      t += static_cast<Acc>(m) * (w - 1);
      s1 += m;
      const Acc q = 2 * t - static_cast<Acc>(w - 1) * s1;  // 2 Σ m (i - half)
      exactS1[i] = s1;
      exactQ[i] = q;
      approxS1[i] = ToDouble(s1);
      approxQ[i] = ToDouble(q);
      // Slide: drop the oldest (position 0), every other position moves down one.
      s1 -= scaled(x[j - w + 1]);
      t -= s1;
    }
    float* o = out + c0;
    if (job.tuning->exactEverywhere) {
      for (int32_t i = 0; i < count; ++i)
        o[i] = SlopeExact(job, static_cast<long double>(exactS1[i]), static_cast<long double>(exactQ[i]), lo);
    } else if (stats::FinishChunk(job.tuning->isa, f, approxQ, approxS1, count, o, flags)) {
      ForEachFlag(flags, count, [&](int32_t i) {
        o[i] = SlopeExact(job, static_cast<long double>(exactS1[i]), static_cast<long double>(exactQ[i]), lo);
      });
    }
  }
  if constexpr (kCheck) {
    const NonFinite nf(x, j0 - w + 1, j1);
    for (int32_t j = j0; j < j1; ++j)
      if (nf.Any(j - w + 1, j + 1)) out[j] = nf.Result(job, j);
  }
}

// Past 64 bits the definition's extended sums round, in their own order, and
// lose small values next to cancelling spikes; the exact wide sums keep them.
// Wherever the extended sums are exact the two agree bit for bit.
template <int L>
void SlopeWide(const SlopeJob& job, const float* x, int32_t j0, int32_t j1, int lo, float* out) {
  const int32_t w = job.w;
  Wide<L> s1, t;
  const int32_t a0 = j0 - w + 1;
  for (int32_t k = a0; k < j0; ++k) {
    const Split p = SplitOf(x[k], lo);
    t.Add(p.m * (k - a0), p.sh);
    s1.Add(p.m, p.sh);
  }
  for (int32_t j = j0; j < j1; ++j) {
    const Split p = SplitOf(x[j], lo);
    t.Add(p.m * (w - 1), p.sh);
    s1.Add(p.m, p.sh);
    Wide<L> q = t;
    q += t;
    q -= s1.Times(static_cast<uint64_t>(w - 1));
    out[j] = SlopeExact(job, s1.ToLong(), q.ToLong(), lo);
    const Split old = SplitOf(x[j - w + 1], lo);
    s1.Add(-old.m, old.sh);
    t -= s1;
  }
  const NonFinite nf(x, j0 - w + 1, j1);
  for (int32_t j = j0; j < j1; ++j)
    if (nf.Any(j - w + 1, j + 1)) out[j] = nf.Result(job, j);
}

void SlopeBlocks(const SlopeJob& job, const float* x, int32_t b, int32_t n, float* out) {
  const int32_t w = job.w;
  const int bits = BitsFor(w);
  const int32_t step = BlockSize(*job.tuning, w);
  for (int32_t j0 = b + w - 1; j0 < n;) {
    const int32_t j1 = static_cast<int32_t>(std::min<int64_t>(n, int64_t{j0} + step));
    const BlockGrid g = ScanBlock(x, j0 - w + 1, j1);
    const int span = g.hi - g.lo;
    const int need = span + 2 * bits + 2;  // |Q| < 2^need
    if (need <= 62) {
      if (g.nonFinite) SlopeRun<int64_t, true>(job, x, j0, j1, g.lo, out);
      else SlopeRun<int64_t, false>(job, x, j0, j1, g.lo, out);
    } else if (need <= 64) {
      if (g.nonFinite) SlopeRun<i128, true>(job, x, j0, j1, g.lo, out);
      else SlopeRun<i128, false>(job, x, j0, j1, g.lo, out);
    } else if (need <= 186) {
      SlopeWide<3>(job, x, j0, j1, g.lo, out);
    } else if (need <= 250) {
      SlopeWide<4>(job, x, j0, j1, g.lo, out);
    } else {
      SlopeWide<6>(job, x, j0, j1, g.lo, out);
    }
    j0 = j1;
  }
}

}  // namespace

namespace stats {

int32_t Statistic(const Tuning& t, Stat kind, const float* x, int32_t b, int32_t n, int64_t N, float* out,
                  const ExponentRange* known) {
  if (kind == Stat::kAvedev) return Avedev(x, b, n, N, out, known);
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  const StatJob job{kind, w, &t};
  if (!t.blocksOnly) {
    ExponentRange scanned;
    if (!known) scanned = ScanExponents(x, b, n);
    const Grid g = FindGrid(x, b, n, 2, BitsFor(w), known ? known : &scanned);
    if (g.ok) {
      StatOnGrid(job, x, b, n, g.lo, out);
      return b + w - 1;
    }
  }
  StatBlocks(job, x, b, n, out);
  return b + w - 1;
}

int32_t Slope(const Tuning& t, const float* x, int32_t b, int32_t n, int64_t N, bool forecast, float* out,
              const ExponentRange* known) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  const SlopeJob job{w, forecast, (w - 1) / 2.0L, (static_cast<long double>(w) * w * w - w) / 12.0L, &t};
  if (!t.blocksOnly) {
    ExponentRange scanned;
    if (!known) scanned = ScanExponents(x, b, n);
    const Grid g = FindGrid(x, b, n, 1, 2 * BitsFor(w) + 2, known ? known : &scanned);
    if (g.ok) {
      SlopeRun<int64_t, false>(job, x, b + w - 1, n, g.lo, out);
      return b + w - 1;
    }
  }
  SlopeBlocks(job, x, b, n, out);
  return b + w - 1;
}

}  // namespace stats

int32_t Statistic(Stat kind, const float* x, int32_t b, int32_t n, int64_t N, float* out,
                  const ExponentRange* known) {
  static const stats::Tuning usual;
  return stats::Statistic(usual, kind, x, b, n, N, out, known);
}

int32_t Slope(const float* x, int32_t b, int32_t n, int64_t N, bool forecast, float* out,
              const ExponentRange* known) {
  static const stats::Tuning usual;
  return stats::Slope(usual, x, b, n, N, forecast, out, known);
}

}  // namespace hx::fn
