#pragma once
// Instruments and block categories built in memory for the quote list, and a
// list model over them that records what it asked to save.
#include <memory>
#include <string>
#include <vector>

#include "app/registry_settings.h"
#include "marketdata/block.h"
#include "marketdata/instrument.h"
#include "views/quote_list.h"

namespace hx::test {

inline const std::string kGbZhengzhouOptions = "\xD6\xA3\xD6\xDD\xC6\xDA\xC8\xA8";  // 郑州期权
inline const std::string kGbSelfSelected = "\xD7\xD4\xD1\xA1\xB0\xE5\xBF\xE9";      // 自选板块
inline const std::string kGbCopper = "\xBB\xA6\xCD\xAD";                            // 沪铜

// Distinct appearance colours, so every role is told apart.
constexpr uint32_t kText = 0x00C0C0C0, kBack = 0x00102030, kUp = 0x003C3CFF, kDown = 0x0000E600,
                   kFlat = 0x00FFFFFF;

inline uint32_t Key(unsigned market, unsigned kind, unsigned serial) {
  return (market << 24) | (kind << 16) | serial;
}

class Universe {
 public:
  InstrumentInfo* Add(const std::string& code, const std::string& name, unsigned kind = 0, uint8_t decimals = 2) {
    auto inst = std::make_unique<InstrumentInfo>();
    inst->key = Key(0, kind, static_cast<unsigned>(owned_.size() + 1));
    inst->SetCode(code);
    inst->SetName(name);
    inst->decimals = decimals;
    owned_.push_back(std::move(inst));
    return owned_.back().get();
  }

 private:
  std::vector<std::unique_ptr<InstrumentInfo>> owned_;
};

inline Block MakeBlock(const std::string& name, std::vector<InstrumentInfo*> instruments) {
  Block b;
  b.SetName(name);
  b.instruments = std::move(instruments);
  return b;
}

inline BlockCategory MakeCategory(const std::string& name, std::vector<Block> blocks) {
  BlockCategory c;
  c.name = name;
  c.blocks = std::move(blocks);
  c.current = c.blocks.empty() ? -1 : 0;
  return c;
}

inline std::vector<std::string> Codes(const std::vector<InstrumentInfo*>& list) {
  std::vector<std::string> out;
  for (const InstrumentInfo* i : list) out.push_back(i ? std::string(i->Code()) : std::string("-"));
  return out;
}

// A model with its settings, shared sort state and a log of what it saved.
struct ListWorld {
  explicit ListWorld(std::vector<BlockCategory> cats) : categories(std::move(cats)) {
    settings.SetColor(kColorChartText, kText);
    settings.SetColor(kColorListBack, kBack);
    settings.SetColor(kColorListUp, kUp);
    settings.SetColor(kColorListDown, kDown);
    settings.SetColor(kColorListFlat, kFlat);
    QuoteListHooks hooks;
    hooks.saveBlock = [this](const Block& b) { savedBlocks.push_back(b.name); };
    hooks.saveSettings = [this] { ++settingsSaves; };
    model = std::make_unique<QuoteListModel>(categories, settings, sort, hooks);
  }

  std::vector<BlockCategory> categories;
  RegistrySettings settings;
  SortState sort;
  std::vector<std::string> savedBlocks;
  int settingsSaves = 0;
  std::unique_ptr<QuoteListModel> model;
};

}  // namespace hx::test
