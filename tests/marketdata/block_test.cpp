// Block categories: market blocks, the user's own blocks and their files.
#include <filesystem>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/gbk.h"
#include "marketdata/block.h"
#include "marketdata/instrument_store.h"
#include "store_fixtures.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::Bytes;
using test::ReadFile;
using test::WriteFile;

uint32_t Key(uint32_t market, uint32_t serial) { return (market << 24) | serial; }

class Blocks : public testing::Test {
 protected:
  Blocks() : paths(AppPaths::UnderRoot(root.path())) { paths.CreateDirectories(); }

  // n markets named "M0".."M<n-1>" (the first in GBK), two instruments each;
  // the categories are built at the end of the instrument list.
  InstrumentStore& Login(int n) {
    store = std::make_unique<InstrumentStore>(paths);
    std::vector<ServerMarketRecord> markets;
    for (int i = 0; i < n; ++i)
      markets.push_back({i == 0 ? test::kGbShfe : "M" + std::to_string(i), "D" + std::to_string(i), 0, 0, 0, 0});
    store->AddMarketsFromServer(markets);
    std::vector<ServerInstrumentRecord> insts;
    for (int i = 0; i < n; ++i)
      for (uint32_t s = 1; s <= 2; ++s)
        insts.push_back({Key(static_cast<uint32_t>(i), s), "c" + std::to_string(i) + "_" + std::to_string(s), "n", 0, 0, 0, 0, 0});
    store->AddInstrumentsFromServer(1, insts);
    return *store;
  }
  // Block files are named in UTF-8; older installations named them by the
  // GBK bytes of the block name.
  std::string Blk(const std::string& gbkName) const { return paths.blockDir + GbkToUtf8(gbkName) + ".Blk"; }
  std::string GbkBlk(const std::string& gbkName) const { return paths.blockDir + gbkName + ".Blk"; }
  std::string SelfTyp() const { return paths.userDir + "Self.typ"; }

  test::TempDir root;
  AppPaths paths;
  std::unique_ptr<InstrumentStore> store;
};

TEST_F(Blocks, SevenMarketsGiveFiveMarketCategoriesOtherMarketsAndUserBlocks) {
  InstrumentStore& s = Login(7);
  ASSERT_EQ(s.blocks.size(), 7u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const BlockCategory& cat = s.blocks[i];
    EXPECT_EQ(cat.name, s.markets[i]->name);
    EXPECT_EQ(cat.kind, 0);
    ASSERT_EQ(cat.blocks.size(), 1u);
    EXPECT_EQ(cat.current, 0);
    EXPECT_EQ(cat.blocks[0].name, s.markets[i]->name);
    EXPECT_EQ(cat.blocks[0].tag, static_cast<int>(i));
    EXPECT_EQ(cat.blocks[0].instruments, s.markets[i]->instruments);
    EXPECT_EQ(cat.blocks[0].instruments.size(), 2u);
  }
  EXPECT_STREQ(s.blocks[0].blocks[0].initials, "SHQH");

  const BlockCategory& other = s.blocks[5];
  EXPECT_EQ(other.name, test::kGbOther);
  ASSERT_EQ(other.blocks.size(), 2u);
  EXPECT_EQ(other.current, 0);
  for (size_t j = 0; j < 2; ++j) {
    EXPECT_EQ(other.blocks[j].name, s.markets[5 + j]->name);
    EXPECT_EQ(other.blocks[j].tag, static_cast<int>(j));
    EXPECT_EQ(other.blocks[j].instruments, s.markets[5 + j]->instruments);
  }

  const BlockCategory& user = s.blocks[6];
  EXPECT_EQ(user.name, test::kGbUser);
  EXPECT_EQ(user.kind, 0);
  ASSERT_EQ(user.blocks.size(), 1u);
  EXPECT_EQ(user.current, 0);
  EXPECT_EQ(user.blocks[0].name, test::kGbUser);
  EXPECT_EQ(user.blocks[0].kind, 0);
  EXPECT_EQ(user.blocks[0].tag, 0);
  EXPECT_TRUE(user.blocks[0].instruments.empty());
  EXPECT_STREQ(user.blocks[0].initials, "ZXBK");
}

