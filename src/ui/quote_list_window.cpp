/*
 * Shows a quote list in a QTableView over a QuoteListModel: QuoteTableModel adapts the list to Qt
 * and hides logic row 0, which holds the header texts, so view row r is logic row r + 1.
 * QuoteListWindow runs every block, tab, column and sort change through QuoteTableModel's Reset or
 * Reordered, then refits widths, redraws the sort mark and tabs, and requests quotes for the
 * visible rows. Requests go through a QuoteListObserver made on first need; its arriving quotes
 * and the flash timer repaint single rows. Columns widen to fit what they show but never shrink
 * below the saved width. Keys, the context menu, the key wizard and row dragging all lead to the
 * same commands.
 */
#include "ui/quote_list_window.h"

#include "ui/instrument_picker.h"
#include "ui/period_menu.h"

#include <QApplication>
#include <QMouseEvent>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "base/gbk.h"
#include "ui/column_chooser_dialog.h"
#include "ui/key_wizard_dialog.h"
#include "ui/owning_blocks_window.h"

namespace hx {
namespace {

// Every 400 ms FlashTick asks the list which rows changed their flash state.
constexpr int kFlashIntervalMs = 400;
constexpr int kCellAir = 4;  // pixels beyond a cell's text and margins

// All quote lists sort alike: clicking a header again in another list of the
// same block turns the order round.
SortState& SharedSortState() {
  // A function-local static, made on first use and then shared by every quote list window.
  static SortState state;
  return state;
}

// Same byte order as the canvas: low byte red, then green, then blue.
QColor ToColor(uint32_t colorref) {
  return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                static_cast<int>((colorref >> 16) & 0xFF));
}

QString FromGbk(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

QFont ToFont(const FontDesc& desc) {
  QFont font(FromGbk(desc.faceName));
  // A negative height is the character height, a positive one the cell's;
  // both are close enough to a pixel size here.
  int pixels = desc.height < 0 ? -desc.height : desc.height;
  if (pixels <= 0) pixels = 12;
  font.setPixelSize(pixels);
  if (desc.weight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(desc.weight, 1, 1000)));
  font.setItalic(desc.italic != 0);
  font.setUnderline(desc.underline != 0);
  font.setStrikeOut(desc.strikeOut != 0);
  return font;
}

// The selected row's looks come from the list: the highlight with a text
// colour that reads on it, and changed values as on every other row.
class ListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Only selected cells are changed; with no selected background from the list, the palette's
  // Highlight set in ApplyAppearance stays.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->state & QStyle::State_Selected)) return;
    const QVariant back = index.data(QuoteTableModel::kSelectedBackgroundRole);
    const QVariant text = index.data(QuoteTableModel::kSelectedTextRole);
    if (back.isValid()) option->palette.setBrush(QPalette::Highlight, back.value<QColor>());
    option->palette.setBrush(QPalette::HighlightedText,
                             text.isValid() ? QBrush(text.value<QColor>()) : option->palette.brush(QPalette::Text));
  }
};

}  // namespace

// ---- the Qt model

QuoteTableModel::QuoteTableModel(QuoteListModel& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {}

int QuoteTableModel::rowCount(const QModelIndex& parent) const {
  // Logic row 0 holds the header texts, so the table has one row fewer than the list.
  return parent.isValid() ? 0 : list_.RowCount() - 1;
}

int QuoteTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : list_.ColumnCount();
}

QVariant QuoteTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // View row 0 is logic row 1; cells outside the list's current size answer nothing.
  const int row = index.row() + 1, column = index.column();
  if (row >= list_.RowCount() || column >= list_.ColumnCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(list_.CellText(row, column));
    case Qt::ForegroundRole:
      return ToColor(list_.CellStyleAt(row, column).text);
    case Qt::BackgroundRole:
      return ToColor(list_.CellStyleAt(row, column).background);
    case Qt::FontRole: {
      const FontDesc font = list_.ListFont();
      // A cell in its flash phase is drawn with FlashFont of the list font, the others with the
      // list font itself.
      return ToFont(list_.CellStyleAt(row, column).flashFont ? FlashFont(font) : font);
    }
    case Qt::TextAlignmentRole:
      return static_cast<int>(Qt::AlignCenter);
    // The two custom roles are read only by ListDelegate and give the style the cell has when its
    // row is selected.
    case kSelectedBackgroundRole:
      return ToColor(list_.CellStyleAt(row, column, true).background);
    case kSelectedTextRole:
      return ToColor(list_.CellStyleAt(row, column, true).text);
    default:
      return {};
  }
}

QVariant QuoteTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Vertical headers count from 1, though the window hides them.
  if (orientation == Qt::Vertical) return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
  if (section < 0 || section >= list_.ColumnCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(list_.CellText(0, section));
    case Qt::FontRole:
      return ToFont(list_.ListFont());
    case Qt::TextAlignmentRole:
      return static_cast<int>(Qt::AlignCenter);
    default:
      return {};
  }
}

// The change runs between the begin and end calls, so no view reads the list while it is half
// changed.
void QuoteTableModel::Reset(const std::function<void()>& change) {
  beginResetModel();
  change();
  endResetModel();
}

