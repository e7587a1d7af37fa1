// The checked double pass of the spread and regression kernels, once per
// instruction set. Every set runs the same IEEE operations (products, sums,
// square roots, one rounding to float each), so all give the same bits; the
// wider ones only take more bars per instruction.
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "formula/window_stats.h"

namespace hx::fn::stats {

namespace {

// A float's rounding boundaries (midpoints between floats) are the doubles
// whose low 29 bits are 1 followed by 28 zeros. A bar is near one when those
// bits lie within kMargin of it; adding kMargin - 2^28 maps that band onto
// [0, 2·kMargin] of the low 29 bits.
constexpr uint64_t kMargin = 256;
constexpr uint64_t kLow29 = (uint64_t{1} << 29) - 1;
constexpr uint64_t kShift = kMargin - (uint64_t{1} << 28);
constexpr uint64_t kBand = 2 * kMargin + 1;
constexpr double kTiny = 0x1p-126;  // below it a float has fewer than 24 bits
// kLine: more cancellation than this and the extended form takes the bar.
constexpr double kCancel = 8.0;

}  // namespace

double FinishValue(const FinishArgs& f, double a, double e) {
  switch (f.kind) {
    case Finish::kSqrt: return std::sqrt(a * f.c1);
    case Finish::kScale: return a * f.c1;
    case Finish::kLine: break;
  }
  const double p = a * f.c1, q = e * f.c2;
  return p + q;
}

bool Cancels(const FinishArgs& f, double a, double e) {
  const double p = a * f.c1, q = e * f.c2;
  return f.kind == Finish::kLine && std::fabs(p) + std::fabs(q) > kCancel * std::fabs(p + q);
}

bool NearBoundary(const FinishArgs& f, double a, double e) {
  const double r = FinishValue(f, a, e);
  const uint64_t u = std::bit_cast<uint64_t>(r);
  bool near = ((u + kShift) & kLow29) < kBand;
  near = near || (std::fabs(r) < kTiny && r != 0.0);
  return near || Cancels(f, a, e);
}

namespace {

bool FinishTail(const FinishArgs& f, const double* a, const double* e, int32_t from, int32_t count, float* out,
                uint64_t* flags) {
  bool any = false;
  for (int32_t k = from; k < count; ++k) {
    const double ek = e ? e[k] : 0.0;
    out[k] = static_cast<float>(FinishValue(f, a[k], ek));
    if (NearBoundary(f, a[k], ek)) {
      flags[k >> 6] |= uint64_t{1} << (k & 63);
      any = true;
    }
  }
  return any;
}

// ---- baseline: SSE2, two bars at a time ---------------------------------

bool FinishSse2(const FinishArgs& f, const double* a, const double* e, int32_t count, float* out,
                uint64_t* flags) {
  const __m128d c1 = _mm_set1_pd(f.c1), c2 = _mm_set1_pd(f.c2), tiny = _mm_set1_pd(kTiny),
                zero = _mm_setzero_pd(), cancel = _mm_set1_pd(kCancel);
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128i shift = _mm_set1_epi64x(static_cast<int64_t>(kShift)), low = _mm_set1_epi64x(kLow29),
                band = _mm_set1_epi64x(kBand);
  int any = 0;
  int32_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const __m128d av = _mm_loadu_pd(a + k);
    __m128d r, flag = zero;
    if (f.kind == Finish::kSqrt) {
      r = _mm_sqrt_pd(_mm_mul_pd(av, c1));
    } else if (f.kind == Finish::kScale) {
      r = _mm_mul_pd(av, c1);
    } else {
      const __m128d p = _mm_mul_pd(av, c1), q = _mm_mul_pd(_mm_loadu_pd(e + k), c2);
      r = _mm_add_pd(p, q);
      const __m128d mag = _mm_add_pd(_mm_and_pd(p, absMask), _mm_and_pd(q, absMask));
      flag = _mm_cmpgt_pd(mag, _mm_mul_pd(_mm_and_pd(r, absMask), cancel));
    }
    const __m128d absR = _mm_and_pd(r, absMask);
    flag = _mm_or_pd(flag, _mm_and_pd(_mm_cmplt_pd(absR, tiny), _mm_cmpneq_pd(r, zero)));
    // The high halves of the masked bits are zero on both sides, so a 32-bit
    // compare settles the 64-bit one.
    const __m128i bits = _mm_and_si128(_mm_add_epi64(_mm_castpd_si128(r), shift), low);
    const int nearDwords = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(band, bits)));  // bits 0 and 2
    const int lanes = _mm_movemask_pd(flag) | (nearDwords & 1) | ((nearDwords >> 1) & 2);
    flags[k >> 6] |= static_cast<uint64_t>(lanes) << (k & 63);
    any |= lanes;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_castps_si128(_mm_cvtpd_ps(r)));
  }
  return FinishTail(f, a, e, k, count, out, flags) || any != 0;
}

