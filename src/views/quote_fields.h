#pragma once
// The quote fields a list column can show (ids 0..50): titles, how each value
// is written and which colour it takes, and the looks of a changed value.
#include <cstdint>
#include <string>

#include "app/registry_settings.h"
#include "marketdata/instrument.h"

namespace hx {

enum class FieldFormat : uint8_t {
  kText,         // ids 0, 1: name, code
  kRowNumber,    // id 2
  kPrice,        // instrument decimals, empty at 0 or below
  kChange,       // instrument decimals, also at 0 or below
  kTwoDecimals,  // "%.2f"
  kNoDecimals,   // "%.0f"
};

enum class FieldColor : uint8_t {
  kText,        // always the list text colour
  kReference,   // against the previous settlement or close
  kChangeSign,  // sign of the change (id 9)
  kOwnSign,     // sign of the value itself
  kFlat,        // always the flat colour
};

struct QuoteFieldInfo {
  const char* title;  // UTF-8
  FieldFormat format;
  FieldColor color;
  bool offered;  // listed by the column chooser
};

constexpr int kListFieldCount = 51;      // ids 0..50
constexpr int kMaxListColumns = 41;      // a column set never holds more
constexpr int kFirstChooserId = 1;       // the chooser offers ids 1..41
constexpr int kLastChooserId = 41;
constexpr int kChooserColumnWidth = 60;  // width of a column the chooser adds
constexpr int kQuoteListFontIndex = 1;   // "行情字体" among RegistrySettings::fonts
constexpr size_t kFlashOption = 8;       // "反色显示变化行情": 0, 1, 2
constexpr size_t kAutoPageOption = 14;   // "自动换页间隔数", seconds

// Ids outside 0..50 get an entry with an empty title, no offer and flat colour.
const QuoteFieldInfo& FieldInfo(int id);
inline const char* FieldTitle(int id) { return FieldInfo(id).title; }
inline bool OfferedByChooser(int id) { return FieldInfo(id).offered; }

// Text of a quote value (ids 3..50) of the instrument; ids 0..2 give "" here
// because the list writes them itself.
std::string FieldValueText(const InstrumentInfo& inst, int id);

enum class ColorRole : uint8_t { kListText, kUp, kDown, kFlat };

// The colour a value takes, from the instrument's current quote values.
ColorRole FieldColorRole(const InstrumentInfo& inst, int id);

// The appearance colours the list uses, as COLORREFs (0x00BBGGRR).
struct ListColors {
  uint32_t text = 0;  // "图形文字"
  uint32_t back = 0;  // "列表背景"
  uint32_t up = 0;    // "列表上涨字"
  uint32_t down = 0;  // "列表下跌字"
  uint32_t flat = 0;  // "列表平盘字"

  static ListColors From(const RegistrySettings& settings);
  uint32_t Of(ColorRole role) const;
};

inline uint32_t ComplementColor(uint32_t colorref) { return ~colorref & 0x00FFFFFFu; }

// How one cell is painted. Every cell is centred on one line.
struct CellStyle {
  ColorRole role = ColorRole::kListText;  // what the colour rule gave
  uint32_t background = 0;                // COLORREF
  uint32_t text = 0;                      // COLORREF
  bool inverted = false;                  // background took the role colour
  bool flashFont = false;                 // draw with FlashFont(list font)
  bool changed = false;                   // a flashing value
};

enum FlashMode : int { kFlashInvertText = 0, kFlashInvertCell = 1, kFlashArialText = 2 };

CellStyle PlainCellStyle(ColorRole role, const ListColors& colors);
// A changed value; modes other than 1 and 2 paint as mode 0.
CellStyle FlashCellStyle(ColorRole role, const ListColors& colors, int flashMode);
// A cell of the selected row: the highlight behind and a text colour that
// reads on it; a changed value keeps its own looks, so it flashes there as
// on every other row.
CellStyle SelectedCellStyle(const CellStyle& cell, uint32_t highlight);
// `text` when it stands out from `background` by brightness, else black or
// white, whichever stands out more.
uint32_t ReadableTextOn(uint32_t text, uint32_t background);
// The font of a changed value in mode 2: height value lowered by 2, face Arial.
FontDesc FlashFont(const FontDesc& listFont);

// Auto-page timer interval; the option is clamped to its 10..240 seconds.
int AutoPageIntervalMs(const OptionBlock& option);

}  // namespace hx
