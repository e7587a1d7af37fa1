#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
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

// Bounds of what a server can make the terminal hold: far above a real
// week of news, and the oldest goes first.
constexpr size_t kMaxNewsItems = 10000;
constexpr size_t kMaxNewsTexts = 2000;            // text files in News/
constexpr uint64_t kMaxNewsBytes = 64ull << 20;   // their bytes together
constexpr size_t kMaxNewsTextBytes = 4u << 20;    // one text

// The news list held across runs in "news.lib".
class NewsList {
 public:
  std::vector<NewsRecord> items;  // arrival order, newest last

  // A received list replaces every held item newer than its first item.
  void ApplyList(const std::vector<NewsRecord>& received);
  void Push(const NewsRecord& r);
  bool Holds(uint32_t id) const;
  // Writes the text of a held item into `newsDir`, dropping the oldest texts
  // beyond the folder's bounds; false (nothing written) for an item not held
  // or a text past its bound.
  bool StoreText(const std::string& newsDir, uint32_t id, std::string_view text);
  uint32_t NewestId() const { return items.empty() ? 0 : items.back().id; }
  // Removes items dated 8 or more days before now (their date taken at 05:00)
  // and deletes their text files.
  void PurgeOld(int64_t now, const std::string& newsDir);

  // A missing file is an empty list; a damaged one keeps what was sound and
  // returns false (the file is set aside on the next save).
  bool Load(const std::string& path);
  bool Save(const std::string& path);

 private:
  void Trim();
  void Forget(const std::string& newsDir, uint32_t id);

  bool damaged_ = false;
  // The texts in News/ by id, read from the folder at the first text.
  bool tallied_ = false;
  std::map<uint32_t, uint64_t> textBytes_;
  uint64_t textTotal_ = 0;
};

// The date of a news id (YYMMDDnnnn) at 05:00 local time; 0 when not a date.
int64_t NewsDate(uint32_t id);
std::string NewsTextPath(const std::string& newsDir, uint32_t id);

}  // namespace hx
