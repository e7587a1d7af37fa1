/*
 * Implements the archive encoding. Before each fixed-size read, the reader checks for room through
 * Need; the writer appends through the little-endian Put helpers. Texts and counts use escape
 * values, so small values stay short and large ones take a longer form. The Text and Count methods
 * on each side must stay mirror images of each other.
 */
#include "base/archive.h"

#include "base/byte_order.h"

namespace hx {

bool ArchiveReader::Need(size_t n) {
  // Comparing against size minus pos avoids overflowing pos plus n. After Fail, pos equals size,
  // so every later read fails and returns zero.
  if (!ok_ || data_.size() - pos_ < n) {
    Fail();
    return false;
  }
  return true;
}

uint8_t ArchiveReader::U8() {
  if (!Need(1)) return 0;
  return static_cast<uint8_t>(data_[pos_++]);
}

uint16_t ArchiveReader::U16() {
  if (!Need(2)) return 0;
  uint16_t v = LoadU16(data_.data() + pos_);
  pos_ += 2;
  return v;
}

uint32_t ArchiveReader::U32() {
  if (!Need(4)) return 0;
  uint32_t v = LoadU32(data_.data() + pos_);
  pos_ += 4;
  return v;
}

int64_t ArchiveReader::I64() {
  if (!Need(8)) return 0;
  int64_t v = LoadI64(data_.data() + pos_);
  pos_ += 8;
  return v;
}

float ArchiveReader::F32() {
  if (!Need(4)) return 0.0f;
  float v = LoadF32(data_.data() + pos_);
  pos_ += 4;
  return v;
}

std::string_view ArchiveReader::Bytes(size_t n) {
  if (!Need(n)) return {};
  std::string_view v = data_.substr(pos_, n);
  pos_ += n;
  return v;
}

std::string ArchiveReader::Text() {
  // The length prefix takes one of three forms: under 255 it is one byte; otherwise 0xFF and a
  // 16-bit length; or 0xFF, 0xFFFF and a 32-bit length. For example, 300 bytes are prefixed FF 2C
  // 01.
  uint32_t len = U8();
  if (len == 0xFF) {
    len = U16();
    if (len == 0xFFFE) {  // not a length the encoding produces
      Fail();
      return {};
    }
    if (len == 0xFFFF) len = U32();
  }
  // Bytes checks len against the bytes left, so a damaged length fails the reader instead of
  // reading past the buffer.
  return std::string(Bytes(len));
}

uint32_t ArchiveReader::Count(size_t minElementSize) {
  uint32_t n = U16();
  if (n == 0xFFFF) n = U32();
  // For example, a count of 1000 with minElementSize 8 needs 8000 bytes left; with only 100 left
  // the reader fails and returns 0. The ok_ test leaves an already failed reader returning the
  // zero it read.
  if (ok_ && minElementSize > 0 && n > remaining() / minElementSize) {
    Fail();
    return 0;
  }
  return n;
}

void ArchiveWriter::U8(uint8_t v) { PutU8(out_, v); }
void ArchiveWriter::U16(uint16_t v) { PutU16(out_, v); }
void ArchiveWriter::U32(uint32_t v) { PutU32(out_, v); }
void ArchiveWriter::I64(int64_t v) { PutI64(out_, v); }
void ArchiveWriter::F32(float v) { PutF32(out_, v); }

void ArchiveWriter::Text(std::string_view s) {
  size_t n = s.size();
  // These boundaries match the reader: 0 to 254 take one byte, 255 to 65533 take FF and a u16, and
  // 65534 upward take the u32 form, because the reader rejects 0xFFFE and treats 0xFFFF as the
  // escape.
  if (n < 0xFF) {
    U8(static_cast<uint8_t>(n));
  } else if (n < 0xFFFE) {
    U8(0xFF);
    U16(static_cast<uint16_t>(n));
  } else {
    U8(0xFF);
    U16(0xFFFF);
    U32(static_cast<uint32_t>(n));
  }
  out_.append(s);
}

void ArchiveWriter::Count(uint32_t n) {
  // 0xFFFF itself must take the long form, since the reader takes it as the escape.
  if (n < 0xFFFF) {
    U16(static_cast<uint16_t>(n));
  } else {
    U16(0xFFFF);
    U32(n);
  }
}

}  // namespace hx
