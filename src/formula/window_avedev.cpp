#include "formula/formula_functions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "formula/window_common.h"

namespace hx::fn {

// ---- mean absolute deviation -------------------------------------------------
//
// Σ|x - m| over a window splits at the mean: with c and S the count and sum of
// the values at or below m, Σ|x - m| = (S_all - 2S) + (2c - N)·m. The values of
// a stretch are ranked once (sorted by value); per window c and S follow the
// mean along the ranks by a short walk, or from a Fenwick tree brought up to
// date only when the mean jumps far. On an integer grid (values k·2^lo) the
// sums are exact and the deviation at the exact mean is a ratio of integers;
// the direct definition's long double result lies within a proven distance
// of it, so the float both round to is the same unless a float rounding
// boundary lies that close, and then that one window runs the direct way.

namespace {

// The direct definition for the one window ending at j, operation for operation.
float DirectWindow(const float* x, int32_t j, int32_t w) {
  const long double wl = w;
  long double s1 = 0;
  for (int32_t k = j - w + 1; k <= j; ++k) s1 += static_cast<long double>(x[k]);
  const long double mean = s1 / wl;
  long double acc = 0;
  for (int32_t k = j - w + 1; k <= j; ++k) acc += std::fabs(x[k] - mean);
  return static_cast<float>(acc / wl);
}

inline bool Finite(float v) { return (std::bit_cast<uint32_t>(v) & 0x7F800000u) != 0x7F800000u; }

bool AllFinite(const float* x, int32_t from, int32_t to) {
  uint32_t bad = 0;
  for (int32_t k = from; k < to; ++k) bad |= (std::bit_cast<uint32_t>(x[k]) & 0x7F800000u) == 0x7F800000u;
  return bad == 0;
}

// A key that sorts as the values do (both zeros alike).
inline uint32_t SortKey(float v) {
  uint32_t u = std::bit_cast<uint32_t>(v);
  if (u == 0x80000000u) u = 0;
  return (u & 0x80000000u) ? ~u : u | 0x80000000u;
}

// What the extended-precision arithmetic leaves of a window with NaN or
// infinities in it: the absolute value of the NaN with the largest payload
// (quiet), or of the default NaN that inf - inf makes.
inline uint32_t NaNKey(float v) {
  const uint32_t u = std::bit_cast<uint32_t>(v);
  return (u & 0x7FFFFFu) ? (u & 0x7FFFFFu) | 0x400000u : 0x400000u;
}

struct Scratch {
  std::vector<uint64_t> keys, tmp;
  std::vector<int32_t> rank, cnt, pending, nanQueue;
  std::vector<int64_t> fenCount, scaled64, fenSum64;
  std::vector<__int128> scaled128, fenSum128;
  template <typename I>
  std::vector<I>& Scaled() {
    if constexpr (sizeof(I) == 8) return scaled64; else return scaled128;
  }
  template <typename I>
  std::vector<I>& FenSum() {
    if constexpr (sizeof(I) == 8) return fenSum64; else return fenSum128;
  }
};

Scratch& GetScratch() {
  thread_local Scratch s;
  return s;
}

// Sorts 64-bit words by their upper 32 bits (LSD radix, 11-bit digits).
void SortByHigh(std::vector<uint64_t>& a, std::vector<uint64_t>& tmp) {
  const size_t m = a.size();
  if (m < 512) {
    std::sort(a.begin(), a.end());
    return;
  }
  tmp.resize(m);
  constexpr int kShifts[] = {32, 43, 54};
  uint32_t hist[3][2048] = {};
  for (uint64_t v : a) {
    ++hist[0][(v >> 32) & 2047];
    ++hist[1][(v >> 43) & 2047];
    ++hist[2][(v >> 54) & 1023];
  }
  uint64_t* src = a.data();
  uint64_t* dst = tmp.data();
  for (int p = 0; p < 3; ++p) {
    uint32_t* h = hist[p];
    const uint64_t first = (src[0] >> kShifts[p]) & 2047;
    if (h[first] == m) continue;  // one digit throughout
    uint32_t sum = 0;
    for (int d = 0; d < 2048; ++d) {
      const uint32_t c = h[d];
      h[d] = sum;
      sum += c;
    }
    for (size_t i = 0; i < m; ++i) {
      const uint64_t v = src[i];
      dst[h[(v >> kShifts[p]) & 2047]++] = v;
    }
    std::swap(src, dst);
  }
  if (src != a.data()) std::memcpy(a.data(), src, m * sizeof(uint64_t));
}

// Lowest and highest set bit positions (value = k·2^lo, |value| < 2^hi) over
// the finite nonzero values of x[from, to).
bool BitSpan(const float* x, int32_t from, int32_t to, int& lo, int& hi) {
  lo = INT32_MAX;
  hi = INT32_MIN;
  for (int32_t k = from; k < to; ++k) {
    const uint32_t u = std::bit_cast<uint32_t>(x[k]) & 0x7FFFFFFFu;
    if (u == 0 || u >= 0x7F800000u) continue;
    const int e = static_cast<int>(u >> 23);
    const uint32_t m = e ? (u & 0x7FFFFFu) | 0x800000u : u;
    const int ee = e ? e : 1;
    lo = std::min(lo, ee - 150 + std::countr_zero(m));
    hi = std::max(hi, ee - 150 + static_cast<int>(std::bit_width(m)));
  }
  return lo != INT32_MAX;
}

template <typename I>
I ScaledExact(float v, int lo) {
  const uint32_t u = std::bit_cast<uint32_t>(v);
  const uint32_t a = u & 0x7FFFFFFFu;
  if (a == 0) return 0;
  const int e = static_cast<int>(a >> 23);
  const I m = static_cast<I>(e ? (a & 0x7FFFFFu) | 0x800000u : a);
  const int shift = (e ? e : 1) - 150 - lo;  // >= 0 on the grid
  const I r = shift >= 0 ? m << shift : m >> -shift;
  return (u & 0x80000000u) ? -r : r;
}

template <typename I>
I FloorDiv(I a, int64_t d) {
  I q = a / d;
  if (q * d != a && a < 0) --q;
  return q;
}

// The mean deviation 2^lo·(A + K·R/N)/N from the split at T (T·2^lo <=
// mean < (T+1)·2^lo, R = S - T·N in [0, N)): A = Σ|X - T|, K = count at or
// below T - count above. exact: the window's sum S fits 64 bits, so the
// definition's result is to be reproduced: false where its own rounding
// could put it on the other side of a float rounding boundary.
inline bool FromSplit(double a, int64_t K, int64_t R, double sum, int32_t w, double invW, double scale, bool exact,
                      float& f) {
  const double c = static_cast<double>(K * R) * invW;
  const double r = (a + c) * scale;
  f = static_cast<float>(r);
  if (!exact) return true;
  // r is within a few double roundings of the exact value at the exact
  // mean; the definition's mean is the exact one rounded once (moving the
  // sum by at most |K|·|mean|·2^-64), and its sum of N deviations and
  // division are within (N + 1) long double roundings.
  const double meanShift = std::fabs(sum) * scale * std::fabs(static_cast<double>(K)) * invW;
  const double tol = 0x1p-49 * (a + std::fabs(c)) * scale + (w + 2) * 0x1p-64 * r + 0x1p-51 * r + 0x1p-63 * meanShift;
  return static_cast<float>(r - tol) == static_cast<float>(r + tol);
}

// Short windows on a grid narrow enough for doubles, without NaN or
// infinities: the split at T scanned window by window beats ranking.
void ShortWindows(const float* x, int32_t j0, int32_t j1, int32_t w, int lo, float* out) {
  const double toInt = std::ldexp(1.0, -lo), fromInt = std::ldexp(1.0, lo);
  const double invW = 1.0 / w, scale = std::ldexp(invW, lo);
  auto scaled = [&](float v) { return static_cast<int64_t>(static_cast<double>(v) * toInt); };
  int64_t sum = 0;
  for (int32_t k = j0 - w + 1; k < j0; ++k) sum += scaled(x[k]);
  for (int32_t j = j0; j < j1; ++j) {
    sum += scaled(x[j]);
    // floor(S/N) from the double quotient (S is exact in a double here),
    // corrected by one where it rounded across a whole number.
    int64_t T = static_cast<int64_t>(std::floor(static_cast<double>(sum) * invW));
    T -= T * w > sum;
    T += (T + 1) * w <= sum;
    const double t = static_cast<double>(T) * fromInt;
    // Exact: every term and partial sum is a multiple of 2^lo below 2^53 of them.
    const __m128d tv = _mm_set1_pd(t), zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    __m128d a01 = zero, a23 = zero, c01 = zero, c23 = zero;
    const float* v = x + j - w + 1;
    int32_t k = 0;
    auto two = [&](int32_t at) {
      return _mm_sub_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + at)))), tv);
    };
    for (; k + 4 <= w; k += 4) {
      const __m128d d01 = two(k), d23 = two(k + 2);
      a01 = _mm_add_pd(a01, _mm_and_pd(d01, magnitude));
      a23 = _mm_add_pd(a23, _mm_and_pd(d23, magnitude));
      c01 = _mm_add_pd(c01, _mm_and_pd(_mm_cmple_pd(d01, zero), one));
      c23 = _mm_add_pd(c23, _mm_and_pd(_mm_cmple_pd(d23, zero), one));
    }
    for (; k < w; ++k) {
      const __m128d d = _mm_sub_sd(_mm_set_sd(static_cast<double>(v[k])), tv);
      a01 = _mm_add_sd(a01, _mm_and_pd(d, magnitude));
      c01 = _mm_add_sd(c01, _mm_and_pd(_mm_cmple_sd(d, zero), one));
    }
    a01 = _mm_add_pd(a01, a23);
    c01 = _mm_add_pd(c01, c23);
    const double a0 = _mm_cvtsd_f64(a01), a1 = _mm_cvtsd_f64(_mm_unpackhi_pd(a01, a01));
    const double c0 = _mm_cvtsd_f64(c01), c1 = _mm_cvtsd_f64(_mm_unpackhi_pd(c01, c01));
    const double a = (a0 + a1) * toInt;
    if (a == 0) {
      out[j] = 0.0f;
    } else {
      const int64_t K = 2 * static_cast<int64_t>(c0 + c1) - w;
      const int64_t R = sum - T * w;
      float f;
      out[j] = FromSplit(a, K, R, static_cast<double>(sum), w, invW, scale, true, f) ? f : DirectWindow(x, j, w);
    }
    sum -= scaled(x[j - w + 1]);
  }
}