bool QuoteTableModel::RemoveLogicRow(int row, const std::function<bool()>& change) {
  if (row < 1 || row >= list_.RowCount()) return false;
  // `row` is a logic row; the view row is one less.
  beginRemoveRows(QModelIndex(), row - 1, row - 1);
  const bool done = change();
  endRemoveRows();
  // The removal was announced but did not happen, so a full reset brings the views back in line
  // with the list.
  if (!done) {
    // The views were told of a row that is still there.
    beginResetModel();
    endResetModel();
  }
  return done;
}

// Order changed but not counts: every header and cell is reported as changed instead of resetting,
// so, unlike a reset, the selection and scroll position stay.
void QuoteTableModel::Reordered() {
  const int rows = rowCount(), columns = columnCount();
  if (columns <= 0) return;
  emit headerDataChanged(Qt::Horizontal, 0, columns - 1);
  if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
}

void QuoteTableModel::RowChanged(int row) {
  const int columns = columnCount();
  // Logic row 0 and rows beyond the list are ignored.
  if (row < 1 || row >= list_.RowCount() || columns <= 0) return;
  emit dataChanged(index(row - 1, 0), index(row - 1, columns - 1));
}

// ---- the quote listener

class QuoteListObserver : public DataObserver {
 public:
  QuoteListObserver(MarketDataHub& hub, QuoteListWindow& window) : DataObserver(hub), window_(window) {}

  void OnData(const void* subject, uint32_t messageType) override {
    // Only quote events carry an instrument; the others name news and such.
    if (!subject || (messageType != kMsgQuotes && messageType != kMsgQuoteUpdate)) return;
    // For these two message types the subject is the InstrumentInfo whose quote changed.
    window_.QuoteArrived(*static_cast<InstrumentInfo*>(const_cast<void*>(subject)), messageType);
  }
  // After the hub reconnects, the window asks again for what it showed.
  void OnReconnect() override { window_.RenewRequests(); }

 private:
  QuoteListWindow& window_;
};

// ---- the window

QuoteListWindow::QuoteListWindow(Terminal& terminal, QWidget* parent)
    : QWidget(parent), terminal_(terminal), sort_(SharedSortState()) {
  InstrumentStore* store = terminal_.app.store.get();
  // No store or no markets means no instrument tables, and most commands below then do nothing.
  hasMarket_ = store && !store->markets.empty();
  // Without markets the list is built over the empty noCategories_, so categories_ always points
  // at a live vector.
  categories_ = hasMarket_ ? &store->blocks : &noCategories_;
  QuoteListHooks hooks;
  hooks.saveBlock = [this](const Block& block) {
    // The page instruments live in the pane's document, not in a block file.
    if (&block == pageBlock_.get()) {
      emit pageInstrumentsChanged();
      return;
    }
    InstrumentStore* store = terminal_.app.store.get();
    // A failed block write is reported with that block's file path.
    if (store && !store->SaveBlock(block)) ReportFailedWrites(this, {store->BlockFilePath(block)}, true);
  };
  hooks.saveSettings = [this] {
    if (saveSettingsHook) saveSettingsHook();
  };
  // The hooks move into the list; `sort_` is the shared sort state, so every window's list uses
  // the same one.
  list_ = std::make_unique<QuoteListModel>(*categories_, terminal_.app.settings, sort_, std::move(hooks));

  // Parented to the window, yet deleted by hand in the destructor so it goes before the list.
  model_ = new QuoteTableModel(*list_, this);
  table_ = new QTableView;
  table_->setModel(model_);
  // The delegate is what applies the list's selected-row colours.
  table_->setItemDelegate(new ListDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->setCornerButtonEnabled(false);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QHeaderView* header = table_->horizontalHeader();
  header->setSectionsClickable(true);
  // Sections can be dragged, but ColumnMoved puts the header back and moves the column in the
  // column set.
  header->setSectionsMovable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(8);
  // The sort mark is shown only through ShowSortMark, from the list's state.
  header->setSortIndicatorShown(false);
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    // Only rows with an instrument open anything.
    if (InstrumentInfo* inst = list_->InstrumentAt(index.row() + 1)) {
      emit openInstrument(inst);
      emit openChart(inst, 0, false);
    }
  });

  tabs_ = new QTabBar;
  tabs_->setShape(QTabBar::RoundedSouth);
  tabs_->setExpanding(false);
  tabs_->setUsesScrollButtons(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(table_, 1);
  layout->addWidget(tabs_);

  flashTimer_ = new QTimer(this);
  flashTimer_->setInterval(kFlashIntervalMs);
  connect(flashTimer_, &QTimer::timeout, this, &QuoteListWindow::FlashTick);
  pageTimer_ = new QTimer(this);
  // Its interval is set when SetAutoPage starts it.
  connect(pageTimer_, &QTimer::timeout, this, &QuoteListWindow::PageDown);

  connect(header, &QHeaderView::sectionClicked, this, &QuoteListWindow::SortBy);
  connect(header, &QHeaderView::sectionMoved, this,
          [this](int, int oldVisual, int newVisual) { ColumnMoved(oldVisual, newVisual); });
  connect(header, &QHeaderView::sectionResized, this,
          [this](int column, int, int width) { ColumnResized(column, width); });
  // Scrolling changes which instruments are visible, so the request follows the scroll bar.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { RequestVisibleRows(); });
  // A click on a tab can open the block menu; a change of current tab switches category.
  connect(tabs_, &QTabBar::tabBarClicked, this, &QuoteListWindow::TabClicked);
  connect(tabs_, &QTabBar::currentChanged, this, &QuoteListWindow::TabChosen);
  // Three filters: keys on the table, row dragging on its viewport, and the end of a column drag
  // on the header's viewport.
  table_->installEventFilter(this);
  table_->viewport()->installEventFilter(this);
  header->viewport()->installEventFilter(this);
  setFocusProxy(table_);

  // Appearance comes first because fitting widths measures with the table font it sets.
  ApplyAppearance();
  ApplyWidths();
  // Without instrument tables there is nothing to show and nothing to flash.
  if (!hasMarket_) return;
  RebuildTabs();
  // The first block is shown inside Reset so the view never reads a list in mid-change.
  model_->Reset([this] { list_->ShowFirstBlock(); });
  AfterBlockChange();
  // Flashing only starts when there are markets to show.
  flashTimer_->start();
}

