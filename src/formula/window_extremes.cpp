#include "formula/formula_functions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "formula/window_common.h"

namespace hx::fn {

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

}  // namespace hx::fn
