#include "ui/terminal.h"

#include <QMessageBox>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "ui/alert/alert_system.h"

namespace hx {

Terminal::Terminal(const std::string& root, const std::string& programDir, std::string settingsPath,
                   std::string credentialPath)
    : app(root, programDir, std::move(settingsPath), std::move(credentialPath)) {}

Terminal::~Terminal() {
  // A running worker is subscribed through the hub.
  alerts.reset();
  // The connection talks to the protocol and the hub; it goes first.
  connection.reset();
  protocol.reset();
  hub.reset();
}

void Terminal::CreateSession() {
  if (connection || !app.store) return;
  // Chains form after each instrument list from the server, so an off-line
  // start (whose tables are loaded already) has none.
  AttachOptionChains(*app.store, options);
  hub = std::make_unique<MarketDataHub>(*app.store);
  hub->saveLocalData = app.settings.option.Flag(26);
  protocol = std::make_unique<Protocol>(*app.store, *hub);
  connection = std::make_unique<SocketConnection>(loop, *protocol);
}

AlertSystem& Terminal::LoadAlerts() {
  if (!alerts) {
    alerts = std::make_unique<AlertSystem>(app);
    alertProblem_ = alerts->Load();
  }
  return *alerts;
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

bool Terminal::ShutDown(const ShutDownHooks& hooks) {
  failedWrites.clear();
  if (!app.ShutDown(hooks)) return false;
  failedWrites = app.failedWrites;
  auto note = [this](const std::string& path) {
    if (std::find(failedWrites.begin(), failedWrites.end(), path) == failedWrites.end()) failedWrites.push_back(path);
  };
  // The news received in this run, for the next.
  if (protocol && newsLoaded_ && !SaveNews()) note(NewsLibPath());
  if (hub)
    for (const std::string& path : hub->SaveUnwritten()) note(path);
  // Stopped first: nothing is added after the last write.
  if (alerts) {
    alerts->Stop();
    if (!alerts->Save()) note(alerts->path());
  }
  return true;
}

QString Terminal::StartProblemsText() const {
  QStringList lines;
  for (const std::string& p : app.settingsProblems) lines << QString::fromStdString(p);
  for (const std::string& p : app.formulaProblems) lines << QString::fromStdString(p);
  if (app.store)  // an off-line start's tables
    for (const std::string& p : app.store->loadProblems) lines << QString::fromStdString(p);
  if (!alertProblem_.empty()) lines << QString::fromStdString(alertProblem_);
  if (lines.isEmpty()) return {};
  return "启动时发现以下文件已损坏，已略过：\n\n" + lines.join("\n\n");
}

void Terminal::ReportStartProblems(QWidget* parent, bool box) const {
  const QString text = StartProblemsText();
  if (text.isEmpty()) return;
  std::fprintf(stderr, "halvorix: %s\n", text.toStdString().c_str());
  if (box) QMessageBox::warning(parent, "系统提示", text);
}

namespace {
constexpr int kFailedWritesShown = 12;
}  // namespace

QString FailedWritesText(const std::vector<std::string>& paths) {
  QStringList lines;
  const int n = static_cast<int>(paths.size());
  for (int i = 0; i < n && i < kFailedWritesShown; ++i) lines << QString::fromStdString(paths[static_cast<size_t>(i)]);
  if (n > kFailedWritesShown) lines << QString("……另有 %1 个文件").arg(n - kFailedWritesShown);
  return QString("以下 %1 个文件无法写入（磁盘已满或不可写）；其数据仍在内存中：\n\n").arg(n) + lines.join("\n");
}

bool ReportFailedWrites(QWidget* parent, const std::vector<std::string>& paths, bool box, const QString& question) {
  if (paths.empty()) return true;
  for (const std::string& p : paths) std::fprintf(stderr, "halvorix: cannot write %s\n", p.c_str());
  if (!box) return true;
  const QString text = FailedWritesText(paths);
  if (question.isEmpty()) {
    QMessageBox::warning(parent, "系统提示", text);
    return true;
  }
  return QMessageBox::warning(parent, "系统提示", text + "\n\n" + question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace hx
