/*
 * A dialog for editing a list of quote columns, where a ColumnChooser holds the actual state and
 * the two list widgets only show it. The left list is filled once with the offered fields, each
 * carrying its field id. The right list is rebuilt from chooser_.chosen() by FillChosen after
 * every change. The buttons and double-clicks call slots that change chooser_ first and then
 * refill, so the widgets never hold edits of their own, and the caller reads Result() after the
 * dialog is accepted.
 */
#include "ui/column_chooser_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace hx {

ColumnChooserDialog::ColumnChooserDialog(const std::vector<ColumnSpec>& current, QWidget* parent)
    : QDialog(parent), chooser_(current) {
  setWindowTitle("选择字段");
  all_ = new QListWidget;
  all_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The field id is stored under Qt::UserRole so that AddSelected works from ids, not from the
  // displayed titles.
  for (int id : ColumnChooser::OfferedIds()) {
    auto* item = new QListWidgetItem(QString::fromUtf8(FieldTitle(id)), all_);
    item->setData(Qt::UserRole, id);
  }
  chosen_ = new QListWidget;
  chosen_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FillChosen();

  auto* buttons = new QVBoxLayout;
  auto addButton = [&](const QString& text, void (ColumnChooserDialog::*slot)()) {
    auto* b = new QPushButton(text);
    // Turning off autoDefault keeps Enter from pressing whichever move button last had focus, so
    // Enter reaches the OK/Cancel box instead.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b);
  };
  buttons->addStretch();
  addButton("选中>>(&S)", &ColumnChooserDialog::AddSelected);
  addButton("删除<<(&R)", &ColumnChooserDialog::RemoveSelected);
  addButton("全部选中(&A)", &ColumnChooserDialog::AddAll);
  addButton("全部删除(&C)", &ColumnChooserDialog::RemoveAll);
  addButton("上移(&U)", &ColumnChooserDialog::MoveUp);
  addButton("下移(&D)", &ColumnChooserDialog::MoveDown);
  buttons->addStretch();

  connect(all_, &QListWidget::itemDoubleClicked, this, [this] { AddSelected(); });
  connect(chosen_, &QListWidget::itemDoubleClicked, this, [this] { RemoveSelected(); });

  auto* okCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(okCancel, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(okCancel, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("所有字段"), 0, 0);
  grid->addWidget(new QLabel("已选字段"), 0, 2);
  grid->addWidget(all_, 1, 0);
  grid->addLayout(buttons, 1, 1);
  grid->addWidget(chosen_, 1, 2);
  grid->addWidget(okCancel, 2, 0, 1, 3);
}

// Matches the exact text, including the & mnemonic marker, and returns the first button found.
QPushButton* ColumnChooserDialog::button(const QString& text) const {
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The list is cleared and refilled in chooser order, then the given row positions are selected
// again and the first one is scrolled into view; positions past the end are skipped because item()
// returns null for them.
void ColumnChooserDialog::FillChosen(const std::vector<int>& selectedPositions) {
  chosen_->clear();
  for (const ColumnSpec& c : chooser_.chosen()) chosen_->addItem(QString::fromUtf8(FieldTitle(c.id)));
  for (int p : selectedPositions)
    if (QListWidgetItem* item = chosen_->item(p)) item->setSelected(true);
  if (!selectedPositions.empty()) chosen_->scrollToItem(chosen_->item(selectedPositions.front()));
}

// The rows are sorted ascending because selectedItems() need not come back in row order, and
// Remove/MoveUp/MoveDown receive these positions.
std::vector<int> ColumnChooserDialog::SelectedPositions() const {
  std::vector<int> out;
  for (QListWidgetItem* item : chosen_->selectedItems()) out.push_back(chosen_->row(item));
  std::sort(out.begin(), out.end());
  return out;
}

void ColumnChooserDialog::AddSelected() {
  std::vector<int> ids;
  // In list order, whatever order the user picked them in.
  for (int r = 0; r < all_->count(); ++r)
    if (all_->item(r)->isSelected()) ids.push_back(all_->item(r)->data(Qt::UserRole).toInt());
  // The right list is refilled only when Add reports that at least one id was actually added.
  if (chooser_.Add(ids) > 0) FillChosen();
}

void ColumnChooserDialog::RemoveSelected() {
  const std::vector<int> positions = SelectedPositions();
  if (positions.empty()) return;
  chooser_.Remove(positions);
  FillChosen();
}

void ColumnChooserDialog::AddAll() {
  all_->selectAll();
  AddSelected();
}

void ColumnChooserDialog::RemoveAll() {
  chosen_->selectAll();
  chooser_.RemoveAll();
  FillChosen();
}

// MoveUp/MoveDown return the moved fields' new positions, and FillChosen reselects them, so
// pressing the button again keeps moving the same fields.
void ColumnChooserDialog::MoveUp() { FillChosen(chooser_.MoveUp(SelectedPositions())); }

void ColumnChooserDialog::MoveDown() { FillChosen(chooser_.MoveDown(SelectedPositions())); }

}  // namespace hx
