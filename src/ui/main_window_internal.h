#pragma once
// Helpers the main window's source files share.
#include <QColor>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>

#include "base/gbk.h"
#include "marketdata/realtime.h"
#include "net/login_session.h"
#include "ui/main_window.h"

namespace hx::frame {

inline QString U(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

// A modal box turns the event loop until the user answers; the server's
// stream meanwhile waits unread, so a flood cannot run behind the box.
inline bool AskYesNo(QWidget* parent, const std::function<bool(const QString&, const QString&)>& hook,
                     SocketConnection* connection, const QString& title, const QString& text) {
  ReadingPaused pause(connection);
  if (hook) return hook(title, text);
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

inline QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace hx::frame

namespace hx {

// The status bar's view of the quote stream: the ticker's instruments and the
// summary's indexes, watched like any view's so that their quotes get through.
class StatusBarObserver : public DataObserver {
 public:
  StatusBarObserver(MarketDataHub& hub, MainWindow& window) : DataObserver(hub), window_(window) {}
  void OnData(const void* subject, uint32_t messageType) override {
    if (!subject || (messageType != kMsgQuotes && messageType != kMsgQuoteUpdate)) return;
    window_.StatusQuoteArrived(*static_cast<const InstrumentInfo*>(subject));
  }
  void OnReconnect() override { window_.RequestTickerQuotes(); }

 private:
  MainWindow& window_;
};

}  // namespace hx
