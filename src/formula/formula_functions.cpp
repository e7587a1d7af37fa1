/*
 * Numeric kernels behind the formula functions, plus helpers that turn float arguments into counts
 * and integers and that measure a series' exponent range. Each kernel reads its inputs from the
 * first valid bar b up to the bar count n. It writes out for every bar from the index it returns
 * through n-1, and returns kNone when no bar gets a value; the evaluator's Make keeps the buffer
 * only for a return inside 0..n-1. ScanExponents chooses an AVX2 or a baseline build of one loop
 * body at run time. ZIG, PEAK and TROUGH share a single turning-point walk.
 */
#include "formula/formula_functions.h"

#include "formula/window_common.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace hx::fn {

// Adding 0.1 lets a count computed as slightly under a whole number still reach it. NaN and values
// beyond the int32 range clamp to its ends. Example: 4.95 gives 5, 4.85 gives 4 and -0.5 gives -1.
int64_t CountOf(double v) {
  // A negative count stays negative (COUNT(X,-1) has no values) rather than
  // truncating up to 0, which would turn it into a running count.
  const double d = v + 0.1 < 0 ? std::floor(v + 0.1) : std::trunc(v + 0.1);
  if (std::isnan(d)) return INT32_MIN;
  if (d > 2147483647.0) return INT32_MAX;
  if (d < -2147483648.0) return INT32_MIN;
  return static_cast<int64_t>(d);
}

// The largest and the smallest non-zero magnitude decide the range, and as
// bit patterns they order like the values: emax is the exponent of the largest
// pattern (NaN and infinities above all), emin that of the smallest non-zero
// one (subnormals count as exponent 1). Under (u - 1) & 0x7FFFFFFF a zero
// becomes 0x7FFFFFFF, a NaN pattern whose exponent 255 also means "nothing
// seen", so the minimum runs without a branch and vectorises.
namespace {
[[gnu::always_inline]] inline ExponentRange ScanBody(const float* x, int32_t from, int32_t to) {
  ExponentRange r;
  // An empty range returns a default-constructed ExponentRange.
  if (from >= to) return r;
  // Both patterns stay below 2^31: signed comparisons, which SSE2 has.
  int32_t hi = 0, lo = INT32_MAX;
  for (int32_t k = from; k < to; ++k) {
    int32_t a;
    __builtin_memcpy(&a, x + k, 4);
    // Clearing the sign bit makes x and -x count alike.
    a &= INT32_MAX;
    hi = a > hi ? a : hi;
    const int32_t m = (a - 1) & INT32_MAX;
    lo = m < lo ? m : lo;
  }
  r.emax = static_cast<uint32_t>(hi) >> 23;
  // Adding 1 undoes the earlier minus one. The unsigned cast keeps 0x7FFFFFFF + 1 defined, and
  // when every value is zero the result is 256, which clamps to 255. Example: 1.0f and 0.25f give
  // emax 127 and emin 125.
  r.emin = std::min(std::max((static_cast<uint32_t>(lo) + 1) >> 23, 1u), 255u);
  return r;
}
}  // namespace

namespace paths {
ExponentRange ScanExponentsBaseline(const float* x, int32_t from, int32_t to) { return ScanBody(x, from, to); }
// The same inlined body compiled for AVX2, so both paths give identical results; it is only called
// when HaveWide is true.
[[gnu::target("avx2")]] ExponentRange ScanExponentsWide(const float* x, int32_t from, int32_t to) {
  return ScanBody(x, from, to);
}
bool HaveWide() {
  // The CPU is probed once; C++ makes the initialisation of this static thread-safe.
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
}  // namespace paths

ExponentRange ScanExponents(const float* x, int32_t from, int32_t to) {
  return paths::HaveWide() ? paths::ScanExponentsWide(x, from, to) : paths::ScanExponentsBaseline(x, from, to);
}

// NaN becomes 0 and values beyond ±4e18 clamp there, which keeps the cast inside the int64 range;
// other values truncate toward zero.
int64_t TruncInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 4.0e18) return 4000000000000000000LL;
  if (v <= -4.0e18) return -4000000000000000000LL;
  return static_cast<int64_t>(v);
}

