// The option list: a virtual grid over the list logic with one tab per chain.
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "base/gbk.h"
#include "marketdata/block.h"
#include "marketdata/realtime.h"
#include "ui/column_chooser_dialog.h"
#include "ui/key_wizard_dialog.h"
#include "ui/option/option_views.h"
#include "ui/period_menu.h"
#include "ui/qt_canvas.h"

namespace hx {

namespace {

// With the push mark of 2, a changed field flashes for about two ticks of this timer.
constexpr int kFlashIntervalMs = 400;

// Stored colours keep red in the low byte, then green, then blue.
QColor ToColor(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

// Only quote answers and pushes that carry a subject reach the view, and the subject is taken as
// an InstrumentInfo; a reconnect renews the requests.
class OptionListObserver : public DataObserver {
 public:
  OptionListObserver(MarketDataHub& hub, COptionListView& view) : DataObserver(hub), view_(view) {}
  void OnData(const void* subject, uint32_t messageType) override {
    if (!subject || (messageType != kMsgQuotes && messageType != kMsgQuoteUpdate)) return;
    view_.QuoteArrived(*static_cast<InstrumentInfo*>(const_cast<void*>(subject)), messageType);
  }
  void OnReconnect() override { view_.RenewRequests(); }

 private:
  COptionListView& view_;
};

// ---- the grid's model

OptionTableModel::OptionTableModel(OptionListModel& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {}

int OptionTableModel::rowCount(const QModelIndex& parent) const {
  // The list's row 0 is the Qt horizontal header, so the model shows one row fewer than the list's
  // RowCount.
  return parent.isValid() ? 0 : list_.RowCount() - 1;
}

int OptionTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : list_.ColumnCount(); }

QVariant OptionTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // Model row 0 is list row 1, the first strike row.
  const int row = index.row() + 1, column = index.column();
  if (row >= list_.RowCount() || column >= list_.ColumnCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(list_.CellText(row, column));
    case Qt::ForegroundRole:
      // Each role computes CellStyleAt afresh for the cell.
      return ToColor(list_.CellStyleAt(row, column).text);
    case Qt::BackgroundRole:
      return ToColor(list_.CellStyleAt(row, column).background);
    case Qt::FontRole: {
      const FontDesc font = list_.ListFont();
      // A flashing cell uses FlashFont of the list font.
      return ToQFont(list_.CellStyleAt(row, column).flashFont ? FlashFont(font) : font);
    }
    case Qt::TextAlignmentRole:
      return static_cast<int>(Qt::AlignCenter);
    default:
      return {};
  }
}

QVariant OptionTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical || section < 0 || section >= list_.ColumnCount()) return {};
  // Only the strike column's header gets its own colours; the other headers keep the header's
  // default palette.
  const bool middle = section == list_.Middle();
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(list_.CellText(0, section));
    case Qt::BackgroundRole:
      return middle ? QVariant(ToColor(list_.settings().Color(kColorHighlightBack))) : QVariant();
    case Qt::ForegroundRole:
      return middle ? QVariant(ToColor(list_.settings().Color(kColorChartText))) : QVariant();
    case Qt::FontRole:
      return ToQFont(list_.ListFont());
    case Qt::TextAlignmentRole:
      return static_cast<int>(Qt::AlignCenter);
    default:
      return {};
  }
}

// The change runs between the begin and end of a model reset, so the view drops its cached row and
// column counts.
void OptionTableModel::Reset(const std::function<void()>& change) {
  beginResetModel();
  change();
  endResetModel();
}

void OptionTableModel::RowChanged(int logicRow) {
  // Only list rows 1 .. RowCount - 1 map to model rows; the header and rows outside the list are
  // ignored.
  if (logicRow < 1 || logicRow >= list_.RowCount()) return;
  emit dataChanged(index(logicRow - 1, 0), index(logicRow - 1, list_.ColumnCount() - 1));
}

// ---- the view

