#pragma once
#include <string>
#include <string_view>

namespace hx {

// GBK stays GBK inside the core; these convert at the edges (display, CLI,
// user input). Undecodable bytes become U+FFFD / '?' rather than failing.
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

}  // namespace hx
