/*
 * Keeps the news a server sends and the texts of its items. Fixed 128-byte records are decoded
 * into `items`, either one at a time as pushes or as a received list that replaces the newest held
 * items, and Trim bounds the list's length. StoreText writes an item's text to a file named by its
 * id, and on its first call tallies the files already in the folder so `textBytes_` and
 * `textTotal_` match the disk; Forget keeps that tally in step with every deletion. Load marks a
 * damaged list file so that the next Save sets it aside before writing.
 */
#include "net/news.h"

#include <cstdio>
#include <filesystem>

#include "base/archive.h"
#include "base/byte_order.h"
#include "base/file_util.h"
#include "base/gbk.h"
#include "base/local_time.h"

namespace hx {

// The caller must supply kNewsRecordSize bytes: category at 0, flag at 1, id at 2, a 21-byte text
// at 6 and a 101-byte text at 27, which ends at byte 128.
NewsRecord DecodeNewsRecord(const char* p) {
  NewsRecord r;
  r.category = static_cast<uint8_t>(p[0]);
  r.flag = static_cast<uint8_t>(p[1]);
  r.id = LoadU32(p + 2);
  r.text1 = CleanServerText(FixedText(p + 6, 21), 21, false);
  r.text2 = CleanServerText(FixedText(p + 27, 101), 101, false);
  return r;
}

// Once past 10000 items the list is cut back to 9000 from the front: 10001 items lose the 1001
// oldest, so the next thousand pushes erase nothing.
void NewsList::Trim() {
  // Dropped in slices, so a flood of pushes does not move the list each time.
  if (items.size() > kMaxNewsItems)
    items.erase(items.begin(), items.begin() + static_cast<long>(items.size() - kMaxNewsItems * 9 / 10));
}

void NewsList::Push(const NewsRecord& r) {
  items.push_back(r);
  Trim();
}

// A linear scan of `items`; an id held twice still just answers true.
bool NewsList::Holds(uint32_t id) const {
  for (auto it = items.rbegin(); it != items.rend(); ++it)  // texts are asked for the newest mostly
    if (it->id == id) return true;
  return false;
}

// The file is removed whether or not it was tallied and whether or not removal succeeds; bytes are
// subtracted only for a tallied id.
void NewsList::Forget(const std::string& newsDir, uint32_t id) {
  std::remove(NewsTextPath(newsDir, id).c_str());
  auto it = textBytes_.find(id);
  if (it == textBytes_.end()) return;
  textTotal_ -= it->second;
  textBytes_.erase(it);
}

bool NewsList::StoreText(const std::string& newsDir, uint32_t id, std::string_view text) {
  if (text.size() > kMaxNewsTextBytes || !Holds(id)) return false;
  if (!tallied_) {
    tallied_ = true;
    std::error_code ec;
    // Only names of 1 to 10 digits followed by ".txt" are counted: "12.txt" gives dot 2 and id 12,
    // while ".txt", "a1.txt" or an 11-digit name are skipped. A directory error ends the scan
    // quietly, and `tallied_` is already set, so it is never retried.
    for (std::filesystem::directory_iterator d(newsDir, ec), end; !ec && d != end; d.increment(ec)) {
      const std::string name = d->path().filename().string();
      const size_t dot = name.size() > 4 ? name.size() - 4 : 0;
      if (dot == 0 || dot > 10 || name.compare(dot, 4, ".txt") != 0) continue;
      if (name.find_first_not_of("0123456789") != dot) continue;
      std::error_code sizeError;
      const uintmax_t size = d->file_size(sizeError);
      if (sizeError) continue;
      const uint64_t id = std::stoull(name.substr(0, dot));
      if (id > 0xFFFFFFFFull) continue;
      textBytes_[static_cast<uint32_t>(id)] = size;
      textTotal_ += size;
    }
  }
  // The write comes before any accounting, so a failed write leaves the tally as it was.
  if (!WriteFileAtomic(NewsTextPath(newsDir, id), text)) return false;
  // Storing again over a tallied id replaces its old size: 300 bytes held and 500 stored raise the
  // total by 200. Eviction then drops the smallest ids until the bounds hold, but stops once the
  // id just stored is the smallest left, so a store never deletes its own text.
  auto [it, added] = textBytes_.try_emplace(id, 0);
  textTotal_ = textTotal_ - it->second + text.size();
  it->second = text.size();
  // Ids are dated (YYMMDDnnnn): the smallest is the oldest.
  while ((textBytes_.size() > kMaxNewsTexts || textTotal_ > kMaxNewsBytes) && textBytes_.begin()->first != id)
    Forget(newsDir, textBytes_.begin()->first);
  return true;
}

// Items are popped from the back while their id is above the first received id, and the received
// items are appended. Held 5, 6, 8 and received 7, 9 leave 5, 6, 7, 9.
void NewsList::ApplyList(const std::vector<NewsRecord>& received) {
  if (received.empty()) return;
  // Walk back from the newest; the oldest held item is examined too.
  while (!items.empty() && items.back().id > received.front().id) items.pop_back();
  items.insert(items.end(), received.begin(), received.end());
  Trim();
}

// The id's two leading digits are taken as years after 2000, the next two as month and the next
// two as day. 1234567890 gives month 34 and so 0; days are only checked to lie within 1..31.
int64_t NewsDate(uint32_t id) {
  const int yy = static_cast<int>(id / 100000000u), mm = static_cast<int>(id / 1000000u % 100),
            dd = static_cast<int>(id / 10000u % 100);
  if (mm < 1 || mm > 12 || dd < 1 || dd > 31) return 0;
  std::tm tm{};
  tm.tm_year = 100 + yy;
  tm.tm_mon = mm - 1;
  tm.tm_mday = dd;
  tm.tm_hour = 5;
  return MakeLocal(tm);
}

// `newsDir` is joined without a separator, so it must already end with one.
std::string NewsTextPath(const std::string& newsDir, uint32_t id) {
  return newsDir + std::to_string(id) + ".txt";  // digits only: never leaves the directory
}

// Items whose id is not a date are kept; the rest go once at least 8 × 86400 = 691200 seconds old.
// Their texts are deleted inside the predicate.
void NewsList::PurgeOld(int64_t now, const std::string& newsDir) {
  std::erase_if(items, [&](const NewsRecord& r) {
    const int64_t date = NewsDate(r.id);
    if (date == 0 || now - date < 8 * 86400) return false;
    Forget(newsDir, r.id);
    return true;
  });
}

// The archive fields are read in the order Save writes them, which is not the wire order. A read
// error counts as -1 so the reader fails at once; a record cut short is dropped, and trailing
// bytes also count as damage.
bool NewsList::Load(const std::string& path) {
  items.clear();
  std::string bytes;
  ReadResult rr = ReadWholeFile(path, bytes);
  if (rr == ReadResult::kNotFound) return true;
  ArchiveReader r(bytes);
  int32_t count = rr == ReadResult::kOk ? r.I32() : -1;
  if (count < 0) r.Fail();
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    NewsRecord n;
    n.category = r.U8();
    n.id = r.U32();
    n.flag = r.U8();
    n.text1 = r.Text();
    n.text2 = r.Text();
    if (r.ok()) items.push_back(std::move(n));
  }
  damaged_ = !r.ok() || !r.AtEnd();
  return !damaged_;
}

bool NewsList::Save(const std::string& path) {
  // If setting the damaged file aside fails, nothing is written and `damaged_` stays set for the
  // next try.
  if (damaged_ && !SetAsideDamaged(path)) return false;
  damaged_ = false;
  ArchiveWriter w;
  w.I32(static_cast<int32_t>(items.size()));
  for (const NewsRecord& n : items) {
    w.U8(n.category);
    w.U32(n.id);
    w.U8(n.flag);
    w.Text(n.text1);
    w.Text(n.text2);
  }
  return WriteFileAtomic(path, w.data());
}

}  // namespace hx
