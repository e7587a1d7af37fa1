#include "ui/terminal.h"

#include <utility>
#include <vector>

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

void Terminal::LoadNews() {
  if (!protocol || newsLoaded_) return;
  // Items pushed before the file was read are newer than those in it. A
  // damaged file keeps its sound items; it is set aside by the next save.
  std::vector<NewsRecord> early = std::move(protocol->news.items);
  protocol->news.Load(NewsLibPath());
  for (NewsRecord& r : early) protocol->news.Push(std::move(r));
  newsLoaded_ = true;
}

bool Terminal::SaveNews() {
  if (!protocol || !newsLoaded_) return false;
  return protocol->news.Save(NewsLibPath());
}

void Terminal::HalfHourHousekeeping(int64_t now) {
  Application::HalfHourHooks hooks;
  hooks.saveNewsList = [this] { SaveNews(); };
  hooks.discardTextLines = [this] {
    if (!protocol) return;
    // A new day's report view asks for them again.
    protocol->textLines.clear();
    protocol->textLinesReceived = false;
  };
  hooks.purgeOldNews = [this](int64_t at) {
    if (protocol) protocol->news.PurgeOld(at, app.paths.newsDir);
  };
  app.HalfHourHousekeeping(now, hooks);
}

}  // namespace hx