// ---- AVX2: four bars --------------------------------------------------------

[[gnu::target("avx2")]] bool FinishAvx2(const FinishArgs& f, const double* a, const double* e, int32_t count,
                                        float* out, uint64_t* flags) {
  const __m256d c1 = _mm256_set1_pd(f.c1), c2 = _mm256_set1_pd(f.c2), tiny = _mm256_set1_pd(kTiny),
                zero = _mm256_setzero_pd(), cancel = _mm256_set1_pd(kCancel);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256i shift = _mm256_set1_epi64x(static_cast<int64_t>(kShift)), low = _mm256_set1_epi64x(kLow29),
                band = _mm256_set1_epi64x(kBand);
  int any = 0;
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d av = _mm256_loadu_pd(a + k);
    __m256d r, flag = zero;
    if (f.kind == Finish::kSqrt) {
      r = _mm256_sqrt_pd(_mm256_mul_pd(av, c1));
    } else if (f.kind == Finish::kScale) {
      r = _mm256_mul_pd(av, c1);
    } else {
      const __m256d p = _mm256_mul_pd(av, c1), q = _mm256_mul_pd(_mm256_loadu_pd(e + k), c2);
      r = _mm256_add_pd(p, q);
      const __m256d mag = _mm256_add_pd(_mm256_and_pd(p, absMask), _mm256_and_pd(q, absMask));
      flag = _mm256_cmp_pd(mag, _mm256_mul_pd(_mm256_and_pd(r, absMask), cancel), _CMP_GT_OQ);
    }
    const __m256d absR = _mm256_and_pd(r, absMask);
    flag = _mm256_or_pd(flag, _mm256_and_pd(_mm256_cmp_pd(absR, tiny, _CMP_LT_OQ), _mm256_cmp_pd(r, zero, _CMP_NEQ_OQ)));
    const __m256i bits = _mm256_and_si256(_mm256_add_epi64(_mm256_castpd_si256(r), shift), low);
    const int lanes = _mm256_movemask_pd(_mm256_or_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(band, bits)), flag));
    flags[k >> 6] |= static_cast<uint64_t>(lanes) << (k & 63);
    any |= lanes;
    _mm_storeu_ps(out + k, _mm256_cvtpd_ps(r));
  }
  return FinishTail(f, a, e, k, count, out, flags) || any != 0;
}

// ---- AVX-512: eight bars ----------------------------------------------------

// Explicitly rounded products and sums: the compiler may not fuse them into
// one multiply-add, which would round once where the other sets round twice.
// (GCC 12's headers fill the unused merge operand of these with an
// undefined vector and then warn about it.)
constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

[[gnu::target("avx512f")]] inline __m512d Abs512(__m512d v, __m512i absMask) {
  return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(v), absMask));
}

[[gnu::target("avx512f")]] bool FinishAvx512(const FinishArgs& f, const double* a, const double* e, int32_t count,
                                             float* out, uint64_t* flags) {
  const __m512d c1 = _mm512_set1_pd(f.c1), c2 = _mm512_set1_pd(f.c2), tiny = _mm512_set1_pd(kTiny),
                zero = _mm512_setzero_pd(), cancel = _mm512_set1_pd(kCancel);
  const __m512i absMask = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFF);
  const __m512i shift = _mm512_set1_epi64(static_cast<int64_t>(kShift)), low = _mm512_set1_epi64(kLow29),
                band = _mm512_set1_epi64(kBand);
  int any = 0;
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    __mmask8 acc = 0;
    const __m512d av = _mm512_loadu_pd(a + k);
    __m512d r;
    if (f.kind == Finish::kSqrt) {
      r = _mm512_sqrt_round_pd(_mm512_mul_round_pd(av, c1, kNearest), kNearest);
    } else if (f.kind == Finish::kScale) {
      r = _mm512_mul_round_pd(av, c1, kNearest);
    } else {
      const __m512d p = _mm512_mul_round_pd(av, c1, kNearest);
      const __m512d q = _mm512_mul_round_pd(_mm512_loadu_pd(e + k), c2, kNearest);
      r = _mm512_add_round_pd(p, q, kNearest);
      const __m512d mag = _mm512_add_round_pd(Abs512(p, absMask), Abs512(q, absMask), kNearest);
      acc |= _mm512_cmp_pd_mask(mag, _mm512_mul_round_pd(Abs512(r, absMask), cancel, kNearest), _CMP_GT_OQ);
    }
    acc |= _mm512_cmp_pd_mask(Abs512(r, absMask), tiny, _CMP_LT_OQ) & _mm512_cmp_pd_mask(r, zero, _CMP_NEQ_OQ);
    const __m512i bits = _mm512_and_si512(_mm512_add_epi64(_mm512_castpd_si512(r), shift), low);
    acc |= _mm512_cmplt_epu64_mask(bits, band);
    flags[k >> 6] |= static_cast<uint64_t>(acc) << (k & 63);
    any |= acc;
    _mm256_storeu_ps(out + k, _mm512_cvtpd_ps(r));
  }
  return FinishTail(f, a, e, k, count, out, flags) || any != 0;
}
#pragma GCC diagnostic pop

