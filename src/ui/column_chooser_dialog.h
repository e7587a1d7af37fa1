#pragma once
// "选择字段": the quote fields on the left, the chosen set (without its fixed
// first column) on the right, over hx::ColumnChooser.
#include <QDialog>
#include <vector>

#include "views/quote_list.h"

class QListWidget;
class QPushButton;

namespace hx {

class ColumnChooserDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ColumnChooserDialog(const std::vector<ColumnSpec>& current, QWidget* parent = nullptr);

  // The whole set: the first column followed by the chosen ones.
  std::vector<ColumnSpec> Result() const { return chooser_.Result(); }
  const ColumnChooser& chooser() const { return chooser_; }

  QListWidget* allFields() const { return all_; }
  QListWidget* chosenFields() const { return chosen_; }
  // The button with this text ("选中>>(&S)", "上移(&U)", ...), nullptr if none.
  QPushButton* button(const QString& text) const;

  void AddSelected();
  void RemoveSelected();
  void AddAll();
  void RemoveAll();
  void MoveUp();
  void MoveDown();

 private:
  void FillChosen(const std::vector<int>& selectedPositions = {});
  std::vector<int> SelectedPositions() const;

  ColumnChooser chooser_;
  QListWidget* all_ = nullptr;
  QListWidget* chosen_ = nullptr;
};

}  // namespace hx
