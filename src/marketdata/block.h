#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hx {

struct InstrumentInfo;

struct Block {
  int32_t kind = 0;
  std::string name;
  char initials[10] = {};
  std::string text2;
  int32_t tag = 0;
  std::vector<InstrumentInfo*> instruments;
  // The file under the name's GBK bytes (older installations named block
  // files so) that this block was read from; its first save under the UTF-8
  // name removes it. Empty when the block did not come from such a file.
  std::string gbkNamedFile;

  void SetName(std::string n);  // also recomputes the initials
};

struct BlockCategory {
  int32_t kind = 0;
  std::string name;
  int current = -1;  // index into blocks, -1 for none
  std::vector<Block> blocks;

  Block* Current() { return current >= 0 && current < static_cast<int>(blocks.size()) ? &blocks[current] : nullptr; }
};

int IndexInBlock(const Block& block, const InstrumentInfo* inst);

// One row of the "所属板块" window: an instrument and a block that holds it,
// with the block's place among the categories it was found in.
struct OwningBlockRow {
  const InstrumentInfo* instrument;
  std::string categoryName;
  std::string blockName;
  int category = -1;  // index into the categories
  int block = -1;     // index into that category's blocks
};
std::vector<OwningBlockRow> OwningBlocks(const std::vector<BlockCategory>& categories,
                                         const std::vector<InstrumentInfo*>& instruments);

// Names of the built-in categories (GBK).
extern const char* const kOtherMarketsCategory;  // "其他市场"
extern const char* const kUserCategory;          // "自选板块"

}  // namespace hx