// Windows of w ending at bars [j0, j1) of x, all of whose finite values lie on
// the grid 2^lo with integer sums that fit I. exactMean: the sums fit 64 bits,
// so the direct definition's mean is exact up to its one division and its
// result can be reproduced bit for bit.
template <typename I, bool exactMean>
void Windows(const float* x, int32_t j0, int32_t j1, int32_t w, int lo, float* out) {
  Scratch& s = GetScratch();
  const int32_t from = j0 - w + 1;
  const int32_t m = j1 - from;
  const double invW = 1.0 / w;
  const double scale = std::ldexp(invW, lo);

  // Rank the finite values.
  s.keys.resize(static_cast<size_t>(m));
  size_t finite = 0;
  for (int32_t i = 0; i < m; ++i) {
    const float v = x[from + i];
    s.keys[finite] = static_cast<uint64_t>(SortKey(v)) << 32 | static_cast<uint32_t>(i);
    finite += Finite(v);
  }
  s.keys.resize(finite);
  SortByHigh(s.keys, s.tmp);
  s.rank.assign(static_cast<size_t>(m), -1);
  s.Scaled<I>().resize(finite);
  I* X = s.Scaled<I>().data();
  int32_t D = 0;
  uint32_t last = 0;
  for (size_t i = 0; i < s.keys.size(); ++i) {
    const uint32_t key = static_cast<uint32_t>(s.keys[i] >> 32);
    const int32_t at = static_cast<int32_t>(static_cast<uint32_t>(s.keys[i]));
    if (D == 0 || key != last) {
      X[D] = ScaledExact<I>(x[from + at], lo);
      ++D;
      last = key;
    }
    s.rank[static_cast<size_t>(at)] = D - 1;
  }
  const int32_t* rank = s.rank.data();
  s.cnt.assign(static_cast<size_t>(D), 0);
  int32_t* cnt = s.cnt.data();

  // Fenwick tree over ranks (1-based), kept up to date lazily: the changes
  // since it was last used are logged until replaying them would cost more
  // than building it afresh.
  s.fenCount.assign(static_cast<size_t>(D) + 1, 0);
  s.FenSum<I>().assign(static_cast<size_t>(D) + 1, 0);
  int64_t* fc = s.fenCount.data();
  I* fs = s.FenSum<I>().data();
  s.pending.clear();
  bool rebuild = false;
  const size_t replayLimit = static_cast<size_t>(D) / (BitsFor(D) + 1) + 16;
  auto note = [&](int32_t r, int32_t sign) {
    if (rebuild) return;
    if (s.pending.size() >= replayLimit) {
      rebuild = true;
      s.pending.clear();
      return;
    }
    s.pending.push_back(sign > 0 ? r + 1 : -(r + 1));
  };
  auto sync = [&] {
    if (rebuild) {
      for (int32_t i = 1; i <= D; ++i) {
        fc[i] = cnt[i - 1];
        fs[i] = static_cast<I>(cnt[i - 1]) * X[i - 1];
      }
      for (int32_t i = 1; i <= D; ++i) {
        const int32_t p = i + (i & -i);
        if (p <= D) {
          fc[p] += fc[i];
          fs[p] += fs[i];
        }
      }
      rebuild = false;
    } else {
      for (int32_t e : s.pending) {
        const int32_t r = e > 0 ? e : -e;
        const int64_t sign = e > 0 ? 1 : -1;
        const I v = sign > 0 ? X[r - 1] : -X[r - 1];
        for (int32_t i = r; i <= D; i += i & -i) {
          fc[i] += sign;
          fs[i] += v;
        }
      }
    }
    s.pending.clear();
  };

  // The window state: count and sum of all finite values, and of those at
  // ranks below rT (the values <= T).
  I sum = 0, sumLe = 0;
  int64_t countLe = 0;
  int32_t rT = 0;
  int32_t bad = 0;  // NaN and infinities in the window
  // Positions of the NaN and infinities by falling NaN key, for a window's NaN.
  s.nanQueue.clear();
  size_t nanHead = 0;

  auto add = [&](int32_t k) {
    const int32_t r = rank[k - from];
    if (r < 0) {
      ++bad;
      const uint32_t key = NaNKey(x[k]);
      while (s.nanQueue.size() > nanHead && NaNKey(x[s.nanQueue.back()]) <= key) s.nanQueue.pop_back();
      s.nanQueue.push_back(k);
      return;
    }
    ++cnt[r];
    sum += X[r];
    if (r < rT) {
      ++countLe;
      sumLe += X[r];
    }
    note(r, 1);
  };
  auto remove = [&](int32_t k) {
    const int32_t r = rank[k - from];
    if (r < 0) {
      --bad;
      if (s.nanQueue.size() > nanHead && s.nanQueue[nanHead] == k) ++nanHead;
      return;
    }
    --cnt[r];
    sum -= X[r];
    if (r < rT) {
      --countLe;
      sumLe -= X[r];
    }
    note(r, -1);
  };
  // Moves rT to the first rank above T.
  auto follow = [&](I T) {
    constexpr int kWalk = 48;
    int steps = 0;
    while (rT < D && X[rT] <= T) {
      if (++steps > kWalk) goto far;
      countLe += cnt[rT];
      sumLe += static_cast<I>(cnt[rT]) * X[rT];
      ++rT;
    }
    while (rT > 0 && X[rT - 1] > T) {
      if (++steps > kWalk) goto far;
      --rT;
      countLe -= cnt[rT];
      sumLe -= static_cast<I>(cnt[rT]) * X[rT];
    }
    return;
  far:
    rT = static_cast<int32_t>(std::upper_bound(X, X + D, T) - X);
    sync();
    countLe = 0;
    sumLe = 0;
    for (int32_t i = rT; i > 0; i -= i & -i) {
      countLe += fc[i];
      sumLe += fs[i];
    }
  };

  for (int32_t k = from; k < j0; ++k) add(k);
  for (int32_t j = j0; j < j1; ++j) {
    add(j);
    if (bad > 0) {
      const uint32_t key = NaNKey(x[s.nanQueue[nanHead]]);
      out[j] = std::bit_cast<float>(0x7F800000u | key);
    } else {
      const I T = FloorDiv<I>(sum, w);
      follow(T);
      // Split at T (T·2^lo <= mean < (T+1)·2^lo), R = S - T·N in [0, N):
      // Σ|x - mean| = 2^lo·(A + K·R/N) with A = Σ|X - T| and K = count at or
      // below T - count above.
      const int64_t K = 2 * countLe - w;
      const I A = ((sum - sumLe) - sumLe) - T * static_cast<I>(w - 2 * countLe);
      if (A == 0) {  // all values equal: no deviation, exactly
        out[j] = 0.0f;
        remove(j - w + 1);
        continue;
      }
      const int64_t R = static_cast<int64_t>(sum - T * w);
      const double a = static_cast<double>(A);
      float f;
      out[j] = FromSplit(a, K, R, static_cast<double>(sum), w, invW, scale, exactMean, f) ? f : DirectWindow(x, j, w);
    }
    remove(j - w + 1);
  }
}