QuoteListWindow::~QuoteListWindow() {
  // Timers, filters and signal links go first so no slot runs on a window being torn down.
  flashTimer_->stop();
  pageTimer_->stop();
  table_->removeEventFilter(this);
  table_->viewport()->removeEventFilter(this);
  table_->horizontalHeader()->viewport()->removeEventFilter(this);
  table_->horizontalHeader()->disconnect(this);
  table_->verticalScrollBar()->disconnect(this);
  tabs_->disconnect(this);
  // The observer goes before the table so no quote arrives for a view that is gone.
  observer_.reset();
  // The grid asks the list for cells until it is gone; the list goes after it.
  delete table_;
  table_ = nullptr;
  delete model_;
  model_ = nullptr;
}

void QuoteListWindow::ApplyAppearance() {
  const RegistrySettings& settings = terminal_.app.settings;
  const ListColors colors = ListColors::From(settings);
  QPalette palette = table_->palette();
  palette.setColor(QPalette::Base, ToColor(colors.back));
  palette.setColor(QPalette::Text, ToColor(colors.text));
  palette.setColor(QPalette::Highlight, ToColor(settings.Color(kColorHighlightBack)));
  palette.setColor(QPalette::Mid, ToColor(settings.Color(kColorListGrid)));  // the grid lines
  table_->setPalette(palette);
  const QFont font = ToFont(list_->ListFont());
  table_->setFont(font);
  table_->horizontalHeader()->setFont(font);
  // A new font makes the measured character counts stale, so the next fit measures again.
  fittedChars_.clear();
  // Four pixels beyond the font height: a 16-pixel font gives 20-pixel rows.
  const int rowHeight = QFontMetrics(font).height() + 4;
  table_->verticalHeader()->setMinimumSectionSize(rowHeight);
  table_->verticalHeader()->setDefaultSectionSize(rowHeight);
}

void QuoteListWindow::ApplyWidths() {
  // The flag makes ColumnResized ignore these programmatic widths instead of saving them as the
  // user's.
  adjustingHeader_ = true;
  for (int c = 0; c < list_->ColumnCount(); ++c) table_->setColumnWidth(c, list_->ColumnWidth(c));
  adjustingHeader_ = false;
  fittedChars_.clear();
  FitVisibleColumns();
}

std::pair<int, int> QuoteListWindow::VisibleViewRows() const {
  const int rows = model_->rowCount();
  // An empty table gives {0, -1}, so loops from first to last run zero times.
  if (rows <= 0) return {0, -1};
  int top = table_->rowAt(0);
  int bottom = table_->rowAt(table_->viewport()->height() - 1);
  if (top < 0) top = 0;
  // rowAt answers -1 past the last row, as when five rows fill half the viewport; the last row is
  // then used.
  if (bottom < 0) bottom = rows - 1;
  return {top, bottom};
}

// A quote mostly changes digits, not how many there are: measuring the row's
// cells (text shaping, per column) is only needed when a text grew longer
// than any measured to fit.
bool QuoteListWindow::OutgrowsFit(int viewRow) const {
  const int columns = list_->ColumnCount();
  // A mismatch means nothing was measured for the current columns, so a fit is needed.
  if (fittedChars_.size() != static_cast<size_t>(columns)) return true;
  for (int c = 0; c < columns; ++c)
    if (model_->index(viewRow, c).data(Qt::DisplayRole).toString().size() > fittedChars_[static_cast<size_t>(c)])
      return true;
  return false;
}

void QuoteListWindow::FitVisibleColumns() {
  const auto [first, last] = VisibleViewRows();
  FitColumns(first, last);
}

