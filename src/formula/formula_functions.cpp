#include "formula/formula_functions.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace hx::fn {

int64_t CountOf(double v) {
  // A negative count stays negative (COUNT(X,-1) has no values) rather than
  // truncating up to 0, which would turn it into a running count.
  const double d = v + 0.1 < 0 ? std::floor(v + 0.1) : std::trunc(v + 0.1);
  if (std::isnan(d)) return INT32_MIN;
  if (d > 2147483647.0) return INT32_MAX;
  if (d < -2147483648.0) return INT32_MIN;
  return static_cast<int64_t>(d);
}

int64_t TruncInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 4.0e18) return 4000000000000000000LL;
  if (v <= -4.0e18) return -4000000000000000000LL;
  return static_cast<int64_t>(v);
}

namespace {

// The windowed sums are exact whenever every value of the input is an integer
// multiple of 2^lo below 2^hi in magnitude and a window's sum stays below
// 2^62 in those units: then they run as sliding int64 sums and agree bit for
// bit with the afresh extended-precision definition, which is exact in the
// same range. Outside it (very wide exponent ranges, NaN, infinities) the
// direct definition runs instead.
struct Grid {
  bool ok = false;
  int lo = 0;  // every value is a multiple of 2^lo
  int hi = 0;  // every |value| < 2^hi
  double toInt = 1.0;
  long double fromInt = 1.0L;
};

int BitsFor(int64_t n) {
  int bits = 0;
  while (bits < 62 && (int64_t{1} << bits) <= n) ++bits;
  return bits;
}

Grid MakeGrid(int lo, int hi) {
  Grid g;
  g.ok = true;
  g.lo = lo;
  g.hi = hi;
  g.toInt = std::ldexp(1.0, -lo);
  g.fromInt = std::ldexp(1.0L, lo);
  return g;
}

// power 1 for sums of values, 2 when their squares are summed as well;
// extraBits for the growth of a window's sum over single values.
Grid FindGrid(const float* x, int32_t from, int32_t to, int power, int extraBits, const ExponentRange* known) {
  // First from the exponents alone (a value with exponent e is a multiple of
  // 2^(e-150)): one branch-free pass that settles price series. A range known
  // for the whole series holds for any part of it.
  uint32_t emin = 255, emax = 0;
  if (known) {
    emin = known->emin;
    emax = known->emax;
  } else {
    for (int32_t k = from; k < to; ++k) {
      const uint32_t u = std::bit_cast<uint32_t>(x[k]) & 0x7FFFFFFFu;
      const uint32_t e = u >> 23;
      emax = std::max(emax, e);
      emin = std::min(emin, u == 0 ? 255u : std::max(e, 1u));
    }
  }
  if (emax == 255) return {};  // NaN or infinity
  if (emin == 255) return MakeGrid(0, 0);  // all zero
  emax = std::max(emax, 1u);
  const int hiE = static_cast<int>(emax) - 126;
  if (power * (hiE - (static_cast<int>(emin) - 150)) + extraBits <= 62) return MakeGrid(static_cast<int>(emin) - 150, hiE);
  // Then from the lowest set bit of every value (whole numbers such as
  // volumes have far coarser grids than their exponents suggest).
  int lo = INT_MAX, hi = INT_MIN;
  for (int32_t k = from; k < to; ++k) {
    const uint32_t u = std::bit_cast<uint32_t>(x[k]) & 0x7FFFFFFFu;
    if (u == 0) continue;
    const int e = static_cast<int>(u >> 23);
    const uint32_t m = e ? (u & 0x7FFFFFu) | 0x800000u : u;
    const int ee = e ? e : 1;
    lo = std::min(lo, ee - 150 + std::countr_zero(m));
    hi = std::max(hi, ee - 150 + static_cast<int>(std::bit_width(m)));
  }
  if (power * (hi - lo) + extraBits > 62) return {};
  return MakeGrid(lo, hi);
}

inline int64_t Scaled(float v, const Grid& g) { return static_cast<int64_t>(static_cast<double>(v) * g.toInt); }

// The language's own division rule for divisions inside a function.
inline long double SafeDiv(long double a, long double b) { return std::fabs(b) < 1.1754944e-38L ? 0.0L : a / b; }

long double StatFromSums(Stat kind, long double s1, long double s2, long double N) {
  const long double d = N * s2 - s1 * s1;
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

bool WindowOk(int32_t b, int32_t n, int64_t N) { return b >= 0 && N > 0 && N <= static_cast<int64_t>(n) - b; }

}  // namespace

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
      r = StatFromSums(kind, s1, s2, wl);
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

// ---- sliding sums ---------------------------------------------------------

namespace {

// Inside the grid every partial sum is a multiple of 2^lo below 2^(hi+extra),
// so a sliding sum in a floating type with that many mantissa bits is exact:
// double up to 53 bits, extended precision (64) beyond.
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

template <bool Mean>
bool ExactSlidingSum(const float* x, int32_t b, int32_t n, int32_t w, float* out, const ExponentRange* known) {
  const int extra = BitsFor(w);
  const Grid g = FindGrid(x, b, n, 1, extra, known);
  if (!g.ok) return false;
  // A mean divides once; rounding the exact quotient to double and then to
  // float gives the same float as rounding it through extended precision.
  if (g.hi - g.lo + extra <= 53)
    SlidingSum<double, Mean>(x, b, n, w, out);
  else
    SlidingSum<long double, Mean>(x, b, n, w, out);
  return true;
}

}  // namespace

int32_t Sum(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange* known) {
  if (N == 0 || !WindowOk(b, n, N)) return direct::Sum(x, b, n, N, out);
  const int32_t w = static_cast<int32_t>(N);
  if (!ExactSlidingSum<false>(x, b, n, w, out, known)) return direct::Sum(x, b, n, N, out);
  return b + w - 1;
}

int32_t Ma(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange* known) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  if (!ExactSlidingSum<true>(x, b, n, w, out, known)) return direct::Ma(x, b, n, N, out);
  return b + w - 1;
}