COptionListView::COptionListView(Terminal& terminal, OptionDocument& doc, QWidget* parent)
    : QWidget(parent), terminal_(terminal), doc_(doc), list_(terminal.app.settings) {
  model_ = new OptionTableModel(list_, this);
  // The table has no parent until the layout below takes it.
  table_ = new QTableView;
  table_->setObjectName("optionGrid");
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->setCornerButtonEnabled(false);
  table_->verticalHeader()->hide();
  QHeaderView* header = table_->horizontalHeader();
  // Sections can be dragged; the sectionMoved handler undoes each visual move and applies it to
  // the column set instead.
  header->setSectionsMovable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(8);
  QPalette pal = table_->palette();
  pal.setColor(QPalette::Base, ToColor(terminal_.app.settings.Color(kColorListBack)));
  table_->setPalette(pal);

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
  connect(flashTimer_, &QTimer::timeout, this, &COptionListView::FlashTick);
  // The flash timer runs from construction onwards, whether or not a chain is shown.
  flashTimer_->start();

  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    // The column is kept because OptionAt picks the call or the put by column, while the row comes
    // from the current index.
    clickedColumn_ = index.column();
    OpenCommand(0, false);
  });
  connect(table_, &QTableView::pressed, this, [this](const QModelIndex& index) { clickedColumn_ = index.column(); });
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // doc_.row holds the model row, 0 for the first strike row.
            if (current.isValid()) RowFocused(current.row());
          });
  // Scrolling asks for the quotes of rows that have just come into view.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { RequestVisibleRows(); });
  connect(header, &QHeaderView::sectionMoved, this, [this](int, int oldVisual, int newVisual) {
    // moveSection below emits sectionMoved again; the flag stops that second call here.
    if (adjusting_) return;
    // The grid keeps its own order; the move goes to the column set.
    adjusting_ = true;
    // Moving the section back keeps visual order equal to logical order, so oldVisual and
    // newVisual are grid columns that MoveColumn can use.
    table_->horizontalHeader()->moveSection(newVisual, oldVisual);
    adjusting_ = false;
    model_->Reset([&] { list_.MoveColumn(oldVisual, newVisual); });
    ApplyWidths();
  });
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    // Tab indexes follow the order of optionChains; adjusting_ keeps tab rebuilds from showing
    // chains.
    if (adjusting_ || index < 0 || index >= static_cast<int>(terminal_.options.optionChains.size())) return;
    ShowChain(&terminal_.options.optionChains[static_cast<size_t>(index)]);
  });
  // The filter sees the table's key presses before the table handles keys such as Space and Return
  // itself.
  table_->installEventFilter(this);
  setFocusProxy(table_);
  RebuildTabs();
  ApplyWidths();
}

COptionListView::~COptionListView() = default;

void COptionListView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show picks a chain. ShowChain also sets shown_, so a chain shown before then is
  // kept.
  if (shown_) return;
  shown_ = true;
  // The document's chain, else the first one.
  const OptionChain* chain = doc_.chain;
  if (!chain && !terminal_.options.optionChains.empty()) chain = &terminal_.options.optionChains.front();
  if (chain) ShowChain(chain);
}

void COptionListView::RebuildTabs() {
  // Removing and adding tabs emits currentChanged; adjusting_ keeps those signals from showing
  // chains.
  adjusting_ = true;
  while (tabs_->count() > 0) tabs_->removeTab(0);
  for (const OptionChain& c : terminal_.options.optionChains)
    tabs_->addTab(c.underlying ? QString::fromStdString(GbkToUtf8(c.underlying->Name())) : QString());
  tabs_->setCurrentIndex(ChainIndex());
  adjusting_ = false;
}

// Chains are matched by address, so the list's chain must be one of the elements of optionChains.
int COptionListView::ChainIndex() const {
  const auto& chains = terminal_.options.optionChains;
  for (size_t i = 0; i < chains.size(); ++i)
    if (&chains[i] == list_.chain()) return static_cast<int>(i);
  return -1;
}

void COptionListView::ShowChain(const OptionChain* chain) {
  shown_ = true;
  // SetChain runs inside the reset, so the view never mixes the new chain's rows with the old
  // model state.
  model_->Reset([&] { list_.SetChain(chain); });
  doc_.chain = chain;
  // The selection returns to the first strike row before the other views that read doc_ are
  // updated.
  doc_.row = 0;
  // The tabs are rebuilt only when their count differs from the number of chains.
  if (tabs_->count() != static_cast<int>(terminal_.options.optionChains.size())) RebuildTabs();
  adjusting_ = true;
  tabs_->setCurrentIndex(ChainIndex());
  adjusting_ = false;
  // The title is the underlying's name followed by 期权; without an underlying nothing is emitted
  // and the window keeps its old title.
  if (chain && chain->underlying) emit chainShown(QString::fromStdString(GbkToUtf8(chain->underlying->Name())) + "期权");
  doc_.UpdateAllViews();
  ApplyWidths();
  // SetChain has cleared the request memory, so this always asks for the new chain's visible rows.
  RequestVisibleRows();
  table_->viewport()->update();
}

bool COptionListView::ShowChainOf(const InstrumentInfo* underlying) {
  const OptionChain* chain = FindChain(terminal_.options, underlying);
  // FindChain finding nothing, as for an instrument that is not an underlying, leaves the list as
  // it was.
  if (!chain) return false;
  ShowChain(chain);
  return true;
}

void COptionListView::NextChain() {
  const auto& chains = terminal_.options.optionChains;
  if (chains.empty()) return;
  const int i = ChainIndex();
  // With no current chain, i is -1 and the first chain is shown; from the last chain it wraps to
  // the first.
  ShowChain(&chains[static_cast<size_t>((i + 1) % static_cast<int>(chains.size()))]);
}