TEST_F(Blocks, CategoryCountFollowsTheMarketCount) {
  struct Case {
    int markets;
    size_t categories, otherBlocks;
  };
  const Case cases[] = {{0, 1, 0}, {3, 4, 0}, {5, 6, 0}, {6, 7, 1}, {7, 7, 2}, {9, 7, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markets);
    InstrumentStore& s = Login(c.markets);
    EXPECT_EQ(s.blocks.size(), c.categories);
    EXPECT_EQ(s.blocks.back().name, test::kGbUser);
    BlockCategory* other = s.FindCategoryByName(test::kGbOther);
    EXPECT_EQ(other != nullptr, c.otherBlocks > 0);
    if (other) {
      EXPECT_EQ(other->blocks.size(), c.otherBlocks);
    }
  }
}

TEST_F(Blocks, LaterLoginDoesNotRebuildCategories) {
  InstrumentStore& s = Login(3);
  Block& mine = s.blocks.back().blocks[0];
  mine.instruments.push_back(s.FindByKey(Key(1, 1)));
  s.AddInstrumentsFromServer(2, {{Key(0, 9), "new", "n", 0, 0, 0, 0, 0}});
  ASSERT_EQ(s.blocks.size(), 4u);
  EXPECT_EQ(s.blocks.back().blocks[0].instruments.size(), 1u);
}

TEST_F(Blocks, UserCategoryReadFromItsFiles) {
  WriteFile(SelfTyp(), Bytes().text(test::kGbUser).i32(0).count(2).text(test::kGbMine).text(test::kGbWatch).str());
  // Key 0x09000001 is not in the store and is dropped.
  WriteFile(Blk(test::kGbMine),
            Bytes().text(test::kGbMine).text("memo").i32(5).i32(0).count(3).u32(Key(1, 2)).u32(0x09000001).u32(Key(0, 1)).str());
  // No block file for the second block.
  InstrumentStore& s = Login(3);
  const BlockCategory* user = s.FindCategoryByName(test::kGbUser);
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->blocks.size(), 2u);
  EXPECT_EQ(user->current, 0);
  EXPECT_EQ(user->kind, 0);
  const Block& mine = user->blocks[0];
  EXPECT_EQ(mine.name, test::kGbMine);
  EXPECT_STREQ(mine.initials, "WD");
  EXPECT_EQ(mine.text2, "memo");
  EXPECT_EQ(mine.tag, 5);
  EXPECT_EQ(mine.instruments, (std::vector<InstrumentInfo*>{s.FindByKey(Key(1, 2)), s.FindByKey(Key(0, 1))}));
  const Block& watch = user->blocks[1];
  EXPECT_EQ(watch.name, test::kGbWatch);
  EXPECT_STREQ(watch.initials, "GZ");
  EXPECT_TRUE(watch.instruments.empty());
}

