#include "ui/terminal.h"

namespace hx {

Terminal::Terminal(const std::string& root, const std::string& programDir, std::string settingsPath,
                   std::string credentialPath)
    : app(root, programDir, std::move(settingsPath), std::move(credentialPath)) {}

Terminal::~Terminal() {
  // The connection talks to the protocol and the hub; it goes first.
  connection.reset();
  protocol.reset();
  hub.reset();
}

void Terminal::CreateSession() {
  if (connection || !app.store) return;
  hub = std::make_unique<MarketDataHub>(*app.store);
  hub->saveLocalData = app.settings.option.Flag(26);
  protocol = std::make_unique<Protocol>(*app.store, *hub);
  connection = std::make_unique<SocketConnection>(loop, *protocol);
}

}  // namespace hx