// A stretch whose windows hold huge and tiny values side by side, more than
// 124 bits apart: in levels from the top. Values cut to a grid 124 bits below
// the largest (less the window's growth) give every window holding a value
// within 70 bits of the top its deviation far inside a float ulp (its
// deviation is at least about 2^-25 of that value, unless all are equal,
// which the cut keeps equal). The other windows hold only values below that:
// with the larger values set aside, the next level sees a narrower span.
void WideStretch(const float* x, int32_t a, int32_t e, int32_t w, float* out) {
  thread_local std::vector<float> vals, cut, top, result;
  const int32_t from = a - w + 1, m = e - from;
  const int bits = BitsFor(w);
  auto topBit = [](float v) {  // |v| < 2^topBit for a finite v, at least -125
    return static_cast<int>(std::max<uint32_t>(1u, (std::bit_cast<uint32_t>(v) & 0x7FFFFFFFu) >> 23)) - 126;
  };
  vals.assign(x + from, x + e);
  // The highest top bit in each window (NaN and infinities left out).
  cut.resize(static_cast<size_t>(m));
  top.resize(static_cast<size_t>(m));
  for (int32_t k = 0; k < m; ++k) cut[static_cast<size_t>(k)] = Finite(vals[k]) ? static_cast<float>(topBit(vals[k])) : -1000.0f;
  Extreme(cut.data(), 0, m, w, true, top.data());
  result.resize(static_cast<size_t>(m));
  int ceiling = INT32_MAX;  // the windows with tops below it are still to do
  for (;;) {
    int lo, hi;
    if (!BitSpan(vals.data(), 0, m, lo, hi)) lo = hi = 0;
    const bool last = hi - lo + bits <= 124;
    const int grid = last ? lo : hi - 124 + bits;
    const int floorBit = last ? INT32_MIN : hi - 70 + 2 * bits;
    const float* v = vals.data();
    if (!last) {
      for (int32_t k = 0; k < m; ++k) {
        const float f = vals[static_cast<size_t>(k)];
        cut[static_cast<size_t>(k)] =
            Finite(f) ? static_cast<float>(std::ldexp(std::trunc(std::ldexp(static_cast<double>(f), -grid)), grid)) : f;
      }
      v = cut.data();
    }
    Windows<__int128, false>(v, w - 1, m, w, grid, result.data());
    for (int32_t j = w - 1; j < m; ++j) {
      const int t = static_cast<int>(top[static_cast<size_t>(j)]);
      if (t >= floorBit && t < ceiling) out[from + j] = result[static_cast<size_t>(j)];
    }
    if (last) break;
    ceiling = floorBit;
    for (float& f : vals)
      if (Finite(f) && topBit(f) >= floorBit) f = 0.0f;
  }
}

