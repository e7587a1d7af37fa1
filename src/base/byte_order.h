/*
 * Encodes and decodes fixed-width little-endian integers and floats one byte at a time, so results
 * depend neither on the host's byte order nor on alignment. Load and Store work on raw pointers to
 * at least the field's width. The Put helpers append to a string through Store, and the fixed-text
 * pair reads and writes NUL-padded fields.
 */
#pragma once
// Explicit little-endian codecs: every file and wire format is little-endian,
// and structs are never dumped as they lie in memory.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace hx {

inline uint16_t LoadU16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  // Both bytes promote to int before the shift, so no bits are lost before the cast; bytes 34 12
  // give 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadU32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  // Each byte is widened to uint32_t before shifting, because shifting a byte promoted to int by
  // 24 could reach the sign bit.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t LoadU64(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  // The low word comes first, at the lower address.
  return static_cast<uint64_t>(LoadU32(b)) | (static_cast<uint64_t>(LoadU32(b + 4)) << 32);
}
// Signed loads reinterpret the unsigned bits, so FF FF gives -1.
inline int16_t LoadI16(const void* p) { return static_cast<int16_t>(LoadU16(p)); }
inline int32_t LoadI32(const void* p) { return static_cast<int32_t>(LoadU32(p)); }
inline int64_t LoadI64(const void* p) { return static_cast<int64_t>(LoadU64(p)); }
// bit_cast carries the IEEE bit pattern over unchanged.
inline float LoadF32(const void* p) { return std::bit_cast<float>(LoadU32(p)); }

inline void StoreU16(void* p, uint16_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}
inline void StoreU32(void* p, uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  // Byte i takes bits 8i to 8i+7, so 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void StoreU64(void* p, uint64_t v) {
  auto* b = static_cast<unsigned char*>(p);
  StoreU32(b, static_cast<uint32_t>(v));
  StoreU32(b + 4, static_cast<uint32_t>(v >> 32));
}
inline void StoreI32(void* p, int32_t v) { StoreU32(p, static_cast<uint32_t>(v)); }
inline void StoreF32(void* p, float v) { StoreU32(p, std::bit_cast<uint32_t>(v)); }

// Appends little-endian values to a byte string.
inline void PutU8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
inline void PutU16(std::string& out, uint16_t v) {
  char b[2];
  StoreU16(b, v);
  out.append(b, 2);
}
inline void PutU32(std::string& out, uint32_t v) {
  char b[4];
  StoreU32(b, v);
  out.append(b, 4);
}
inline void PutI32(std::string& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }
inline void PutI64(std::string& out, int64_t v) {
  char b[8];
  StoreU64(b, static_cast<uint64_t>(v));
  out.append(b, 8);
}
inline void PutF32(std::string& out, float v) { PutU32(out, std::bit_cast<uint32_t>(v)); }

// A fixed, NUL-padded text field: the bytes up to the first NUL.
inline std::string FixedText(const void* p, size_t size) {
  const char* c = static_cast<const char*>(p);
  size_t n = 0;
  while (n < size && c[n] != '\0') ++n;
  return std::string(c, n);
}
// Writes text into a fixed field of `size` bytes, cut and NUL-padded.
inline void PutFixedText(std::string& out, const std::string& text, size_t size) {
  // Longer text is cut at size bytes, possibly inside a multibyte character. "ab" in 4 bytes
  // writes a b 00 00.
  size_t n = text.size() < size ? text.size() : size;
  out.append(text.data(), n);
  out.append(size - n, '\0');
}

}  // namespace hx
