/*
 * Turns an instrument's ticks of the day into the text and colour of each cell of the tick detail
 * list, and keeps the scrolling and column state that keys change for it and for the trade-report
 * list. ClassifyTrade is the core of it: TickCellText and TickLineColor both call it with the
 * open-interest change against PreviousTrade, so one trade's side text and its line colour always
 * agree. PlaceTraceColumns turns the chosen column set and the first visible column into character
 * positions, and the view scales them by the font width. TickListModel holds the current
 * instrument, its paging list and a ListScroll. OnData uses the last seen tick count to skip
 * repaints for quote updates that added no trade.
 */
#include "views/tick_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/gbk.h"
#include "marketdata/realtime.h"

namespace hx {
namespace {

constexpr std::string_view kTitles[kTraceColumnTypes] = {
    "时  间", "最新价", "买卖标志", "增  量", "增  仓", "总  量", "持  仓",
    "下单量", "买  价", "卖  价", "买  量", "卖  量", "持仓走势", "保留1"};

// When `decimals` is 0 or more it is passed as the `*` precision ahead of the value, so `fmt` must
// then take an int before the double, as "%.*f" does.
std::string Format(const char* fmt, double v, int decimals = -1) {
  char buf[64];
  if (decimals >= 0)
    std::snprintf(buf, sizeof buf, fmt, decimals, v);
  else
    std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string FormatTime(int64_t t, const char* fmt) {
  const time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  // A time that localtime_r cannot convert gives an empty cell instead of garbage.
  if (!localtime_r(&tt, &tm)) return {};
  char buf[32];
  return std::strftime(buf, sizeof buf, fmt, &tm) ? std::string(buf) : std::string();
}

// Cuts a UTF-8 text to `maxChars` display characters, a Chinese character
// taking two as it does in the list font.
std::string CutToColumns(const std::string& s, int maxChars) {
  if (maxChars <= 0) return s;
  int used = 0;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length. A byte below 0xC0 that is not ASCII is stepped over
    // alone.
    const size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const int w = c < 0x80 ? 1 : 2;
    // Stops before a character that would pass the limit or run past the end of the string, so no
    // multi-byte sequence is cut in half. Example: "涨跌" (3 bytes each) with maxChars 3 takes 2 for
    // the first character, then 2 + 2 > 3 stops it, giving 3 bytes.
    if (used + w > maxChars || i + len > s.size()) break;
    used += w;
    i += len;
  }
  return s.substr(0, i);
}

// Zero or negative prices and volumes mean "no value" and show as "----".
std::string PriceOrDashes(float v, int decimals) { return v > 0 ? Format("%.*f", v, decimals) : "----"; }
std::string VolumeOrDashes(float v) { return v > 0 ? Format("%.0f", v) : "----"; }

}  // namespace

TradeNature ClassifyTrade(const TickRecord& cur, float oiChange) {
  // The mid is computed in double so that bid + ask cannot lose precision in float.
  const double mid = (static_cast<double>(cur.bid) + cur.ask) / 2;
  const double price = cur.price;
  // Below the mid is a sell. Above the mid also counts as a sell when there is no ask. Example:
  // bid 10, ask 0 gives mid 5, and a trade at 10 is classed 'S'. With bid 10, ask 12 and price 10,
  // the mid is 11; a rise in open interest gives "空头卖出开仓".
  if (price < mid || (price > mid && !(cur.ask > 0))) {
    if (oiChange > 0) return {'S', "S 空头卖出开仓", kColorListDown};
    if (oiChange < 0) return {'S', "S 多头卖出平仓", kColorListDown};
    return {'S', "S 主动卖出换手", kColorListDown};
  }
  if (price == mid) return {' ', "  多空相对平衡", kColorListFlat};
  if (oiChange > 0) return {'B', "B 多头买入开仓", kColorListUp};
  if (oiChange < 0) return {'B', "B 空头买入平仓", kColorListUp};
  return {'B', "B 主动买入换手", kColorListUp};
}

TickRecord PreviousTrade(const InstrumentInfo& inst, size_t index) {
  // For index 1..size this is simply the tick before. An index equal to the size still yields the
  // last tick.
  if (index > 0 && index <= inst.ticks.size()) return inst.ticks[index - 1];
  // The first trade is compared against itself with volume 0, so its whole volume counts as the
  // increment. An index past the end starts from an empty record.
  TickRecord prev = index < inst.ticks.size() ? inst.ticks[index] : TickRecord{};
  prev.volume = 0;
  // A futures day opens against the previous session's open interest.
  if (inst.kind() == kKindFutures) {
    const float prevOi = inst.quote[kFieldPrevOpenInterest];
    prev.seventh = prevOi > 0 ? prevOi : 0;
  }
  return prev;
}

int32_t OrderSizeEstimate(const TickRecord& prev, const TickRecord& cur) {
  if (!(cur.bid > 0) || !(cur.ask > 0)) return 0;
  // The volume increment of this trade, in double so that float subtraction of large totals cannot
  // overflow an int.
  const double v = static_cast<double>(cur.volume) - prev.volume;
  const double m0 = (static_cast<double>(prev.bid) + prev.ask) / 2;
  const double m1 = (static_cast<double>(cur.bid) + cur.ask) / 2;
  // Half the increment is the base guess. It grows by the resting bid volume when the mid rose and
  // the trade hit the bid, or by the ask volume when the mid fell and the trade hit the ask.
  // Example: prev mid 11, bid 11 / ask 13 (mid 12), price 11, v 40, bidVolume 5 gives 5 + 20 = 25.
  double estimate = v / 2;
  if (std::fabs(m0 - m1) >= 0.000001) {
    if (m0 < m1 && std::fabs(static_cast<double>(cur.price) - cur.bid) < 0.000001) estimate = cur.bidVolume + v / 2;
    if (m0 > m1 && std::fabs(static_cast<double>(cur.price) - cur.ask) < 0.000001) estimate = cur.askVolume + v / 2;
  }
  // Out-of-range or non-finite estimates become 0, which the cell shows as "----". The cast then
  // truncates toward zero.
  if (!std::isfinite(estimate) || std::fabs(estimate) > 2e9) return 0;
  return static_cast<int32_t>(estimate);
}

std::string_view TraceColumnTitle(int type) {
  return type >= 0 && type < kTraceColumnTypes ? kTitles[type] : std::string_view();
}

std::vector<TraceColumn> DefaultTraceColumns() {
  std::vector<TraceColumn> out;
  // Type 2 (the buy/sell text) gets width 16 because its Chinese words are wider than the numbers.
  for (int i = 0; i < 12; ++i) out.push_back({i, i == 2 ? 16 : 10, kTraceAlignCentre});
  return out;
}

bool IsValidTraceColumnSet(const std::vector<TraceColumn>& columns) {
  if (columns.empty() || columns.size() > static_cast<size_t>(kTraceColumnTypes)) return false;
  return std::all_of(columns.begin(), columns.end(), [](const TraceColumn& c) {
    return c.id >= 0 && c.id < kTraceColumnTypes && c.width >= 1 && c.width <= 200;
  });
}

std::vector<TraceColumnPlace> PlaceTraceColumns(const std::vector<TraceColumn>& columns, int firstColumn) {
  std::vector<TraceColumnPlace> out;
  int32_t start = 0;
  // A negative first column is treated as 0. Positions start at 0 from the first visible column,
  // not from column 0.
  for (size_t k = static_cast<size_t>(std::max(firstColumn, 0)); k < columns.size(); ++k) {
    TraceColumnPlace p;
    p.type = columns[k].id;
    p.align = columns[k].third;
    p.widthChars = columns[k].width;
    p.startChars = start;
    // Example: widths 10 and 16 starting at 0 and 10, both centred, anchor at 5 and 18.
    // Right-aligned, the first anchors at 10.
    p.anchorChars = p.align == kTraceAlignRight    ? start + p.widthChars
                    : p.align == kTraceAlignCentre ? start + p.widthChars / 2
                                                   : start;
    out.push_back(p);
    start += p.widthChars;
  }
  return out;
}

std::string TickCellText(const InstrumentInfo& inst, size_t index, int type, int maxChars) {
  if (index >= inst.ticks.size()) return {};
  const TickRecord& cur = inst.ticks[index];
  // Built once per cell, so the first trade of the day uses the volume-0 and
  // previous-open-interest record for the increment columns.
  const TickRecord prev = PreviousTrade(inst, index);
  const int dec = inst.decimals;
  std::string s;
  switch (type) {
    case 0: s = FormatTime(cur.time, "%H:%M:%S"); break;
    case 1: s = Format("%.*f", cur.price, dec); break;
    case 2: s = std::string(ClassifyTrade(cur, cur.seventh - prev.seventh).text); break;
    case 3: {
      const double v = static_cast<double>(cur.volume) - prev.volume;
      char buf[32];
      // The increment is printed as an int only when it fits; otherwise the cell shows 0.
      std::snprintf(buf, sizeof buf, "%d", std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<int>(v) : 0);
      s = buf;
      break;
    }
    case 4: s = Format("%.0f", static_cast<double>(cur.seventh) - prev.seventh); break;
    case 5: s = Format("%.0f", cur.volume); break;
    case 6: s = Format("%.0f", cur.seventh); break;
    case 7: {
      const int32_t e = OrderSizeEstimate(prev, cur);
      // An estimate of 0, including the case with no bid or ask, shows as "----".
      s = e == 0 ? std::string("----") : std::to_string(e);
      break;
    }
    case 8: s = PriceOrDashes(cur.bid, dec); break;
    case 9: s = PriceOrDashes(cur.ask, dec); break;
    case 10: s = VolumeOrDashes(cur.bidVolume); break;
    case 11: s = VolumeOrDashes(cur.askVolume); break;
    case 12: s = "持仓走势？"; break;
    // Type 13 and unknown types give an empty cell.
    default: break;
  }
  return CutToColumns(s, maxChars);
}

int TickLineColor(const InstrumentInfo& inst, size_t index) {
  if (index >= inst.ticks.size()) return kColorListFlat;
  const TickRecord& cur = inst.ticks[index];
  return ClassifyTrade(cur, cur.seventh - PreviousTrade(inst, index).seventh).color;
}

TickHeader MakeTickHeader(const InstrumentInfo& inst) {
  TickHeader h;
  h.name = GbkToUtf8(inst.Name());
  const float change = inst.quote[kFieldChange];
  // A change at or below kNoValue means the quote has none. The mark stays blank, the name is
  // flat-coloured and the text shows 0.
  const bool known = change > kNoValue;
  h.mark = known && change > 0 ? 1 : known && change < 0 ? -1 : 0;
  h.nameColor = h.mark > 0 ? kColorListUp : h.mark < 0 ? kColorListDown : kColorListFlat;
  // With no trades, changeText and dateText are left empty.
  if (inst.ticks.empty()) return h;
  std::string value = Format("%.*f", known ? change : 0.0f, inst.decimals);
  if (known && change > 0) value = "+" + value;
  if (inst.kind() == kKindFutures)
    h.changeText = "  涨跌：" + value + " " + Format(" 持仓走势：%.0f     ", inst.quote[kFieldOiTrend]);
  else
    h.changeText = "涨跌：" + value + " ";
  h.dateText = FormatTime(inst.ticks.front().time, "[%Y-%m-%d]");
  return h;
}

int ListScroll::VisibleLines(int clientHeight, int lineHeight) {
  if (lineHeight <= 0) return 1;
  // Two lines of the client height are kept back from the list. Example: 400 pixels at 20 per line
  // gives 18 lines.
  return std::max(1, clientHeight / lineHeight - 2);
}

int ListScroll::ItemAt(int line, int count) const {
  const int item = count - 1 - offset_ - line;
  return line >= 0 && item >= 0 && item < count ? item : -1;
}

bool ListScroll::Key(ListKey key, int count, int visibleLines) {
  const int page = std::max(1, visibleLines);
  const int last = count >= 6 ? count - 5 : 0;  // where End puts it
  int o = offset_;
  switch (key) {
    case ListKey::kUp:
    case ListKey::kWheelUp: o = std::max(0, o - 1); break;
    case ListKey::kDown:
    // Down stops at `last`. An offset already beyond it (the count shrank) is left where it is,
    // not pulled back.
    case ListKey::kWheelDown: o = o >= last ? o : o + 1; break;
    case ListKey::kPageUp: o = std::max(0, o - page); break;
    case ListKey::kPageDown: o = o >= last ? o : std::min(last, o + page); break;
    case ListKey::kHome: o = 0; break;
    case ListKey::kEnd:
      if (count >= 6) o = count - 5;
      break;
    default: return false;
  }
  // A key that leaves the offset as it was reports false, so the view does not repaint.
  if (o == offset_) return false;
  offset_ = o;
  return true;
}

TickListModel::TickListModel(std::vector<TraceColumn> columns)
    : columns_(IsValidTraceColumnSet(columns) ? std::move(columns) : DefaultTraceColumns()) {}

void TickListModel::Show(InstrumentInfo* inst, std::vector<InstrumentInfo*> list) {
  inst_ = inst;
  list_ = std::move(list);
  const auto it = std::find(list_.begin(), list_.end(), inst);
  // An instrument not in the list gives position −1. Next then starts at item 0 and Previous at
  // the last item.
  position_ = it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
  // The tick count is taken now, so the next quote update repaints only once new trades arrive.
  seenTicks_ = inst ? inst->ticks.size() : 0;
}

InstrumentInfo* TickListModel::NextInstrument() {
  if (list_.empty()) return nullptr;
  // Wraps from the last entry to 0. From position −1 it also lands on 0.
  position_ = position_ + 1 >= static_cast<int>(list_.size()) ? 0 : position_ + 1;
  inst_ = list_[static_cast<size_t>(position_)];
  seenTicks_ = inst_ ? inst_->ticks.size() : 0;
  return inst_;
}

InstrumentInfo* TickListModel::PreviousInstrument() {
  if (list_.empty()) return nullptr;
  position_ = position_ <= 0 ? static_cast<int>(list_.size()) - 1 : position_ - 1;
  inst_ = list_[static_cast<size_t>(position_)];
  seenTicks_ = inst_ ? inst_->ticks.size() : 0;
  return inst_;
}

bool TickListModel::OnData(uint32_t messageType) {
  const size_t now = inst_ ? inst_->ticks.size() : 0;
  // A tick message always repaints and records the count, so a later quote update with the same
  // count is skipped.
  if (messageType == kMsgTicks) {
    seenTicks_ = now;
    return true;
  }
  if (messageType == kMsgQuoteUpdate && now != seenTicks_) {
    seenTicks_ = now;
    return true;
  }
  return false;
}

bool TickListModel::Key(ListKey key, int visibleLines) {
  if (key == ListKey::kLeft) {
    // Left stops at column 0 and Right one short of the column count, so at least one column stays
    // visible.
    if (firstColumn_ == 0) return false;
    --firstColumn_;
    return true;
  }
  if (key == ListKey::kRight) {
    if (firstColumn_ + 1 >= static_cast<int>(columns_.size())) return false;
    ++firstColumn_;
    return true;
  }
  return scroll_.Key(key, TradeCount(), visibleLines);
}

bool TickListModel::SetColumns(const std::vector<TraceColumn>& columns) {
  if (!IsValidTraceColumnSet(columns)) return false;
  columns_ = columns;
  // A valid set is never empty, so the clamp keeps the first column in 0..size − 1 when the new
  // set is shorter.
  firstColumn_ = std::min(firstColumn_, static_cast<int>(columns_.size()) - 1);
  return true;
}

std::string TradeReportModel::HeaderText() const {
  return "成交回报 共" + std::to_string(lines_.size()) + "条";
}

std::string TradeReportModel::LineText(int item) const {
  if (item < 0 || item >= Count()) return {};
  // Each stored GBK line goes through CleanServerText with 64 and false, then to UTF-8.
  return GbkToUtf8(CleanServerText(lines_[static_cast<size_t>(item)], 64, false));
}

int TradeReportModel::LineColor(int item) const {
  if (item < 0 || item >= Count()) return kColorListDown;
  const std::string& l = lines_[static_cast<size_t>(item)];
  // Lines of 34 bytes or fewer have no byte 34 and take the down colour.
  return l.size() > 34 && l[34] == 'B' ? kColorListUp : kColorListDown;
}

}  // namespace hx