// Values spanning more than 124 bits: shorter stretches of windows ranked on
// their own grids, in levels where even that is too wide.
void WideWindows(const float* x, int32_t j0, int32_t j1, int32_t w, float* out) {
  const int32_t step = std::max<int32_t>(w, 1024);
  for (int32_t a = j0; a < j1; a += step) {
    const int32_t e = std::min(j1, a + step);
    int lo, hi;
    if (!BitSpan(x, a - w + 1, e, lo, hi)) lo = hi = 0;
    if (hi - lo + BitsFor(w) <= 62)
      Windows<int64_t, true>(x, a, e, w, lo, out);
    else if (hi - lo + BitsFor(w) <= 124)
      Windows<__int128, false>(x, a, e, w, lo, out);
    else
      WideStretch(x, a, e, w, out);
  }
}

}  // namespace

int32_t Avedev(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange*) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  const int32_t j0 = b + w - 1;
  if (w <= 6) {  // a handful of values: the definition itself is cheapest
    for (int32_t j = j0; j < n; ++j) out[j] = DirectWindow(x, j, w);
    return j0;
  }
  int lo, hi;
  if (!BitSpan(x, b, n, lo, hi)) lo = hi = 0;  // only zeros, NaN and infinities
  const int span = hi - lo + BitsFor(w);
  // Stretches of windows ranked apart keep the sort and the tree in cache.
  const int32_t step = std::max<int32_t>(4096, 4 * w);
  for (int32_t a = j0; a < n; a += step) {
    const int32_t e = a + std::min(step, n - a);
    if (span <= 52 && w <= 48 && AllFinite(x, a - w + 1, e))
      ShortWindows(x, a, e, w, lo, out);
    else if (span <= 62)
      Windows<int64_t, true>(x, a, e, w, lo, out);
    else if (span <= 124)
      Windows<__int128, false>(x, a, e, w, lo, out);
    else
      WideWindows(x, a, e, w, out);
  }
  return j0;
}

}  // namespace hx::fn
