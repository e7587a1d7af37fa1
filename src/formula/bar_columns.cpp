/*
 * Turns an array of KLineRecord bars into six float columns (open, high, low, close, volume and
 * seventh) with one exponent range per column, and refreshes them after the bars' tail changes.
 * ExtractBarColumns allocates and fills a fresh struct. UpdateBarColumns rewrites only the changed
 * bars in place when the caller holds the sole reference to the struct and to every column;
 * otherwise it rebuilds everything. Both paths fill through FillColumns, and the in-place path
 * merges ranges with Widen.
 */
#include "formula/bar_columns.h"

#include <algorithm>

namespace hx {

namespace {

// Writes out[j] for each j in [from, count) from the same bar index, so out must hold at least
// count floats; with from >= count nothing is written.
template <typename Field>
void ExtractField(const KLineRecord* bars, int32_t from, int32_t count, float* out, Field field) {
  for (int32_t j = from; j < count; ++j) out[j] = field(bars[j]);
}

void FillColumns(BarColumns& c, const KLineRecord* bars, int32_t from) {
  const int32_t n = c.count;
  ExtractField(bars, from, n, c.fields[0].get(), [](const KLineRecord& r) { return r.open; });
  ExtractField(bars, from, n, c.fields[1].get(), [](const KLineRecord& r) { return r.high; });
  ExtractField(bars, from, n, c.fields[2].get(), [](const KLineRecord& r) { return r.low; });
  ExtractField(bars, from, n, c.fields[3].get(), [](const KLineRecord& r) { return r.close; });
  ExtractField(bars, from, n, c.fields[4].get(), [](const KLineRecord& r) { return r.volume; });
  ExtractField(bars, from, n, c.fields[5].get(), [](const KLineRecord& r) { return r.seventh; });
}

// Exponent ranges only ever widen here: a range that holds more than the
// values still describes them (the kernels take a coarser grid from it).
void Widen(fn::ExponentRange& r, const fn::ExponentRange& by) {
  r.emin = std::min(r.emin, by.emin);
  r.emax = std::max(r.emax, by.emax);
}

}  // namespace

std::shared_ptr<const BarColumns> ExtractBarColumns(const KLineRecord* bars, int32_t count) {
  auto c = std::make_shared<BarColumns>();
  // A null bars pointer or a negative count gives an empty struct whose fields stay null and whose
  // ranges keep their defaults.
  c->count = bars ? std::max(count, 0) : 0;
  if (c->count == 0) return c;
  for (auto& f : c->fields) f = std::shared_ptr<float[]>(new float[static_cast<size_t>(c->count)]);
  FillColumns(*c, bars, 0);
  // Each range is scanned over the whole column here, so a fresh struct starts with exact ranges;
  // only updates widen them.
  for (int k = 0; k < 6; ++k) c->ranges[k] = fn::ScanExponents(c->fields[k].get(), 0, c->count);
  return c;
}

void UpdateBarColumns(std::shared_ptr<const BarColumns>& columns, const KLineRecord* bars, int32_t count,
                      int32_t from) {
  // In place only when nothing else holds the struct, the bar count is unchanged and from lies in
  // [0, count]; from == count then rewrites nothing.
  const bool inPlace = columns && columns.use_count() == 1 && columns->count == count && count > 0 && bars &&
                       from >= 0 && from <= count;
  if (inPlace) {
    // The struct may be unshared while a column is still held elsewhere, so every column is
    // checked too; any shared column forces a full rebuild.
    for (const auto& f : columns->fields)
      if (f.use_count() != 1) return void(columns = ExtractBarColumns(bars, count));
    // The const is cast away only on this path, where the struct and all six columns have a use
    // count of 1.
    auto* c = const_cast<BarColumns*>(columns.get());
    FillColumns(*c, bars, from);
    // The old bars' values remain in the columns, so each range is merged with the new slice's
    // range rather than replaced by it.
    for (int k = 0; k < 6; ++k) Widen(c->ranges[k], fn::ScanExponents(c->fields[k].get(), from, count));
    return;
  }
  columns = ExtractBarColumns(bars, count);
}

}  // namespace hx
