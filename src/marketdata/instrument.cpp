/*
 * Builds instrument records: fixed-size code, name and initials fields filled by zero-padding
 * copies, pinyin initials from GBK names, and 32-byte tick encoding.
 */
#include "marketdata/instrument.h"

#include <algorithm>

#include "base/byte_order.h"

namespace hx {
namespace {
#include "marketdata/pinyin_initials_table.inc"

void CopyFixed(char* dst, size_t size, std::string_view src) {
  // Zeroing first ends a shorter source with NUL; a source of `size` bytes or more leaves no
  // terminator.
  std::memset(dst, 0, size);
  std::memcpy(dst, src.data(), std::min(size, src.size()));
}
}  // namespace

InstrumentInfo::InstrumentInfo() {
  // Every quote field starts as "no value" except the five zeroed below.
  quote.v.fill(kNoValue);
  for (int id : {kFieldPrevClose, kFieldVolume, kFieldOpenInterest, kFieldInnerVolume, kFieldOuterVolume})
    quote[id] = 0.0f;
}

void InstrumentInfo::SetCode(std::string_view c) { CopyFixed(code, sizeof code, c); }

void InstrumentInfo::SetName(std::string_view n) {
  CopyFixed(name, sizeof name, n);
  // Initials come from the stored, possibly cut name, capped at 19 bytes so the last byte stays
  // NUL.
  CopyFixed(initials, sizeof initials, NameInitials(Name(), sizeof initials - 1));
}

std::string NameInitials(std::string_view name, size_t max) {
  std::string out;
  size_t i = 0;
  if (!name.empty() && name[0] == '*') i = 1;
  while (i < name.size() && out.size() < max) {
    auto b = static_cast<unsigned char>(name[i]);
    if (b >= 0xA1 && b <= 0xFE) {
      if (i + 1 >= name.size()) break;  // a lead byte cut off at the end
      auto t = static_cast<unsigned char>(name[i + 1]);
      if (t >= 0xA1 && t <= 0xFE) {
        // A 94-by-94 grid: lead 0xB0 and trail 0xA1 give index 15*94+0 = 1410.
        char c = kPinyinInitials[(b - 0xA1) * 94 + (t - 0xA1)];
        out.push_back(c);
      }
      i += 2;
    } else {
      // Printable ASCII is kept and lowercase made uppercase; spaces and other bytes are dropped.
      if (b >= 0x21 && b <= 0x7E) out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
      ++i;
    }
  }
  return out;
}

// Eight 4-byte fields at offsets 0 to 28, in the order EncodeTick writes them.
TickRecord DecodeTick(const char* p) {
  TickRecord t;
  t.time = LoadI32(p);
  t.price = LoadF32(p + 4);
  t.volume = LoadF32(p + 8);
  t.seventh = LoadF32(p + 12);
  t.bid = LoadF32(p + 16);
  t.ask = LoadF32(p + 20);
  t.bidVolume = LoadF32(p + 24);
  t.askVolume = LoadF32(p + 28);
  return t;
}

void EncodeTick(std::string& out, const TickRecord& t) {
  PutI32(out, t.time);
  for (float f : {t.price, t.volume, t.seventh, t.bid, t.ask, t.bidVolume, t.askVolume}) PutF32(out, f);
}

}  // namespace hx
