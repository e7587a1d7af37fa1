#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hx {

// One news item: id YYMMDDnnnn; texts GBK.
struct NewsRecord {
  uint8_t category = 0;
  uint8_t flag = 0;
  uint32_t id = 0;
  std::string text1, text2;
};
constexpr size_t kNewsRecordSize = 128;
NewsRecord DecodeNewsRecord(const char* p);

// The news list held across runs in "news.lib".
class NewsList {
 public:
  std::vector<NewsRecord> items;  // arrival order, newest last

  // A received list replaces every held item newer than its first item.
  void ApplyList(const std::vector<NewsRecord>& received);
  void Push(const NewsRecord& r) { items.push_back(r); }
  uint32_t NewestId() const { return items.empty() ? 0 : items.back().id; }
  // Removes items dated 8 or more days before now (their date taken at 05:00)
  // and deletes their text files.
  void PurgeOld(int64_t now, const std::string& newsDir);

  // A missing file is an empty list; a damaged one keeps what was sound and
  // returns false (the file is set aside on the next save).
  bool Load(const std::string& path);
  bool Save(const std::string& path);

 private:
  bool damaged_ = false;
};

// The date of a news id (YYMMDDnnnn) at 05:00 local time; 0 when not a date.
int64_t NewsDate(uint32_t id);
std::string NewsTextPath(const std::string& newsDir, uint32_t id);

}  // namespace hx