// ---- counts and references ------------------------------------------------

int32_t Count(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || b >= n) return kNone;
  // An N of 0 means a running count from b.
  if (N == 0) {
    int32_t c = 0;
    for (int32_t j = b; j < n; ++j) {
      c += Truth(x[j]);
      out[j] = static_cast<float>(c);
    }
    return b;
  }
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  int32_t c = 0;
  // The first w-1 bars prime the sum; each later step adds the newest bar and removes the oldest.
  // Example with N=3 and b=0: out[2] counts x[0..2] and out[3] counts x[1..3].
  for (int32_t k = b; k < b + w - 1; ++k) c += Truth(x[k]);
  for (int32_t j = b + w - 1; j < n; ++j) {
    c += Truth(x[j]);
    out[j] = static_cast<float>(c);
    c -= Truth(x[j - w + 1]);
  }
  return b + w - 1;
}



int32_t CountSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  // Prefix sums of the truth values from b turn each window's count into one subtraction;
  // WindowStart gives the first bar of bar j's window from nser.
  std::vector<int32_t> prefix(static_cast<size_t>(n - b) + 1, 0);
  for (int32_t k = b; k < n; ++k) prefix[static_cast<size_t>(k - b + 1)] = prefix[static_cast<size_t>(k - b)] + Truth(x[k]);
  for (int32_t j = b; j < n; ++j) {
    const int32_t s = WindowStart(nser, b, j);
    out[j] = static_cast<float>(prefix[static_cast<size_t>(j - b + 1)] - prefix[static_cast<size_t>(s - b)]);
  }
  return b;
}

int32_t Ref(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  // The shift must leave at least one bar. With b=2, n=10 and N=3, out starts at 5, with out[5] =
  // x[2].
  if (b < 0 || N < 0 || N >= static_cast<int64_t>(n) - b) return kNone;
  const int32_t k = static_cast<int32_t>(N);
  for (int32_t j = b + k; j < n; ++j) out[j] = x[j - k];
  return b + k;
}

// A negative count would read later bars; such a bar gets no value.
int32_t RefSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  // The count at bar b sets the earliest bar that can have a value.
  const int64_t nb = CountOf(nser[b]);
  if (nb < 0 || nb >= static_cast<int64_t>(n) - b) return kNone;
  int64_t first = b + nb;
  for (int64_t j = first; j < n; ++j) {
    const int64_t k = CountOf(nser[j]);
    if (k < 0) {
      // first only ever rises, moving past each bar that gets no value, so every bar from the
      // returned index onward has been written.
      first = std::max(first, j + 1);
    } else if (j - k >= b) {
      out[j] = x[j - k];
    } else {
      // Here b + k lies past j, so this bar also falls before the returned index.
      first = std::max(first, b + k);
    }
  }
  return first < n ? static_cast<int32_t>(first) : kNone;
}

// ---- bar counting ----------------------------------------------------------------

int32_t BarsCount(const float*, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  // x is ignored: the count is 1 at b and grows by one per bar.
  for (int32_t j = b; j < n; ++j) out[j] = static_cast<float>(j - b + 1);
  return b;
}

int32_t BarsSince(const float* x, int32_t b, int32_t n, float* out) {
  if (b < 0) return kNone;
  int32_t f = b;
  while (f < n && !Truth(x[f])) ++f;
  if (f >= n) return kNone;
  for (int32_t j = f; j < n; ++j) out[j] = static_cast<float>(j - f);
  return f;
}