// A trader reads every digit: a column never elides what it shows. The
// saved width stands unless the header or a shown cell needs more, measured
// as the grid measures a cell, with its grid line.
void QuoteListWindow::FitColumns(int firstViewRow, int lastViewRow) {
  const int columns = list_->ColumnCount();
  if (!table_ || columns <= 0) return;
  QHeaderView* header = table_->horizontalHeader();
  QAbstractItemDelegate* delegate = table_->itemDelegate();
  // The grid line, and a little air so that digits do not touch it.
  const int grid = (table_->showGrid() ? 1 : 0) + kCellAir;
  QStyleOptionViewItem option;
  option.initFrom(table_);
  option.widget = table_;
  option.font = table_->font();
  option.fontMetrics = QFontMetrics(option.font);
  option.textElideMode = table_->textElideMode();
  std::vector<int> needed(static_cast<size_t>(columns), 0);
  firstViewRow = std::max(firstViewRow, 0);
  // The range is clamped to real rows; (0, -1) measures only the header texts.
  lastViewRow = std::min(lastViewRow, model_->rowCount() - 1);
  // Counts are zeroed only when the column count changed; otherwise they only grow.
  if (fittedChars_.size() != static_cast<size_t>(columns)) fittedChars_.assign(static_cast<size_t>(columns), 0);
  for (int c = 0; c < columns; ++c) {
    // The header's own hint, which includes room for a sort indicator when one is shown.
    int width = header->sectionSizeHint(c);
    int& chars = fittedChars_[static_cast<size_t>(c)];
    for (int r = firstViewRow; r <= lastViewRow; ++r) {
      const QModelIndex cell = model_->index(r, c);
      // Measured as the delegate sizes the cell, plus the grid allowance: a 52-pixel hint with a
      // grid gives 57.
      width = std::max(width, delegate->sizeHint(option, cell).width() + grid);
      chars = std::max(chars, static_cast<int>(cell.data(Qt::DisplayRole).toString().size()));
    }
    needed[static_cast<size_t>(c)] = width;
  }
  // The list decides which saved widths grow; when it reports no change the header is left as it
  // is.
  if (!list_->WidenToContent(needed)) return;
  adjustingHeader_ = true;
  for (int c = 0; c < columns; ++c)
    if (table_->columnWidth(c) < list_->ColumnWidth(c)) table_->setColumnWidth(c, list_->ColumnWidth(c));
  adjustingHeader_ = false;
}

