// halvorix [--root DIR] [--server HOST:PORT --user U | --offline]
//          [--chart CODE [--period N]] [--screenshot FILE.png --quit-after MS] [--clock HH:MM]
#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "base/app_paths.h"
#include "base/local_time.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/qt_translations.h"
#include "ui/terminal.h"

namespace {

// The usage text; --help asks for it on stdout, a usage error gets it on stderr.
int Usage(const char* why, FILE* out = stderr) {
  std::fprintf(out,
               "halvorix: %s\n"
               "usage: halvorix [--root DIR] [--server HOST:PORT --user U | --offline]\n"
               "                [--chart CODE [--period N]] [--screenshot FILE.png --quit-after MS]\n"
               "                [--clock HH:MM]\n"
               "The password for --server comes from HX_PASSWORD. --chart opens the chart of\n"
               "the instrument CODE, in period N (1 intraday .. 14 multi-day, 10 day). --clock\n"
               "runs the terminal as if started at that local time today.\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before the application exists: --help and usage
  // errors must work without a display.
  std::string root, server, user, screenshot, chartCode;
  bool offline = false;
  int quitAfter = -1, chartPeriod = 0;
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  for (int i = 1; i < args.size(); ++i) {
    const QString a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i].toStdString();
      return true;
    };
    std::string number;
    if (a == "--root") {
      if (!value(root)) return Usage("--root needs a directory");
    } else if (a == "--server") {
      if (!value(server)) return Usage("--server needs HOST:PORT");
    } else if (a == "--user") {
      if (!value(user)) return Usage("--user needs a name");
    } else if (a == "--offline") {
      offline = true;
    } else if (a == "--chart") {
      if (!value(chartCode)) return Usage("--chart needs an instrument code");
    } else if (a == "--period") {
      bool ok = false;
      if (!value(number) || (chartPeriod = QString::fromStdString(number).toInt(&ok), !ok) || chartPeriod < 1 ||
          chartPeriod > 14)
        return Usage("--period needs a period from 1 to 14");
    } else if (a == "--screenshot") {
      if (!value(screenshot)) return Usage("--screenshot needs a file name");
    } else if (a == "--clock") {
      // HH:MM: the terminal runs as if started at that local time today.
      const QStringList hm = value(number) ? QString::fromStdString(number).split(':') : QStringList();
      bool okH = false, okM = false;
      const int h = hm.size() == 2 ? hm[0].toInt(&okH) : -1, m = hm.size() == 2 ? hm[1].toInt(&okM) : -1;
      if (!okH || !okM || h < 0 || h > 23 || m < 0 || m > 59) return Usage("--clock needs a time HH:MM");
      const int64_t now = hx::NowSeconds();
      std::tm t = hx::LocalTm(now);
      t.tm_hour = h;
      t.tm_min = m;
      t.tm_sec = 0;
      hx::SetClockOffset(hx::MakeLocal(t) - now);
    } else if (a == "--quit-after") {
      bool ok = false;
      if (!value(number) || (quitAfter = QString::fromStdString(number).toInt(&ok), !ok) || quitAfter < 0)
        return Usage("--quit-after needs milliseconds");
    } else if (a == "--help" || a == "-h") {
      Usage("the Halvorix terminal", stdout);
      return 0;
    } else {
      return Usage(("unexpected argument " + a.toStdString()).c_str());
    }
  }
  hx::LoginStart start;
  if (!server.empty()) {
    const size_t colon = server.rfind(':');
    bool ok = false;
    const int port = colon == std::string::npos ? 0 : QString::fromStdString(server.substr(colon + 1)).toInt(&ok);
    // The server is kept in Servers.ini: only a port a connection can use.
    if (!ok || colon == 0 || port < 1 || port > 65535 || user.empty()) return Usage("--server HOST:PORT goes with --user U");
    start.mode = hx::LoginStart::kConnect;
    start.host = server.substr(0, colon);
    start.port = port;
    start.user = user;
    if (const char* pw = std::getenv("HX_PASSWORD")) start.password = pw;
  } else if (offline) {
    start.mode = hx::LoginStart::kOffline;
  }
  if (chartPeriod != 0 && chartCode.empty()) return Usage("--period goes with --chart");
  if (!screenshot.empty() && quitAfter < 0) quitAfter = 3000;

  QApplication qapp(argc, argv);
  QApplication::setApplicationName("halvorix");
  // Standard buttons and dialogs speak Chinese like the rest of the terminal.
  std::string noTranslation;
  if (!hx::InstallChineseQtTexts(qapp, &noTranslation))
    std::fprintf(stderr, "halvorix: Qt's own texts stay English: %s\n", noTranslation.c_str());
  // Chinese texts everywhere: the CJK font the set-up installs, when present.
  if (QFontDatabase::families().contains("WenQuanYi Micro Hei")) {
    QFont f("WenQuanYi Micro Hei");
    f.setPointSize(QApplication::font().pointSize());
    QApplication::setFont(f);
  }

  hx::Terminal terminal(root, hx::ExecutableDir());
  std::unique_ptr<hx::MainWindow> window;
  hx::StartUpHooks hooks;
  // The socket layer is there when a socket can be made.
  hooks.initSockets = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  };
  hooks.loadFormulas = [&] { return terminal.app.LoadFormulaFiles(); };
  hooks.runLogin = [&] {
    terminal.CreateSession();
    hx::LoginDialog dialog(terminal, start);
    return dialog.Run();
  };
  hooks.createMainWindow = [&] {
    // The alerts kept from the last run, once the instruments and formulas are there.
    terminal.LoadAlerts();
    window = std::make_unique<hx::MainWindow>(terminal);
    // A timed run has nobody to answer a box.
    if (quitAfter >= 0)
      window->messageHook = [](const QString&, const QString& text) {
        std::fprintf(stderr, "halvorix: %s\n", text.toStdString().c_str());
      };
    window->showMaximized();
  };
  hooks.openDefaultPage = [&] {
    if (window) window->OpenDefaultPage();
  };
  hooks.openQuoteList = [&] {
    if (window) window->OpenQuoteList(true);
  };
  hooks.message = [&](const std::string& text) {
    std::fprintf(stderr, "halvorix: %s\n", text.c_str());
    if (quitAfter < 0) QMessageBox::critical(nullptr, "Halvorix", QString::fromStdString(text));  // a timed run has nobody to answer
  };
  if (!terminal.app.StartUp(hooks)) {
    terminal.ReportStartProblems(nullptr, false);  // why, when a damaged formula file was the cause
    return 1;
  }
  // Damaged files start-up read past, said once; a timed run has nobody to
  // answer a box.
  terminal.ReportStartProblems(window.get(), quitAfter < 0);
  if (!chartCode.empty() && window) {
    hx::InstrumentInfo* inst = terminal.app.store ? terminal.app.store->FindByCode(chartCode) : nullptr;
    if (inst)
      window->OpenChart(inst, chartPeriod);
    else
      std::fprintf(stderr, "halvorix: no instrument %s\n", chartCode.c_str());
  }

  if (quitAfter >= 0) {
    QTimer::singleShot(quitAfter, [&] {
      if (!screenshot.empty()) {
        const QPixmap shot = window->grab();
        if (!shot.save(QString::fromStdString(screenshot), "PNG"))
          std::fprintf(stderr, "halvorix: cannot write %s\n", screenshot.c_str());
      }
      window->CloseWithoutQuestion();
      QApplication::quit();
    });
  }
  const int rc = QApplication::exec();
  window.reset();
  return rc;
}
