// The news window's title tree and selection, the news text decoding and the
// basic-information view's title and request.
#include "views/news_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <memory>
#include <string>
#include <vector>

#include "base/app_paths.h"
#include "base/file_util.h"
#include "base/gbk.h"
#include "marketdata/instrument_store.h"
#include "support/temp_dir.h"
#include "views/info_text.h"

namespace hx {
namespace {

// Only the id, the category (text1) and the title (text2) are set, and both texts are converted to
// GBK.
NewsRecord Item(const std::string& category, uint32_t id, const std::string& title) {
  NewsRecord r;
  r.id = id;
  r.text1 = Utf8ToGbk(category);
  r.text2 = Utf8ToGbk(title);
  return r;
}

// Returns the display texts of the node's direct children only, one level deep.
std::vector<std::string> Texts(const NewsNode& n) {
  std::vector<std::string> out;
  for (const NewsNode& c : n.children) out.push_back(c.DisplayText());
  return out;
}

using Strings = std::vector<std::string>;

// Root 0 holds the categories and root 1 holds every item. Items run from the highest id down, so
// ids 3, 2, 1 give C, B, A.
TEST(NewsTree, NewestOnTopAndCategoriesInGbkByteOrder) {
  NewsTree t;
  const std::vector<NewsRecord> held = {Item("国内", 1, "A"), Item("国际", 2, "B"), Item("国内", 3, "C")};
  t.Rebuild(held);
  EXPECT_EQ(t.roots()[0].DisplayText(), "分类新闻");
  EXPECT_EQ(t.roots()[1].DisplayText(), "所有新闻");
  EXPECT_EQ(Texts(t.all()), (Strings{"C", "B", "A"}));
  // 国际 (B9FA BCCA) sorts before 国内 (B9FA C4DA).
  ASSERT_EQ(Texts(t.byCategory()), (Strings{"国际", "国内"}));
  EXPECT_EQ(Texts(t.byCategory().children[0]), (Strings{"B"}));
  EXPECT_EQ(Texts(t.byCategory().children[1]), (Strings{"C", "A"}));
  EXPECT_EQ(t.byCategory().children[1].children[0].id, 3u);
  EXPECT_EQ(t.all().children[2].id, 1u);
  // Category nodes carry id 0; an item keeps its record's id.
  EXPECT_EQ(t.byCategory().children[0].id, 0u);
  EXPECT_TRUE(t.byCategory().children[0].bold);
  EXPECT_EQ(t.byCategory().children[0].image, 32);
  EXPECT_EQ(t.byCategory().children[0].selectedImage, 25);
  EXPECT_EQ(t.all().children[0].image, 33);
  EXPECT_EQ(t.all().children[0].selectedImage, 28);
  EXPECT_EQ(NewsNodeColor(t.roots()[0]), 0x00804000u);
  EXPECT_EQ(NewsNodeColor(t.byCategory().children[0]), 0x00808000u);
  EXPECT_EQ(NewsNodeColor(t.byCategory().children[0].children[0]), 0x0080C000u);
  EXPECT_EQ(NewsNodeColor(t.all().children[0]), 0x0080C000u);

  // A rebuild starts over.
  t.Rebuild(held);
  EXPECT_EQ(t.all().children.size(), 3u);
  t.Rebuild({});
  EXPECT_TRUE(t.all().children.empty());
  EXPECT_TRUE(t.byCategory().children.empty());
}

TEST(NewsTree, APushedItemOfANewCategoryTakesItsSortedPlace) {
  NewsTree t;
  std::vector<NewsRecord> held = {Item("国内", 1, "A"), Item("期货", 2, "B")};
  t.Rebuild(held);
  held.push_back(Item("国际", 9, "P"));
  // AddPushed is given the whole held list, old records included. The new item, with the highest
  // id, goes to the top, and its new category is put in GBK byte order.
  t.AddPushed(held);
  EXPECT_EQ(Texts(t.all()), (Strings{"P", "B", "A"}));
  // GBK: 国际 B9FA BCCA < 国内 B9FA C4DA < 期货 C6DA BBF5.
  EXPECT_EQ(Texts(t.byCategory()), (Strings{"国际", "国内", "期货"}));
  EXPECT_EQ(t.byCategory().children[0].children[0].id, 9u);
}

TEST(NewsSelection, CategoriesAskNothingAndOnlyTheSelectedTextReloads) {
  NewsSelection s;
  NewsSelection::Action a = s.Select(0);
  // Id 0, which a category node carries, requests nothing and shows nothing.
  EXPECT_EQ(a.request, 0u);
  EXPECT_EQ(a.show, 0u);
  a = s.Select(2512140001);
  EXPECT_EQ(a.request, 2512140001u);
  EXPECT_EQ(a.show, 2512140001u);
  // OnNewsText returns the id only when it matches the current selection, and 0 for any other
  // arrival.
  EXPECT_EQ(s.OnNewsText(2512140001), 2512140001u);
  EXPECT_EQ(s.OnNewsText(2512140002), 0u);
  s.Select(0);
  // After a category is selected, an arrival for the news item selected earlier no longer reloads
  // it.
  EXPECT_EQ(s.OnNewsText(2512140001), 0u);
  NewsList held;
  // An empty list gives request id 0.
  EXPECT_EQ(NewsListRequestId(held), 0);
  held.items.push_back(Item("国内", 2512140007, "A"));
  // The id travels as the bits of an int32.
  EXPECT_EQ(static_cast<uint32_t>(NewsListRequestId(held)), 2512140007u);
}

TEST(NewsText, GbkWithInvalidBytesBecomesReplacementCharacters) {
  test::TempDir dir;
  const std::string newsDir = dir.path() + "/";
  // 中 (D6D0), a byte no GBK text holds, 'A', then a lead byte cut off.
  test::WriteFile(newsDir + "7.txt", std::string("\xD6\xD0\xFF" "A\xD6", 5));
  // The text for id 7 is read from "7.txt" in the given directory. Each invalid byte, and the
  // cut-off lead byte, becomes U+FFFD (EF BF BD in UTF-8). A missing file gives no value.
  const auto text = LoadNewsText(newsDir, 7);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "中\xEF\xBF\xBD" "A\xEF\xBF\xBD");
  EXPECT_FALSE(LoadNewsText(newsDir, 8).has_value());
}

class InfoText : public testing::Test {
 protected:
  // The directories are created before the store is built. The market's data subdirectory SQ is
  // made last, and the info files go there (dataDir + "SQ/<code>.txt").
  InfoText() : paths(AppPaths::UnderRoot(root.path())) {
    paths.CreateDirectories();
    store = std::make_unique<InstrumentStore>(paths);
    store->AddMarketsFromServer({{"SHFE", "SQ", 0, 0, 0, 0}});
    store->AddInstrumentsFromServer(1, {{0x00000001, "cu2601", Utf8ToGbk("沪铜"), 0, 0, 0, 0, 0},
                                        {0x00000002, "al2601", Utf8ToGbk("沪铝"), 0, 0, 0, 0, 0}});
    MakeDirs(paths.dataDir + "SQ");
  }
  test::TempDir root;
  AppPaths paths;
  std::unique_ptr<InstrumentStore> store;
};

TEST_F(InfoText, MissingFileSaysSoUntilTheTextArrives) {
  InfoTextModel m(*store);
  EXPECT_EQ(m.title(), "基本资料");
  InstrumentInfo* cu = store->FindByCode("cu2601");
  ASSERT_NE(cu, nullptr);
  // When no file exists, the request carries the instrument's key and fileTime 0, and the title
  // says the information is missing.
  const InfoTextModel::Request req = m.Show(*cu);
  EXPECT_EQ(req.key, cu->key);
  EXPECT_EQ(req.fileTime, 0);
  EXPECT_EQ(m.title(), "沪铜-基本资料不存在");
  EXPECT_FALSE(m.loaded());

  const std::string path = paths.dataDir + "SQ/cu2601.txt";
  test::WriteFile(path, Utf8ToGbk("铜的资料"));
  // An arrival for another instrument changes nothing.
  EXPECT_FALSE(m.OnInfoText(store->FindByCode("al2601")));
  EXPECT_EQ(m.title(), "沪铜-基本资料不存在");
  // An arrival for the instrument being shown reads the file, decodes it from GBK and drops "不存在"
  // from the title.
  EXPECT_TRUE(m.OnInfoText(cu));
  EXPECT_EQ(m.title(), "沪铜-基本资料");
  EXPECT_EQ(m.text(), "铜的资料");
  EXPECT_TRUE(m.loaded());

  // Shown again, the request carries the file's time.
  struct utimbuf times {1765670400, 1765670400};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
  // Once the file exists, Show sends its modification time, here set with utime.
  EXPECT_EQ(m.Show(*cu).fileTime, 1765670400);

  // F10 on another instrument switches the same view.
  m.Show(*store->FindByCode("al2601"));
  EXPECT_EQ(m.title(), "沪铝-基本资料不存在");
  // The same model now shows al2601; its file does not exist, so the title says so.
  EXPECT_EQ(m.instrument(), store->FindByCode("al2601"));
}

}  // namespace
}  // namespace hx