int32_t BarsLast(const float* x, int32_t b, int32_t n, float* out) {
  if (b < 0) return kNone;
  int32_t f = b;
  while (f < n && !Truth(x[f])) ++f;
  if (f >= n) return kNone;
  int32_t last = f;
  for (int32_t j = f; j < n; ++j) {
    // Each true bar resets the distance to 0.
    if (Truth(x[j])) last = j;
    out[j] = static_cast<float>(j - last);
  }
  return f;
}

// Bars are processed from the last one backwards; processing stops at the
// first bar whose sum cannot reach the threshold before b.
int32_t SumBars(const float* x, const float* a, bool aIsSeries, float aNumber, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  for (int32_t j = n - 1; j >= b; --j) {
    // The threshold varies per bar when a is a series; long double keeps a long backward sum from
    // drifting.
    const long double target = aIsSeries ? a[j] : aNumber;
    long double sum = 0;
    int32_t k = j;
    bool reached = false;
    for (; k >= b; --k) {
      sum += x[k];
      if (sum >= target) {
        reached = true;
        break;
      }
    }
    // Bars j+1 onward are all written; bar j and every earlier bar get no value.
    if (!reached) return j + 1 < n ? j + 1 : kNone;
    // Example: with x = 1, 2, 3 and a threshold of 4 at bar 2, the sum is 3 and then 5, so out[2]
    // is 1.
    out[j] = static_cast<float>(j - k);
  }
  return b;
}

int32_t Filter(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || b >= n || N < 0) return kNone;
  for (int32_t j = b; j < n;) {
    if (x[j] >= 1.0f) {  // trunc(x) >= 1
      out[j] = 1.0f;
      // A signal blanks the next N bars. Example with N=2 and x = 1, 1, 1, 1: out is 1, 0, 0, 1.
      const int64_t end = std::min<int64_t>(n, static_cast<int64_t>(j) + 1 + N);
      for (int64_t k = j + 1; k < end; ++k) out[k] = 0.0f;
      j = static_cast<int32_t>(end);
    } else {
      out[j++] = 0.0f;
    }
  }
  return b;
}

int32_t Backset(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  // Every bar from b starts at 0, so any bar no window covers reads 0.
  for (int32_t j = b; j < n; ++j) out[j] = 0.0f;
  // Walking back from the newest, each true bar marks its window; a bar
  // already marked by a later window needs no second pass.
  int32_t markedFrom = n;
  // A true bar fewer than w-1 bars after b is ignored, because its window would start before b.
  // Example with w=3 and bars 8 and 9 true: bar 9 marks 7..9, then bar 8 marks only bar 6.
  for (int32_t j = n - 1; j >= b + w - 1; --j) {
    if (!Truth(x[j])) continue;
    const int32_t from = j - w + 1;
    for (int32_t k = std::min(j, markedFrom - 1); k >= from; --k) out[k] = 1.0f;
    markedFrom = std::min(markedFrom, from);
  }
  return b;
}

int32_t BacksetSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  // The same marking as Backset, but each window's start comes from WindowStart instead of a fixed
  // width.
  for (int32_t j = b; j < n; ++j) out[j] = 0.0f;
  int32_t markedFrom = n;
  for (int32_t j = n - 1; j >= b; --j) {
    if (!Truth(x[j])) continue;
    const int32_t from = WindowStart(nser, b, j);
    for (int32_t k = std::min(j, markedFrom - 1); k >= from; --k) out[k] = 1.0f;
    markedFrom = std::min(markedFrom, from);
  }
  return b;
}

// ---- crossing ----------------------------------------------------------------------

int32_t Cross(const float* a, const float* c, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  // Bar b has no earlier bar to cross from.
  out[b] = 0.0f;
  for (int32_t j = b + 1; j < n; ++j) out[j] = a[j - 1] < c[j - 1] && a[j] >= c[j] ? 1.0f : 0.0f;
  return b;
}

