#pragma once
// The quote list without its widgets: which block it shows, its columns, the
// small per-row state that makes changed values flash, sorting and the edits
// the user makes to blocks and columns. The grid above it asks for every
// cell; nothing here keeps a cell text.
//
// Rows are grid rows: 0 is the header, data row r shows instrument r-1.
// Columns are indices into the view's column set; column 0 is the fixed first
// column. Anything outside the list is ignored.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/registry_settings.h"
#include "marketdata/block.h"
#include "marketdata/instrument.h"
#include "views/quote_fields.h"

namespace hx {

// One for all quote lists.
struct SortState {
  std::string blockName;  // GBK
  int column = -1;        // -1: none
  int direction = 1;      // 1 ascending, 0 descending
};

// Last-seen values and flash counters of one row, kept as a plain record.
struct RowState {
  std::array<float, kQuoteFieldCount> last{};
  std::array<int32_t, kQuoteFieldCount> flash{};
};
static_assert(sizeof(RowState) == 408 && std::is_trivially_copyable_v<RowState>);

// Side effects the list asks of its owner; unset ones are skipped.
struct QuoteListHooks {
  std::function<void(const Block&)> saveBlock;  // after every change the list makes to a block
  std::function<void()> saveSettings;           // after a change to the global column set
};

struct QuoteRequest {
  bool needed = false;                    // send a quote request (0x3000) for `instruments`
  std::vector<InstrumentInfo*> instruments;
};

class QuoteListModel {
 public:
  // `settings` supplies the colours, the options and the global column set,
  // whose copy becomes the view's columns. A category without blocks gets an
  // empty block named after it; one without a current block takes its first.
  QuoteListModel(std::vector<BlockCategory>& categories, RegistrySettings& settings, SortState& sort,
                 QuoteListHooks hooks = {});

  // Blocks. Each returns false (and changes nothing) for blocks not found.
  bool ShowBlock(BlockCategory& category, Block& block);
  bool ShowBlock(Block& block);  // in whichever category holds it
  bool ShowBlockByName(std::string_view name);
  bool ShowCategory(int categoryIndex);  // its current block (a tab was chosen)
  bool ShowFirstBlock();
  // A block no category holds (a split pane's page instruments); the tabs
  // keep their labels.
  void ShowLooseBlock(Block& block);
  // Categories or blocks were renamed, added or removed by someone else: the
  // pointers into them are dropped and the first block is shown.
  void CategoriesChanged();
  void NextBlock();
  void PreviousBlock();
  // The first block shown: the given block, else the instrument's market
  // block, else the first block. Returns the instrument's row or 0.
  int Open(const InstrumentInfo* inst, Block* givenBlock, Block* marketBlock);
  // Keyboard wizard: the instrument's row, after showing its market block
  // when it is not in the list; 0 when it is nowhere.
  int GoToInstrument(const InstrumentInfo& inst, Block* marketBlock);

  BlockCategory* category() const { return category_; }
  Block* block() const { return block_; }
  const std::vector<BlockCategory>& categories() const { return categories_; }
  // One label per category: its name until one of its blocks is shown.
  const std::vector<std::string>& tabLabels() const { return tabLabels_; }

  // Rows.
  int RowCount() const { return static_cast<int>(list_.size()) + 1; }  // with the header
  const std::vector<InstrumentInfo*>& instruments() const { return list_; }
  InstrumentInfo* InstrumentAt(int row) const;  // nullptr outside the data rows
  int RowOf(const InstrumentInfo* inst) const;  // 0 when not listed
  const std::vector<RowState>& rowStates() const { return rows_; }

