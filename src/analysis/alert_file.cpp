/*
 * Turns a CAlert into the file image and back, and loads and saves that image at a path.
 * EncodeAlertFile writes the tag and version before CAlert's own form. DecodeAlertFile reads the
 * image twice: first into a scratch CAlert to prove that all of it reads, then into the target.
 */
#include "analysis/alert_file.h"

#include <cstring>

#include "analysis/alert_manager.h"
#include "base/archive.h"
#include "base/file_util.h"

namespace hx {
namespace {
constexpr char kTag[8] = {'H', 'X', 'A', 'L', 'E', 'R', 'T', 'S'};
constexpr int32_t kFileVersion = 1;
}  // namespace

std::string EncodeAlertFile(const CAlert& alert) {
  ArchiveWriter w;
  w.Bytes(std::string_view(kTag, sizeof kTag));
  w.I32(kFileVersion);
  if (!alert.Serialize(w)) return {};
  return w.data();
}

bool DecodeAlertFile(std::string_view bytes, CAlert& alert) {
  ArchiveReader r(bytes);
  const std::string_view tag = r.Bytes(sizeof kTag);
  if (!r.ok() || std::memcmp(tag.data(), kTag, sizeof kTag) != 0 || r.I32() != kFileVersion) return false;
  CAlert loaded;
  loaded.Serialize(r);
  if (!r.ok() || !r.AtEnd()) return false;
  // Checked whole first: a damaged file changes nothing.
  ArchiveReader again(bytes.substr(sizeof kTag + 4));
  alert.Serialize(again);
  return again.ok();
}

AlertFileLoad LoadAlertFile(const std::string& path, CAlert& alert) {
  AlertFileLoad result;
  std::string bytes;
  const ReadResult rr = ReadWholeFile(path, bytes);
  if (rr == ReadResult::kNotFound) return result;
  // Execution continues past this line when the read succeeded but the image did not decode, or
  // when the read itself failed; both cases are reported as damage, but only a readable file is
  // moved aside.
  if (rr == ReadResult::kOk && DecodeAlertFile(bytes, alert)) return result;
  result.damaged = true;
  if (rr == ReadResult::kOk && SetAsideDamaged(path))
    result.message = "预警文件已损坏，已改名保存（.damaged），预警条件从空开始: " + path;
  else
    result.message = "预警文件无法读取，预警条件从空开始: " + path;
  return result;
}

bool SaveAlertFile(const std::string& path, const CAlert& alert) {
  const std::string image = EncodeAlertFile(alert);
  // An empty image marks a failed Serialize, because a good image always starts with the tag.
  return !image.empty() && WriteFileAtomic(path, image);
}

}  // namespace hx
