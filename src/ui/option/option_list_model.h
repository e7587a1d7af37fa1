#pragma once
// The option list without its widgets: the chain it shows, the column set
// mirrored around the strike column, the per-row flash state and the rows
// whose quotes are asked for. Calls sit left of the middle, puts right.
//
// Rows are grid rows: 0 is the header, data row r shows strike row r-1.
// Columns are grid columns 0 .. 2n-2 for a set of n specs; column n-1 is the
// middle and shows spec 0.
#include <string>
#include <vector>

#include "app/registry_settings.h"
#include "marketdata/instrument.h"
#include "options/option_chain.h"
#include "views/quote_list.h"

namespace hx {

class OptionListModel {
 public:
  // `settings` supplies the colours, the flash option and "OptionFields",
  // whose copy becomes the view's columns.
  explicit OptionListModel(const RegistrySettings& settings);

  // The chain shown (none: only the header). Resets the flash state and the
  // request memory.
  void SetChain(const OptionChain* chain);
  const OptionChain* chain() const { return chain_; }

  int RowCount() const;  // with the header
  int ColumnCount() const { return 2 * static_cast<int>(columns_.size()) - 1; }
  int Middle() const { return static_cast<int>(columns_.size()) - 1; }
  // The spec a grid column shows: |column - middle|; -1 outside.
  int SpecOf(int column) const;
  int ColumnWidth(int column) const;  // 0 outside
  const std::vector<ColumnSpec>& columns() const { return columns_; }
  // A set of 1..41 specs replaces the view's; others are ignored.
  bool SetColumns(const std::vector<ColumnSpec>& columns);
  // A drag from one grid column to another, moved on the distances from the
  // middle; the middle does not move and a move onto itself is ignored.
  bool MoveColumn(int fromColumn, int toColumn);

  const StrikeRow* RowAt(int row) const;  // null outside the data rows
  // The option a command acts on: the row's call left of the middle, else its
  // put; null for an empty side.
  const OptionEntry* OptionAt(int row, int column) const;

  std::string CellText(int row, int column) const;  // UTF-8
  CellStyle CellStyleAt(int row, int column) const;
  FontDesc ListFont() const { return settings_.fonts[kQuoteListFontIndex]; }
  const RegistrySettings& settings() const { return settings_; }

  // The rows the grid is about to show: the underlying, then each row's put
  // and call.
  QuoteRequest VisibleRange(int firstRow, int lastRow);
  // 0x3000 (mark 0) or 0x8010 (mark 2) for one of the chain's options: the
  // grid row to redraw, 0 for none.
  int ApplyQuote(const InstrumentInfo& inst, uint32_t eventKind);
  // The 400 ms flash timer: grid rows whose flashing ended now.
  std::vector<int> FlashTick();
  // Record 2i is row i's call, 2i+1 its put.
  const std::vector<RowState>& rowStates() const { return rows_; }

 private:
  const RegistrySettings& settings_;
  const OptionChain* chain_ = nullptr;
  std::vector<ColumnSpec> columns_;
  std::vector<RowState> rows_;
  std::vector<InstrumentInfo*> requestSet_;
  int requestFirstRow_ = -1;
};

}  // namespace hx
