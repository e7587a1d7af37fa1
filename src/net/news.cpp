#include "net/news.h"

#include <cstdio>

#include "base/archive.h"
#include "base/byte_order.h"
#include "base/file_util.h"
#include "base/local_time.h"

namespace hx {

NewsRecord DecodeNewsRecord(const char* p) {
  NewsRecord r;
  r.category = static_cast<uint8_t>(p[0]);
  r.flag = static_cast<uint8_t>(p[1]);
  r.id = LoadU32(p + 2);
  r.text1 = FixedText(p + 6, 21);
  r.text2 = FixedText(p + 27, 101);
  return r;
}

void NewsList::ApplyList(const std::vector<NewsRecord>& received) {
  if (received.empty()) return;
  // Walk back from the newest; the oldest held item is examined too.
  while (!items.empty() && items.back().id > received.front().id) items.pop_back();
  items.insert(items.end(), received.begin(), received.end());
}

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

std::string NewsTextPath(const std::string& newsDir, uint32_t id) {
  return newsDir + std::to_string(id) + ".txt";  // digits only: never leaves the directory
}

void NewsList::PurgeOld(int64_t now, const std::string& newsDir) {
  std::erase_if(items, [&](const NewsRecord& r) {
    const int64_t date = NewsDate(r.id);
    if (date == 0 || now - date < 8 * 86400) return false;
    std::remove(NewsTextPath(newsDir, r.id).c_str());
    return true;
  });
}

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
