#pragma once
// The spread and regression kernels' inner parts, shared with their tests:
// the tests pin each path (instruction set, exact form, block size) and check
// it against the direct definitions.
#include <cstdint>

#include "formula/formula_functions.h"

namespace hx::fn::stats {

enum class Isa { kAuto, kBaseline, kAvx2, kAvx512 };
bool IsaAvailable(Isa isa);

struct Tuning {
  Isa isa = Isa::kAuto;
  // Every bar takes the exact extended form, none the checked double one.
  bool exactEverywhere = false;
  // Skip the whole-series grid and go block by block (0: the usual choice).
  bool blocksOnly = false;
  // Windows per block of the block path (0: the usual size).
  int32_t blockWindows = 0;
};

int32_t Statistic(const Tuning& t, Stat kind, const float* x, int32_t b, int32_t n, int64_t N, float* out,
                  const ExponentRange* known = nullptr);
int32_t Slope(const Tuning& t, const float* x, int32_t b, int32_t n, int64_t N, bool forecast, float* out,
              const ExponentRange* known = nullptr);

// ---- the checked double pass --------------------------------------------
//
// r = sqrt(a·c1) (kSqrt), a·c1 (kScale) or a·c1 + e·c2 (kLine), rounded to
// float into out. Returns true when some bar's r lies so close to a float
// rounding boundary (or so deep in the float subnormals, or, for kLine, after
// so much cancellation) that its float could differ from the exact value's;
// NearBoundary names those bars. Every instruction set gives the same bits.
enum class Finish { kSqrt, kScale, kLine };
struct FinishArgs {
  Finish kind;
  double c1 = 0, c2 = 0;
};
// flags: one bit per bar, set where NearBoundary holds ((count + 63) / 64
// words).
bool FinishChunk(Isa isa, const FinishArgs& f, const double* a, const double* e, int32_t count, float* out,
                 uint64_t* flags);
double FinishValue(const FinishArgs& f, double a, double e);

// The centred spread sums over a chunk: s1 += a - g, s2 += a² - g² per bar,
// approx = (double)(w·s2 - s1²), all in 64 bits. False: the instruction set
// has no vector form (the caller's scalar loop runs).
bool SlideCentred(Isa isa, const int32_t* yNew, const int32_t* yGone, int32_t count, int64_t w, int64_t& s1,
                  int64_t& s2, double* approx);
bool NearBoundary(const FinishArgs& f, double a, double e);
// kLine: the two terms cancel more than the double form allows for.
bool Cancels(const FinishArgs& f, double a, double e);

}  // namespace hx::fn::stats
