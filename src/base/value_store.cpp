/*
 * Holds named byte values in a map and stores them in one binary file. Load reads the file and
 * decodes it into the map, Get, Set and Erase work on the map, and Save encodes it and writes it
 * through WriteFileAtomic. A failed read or decode sets keepDamaged_, which makes the next Save
 * set the old file aside before writing.
 */
#include "base/value_store.h"

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "base/archive.h"
#include "base/file_util.h"

namespace hx {
namespace {
constexpr char kMagic[8] = {'H', 'X', 'V', 'A', 'L', 'U', 'E', 'S'};
constexpr uint32_t kVersion = 1;
}  // namespace

// The layout is magic, version, key, entry count, then for each entry its name and a 32-bit byte
// length followed by the raw bytes; std::map writes the names in sorted order.
std::string ValueStore::Encode(const std::string& key, const std::map<std::string, std::string>& values) {
  ArchiveWriter w;
  w.Bytes(std::string_view(kMagic, sizeof kMagic));
  w.U32(kVersion);
  w.Text(key);
  w.Count(static_cast<uint32_t>(values.size()));
  for (const auto& [name, value] : values) {
    w.Text(name);
    w.U32(static_cast<uint32_t>(value.size()));
    w.Bytes(value);
  }
  return std::move(w.data());
}

bool ValueStore::Decode(const std::string& bytes, std::string& key, std::map<std::string, std::string>& values) {
  values.clear();
  ArchiveReader r(bytes);
  if (r.Bytes(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic) || r.U32() != kVersion) return false;
  key = r.Text();
  uint32_t n = r.Count(5);
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    std::string name = r.Text();
    uint32_t len = r.U32();
    std::string value(r.Bytes(len));
    if (r.ok()) values[name] = std::move(value);
  }
  // Trailing bytes after the last entry count as damage, as does any short read, and either leaves
  // values empty.
  if (!r.ok() || !r.AtEnd()) {
    values.clear();
    return false;
  }
  return true;
}

LoadStatus ValueStore::Load() {
  values_.clear();
  std::string bytes;
  switch (ReadWholeFile(path_, bytes)) {
    case ReadResult::kNotFound: return LoadStatus::kMissing;
    case ReadResult::kError: keepDamaged_ = true; return LoadStatus::kUnreadable;
    case ReadResult::kOk: break;
  }
  std::string key;
  keepDamaged_ = false;
  // The key read from the file is dropped; Save always writes key_ from the constructor.
  if (!Decode(bytes, key, values_)) {
    keepDamaged_ = true;
    return LoadStatus::kDamaged;
  }
  return LoadStatus::kOk;
}

bool ValueStore::Save(unsigned mode) {
  size_t slash = path_.rfind('/');
  if (slash != std::string::npos) MakeDirs(path_.substr(0, slash), 0700);
  if (keepDamaged_) {
    // If setting the damaged file aside fails, nothing is written and keepDamaged_ stays set, so a
    // later Save tries again.
    if (!SetAsideDamaged(path_)) return false;
    keepDamaged_ = false;
  }
  return WriteFileAtomic(path_, Encode(key_, values_), mode, true);
}

std::optional<std::string> ValueStore::Get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void ValueStore::Set(const std::string& name, std::string value) { values_[name] = std::move(value); }

std::string UserConfigDir() {
  if (const char* d = std::getenv("HALVORIX_CONFIG_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/halvorix";
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; with no passwd entry the fallback "/tmp" gives
  // "/tmp/.config/halvorix".
  if (!home || !*home) {
    struct passwd* pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::string(home) + "/.config/halvorix";
}

}  // namespace hx