int32_t Statistic(Stat kind, const float* x, int32_t b, int32_t n, int64_t N, float* out,
                  const ExponentRange* known) {
  if (!WindowOk(b, n, N) || kind == Stat::kAvedev) return direct::Statistic(kind, x, b, n, N, out);
  const int32_t w = static_cast<int32_t>(N);
  const Grid g = FindGrid(x, b, n, 2, BitsFor(w), known);
  if (!g.ok) return direct::Statistic(kind, x, b, n, N, out);
  // Exact in extended precision inside the grid (squares have 48 bits).
  const long double wl = w;
  long double s1 = 0, s2 = 0;
  for (int32_t k = b; k < b + w - 1; ++k) {
    const long double v = x[k];
    s1 += v;
    s2 += v * v;
  }
  for (int32_t j = b + w - 1; j < n; ++j) {
    const long double v = x[j];
    s1 += v;
    s2 += v * v;
    out[j] = static_cast<float>(StatFromSums(kind, s1, s2, wl));
    const long double old = x[j - w + 1];
    s1 -= old;
    s2 -= old * old;
  }
  return b + w - 1;
}

int32_t Slope(const float* x, int32_t b, int32_t n, int64_t N, bool forecast, float* out,
              const ExponentRange* known) {
  if (!WindowOk(b, n, N)) return kNone;
  const int32_t w = static_cast<int32_t>(N);
  const Grid g = FindGrid(x, b, n, 1, 2 * BitsFor(w) + 2, known);
  if (!g.ok) return direct::Slope(x, b, n, N, forecast, out);
  const long double half = (w - 1) / 2.0L;
  const long double denom = (static_cast<long double>(w) * w * w - w) / 12.0L;
  const long double fromHalf = g.fromInt / 2;
  // s1 = Σ m, t = Σ m·i with i the position in the window (0 oldest).
  int64_t s1 = 0, t = 0;
  for (int32_t k = b; k < b + w - 1; ++k) {
    const int64_t m = Scaled(x[k], g);
    t += m * (k - b);
    s1 += m;
  }
  for (int32_t j = b + w - 1; j < n; ++j) {
    const int64_t m = Scaled(x[j], g);
    t += m * (w - 1);
    s1 += m;
    const int64_t q = 2 * t - static_cast<int64_t>(w - 1) * s1;  // 2 Σ m (i - half)
    const long double s = SafeDiv(static_cast<long double>(q) * fromHalf, denom);
    out[j] = static_cast<float>(forecast ? static_cast<long double>(s1) * g.fromInt / w + s * half : s);
    // Slide: drop the oldest (position 0), every other position moves down one.
    const int64_t old = Scaled(x[j - w + 1], g);
    s1 -= old;
    t -= s1;
  }
  return b + w - 1;
}

// ---- counts and references ------------------------------------------------