TEST_F(Blocks, SaveUserCategoryWritesTheLayout) {
  InstrumentStore& s = Login(3);
  BlockCategory* user = s.FindCategoryByName(test::kGbUser);
  ASSERT_NE(user, nullptr);
  user->blocks[0].instruments = {s.FindByKey(Key(2, 1)), s.FindByKey(Key(0, 2))};
  Block watch;
  watch.SetName(test::kGbWatch);
  watch.text2 = "x";
  watch.tag = 2;
  watch.instruments = {s.FindByKey(Key(1, 1))};
  user->blocks.push_back(watch);

  ASSERT_TRUE(s.SaveUserCategory());
  EXPECT_EQ(ReadFile(SelfTyp()),
            Bytes().text(test::kGbUser).i32(0).count(2).text(test::kGbUser).text(test::kGbWatch).str());
  EXPECT_EQ(ReadFile(Blk(test::kGbUser)),
            Bytes().text(test::kGbUser).text("").i32(0).i32(0).count(2).u32(Key(2, 1)).u32(Key(0, 2)).str());
  EXPECT_EQ(ReadFile(Blk(test::kGbWatch)), Bytes().text(test::kGbWatch).text("x").i32(2).i32(0).count(1).u32(Key(1, 1)).str());
  // Only the file-system name is UTF-8: no file under the GBK bytes.
  EXPECT_FALSE(FileExists(GbkBlk(test::kGbUser)));
  EXPECT_FALSE(FileExists(GbkBlk(test::kGbWatch)));
  // Market blocks are not saved.
  EXPECT_FALSE(FileExists(Blk(test::kGbShfe)));
  EXPECT_FALSE(FileExists(Blk("M1")));

  // A block file that cannot be written is named; the others and the list still are.
  std::filesystem::remove(Blk(test::kGbWatch));
  std::filesystem::create_directory(Blk(test::kGbWatch));
  user->blocks[0].instruments.pop_back();
  EXPECT_FALSE(s.SaveUserCategory());
  EXPECT_EQ(s.failedWrites, std::vector<std::string>{Blk(test::kGbWatch)});
  EXPECT_EQ(ReadFile(Blk(test::kGbUser)), Bytes().text(test::kGbUser).text("").i32(0).i32(0).count(1).u32(Key(2, 1)).str());
  std::filesystem::remove(Blk(test::kGbWatch));
  ASSERT_TRUE(s.SaveUserCategory());
  EXPECT_TRUE(s.failedWrites.empty());
  user->blocks[0].instruments.push_back(s.FindByKey(Key(0, 2)));
  ASSERT_TRUE(s.SaveUserCategory());

  // And read back by the next run.
  InstrumentStore& next = Login(3);
  const BlockCategory* again = next.FindCategoryByName(test::kGbUser);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->blocks.size(), 2u);
  EXPECT_EQ(again->blocks[0].instruments,
            (std::vector<InstrumentInfo*>{next.FindByKey(Key(2, 1)), next.FindByKey(Key(0, 2))}));
  EXPECT_EQ(again->blocks[1].text2, "x");
  EXPECT_EQ(again->blocks[1].tag, 2);
}

// A user's block files from an older installation carry the GBK bytes of the
// name; they are read, and the next save moves the block to its UTF-8 name.
TEST_F(Blocks, GbkNamedFilesAreReadAndMoveToTheirUtf8NameOnSave) {
  WriteFile(SelfTyp(), Bytes().text(test::kGbUser).i32(0).count(2).text(test::kGbMine).text(test::kGbWatch).str());
  WriteFile(GbkBlk(test::kGbMine), Bytes().text(test::kGbMine).text("memo").i32(5).i32(0).count(1).u32(Key(1, 2)).str());
  WriteFile(GbkBlk(test::kGbWatch), Bytes().text(test::kGbWatch).text("").i32(0).i32(0).count(1).u32(Key(2, 1)).str());
  InstrumentStore& s = Login(3);
  BlockCategory* user = s.FindCategoryByName(test::kGbUser);
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->blocks.size(), 2u);
  Block& mine = user->blocks[0];
  EXPECT_EQ(mine.instruments, (std::vector<InstrumentInfo*>{s.FindByKey(Key(1, 2))}));
  EXPECT_EQ(mine.text2, "memo");
  EXPECT_EQ(user->blocks[1].instruments, (std::vector<InstrumentInfo*>{s.FindByKey(Key(2, 1))}));

  // A change in the quote list saves the block at once.
  mine.instruments.push_back(s.FindByKey(Key(0, 1)));
  ASSERT_TRUE(s.SaveBlock(mine));
  EXPECT_EQ(ReadFile(Blk(test::kGbMine)),
            Bytes().text(test::kGbMine).text("memo").i32(5).i32(0).count(2).u32(Key(1, 2)).u32(Key(0, 1)).str());
  EXPECT_FALSE(FileExists(GbkBlk(test::kGbMine)));
  // An unchanged block moves with the save at the end of the run.
  EXPECT_TRUE(FileExists(GbkBlk(test::kGbWatch)));
  ASSERT_TRUE(s.SaveUserCategory());
  EXPECT_EQ(ReadFile(Blk(test::kGbWatch)),
            Bytes().text(test::kGbWatch).text("").i32(0).i32(0).count(1).u32(Key(2, 1)).str());
  EXPECT_FALSE(FileExists(GbkBlk(test::kGbWatch)));
  // The category file keeps the GBK names.
  EXPECT_EQ(ReadFile(SelfTyp()),
            Bytes().text(test::kGbUser).i32(0).count(2).text(test::kGbMine).text(test::kGbWatch).str());

  InstrumentStore& next = Login(3);
  const Block* again = next.FindBlockByName(test::kGbMine);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->instruments.size(), 2u);
  EXPECT_EQ(again->text2, "memo");
}

