#pragma once
// The keyboard wizard's candidates: what a first typed character offers
// (instruments by code and by initials, blocks, periods, chart types,
// indicators, the command, page files) and the narrowing while typing.
// Platform-free; the dialog in src/ui shows the list.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

class CFormula;
class FormulaStore;
class InstrumentStore;
struct Block;
struct InstrumentInfo;

// Request flags; the caller combines them.
constexpr int kWizardInstruments = 0x01;
constexpr int kWizardIndicators = 0x02;
constexpr int kWizardCommand = 0x04;
constexpr int kWizardChartTypes = 0x08;
constexpr int kWizardBlocks = 0x10;
constexpr int kWizardPeriods = 0x20;
constexpr int kWizardPages = 0x80;
constexpr int kWizardQuoteListFlags = 0x15;
constexpr int kWizardChartFlags = 0x7F;

enum WizardKind : int32_t {
  kWizardKindInstrument = 1,
  kWizardKindIndicator = 2,
  kWizardKindCommand = 3,
  kWizardKindChartType = 4,
  kWizardKindBlock = 5,
  kWizardKindPeriod = 6,
  kWizardKindPage = 8,
};

// The chart-type values of kind 4 entries.
enum WizardChartType : int32_t {
  kWizardCandle = 30, kWizardBar = 31, kWizardPriceLine = 32, kWizardTower = 33, kWizardGhost = 34,
};
// The command of "05".
constexpr int32_t kWizardCommandChartSwitch = 5;

struct WizardEntry {
  int32_t kind = 0;
  // The value, by kind: the instrument; the formula; the block with its
  // place among the categories; a number (command, chart type, period:
  // the analysis period minus one); the page's file name.
  InstrumentInfo* instrument = nullptr;
  const CFormula* formula = nullptr;
  const Block* block = nullptr;
  int category = -1, blockIndex = -1;
  int32_t number = 0;
  std::string page;
  std::string text;  // GBK, at most 80 bytes; a tab ends the key text
  uint32_t rgb = 0;  // 0xRRGGBB
};

// Only these characters open the wizard.
bool OpensKeyWizard(char c);

// The upper-case codes and initials of a store's instruments, bucketed by
// their first byte, so a keystroke never walks the whole market.
class WizardIndex {
 public:
  explicit WizardIndex(const InstrumentStore& store);
  // Still describes the store (instruments are only ever added).
  bool Covers(const InstrumentStore& store) const;
  const std::vector<InstrumentInfo*>& ByCode(char c) const { return byCode_[Bucket(c)]; }
  const std::vector<InstrumentInfo*>& ByInitials(char c) const { return byInitials_[Bucket(c)]; }

 private:
  static size_t Bucket(char c);
  const InstrumentStore* store_;
  size_t count_;
  std::array<std::vector<InstrumentInfo*>, 256> byCode_, byInitials_;
};

// What the candidates are drawn from; every part may be missing.
struct WizardSources {
  InstrumentStore* store = nullptr;
  const WizardIndex* index = nullptr;  // of `store`; built on the spot when null
  const FormulaStore* formulas = nullptr;
  std::vector<std::string> pages;  // ".pag" file names of the user directory
};

// The ".pag" files of a directory, by name.
std::vector<std::string> ListPageFiles(const std::string& dir);

// The full list for a first character, in the wizard's order: pages, the
// command, the period (and the periods named by that number), chart types,
// indicators, "." blocks, instruments by code, blocks by initials,
// instruments by initials.
std::vector<WizardEntry> BuildWizardCandidates(char first, int flags, const WizardSources& sources);

// The text starts (case-insensitively, ASCII letters only) with `typed`.
bool WizardTextMatches(std::string_view text, std::string_view typed);

// The two lists of one wizard opening, following the edit line.
class WizardLists {
 public:
  WizardLists(int flags, WizardSources sources) : flags_(flags), sources_(std::move(sources)) {}

  // Every change of the edit line (GBK text).
  void TextChanged(std::string_view text);

  size_t shownCount() const { return shown_.size(); }
  const WizardEntry& Shown(size_t i) const { return full_[shown_[i]]; }
  const std::vector<WizardEntry>& full() const { return full_; }

 private:
  int flags_;
  WizardSources sources_;
  std::vector<WizardEntry> full_;
  std::vector<uint32_t> shown_;  // indices into full_
  size_t length_ = 0;
};

}  // namespace hx
