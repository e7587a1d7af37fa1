#pragma once
// A text file of [sections] and key=value lines, read and written the way the
// terminal's INI files expect: keys and sections match without regard to ASCII
// case, unknown sections and keys survive a rewrite, texts stay GBK bytes.
#include <functional>
#include <string>
#include <vector>

namespace hx {

class IniFile {
 public:
  // Parses text; never fails (lines it cannot read are kept as they are).
  void Parse(const std::string& text);
  std::string Serialize() const;

  bool Has(const std::string& section, const std::string& key) const;
  // Missing keys give `def`; numbers are read like the platform's profile
  // functions: optional sign, then leading digits; anything else is 0.
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& def = "") const;
  int GetInt(const std::string& section, const std::string& key, int def = 0) const;
  void SetString(const std::string& section, const std::string& key, const std::string& value);
  void SetInt(const std::string& section, const std::string& key, int value);
  // Removes the keys of a section for which `drop` (given the key) is true.
  void RemoveKeys(const std::string& section, const std::function<bool(const std::string&)>& drop);

 private:
  struct Line {
    std::string key;    // empty for comments, blank or unreadable lines
    std::string value;  // or the raw line when key is empty
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  Section* FindSection(const std::string& name);
  const Section* FindSection(const std::string& name) const;
  std::vector<Section> sections_;  // sections_[0] holds lines before any header
};

// Parses a profile integer ("  -12abc" gives -12, "x" gives 0).
int ParseProfileInt(const std::string& text);

}  // namespace hx
