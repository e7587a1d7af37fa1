/*
 * Converts text between GBK and UTF-8 through iconv, replacing what cannot be converted instead of
 * stopping. It also cleans raw GBK text received from servers. Convert drains iconv through a
 * fixed buffer. On a bad input sequence it emits a replacement and skips as many bytes as the
 * direction's BadLength callback reports. CleanServerText works directly on GBK bytes, without
 * iconv.
 */
#include "base/gbk.h"

#include <cerrno>
#include <iconv.h>

namespace hx {
namespace {

// Bytes of the input character that could not be converted: one GBK byte
// (the decoder resynchronises on the next byte) or a whole UTF-8 sequence.
using BadLength = size_t (*)(const unsigned char* p, size_t left);

size_t OneByte(const unsigned char*, size_t) { return 1; }

size_t Utf8Sequence(const unsigned char* p, size_t left) {
  // The lead byte gives the expected length (F0–F7 four, E0 and above three, C0 and above two,
  // else one). Only continuation bytes actually present are skipped, so for E4 41 just E4 goes and
  // 41 is converted next.
  size_t n = p[0] >= 0xF0 && p[0] <= 0xF7 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 1;
  if (n > left) n = left;
  size_t k = 1;
  while (k < n && (p[k] & 0xC0) == 0x80) ++k;
  return k;
}

std::string Convert(std::string_view in, const char* to, const char* from, std::string_view bad,
                    BadLength badLength) {
  iconv_t cd = ::iconv_open(to, from);
  // When iconv cannot open this pair, the input comes back unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.reserve(in.size() * 3 / 2 + 4);
  // iconv's interface takes a non-const char**, but it only advances the pointer.
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[1024];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Whatever iconv produced is appended first, including on the error path.
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only means the buffer filled up; the loop runs again to drain it.
      if (errno == E2BIG) continue;
      // EILSEQ or a truncated sequence at the end: replace and skip.
      out.append(bad);
      size_t skip = badLength(reinterpret_cast<const unsigned char*>(src), srcLeft);
      src += skip;
      srcLeft -= skip;
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  // Invalid GBK becomes U+FFFD in UTF-8 bytes. Skipping a single byte lets the next byte start a
  // fresh character.
  return Convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD", OneByte);
}

std::string Utf8ToGbk(std::string_view utf8) {
  return Convert(utf8, "GBK", "UTF-8", "?", Utf8Sequence);
}

std::string CleanServerText(std::string_view gbk, size_t maxBytes, bool multiLine) {
  std::string out;
  out.reserve(gbk.size() < maxBytes ? gbk.size() : maxBytes);
  for (size_t i = 0; i < gbk.size();) {
    const unsigned char c = static_cast<unsigned char>(gbk[i]);
    const unsigned char t = i + 1 < gbk.size() ? static_cast<unsigned char>(gbk[i + 1]) : 0;
    // A lead byte 81–FE followed by a trail byte 40–FE other than 7F is kept as a pair. A lead
    // byte without a valid trail byte falls through as a single byte.
    if (c >= 0x81 && c != 0xFF && t >= 0x40 && t != 0x7F && t != 0xFF) {  // a double-byte character
      // A pair that does not fit whole ends the text, so no character is cut in half.
      if (out.size() + 2 > maxBytes) break;
      out.append(gbk.data() + i, 2);
      i += 2;
      continue;
    }
    ++i;
    char keep;
    // Newline and tab become spaces unless multiLine is set; other control bytes and DEL are
    // dropped.
    if (c == '\n' || c == '\t')
      keep = multiLine ? static_cast<char>(c) : ' ';
    else if (c < 0x20 || c == 0x7F)
      continue;
    else
      keep = static_cast<char>(c);
    if (out.size() + 1 > maxBytes) break;
    out.push_back(keep);
  }
  return out;
}

}  // namespace hx