int32_t Count(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || b >= n) return kNone;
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
  for (int32_t k = b; k < b + w - 1; ++k) c += Truth(x[k]);
  for (int32_t j = b + w - 1; j < n; ++j) {
    c += Truth(x[j]);
    out[j] = static_cast<float>(c);
    c -= Truth(x[j - w + 1]);
  }
  return b + w - 1;
}

namespace {

// Window start of a series form: max(b, j - N[j] + 1); j + 1 for an empty window.
inline int32_t WindowStart(const float* nser, int32_t b, int32_t j) {
  const int64_t N = CountOf(nser[j]);
  if (N <= 0) return j + 1;
  return static_cast<int32_t>(std::max<int64_t>(b, static_cast<int64_t>(j) - N + 1));
}

}  // namespace

int32_t CountSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  std::vector<int32_t> prefix(static_cast<size_t>(n - b) + 1, 0);
  for (int32_t k = b; k < n; ++k) prefix[static_cast<size_t>(k - b + 1)] = prefix[static_cast<size_t>(k - b)] + Truth(x[k]);
  for (int32_t j = b; j < n; ++j) {
    const int32_t s = WindowStart(nser, b, j);
    out[j] = static_cast<float>(prefix[static_cast<size_t>(j - b + 1)] - prefix[static_cast<size_t>(s - b)]);
  }
  return b;
}

int32_t SumSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  const Grid g = FindGrid(x, b, n, 1, BitsFor(n), nullptr);
  if (g.ok) {
    std::vector<int64_t> prefix(static_cast<size_t>(n - b) + 1, 0);
    for (int32_t k = b; k < n; ++k)
      prefix[static_cast<size_t>(k - b + 1)] = prefix[static_cast<size_t>(k - b)] + Scaled(x[k], g);
    for (int32_t j = b; j < n; ++j) {
      const int32_t s = WindowStart(nser, b, j);
      const int64_t sum = prefix[static_cast<size_t>(j - b + 1)] - prefix[static_cast<size_t>(s - b)];
      out[j] = static_cast<float>(static_cast<long double>(sum) * g.fromInt);
    }
    return b;
  }
  for (int32_t j = b; j < n; ++j) {
    long double acc = 0;
    for (int32_t k = WindowStart(nser, b, j); k <= j; ++k) acc += x[k];
    out[j] = static_cast<float>(acc);
  }
  return b;
}

int32_t Ref(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || N < 0 || N >= static_cast<int64_t>(n) - b) return kNone;
  const int32_t k = static_cast<int32_t>(N);
  for (int32_t j = b + k; j < n; ++j) out[j] = x[j - k];
  return b + k;
}

// A negative count would read later bars; such a bar gets no value.
int32_t RefSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  const int64_t nb = CountOf(nser[b]);
  if (nb < 0 || nb >= static_cast<int64_t>(n) - b) return kNone;
  int64_t first = b + nb;
  for (int64_t j = first; j < n; ++j) {
    const int64_t k = CountOf(nser[j]);
    if (k < 0) {
      first = std::max(first, j + 1);
    } else if (j - k >= b) {
      out[j] = x[j - k];
    } else {
      first = std::max(first, b + k);
    }
  }
  return first < n ? static_cast<int32_t>(first) : kNone;
}

// ---- extremes ---------------------------------------------------------------

namespace {

inline bool Beats(float v, float than, bool highest) { return highest ? v > than : v < than; }

}  // namespace

// Blocks of N aligned at b: a window [j-N+1, j] is the suffix extreme of one
// block joined with the prefix extreme of the next, three comparisons a bar.
int32_t Extreme(const float* x, int32_t b, int32_t n, int64_t N, bool highest, float* out) {
  if (b < 0 || b >= n || N < 0) return kNone;
  auto best = [highest](float a, float c) { return highest ? (c > a ? c : a) : (c < a ? c : a); };
  if (N == 0 || N >= static_cast<int64_t>(n) - b) {  // running extreme from b
    float m = x[b];
    for (int32_t j = b; j < n; ++j) {
      m = best(m, x[j]);
      out[j] = m;
    }
    return b;
  }
  const int32_t w = static_cast<int32_t>(N);
  std::vector<float> suffix(static_cast<size_t>(n - b));
  float* h = suffix.data() - b;  // indexed by bar
  for (int32_t start = b; start < n; start += w) {
    const int32_t end = std::min(n, start + w);
    float m = x[end - 1];
    for (int32_t i = end - 1; i >= start; --i) {
      m = best(m, x[i]);
      h[i] = m;
    }
  }
  float g = x[b];
  int32_t inBlock = 0;  // position of j in its block
  for (int32_t j = b; j < n; ++j) {
    g = inBlock == 0 ? x[j] : best(g, x[j]);
    if (j < b + w - 1)
      out[j] = g;
    else
      out[j] = inBlock == w - 1 ? g : best(h[j - w + 1], g);
    if (++inBlock == w) inBlock = 0;
  }
  return b;
}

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

