#include "marketdata/block.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/archive.h"
#include "base/file_util.h"
#include "base/gbk.h"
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

// A block's file is named by the block name in UTF-8, so that the names read
// right on the file system. Older installations used the name's GBK bytes;
// such a file is still read when no UTF-8-named one exists. A name that is
// not GBK text has no faithful UTF-8 form and keeps its bytes.
struct BlockFilePaths {
  std::string path;     // empty: the name cannot be a file name
  std::string gbkPath;  // empty when the same as `path` or unusable
};

BlockFilePaths BlockFilePathsOf(const AppPaths& paths, const std::string& name) {
  BlockFilePaths p;
  const std::string utf8 = GbkToUtf8(name);
  const std::string file = (Utf8ToGbk(utf8) == name ? utf8 : name) + ".Blk";
  const std::string gbkFile = name + ".Blk";
  // Block names are typed by users and read from files: never a path.
  if (!IsSafeFileName(file) || !IsSafeFileName(gbkFile)) return p;
  p.path = paths.blockDir + file;
  if (gbkFile != file) p.gbkPath = paths.blockDir + gbkFile;
  return p;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes a rename in `dir` durable before what depends on it happens.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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
  const BlockFilePaths files = BlockFilePathsOf(paths_, block.name);
  if (files.path.empty()) {
    blockProblems.push_back("block name cannot be a file name: " + block.name);
    return false;
  }
  std::string path = files.path;
  std::string bytes;
  ReadResult rr = ReadWholeFile(path, bytes);
  if (rr == ReadResult::kNotFound && !files.gbkPath.empty()) {
    path = files.gbkPath;
    rr = ReadWholeFile(path, bytes);
  }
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
  block.gbkNamedFile = path == files.path ? std::string() : path;
  return true;
}

bool InstrumentStore::SaveBlock(const Block& block) const {
  const BlockFilePaths files = BlockFilePathsOf(paths_, block.name);
  if (files.path.empty()) return false;
  for (const std::string& p : {files.path, files.gbkPath})
    if (!p.empty() && std::find(damagedFiles_.begin(), damagedFiles_.end(), p) != damagedFiles_.end() &&
        !SetAsideDamaged(p))
      return false;
  // The GBK-named file this block came from goes once the block is safely
  // under its UTF-8 name. When that name was taken already, the GBK-named
  // file is someone else's copy and stays untouched.
  const bool moving = !files.gbkPath.empty() && block.gbkNamedFile == files.gbkPath && !FileExists(files.path) &&
                      IsRegularFile(files.gbkPath);
  ArchiveWriter w;
  w.Text(block.name);
  w.Text(block.text2);
  w.I32(block.tag);
  w.I32(block.kind);
  w.Count(static_cast<uint32_t>(block.instruments.size()));
  for (const InstrumentInfo* inst : block.instruments) w.U32(inst->key);
  if (!WriteFileAtomic(files.path, w.data())) return false;
  if (moving) {
    // A crash before the unlink leaves both names, and the UTF-8 one wins.
    SyncDirectory(paths_.blockDir);
    ::unlink(files.gbkPath.c_str());
  }
  return true;
}

std::string InstrumentStore::BlockFilePath(const Block& block) const {
  const BlockFilePaths files = BlockFilePathsOf(paths_, block.name);
  return files.path.empty() ? paths_.blockDir + block.name + ".Blk" : files.path;
}

bool InstrumentStore::SaveUserCategory() {
  failedWrites.clear();
  if (blocks.size() <= 1) return true;
  BlockCategory* cat = FindCategoryByName(kUserCategory);
  if (!cat) return true;
  ArchiveWriter w;
  w.Text(cat->name);
  w.I32(cat->kind);
  w.Count(static_cast<uint32_t>(cat->blocks.size()));
  for (const Block& b : cat->blocks) {
    w.Text(b.name);
    if (!SaveBlock(b)) failedWrites.push_back(BlockFilePath(b));
  }
  std::string path = paths_.userDir + "Self.typ";
  const bool damaged = std::find(damagedFiles_.begin(), damagedFiles_.end(), path) != damagedFiles_.end();
  if ((damaged && !SetAsideDamaged(path)) || !WriteFileAtomic(path, w.data())) failedWrites.push_back(path);
  return failedWrites.empty();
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
