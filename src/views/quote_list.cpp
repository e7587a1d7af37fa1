/*
 * Keeps the state behind a quote list. It shows one block at a time from categories the caller
 * owns, mirrors that block's non-null instruments in list_ with one RowState each, and answers the
 * grid's requests for cell text and style. Every Show, Next and Previous call ends in Fill, which
 * rebuilds list_ and rows_. Live quotes pass through VisibleRange, which picks the request set,
 * then ApplyQuote, which compares values with the last-seen ones and arms flash counters, then
 * FlashTick, which counts them down, and CellStyleAt reads them. Sorting and row edits move list_,
 * rows_ and the block's slots together, and ColumnChooser edits a separate copy of a column set
 * whose Result goes to ApplyChosenColumns.
 */
#include "views/quote_list.h"

#include <algorithm>

#include "base/gbk.h"
#include "marketdata/realtime.h"

namespace hx {
namespace {

// Option names there read like "SR609C5200": strike before call/put letter
// keeps a call and its put together.
const char* const kZhengzhouOptions = "\xD6\xA3\xD6\xDD\xC6\xDA\xC8\xA8";  // 郑州期权

// Flash counters set by ApplyQuote: an answer writes 0, which records the new values without
// flashing and ends any running flash of those fields; a push writes 2, so the value flashes until
// the second FlashTick.
constexpr int kFlashMarkAnswer = 0;
constexpr int kFlashMarkPush = 2;

// Moves one element to index `to`, shifting the ones between by one place; both indices must be
// below v.size(). Example: A B C D moving 1 to 3 gives A C D B, and moving 3 to 1 gives A D B C.
template <typename T>
void MoveElement(std::vector<T>& v, size_t from, size_t to) {
  if (from < to)
    std::rotate(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                v.begin() + static_cast<std::ptrdiff_t>(to) + 1);
  else if (to < from)
    std::rotate(v.begin() + static_cast<std::ptrdiff_t>(to), v.begin() + static_cast<std::ptrdiff_t>(from),
                v.begin() + static_cast<std::ptrdiff_t>(from) + 1);
}

// The option is a float: values in [1,3) are truncated, so 2.5 gives mode 2; anything else,
// including a negative value or NaN, gives mode 0.
int FlashModeOf(const OptionBlock& option) {
  const float v = option[kFlashOption];
  return v >= 1.0f && v < 3.0f ? static_cast<int>(v) : kFlashInvertText;
}

}  // namespace

// The view's columns start as a copy of the global set, cut to 41, and fall back to the single
// column {0, 75} so that column 0 always exists. No block is shown until one of the Show calls
// runs.
QuoteListModel::QuoteListModel(std::vector<BlockCategory>& categories, RegistrySettings& settings, SortState& sort,
                               QuoteListHooks hooks)
    : categories_(categories), settings_(settings), sort_(sort), hooks_(std::move(hooks)) {
  PrepareCategories();
  columns_ = settings_.fields;
  if (columns_.size() > static_cast<size_t>(kMaxListColumns)) columns_.resize(kMaxListColumns);
  if (columns_.empty()) columns_.push_back({0, 75});
}

// Every category holds at least one block after this, which ShowCategory, ShowFirstBlock and the
// block stepping rely on when they take front() or back().
void QuoteListModel::PrepareCategories() {
  tabLabels_.clear();
  for (BlockCategory& cat : categories_) {
    if (cat.blocks.empty()) {
      Block b;
      b.SetName(cat.name);
      cat.blocks.push_back(std::move(b));
    }
    if (!cat.Current()) cat.current = 0;
    tabLabels_.push_back(cat.name);
  }
}

// The pointers are cleared first because the vectors they pointed into may have been reallocated
// by whoever changed them.
void QuoteListModel::CategoriesChanged() {
  category_ = nullptr;
  block_ = nullptr;
  PrepareCategories();
  ShowFirstBlock();
}

// ---- blocks

int QuoteListModel::CategoryIndexOf(const Block* block) const {
  // Blocks are matched by address, not name, so a loose block or a copy gives -1.
  if (!block) return -1;
  for (size_t c = 0; c < categories_.size(); ++c)
    for (const Block& b : categories_[c].blocks)
      if (&b == block) return static_cast<int>(c);
  return -1;
}

// `block` must be an element of category.blocks by address; anything else returns false before any
// state changes.
bool QuoteListModel::ShowBlock(BlockCategory& category, Block& block) {
  auto it = std::find_if(category.blocks.begin(), category.blocks.end(), [&](const Block& b) { return &b == &block; });
  if (it == category.blocks.end()) return false;
  category.current = static_cast<int>(it - category.blocks.begin());
  for (size_t c = 0; c < categories_.size(); ++c) {
    if (&categories_[c] != &category) continue;
    // tabLabels_ can be shorter than categories_ if categories were added after PrepareCategories.
    if (tabLabels_.size() <= c) tabLabels_.resize(c + 1);
    tabLabels_[c] = block.name;
  }
  category_ = &category;
  Fill(block);
  return true;
}

// CategoryIndexOf finds no category for a loose block, so Next and Previous then go to the first
// block.
void QuoteListModel::ShowLooseBlock(Block& block) {
  category_ = nullptr;
  Fill(block);
}

// Null slots are skipped, so list position i is not block slot i; SlotInBlock maps back.
void QuoteListModel::Fill(Block& block) {
  block_ = &block;
  list_.clear();
  for (InstrumentInfo* inst : block.instruments)
    if (inst) list_.push_back(inst);
  // What the instruments hold already is what the rows show: switching to
  // a block is no change, only what a later update brings is.
  rows_.assign(list_.size(), RowState{});
  for (size_t r = 0; r < list_.size(); ++r) rows_[r].last = list_[r]->quote.v;
  // Any first row given later differs from -1, so VisibleRange cannot skip its next request.
  requestFirstRow_ = -1;  // the next visible range asks for quotes again
}

bool QuoteListModel::ShowBlock(Block& block) {
  const int c = CategoryIndexOf(&block);
  return c >= 0 && ShowBlock(categories_[static_cast<size_t>(c)], block);
}

// The first block with that name in category order wins.
bool QuoteListModel::ShowBlockByName(std::string_view name) {
  for (BlockCategory& cat : categories_)
    for (Block& b : cat.blocks)
      if (b.name == name) return ShowBlock(cat, b);
  return false;
}

bool QuoteListModel::ShowCategory(int categoryIndex) {
  if (categoryIndex < 0 || categoryIndex >= static_cast<int>(categories_.size())) return false;
  BlockCategory& cat = categories_[static_cast<size_t>(categoryIndex)];
  Block* b = cat.Current();
  // A category whose current block is not found falls back to its first block.
  if (!b && !cat.blocks.empty()) b = &cat.blocks.front();
  return b && ShowBlock(cat, *b);
}

bool QuoteListModel::ShowFirstBlock() {
  for (BlockCategory& cat : categories_)
    if (!cat.blocks.empty()) return ShowBlock(cat, cat.blocks.front());
  return false;
}

// Steps within the category, then wraps to the next category with blocks. Because k runs up to n,
// a single category wraps to its own first block. Example: 3 categories, last block of category 2:
// k = 1 gives (2 + 1) % 3 = 0.
void QuoteListModel::NextBlock() {
  const int ci = CategoryIndexOf(block_);
  if (ci < 0) {
    ShowFirstBlock();
    return;
  }
  BlockCategory& cat = categories_[static_cast<size_t>(ci)];
  // The index comes from pointer arithmetic, which holds because CategoryIndexOf found block_
  // inside cat.blocks.
  const size_t bi = static_cast<size_t>(block_ - cat.blocks.data());
  if (bi + 1 < cat.blocks.size()) {
    ShowBlock(cat, cat.blocks[bi + 1]);
    return;
  }
  const size_t n = categories_.size();
  for (size_t k = 1; k <= n; ++k) {
    BlockCategory& next = categories_[(static_cast<size_t>(ci) + k) % n];
    if (!next.blocks.empty()) {
      ShowBlock(next, next.blocks.front());
      return;
    }
  }
}

void QuoteListModel::PreviousBlock() {
  const int ci = CategoryIndexOf(block_);
  if (ci < 0) {
    ShowFirstBlock();
    return;
  }
  BlockCategory& cat = categories_[static_cast<size_t>(ci)];
  const size_t bi = static_cast<size_t>(block_ - cat.blocks.data());
  if (bi > 0) {
    ShowBlock(cat, cat.blocks[bi - 1]);
    return;
  }
  const size_t n = categories_.size();
  for (size_t k = 1; k <= n; ++k) {
    // Adding n before subtracting keeps the unsigned index from wrapping: ci = 0, n = 3, k = 1
    // gives 2. The previous category opens at its last block.
    BlockCategory& prev = categories_[(static_cast<size_t>(ci) + n - k) % n];
    if (!prev.blocks.empty()) {
      ShowBlock(prev, prev.blocks.back());
      return;
    }
  }
}

int QuoteListModel::Open(const InstrumentInfo* inst, Block* givenBlock, Block* marketBlock) {
  // The market block is used only when an instrument is given; if no block can be shown, the first
  // block is shown.
  Block* b = givenBlock ? givenBlock : (inst ? marketBlock : nullptr);
  if (!(b && ShowBlock(*b))) ShowFirstBlock();
  return inst ? RowOf(inst) : 0;
}

int QuoteListModel::GoToInstrument(const InstrumentInfo& inst, Block* marketBlock) {
  // Rows are 1-based, so 0 means not listed, and only then does the market block replace the
  // current one.
  if (int r = RowOf(&inst)) return r;
  if (marketBlock && ShowBlock(*marketBlock)) return RowOf(&inst);
  return 0;
}

// ---- rows

InstrumentInfo* QuoteListModel::InstrumentAt(int row) const {
  if (row < 1 || row > static_cast<int>(list_.size())) return nullptr;
  return list_[static_cast<size_t>(row - 1)];
}

// Linear search; a listed duplicate gives its first row.
int QuoteListModel::RowOf(const InstrumentInfo* inst) const {
  auto it = std::find(list_.begin(), list_.end(), inst);
  return it == list_.end() ? 0 : static_cast<int>(it - list_.begin()) + 1;
}

// The block slot shown at a list position. The list skips empty slots, so
// the position counts the filled ones; a block changed behind the list's
// back is searched instead.
int QuoteListModel::SlotInBlock(size_t index) const {
  if (!block_ || index >= list_.size()) return -1;
  size_t seen = 0;
  for (size_t s = 0; s < block_->instruments.size(); ++s) {
    if (!block_->instruments[s]) continue;
    // The post-increment compares the count before this slot. Example: slots {A, null, B}, index
    // 1: slot 0 counts A, slot 1 is skipped, slot 2 matches B and gives 2.
    if (seen++ == index) {
      if (block_->instruments[s] == list_[index]) return static_cast<int>(s);
      break;
    }
  }
  // A mismatch means the block was edited without a refill, so the pointer is searched for
  // instead.
  return IndexInBlock(*block_, list_[index]);
}

// ---- columns

int QuoteListModel::ColumnWidth(int column) const {
  if (column < 0 || column >= ColumnCount()) return 0;
  return columns_[static_cast<size_t>(column)].width;
}

// Only the view changes; the global set and the saved settings stay as they were.
bool QuoteListModel::SetColumns(const std::vector<ColumnSpec>& columns) {
  if (columns.empty() || columns.size() > static_cast<size_t>(kMaxListColumns)) return false;
  columns_ = columns;
  return true;
}

bool QuoteListModel::ApplyChosenColumns(const std::vector<ColumnSpec>& columns) {
  // The limits are checked before the global set is written, so a rejected set changes neither.
  if (columns.empty() || columns.size() > static_cast<size_t>(kMaxListColumns)) return false;
  settings_.fields = columns;
  if (hooks_.saveSettings) hooks_.saveSettings();
  return SetColumns(columns);
}

bool QuoteListModel::MoveColumn(int from, int to) {
  // The first column stays where it is.
  const int n = ColumnCount();
  // Column 0 is neither moved nor a target.
  if (from < 1 || to < 1 || from >= n || to >= n || from == to) return false;
  MoveElement(columns_, static_cast<size_t>(from), static_cast<size_t>(to));
  // Keep the sort mark on the column it was on.
  if (block_ && sort_.blockName == block_->name && sort_.column >= 1) {
    int& c = sort_.column;
    if (c == from)
      c = to;
    else if (from < c && c <= to)
      --c;
    else if (to <= c && c < from)
      ++c;
  }
  return true;
}

bool QuoteListModel::ResizeColumn(int column, int width) {
  // A width of 0 is accepted.
  if (column < 0 || column >= ColumnCount() || width < 0) return false;
  ColumnSpec& col = columns_[static_cast<size_t>(column)];
  col.width = width;
  // The global set may be ordered differently: the width goes to the same field.
  std::vector<ColumnSpec>& global = settings_.fields;
  const size_t c = static_cast<size_t>(column);
  // If the field is not in the global set, only the view's width changes, but the settings are
  // still saved.
  if (c < global.size() && global[c].id == col.id) {
    global[c].width = width;
  } else {
    auto it = std::find_if(global.begin(), global.end(), [&](const ColumnSpec& g) { return g.id == col.id; });
    if (it != global.end()) it->width = width;
  }
  if (hooks_.saveSettings) hooks_.saveSettings();
  return true;
}

// Widths only grow. A global width that is already wider is kept, and columns beyond minimumWidths
// are left alone.
bool QuoteListModel::WidenToContent(const std::vector<int>& minimumWidths) {
  bool widened = false;
  std::vector<ColumnSpec>& global = settings_.fields;
  for (size_t c = 0; c < columns_.size() && c < minimumWidths.size(); ++c) {
    ColumnSpec& col = columns_[c];
    if (col.width >= minimumWidths[c]) continue;
    col.width = minimumWidths[c];
    widened = true;
    // The global set may be ordered differently: the width goes to the same field.
    auto it = c < global.size() && global[c].id == col.id
                  ? global.begin() + static_cast<std::ptrdiff_t>(c)
                  : std::find_if(global.begin(), global.end(), [&](const ColumnSpec& g) { return g.id == col.id; });
    if (it != global.end() && it->width < col.width) it->width = col.width;
  }
  if (widened && hooks_.saveSettings) hooks_.saveSettings();
  return widened;
}

// ---- cells

std::string QuoteListModel::CellText(int row, int column) const {
  if (column < 0 || column >= ColumnCount() || row < 0 || row >= RowCount()) return {};
  const int id = columns_[static_cast<size_t>(column)].id;
  // Row 0 is the header, so the title is returned before any instrument is read.
  if (row == 0) return FieldTitle(id);
  const InstrumentInfo& inst = *list_[static_cast<size_t>(row - 1)];
  switch (id) {
    // Names and codes are stored as GBK and converted for display; id 2 is the 1-based row number.
    case 0: return GbkToUtf8(inst.Name());
    case 1: return GbkToUtf8(inst.Code());
    case 2: return std::to_string(row);
    default: return FieldValueText(inst, id);
  }
}

CellStyle QuoteListModel::CellStyleAt(int row, int column, bool selected) const {
  // Colours are read from the settings on each call, so an appearance change shows on the next
  // paint.
  const ListColors colors = ListColors::From(settings_);
  // The header row and cells outside the grid get the plain list text style.
  if (column < 0 || column >= ColumnCount() || row < 1 || row >= RowCount())
    return PlainCellStyle(ColorRole::kListText, colors);
  const int id = columns_[static_cast<size_t>(column)].id;
  CellStyle style;
  const size_t r = static_cast<size_t>(row - 1);
  if (id >= 0 && id <= 2) {
    style = PlainCellStyle(ColorRole::kListText, colors);
  } else {
    const ColorRole role = FieldColorRole(*list_[r], id);
    // The id must be below kQuoteFieldCount to index the flash array, and only a positive counter
    // flashes.
    if (id < kQuoteFieldCount && rows_[r].flash[static_cast<size_t>(id)] > 0)
      style = FlashCellStyle(role, colors, FlashModeOf(settings_.option));
    else
      style = PlainCellStyle(role, colors);
  }
  // The highlight is applied after the flash decision, so SelectedCellStyle sees whether the value
  // changed.
  return selected ? SelectedCellStyle(style, settings_.Color(kColorHighlightBack)) : style;
}

FontDesc QuoteListModel::ListFont() const { return settings_.fonts[kQuoteListFontIndex]; }

// ---- live quotes

QuoteRequest QuoteListModel::VisibleRange(int firstRow, int lastRow) {
  if (firstRow < 0 || lastRow < firstRow) return {};
  // The header row is clamped off, and so are rows past the list. Example: rows 0..20 of a 15-row
  // list ask for rows 1..15.
  const int lo = std::max(firstRow, 1);
  const int hi = std::min(lastRow, static_cast<int>(list_.size()));
  const size_t rows = hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0;
  // An empty result means no request: nothing is stale, the first row is the same and the set
  // already covers as many rows. A taller window at the same first row still asks again.
  if (!requestStale_ && firstRow == requestFirstRow_ && requestSet_.size() >= rows) return {};
  // Rows coming into view were not followed while away: what they show now
  // is where their changes start from.
  const std::vector<InstrumentInfo*> before = std::move(requestSet_);
  // A moved-from vector is valid but its contents are unspecified, so it is cleared explicitly.
  requestSet_.clear();
  for (int r = lo; r <= hi; ++r) {
    InstrumentInfo* inst = list_[static_cast<size_t>(r - 1)];
    requestSet_.push_back(inst);
    if (std::find(before.begin(), before.end(), inst) == before.end())
      rows_[static_cast<size_t>(r - 1)].last = inst->quote.v;
  }
  requestFirstRow_ = firstRow;
  requestStale_ = false;
  return {true, requestSet_};
}

int QuoteListModel::ApplyQuote(const InstrumentInfo& inst, uint32_t eventKind) {
  int mark;
  // Any other event kind is ignored and returns 0.
  if (eventKind == kMsgQuotes)
    mark = kFlashMarkAnswer;
  else if (eventKind == kMsgQuoteUpdate)
    mark = kFlashMarkPush;
  else
    return 0;
  const int row = RowOf(&inst);
  if (row == 0) return 0;
  RowState& s = rows_[static_cast<size_t>(row - 1)];
  // Values are compared exactly as floats, field by field. The row is returned even when nothing
  // changed, so an answer that ends a flash is redrawn.
  for (size_t id = 0; id < s.last.size(); ++id)
    if (s.last[id] != inst.quote.v[id]) s.flash[id] = mark;
  s.last = inst.quote.v;
  return row;
}

std::vector<int> QuoteListModel::FlashTick() {
  std::vector<int> redraw;
  for (size_t r = 0; r < rows_.size(); ++r) {
    bool ended = false;
    for (int32_t& f : rows_[r].flash)
      if (f > 0 && --f == 0) ended = true;
    if (ended) redraw.push_back(static_cast<int>(r) + 1);
  }
  return redraw;
}

// ---- sorting

std::string QuoteListModel::SortKey(const InstrumentInfo& inst, int fieldId, bool rearrange) const {
  // Id 0 sorts by name and any other id by code, as raw GBK bytes.
  std::string text(fieldId == 0 ? inst.Name() : inst.Code());
  if (!rearrange) return text;
  const size_t cut = text.find_last_of("PC");
  if (cut == std::string::npos) return text;
  // The last P or C byte is moved to the end. Example: "SR609C5200" becomes "SR6095200C".
  return text.substr(0, cut) + text.substr(cut + 1) + text[cut];
}

void QuoteListModel::SwapRows(size_t a, size_t b) {
  // The slots are taken before the swap because SlotInBlock compares list_ with the block. The
  // block is swapped only when both slots are found.
  const int sa = SlotInBlock(a), sb = SlotInBlock(b);
  std::swap(list_[a], list_[b]);
  std::swap(rows_[a], rows_[b]);
  if (sa >= 0 && sb >= 0) std::swap(block_->instruments[static_cast<size_t>(sa)], block_->instruments[static_cast<size_t>(sb)]);
}

void QuoteListModel::SortByColumn(int column) {
  if (!block_ || column < 0 || column >= ColumnCount()) return;
  // A second click on the same column of the same block flips the direction; any other click
  // starts ascending.
  if (column == sort_.column && block_->name == sort_.blockName) {
    sort_.direction = sort_.direction ? 0 : 1;
  } else {
    sort_.direction = 1;
    sort_.column = column;
    sort_.blockName = block_->name;
  }
  const int id = columns_[static_cast<size_t>(column)].id;
  if (id != 0 && id != 1) {
    // Other columns reset the mark and leave the order as it is; clicking the name column next
    // starts ascending again.
    sort_.column = -1;
    return;
  }
  // Only the name column of the block named kZhengzhouOptions uses the rearranged key.
  const bool rearrange = id == 0 && block_->name == kZhengzhouOptions;
  std::vector<std::string> keys;
  keys.reserve(list_.size());
  for (const InstrumentInfo* inst : list_) keys.push_back(SortKey(*inst, id, rearrange));
  const bool ascending = sort_.direction != 0;
  // Selection sort: the first of equal texts wins, and every swap is one the
  // block can repeat on its own list.
  for (size_t i = 0; i < keys.size(); ++i) {
    size_t kept = i;
    for (size_t j = i + 1; j < keys.size(); ++j)
      if (ascending ? keys[j] < keys[kept] : keys[j] > keys[kept]) kept = j;
    if (kept == i) continue;
    SwapRows(i, kept);
    std::swap(keys[i], keys[kept]);
  }
  // Rows changed places, so the visible range may now show other instruments.
  requestStale_ = true;
}

int QuoteListModel::SortMarkColumn() const {
  if (!block_ || sort_.blockName != block_->name) return -1;
  return sort_.column >= 0 && sort_.column < ColumnCount() ? sort_.column : -1;
}

// ---- edits

bool QuoteListModel::MoveRow(int from, int to) {
  const int n = static_cast<int>(list_.size());
  if (from < 1 || to < 1 || from > n || to > n || from == to) return false;
  const size_t a = static_cast<size_t>(from - 1), b = static_cast<size_t>(to - 1);
  // The slots are taken before anything moves, so each rotation starts from the same order.
  const int sa = SlotInBlock(a), sb = SlotInBlock(b);
  MoveElement(list_, a, b);
  MoveElement(rows_, a, b);
  if (sa >= 0 && sb >= 0) MoveElement(block_->instruments, static_cast<size_t>(sa), static_cast<size_t>(sb));
  if (hooks_.saveBlock) hooks_.saveBlock(*block_);
  requestStale_ = true;  // a row from outside the visible range may have come in
  return true;
}

bool QuoteListModel::RemoveFromBlock(int row) {
  if (row < 1 || row > static_cast<int>(list_.size())) return false;
  const size_t i = static_cast<size_t>(row - 1);
  const int slot = SlotInBlock(i);
  // A row whose slot is not found leaves the block unsaved but still leaves the list.
  if (slot >= 0) {
    block_->instruments.erase(block_->instruments.begin() + slot);
    if (hooks_.saveBlock) hooks_.saveBlock(*block_);
  }
  list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
  requestStale_ = true;  // the rows below moved up into view
  return true;
}

bool QuoteListModel::AddToSelfSelected(int row) {
  InstrumentInfo* inst = InstrumentAt(row);
  if (!inst) return false;
  auto cat = std::find_if(categories_.begin(), categories_.end(),
                          [](const BlockCategory& c) { return c.name == kUserCategory; });
  if (cat == categories_.end() || cat->blocks.empty()) return false;
  Block& target = cat->blocks.front();
  // The search is by pointer, so an instrument appears at most once in the target block.
  if (IndexInBlock(target, inst) >= 0) return false;  // once is enough
  target.instruments.push_back(inst);
  if (hooks_.saveBlock) hooks_.saveBlock(target);
  return true;
}

// ---- column chooser

ColumnChooser::ColumnChooser(const std::vector<ColumnSpec>& current) {
  // The default matches the model's, so an empty set yields {0, 75} plus what is chosen.
  if (current.empty()) {
    first_ = {0, 75};
    return;
  }
  first_ = current.front();
  const size_t n = std::min(current.size(), static_cast<size_t>(kMaxListColumns));
  // The first column is kept apart, and at most 40 entries are taken after it.
  chosen_.assign(current.begin() + 1, current.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<int> ColumnChooser::OfferedIds() {
  std::vector<int> ids;
  for (int id = kFirstChooserId; id <= kLastChooserId; ++id) ids.push_back(id);
  return ids;
}

std::vector<ColumnSpec> ColumnChooser::Result() const {
  std::vector<ColumnSpec> out{first_};
  out.insert(out.end(), chosen_.begin(), chosen_.end());
  return out;
}

// The first column's id counts too, so it cannot be added a second time.
bool ColumnChooser::Holds(int id) const {
  return first_.id == id ||
         std::any_of(chosen_.begin(), chosen_.end(), [id](const ColumnSpec& c) { return c.id == id; });
}

int ColumnChooser::Add(const std::vector<int>& ids) {
  int added = 0;
  for (int id : ids) {
    // This stops once the set holds 41 columns with the first. Example: 39 chosen can take one
    // more. A duplicate within `ids` is skipped by Holds after its first add.
    if (1 + chosen_.size() >= static_cast<size_t>(kMaxListColumns)) break;
    if (id < kFirstChooserId || id > kLastChooserId || Holds(id)) continue;
    chosen_.push_back({id, kChooserColumnWidth});
    ++added;
  }
  return added;
}

void ColumnChooser::Remove(const std::vector<int>& positions) {
  std::vector<int> p = positions;
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  // Positions are erased from the highest down so an erasure does not shift the ones still to
  // erase. Example: {3, 1, 3} erases 3, then 1.
  for (auto it = p.rbegin(); it != p.rend(); ++it)
    if (*it >= 0 && *it < static_cast<int>(chosen_.size())) chosen_.erase(chosen_.begin() + *it);
}

std::vector<int> ColumnChooser::MoveUp(const std::vector<int>& positions) {
  const size_t n = chosen_.size();
  std::vector<bool> selected(n, false);
  for (int p : positions)
    if (p >= 0 && static_cast<size_t>(p) < n) selected[static_cast<size_t>(p)] = true;
  // A selected entry moves only past an unselected one, so a selection at
  // the top stays put as a whole.
  for (size_t i = 1; i < n; ++i)
    if (selected[i] && !selected[i - 1]) {
      std::swap(chosen_[i], chosen_[i - 1]);
      selected[i - 1] = true;
      selected[i] = false;
    }
  std::vector<int> out;
  for (size_t i = 0; i < n; ++i)
    if (selected[i]) out.push_back(static_cast<int>(i));
  return out;
}

std::vector<int> ColumnChooser::MoveDown(const std::vector<int>& positions) {
  const size_t n = chosen_.size();
  std::vector<bool> selected(n, false);
  for (int p : positions)
    if (p >= 0 && static_cast<size_t>(p) < n) selected[static_cast<size_t>(p)] = true;
  // Scanning from the bottom lets a run of selected entries move down together. Example: A B C D
  // with {1, 2} selected becomes A D B C, with {2, 3} returned.
  for (size_t i = n; i-- > 1;)
    if (selected[i - 1] && !selected[i]) {
      std::swap(chosen_[i], chosen_[i - 1]);
      selected[i] = true;
      selected[i - 1] = false;
    }
  std::vector<int> out;
  for (size_t i = 0; i < n; ++i)
    if (selected[i]) out.push_back(static_cast<int>(i));
  return out;
}

}  // namespace hx
