#pragma once
// The object-file archive encoding: little-endian integers, length-prefixed
// texts and element counts with escape markers for large values.
#include <cstdint>
#include <string>
#include <string_view>

namespace hx {

// Reads from a byte buffer without ever reading past it. The first read that
// does not fit marks the reader failed; later reads return zeros / empty.
class ArchiveReader {
 public:
  explicit ArchiveReader(std::string_view data) : data_(data) {}

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64();
  float F32();
  std::string Text();
  // Element count; also checks that `minElementSize` bytes per element
  // can still follow, so a damaged count cannot make callers loop for long.
  uint32_t Count(size_t minElementSize = 1);
  std::string_view Bytes(size_t n);

  bool ok() const { return ok_; }
  bool AtEnd() const { return pos_ == data_.size(); }
  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }
  void Fail() { ok_ = false; pos_ = data_.size(); }

 private:
  bool Need(size_t n);
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class ArchiveWriter {
 public:
  void U8(uint8_t v);
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v);
  void F32(float v);
  void Text(std::string_view s);
  void Count(uint32_t n);
  void Bytes(std::string_view b) { out_.append(b); }

  const std::string& data() const { return out_; }
  std::string& data() { return out_; }

 private:
  std::string out_;
};

}  // namespace hx