  // Columns.
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const std::vector<ColumnSpec>& columns() const { return columns_; }
  int ColumnWidth(int column) const;  // 0 outside the set
  // A set of 1..41 columns replaces the view's; others are ignored.
  bool SetColumns(const std::vector<ColumnSpec>& columns);
  // The chooser's result: becomes the global set (saved) and the view's.
  bool ApplyChosenColumns(const std::vector<ColumnSpec>& columns);
  bool MoveColumn(int from, int to);
  bool ResizeColumn(int column, int width);
  // Raises every column narrower than its content (minimum widths by column)
  // in the view's and the global set; saves once when any grew. True then.
  bool WidenToContent(const std::vector<int>& minimumWidths);

  // Cells. Text is UTF-8 for display.
  std::string CellText(int row, int column) const;
  // On the selected row the cells take the highlight, except changed values,
  // which look as on any other row.
  CellStyle CellStyleAt(int row, int column, bool selected = false) const;
  // The font of a cell whose style asks for the flash font.
  FontDesc ListFont() const;

  // Live quotes for the visible rows.
  QuoteRequest VisibleRange(int firstRow, int lastRow);
  const std::vector<InstrumentInfo*>& requestSet() const { return requestSet_; }  // sent again on renewal
  void MarkRequestStale() { requestStale_ = true; }
  bool requestStale() const { return requestStale_; }
  // A quote answer (0x3000) or pushed update (0x8010) of an instrument:
  // the row to redraw, 0 for none.
  int ApplyQuote(const InstrumentInfo& inst, uint32_t eventKind);
  // The 400 ms flash timer: rows whose flashing ended now.
  std::vector<int> FlashTick();

  // Sorting by a header click; only name and code columns sort.
  void SortByColumn(int column);
  // The column showing the sort mark, -1 for none; ascending or not.
  int SortMarkColumn() const;
  bool SortAscending() const { return sort_.direction != 0; }

  // Edits of the current block; each saves the block it changed.
  bool MoveRow(int from, int to);
  bool RemoveFromBlock(int row);
  // Appends the row's instrument to the first block of "自选板块".
  bool AddToSelfSelected(int row);

  bool autoPage() const { return autoPage_; }
  void SetAutoPage(bool on) { autoPage_ = on; }
  int AutoPageInterval() const { return AutoPageIntervalMs(settings_.option); }

 private:
  void PrepareCategories();
  void Fill(Block& block);
  int CategoryIndexOf(const Block* block) const;
  int SlotInBlock(size_t index) const;
  void SwapRows(size_t a, size_t b);
  std::string SortKey(const InstrumentInfo& inst, int fieldId, bool rearrange) const;

  std::vector<BlockCategory>& categories_;
  RegistrySettings& settings_;
  SortState& sort_;
  QuoteListHooks hooks_;

  BlockCategory* category_ = nullptr;
  Block* block_ = nullptr;
  std::vector<std::string> tabLabels_;
  std::vector<InstrumentInfo*> list_;
  std::vector<ColumnSpec> columns_;
  std::vector<RowState> rows_;
  std::vector<InstrumentInfo*> requestSet_;
  int requestFirstRow_ = -1;
  bool requestStale_ = false;
  bool autoPage_ = false;
};

// The "选择字段" dialog's lists. The left list offers ids 1..41; the right
// list is the set without its fixed first column. Positions are 0-based.
class ColumnChooser {
 public:
  explicit ColumnChooser(const std::vector<ColumnSpec>& current);

  static std::vector<int> OfferedIds();  // 1..41
  const std::vector<ColumnSpec>& chosen() const { return chosen_; }
  std::vector<ColumnSpec> Result() const;  // first column + chosen

  // Appends the ids not in the set yet (width 60) while it has room; the
  // number added.
  int Add(const std::vector<int>& ids);
  void Remove(const std::vector<int>& positions);
  int AddAll() { return Add(OfferedIds()); }
  void RemoveAll() { chosen_.clear(); }
  // Each move returns the selection's new positions.
  std::vector<int> MoveUp(const std::vector<int>& positions);
  std::vector<int> MoveDown(const std::vector<int>& positions);

 private:
  bool Holds(int id) const;

  ColumnSpec first_;
  std::vector<ColumnSpec> chosen_;
};

}  // namespace hx