void COptionListView::PreviousChain() {
  const auto& chains = terminal_.options.optionChains;
  if (chains.empty()) return;
  const int n = static_cast<int>(chains.size());
  const int i = ChainIndex();
  // From the first chain, or with no current chain, it goes to the last one.
  ShowChain(&chains[static_cast<size_t>(i <= 0 ? n - 1 : i - 1)]);
}

void COptionListView::ApplyWidths() {
  adjusting_ = true;
  // Mirrored columns get the same width, because ColumnWidth goes through SpecOf.
  for (int c = 0; c < list_.ColumnCount(); ++c) table_->setColumnWidth(c, list_.ColumnWidth(c));
  adjusting_ = false;
}

bool COptionListView::SetColumns(const std::vector<ColumnSpec>& columns) {
  bool ok = false;
  // A rejected set keeps the old columns, but the model is still reset.
  model_->Reset([&] { ok = list_.SetColumns(columns); });
  ApplyWidths();
  return ok;
}

void COptionListView::ChooseColumns() {
  std::vector<ColumnSpec> columns = list_.columns();
  bool ok = false;
  // When set, the hook replaces the dialog, edits columns in place and returns whether to apply
  // them.
  if (columnChooserHook) {
    ok = columnChooserHook(columns);
  } else {
    ColumnChooserDialog dialog(columns, this);
    ok = dialog.exec() == QDialog::Accepted;
    if (ok) columns = dialog.Result();
  }
  if (!ok || !SetColumns(columns)) return;
  // The stored set is the one SetColumns accepted; the hook set by OpenOptionWindow then writes
  // the settings.
  terminal_.app.settings.optionFields = list_.columns();
  if (saveSettingsHook) saveSettingsHook();
}

void COptionListView::RequestVisibleRows() {
  if (!list_.chain()) return;
  const int top = table_->rowAt(0);
  // rowAt gives -1 below the last row, so a list shorter than the viewport takes its last model
  // row as the bottom.
  int bottom = table_->rowAt(table_->viewport()->height() - 1);
  if (bottom < 0) bottom = model_->rowCount() - 1;
  int first = 0, last = 0;
  // Model rows become list rows. With no visible rows, first and last stay 0, and VisibleRange
  // asks for the underlying alone.
  if (top >= 0 && bottom >= top) {
    first = top + 1;
    last = bottom + 1;
  }
  const QuoteRequest request = list_.VisibleRange(first, last);
  if (!request.needed || !terminal_.hub) return;
  if (!observer_) observer_ = std::make_unique<OptionListObserver>(*terminal_.hub, *this);
  MarketDataHub& hub = observer_->hub();
  // This is a copy, so the Unwatch calls below do not iterate the observer's own list.
  const std::vector<InstrumentInfo*> watched = observer_->watched();
  for (InstrumentInfo* inst : watched)
    if (std::find(request.instruments.begin(), request.instruments.end(), inst) == request.instruments.end())
      hub.Unwatch(*observer_, *inst);
  // Every non-null instrument in the request is watched again, including those already watched.
  for (InstrumentInfo* inst : request.instruments)
    if (inst) hub.Watch(*observer_, *inst);
  hub.RequestData(request.instruments, kMsgQuotes);
}

void COptionListView::RenewRequests() {
  // Setting the same chain clears the flash state and the request memory, so the next call asks
  // again for every visible row after a reconnect.
  list_.SetChain(list_.chain());
  RequestVisibleRows();
}

void COptionListView::QuoteArrived(InstrumentInfo& inst, uint32_t eventKind) {
  // A redraw happens only when the quote matched one of the chain's options.
  if (const int row = list_.ApplyQuote(inst, eventKind); row > 0) model_->RowChanged(row);
}

void COptionListView::FlashTick() {
  for (int row : list_.FlashTick()) model_->RowChanged(row);
}

void COptionListView::RowFocused(int viewRow) {
  // Choosing the same row again does not update the other views.
  if (!list_.chain() || viewRow < 0 || doc_.row == viewRow) return;
  doc_.row = viewRow;
  doc_.UpdateAllViews();
}

InstrumentInfo* COptionListView::CommandInstrument() const {
  const QModelIndex current = table_->currentIndex();
  if (!current.isValid()) return nullptr;
  // The row comes from the current index and the side from the last pressed column; a press on the
  // strike column picks the put.
  const OptionEntry* option = list_.OptionAt(current.row() + 1, clickedColumn_);
  return option ? option->instrument : nullptr;
}

void COptionListView::OpenCommand(int period, bool newWindow) {
  if (InstrumentInfo* inst = CommandInstrument()) emit openChart(inst, period, newWindow);
}

