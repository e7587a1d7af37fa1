/*
 * Builds the keyboard wizard's candidate list from the first typed character and narrows it as
 * typing goes on. BuildWizardCandidates upper-cases that character and, for each requested flag,
 * appends entries drawn from several sources: the fixed period and chart-type tables, the
 * indicator group of the formula store, the block categories of the instrument store, the page
 * file names and a WizardIndex. Every entry text is GBK, and Fit keeps it within the limit.
 * WizardIndex files instruments by the upper-cased first byte of their code and initials, so a
 * lookup reads a single bucket. WizardLists builds the full list when the edit line goes from
 * empty to non-empty, then keeps indices into it that each TextChanged filters with
 * WizardTextMatches.
 */
#include "app/key_wizard.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <memory>

#include "base/gbk.h"
#include "formula/formula_store.h"
#include "marketdata/block.h"
#include "marketdata/instrument_store.h"

namespace hx {

namespace {

// Byte limit of an entry's text, shared by every kind of entry.
constexpr size_t kMaxEntryText = 80;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Cut to the entry's size on a character boundary (a GBK lead byte is >= 0x81).
std::string Fit(std::string text) {
  // Text within the limit is returned untouched.
  if (text.size() <= kMaxEntryText) return text;
  size_t i = 0;
  while (i < kMaxEntryText) {
    // Boundaries are found by walking from the start, because a trail byte may also be 0x81 or
    // above and cannot be told apart on its own. Example: a lead byte at index 79 would need bytes
    // 79 and 80, so the text is cut to 79 bytes.
    const size_t step = static_cast<unsigned char>(text[i]) >= 0x81 ? 2 : 1;
    if (i + step > kMaxEntryText) break;
    i += step;
  }
  text.resize(i);
  return text;
}

// An empty text never matches.
bool StartsWithUpper(std::string_view s, char upperFirst) { return !s.empty() && Upper(s[0]) == upperFirst; }

// Periods n = 1..12: their names and, for the minute periods, the number
// their name starts with.
struct PeriodName {
  const char* utf8;
  const char* number;
};
// Indexed by n - 1; only the six minute periods carry a number.
constexpr PeriodName kPeriodNames[12] = {
    {"1分钟", "1"}, {"3分钟", "3"}, {"5分钟", "5"}, {"15分钟", "15"}, {"30分钟", "30"}, {"60分钟", "60"},
    {"多分钟", nullptr}, {"日线", nullptr}, {"周线", nullptr}, {"月线", nullptr}, {"年线", nullptr},
    {"多日线", nullptr}};
// Period n is offered under kPeriodKeys[n - 1]: the digits for n = 1..9, then A, B and C for n =
// 10..12.
constexpr char kPeriodKeys[] = "123456789ABC";

struct ChartTypeEntry {
  char key;
  const char* text;  // UTF-8 "key\tdescription"
  int32_t value;
};
constexpr ChartTypeEntry kChartTypes[] = {{'B', "BAR\t美国线", kWizardBar},
                                          {'G', "GBL\t鬼变脸", kWizardGhost},
                                          {'K', "K\t蜡烛线", kWizardCandle},
                                          {'P', "PRICE\t价位线", kWizardPriceLine},
                                          {'T', "TWR\t宝塔线", kWizardTower}};

constexpr uint32_t kRgbInstrument = 0x000080, kRgbIndicator = 0xFF0080, kRgbCommand = 0xFF0A0A,
                   kRgbChartType = 0xFF0000, kRgbBlock = 0x0A0A0A, kRgbPeriod = 0x800A0A, kRgbPage = 0x0A0A0A;

WizardEntry PeriodEntry(int n, const std::string& key) {
  WizardEntry e;
  e.kind = kWizardKindPeriod;
  e.number = n + 1;
  // The key, padded to the three blanks a one-character key gets.
  std::string pad(key.size() < 4 ? 4 - key.size() : 1, ' ');
  e.text = Fit(key + pad + Utf8ToGbk(kPeriodNames[n - 1].utf8));
  e.rgb = kRgbPeriod;
  return e;
}

WizardEntry BlockEntry(const Block& b, int category, int index, std::string key) {
  WizardEntry e;
  e.kind = kWizardKindBlock;
  e.block = &b;
  e.category = category;
  e.blockIndex = index;
  // Like instruments, a block's key text ends at the tab and its name follows.
  e.text = Fit(std::move(key) + "\t" + b.name);
  e.rgb = kRgbBlock;
  return e;
}

WizardEntry InstrumentEntry(InstrumentInfo* inst, std::string_view key) {
  WizardEntry e;
  e.kind = kWizardKindInstrument;
  e.instrument = inst;
  const std::string_view name = inst->Name();
  e.text.reserve(key.size() + 1 + name.size());
  e.text.append(key).append(1, '\t').append(name);
  // Fit runs only when the text is over the limit, so most entries are built once in the reserved
  // buffer.
  if (e.text.size() > kMaxEntryText) e.text = Fit(std::move(e.text));
  e.rgb = kRgbInstrument;
  return e;
}

}  // namespace

bool OpensKeyWizard(char c) {
  // ASCII only: a GBK byte never opens the wizard.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
}

// Going through unsigned char keeps bytes of 0x80 and above within 0..255 instead of giving a
// negative index.
size_t WizardIndex::Bucket(char c) { return static_cast<unsigned char>(Upper(c)); }

// The store's size is recorded now, so Covers can later notice added instruments.
WizardIndex::WizardIndex(const InstrumentStore& store) : store_(&store), count_(store.instruments.size()) {
  for (const auto& owned : store.instruments) {
    InstrumentInfo* inst = owned.get();
    if (!inst) continue;
    const std::string_view code = inst->Code(), initials = inst->Initials();
    // An instrument is filed under the first byte of its code and of its initials, and is left out
    // of a bucket whose text is empty.
    if (!code.empty()) byCode_[Bucket(code[0])].push_back(inst);
    if (!initials.empty()) byInitials_[Bucket(initials[0])].push_back(inst);
  }
}

bool WizardIndex::Covers(const InstrumentStore& store) const {
  // Only the store's identity and instrument count are compared, not the instruments themselves.
  return store_ == &store && count_ == store.instruments.size();
}

std::vector<std::string> ListPageFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* ent = ::readdir(d)) {
    const std::string name = ent->d_name;
    // The suffix test is case-sensitive and needs at least one character before ".pag".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pag") == 0) names.push_back(name);
  }
  ::closedir(d);
  // Sorted because readdir returns names in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

