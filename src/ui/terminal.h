#pragma once
// Everything one run of the terminal shares: the application (paths,
// settings, servers, instrument store, formulas), the event loop on Qt's, and
// the connection with its protocol and subscription hub.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/key_wizard.h"
#include "app/startup.h"
#include "marketdata/realtime.h"
#include "net/protocol.h"
#include "net/socket_connection.h"
#include "options/option_chain.h"
#include "ui/qt_event_loop.h"

class QWidget;

namespace hx {

class AlertSystem;
class KeyWizardDialog;

class Terminal {
 public:
  // `root` as --root gives it (empty: $HALVORIX_HOME, else the program's directory).
  Terminal(const std::string& root, const std::string& programDir, std::string settingsPath = {},
           std::string credentialPath = {});
  ~Terminal();

  // After the paths and settings are read (the store exists): the hub, the
  // protocol and the connection. Safe to call again.
  void CreateSession();
  bool loggedIn() const { return connection && connection->loggedIn; }

  // The news list kept across runs in "news.lib" of the news directory. It is
  // saved only once it was loaded, so that a session created late never
  // overwrites the file with an empty list.
  std::string NewsLibPath() const { return app.paths.newsDir + "news.lib"; }
  void LoadNews();
  bool SaveNews();
  bool newsLoaded() const { return newsLoaded_; }
  // The half-hourly housekeeping at local time `now`: the news list saved, at
  // 07:00 stale markets rolled to the new day and the report lines dropped, at
  // 12:00 old news purged with their text files.
  void HalfHourHousekeeping(int64_t now);

  // The shutdown: the application's saves, then the session's own files (the
  // news list, history a failed write kept in memory). False when the user
  // cancelled. `failedWrites` then names every file not written.
  bool ShutDown(const ShutDownHooks& hooks);
  std::vector<std::string> failedWrites;

  // What start-up read past: a damaged settings file, damaged formula files.
  // Empty when everything was sound.
  QString StartProblemsText() const;
  // Says it once, on stderr and (with `box`) in one message box.
  void ReportStartProblems(QWidget* parent, bool box) const;

  // The keyboard wizard: the instrument index, built once per instrument
  // list; the page opening its page entries go to (unset: no pages are
  // offered); and, for tests, a stand-in for showing the dialog modally
  // (it may type into it and accept it).
  std::unique_ptr<WizardIndex> wizardIndex;
  std::function<bool(const QString& path)> openPage;
  std::function<void(KeyWizardDialog& wizard)> keyWizardHook;

  // The alert system, one per run: made and read from the user's
  // "Alerts.dat" on the first call (start-up, once the instruments and
  // formulas are there); a damaged file goes into StartProblemsText. Written
  // at every change and by ShutDown, which also stops it.
  AlertSystem& LoadAlerts();
  std::unique_ptr<AlertSystem> alerts;

  // The option chains of the store's instrument lists. Declared before the
  // application so that it outlives the store whose hook fills it.
  OptionBook options;
  Application app;
  QtEventLoop loop;
  std::unique_ptr<MarketDataHub> hub;
  std::unique_ptr<Protocol> protocol;
  std::unique_ptr<SocketConnection> connection;

 private:
  bool newsLoaded_ = false;
  std::string alertProblem_;
};

// The text naming the files a save could not write, shortened when long.
QString FailedWritesText(const std::vector<std::string>& paths);
// One message for one save: every file it could not write, on stderr and
// (with `box`) in one message box. With a `question` the box asks it (Yes or
// No); returns true for Yes, or when there was nothing to ask.
bool ReportFailedWrites(QWidget* parent, const std::vector<std::string>& paths, bool box,
                        const QString& question = {});

// How the login dialog starts: as the user opens it, or at once for
// automation (--server/--user connects with that server and user, the
// password from HX_PASSWORD; --offline presses "脱机").
struct LoginStart {
  enum Mode { kInteractive, kConnect, kOffline } mode = kInteractive;
  std::string host;
  int port = 0;
  std::string user, password;
};

}  // namespace hx
