#pragma once
// The tick detail list ("成交明细") and the trade-report list ("成交回报")
// without their widgets: how a trade is classified, what each cell shows and
// in which appearance colour, where the columns stand, and the scrolling
// state the keys move. Texts handed out are UTF-8; colours are indices into
// the appearance settings (RegistrySettings::Color).
//
// Trades are an instrument's ticks of the day, oldest first; line 0 of the
// list shows the newest trade when the offset is 0.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/registry_settings.h"
#include "marketdata/instrument.h"

namespace hx {

// Colours of the two lists.
constexpr int kTickBackColor = kColorChartBack;  // "图形背景"
constexpr int kTickGridColor = kColorListGrid;   // "列表网格线", the dotted line under the header

// ---- Classification -------------------------------------------------------

struct TradeNature {
  char side = ' ';        // 'B', 'S' or ' '
  std::string_view text;  // the whole cell, e.g. "B 多头买入开仓" (UTF-8)
  int color = kColorListFlat;  // kColorListUp, kColorListDown or kColorListFlat
  // The text without the side letter and its blank, e.g. "多头买入开仓".
  std::string_view Words() const { return text.substr(2); }
};
// `oiChange` is the open-interest change of the trade (cur.seventh − prev.seventh).
TradeNature ClassifyTrade(const TickRecord& cur, float oiChange);

// The trade before trade `index` of `inst`. For the first trade of the day
// it is that trade with volume 0 and, for futures (kind 0), the previous
// open interest of the quote (field 32) when above 0, else 0.
TickRecord PreviousTrade(const InstrumentInfo& inst, size_t index);

// "下单量": the order-size estimate; 0 when cur has no bid or no ask.
int32_t OrderSizeEstimate(const TickRecord& prev, const TickRecord& cur);

// ---- Columns --------------------------------------------------------------

constexpr int kTraceColumnTypes = 14;  // types 0..13
enum TraceAlign : int32_t { kTraceAlignRight = 2, kTraceAlignCentre = 6 };  // others: left
// The title of a column type ("时  间", ...); empty outside 0..13.
std::string_view TraceColumnTitle(int type);
// The default set: 12 columns, types 0..11, width 10 (16 for type 2), centred.
std::vector<TraceColumn> DefaultTraceColumns();
// A set the view can take: 1..kTraceColumnTypes columns of known types,
// widths 1..200 characters.
bool IsValidTraceColumnSet(const std::vector<TraceColumn>& columns);

// One visible column: its type, its alignment and where its text is anchored.
struct TraceColumnPlace {
  int type = 0;
  int32_t align = kTraceAlignCentre;
  int32_t widthChars = 0;
  int32_t startChars = 0;   // from the first visible column
  int32_t anchorChars = 0;  // start, start + width or start + width / 2
  // x of the anchor in pixels: anchor × character width + 5.
  int32_t AnchorX(int32_t charWidth) const { return anchorChars * charWidth + 5; }
};
std::vector<TraceColumnPlace> PlaceTraceColumns(const std::vector<TraceColumn>& columns, int firstColumn);

// The cell of column `type` for trade `index` (UTF-8), cut to `maxChars`
// characters when that is above 0. Out-of-range trades give "".
std::string TickCellText(const InstrumentInfo& inst, size_t index, int type, int maxChars = 0);
// The colour of a whole trade line.
int TickLineColor(const InstrumentInfo& inst, size_t index);

// The header line: name in its colour, the mark after it, the change text
// and the date of the first trade (both empty on a day without trades).
struct TickHeader {
  std::string name;   // UTF-8
  int nameColor = kColorListFlat;
  int mark = 0;       // 1 up triangle, -1 down triangle, 0 blank
  std::string changeText;  // "涨跌：+12.0 " ...; futures add the open-interest trend
  std::string dateText;    // "[2026-12-14]"
};
TickHeader MakeTickHeader(const InstrumentInfo& inst);

// ---- Scrolling --------------------------------------------------------------

enum class ListKey { kUp, kDown, kPageUp, kPageDown, kHome, kEnd, kLeft, kRight, kWheelUp, kWheelDown };

// Offset 0 puts the newest line first. Down and Page Down stop where End
// stops (the oldest five lines on top); End needs at least 6 lines.
class ListScroll {
 public:
  int offset() const { return offset_; }
  // Lines that fit: client height / line height − 2 (at least 1).
  static int VisibleLines(int clientHeight, int lineHeight);
  // Line i shows item count − 1 − offset − i; -1 past the oldest item.
  int ItemAt(int line, int count) const;
  // Up/Down/Page/Home/End/wheel; false for keys it does not handle or
  // that change nothing.
  bool Key(ListKey key, int count, int visibleLines);
  void Reset() { offset_ = 0; }

