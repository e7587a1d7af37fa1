#include "formula/formula_functions.h"

#include "formula/window_common.h"

namespace hx::fn {

int32_t Avedev(const float* x, int32_t b, int32_t n, int64_t N, float* out, const ExponentRange*) {
  return direct::Statistic(Stat::kAvedev, x, b, n, N, out);
}

}  // namespace hx::fn