std::unique_ptr<QMenu> COptionListView::CreateContextMenu() {
  // A fresh menu is built each time, and its actions are connected to this view.
  auto menu = std::make_unique<QMenu>();
  const bool haveOption = CommandInstrument() != nullptr;
  QAction* open = menu->addAction("打开(&O)");
  open->setEnabled(haveOption);
  connect(open, &QAction::triggered, this, [this] { OpenCommand(0, false); });
  QAction* fresh = menu->addAction("新建窗口(N)");
  fresh->setEnabled(haveOption);
  connect(fresh, &QAction::triggered, this, [this] { OpenCommand(0, true); });
  // These open windows that do not exist yet.
  menu->addAction("基本资料(&F)\tF10")->setEnabled(false);
  menu->addAction("成交明细(&M)\tF4")->setEnabled(false);
  QMenu* periods = menu->addMenu("分析周期");
  // Each period action carries its period in data() and opens the chart with that period.
  AddPeriodItems(periods, haveOption);
  for (QAction* a : periods->actions()) {
    const int period = a->data().toInt();
    connect(a, &QAction::triggered, this, [this, period] { OpenCommand(period, false); });
  }
  menu->addSeparator();
  QAction* mine = menu->addAction("加入到自选(&Z)");
  mine->setEnabled(haveOption);
  connect(mine, &QAction::triggered, this, [this] {
    InstrumentInfo* inst = CommandInstrument();
    InstrumentStore* store = terminal_.app.store.get();
    if (!inst || !store) return;
    for (BlockCategory& c : store->blocks) {
      // The option goes into the first block of the first user category only; if it is already
      // there, nothing changes.
      if (c.name != kUserCategory || c.blocks.empty()) continue;
      Block& target = c.blocks.front();
      if (IndexInBlock(target, inst) >= 0) return;
      target.instruments.push_back(inst);
      store->SaveBlock(target);
      return;
    }
  });
  // No handler is connected to this item.
  menu->addAction("从板块删除(&D)");  // an option list holds no block
  menu->addSeparator();
  connect(menu->addAction("定制表头(&T)"), &QAction::triggered, this, &COptionListView::ChooseColumns);
  connect(menu->addAction("切换板块(&S)\tF8"), &QAction::triggered, this, &COptionListView::NextChain);
  return menu;
}

void COptionListView::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu = CreateContextMenu();
  // exec blocks until the menu closes; the menu is destroyed when this function returns.
  menu->exec(event->globalPos());
  event->accept();
}

void COptionListView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_F8:
    // Space switches chains the same way F8 does; F7 goes back one chain.
    case Qt::Key_Space:
      NextChain();
      return;
    case Qt::Key_F7:
      PreviousChain();
      return;
    case Qt::Key_F5:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      OpenCommand(0, false);
      return;
    default:
      // Any other key may open the key wizard; otherwise it gets the default handling.
      if (!TypeIntoWizard(event->key(), event->text())) QWidget::keyPressEvent(event);
  }
}

bool COptionListView::TypeIntoWizard(int key, const QString& text) {
  const QChar c = KeyWizardChar(key, text);
  // Only ASCII characters accepted by OpensKeyWizard start the wizard; the key is then consumed
  // even if the wizard is cancelled.
  if (c.isNull() || c.unicode() >= 0x80 || !OpensKeyWizard(static_cast<char>(c.unicode()))) return false;
  // The wizard opens at the list's bottom-right corner.
  const QPoint anchor = mapToGlobal(QPoint(width() - 1, height() - 1));
  if (std::optional<WizardEntry> entry = RunKeyWizard(terminal_, c, kWizardQuoteListFlags, anchor, this))
    ActOnWizardEntry(*entry);
  return true;
}

void COptionListView::ActOnWizardEntry(const WizardEntry& entry) {
  // Other entry kinds and other commands are ignored.
  if (entry.kind == kWizardKindInstrument)
    ShowChainOf(entry.instrument);  // not an underlying: nothing happens
  else if (entry.kind == kWizardKindCommand && entry.number == kWizardCommandChartSwitch)
    OpenCommand(0, false);
}

bool COptionListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int k = key->key();
    // The table would handle these keys itself, so they are sent to keyPressEvent first.
    if (k == Qt::Key_F8 || k == Qt::Key_Space || k == Qt::Key_F7 || k == Qt::Key_F5 || k == Qt::Key_Return ||
        k == Qt::Key_Enter) {
      keyPressEvent(key);
      return true;
    }
    // Keys with Ctrl or Alt are left to the table and to shortcuts.
    if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && TypeIntoWizard(k, key->text())) return true;
  }
  // The request is deferred to the next event-loop pass, so rowAt sees the table's new size; the
  // resize event itself is not consumed.
  if (watched == table_ && event->type() == QEvent::Resize) QTimer::singleShot(0, this, [this] { RequestVisibleRows(); });
  return QWidget::eventFilter(watched, event);
}

}  // namespace hx
