// Arbitrary bytes as "Formula.usr": nothing may crash or read past the data,
// and whatever loads must write out and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "formula/formula_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  hx::FormulaStore store;
  if (store.LoadBytes(bytes, "Formula.usr") == 0) return 0;

  for (bool system : {false, true}) {
    std::optional<std::string> mine = store.EncodeFile(system);
    std::optional<std::string> rest = store.EncodeFile(!system);
    if (!mine || !rest) continue;  // e.g. code that no longer packs into the buffer
    // Both classes again, since the header carries the store's total.
    hx::FormulaStore again;
    again.LoadBytes(*mine, "Formula.usr");
    again.LoadBytes(*rest, "Formula.sys");
    std::optional<std::string> second = again.EncodeFile(system);
    if (!second || *second != *mine) __builtin_trap();
  }
  return 0;
}
