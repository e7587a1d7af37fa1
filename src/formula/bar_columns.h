#pragma once
#include <cstdint>
#include <memory>

#include "formula/formula_functions.h"
#include "marketdata/kline.h"

namespace hx {

// The bar fields OPEN, HIGH, LOW, CLOSE, VOL and AMOUNT of a series as float
// columns with their exponent ranges: extracted once while the bars stay
// unchanged, then shared read-only by any number of evaluators and threads.
struct BarColumns {
  int32_t count = 0;
  std::shared_ptr<float[]> fields[6];
  fn::ExponentRange ranges[6];
};
std::shared_ptr<const BarColumns> ExtractBarColumns(const KLineRecord* bars, int32_t count);
// The same after a change of bars [from, count) only (a live quote): the
// columns are updated in place when nothing else holds them, else copied.
void UpdateBarColumns(std::shared_ptr<const BarColumns>& columns, const KLineRecord* bars, int32_t count,
                      int32_t from);

}  // namespace hx