void QuoteListWindow::ShowSortMark() {
  QHeaderView* header = table_->horizontalHeader();
  const int column = list_->SortMarkColumn();
  if (column < 0) {
    header->setSortIndicatorShown(false);
    return;
  }
  header->setSortIndicatorShown(true);
  header->setSortIndicator(column, list_->SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
  FitColumns(0, -1);  // the mark takes room in its header
}

int QuoteListWindow::CategoryIndex() const {
  // Matched by address, so only the list's own category object counts; -1 when none is current.
  for (size_t c = 0; c < categories_->size(); ++c)
    if (&(*categories_)[c] == list_->category()) return static_cast<int>(c);
  return -1;
}

void QuoteListWindow::RebuildTabs() {
  // Blocked so that rebuilding does not emit currentChanged and switch category through TabChosen.
  const QSignalBlocker blocker(tabs_);
  std::vector<std::string> labels = list_->tabLabels();
  // One label per category: extra list labels are dropped and missing ones left empty.
  labels.resize(categories_->size());
  // The page-instruments tab is always last, at index equal to the category count, which is where
  // TabChosen looks for it.
  if (pageBlock_) labels.push_back(pageBlock_->name);
  const int n = static_cast<int>(labels.size());
  while (tabs_->count() > n) tabs_->removeTab(tabs_->count() - 1);
  for (int i = 0; i < n; ++i) {
    const QString text = FromGbk(labels[static_cast<size_t>(i)]);
    if (i < tabs_->count())
      tabs_->setTabText(i, text);
    else
      tabs_->addTab(text);
  }
  // The page tab when it is shown, otherwise the current category's tab; -1 selects nothing.
  const int current = showsPageInstruments() ? n - 1 : CategoryIndex();
  if (current >= 0 && current < tabs_->count()) tabs_->setCurrentIndex(current);
}

void QuoteListWindow::AfterBlockChange() {
  ApplyWidths();
  ShowSortMark();
  RebuildTabs();
  // A new block starts at the top with its first row current and selected.
  if (model_->rowCount() > 0) {
    table_->scrollToTop();
    table_->setCurrentIndex(model_->index(0, 0));
    table_->selectRow(0);
  }
  RequestVisibleRows();
  if (list_->block()) emit blockShown(FromGbk(list_->block()->name));
}

void QuoteListWindow::ShowBlockAt(int category, int block) {
  if (!hasMarket_ || category < 0 || category >= static_cast<int>(categories_->size())) return;
  BlockCategory& cat = (*categories_)[static_cast<size_t>(category)];
  if (block < 0 || block >= static_cast<int>(cat.blocks.size())) return;
  // Indices were checked above, so the block reference is valid inside the reset.
  model_->Reset([&] { list_->ShowBlock(cat, cat.blocks[static_cast<size_t>(block)]); });
  AfterBlockChange();
}

void QuoteListWindow::NextBlock() {
  if (!hasMarket_) return;
  model_->Reset([this] { list_->NextBlock(); });
  AfterBlockChange();
}

void QuoteListWindow::PreviousBlock() {
  if (!hasMarket_) return;
  model_->Reset([this] { list_->PreviousBlock(); });
  AfterBlockChange();
}

void QuoteListWindow::TabChosen(int index) {
  // The page tab is handled before the market check, since page instruments do not need markets.
  if (pageBlock_ && index == static_cast<int>(categories_->size())) {
    if (!showsPageInstruments()) ShowPageInstruments();
    return;
  }
  if (!hasMarket_ || index < 0 || index >= static_cast<int>(categories_->size())) return;
  // Already shown when the tab's pop-up menu picked a block of it.
  if (index == CategoryIndex()) return;
  // Shows the chosen category's block through the list.
  model_->Reset([&] { list_->ShowCategory(index); });
  AfterBlockChange();
}

void QuoteListWindow::TabClicked(int index) {
  if (!hasMarket_ || index < 0 || index >= static_cast<int>(categories_->size())) return;
  const BlockCategory& cat = (*categories_)[static_cast<size_t>(index)];
  // A single block needs no menu: choosing the tab shows it.
  if (cat.blocks.size() <= 1) return;
  QMenu menu(this);
  for (size_t b = 0; b < cat.blocks.size(); ++b) {
    QAction* action = menu.addAction(FromGbk(cat.blocks[b].name));
    action->setData(static_cast<int>(b));
    action->setCheckable(true);
    // The block on screen is checked.
    action->setChecked(list_->block() == &cat.blocks[b]);
  }
  // The tabs sit under the table, so the menu opens upwards.
  QPoint at = tabs_->mapToGlobal(tabs_->tabRect(index).topLeft());
  // Raised by the menu's height so it sits just above the tab.
  at.ry() -= menu.sizeHint().height();
  // The action's data is the block index within this category.
  if (QAction* chosen = menu.exec(at)) ShowBlockAt(index, chosen->data().toInt());
}

// ---- live quotes

void QuoteListWindow::RequestVisibleRows() {
  if (!hasMarket_ || !table_) return;
  int first = 0, last = 0;  // no data row: an empty request
  const auto [top, bottom] = VisibleViewRows();
  if (bottom >= top) {
    // View rows to logic rows: top 0 and bottom 9 become 1 and 10.
    first = top + 1;
    last = bottom + 1;
  }
  // The list decides whether the range asks for anything new.
  const QuoteRequest request = list_->VisibleRange(first, last);
  if (request.needed) SendRequest(request.instruments);
  // Only the shown rows are measured.
  FitColumns(top, bottom);
}

void QuoteListWindow::SendRequest(const std::vector<InstrumentInfo*>& instruments) {
  // Made on first need and only when a hub exists; without a hub nothing is requested.
  if (!observer_ && terminal_.hub) observer_ = std::make_unique<QuoteListObserver>(*terminal_.hub, *this);
  if (!observer_) return;
  MarketDataHub& hub = observer_->hub();
  // Rows that scrolled away stop being watched; the hub only asks for
  // watched instruments and only once until its flags are reset.
  const std::vector<InstrumentInfo*> watched = observer_->watched();
  // The loop runs over a copy taken before any Unwatch, so removals do not disturb it.
  for (InstrumentInfo* inst : watched)
    if (std::find(instruments.begin(), instruments.end(), inst) == instruments.end()) hub.Unwatch(*observer_, *inst);
  for (InstrumentInfo* inst : instruments)
    if (inst) hub.Watch(*observer_, *inst);
  // Asks for quotes of exactly the instruments now shown.
  hub.RequestData(instruments, kMsgQuotes);
}

void QuoteListWindow::RenewRequests() {
  if (!hasMarket_) return;
  // With no set on record, the stale mark makes the list build a fresh one from the visible rows;
  // otherwise the same set is sent again.
  if (list_->requestSet().empty()) {
    list_->MarkRequestStale();
    RequestVisibleRows();
    return;
  }
  const std::vector<InstrumentInfo*> set = list_->requestSet();
  SendRequest(set);
}

void QuoteListWindow::QuoteArrived(InstrumentInfo& inst, uint32_t eventKind) {
  const int row = list_->ApplyQuote(inst, eventKind);
  // A row of 0 or less means the instrument is not in the shown block.
  if (row <= 0) return;
  model_->RowChanged(row);
  // Measuring again only when a cell's text outgrew what was measured.
  if (OutgrowsFit(row - 1)) FitColumns(row - 1, row - 1);
}

void QuoteListWindow::FlashTick() {
  // Each returned row is a logic row and is repainted alone.
  for (int row : list_->FlashTick()) model_->RowChanged(row);
}

// ---- columns and sorting

void QuoteListWindow::SortBy(int column) {
  if (!list_->block() || column < 0 || column >= list_->ColumnCount()) return;
  list_->SortByColumn(column);
  // Reordered rather than Reset, so the selection and scroll position stay.
  model_->Reordered();
  ShowSortMark();
  RequestVisibleRows();
}

void QuoteListWindow::ColumnMoved(int oldVisual, int newVisual) {
  if (adjustingHeader_) return;
  // The header keeps logical order = visual order; the move happens in the
  // column set instead.
  adjustingHeader_ = true;
  // With the flag set, the sectionMoved this call itself emits returns at once.
  table_->horizontalHeader()->moveSection(newVisual, oldVisual);
  adjustingHeader_ = false;
  // A move the list refuses leaves everything as it was.
  if (!list_->MoveColumn(oldVisual, newVisual)) return;
  model_->Reordered();
  ApplyWidths();
  ShowSortMark();
}

void QuoteListWindow::ColumnResized(int column, int width) {
  if (adjustingHeader_) return;
  // While the mouse drags, one save at the end is enough.
  if (QApplication::mouseButtons() & Qt::LeftButton) {
    // Stored and saved by FlushResizes when the header sees the mouse released.
    pendingResizes_.emplace_back(column, width);
    return;
  }
  list_->ResizeColumn(column, width);
  fittedChars_.clear();  // a narrower column may no longer fit what it did
  FitVisibleColumns();  // never narrower than what it shows
}

void QuoteListWindow::FlushResizes() {
  std::map<int, int> last;
  // The last width per column wins: drags (2, 80), (2, 95), (2, 90) save 90 once.
  for (const auto& [column, width] : pendingResizes_) last[column] = width;
  pendingResizes_.clear();
  for (const auto& [column, width] : last) list_->ResizeColumn(column, width);
  fittedChars_.clear();
  FitVisibleColumns();
}

void QuoteListWindow::ChooseColumns() {
  std::vector<ColumnSpec> columns = list_->columns();
  bool ok = false;
  if (columnChooserHook) {
    // The hook, when set, edits the columns in place instead of the dialog.
    ok = columnChooserHook(columns);
  } else {
    ColumnChooserDialog dialog(columns, this);
    ok = dialog.exec() == QDialog::Accepted;
    if (ok) columns = dialog.Result();
  }
  if (!ok) return;
  // The logic row is taken before the reset, which clears the selection.
  const int selected = SelectedRow();
  model_->Reset([&] { list_->ApplyChosenColumns(columns); });
  ApplyWidths();
  ShowSortMark();
  // Selected again by view row, at the same place as before.
  if (selected > 0) table_->selectRow(selected - 1);
}

// ---- rows

int QuoteListWindow::SelectedRow() const {
  const QModelIndex current = table_->currentIndex();
  // 0 when there is no current cell or its row is not selected.
  if (!current.isValid() || !table_->selectionModel()->isRowSelected(current.row(), QModelIndex())) return 0;
  // Also 0 when the row has no instrument.
  return list_->InstrumentAt(current.row() + 1) ? current.row() + 1 : 0;
}

void QuoteListWindow::RemoveSelectedRow() {
  const int row = SelectedRow();
  if (row <= 0) return;
  // Removes from the block; when that fails, nothing more happens.
  if (!model_->RemoveLogicRow(row, [&] { return list_->RemoveFromBlock(row); })) return;
  const int rows = model_->rowCount();
  // The row now in the removed one's place, or the last row: removing view row 4 of 5 selects view
  // row 3.
  if (rows > 0) table_->selectRow(std::min(row - 1, rows - 1));
  RequestVisibleRows();
}

void QuoteListWindow::AddSelectedToSelfSelected() { list_->AddToSelfSelected(SelectedRow()); }

void QuoteListWindow::CopyCells() {
  QModelIndexList cells = table_->selectionModel()->selectedIndexes();
  if (cells.isEmpty()) return;
  // Index order is by row, then column, so cells come out line by line, left to right.
  std::sort(cells.begin(), cells.end());
  QString text;
  int row = cells.front().row();
  QStringList line;
  for (const QModelIndex& cell : cells) {
    if (cell.row() != row) {
      // Tab between cells, newline after each row.
      text += line.join('\t') + '\n';
      line.clear();
      row = cell.row();
    }
    line << cell.data(Qt::DisplayRole).toString();
  }
  text += line.join('\t') + '\n';
  QApplication::clipboard()->setText(text);
}

void QuoteListWindow::SetAutoPage(bool on) {
  list_->SetAutoPage(on);
  // The list keeps the flag either way, but paging only runs with markets.
  if (on && hasMarket_)
    pageTimer_->start(list_->AutoPageInterval());
  else
    pageTimer_->stop();
}

// One page down per timer tick.
void QuoteListWindow::PageDown() { table_->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd); }