// ---- averages -----------------------------------------------------------------

int32_t Ema(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || N <= 0 || b >= n - 1) return kNone;
  const double a = 2.0, c = static_cast<double>(N - 1), d = static_cast<double>(N + 1);
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = static_cast<float>((a * x[j] + c * y) / d);
    out[j] = y;
  }
  return b + 1;
}

int32_t Sma(const float* x, int32_t b, int32_t n, int64_t N, int64_t M, float* out) {
  if (b < 0 || b >= n || !(M > 0 && M < N)) return kNone;
  const double nn = static_cast<double>(N), mm = static_cast<double>(M), keep = nn - mm;
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = static_cast<float>((keep * y + mm * x[j]) / nn);
    out[j] = y;
  }
  return b + 1 < n ? b + 1 : kNone;
}

int32_t Dma(const float* x, const float* a, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    float w = a[j];
    w = std::isnan(w) ? 0.0f : std::clamp(w, 0.0f, 1.0f);
    y = (1.0f - w) * y + w * x[j];
    out[j] = y;
  }
  return b;
}

// ---- bar counting ----------------------------------------------------------------

int32_t BarsCount(const float*, int32_t b, int32_t n, float* out) {
  if (b < 0 || b >= n) return kNone;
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
    if (!reached) return j + 1 < n ? j + 1 : kNone;
    out[j] = static_cast<float>(j - k);
  }
  return b;
}

int32_t Filter(const float* x, int32_t b, int32_t n, int64_t N, float* out) {
  if (b < 0 || b >= n || N < 0) return kNone;
  for (int32_t j = b; j < n;) {
    if (x[j] >= 1.0f) {  // trunc(x) >= 1
      out[j] = 1.0f;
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
  for (int32_t j = b; j < n; ++j) out[j] = 0.0f;
  // Walking back from the newest, each true bar marks its window; a bar
  // already marked by a later window needs no second pass.
  int32_t markedFrom = n;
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
    if (N > 0 && a[j - 1] < c[j - 1] && a[j] >= c[j]) {
      const int64_t from = std::max<int64_t>(b, static_cast<int64_t>(j) - N);
      hit = below >= j - from;
    }
    out[j] = hit ? 1.0f : 0.0f;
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
  if (dir != 0 && cand.index > b) onPivot(Pivot{cand.index, dir < 0 ? minV : maxV}, dir > 0);
}

}  // namespace

int32_t Zig(const float* v, int32_t b, int32_t n, float percent, float* out) {
  if (b < 0 || b >= n || !(percent > 0)) return kNone;
  const float t = percent * 0.01f;
  Pivot last{b, v[b]};
  out[b] = v[b];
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
  for (size_t i = m - 1; i < list.size(); ++i) {
    const Pivot& ref = list[i - m + 1];
    const int32_t end = i + 1 < list.size() ? list[i + 1].index : n;
    for (int32_t j = list[i].index; j < end; ++j) out[j] = bars ? static_cast<float>(j - ref.index) : ref.value;
  }
  return list[m - 1].index;
}

// ---- parabolic stop --------------------------------------------------------------------

int32_t Sar(const float* high, const float* low, const float* close, int32_t n, float stepPercent,
            float limitPercent, bool turns, float* out) {
  if (n <= 10) return kNone;
  const float step = stepPercent * 0.01f, limit = limitPercent * 0.01f;
  float ll = low[0], hh = high[0];
  for (int32_t i = 1; i <= 10; ++i) {
    ll = std::min(ll, low[i]);
    hh = std::max(hh, high[i]);
  }
  bool rising = close[9] - ll > hh - close[10];
  float sar, ep;
  if (rising) {
    sar = ll;
    ep = std::max(high[0], high[1]);
  } else {
    sar = hh;
    ep = hh;
  }
  float af = step;
  out[10] = turns ? (rising ? 1.0f : -1.0f) : sar;
  for (int32_t j = 11; j < n; ++j) {
    float turn = 0.0f;
    if (rising) {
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
    out[j] = turns ? turn : sar;
  }
  return 10;
}

}  // namespace hx::fn