// ---- the centred sums, eight bars at a time (AVX-512) ------------------------

// In-register prefix sums of the per-bar changes, carried from lane 7 to the
// next eight bars; integers throughout, so the sums are those of the scalar
// loop, and D converts to double with the same rounding.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
[[gnu::target("avx512f,avx512dq")]] void SlideAvx512(const int32_t* yNew, const int32_t* yGone, int32_t count,
                                                      int64_t w, int64_t& s1, int64_t& s2, double* approx) {
  const __m512i zero = _mm512_setzero_si512(), last = _mm512_set1_epi64(7), wv = _mm512_set1_epi64(w);
  __m512i c1 = _mm512_set1_epi64(s1), c2 = _mm512_set1_epi64(s2);
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m512i a = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(yNew + k)));
    const __m512i g = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(yGone + k)));
    __m512i d1 = _mm512_sub_epi64(a, g);
    __m512i d2 = _mm512_sub_epi64(_mm512_mul_epi32(a, a), _mm512_mul_epi32(g, g));
    d1 = _mm512_add_epi64(d1, _mm512_alignr_epi64(d1, zero, 7));
    d2 = _mm512_add_epi64(d2, _mm512_alignr_epi64(d2, zero, 7));
    d1 = _mm512_add_epi64(d1, _mm512_alignr_epi64(d1, zero, 6));
    d2 = _mm512_add_epi64(d2, _mm512_alignr_epi64(d2, zero, 6));
    d1 = _mm512_add_epi64(d1, _mm512_alignr_epi64(d1, zero, 4));
    d2 = _mm512_add_epi64(d2, _mm512_alignr_epi64(d2, zero, 4));
    const __m512i S1 = _mm512_add_epi64(d1, c1), S2 = _mm512_add_epi64(d2, c2);
    c1 = _mm512_permutexvar_epi64(last, S1);
    c2 = _mm512_permutexvar_epi64(last, S2);
    const __m512i D = _mm512_sub_epi64(_mm512_mullo_epi64(wv, S2), _mm512_mullo_epi64(S1, S1));
    _mm512_storeu_pd(approx + k, _mm512_cvtepi64_pd(D));
  }
  s1 = _mm_cvtsi128_si64(_mm512_castsi512_si128(c1));
  s2 = _mm_cvtsi128_si64(_mm512_castsi512_si128(c2));
  for (; k < count; ++k) {
    const int64_t a = yNew[k], g = yGone[k];
    s1 += a - g;
    s2 += a * a - g * g;
    approx[k] = static_cast<double>(w * s2 - s1 * s1);
  }
}
#pragma GCC diagnostic pop

Isa Detect() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return Isa::kAvx512;
  if (__builtin_cpu_supports("avx2")) return Isa::kAvx2;
  return Isa::kBaseline;
}

}  // namespace

bool IsaAvailable(Isa isa) {
  static const Isa best = Detect();
  switch (isa) {
    case Isa::kAuto:
    case Isa::kBaseline: return true;
    case Isa::kAvx2: return best == Isa::kAvx2 || best == Isa::kAvx512;
    case Isa::kAvx512: return best == Isa::kAvx512;
  }
  return false;
}

bool SlideCentred(Isa isa, const int32_t* yNew, const int32_t* yGone, int32_t count, int64_t w, int64_t& s1,
                  int64_t& s2, double* approx) {
  static const Isa best = Detect();
  if ((isa == Isa::kAuto ? best : isa) != Isa::kAvx512 || best != Isa::kAvx512) return false;
  SlideAvx512(yNew, yGone, count, w, s1, s2, approx);
  return true;
}

bool FinishChunk(Isa isa, const FinishArgs& f, const double* a, const double* e, int32_t count, float* out,
                 uint64_t* flags) {
  static const Isa best = Detect();
  if (isa == Isa::kAuto || !IsaAvailable(isa)) isa = isa == Isa::kAuto ? best : Isa::kBaseline;
  for (int32_t i = 0; i < (count + 63) / 64; ++i) flags[i] = 0;
  switch (isa) {
    case Isa::kAvx512: return FinishAvx512(f, a, e, count, out, flags);
    case Isa::kAvx2: return FinishAvx2(f, a, e, count, out, flags);
    default: return FinishSse2(f, a, e, count, out, flags);
  }
}

}  // namespace hx::fn::stats
