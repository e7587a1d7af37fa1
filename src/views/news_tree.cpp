/*
 * Builds the news title tree. Each record is placed under its category in "分类新闻" and also at the
 * top of "所有新闻", so the last record placed shows first. Rebuild resets both roots and replays the
 * held list, while AddPushed places only the newest item. Selecting a node records its id and asks
 * for that news text, which LoadNewsText reads from a file and decodes.
 */
#include "views/news_tree.h"

#include <algorithm>

#include "base/file_util.h"
#include "base/gbk.h"

namespace hx {
namespace {

const std::string kGbByCategory = Utf8ToGbk("分类新闻");
const std::string kGbAll = Utf8ToGbk("所有新闻");

NewsNode Title(const NewsRecord& r, int depth) {
  NewsNode n;
  n.text = r.text2;
  n.id = r.id;
  n.depth = depth;
  n.image = 33;
  n.selectedImage = 28;
  return n;
}

}  // namespace

std::string NewsNode::DisplayText() const { return GbkToUtf8(CleanServerText(text, 200, false)); }

uint32_t NewsNodeColor(const NewsNode& node) {
  if (node.depth == 0) return 0x00804000;  // RGB(0, 64, 128)
  if (node.id == 0) return 0x00808000;     // RGB(0, 128, 128)
  return 0x0080C000;                       // RGB(0, 192, 128)
}

void NewsTree::Rebuild(const std::vector<NewsRecord>& held) {
  // Resetting clears the earlier children, so replaying the held list never duplicates titles.
  for (NewsNode& root : roots_) root = NewsNode{};
  roots_[0].text = kGbByCategory;
  roots_[1].text = kGbAll;
  for (NewsNode& root : roots_) {
    root.bold = true;
    root.image = root.selectedImage = 31;
  }
  for (const NewsRecord& r : held) Place(r);
}

void NewsTree::AddPushed(const std::vector<NewsRecord>& held) {
  if (!held.empty()) Place(held.back());
}

void NewsTree::Place(const NewsRecord& r) {
  std::vector<NewsNode>& cats = roots_[0].children;
  // Categories stay in ascending byte order of their (GBK) names.
  auto it = std::lower_bound(cats.begin(), cats.end(), r.text1,
                             [](const NewsNode& n, const std::string& name) { return n.text < name; });
  if (it == cats.end() || it->text != r.text1) {
    NewsNode cat;
    cat.text = r.text1;
    cat.depth = 1;
    cat.bold = true;
    cat.image = 32;
    cat.selectedImage = 25;
    it = cats.insert(it, std::move(cat));
  }
  // Each new title goes first, so placing records in list order leaves the last one on top.
  it->children.insert(it->children.begin(), Title(r, 2));
  roots_[1].children.insert(roots_[1].children.begin(), Title(r, 1));
}

NewsSelection::Action NewsSelection::Select(uint32_t id) {
  selected_ = id;
  if (id == 0) return {};
  return {id, id};
}

std::optional<std::string> LoadNewsText(const std::string& newsDir, uint32_t id) {
  std::string bytes;
  if (ReadWholeFile(NewsTextPath(newsDir, id), bytes) != ReadResult::kOk) return std::nullopt;
  return GbkToUtf8(bytes);
}

}  // namespace hx