bool WizardTextMatches(std::string_view text, std::string_view typed) {
  // A text shorter than what was typed cannot match; this check also keeps text[i + 1] in range
  // below.
  if (text.size() < typed.size()) return false;
  for (size_t i = 0; i < typed.size(); ++i) {
    // A double-byte character is compared as it stands: its trail byte may
    // look like a letter.
    if (static_cast<unsigned char>(typed[i]) >= 0x81) {
      // The typed text ends on a lead byte, that is half a character, so only that byte is
      // compared.
      if (i + 1 >= typed.size()) return text[i] == typed[i];
      if (text[i] != typed[i] || text[i + 1] != typed[i + 1]) return false;
      ++i;
      continue;
    }
    // ASCII letters fold to upper case; every other byte must be equal.
    if (Upper(text[i]) != Upper(typed[i])) return false;
  }
  return true;
}

std::vector<WizardEntry> BuildWizardCandidates(char first, int flags, const WizardSources& sources) {
  std::vector<WizardEntry> out;
  if (!OpensKeyWizard(first)) return out;
  const char c = Upper(first);
  // alnum is false only for '.', which skips the pages and stops before the instrument and
  // initials passes.
  const bool alnum = c != '.';

  if ((flags & kWizardPages) && alnum)
    for (const std::string& page : sources.pages)
      if (StartsWithUpper(page, c)) {
        WizardEntry e;
        e.kind = kWizardKindPage;
        e.page = page;
        e.text = Fit(page);
        e.rgb = kRgbPage;
        out.push_back(std::move(e));
      }

  // The command is offered only for '0', under its key text "05".
  if ((flags & kWizardCommand) && c == '0') {
    WizardEntry e;
    e.kind = kWizardKindCommand;
    e.number = kWizardCommandChartSwitch;
    e.text = Utf8ToGbk("05\t图形切换");
    e.rgb = kRgbCommand;
    out.push_back(std::move(e));
  }

  if (flags & kWizardPeriods) {
    for (int n = 1; n <= 12; ++n)
      if (kPeriodKeys[n - 1] == c) out.push_back(PeriodEntry(n, std::string(1, c)));
    // Also by the number a period is named by ("60" for "60分钟"), where
    // that is not the entry just offered.
    for (int n = 1; n <= 12; ++n) {
      const char* number = kPeriodNames[n - 1].number;
      // Trace for '1': the first loop gives n = 1 under "1"; here n = 1 is skipped because its
      // one-character number is also its key, and n = 4 is offered under "15".
      if (number && number[0] == c && !(number[1] == 0 && kPeriodKeys[n - 1] == c))
        out.push_back(PeriodEntry(n, number));
    }
  }

  if (flags & kWizardChartTypes)
    for (const ChartTypeEntry& t : kChartTypes)
      if (t.key == c) {
        WizardEntry e;
        e.kind = kWizardKindChartType;
        e.number = t.value;
        e.text = Utf8ToGbk(t.text);
        e.rgb = kRgbChartType;
        out.push_back(std::move(e));
      }

  if ((flags & kWizardIndicators) && sources.formulas) {
    const CFormulaType& group = sources.formulas->Group(kFormulaIndicator);
    for (size_t i = 0; i < group.GetSize(); ++i) {
      const CFormula* f = group.Formula(i);
      // Null formulas and names whose first letter differs, ignoring case, are skipped.
      if (!f || !StartsWithUpper(f->name, c)) continue;
      WizardEntry e;
      e.kind = kWizardKindIndicator;
      e.formula = f;
      e.text = Fit(f->name + "\t" + f->description);
      e.rgb = kRgbIndicator;
      out.push_back(std::move(e));
    }
  }

  const std::vector<BlockCategory>* categories = sources.store ? &sources.store->blocks : nullptr;
  // The last category is taken as the user's: only its first block is offered, as ".0", followed
  // by every block of the other categories.
  if ((flags & kWizardBlocks) && c == '.' && categories && !categories->empty()) {
    const int last = static_cast<int>(categories->size()) - 1;
    const BlockCategory& user = (*categories)[static_cast<size_t>(last)];
    if (!user.blocks.empty()) out.push_back(BlockEntry(user.blocks[0], last, 0, ".0"));
    for (int ci = 0; ci < last; ++ci) {
      const BlockCategory& cat = (*categories)[static_cast<size_t>(ci)];
      for (int bi = 0; bi < static_cast<int>(cat.blocks.size()); ++bi)
        out.push_back(BlockEntry(cat.blocks[static_cast<size_t>(bi)], ci, bi, "." + std::to_string(ci + bi + 1)));
    }
  }

  if (!alnum) return out;
  std::unique_ptr<WizardIndex> ownIndex;
  const WizardIndex* index = sources.index;
  // An index that is missing, or that no longer covers the store, is rebuilt here; ownIndex keeps
  // it alive until the return, and the entries hold only instrument pointers.
  if (sources.store && (!index || !index->Covers(*sources.store))) {
    ownIndex = std::make_unique<WizardIndex>(*sources.store);
    index = ownIndex.get();
  }
  if ((flags & kWizardInstruments) && index) {
    // Reserves room for both instrument passes, by code here and by initials below.
    out.reserve(out.size() + index->ByCode(c).size() + index->ByInitials(c).size());
    for (InstrumentInfo* inst : index->ByCode(c)) out.push_back(InstrumentEntry(inst, inst->Code()));
  }
  if ((flags & kWizardBlocks) && categories)
    for (int ci = 0; ci < static_cast<int>(categories->size()); ++ci) {
      const BlockCategory& cat = (*categories)[static_cast<size_t>(ci)];
      for (int bi = 0; bi < static_cast<int>(cat.blocks.size()); ++bi) {
        const Block& b = cat.blocks[static_cast<size_t>(bi)];
        // The initials are a fixed array that may lack a terminator, so strnlen bounds them by the
        // array's size.
        const std::string_view initials(b.initials, ::strnlen(b.initials, sizeof b.initials));
        if (StartsWithUpper(initials, c)) out.push_back(BlockEntry(b, ci, bi, std::string(initials)));
      }
    }
  if ((flags & kWizardInstruments) && index)
    for (InstrumentInfo* inst : index->ByInitials(c)) out.push_back(InstrumentEntry(inst, inst->Initials()));
  return out;
}

void WizardLists::TextChanged(std::string_view text) {
  const size_t length = text.size();
  // An empty line clears both lists, so the next character rebuilds the full list.
  if (length == 0) {
    full_.clear();
    shown_.clear();
  } else if (length_ == 0) {
    full_ = BuildWizardCandidates(text[0], flags_, sources_);
    shown_.clear();
    for (uint32_t i = 0; i < full_.size(); ++i)
      if (WizardTextMatches(full_[i].text, text)) shown_.push_back(i);
  } else if (length > length_) {
    // Typing on only ever narrows: drop from what is shown.
    std::erase_if(shown_, [&](uint32_t i) { return !WizardTextMatches(full_[i].text, text); });
  } else {
    // Shorter or same-length text rescans the whole full list, since entries dropped earlier may
    // match again.
    shown_.clear();
    for (uint32_t i = 0; i < full_.size(); ++i)
      if (WizardTextMatches(full_[i].text, text)) shown_.push_back(i);
  }
  // The remembered length decides which branch the next call takes.
  length_ = length;
}

}  // namespace hx
