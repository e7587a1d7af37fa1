#pragma once
// The numeric kernels of the built-in functions: plain float arrays in, the
// result's first valid index out (-1: no values). The evaluator handles the
// stack, the argument forms and the allocation; these only compute.
#include <cmath>
#include <cstdint>

namespace hx::fn {

constexpr int32_t kNone = -1;

// trunc(v + 0.1) as a count (negative values stay negative); NaN gives
// INT32_MIN, huge values clamp.
int64_t CountOf(double v);
// The float exponent fields found in a range of values (zeros left out);
// lets a windowed sum skip its own scan when the caller already knows them.
struct ExponentRange {
  uint32_t emin = 255, emax = 0;  // 255/0: nothing seen yet
  void Add(float v) {
    uint32_t u;
    __builtin_memcpy(&u, &v, 4);
    u &= 0x7FFFFFFFu;
    const uint32_t e = u >> 23;
    emax = e > emax ? e : emax;
    const uint32_t m = u == 0 ? 255u : (e < 1 ? 1u : e);
    emin = m < emin ? m : emin;
  }
};

// The exponent range of x[from, to) in one vectorisable pass.
ExponentRange ScanExponents(const float* x, int32_t from, int32_t to);

// Truncation toward zero for integer operations; NaN gives 0, huge values clamp.
int64_t TruncInt(double v);
// True when trunc(v) is not 0.
inline bool Truth(float v) { return v >= 1.0f || v <= -1.0f; }

// Scalar forms: x valid from b, n bars, count or period N.
int32_t Count(const float* x, int32_t b, int32_t n, int64_t N, float* out);
int32_t Sum(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange* known = nullptr);
int32_t Ref(const float* x, int32_t b, int32_t n, int64_t N, float* out);
int32_t Extreme(const float* x, int32_t b, int32_t n, int64_t N, bool highest, float* out);      // HHV, LLV
int32_t ExtremeBars(const float* x, int32_t b, int32_t n, int64_t N, bool highest, float* out);  // HHVBARS, LLVBARS
int32_t Ma(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange* known = nullptr);
int32_t Ema(const float* x, int32_t b, int32_t n, int64_t N, float* out);
int32_t Sma(const float* x, int32_t b, int32_t n, int64_t N, int64_t M, float* out);
int32_t Dma(const float* x, const float* a, int32_t b, int32_t n, float* out);  // a per bar
int32_t DmaConstant(const float* x, float a, int32_t b, int32_t n, float* out);  // a already in [0, 1]
// EMA(x,N1) and EMA(x,N2) in one pass, each bit for bit what Ema gives.
int32_t EmaPair(const float* x, int32_t b, int32_t n, int64_t N1, int64_t N2, float* out1, float* out2);
int32_t SumBars(const float* x, const float* a, bool aIsSeries, float aNumber, int32_t b, int32_t n, float* out);
int32_t Filter(const float* x, int32_t b, int32_t n, int64_t N, float* out);
int32_t Backset(const float* x, int32_t b, int32_t n, int64_t N, float* out);

// Series forms: the count is trunc(nser[j] + 0.1) per bar; b is the later
// first valid index of the two arguments.
int32_t CountSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out);
int32_t SumSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out);
int32_t RefSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out);
int32_t ExtremeSeries(const float* x, const float* nser, int32_t b, int32_t n, bool highest, float* out);
int32_t ExtremeBarsSeries(const float* x, const float* nser, int32_t b, int32_t n, bool highest, float* out);
int32_t BacksetSeries(const float* x, const float* nser, int32_t b, int32_t n, float* out);

int32_t BarsCount(const float* x, int32_t b, int32_t n, float* out);
int32_t BarsSince(const float* x, int32_t b, int32_t n, float* out);
int32_t BarsLast(const float* x, int32_t b, int32_t n, float* out);
int32_t Cross(const float* a, const float* c, int32_t b, int32_t n, float* out);
int32_t LongCross(const float* a, const float* c, const float* nser, int32_t b, int32_t n, float* out);

enum class Stat { kStd, kStdp, kVar, kVarp, kAvedev, kDevsq };
int32_t Statistic(Stat kind, const float* x, int32_t b, int32_t n, int64_t N, float* out,
                  const ExponentRange* known = nullptr);
int32_t Slope(const float* x, int32_t b, int32_t n, int64_t N, bool forecast, float* out,
              const ExponentRange* known = nullptr);
// Mean absolute deviation from the window's mean (Statistic's kAvedev).
int32_t Avedev(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange* known = nullptr);

// Zig-zag over a source (already adjusted: |v| < 0.01 became 0.01) from b.
int32_t Zig(const float* v, int32_t b, int32_t n, float percent, float* out);
enum class TurnKind { kPeak, kPeakBars, kTrough, kTroughBars };
int32_t Turns(const float* v, int32_t b, int32_t n, float percent, int64_t M, TurnKind kind, float* out);

int32_t Sar(const float* high, const float* low, const float* close, int32_t n, float stepPercent,
            float limitPercent, bool turns, float* out);

// ---- recursions: the instruction path, for tests --------------------------------
// EMA, SMA and EmaPair run with FMA when the processor has it, else on the
// baseline; both give the defined values bit for bit. A thread can pin a path
// (kFused falls back to the baseline where FMA is missing) and read how many
// steps took the defined form: where the fast one could not decide, and whole
// stretches where it failed often.
enum class RecursionPath { kAuto, kBaseline, kFused };
void SetRecursionPath(RecursionPath path);
bool RecursionPathAvailable(RecursionPath path);
int64_t RecursionExactSteps();  // on this thread, since it started

// Direct definitions (every window summed afresh in extended precision); the
// sliding kernels above must agree with these.
namespace direct {
int32_t Sum(const float* x, int32_t b, int32_t n, int64_t N, float* out);
int32_t Ma(const float* x, int32_t b, int32_t n, int64_t N, float* out);
int32_t Statistic(Stat kind, const float* x, int32_t b, int32_t n, int64_t N, float* out);
int32_t Slope(const float* x, int32_t b, int32_t n, int64_t N, bool forecast, float* out);
}  // namespace direct

// The code paths behind Sum, Ma, SumSeries and ScanExponents, callable one by
// one so that the tests can hold each against the direct definitions.
namespace paths {
// Window sums of values on an exact grid in independent double chains; false
// (nothing written) when the series is off the grid.
bool SumOnGrid(const float* x, int32_t b, int32_t n, int32_t w, bool mean, float* out);
// Exact sliding sums for any input (NaN, infinities, any exponent span).
void SumExact(const float* x, int32_t b, int32_t n, int32_t w, bool mean, float* out);
void SumSeriesExact(const float* x, const float* nser, int32_t b, int32_t n, float* out);
ExponentRange ScanExponentsBaseline(const float* x, int32_t from, int32_t to);
ExponentRange ScanExponentsWide(const float* x, int32_t from, int32_t to);  // the AVX2 form; needs AVX2
bool HaveWide();
}  // namespace paths

}  // namespace hx::fn