// ---- commands and keys

std::unique_ptr<QMenu> QuoteListWindow::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>();
  const bool rowSelected = SelectedRow() > 0;
  // A null command leaves the action unconnected so the caller can connect its own slot.
  auto add = [&](const char* text, bool enabled, void (QuoteListWindow::*command)()) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setEnabled(enabled);
    if (command) connect(action, &QAction::triggered, this, command);
    return action;
  };
  QAction* open = add("打开(&O)", rowSelected, nullptr);
  connect(open, &QAction::triggered, this, [this] { OpenSelected(0, false); });
  QAction* fresh = add("新建窗口(N)", rowSelected, nullptr);
  connect(fresh, &QAction::triggered, this, [this] { OpenSelected(0, true); });
  // These two open windows that do not exist yet.
  add("基本资料(&F)\tF10", false, nullptr);
  add("成交明细(&M)\tF4", false, nullptr);
  add("所属板块(&B)", rowSelected && hasMarket_, &QuoteListWindow::ShowOwningBlocks);
  QMenu* periods = menu->addMenu("分析周期");
  // Each period action carries its period number, which opens the selected row at that period.
  AddPeriodItems(periods, rowSelected);
  for (QAction* a : periods->actions()) {
    const int period = a->data().toInt();
    connect(a, &QAction::triggered, this, [this, period] { OpenSelected(period, false); });
  }
  menu->addSeparator();
  add("加入到自选(&Z)", rowSelected, &QuoteListWindow::AddSelectedToSelfSelected);
  add("从板块删除(&D)", rowSelected, &QuoteListWindow::RemoveSelectedRow);
  // Copying needs any selection, not just a row with an instrument.
  add("复制数据(&C)", table_->selectionModel()->hasSelection(), &QuoteListWindow::CopyCells);
  menu->addSeparator();
  add("定制表头(&T)", true, &QuoteListWindow::ChooseColumns);
  add("选择自选(&S)", hasMarket_, &QuoteListWindow::ChooseSelfSelected);
  add("切换板块(&S)\tF8", hasMarket_, &QuoteListWindow::NextBlock);
  QAction* page = add("自动换页(&A)", hasMarket_, nullptr);
  page->setCheckable(true);
  page->setChecked(list_->autoPage());
  // The check state itself turns paging on or off.
  connect(page, &QAction::toggled, this, &QuoteListWindow::SetAutoPage);
  return menu;
}

