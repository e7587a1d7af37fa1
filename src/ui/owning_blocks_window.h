#pragma once
// "所属板块": a floating window listing, for some instruments, every block
// that holds each of them (code, name, block), in category and block order.
// A double-click on a row asks for that block to be shown with the
// instrument selected.
#include <QWidget>
#include <vector>

#include "marketdata/block.h"

class QLabel;
class QTreeWidget;

namespace hx {

class OwningBlocksWindow : public QWidget {
  Q_OBJECT
 public:
  explicit OwningBlocksWindow(QWidget* parent = nullptr);

  // The rows for `instruments` over `categories` (kept for the double-click).
  void SetInstruments(const std::vector<BlockCategory>& categories, std::vector<InstrumentInfo*> instruments);

  QTreeWidget* list() const { return list_; }
  QLabel* hint() const { return hint_; }
  const std::vector<OwningBlockRow>& rows() const { return rows_; }
  // As a double-click on row `row` does.
  void ChooseRow(int row);

 signals:
  // The block at (category, block) is to be shown and `instrument` selected in it.
  void blockChosen(int category, int block, InstrumentInfo* instrument);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FitColumns();

  const std::vector<BlockCategory>* categories_ = nullptr;
  std::vector<InstrumentInfo*> instruments_;
  std::vector<OwningBlockRow> rows_;
  QTreeWidget* list_ = nullptr;
  QLabel* hint_ = nullptr;
};

}  // namespace hx