 private:
  int offset_ = 0;
};

// ---- The tick detail list -------------------------------------------------

class TickListModel {
 public:
  explicit TickListModel(std::vector<TraceColumn> columns = DefaultTraceColumns());

  // `ShowTicks`: the instrument becomes current, `list` (the block's
  // instruments) is used for Ctrl+Page Up/Down. The scroll offset stays.
  // The view then watches the instrument and requests 0x3000 and 0x2000.
  void Show(InstrumentInfo* inst, std::vector<InstrumentInfo*> list);
  InstrumentInfo* instrument() const { return inst_; }
  const std::vector<InstrumentInfo*>& list() const { return list_; }
  int listPosition() const { return position_; }  // -1 when not in the list
  // Ctrl+Page Down / Up: the next / previous instrument of the list,
  // wrapping around; it becomes current. nullptr (nothing changes) when the
  // list is empty.
  InstrumentInfo* NextInstrument();
  InstrumentInfo* PreviousInstrument();

  // Data events: true when the view repaints (0x2000 always, 0x8010 only
  // when the tick count changed since last seen).
  bool OnData(uint32_t messageType);

  // Keys other than instrument paging; Left/Right move the first column.
  bool Key(ListKey key, int visibleLines);
  int offset() const { return scroll_.offset(); }
  int firstColumn() const { return firstColumn_; }
  int TradeCount() const { return inst_ ? static_cast<int>(inst_->ticks.size()) : 0; }
  // The trade index on line `line`, or -1 for an empty line.
  int TradeAt(int line) const { return scroll_.ItemAt(line, TradeCount()); }

  const std::vector<TraceColumn>& columns() const { return columns_; }
  // The chooser's result; false (nothing changes) for an invalid set.
  bool SetColumns(const std::vector<TraceColumn>& columns);
  std::vector<TraceColumnPlace> VisibleColumns() const { return PlaceTraceColumns(columns_, firstColumn_); }

 private:
  InstrumentInfo* inst_ = nullptr;
  std::vector<InstrumentInfo*> list_;
  int position_ = -1;
  std::vector<TraceColumn> columns_;
  int firstColumn_ = 0;
  size_t seenTicks_ = 0;
  ListScroll scroll_;
};

// ---- The trade-report list --------------------------------------------------

class TradeReportModel {
 public:
  // The lines as the protocol keeps them (GBK, oldest first); the list is
  // read where it lives (Protocol::textLines) and must outlive the model.
  explicit TradeReportModel(const std::vector<std::string>& lines) : lines_(lines) {}
  // Request 0xA030 when the view first shows and the lines were not received.
  static bool NeedsRequest(bool received) { return !received; }
  int Count() const { return static_cast<int>(lines_.size()); }
  std::string HeaderText() const;  // "成交回报 共%d条"
  int ItemAt(int line) const { return scroll_.ItemAt(line, Count()); }
  std::string LineText(int item) const;  // UTF-8, "" outside the list
  // Up when the 35th character (byte) is 'B', else down (also for shorter lines).
  int LineColor(int item) const;
  bool Key(ListKey key, int visibleLines) { return scroll_.Key(key, Count(), visibleLines); }
  int offset() const { return scroll_.offset(); }

 private:
  const std::vector<std::string>& lines_;
  ListScroll scroll_;
};

}  // namespace hx
