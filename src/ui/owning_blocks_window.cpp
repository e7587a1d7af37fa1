/*
 * Lists, in a floating tool window, one row per block that holds each given instrument, using the
 * rows OwningBlocks builds, and turns a double-click on a row into a blockChosen signal.
 * SetInstruments keeps only the address of the categories and a copy of the instrument pointers,
 * and ChooseRow reads both again later. So the categories must still be alive when a row is
 * chosen, and the block is looked up again by its names at that time. An event filter on the
 * list's viewport keeps the three column widths in step with the viewport's width.
 */
#include "ui/owning_blocks_window.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <string>

#include "base/gbk.h"
#include "marketdata/instrument.h"

namespace hx {

namespace {

// Instrument codes, names and block names are held as GBK bytes, so each cell goes through UTF-8
// before Qt sees it.
QString FromGbk(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

}  // namespace

// Qt::Tool makes the window float over its parent instead of being embedded in it.
OwningBlocksWindow::OwningBlocksWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setWindowTitle("所属板块");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(3);
  list_->setHeaderLabels({"品种代码", "品种名称", "所属板块"});
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAllColumnsShowFocus(true);
  // No horizontal scrolling and no stretched last section, because FitColumns shares the whole
  // viewport width among the three columns itself.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionsMovable(false);
  // The filter is what calls FitColumns each time the viewport is resized.
  list_->viewport()->installEventFilter(this);
  layout->addWidget(list_, 1);
  hint_ = new QLabel("双击查看相应板块", this);
  layout->addWidget(hint_);
  // A double-clicked item that is not top-level yields -1, which ChooseRow ignores.
  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { ChooseRow(list_->indexOfTopLevelItem(item)); });
  resize(360, 220);
}

void OwningBlocksWindow::SetInstruments(const std::vector<BlockCategory>& categories,
                                        std::vector<InstrumentInfo*> instruments) {
  // Only the address is kept, so the caller's vector must outlive any later ChooseRow call.
  categories_ = &categories;
  instruments_ = std::move(instruments);
  // The tree items are made in rows_ order, so a top-level item's index is also its index in
  // rows_.
  rows_ = OwningBlocks(categories, instruments_);
  list_->clear();
  for (const OwningBlockRow& r : rows_)
    new QTreeWidgetItem(list_, {FromGbk(r.instrument->Code()), FromGbk(r.instrument->Name()), FromGbk(r.blockName)});
  // The first row becomes current so the keyboard starts there; an empty result leaves no current
  // item.
  if (!rows_.empty()) list_->setCurrentItem(list_->topLevelItem(0));
}

void OwningBlocksWindow::ChooseRow(int row) {
  // A row out of range, or a window that was never given categories, emits nothing.
  if (row < 0 || row >= static_cast<int>(rows_.size()) || !categories_) return;
  const OwningBlockRow& r = rows_[static_cast<size_t>(row)];
  // The categories may have changed since the rows were made: the block is
  // taken where it was when it still has its name there, else by its names.
  int category = -1, block = -1;
  // True only when (c, b) is inside the current categories and both the category's name and the
  // block's name equal those recorded in the row.
  auto named = [&](int c, int b) {
    if (c < 0 || b < 0 || c >= static_cast<int>(categories_->size())) return false;
    const BlockCategory& cat = (*categories_)[static_cast<size_t>(c)];
    return b < static_cast<int>(cat.blocks.size()) && cat.name == r.categoryName &&
           cat.blocks[static_cast<size_t>(b)].name == r.blockName;
  };
  // The usual case: the recorded indices still name the same category and block.
  if (named(r.category, r.block)) {
    category = r.category;
    block = r.block;
  } else {
    // Otherwise the first match in category order, then block order, wins; the outer loop stops
    // once a category is found. For example, if a category was inserted ahead, a row recorded at
    // (2, 5) is found at (3, 5).
    for (int c = 0; c < static_cast<int>(categories_->size()) && category < 0; ++c)
      for (int b = 0; b < static_cast<int>((*categories_)[static_cast<size_t>(c)].blocks.size()); ++b)
        if (named(c, b)) {
          category = c;
          block = b;
          break;
        }
  }
  // The block no longer exists under those names, so no signal is sent.
  if (category < 0) return;
  // The instrument of the row's code among the window's instruments.
  InstrumentInfo* chosen = nullptr;
  // Matched by code, not by pointer; when no instrument matches, the signal still goes out with a
  // null instrument.
  for (InstrumentInfo* inst : instruments_)
    if (inst && inst->Code() == r.instrument->Code()) {
      chosen = inst;
      break;
    }
  emit blockChosen(category, block, chosen);
}

bool OwningBlocksWindow::eventFilter(QObject* watched, QEvent* event) {
  // The event is passed on, not consumed, so the viewport still handles its own resize.
  if (watched == list_->viewport() && event->type() == QEvent::Resize) FitColumns();
  return QWidget::eventFilter(watched, event);
}

void OwningBlocksWindow::FitColumns() {
  // A quarter for the code, a quarter for the name, the rest for the block.
  const int w = list_->viewport()->width();
  list_->setColumnWidth(0, w / 4);
  list_->setColumnWidth(1, w / 4);
  // The block column takes what the two quarters leave, so no pixel is lost to rounding: a width
  // of 361 gives 90, 90 and 181.
  list_->setColumnWidth(2, w - 2 * (w / 4));
}

}  // namespace hx
