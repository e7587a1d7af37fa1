/*
 * Holds the option grid's state apart from the widgets: the chain, the column specs mirrored
 * around the strike column, one flash record for each call and each put, and the instruments last
 * asked for. Grid rows map to chain rows by subtracting the header row, and grid columns map to
 * specs by their distance from the middle column. ApplyQuote marks changed fields, FlashTick
 * counts the marks down, and CellStyleAt reads them. SetChain must follow any change to the chain,
 * because rows_ is sized from it and indexed without bounds checks.
 */
#include "ui/option/option_list_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/gbk.h"
#include "marketdata/realtime.h"

namespace hx {

namespace {

// Flash counters start at these marks. An answer sets 0, which also ends a running flash, because
// CellStyleAt flashes only above 0. A push sets 2, so the field flashes for two timer ticks.
constexpr int kFlashMarkAnswer = 0;
constexpr int kFlashMarkPush = 2;

// Any setting in [1, 3) is truncated to mode 1 or 2; everything else gives kFlashInvertText.
int FlashModeOf(const OptionBlock& option) {
  const float v = option[kFlashOption];
  return v >= 1.0f && v < 3.0f ? static_cast<int>(v) : kFlashInvertText;
}

}  // namespace

OptionListModel::OptionListModel(const RegistrySettings& settings) : settings_(settings) {
  // If the stored set is empty or too long, the list falls back to the strike column alone, 90
  // wide, which gives one column with Middle 0.
  if (!SetColumns(settings_.optionFields)) columns_ = {{0, 90}};
}

void OptionListModel::SetChain(const OptionChain* chain) {
  chain_ = chain;
  // Each strike row gets two records, the call at 2i and the put at 2i+1, all reset.
  rows_.assign(chain_ ? 2 * chain_->rows.size() : 0, RowState{});
  // Forgetting the last request makes the next VisibleRange produce a new one.
  requestSet_.clear();
  requestFirstRow_ = -1;
}

// The count includes the header, so a list without a chain has one row.
int OptionListModel::RowCount() const { return chain_ ? static_cast<int>(chain_->rows.size()) + 1 : 1; }

int OptionListModel::SpecOf(int column) const {
  if (column < 0 || column >= ColumnCount()) return -1;
  // Example with 3 specs: grid columns are 0..4 and the middle is 2; columns 0 and 4 show spec 2,
  // and columns 1 and 3 show spec 1.
  return std::abs(column - Middle());
}

int OptionListModel::ColumnWidth(int column) const {
  const int spec = SpecOf(column);
  return spec < 0 ? 0 : columns_[static_cast<size_t>(spec)].width;
}

bool OptionListModel::SetColumns(const std::vector<ColumnSpec>& columns) {
  if (columns.empty() || columns.size() > static_cast<size_t>(kMaxListColumns)) return false;
  columns_ = columns;
  return true;
}

bool OptionListModel::MoveColumn(int fromColumn, int toColumn) {
  const int from = SpecOf(fromColumn), to = SpecOf(toColumn);
  // from <= 0 rejects the middle and any column outside the grid; to < 0 rejects a drop outside.
  if (from <= 0 || to < 0 || from == to) return false;
  // The middle keeps its place: a drop onto it lands next to it.
  const size_t target = static_cast<size_t>(std::max(to, 1));
  if (target == static_cast<size_t>(from)) return false;
  const ColumnSpec moved = columns_[static_cast<size_t>(from)];
  columns_.erase(columns_.begin() + from);
  columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(target), moved);
  return true;
}

const StrikeRow* OptionListModel::RowAt(int row) const {
  if (!chain_ || row < 1 || row > static_cast<int>(chain_->rows.size())) return nullptr;
  return &chain_->rows[static_cast<size_t>(row - 1)];
}

const OptionEntry* OptionListModel::OptionAt(int row, int column) const {
  const StrikeRow* r = RowAt(row);
  if (!r) return nullptr;
  return column < Middle() ? r->call : r->put;
}

std::string OptionListModel::CellText(int row, int column) const {
  const int spec = SpecOf(column);
  if (spec < 0) return {};
  const int id = columns_[static_cast<size_t>(spec)].id;
  // In the header row, the strike column has a fixed title and every other column its field's
  // title.
  if (row == 0) return id == 0 ? "←涨看跌→" : FieldTitle(id);
  const StrikeRow* r = RowAt(row);
  if (!r) return {};
  if (id == 0) {
    char buf[64];
    // The strike is rounded to a whole number, so 2.75 shows as "3".
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(r->strike));
    return buf;
  }
  // Field 2 shows the grid row number, the same on both sides.
  if (id == 2) return std::to_string(row);
  const OptionEntry* option = OptionAt(row, column);
  if (!option || !option->instrument) return {};
  // Field 1 shows the option's code; any other field goes to the quote field text.
  if (id == 1) return GbkToUtf8(option->instrument->Code());
  return FieldValueText(*option->instrument, id);
}