// Both names present (a copy brought in beside a moved block, or a save cut
// short before the old name went): the UTF-8 file is the block, and the GBK
// one is left as it is.
TEST_F(Blocks, Utf8NamedFileWinsOverTheGbkNamedOne) {
  WriteFile(SelfTyp(), Bytes().text(test::kGbUser).i32(0).count(1).text(test::kGbMine).str());
  WriteFile(Blk(test::kGbMine), Bytes().text(test::kGbMine).text("").i32(0).i32(0).count(1).u32(Key(1, 1)).str());
  const std::string old = Bytes().text(test::kGbMine).text("old").i32(0).i32(0).count(1).u32(Key(2, 2)).str();
  WriteFile(GbkBlk(test::kGbMine), old);
  InstrumentStore& s = Login(3);
  Block* mine = s.FindBlockByName(test::kGbMine);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->instruments, (std::vector<InstrumentInfo*>{s.FindByKey(Key(1, 1))}));
  EXPECT_EQ(mine->text2, "");
  mine->instruments.push_back(s.FindByKey(Key(0, 2)));
  ASSERT_TRUE(s.SaveUserCategory());
  EXPECT_EQ(ReadFile(Blk(test::kGbMine)),
            Bytes().text(test::kGbMine).text("").i32(0).i32(0).count(2).u32(Key(1, 1)).u32(Key(0, 2)).str());
  EXPECT_EQ(ReadFile(GbkBlk(test::kGbMine)), old);
}

// A new block with a GBK-named file of the same name lying about: the save
// must not take that file away, since its content never entered the block.
TEST_F(Blocks, ANewBlockLeavesAnUnreadGbkNamedFileAlone) {
  InstrumentStore& s = Login(3);
  const std::string stray = Bytes().text(test::kGbWatch).text("").i32(0).i32(0).count(1).u32(Key(2, 2)).str();
  WriteFile(GbkBlk(test::kGbWatch), stray);
  Block watch;
  watch.SetName(test::kGbWatch);
  watch.instruments = {s.FindByKey(Key(1, 1))};
  ASSERT_TRUE(s.SaveBlock(watch));
  EXPECT_EQ(ReadFile(Blk(test::kGbWatch)), Bytes().text(test::kGbWatch).text("").i32(0).i32(0).count(1).u32(Key(1, 1)).str());
  EXPECT_EQ(ReadFile(GbkBlk(test::kGbWatch)), stray);
}