int32_t LongCross(const float* a, const float* c, const float* nser, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  out[b] = 0.0f;
  // below: length of the run of bars ending at j-1 with a < c (from b).
  int64_t below = a[b] < c[b] ? 1 : 0;
  for (int32_t j = b + 1; j < n; ++j) {
    const int64_t N = CountOf(nser[j]);
    bool hit = false;
    // A count of zero or less never gives a cross.
    if (N > 0 && a[j - 1] < c[j - 1] && a[j] >= c[j]) {
      // The window is clamped at b, and a hit needs every bar from `from` to j-1 to be below.
      // Example with N=3 at j=10: bars 7, 8 and 9 must all have had a < c.
      const int64_t from = std::max<int64_t>(b, static_cast<int64_t>(j) - N);
      hit = below >= j - from;
    }
    out[j] = hit ? 1.0f : 0.0f;
    // The run is updated after the test, so it still ends at j-1 while bar j is being tested.
    below = a[j] < c[j] ? below + 1 : 0;
  }
  return b;
}

// ---- zig-zag -------------------------------------------------------------------------

namespace {

struct Pivot {
  int32_t index;
  float value;
};

// Walks the turning points; `onPivot(pivot, isPeak)` for each, in time order.
// Returns the last pivot (the final one included).
template <typename OnPivot>
void WalkZig(const float* v, int32_t b, int32_t n, float t, OnPivot onPivot) {
  // Until a direction is decided, the walk tracks the extremes since b and takes the latest new
  // high or low as the candidate. Once the move away from v[b] exceeds t times v[b], the last
  // direction seen is kept.
  float minV = v[b], maxV = v[b];
  const float p0 = v[b];
  int dir = 0;  // 0 undecided, -1 down, 1 up
  bool decided = false;
  Pivot cand{b, v[b]};
  for (int32_t i = b + 1; i < n; ++i) {
    const float val = v[i];
    if (!decided) {
      if (val < minV) {
        minV = val;
        dir = -1;
        cand = {i, val};
      }
      if (val > maxV) {
        maxV = val;
        dir = 1;
        cand = {i, val};
      }
      if ((val - p0) / p0 > t || (p0 - val) / p0 > t) decided = true;
      continue;
    }
    if (dir < 0) {
      if (val < minV) {
        minV = val;
        cand = {i, val};
      } else if ((val - minV) / minV > t) {
        onPivot(cand, false);
        dir = 1;
        maxV = val;
        cand = {i, val};
      }
    } else {
      if (val > maxV) {
        maxV = val;
        cand = {i, val};
      } else if ((maxV - val) / maxV > t) {
        onPivot(cand, true);
        dir = -1;
        minV = val;
        cand = {i, val};
      }
    }
  }
  // The last candidate has no reversal to confirm it, yet it is still reported, so later bars can
  // change the final pivot.
  if (dir != 0 && cand.index > b) onPivot(Pivot{cand.index, dir < 0 ? minV : maxV}, dir > 0);
}

}  // namespace

int32_t Zig(const float* v, int32_t b, int32_t n, float percent, float* out) {
  if (b < 0 || b >= n || !(percent > 0)) return kNone;
  // percent is given in per cent, so 5 means a 5% reversal; a NaN or non-positive percent gives no
  // values.
  const float t = percent * 0.01f;
  Pivot last{b, v[b]};
  out[b] = v[b];
  // Fills the bars between two pivots by straight-line interpolation. Example from (0, 10) to (4,
  // 14): out[2] is 12.
  auto line = [&](Pivot to) {
    const int32_t span = to.index - last.index;
    for (int32_t i = last.index + 1; i < to.index; ++i)
      out[i] = last.value + (to.value - last.value) * static_cast<float>(i - last.index) / static_cast<float>(span);
    out[to.index] = to.value;
    last = to;
  };
  WalkZig(v, b, n, t, [&](Pivot p, bool) {
    if (p.index > last.index) line(p);
  });
  // Bars after the last pivot run straight to the last bar's own value.
  if (last.index < n - 1) line(Pivot{n - 1, v[n - 1]});
  return b;
}