void QuoteListWindow::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu = CreateContextMenu();
  // The menu lives only until exec returns.
  menu->exec(event->globalPos());
  event->accept();
}

bool QuoteListWindow::HandleKey(int key) {
  switch (key) {
    case Qt::Key_F8:
    case Qt::Key_Space:
      NextBlock();
      return true;
    case Qt::Key_F7:
      PreviousBlock();
      return true;
    case Qt::Key_Delete:
      // Delete only removes a row when the current cell is in the first column; otherwise the key
      // goes on.
      if (table_->currentIndex().isValid() && table_->currentIndex().column() == 0) {
        RemoveSelectedRow();
        return true;
      }
      return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F5:  // "分时日线切换" from the list opens the row's chart
      OpenSelected(0, false);
      return true;
    default:
      return false;
  }
}

void QuoteListWindow::OpenSelected(int period, bool newWindow) {
  InstrumentInfo* inst = list_->InstrumentAt(SelectedRow());
  if (!inst) return;
  // Only period 0 in the same window also announces the instrument; other periods only open a
  // chart.
  if (period == 0 && !newWindow) emit openInstrument(inst);
  emit openChart(inst, period, newWindow);
}

bool QuoteListWindow::TypeIntoWizard(int key, const QString& text) {
  const QChar c = KeyWizardChar(key, text);
  // Non-ASCII characters and ones that do not open the wizard are left to HandleKey.
  if (c.isNull() || c.unicode() >= 0x80 || !OpensKeyWizard(static_cast<char>(c.unicode()))) return false;
  // The wizard is anchored at the window's bottom-right corner.
  const QPoint anchor = mapToGlobal(QPoint(width() - 1, height() - 1));
  if (std::optional<WizardEntry> entry = RunKeyWizard(terminal_, c, kWizardQuoteListFlags, anchor, this))
    ActOnWizardEntry(*entry);
  return true;
}

void QuoteListWindow::ActOnWizardEntry(const WizardEntry& entry) {
  switch (entry.kind) {
    case kWizardKindInstrument: {
      InstrumentInfo* inst = entry.instrument;
      if (!inst) return;
      // Typing a code and Enter means its chart, as Enter on its row does.
      if (const int row = list_->RowOf(inst); row > 0) {
        table_->selectRow(row - 1);
        table_->scrollTo(model_->index(row - 1, 0));
        RequestVisibleRows();
        OpenSelected(0, false);
      } else {
        emit openInstrument(inst);
        emit openChart(inst, 0, false);
      }
      return;
    }
    case kWizardKindBlock:
      if (entry.category >= 0 && entry.blockIndex >= 0) ShowBlockAt(entry.category, entry.blockIndex);
      return;
    case kWizardKindCommand:
      if (entry.number == kWizardCommandChartSwitch) OpenSelected(0, false);
      return;
    default:
      return;
  }
}

void QuoteListWindow::keyPressEvent(QKeyEvent* event) {
  // Keys with Ctrl or Alt skip both the wizard and the list's own keys.
  if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && TypeIntoWizard(event->key(), event->text())) {
    event->accept();
    return;
  }
  if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && HandleKey(event->key())) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void QuoteListWindow::BlocksChanged() {
  if (!hasMarket_) return;
  model_->Reset([this] { list_->CategoriesChanged(); });
  RebuildTabs();
  AfterBlockChange();
}

void QuoteListWindow::GoTo(InstrumentInfo* inst) {
  InstrumentStore* store = terminal_.app.store.get();
  if (!hasMarket_ || !inst || !store) return;
  int row = 0;
  // The row comes from the list during the reset; 0 means the instrument was not found in the
  // shown block.
  model_->Reset([&] { row = list_->GoToInstrument(*inst, store->BlockOfMarket(*inst)); });
  AfterBlockChange();
  if (row > 0) {
    table_->selectRow(row - 1);
    table_->scrollTo(model_->index(row - 1, 0));
    RequestVisibleRows();
  }
}

void QuoteListWindow::ChooseSelfSelected() {
  InstrumentStore* store = terminal_.app.store.get();
  if (!hasMarket_ || !store) return;
  int category = -1;
  for (size_t c = 0; c < categories_->size(); ++c)
    if ((*categories_)[c].name == kUserCategory) category = static_cast<int>(c);
  if (category < 0 || (*categories_)[static_cast<size_t>(category)].blocks.empty()) return;
  // A reference into the categories, so the block is changed in place.
  Block& block = (*categories_)[static_cast<size_t>(category)].blocks[0];
  std::vector<InstrumentInfo*> list;
  for (InstrumentInfo* inst : block.instruments)
    if (inst) list.push_back(inst);
  bool ok = false;
  if (pickerHook) {
    ok = pickerHook(list);
  } else {
    InstrumentPicker picker(*store, InstrumentPicker::kList, "设置自选板块品种", list, this);
    ok = picker.exec() == QDialog::Accepted;
    // The picker's list is read even on cancel, but then discarded by the check below.
    list = picker.chosen();
  }
  if (!ok) return;
  // The block's contents are replaced, saved, and the block shown.
  block.instruments = list;
  if (!store->SaveBlock(block)) ReportFailedWrites(this, {store->BlockFilePath(block)}, true);
  ShowBlockAt(category, 0);
}