// The file-system name of a block: its name in UTF-8; a name that is not
// GBK text cannot be named faithfully in UTF-8 and keeps its own bytes.
TEST_F(Blocks, BlockFileNames) {
  struct Case {
    std::string name, file;
  };
  const Case cases[] = {
      {test::kGbMine, "\xE6\x88\x91\xE7\x9A\x84.Blk"},  // 我的
      {test::kGbUser, "\xE8\x87\xAA\xE9\x80\x89\xE6\x9D\xBF\xE5\x9D\x97.Blk"},  // 自选板块
      {"Mine", "Mine.Blk"},
      {"\xFFx", "\xFFx.Blk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    InstrumentStore& s = Login(3);
    BlockCategory* user = s.FindCategoryByName(test::kGbUser);
    ASSERT_NE(user, nullptr);
    Block b;
    b.SetName(c.name);
    b.instruments = {s.FindByKey(Key(2, 2))};
    user->blocks = {b};
    ASSERT_TRUE(s.SaveUserCategory());
    EXPECT_EQ(ReadFile(paths.blockDir + c.file), Bytes().text(c.name).text("").i32(0).i32(0).count(1).u32(Key(2, 2)).str());
    InstrumentStore& next = Login(3);
    const Block* again = next.FindBlockByName(c.name);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->instruments, (std::vector<InstrumentInfo*>{next.FindByKey(Key(2, 2))}));
    ASSERT_EQ(std::remove((paths.blockDir + c.file).c_str()), 0);
  }
}

TEST_F(Blocks, NothingSavedWithTheUserCategoryAlone) {
  InstrumentStore& s = Login(0);
  ASSERT_EQ(s.blocks.size(), 1u);
  s.SaveUserCategory();
  EXPECT_FALSE(FileExists(SelfTyp()));
  EXPECT_FALSE(FileExists(Blk(test::kGbUser)));
}

TEST_F(Blocks, LookupsAndOwningBlocks) {
  InstrumentStore& s = Login(3);
  InstrumentInfo* a = s.FindByKey(Key(0, 1));
  InstrumentInfo* a2 = s.FindByKey(Key(0, 2));
  InstrumentInfo* b = s.FindByKey(Key(1, 1));
  ASSERT_TRUE(a && a2 && b);
  BlockCategory* user = s.FindCategoryByName(test::kGbUser);
  ASSERT_NE(user, nullptr);
  user->blocks[0].instruments = {b, a};
  // A user block named like a market: the market block comes first.
  Block same;
  same.SetName("M1");
  same.instruments = {a};
  user->blocks.push_back(same);

  Block* marketBlock = &s.blocks[0].blocks[0];
  EXPECT_EQ(IndexInBlock(*marketBlock, a), 0);
  EXPECT_EQ(IndexInBlock(*marketBlock, a2), 1);
  EXPECT_EQ(IndexInBlock(*marketBlock, b), -1);
  EXPECT_EQ(IndexInBlock(user->blocks[0], a), 1);

  EXPECT_EQ(s.FindBlockByName(test::kGbShfe), marketBlock);
  EXPECT_EQ(s.FindBlockByName("M1"), &s.blocks[1].blocks[0]);
  EXPECT_EQ(s.FindBlockByName(test::kGbUser), &user->blocks[0]);
  EXPECT_EQ(s.FindBlockByName("m1"), nullptr);
  EXPECT_EQ(s.BlockOfMarket(*a), marketBlock);
  EXPECT_EQ(s.BlockOfMarket(*b), &s.blocks[1].blocks[0]);
  EXPECT_EQ(s.FindCategoryByName("M2"), &s.blocks[2]);
  EXPECT_EQ(s.FindCategoryByName(test::kGbOther), nullptr);

  // An instrument outside every market (an old table file can hold one) has no market block.
  s.instruments.push_back(std::make_unique<InstrumentInfo>());
  InstrumentInfo* lost = s.instruments.back().get();
  lost->key = Key(7, 1);
  lost->SetCode("lost");
  EXPECT_EQ(s.BlockOfMarket(*lost), nullptr);

  std::vector<OwningBlockRow> rows = OwningBlocks(s.blocks, {b, a2, lost});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].instrument, b);
  EXPECT_EQ(rows[0].categoryName, "M1");
  EXPECT_EQ(rows[0].blockName, "M1");
  EXPECT_EQ(rows[1].instrument, b);
  EXPECT_EQ(rows[1].categoryName, test::kGbUser);
  EXPECT_EQ(rows[1].blockName, test::kGbUser);
  EXPECT_EQ(rows[2].instrument, a2);
  EXPECT_EQ(rows[2].blockName, test::kGbShfe);

  rows = OwningBlocks(s.blocks, {a});
  ASSERT_EQ(rows.size(), 3u);  // its market block, the user block and "M1" of the user
  EXPECT_EQ(rows[0].categoryName, test::kGbShfe);
  EXPECT_EQ(rows[1].blockName, test::kGbUser);
  EXPECT_EQ(rows[2].categoryName, test::kGbUser);
  EXPECT_EQ(rows[2].blockName, "M1");
}

