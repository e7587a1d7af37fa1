// The frame's management panel: the block tree and the formula tree.
#include <QInputDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTreeWidget>

#include "ui/chart_window.h"
#include "ui/main_window.h"
#include "ui/main_window_internal.h"
#include "ui/quote_list_window.h"
#include "ui/scan_window.h"

namespace hx {

using frame::AskYesNo;
using frame::U;

// Only child rows carry a formula, since top-level rows are group headers. The lookup uses the raw
// name bytes and the group kind that FillFormulaTree stored in the row's data. The formula goes
// only to a chart in the active child window. The call returns false, leaving focus where it was,
// when the formula is not found, no chart is active, or the chart's ApplyFormula refuses it.
bool MainWindow::ApplyFormulaItem(QTreeWidgetItem* item) {
  if (!item || !item->parent()) return false;
  const CFormula* formula = terminal_.app.formulas.Find(item->data(0, Qt::UserRole).toByteArray().toStdString(),
                                                        item->data(0, Qt::UserRole + 1).toInt());
  QMdiSubWindow* active = mdi_->activeSubWindow();
  auto* chart = active ? qobject_cast<ChartWindow*>(active->widget()) : nullptr;
  if (!formula || !chart || !chart->ApplyFormula(formula)) return false;
  chart->setFocus();
  return true;
}

// Rebuilt from scratch in store order: category i becomes top-level row i, and block j becomes its
// child j. BlockTreeMenu relies on that to turn a row's position back into store indexes. Without
// a store the tree stays empty.
void MainWindow::FillBlockTree() {
  blockTree_->clear();
  if (!terminal_.app.store) return;
  for (const BlockCategory& cat : terminal_.app.store->blocks) {
    auto* top = new QTreeWidgetItem(blockTree_, {U(cat.name)});
    for (const Block& b : cat.blocks) new QTreeWidgetItem(top, {U(b.name)});
  }
}

// A top-level row stands for a whole category and is passed on with block -1; a child row gives
// both indexes. The positions stay valid because every edit ends in AfterBlockEdit, which refills
// the tree.
void MainWindow::BlockTreeMenu(const QPoint& at) {
  QTreeWidgetItem* item = blockTree_->itemAt(at);
  if (!item) return;
  const bool isBlock = item->parent() != nullptr;
  const int category = blockTree_->indexOfTopLevelItem(isBlock ? item->parent() : item);
  const int block = isBlock ? item->parent()->indexOfChild(item) : -1;
  QMenu menu(this);
  QAction* rename = menu.addAction("重命名(&R)");
  QAction* remove = menu.addAction("删除(&D)");
  QAction* chosen = menu.exec(blockTree_->viewport()->mapToGlobal(at));
  if (chosen == rename) {
    QString name = item->text(0);
    const QString title = isBlock ? "板块名称" : "分类名称";
    // The hook stands in for the input dialog: it edits name in place and returns whether it was
    // accepted. A cancelled dialog leaves the store untouched.
    const bool ok = nameHook ? nameHook(title, name) : [&] {
      bool accepted = false;
      name = QInputDialog::getText(this, title, title, QLineEdit::Normal, name, &accepted);
      return accepted;
    }();
    if (ok) RenameBlockItem(category, block, name);
  } else if (chosen == remove) {
    DeleteBlockItem(category, block);
  }
}

// The name is trimmed and converted to GBK before use, so a name that is blank after trimming is
// refused. block < 0 renames the category itself. Any out-of-range index returns false with
// nothing changed.
bool MainWindow::RenameBlockItem(int category, int block, const QString& name) {
  InstrumentStore* store = terminal_.app.store.get();
  const std::string gbk = Utf8ToGbk(name.trimmed().toStdString());
  if (!store || gbk.empty() || category < 0 || category >= static_cast<int>(store->blocks.size())) return false;
  BlockCategory& cat = store->blocks[static_cast<size_t>(category)];
  if (block < 0) {
    cat.name = gbk;
  } else {
    if (block >= static_cast<int>(cat.blocks.size())) return false;
    cat.blocks[static_cast<size_t>(block)].SetName(gbk);
  }
  AfterBlockEdit();
  return true;
}

// Indexes are checked before the question, so a bad index asks nothing. block < 0 means the whole
// category. AskYesNo pauses reading from the connection while the box is open.
bool MainWindow::DeleteBlockItem(int category, int block) {
  InstrumentStore* store = terminal_.app.store.get();
  if (!store || category < 0 || category >= static_cast<int>(store->blocks.size())) return false;
  BlockCategory& cat = store->blocks[static_cast<size_t>(category)];
  if (block >= static_cast<int>(cat.blocks.size())) return false;
  const QString title = "板块管理";
  const QString text = block < 0
                           ? QString("是否真的要删除“ %1”分类及其下所有板块？").arg(U(cat.name))
                           : QString("是否真的要删除“ %1”板块？").arg(U(cat.blocks[static_cast<size_t>(block)].name));
  const bool yes = AskYesNo(this, askHook, terminal_.connection.get(), title, text);
  if (!yes) return false;
  // The lists point into the categories: they start again from the first
  // block right after the change.
  if (block < 0) {
    // Every later category moves down one index; AfterBlockEdit then refreshes the lists and the
    // tree.
    store->blocks.erase(store->blocks.begin() + category);
  } else {
    cat.blocks.erase(cat.blocks.begin() + block);
    if (cat.blocks.empty()) {  // a category always shows some block
      Block empty;
      empty.SetName(cat.name);
      cat.blocks.push_back(std::move(empty));
    }
    cat.current = 0;
  }
  AfterBlockEdit();
  return true;
}

// The quote lists, the scan window when it exists, and the tree all read store->blocks. Each is
// refreshed after a rename or delete, the tree last, so its row positions match the store again.
void MainWindow::AfterBlockEdit() {
  for (QMdiSubWindow* w : mdi_->subWindowList())
    if (auto* list = qobject_cast<QuoteListWindow*>(w->widget())) list->BlocksChanged();
  if (scanWindow_) scanWindow_->RefillInstrumentLists();
  FillBlockTree();
}

// There is one top-level row per kind, in kind order. Null formula slots are skipped, so a child's
// position can differ from i; that is why the name and kind travel in the row's data.
void MainWindow::FillFormulaTree() {
  formulaTree_->clear();
  for (int kind = 0; kind < kFormulaKindCount; ++kind) {
    auto* top = new QTreeWidgetItem(formulaTree_, {U(FormulaGroupName(kind))});
    const CFormulaType& group = terminal_.app.formulas.Group(kind);
    for (size_t i = 0; i < group.GetSize(); ++i)
      if (const CFormula* f = group.Formula(i))
{
        // The shown text decodes name and description from GBK. The lookup key in UserRole keeps
        // the undecoded bytes.
        auto* item = new QTreeWidgetItem(top, {U(f->name) + "  " + U(f->description)});
        item->setData(0, Qt::UserRole, QByteArray::fromStdString(f->name));  // as stored
        item->setData(0, Qt::UserRole + 1, kind);
      }
  }
}

}  // namespace hx
