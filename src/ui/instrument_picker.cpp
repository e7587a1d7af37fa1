/*
 * Lets the user pick one instrument, or build an ordered list of them, from an instrument store.
 * MatchInstruments filters the store by market and by a substring of code, initials or name. Its
 * result is kept in candidates_, and the left list shows those rows in the same order, so a widget
 * row is also an index into candidates_. In list mode a second list mirrors chosen_, and every
 * change to chosen_ ends with RefillChosen so the two stay aligned. In single mode accept()
 * replaces chosen_ with the current candidate.
 */
#include "ui/instrument_picker.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/gbk.h"

namespace hx {

namespace {

// Only ASCII a to z change and every other byte passes through; e.g. "sh60a" becomes "SH60A".
std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Display text: the code, two spaces, then the name converted from GBK to UTF-8.
QString Label(const InstrumentInfo& inst) {
  return QString::fromStdString(std::string(inst.Code())) + "  " +
         QString::fromStdString(GbkToUtf8(std::string(inst.Name())));
}

// Sorted so that AddCandidates appends in top-to-bottom order, whatever order the widget reports
// its selection in.
std::vector<int> SelectedRows(const QListWidget* list) {
  std::vector<int> rows;
  for (const QListWidgetItem* item : list->selectedItems()) rows.push_back(list->row(item));
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

// A negative marketIndex takes every market, and null market entries are skipped. Empty text
// matches every instrument of those markets. Code and initials are upper-cased before comparing,
// while the name is searched as raw bytes for the upper-cased text; e.g. typing "pa" looks for
// "PA" in all three fields.
std::vector<InstrumentInfo*> MatchInstruments(const InstrumentStore& store, int marketIndex, const std::string& text) {
  const std::string want = UpperAscii(text);
  std::vector<InstrumentInfo*> out;
  for (const std::unique_ptr<MarketInfo>& m : store.markets) {
    if (!m || (marketIndex >= 0 && m->index != marketIndex)) continue;
    for (InstrumentInfo* inst : m->instruments) {
      // An instrument is dropped only when none of the three fields contains the text.
      if (!want.empty() && UpperAscii(inst->Code()).find(want) == std::string::npos &&
          UpperAscii(inst->Initials()).find(want) == std::string::npos &&
          std::string(inst->Name()).find(want) == std::string::npos)
        continue;
      out.push_back(inst);
    }
  }
  return out;
}

InstrumentPicker::InstrumentPicker(const InstrumentStore& store, Mode mode, const QString& caption,
                                   std::vector<InstrumentInfo*> initial, QWidget* parent)
    : QDialog(parent), store_(store), mode_(mode), chosen_(std::move(initial)) {
  setWindowTitle(caption);
  market_ = new QComboBox;
  // The first entry carries -1, which MatchInstruments reads as every market; each other entry
  // carries its market's index as item data.
  market_->addItem("全部市场", -1);
  for (const std::unique_ptr<MarketInfo>& m : store.markets)
    if (m) market_->addItem(QString::fromStdString(GbkToUtf8(m->name)), static_cast<int>(m->index));
  filter_ = new QLineEdit;
  filter_->setPlaceholderText("代码、名称或拼音首字母");
  left_ = new QListWidget;
  left_->setSelectionMode(mode == kSingle ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);

  auto* leftBox = new QVBoxLayout;
  leftBox->addWidget(market_);
  leftBox->addWidget(filter_);
  leftBox->addWidget(left_, 1);
  auto* row = new QHBoxLayout;
  row->addLayout(leftBox, 1);
  if (mode == kList) {
    right_ = new QListWidget;
    right_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* buttons = new QVBoxLayout;
    // Adds one button to the column and wires it to the given lambda. It captures buttons by
    // reference, which holds only because it is called within this block.
    auto button = [&](const char* text, auto slot) {
      auto* b = new QPushButton(text);
      connect(b, &QPushButton::clicked, this, slot);
      buttons->addWidget(b);
    };
    button("加入>>", [this] { AddCandidates(SelectedRows(left_)); });
    button("<<删除", [this] { RemoveChosen(SelectedRows(right_)); });
    // Up and down act on the current row of the right list, one step per press.
    button("上移", [this] { MoveChosen(right_->currentRow(), -1); });
    button("下移", [this] { MoveChosen(right_->currentRow(), 1); });
    buttons->addStretch();
    row->addLayout(buttons);
    row->addWidget(right_, 1);
    connect(left_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) { AddCandidates({left_->row(i)}); });
    connect(right_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* i) { RemoveChosen({right_->row(i)}); });
  } else {
    // In single mode a double-click goes through accept(), which takes the current candidate.
    connect(left_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
  }
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // Connected to this class's accept, so single mode stores the current candidate before the
  // dialog closes.
  connect(ok, &QDialogButtonBox::accepted, this, &InstrumentPicker::accept);
  connect(ok, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row, 1);
  layout->addWidget(ok);
  resize(mode == kList ? 560 : 300, 420);

  // Both the market and the filter text rebuild the candidates on every change.
  connect(market_, &QComboBox::currentIndexChanged, this, [this] { RefillCandidates(); });
  connect(filter_, &QLineEdit::textChanged, this, [this] { RefillCandidates(); });
  RefillCandidates();
  // Shows the initial list passed to the constructor; this does nothing in single mode.
  RefillChosen();
  // The user types a code at once; the arrows still walk the candidates.
  filter_->installEventFilter(this);
  filter_->setFocus();
}

// Only arrow and page keys pressed in the filter are taken here; every other key reaches the line
// edit as usual.
bool InstrumentPicker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == filter_ && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Up: StepCandidate(-1); return true;
      case Qt::Key_Down: StepCandidate(1); return true;
      case Qt::Key_PageUp: StepCandidate(-PageRows()); return true;
      case Qt::Key_PageDown: StepCandidate(PageRows()); return true;
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Moves the current candidate without taking the focus from the typed text.
void InstrumentPicker::StepCandidate(int rows) {
  // With no rows, clamp would be given an upper bound of -1.
  if (left_->count() == 0) return;
  // With no current row (-1), Down moves to row 0. From row 2, a step of -10 stops at row 0.
  left_->setCurrentRow(std::clamp(left_->currentRow() + rows, 0, left_->count() - 1));
}

// The number of visible rows less one, so a page step keeps one row of overlap; e.g. a 300-pixel
// viewport with 20-pixel rows gives 14. Both the row height and the result are kept at least 1, so
// an empty list still steps by one.
int InstrumentPicker::PageRows() const {
  const int row = std::max(1, left_->sizeHintForRow(0));
  return std::max(1, left_->viewport()->height() / row - 1);
}

void InstrumentPicker::SetFilter(int marketIndex, const QString& text) {
  // An unknown market index falls back to entry 0, all markets.
  const int at = market_->findData(marketIndex);
  market_->setCurrentIndex(at < 0 ? 0 : at);
  filter_->setText(text);
  // Called explicitly because setText with the same text and setCurrentIndex with the same index
  // emit no signal.
  RefillCandidates();
}

void InstrumentPicker::RefillCandidates() {
  // The filter is converted to GBK so it can match the store's GBK names byte for byte.
  candidates_ = MatchInstruments(store_, market_->currentData().toInt(), Utf8ToGbk(filter_->text().toStdString()));
  left_->clear();
  for (const InstrumentInfo* inst : candidates_) left_->addItem(Label(*inst));
  // The first match becomes current, so OK in single mode takes it without further keys.
  if (!candidates_.empty()) left_->setCurrentRow(0);
}

void InstrumentPicker::RefillChosen() {
  if (!right_) return;
  right_->clear();
  for (const InstrumentInfo* inst : chosen_) right_->addItem(Label(*inst));
}

// Out-of-range rows are skipped, and an instrument already in chosen_ is not added again.
void InstrumentPicker::AddCandidates(const std::vector<int>& rows) {
  for (int r : rows) {
    if (r < 0 || r >= static_cast<int>(candidates_.size())) continue;
    InstrumentInfo* inst = candidates_[static_cast<size_t>(r)];
    if (std::find(chosen_.begin(), chosen_.end(), inst) == chosen_.end()) chosen_.push_back(inst);
  }
  RefillChosen();
}

void InstrumentPicker::RemoveChosen(const std::vector<int>& rows) {
  std::vector<int> sorted = rows;
  // Erasing from the highest row down keeps the lower indices valid, and duplicates are dropped so
  // no row is erased twice; e.g. rows {1,3,3} erase 3, then 1.
  std::sort(sorted.rbegin(), sorted.rend());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (int r : sorted)
    if (r >= 0 && r < static_cast<int>(chosen_.size())) chosen_.erase(chosen_.begin() + r);
  RefillChosen();
}

void InstrumentPicker::MoveChosen(int row, int delta) {
  const int to = row + delta;
  // Both ends must lie inside chosen_; e.g. moving the top row up (to = -1) does nothing.
  if (row < 0 || to < 0 || row >= static_cast<int>(chosen_.size()) || to >= static_cast<int>(chosen_.size())) return;
  std::swap(chosen_[static_cast<size_t>(row)], chosen_[static_cast<size_t>(to)]);
  RefillChosen();
  // The selection follows the moved instrument, so repeated presses keep moving the same one.
  if (right_) right_->setCurrentRow(to);
}

void InstrumentPicker::accept() {
  if (mode_ == kSingle) {
    const int r = left_->currentRow();
    // Cleared first, so an accept with no valid row leaves chosen_ empty and the dialog open.
    chosen_.clear();
    // Nothing matches the typed text: nothing is taken, the user corrects it.
    if (r < 0 || r >= static_cast<int>(candidates_.size())) return;
    chosen_.push_back(candidates_[static_cast<size_t>(r)]);
  }
  QDialog::accept();
}

}  // namespace hx
