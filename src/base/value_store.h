#pragma once
// Named binary values in one per-user file: the terminal's "registry". A value
// is a byte block; the reader of a value takes as much as it needs and keeps
// its default for the rest.
#include <map>
#include <optional>
#include <string>

namespace hx {

enum class LoadStatus { kOk, kMissing, kDamaged, kUnreadable };

class ValueStore {
 public:
  // `key` names the settings key the values belong to (kept in the file).
  ValueStore(std::string path, std::string key) : path_(std::move(path)), key_(std::move(key)) {}

  // A damaged or unreadable file leaves the store empty and is never
  // overwritten in place: Save first keeps it beside as "<file>.damaged".
  LoadStatus Load();
  // Written with `mode` (0600: these are per-user values), always.
  bool Save(unsigned mode = 0600);

  std::optional<std::string> Get(const std::string& name) const;
  void Set(const std::string& name, std::string value);
  void Erase(const std::string& name) { values_.erase(name); }
  const std::map<std::string, std::string>& values() const { return values_; }
  const std::string& path() const { return path_; }

  static std::string Encode(const std::string& key, const std::map<std::string, std::string>& values);
  // False when the bytes are not a complete, sound value file.
  static bool Decode(const std::string& bytes, std::string& key, std::map<std::string, std::string>& values);

 private:
  std::string path_;
  std::string key_;
  std::map<std::string, std::string> values_;
  bool keepDamaged_ = false;
};

// The per-user configuration directory (created 0700 on demand):
// $HALVORIX_CONFIG_DIR, else $XDG_CONFIG_HOME/halvorix, else ~/.config/halvorix.
std::string UserConfigDir();

}  // namespace hx
