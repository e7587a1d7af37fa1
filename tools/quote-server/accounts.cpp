/*
 * Keeps the user/password pairs the quote server accepts. Parse rebuilds the list from UTF-8 text,
 * converting each word to GBK and limiting it to 20 bytes. Load reads a whole file and prefixes
 * any error with its path. Check compares a GBK user and password exactly against each stored
 * pair.
 */
#include "accounts.h"

#include <fstream>
#include <iterator>

#include "base/gbk.h"

namespace hx::qs {
namespace {

constexpr size_t kFieldBytes = 20;  // user and password fields of the login request

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Newline is not a separator here, because Parse cuts the text into lines first.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

bool Accounts::Parse(std::string_view utf8, std::string& error) {
  // The list is cleared first. On failure it keeps the pairs from the lines before the bad one.
  list_.clear();
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  int lineNo = 0;
  while (!utf8.empty()) {
    size_t end = utf8.find('\n');
    std::string_view line = utf8.substr(0, end);
    utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
    ++lineNo;
    std::vector<std::string_view> words = Words(line);
    // Only the first word needs to start with #, so leading blanks before a comment are allowed.
    if (words.empty() || words[0].front() == '#') continue;
    if (words.size() != 2) {
      error = "line " + std::to_string(lineNo) + ": expected `user password`";
      return false;
    }
    Account a{Utf8ToGbk(words[0]), Utf8ToGbk(words[1])};
    // The limit applies to GBK bytes. Ten Chinese characters take 20 bytes and pass.
    if (a.user.size() > kFieldBytes || a.password.size() > kFieldBytes) {
      error = "line " + std::to_string(lineNo) + ": user or password longer than 20 GBK bytes";
      return false;
    }
    list_.push_back(std::move(a));
  }
  return true;
}

bool Accounts::Load(const std::string& path, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot read " + path;
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!Parse(text, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool Accounts::Check(std::string_view userGbk, std::string_view passwordGbk) const {
  for (const Account& a : list_)
    if (a.user == userGbk && a.password == passwordGbk) return true;
  return false;
}

}  // namespace hx::qs
