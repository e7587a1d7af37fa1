/*
 * Reads and writes INI text as an ordered list of sections, each an ordered list of lines, so a
 * rewrite gives back every line it did not touch. Parse fills sections_, with index 0 holding the
 * lines before the first header. The getters and setters find sections and keys by ASCII
 * case-insensitive name through FindSection and SameName. Serialize joins everything back with
 * CRLF endings. Parse replaces all state, so edits made before it are lost.
 */
#include "base/ini_file.h"

#include <climits>
#include <strings.h>

namespace hx {
namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Compares lengths first, so strncasecmp runs only on names of equal size and a prefix never
// matches: "Main" equals "MAIN" but not "Mains".
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

int ParseProfileInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  long long v = 0;
  // The limit is one larger for a negative number so that INT_MIN itself fits: "-2147483648" gives
  // INT_MIN, while "99999999999" stops at 2147483647.
  const long long limit = neg ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > limit) v = limit;  // saturate instead of overflowing
  }
  return static_cast<int>(neg ? -v : v);
}

void IniFile::Parse(const std::string& text) {
  sections_.clear();
  sections_.push_back(Section{});
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string t = Trim(raw);
    // The header test runs on the trimmed line, so "  [ Main ]  " opens the section "Main"; the
    // header's raw text is not kept.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      sections_.push_back(Section{Trim(t.substr(1, t.size() - 2)), {}});
      continue;
    }
    size_t eq = t.find('=');
    // A line that starts with ';' or '=', or has no '=', is kept verbatim (minus a trailing CR)
    // and written back unchanged.
    if (!t.empty() && t[0] != ';' && eq != std::string::npos && eq > 0) {
      sections_.back().lines.push_back(Line{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))});
    } else {
      sections_.back().lines.push_back(Line{"", raw});
    }
  }
}

std::string IniFile::Serialize() const {
  std::string out;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    if (i > 0) out += "[" + s.name + "]\r\n";
    for (const Line& l : s.lines) out += l.key.empty() ? l.value + "\r\n" : l.key + "=" + l.value + "\r\n";
  }
  return out;
}

// Starts at 1 so the headerless leading block is never found, even for an empty name; with
// duplicate headers the first one wins.
IniFile::Section* IniFile::FindSection(const std::string& name) {
  for (size_t i = 1; i < sections_.size(); ++i)
    if (SameName(sections_[i].name, name)) return &sections_[i];
  return nullptr;
}

const IniFile::Section* IniFile::FindSection(const std::string& name) const {
  return const_cast<IniFile*>(this)->FindSection(name);
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
  const Section* s = FindSection(section);
  if (!s) return false;
  for (const Line& l : s->lines)
    if (!l.key.empty() && SameName(l.key, key)) return true;
  return false;
}

std::string IniFile::GetString(const std::string& section, const std::string& key,
                               const std::string& def) const {
  const Section* s = FindSection(section);
  if (!s) return def;
  for (const Line& l : s->lines)
    if (!l.key.empty() && SameName(l.key, key)) return l.value;
  return def;
}

int IniFile::GetInt(const std::string& section, const std::string& key, int def) const {
  // Has is checked first, so a present but non-numeric value gives 0, not def.
  if (!Has(section, key)) return def;
  return ParseProfileInt(GetString(section, key));
}

void IniFile::SetString(const std::string& section, const std::string& key, const std::string& value) {
  // Line breaks would split the entry into lines of their own.
  std::string v;
  for (char c : value)
    if (c != '\r' && c != '\n') v.push_back(c);
  // Keeps sections_[0] as the headerless block when Parse was never called, so the new section
  // gets its header on Serialize.
  if (sections_.empty()) sections_.push_back(Section{});
  Section* s = FindSection(section);
  if (!s) {
    sections_.push_back(Section{section, {}});
    s = &sections_.back();
  }
  for (Line& l : s->lines) {
    if (!l.key.empty() && SameName(l.key, key)) {
      l.value = v;
      return;
    }
  }
  // Insert after the last key so trailing blank lines stay at the end.
  size_t at = s->lines.size();
  while (at > 0 && s->lines[at - 1].key.empty() && Trim(s->lines[at - 1].value).empty()) --at;
  // Example: with lines "a=1", "", "" the loop stops at 1, so the new key goes between "a=1" and
  // the blank lines.
  s->lines.insert(s->lines.begin() + static_cast<long>(at), Line{key, v});
}

void IniFile::SetInt(const std::string& section, const std::string& key, int value) {
  SetString(section, key, std::to_string(value));
}

void IniFile::RemoveKeys(const std::string& section, const std::function<bool(const std::string&)>& drop) {
  Section* s = FindSection(section);
  if (!s) return;
  // Only keyed lines are offered to drop; comments and raw lines always stay.
  std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && drop(l.key); });
}

}  // namespace hx
