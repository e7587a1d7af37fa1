// Decodes arbitrary bytes (must stay inside its buffers and terminate), and
// compresses them to check that the stream decodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/lzhuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string out;
  if (hx::LzhufDecompress(bytes, out) && out.size() > 65536) std::abort();

  if (size > 65536) return 0;
  const std::string packed = hx::LzhufCompress(bytes);
  std::string back;
  if (!hx::LzhufDecompress(packed, back) || back != bytes) std::abort();
  return 0;
}
