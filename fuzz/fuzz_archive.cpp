// Drives the archive reader with arbitrary bytes: the input's first bytes pick
// the reads, the rest is the data. No read may leave the buffer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t ops = data[0] % 16;
  if (size < 1 + ops) return 0;
  hx::ArchiveReader r(std::string_view(reinterpret_cast<const char*>(data + 1 + ops), size - 1 - ops));
  for (size_t i = 0; i < ops; ++i) {
    switch (data[1 + i] % 8) {
      case 0: r.U8(); break;
      case 1: r.U16(); break;
      case 2: r.U32(); break;
      case 3: r.I64(); break;
      case 4: r.F32(); break;
      case 5: r.Text(); break;
      case 6: r.Count(data[1 + i] / 8); break;
      case 7: r.Bytes(data[1 + i]); break;
    }
  }
  return 0;
}
