#pragma once
// The basic-information view ("基本资料", F10) without its widgets: the
// title, the text file and the request to send when an instrument is shown.
#include <cstdint>
#include <string>

#include "marketdata/instrument.h"
#include "marketdata/instrument_store.h"

namespace hx {

class InfoTextModel {
 public:
  // The 0xA020 request: the instrument's key and the modification time of
  // its information file (0 when there is none).
  struct Request {
    uint32_t key = 0;
    int32_t fileTime = 0;
  };

  explicit InfoTextModel(const InstrumentStore& store) : store_(store) {}

  // `ShowInfoText`: the instrument becomes current (the view then watches
  // only it), the title and text are loaded; returns the request to send.
  Request Show(InstrumentInfo& inst);
  // A 0xA020 event: reloads title and text when `inst` is the current
  // instrument (no new request); true when the view must refresh.
  bool OnInfoText(const InstrumentInfo* inst);

  InstrumentInfo* instrument() const { return inst_; }
  // "基本资料" before any instrument; then name + "-基本资料", with "不存在"
  // after it while the file is missing. The main window's caption too.
  const std::string& title() const { return title_; }  // UTF-8
  // The file's text (GBK decoded, invalid bytes as U+FFFD). A missing file
  // leaves the text shown before; `loaded` tells whether the last load found it.
  const std::string& text() const { return text_; }
  bool loaded() const { return loaded_; }

 private:
  void Load();

  const InstrumentStore& store_;
  InstrumentInfo* inst_ = nullptr;
  std::string title_ = "基本资料";
  std::string text_;
  bool loaded_ = false;
};

}  // namespace hx
