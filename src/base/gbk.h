#pragma once
#include <string>
#include <string_view>

namespace hx {

// GBK stays GBK inside the core; these convert at the edges (display, CLI,
// user input). Undecodable bytes become U+FFFD / '?' rather than failing.
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// Server text made fit to show: control characters removed (a line feed and
// a tab stay in a multi-line text, become a space in a one-line one) and the
// text cut to `maxBytes` on a character boundary. GBK trail bytes are never
// below 0x40, so no byte of a double-byte character is taken for a control.
std::string CleanServerText(std::string_view gbk, size_t maxBytes, bool multiLine);

}  // namespace hx