int32_t Turns(const float* v, int32_t b, int32_t n, float percent, int64_t M, TurnKind kind, float* out) {
  if (b < 0 || b >= n || !(percent > 0) || M < 1) return kNone;
  const bool peaks = kind == TurnKind::kPeak || kind == TurnKind::kPeakBars;
  const bool bars = kind == TurnKind::kPeakBars || kind == TurnKind::kTroughBars;
  std::vector<Pivot> list;
  WalkZig(v, b, n, percent * 0.01f, [&](Pivot p, bool isPeak) {
    if (isPeak == peaks) list.push_back(p);
  });
  if (static_cast<int64_t>(list.size()) < M) return kNone;
  const size_t m = static_cast<size_t>(M);
  // From the M-th pivot on, each bar up to the next pivot takes the pivot M-1 turns back, with M=1
  // being the latest. Example with M=2 and peaks at 5, 12 and 20: bars 12..19 use the peak at 5,
  // and bars 20 onward use the peak at 12.
  for (size_t i = m - 1; i < list.size(); ++i) {
    const Pivot& ref = list[i - m + 1];
    const int32_t end = i + 1 < list.size() ? list[i + 1].index : n;
    // For the bars kinds, the value is the distance in bars from that pivot.
    for (int32_t j = list[i].index; j < end; ++j) out[j] = bars ? static_cast<float>(j - ref.index) : ref.value;
  }
  return list[m - 1].index;
}

// ---- parabolic stop --------------------------------------------------------------------

int32_t Sar(const float* high, const float* low, const float* close, int32_t n, float stepPercent,
            float limitPercent, bool turns, float* out) {
  // b is not used. The stop is seeded from bars 0..10, so at least 11 bars are needed, and the
  // first value is at bar 10.
  if (n <= 10) return kNone;
  const float step = stepPercent * 0.01f, limit = limitPercent * 0.01f;
  float ll = low[0], hh = high[0];
  for (int32_t i = 1; i <= 10; ++i) {
    ll = std::min(ll, low[i]);
    hh = std::max(hh, high[i]);
  }
  // The starting direction compares how far close[9] sits above the seed low with how far
  // close[10] sits below the seed high.
  bool rising = close[9] - ll > hh - close[10];
  float sar, ep;
  if (rising) {
    sar = ll;
    ep = std::max(high[0], high[1]);
  } else {
    sar = hh;
    ep = hh;
  }
  // step and limit are in per cent: 2 and 20 give an acceleration that starts at 0.02 and is
  // capped at 0.2.
  float af = step;
  out[10] = turns ? (rising ? 1.0f : -1.0f) : sar;
  for (int32_t j = 11; j < n; ++j) {
    float turn = 0.0f;
    if (rising) {
      // Price crossing the stop flips the direction: the stop jumps to the extreme of the finished
      // trend, and the acceleration restarts.
      if (sar > low[j]) {
        rising = false;
        sar = ep;
        ep = low[j];
        af = step;
        turn = -1.0f;
      } else {
        if (high[j] > ep) {
          af = std::min(af + step, limit);
          ep = high[j];
        }
        sar = sar + af * (ep - sar);
        // A rising stop may not go above the lower of the last two lows; the falling case below
        // mirrors this with the highs.
        if (sar > low[j] || sar > low[j - 1]) sar = std::min(low[j], low[j - 1]);
      }
    } else {
      if (sar < high[j]) {
        rising = true;
        sar = ep;
        ep = high[j];
        af = step;
        turn = 1.0f;
      } else {
        if (low[j] < ep) {
          af = std::min(af + step, limit);
          ep = low[j];
        }
        sar = sar + af * (ep - sar);
        if (sar < high[j] || sar < high[j - 1]) sar = std::max(high[j], high[j - 1]);
      }
    }
    // With turns set, +1 and -1 mark a flip on that bar, and all other bars read 0.
    out[j] = turns ? turn : sar;
  }
  return 10;
}

}  // namespace hx::fn
