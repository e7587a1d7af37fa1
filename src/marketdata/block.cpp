#include "marketdata/block.h"

#include <algorithm>
#include <cstring>

#include "base/archive.h"
#include "base/file_util.h"
#include "marketdata/instrument_store.h"

namespace hx {

const char* const kOtherMarketsCategory = "\xC6\xE4\xCB\xFB\xCA\xD0\xB3\xA1";  // 其他市场
const char* const kUserCategory = "\xD7\xD4\xD1\xA1\xB0\xE5\xBF\xE9";          // 自选板块

void Block::SetName(std::string n) {
  name = std::move(n);
  std::memset(initials, 0, sizeof initials);
  std::string ini = NameInitials(name, sizeof initials - 1);
  std::memcpy(initials, ini.data(), ini.size());
}

int IndexInBlock(const Block& block, const InstrumentInfo* inst) {
  auto it = std::find(block.instruments.begin(), block.instruments.end(), inst);
  return it == block.instruments.end() ? -1 : static_cast<int>(it - block.instruments.begin());
}

std::vector<OwningBlockRow> OwningBlocks(const std::vector<BlockCategory>& categories,
                                         const std::vector<InstrumentInfo*>& instruments) {
  std::vector<OwningBlockRow> rows;
  for (const InstrumentInfo* inst : instruments)
    for (size_t c = 0; c < categories.size(); ++c)
      for (size_t b = 0; b < categories[c].blocks.size(); ++b)
        if (IndexInBlock(categories[c].blocks[b], inst) >= 0)
          rows.push_back(OwningBlockRow{inst, categories[c].name, categories[c].blocks[b].name, static_cast<int>(c),
                                        static_cast<int>(b)});
  return rows;
}

namespace {

Block MarketBlock(const MarketInfo& m, int tag) {
  Block b;
  b.SetName(m.name);
  b.tag = tag;
  b.instruments = m.instruments;
  return b;
}

std::string BlockFilePath(const AppPaths& paths, const std::string& name) {
  // Block names are typed by users and read from files: never a path.
  std::string file = name + ".Blk";
  return IsSafeFileName(file) ? paths.blockDir + file : std::string();
}

}  // namespace

void InstrumentStore::BuildBlockCategories() {
  if (!blocks.empty()) return;
  const int n = std::min<int>(marketCount, static_cast<int>(markets.size()));
  for (int i = 0; i < std::min(5, n); ++i) {
    BlockCategory cat;
    cat.name = markets[static_cast<size_t>(i)]->name;
    cat.blocks.push_back(MarketBlock(*markets[static_cast<size_t>(i)], i));
    cat.current = 0;
    blocks.push_back(std::move(cat));
  }
  if (n > 5) {
    BlockCategory cat;
    cat.name = kOtherMarketsCategory;
    for (int i = 5; i < n; ++i) cat.blocks.push_back(MarketBlock(*markets[static_cast<size_t>(i)], i - 5));
    cat.current = 0;
    blocks.push_back(std::move(cat));
  }
  BlockCategory user;
  user.name = kUserCategory;
  FillCategoryFromSelfTyp(user);
  if (user.blocks.empty()) {
    Block b;
    b.SetName(kUserCategory);
    user.blocks.push_back(std::move(b));
  }
  user.current = 0;
  blocks.push_back(std::move(user));
}

void InstrumentStore::FillCategoryFromSelfTyp(BlockCategory& cat) {
  std::string path = paths_.userDir + "Self.typ";
  std::string bytes;
  ReadResult rr = ReadWholeFile(path, bytes);
  if (rr == ReadResult::kNotFound) return;
  ArchiveReader r(bytes);
  if (rr == ReadResult::kOk) {
    std::string name = r.Text();
    int32_t kind = r.I32();
    uint32_t count = r.Count(1);
    if (r.ok()) cat.kind = kind;
    (void)name;  // the category keeps its fixed name
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
      std::string blockName = r.Text();
      if (!r.ok()) break;
      Block b;
      b.SetName(blockName);
      LoadBlock(b);
      cat.blocks.push_back(std::move(b));
    }
  }
  if (rr != ReadResult::kOk || !r.ok() || !r.AtEnd()) {
    blockProblems.push_back(path + ": cut off or damaged; the blocks before the damage are kept");
    damagedFiles_.push_back(path);
  }
}

bool InstrumentStore::LoadBlock(Block& block) {
  std::string path = BlockFilePath(paths_, block.name);
  if (path.empty()) {
    blockProblems.push_back("block name cannot be a file name: " + block.name);
    return false;
  }
  std::string bytes;
  ReadResult rr = ReadWholeFile(path, bytes);
  if (rr == ReadResult::kNotFound) return false;
  ArchiveReader r(bytes);
  if (rr == ReadResult::kOk) {
    std::string name = r.Text();
    std::string text2 = r.Text();
    int32_t tag = r.I32();
    int32_t kind = r.I32();
    uint32_t count = r.Count(4);
    if (r.ok()) {
      // The block keeps the name its file is found by, so it saves back there.
      (void)name;
      block.text2 = text2;
      block.tag = tag;
      block.kind = kind;
      block.instruments.clear();
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t key = r.U32();
        if (InstrumentInfo* inst = FindByKey(key)) block.instruments.push_back(inst);
      }
    }
  }
  if (rr != ReadResult::kOk || !r.ok() || !r.AtEnd()) {
    blockProblems.push_back(path + ": cut off or damaged");
    damagedFiles_.push_back(path);
    return false;
  }
  return true;
}

bool InstrumentStore::SaveBlock(const Block& block) const {
  std::string path = BlockFilePath(paths_, block.name);
  if (path.empty()) return false;
  if (std::find(damagedFiles_.begin(), damagedFiles_.end(), path) != damagedFiles_.end()) SetAsideDamaged(path);
  ArchiveWriter w;
  w.Text(block.name);
  w.Text(block.text2);
  w.I32(block.tag);
  w.I32(block.kind);
  w.Count(static_cast<uint32_t>(block.instruments.size()));
  for (const InstrumentInfo* inst : block.instruments) w.U32(inst->key);
  return WriteFileAtomic(path, w.data());
}

bool InstrumentStore::SaveUserCategory() {
  if (blocks.size() <= 1) return true;
  BlockCategory* cat = FindCategoryByName(kUserCategory);
  if (!cat) return true;
  bool ok = true;
  ArchiveWriter w;
  w.Text(cat->name);
  w.I32(cat->kind);
  w.Count(static_cast<uint32_t>(cat->blocks.size()));
  for (const Block& b : cat->blocks) {
    w.Text(b.name);
    ok = SaveBlock(b) && ok;
  }
  std::string path = paths_.userDir + "Self.typ";
  if (std::find(damagedFiles_.begin(), damagedFiles_.end(), path) != damagedFiles_.end()) SetAsideDamaged(path);
  return WriteFileAtomic(path, w.data()) && ok;
}

BlockCategory* InstrumentStore::FindCategoryByName(std::string_view name) {
  for (BlockCategory& c : blocks)
    if (c.name == name) return &c;
  return nullptr;
}

Block* InstrumentStore::FindBlockByName(std::string_view name) {
  for (BlockCategory& c : blocks)
    for (Block& b : c.blocks)
      if (b.name == name) return &b;
  return nullptr;
}

Block* InstrumentStore::BlockOfMarket(const InstrumentInfo& inst) {
  MarketInfo* m = MarketOf(inst);
  return m ? FindBlockByName(m->name) : nullptr;
}

}  // namespace hx
