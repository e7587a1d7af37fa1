// A split pane's quote list: its page instruments as one more tab.
#include "base/gbk.h"
#include "ui/instrument_picker.h"
#include "ui/quote_list_window.h"

namespace hx {

// The page block is created on the first call only, so until then pageInstruments() returns an
// empty static list and both ShowPageInstruments() and ChoosePageInstruments() return without
// doing anything.
void QuoteListWindow::EnablePageInstruments(const std::vector<InstrumentInfo*>& list) {
  if (!pageBlock_) {
    pageBlock_ = std::make_unique<Block>();
    pageBlock_->SetName(Utf8ToGbk("页面品种"));
  }
  pageBlock_->instruments = list;
  // If the list is already showing the page block, it is shown again so its rows follow the new
  // instruments; otherwise only the tabs are rebuilt.
  if (showsPageInstruments()) {
    ShowPageInstruments();
    return;
  }
  RebuildTabs();
}

const std::vector<InstrumentInfo*>& QuoteListWindow::pageInstruments() const {
  static const std::vector<InstrumentInfo*> none;
  return pageBlock_ ? pageBlock_->instruments : none;
}

bool QuoteListWindow::showsPageInstruments() const {
  return pageBlock_ && list_->block() == pageBlock_.get();
}

void QuoteListWindow::ShowPageInstruments(InstrumentInfo* select) {
  if (!pageBlock_) return;
  model_->Reset([this] { list_->ShowLooseBlock(*pageBlock_); });
  AfterBlockChange();
  SelectRowOf(select);
}

bool QuoteListWindow::ChoosePageInstruments() {
  InstrumentStore* store = terminal_.app.store.get();
  if (!pageBlock_ || !store) return false;
  // The picker edits a copy, so a cancelled choice leaves the block's instruments untouched.
  std::vector<InstrumentInfo*> list = pageBlock_->instruments;
  bool ok = false;
  if (pickerHook) {
    ok = pickerHook(list);
  } else {
    InstrumentPicker picker(*store, InstrumentPicker::kList, "设置页面品种", list, this);
    ok = picker.exec() == QDialog::Accepted;
    list = picker.chosen();
  }
  if (!ok) return false;
  pageBlock_->instruments = std::move(list);
  ShowPageInstruments();
  // The signal is emitted only after the block is updated and shown, and only for an accepted
  // choice.
  emit pageInstrumentsChanged();
  return true;
}

}  // namespace hx
