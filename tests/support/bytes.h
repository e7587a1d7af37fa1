#pragma once
// Builds golden bytes by hand from the documented layouts, independently of
// the codecs under test.
#include <cstdint>
#include <cstring>
#include <string>

namespace hx::test {

class Bytes {
 public:
  Bytes& u8(unsigned v) { s_.push_back(static_cast<char>(v & 0xFF)); return *this; }
  Bytes& u16(unsigned v) { return u8(v).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16).u8(v >> 24); }
  Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Bytes& i64(int64_t v) {
    auto u = static_cast<uint64_t>(v);
    return u32(static_cast<uint32_t>(u)).u32(static_cast<uint32_t>(u >> 32));
  }
  Bytes& f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u32(u);
  }
  Bytes& raw(const std::string& b) { s_ += b; return *this; }
  // NUL-padded fixed field.
  Bytes& fixed(const std::string& text, size_t size) {
    std::string t = text.substr(0, size);
    s_ += t;
    s_.append(size - t.size(), '\0');
    return *this;
  }
  // Archive text with the short (one-byte) length prefix only.
  Bytes& text(const std::string& t) { return u8(static_cast<unsigned>(t.size())).raw(t); }
  // Archive element count below 0xFFFF.
  Bytes& count(unsigned n) { return u16(n); }

  const std::string& str() const { return s_; }
  size_t size() const { return s_.size(); }

 private:
  std::string s_;
};

}  // namespace hx::test