// Block names come from Self.typ and from the user: never a path.
TEST_F(Blocks, UnsafeBlockNamesAreNeverPaths) {
  const std::string planted = Bytes().text("evil").text("").i32(0).i32(0).count(1).u32(Key(0, 1)).str();
  WriteFile(root / "evil.Blk", planted);
  WriteFile(paths.blockDir + "a/b.Blk", planted);
  WriteFile(SelfTyp(), Bytes().text(test::kGbUser).i32(0).count(3).text("../evil").text("a/b").text("..").str());
  const std::set<std::string> before = test::TreeOf(root.path());

  InstrumentStore& s = Login(3);
  const BlockCategory* user = s.FindCategoryByName(test::kGbUser);
  ASSERT_NE(user, nullptr);
  for (const Block& b : user->blocks) EXPECT_TRUE(b.instruments.empty()) << b.name;
  s.SaveUserCategory();

  for (const std::string& p : test::NewPaths(before, test::TreeOf(root.path())))
    EXPECT_TRUE(test::DirectlyInside(p, "Block/") || test::DirectlyInside(p, "User/") ||
                test::DirectlyInside(p, "DATA/"))
        << "unexpected " << p;
  EXPECT_EQ(ReadFile(root / "evil.Blk"), planted);
  EXPECT_EQ(ReadFile(paths.blockDir + "a/b.Blk"), planted);
}

// Every cut of a block file or of Self.typ is reported, and a later save
// keeps the user's original beside the new file.
TEST_F(Blocks, DamagedUserFiles) {
  const std::string selfTyp = Bytes().text(test::kGbUser).i32(0).count(2).text(test::kGbMine).text(test::kGbWatch).str();
  const std::string mineBlk =
      Bytes().text(test::kGbMine).text("memo").i32(5).i32(0).count(2).u32(Key(0, 1)).u32(Key(1, 1)).str();
  // 0: Self.typ, 1: the block file, 2: the block file under its GBK name.
  for (int which = 0; which < 3; ++which) {
    const std::string& whole = which == 0 ? selfTyp : mineBlk;
    std::vector<size_t> wrong;
    for (size_t len = 0; len < whole.size(); ++len) {
      test::TempDir dir;
      paths = AppPaths::UnderRoot(dir.path());
      paths.CreateDirectories();
      WriteFile(SelfTyp(), selfTyp);
      WriteFile(which == 2 ? GbkBlk(test::kGbMine) : Blk(test::kGbMine), mineBlk);
      const std::string cutPath = which == 0 ? SelfTyp() : which == 1 ? Blk(test::kGbMine) : GbkBlk(test::kGbMine);
      const std::string cut = whole.substr(0, len);
      WriteFile(cutPath, cut);
      InstrumentStore& s = Login(3);
      const bool reported = !s.blockProblems.empty();
      s.SaveUserCategory();
      const bool kept = FileExists(cutPath + ".damaged") && ReadFile(cutPath + ".damaged") == cut;
      store.reset();
      if (!reported || !kept) wrong.push_back(len);
    }
    EXPECT_TRUE(wrong.empty()) << (which == 0 ? "Self.typ" : which == 1 ? "block file" : "GBK-named block file")
                               << ": " << wrong.size()
                               << " cuts not reported or not kept, first at " << (wrong.empty() ? 0 : wrong[0]);
  }
}

}  // namespace
}  // namespace hx