void QuoteListWindow::ShowOwningBlocks() {
  InstrumentInfo* inst = list_->InstrumentAt(SelectedRow());
  if (!hasMarket_ || !inst) return;
  if (!owningBlocks_) {
    // Made once as a child of this window and reused on later calls.
    owningBlocks_ = new OwningBlocksWindow(this);
    connect(owningBlocks_, &OwningBlocksWindow::blockChosen, this,
            [this](int category, int block, InstrumentInfo* chosen) {
              // The frame's current quote list follows, else this one.
              QuoteListWindow* target = this;
              // Only the nearest MDI area ancestor is asked; the loop stops there.
              for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
                auto* area = qobject_cast<QMdiArea*>(p);
                if (!area) continue;
                if (QMdiSubWindow* sub = area->currentSubWindow())
                  if (auto* list = qobject_cast<QuoteListWindow*>(sub->widget())) target = list;
                break;
              }
              target->ShowBlockAndSelect(category, block, chosen);
            });
  }
  // Only the selected instrument is listed.
  owningBlocks_->SetInstruments(*categories_, {inst});
  owningBlocks_->show();
  owningBlocks_->raise();
}

void QuoteListWindow::ShowBlockAndSelect(int category, int block, InstrumentInfo* inst) {
  ShowBlockAt(category, block);
  SelectRowOf(inst);
}

void QuoteListWindow::SelectRowOf(InstrumentInfo* inst) {
  // A null instrument or one not in the block changes nothing.
  const int row = inst ? list_->RowOf(inst) : 0;
  if (row <= 0) return;
  table_->selectRow(row - 1);
  table_->scrollTo(model_->index(row - 1, 0));
  RequestVisibleRows();
}

bool QuoteListWindow::MoveRowTo(int from, int to) {
  // View rows to logic rows: dragging view row 2 to 0 moves logic row 3 to 1.
  if (!list_->MoveRow(from + 1, to + 1)) return false;
  model_->Reordered();
  table_->selectRow(to);
  RequestVisibleRows();
  return true;
}

bool QuoteListWindow::eventFilter(QObject* watched, QEvent* event) {
  if (table_ && watched == table_) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
      // Accepting a shortcut override makes Qt deliver the key to the table as a key press instead
      // of firing the frame's shortcut.
      if (plain && event->type() == QEvent::ShortcutOverride) {
        // The list's own keys win over the frame's shortcuts while it has the focus.
        switch (key->key()) {
          case Qt::Key_F7: case Qt::Key_F8: case Qt::Key_Space: case Qt::Key_Delete:
          case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_F5:
            // Returning true here only claims the key; its action runs when the key press arrives.
            event->accept();
            return true;
          default:
            break;
        }
      } else if (plain && event->type() == QEvent::KeyPress && TypeIntoWizard(key->key(), key->text())) {
        return true;
      } else if (plain && HandleKey(key->key())) {
        return true;
      }
    }
  } else if (table_ && watched == table_->viewport()) {
    if (event->type() == QEvent::Resize) RequestVisibleRows();
    // A row is dragged to another place by its name cell.
    if (event->type() == QEvent::MouseButtonPress) {
      auto* m = static_cast<QMouseEvent*>(event);
      const QModelIndex at = table_->indexAt(m->position().toPoint());
      // A drag can only start with the left button on a first-column cell; any other press clears
      // it.
      dragRow_ = m->button() == Qt::LeftButton && at.isValid() && at.column() == 0 ? at.row() : -1;
      draggingRow_ = false;
      dragStart_ = m->position().toPoint();
    } else if (event->type() == QEvent::MouseMove && dragRow_ >= 0) {
      auto* m = static_cast<QMouseEvent*>(event);
      // Becomes a drag only past the system's start distance, so a plain click still selects.
      if (!draggingRow_ && (m->position().toPoint() - dragStart_).manhattanLength() >= QApplication::startDragDistance()) {
        draggingRow_ = true;
        table_->viewport()->setCursor(Qt::SizeVerCursor);
      }
      if (draggingRow_) return true;  // no range selection while a row moves
    } else if (event->type() == QEvent::MouseButtonRelease && dragRow_ >= 0) {
      auto* m = static_cast<QMouseEvent*>(event);
      const bool wasDragging = draggingRow_;
      const int from = dragRow_;
      dragRow_ = -1;
      draggingRow_ = false;
      table_->viewport()->unsetCursor();
      if (wasDragging) {
        const QModelIndex to = table_->indexAt(m->position().toPoint());
        // Both rows are view rows; a release outside any row moves nothing.
        if (to.isValid()) MoveRowTo(from, to.row());
        // The release is consumed so it does not also select at the drop point.
        return true;
      }
    }
  } else if (table_ && watched == table_->horizontalHeader()->viewport()) {
    // The end of a column drag saves all widths gathered during it.
    if (event->type() == QEvent::MouseButtonRelease && !pendingResizes_.empty()) FlushResizes();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace hx
