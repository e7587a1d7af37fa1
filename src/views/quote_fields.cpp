/*
 * Describes the quote list's columns and turns each one into a text and a colour. A fixed table
 * gives each field id its caption, number format and colour rule. FieldColorRole resolves that
 * rule against the instrument's quote, and ListColors maps the resulting role to a registry
 * colour. The cell-style helpers then derive plain, flashing and selected looks, and a brightness
 * check keeps text readable on a selection highlight.
 */
#include "views/quote_fields.h"

#include <cstdlib>

#include "marketdata/quote.h"

namespace hx {
namespace {

using F = FieldFormat;
using C = FieldColor;

// Entries are read by field id, so their order is the id order.
const QuoteFieldInfo kFields[kListFieldCount] = {
    {"名称", F::kText, C::kText, false},
    {"代码", F::kText, C::kText, true},
    {"编号", F::kRowNumber, C::kText, true},
    {"昨收", F::kPrice, C::kFlat, true},
    {"昨结算", F::kPrice, C::kFlat, true},
    {"今开", F::kPrice, C::kReference, true},
    {"最高", F::kPrice, C::kReference, true},
    {"最低", F::kPrice, C::kReference, true},
    {"最新", F::kPrice, C::kChangeSign, true},
    {"涨跌", F::kChange, C::kChangeSign, true},
    {"涨幅", F::kTwoDecimals, C::kChangeSign, true},
    {"振幅", F::kTwoDecimals, C::kFlat, true},
    {"结算", F::kPrice, C::kFlat, true},
    {"总量", F::kNoDecimals, C::kFlat, true},
    {"持仓", F::kNoDecimals, C::kFlat, true},
    {"卖价", F::kPrice, C::kReference, true},
    {"卖二价", F::kPrice, C::kReference, true},
    {"卖三价", F::kPrice, C::kReference, true},
    {"卖量", F::kNoDecimals, C::kFlat, true},
    {"卖二量", F::kNoDecimals, C::kFlat, true},
    {"卖三量", F::kNoDecimals, C::kFlat, true},
    {"买价", F::kPrice, C::kReference, true},
    {"买二价", F::kPrice, C::kReference, true},
    {"买三价", F::kPrice, C::kReference, true},
    {"买量", F::kNoDecimals, C::kFlat, true},
    {"买二量", F::kNoDecimals, C::kFlat, true},
    {"买三量", F::kNoDecimals, C::kFlat, true},
    {"均价", F::kPrice, C::kFlat, true},
    {"涨停价", F::kPrice, C::kFlat, true},
    {"跌停价", F::kPrice, C::kFlat, true},
    {"历史最高价", F::kPrice, C::kFlat, true},
    {"历史最低价", F::kPrice, C::kFlat, true},
    {"昨持仓", F::kNoDecimals, C::kFlat, true},
    {"增量", F::kNoDecimals, C::kFlat, true},
    {"增仓", F::kNoDecimals, C::kFlat, true},
    {"委买", F::kNoDecimals, C::kFlat, true},
    {"委卖", F::kNoDecimals, C::kFlat, true},
    {"委买价", F::kPrice, C::kReference, true},
    {"委卖价", F::kPrice, C::kReference, true},
    {"委比", F::kTwoDecimals, C::kOwnSign, true},
    {"委差", F::kNoDecimals, C::kOwnSign, true},
    {"持仓走势", F::kNoDecimals, C::kOwnSign, true},
    {"量比", F::kTwoDecimals, C::kFlat, false},
    {"内盘", F::kNoDecimals, C::kFlat, false},
    {"外盘", F::kNoDecimals, C::kFlat, false},
    {"涨速", F::kTwoDecimals, C::kFlat, false},
    {"换手率", F::kTwoDecimals, C::kFlat, false},
    {"5日均量", F::kNoDecimals, C::kFlat, false},
    {"市盈率", F::kTwoDecimals, C::kFlat, false},
    {"总市值", F::kNoDecimals, C::kFlat, false},
    {"流通市值", F::kNoDecimals, C::kFlat, false},
};

// Returned for ids outside the table, so callers never index past it.
const QuoteFieldInfo kUnknownField = {"", F::kNoDecimals, C::kFlat, false};

ColorRole BySign(float v) {
  if (v > 0.0f) return ColorRole::kUp;
  if (v < 0.0f) return ColorRole::kDown;
  return ColorRole::kFlat;
}

}  // namespace

const QuoteFieldInfo& FieldInfo(int id) {
  return id >= 0 && id < kListFieldCount ? kFields[id] : kUnknownField;
}

std::string FieldValueText(const InstrumentInfo& inst, int id) {
  // The quote model already writes every value by its field's class.
  return FormatQuoteField(inst, id);
}

ColorRole FieldColorRole(const InstrumentInfo& inst, int id) {
  const QuoteSnapshot& q = inst.quote;
  switch (FieldInfo(id).color) {
    case FieldColor::kText:
      return ColorRole::kListText;
    case FieldColor::kReference: {
      // Without a positive previous close, every reference-coloured price is drawn flat; the
      // negated test also catches NaN.
      if (!(q[kFieldPrevClose] > 0.0f)) return ColorRole::kFlat;
      // The list compares futures (kind 0) and kind 4 with the settlement,
      // everything else with the close.
      const uint8_t kind = inst.kind();
      // E.g. a kind-0 instrument with a previous settlement of 100 shows a high of 101 as up and
      // 99 as down, whatever its previous close.
      const float ref = kind == 0 || kind == 4 ? q[kFieldPrevSettle] : q[kFieldPrevClose];
      const float v = q[id];
      if (v > ref) return ColorRole::kUp;
      if (v < ref) return ColorRole::kDown;
      return ColorRole::kFlat;
    }
    case FieldColor::kChangeSign:
      // The latest-price, change and percent-change columns all take their colour from the sign of
      // the change, not from their own value.
      return BySign(q[kFieldChange]);
    case FieldColor::kOwnSign:
      return BySign(q[id]);
    case FieldColor::kFlat:
      break;
  }
  return ColorRole::kFlat;
}

ListColors ListColors::From(const RegistrySettings& settings) {
  ListColors c;
  c.text = settings.Color(kColorChartText);
  c.back = settings.Color(kColorListBack);
  c.up = settings.Color(kColorListUp);
  c.down = settings.Color(kColorListDown);
  c.flat = settings.Color(kColorListFlat);
  return c;
}

uint32_t ListColors::Of(ColorRole role) const {
  switch (role) {
    case ColorRole::kUp: return up;
    case ColorRole::kDown: return down;
    case ColorRole::kFlat: return flat;
    case ColorRole::kListText: break;
  }
  // kListText, and any value outside the enum, falls through to the text colour.
  return text;
}

CellStyle PlainCellStyle(ColorRole role, const ListColors& colors) {
  CellStyle s;
  s.role = role;
  s.background = colors.back;
  s.text = colors.Of(role);
  return s;
}

CellStyle FlashCellStyle(ColorRole role, const ListColors& colors, int flashMode) {
  CellStyle s = PlainCellStyle(role, colors);
  s.changed = true;
  // Inverting fills the cell with the role's colour and writes in its complement. Otherwise the
  // background stays, and only the text takes the complement of the list background.
  if (flashMode == kFlashInvertCell) {
    s.background = colors.Of(role);
    s.text = ComplementColor(s.background);
    s.inverted = true;
    return s;
  }
  s.text = ComplementColor(colors.back);
  // flashFont is set only for kFlashArialText; FlashFont supplies that face.
  s.flashFont = flashMode == kFlashArialText;
  return s;
}

namespace {

// Brightness of a COLORREF, 0..255 (ITU-R BT.601 weights).
int Luma(uint32_t colorref) {
  const int r = static_cast<int>(colorref & 0xFF), g = static_cast<int>((colorref >> 8) & 0xFF),
            b = static_cast<int>((colorref >> 16) & 0xFF);
  // E.g. pure red 0x000000FF gives 299*255/1000 = 76.
  return (299 * r + 587 * g + 114 * b) / 1000;
}

// Dark text on a dark highlight (or light on light) is what makes a row unreadable.
constexpr int kMinReadableLuma = 80;

}  // namespace

uint32_t ReadableTextOn(uint32_t text, uint32_t background) {
  const int back = Luma(background);
  if (std::abs(Luma(text) - back) >= kMinReadableLuma) return text;
  // When contrast is too low, the text becomes black on a bright background (luma 128 or more) and
  // white on a dark one. E.g. text luma 100 on background luma 150 differ by 50, which is below
  // 80, so black is used.
  return back >= 128 ? 0x00000000u : 0x00FFFFFFu;
}

CellStyle SelectedCellStyle(const CellStyle& cell, uint32_t highlight) {
  // A flashing cell keeps its flash look even while selected.
  if (cell.changed) return cell;
  CellStyle s = cell;
  s.background = highlight;
  s.text = ReadableTextOn(cell.text, highlight);
  return s;
}

FontDesc FlashFont(const FontDesc& listFont) {
  FontDesc f = listFont;
  f.height -= 2;
  f.faceName = "Arial";
  return f;
}

int AutoPageIntervalMs(const OptionBlock& option) {
  float seconds = option[kAutoPageOption];
  // The negated comparison sends values below 10, and NaN, to 10. E.g. 300 is capped to 240 and
  // returns 240000 ms, while 15 returns 15000.
  if (!(seconds >= 10.0f)) seconds = 10.0f;  // also a damaged (NaN) value
  if (seconds > 240.0f) seconds = 240.0f;
  return static_cast<int>(seconds * 1000.0f);
}

}  // namespace hx
