#pragma once
// The news window without its widgets: the title tree built from the held
// news list, what selecting a node asks for, and the news text as UTF-8.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/news.h"

namespace hx {

struct NewsNode {
  std::string text;  // GBK, as held
  uint32_t id = 0;   // 0 for a root or category node
  int depth = 0;     // 0 root, 1 category or title under "所有新闻", 2 title under a category
  bool bold = false;
  int image = 0, selectedImage = 0;  // indices into the shared icon list
  std::vector<NewsNode> children;    // top to bottom
  std::string DisplayText() const;   // UTF-8
};

// Node text colours by depth (COLORREF 0x00BBGGRR): roots, categories, titles.
// A title directly under "所有新闻" is drawn as a title.
uint32_t NewsNodeColor(const NewsNode& node);

class NewsTree {
 public:
  NewsTree() { Rebuild({}); }
  // Two roots, "分类新闻" then "所有新闻", and every held item placed in
  // list order, so the newest item stands on top. Done when the view first
  // shows and on every 0xA011 event.
  void Rebuild(const std::vector<NewsRecord>& held);
  // A pushed item (0x8020): the last held item is placed; nothing is rebuilt.
  void AddPushed(const std::vector<NewsRecord>& held);

  const std::array<NewsNode, 2>& roots() const { return roots_; }
  const NewsNode& byCategory() const { return roots_[0]; }  // "分类新闻", expanded
  const NewsNode& all() const { return roots_[1]; }         // "所有新闻"

 private:
  void Place(const NewsRecord& r);
  std::array<NewsNode, 2> roots_;
};

// The 0xA011 request's first value: the newest held id, 0 when none.
inline int32_t NewsListRequestId(const NewsList& news) { return static_cast<int32_t>(news.NewestId()); }

// What selecting nodes and text arrivals make the window do.
class NewsSelection {
 public:
  struct Action {
    uint32_t request = 0;  // send 0xA012 for this id (0: none)
    uint32_t show = 0;     // show this id's text in the pane (0: leave the pane)
  };
  // The node's id becomes the selected id; 0 (root, category) does nothing else.
  Action Select(uint32_t id);
  // A 0xA012 event: the id to show again when it is the selected one, else 0.
  uint32_t OnNewsText(uint32_t id) const { return id != 0 && id == selected_ ? id : 0; }
  uint32_t selected() const { return selected_; }

 private:
  uint32_t selected_ = 0;
};

// The text of news `id` from "<newsDir><id>.txt" as UTF-8 (GBK decoded,
// invalid bytes as U+FFFD); nothing when the file is missing or unreadable,
// and the pane then keeps what it showed. Id 0 is the start text.
std::optional<std::string> LoadNewsText(const std::string& newsDir, uint32_t id);

}  // namespace hx