CellStyle OptionListModel::CellStyleAt(int row, int column) const {
  const ListColors colors = ListColors::From(settings_);
  CellStyle plain = PlainCellStyle(ColorRole::kListText, colors);
  const int spec = SpecOf(column);
  if (spec < 0) return plain;
  const int id = columns_[static_cast<size_t>(spec)].id;
  // The strike column always uses plain text on the highlight background.
  if (id == 0) {
    plain.background = settings_.Color(kColorHighlightBack);
    return plain;
  }
  const StrikeRow* r = RowAt(row);
  const OptionEntry* option = OptionAt(row, column);
  // The header, empty sides and fields 0..2 keep the plain style; the RowAt check comes before the
  // row - 1 arithmetic below.
  if (!r || id <= 2 || !option || !option->instrument) return plain;
  const ColorRole role = FieldColorRole(*option->instrument, id);
  // Example: grid row 3 on the put side is record 2·2+1 = 5.
  const size_t record = 2 * static_cast<size_t>(row - 1) + (column < Middle() ? 0 : 1);
  // Only quote fields below kQuoteFieldCount have flash counters.
  if (id < kQuoteFieldCount && rows_[record].flash[static_cast<size_t>(id)] > 0)
    return FlashCellStyle(role, colors, FlashModeOf(settings_.option));
  return PlainCellStyle(role, colors);
}

QuoteRequest OptionListModel::VisibleRange(int firstRow, int lastRow) {
  // A default request is the "nothing to do" answer.
  if (!chain_ || firstRow < 0 || lastRow < firstRow) return {};
  // The header row is clamped away and the last row is held to the chain's size.
  const int lo = std::max(firstRow, 1);
  const int hi = std::min(lastRow, static_cast<int>(chain_->rows.size()));
  // The underlying and both sides of every row in the range.
  const size_t needed = 1 + 2 * static_cast<size_t>(std::max(hi - lo + 1, 0));
  // With the same top row and a set at least as large as now needed, the earlier request still
  // stands and nothing is returned.
  if (firstRow == requestFirstRow_ && requestSet_.size() >= needed) return {};
  requestSet_.clear();
  // The underlying goes in first, without a null check.
  requestSet_.push_back(chain_->underlying);
  for (int r = lo; r <= hi; ++r) {
    const StrikeRow& row = chain_->rows[static_cast<size_t>(r - 1)];
    // Within each row the put is added before the call.
    if (row.put && row.put->instrument) requestSet_.push_back(row.put->instrument);
    if (row.call && row.call->instrument) requestSet_.push_back(row.call->instrument);
  }
  requestFirstRow_ = firstRow;
  return {true, requestSet_};
}

int OptionListModel::ApplyQuote(const InstrumentInfo& inst, uint32_t eventKind) {
  int mark;
  // Only answers and pushes mark fields; any other kind returns 0 at once.
  if (eventKind == kMsgQuotes)
    mark = kFlashMarkAnswer;
  else if (eventKind == kMsgQuoteUpdate)
    mark = kFlashMarkPush;
  else
    return 0;
  if (!chain_) return 0;
  // The rows are searched in order and the first match wins, so an instrument that appears in two
  // rows updates only the first.
  for (size_t i = 0; i < chain_->rows.size(); ++i) {
    const StrikeRow& row = chain_->rows[i];
    size_t record;
    if (row.call && row.call->instrument == &inst)
      record = 2 * i;
    else if (row.put && row.put->instrument == &inst)
      record = 2 * i + 1;
    else
      continue;
    RowState& s = rows_[record];
    // Every field that differs from the values kept from the previous quote gets the mark; the new
    // values are then kept for the next comparison.
    for (size_t id = 0; id < s.last.size(); ++id)
      if (s.last[id] != inst.quote.v[id]) s.flash[id] = mark;
    s.last = inst.quote.v;
    return static_cast<int>(i) + 1;
  }
  return 0;
}

// Each positive counter drops by one per tick; a row is reported when any of its counters reaches
// zero on this tick.
std::vector<int> OptionListModel::FlashTick() {
  std::vector<int> redraw;
  for (size_t r = 0; r < rows_.size(); ++r) {
    bool ended = false;
    for (int32_t& f : rows_[r].flash)
      if (f > 0 && --f == 0) ended = true;
    const int gridRow = static_cast<int>(r / 2) + 1;
    // The call and put records of a row are adjacent, so checking the last entry is enough to keep
    // a row from being listed twice.
    if (ended && (redraw.empty() || redraw.back() != gridRow)) redraw.push_back(gridRow);
  }
  return redraw;
}

}  // namespace hx
