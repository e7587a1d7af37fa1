/*
 * Shows the login form and hands the work to a LoginSession. The session reports back through the
 * LoginUi callbacks set in EnsureSession: status line, questions, messages, server selection,
 * closing and its stage timer. The dialog passes button presses on to the session. The form reads
 * from and writes to the terminal's server settings, and only the user's own edits mark the
 * session dirty. Run() prepares the session, starts the chosen start mode from inside the dialog's
 * event loop, and after exec closes the connection of a cancelled login.
 */
#include "ui/login_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/gbk.h"
#include "ui/options_sheet.h"

namespace hx {
namespace {

QString FromGbk(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

// The connection's texts end with a line feed; a status line shows one line.
QString StatusLine(const std::string& text) {
  QString s = QString::fromStdString(text);
  while (s.endsWith('\n')) s.chop(1);
  return s;
}

}  // namespace

LoginDialog::LoginDialog(Terminal& terminal, LoginStart start, QWidget* parent)
    : QDialog(parent), terminal_(terminal), start_(std::move(start)) {
  setWindowTitle("登录服务器");

  servers_ = new QComboBox(this);
  servers_->setObjectName("servers");
  user_ = new QLineEdit(this);
  user_->setObjectName("user");
  user_->setMaxLength(20);
  password_ = new QLineEdit(this);
  password_->setObjectName("password");
  password_->setMaxLength(20);
  password_->setEchoMode(QLineEdit::Password);
  savePassword_ = new QCheckBox("保存密码", this);
  savePassword_->setObjectName("savePassword");
  network_ = new QComboBox(this);
  network_->setObjectName("network");
  network_->addItems({"高速网络", "中速网络", "低速网络"});

  connect_ = new QPushButton("连接", this);
  offline_ = new QPushButton("脱机", this);
  settings_ = new QPushButton("设置", this);
  auto* cancel = new QPushButton("取消", this);
  cancel->setObjectName("cancel");
  cancel->setVisible(false);
  // Enter means "连接" wherever the focus is.
  for (QPushButton* b : {offline_, settings_, cancel}) b->setAutoDefault(false);
  connect_->setDefault(true);

  status_ = new QLabel("欢迎使用我们的软件", this);
  status_->setObjectName("status");
  status_->setWordWrap(true);

  auto* form = new QGridLayout;
  form->addWidget(new QLabel("服务器：", this), 0, 0);
  form->addWidget(servers_, 0, 1);
  form->addWidget(new QLabel("用户名：", this), 1, 0);
  form->addWidget(user_, 1, 1);
  form->addWidget(new QLabel("密  码：", this), 2, 0);
  form->addWidget(password_, 2, 1);
  form->addWidget(savePassword_, 3, 1);
  form->addWidget(new QLabel("网络环境：", this), 4, 0);
  form->addWidget(network_, 4, 1);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {connect_, offline_, settings_, cancel}) buttons->addWidget(b);
  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addLayout(buttons);
  top->addWidget(status_);

  // While the session keeps this timer running, each tick calls its Tick; without a session the
  // ticks do nothing.
  ticker_ = new QTimer(this);
  ticker_->setInterval(100);
  connect(ticker_, &QTimer::timeout, this, [this] {
    if (session_) session_->Tick();
  });

  // Filled before the change signals are connected. Those signals (activated, textEdited, clicked)
  // fire only on user action, so filling never marks the session dirty.
  FillFromSettings();

  // Only the user's own changes count as a change of the settings.
  auto markDirty = [this] {
    if (session_) session_->dirty = true;
  };
  // Choosing a server writes its index into the settings at once, not only at connect.
  connect(servers_, &QComboBox::activated, this, [this, markDirty](int index) {
    terminal_.app.servers.curServer = index;
    markDirty();
  });
  connect(network_, &QComboBox::activated, this, markDirty);
  connect(user_, &QLineEdit::textEdited, this, markDirty);
  connect(password_, &QLineEdit::textEdited, this, markDirty);
  connect(savePassword_, &QCheckBox::clicked, this, [this, markDirty](bool on) {
    terminal_.app.servers.savePwd = on ? 1 : 0;
    markDirty();
  });
  connect(connect_, &QPushButton::clicked, this, &LoginDialog::OnConnect);
  connect(offline_, &QPushButton::clicked, this, &LoginDialog::OnOffline);
  connect(settings_, &QPushButton::clicked, this, &LoginDialog::OnSettings);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // The session is created last, so its callbacks only ever see widgets that are already built.
  EnsureSession();
}

LoginDialog::~LoginDialog() {
  ticker_->stop();
  // The session is destroyed here, while the child widgets its callbacks use still exist; Qt
  // deletes children later, in the QObject destructor.
  session_.reset();
}

void LoginDialog::FillServers() {
  const ServerSettings& s = terminal_.app.servers;
  servers_->clear();
  for (const ServerEntry& e : s.servers) servers_->addItem(FromGbk(e.name));
  // An index beyond the list shows no server; the connect then reports it.
  servers_->setCurrentIndex(s.CurrentServer() ? s.curServer : -1);
}

void LoginDialog::FillFromSettings() {
  const ServerSettings& s = terminal_.app.servers;
  FillServers();
  user_->setText(FromGbk(s.uid));
  // The stored password is shown only when saving is on.
  password_->setText(s.savePwd ? FromGbk(s.pwd) : QString());
  savePassword_->setChecked(s.savePwd != 0);
  if (s.networkEnvironment >= 0 && s.networkEnvironment < network_->count())
    network_->setCurrentIndex(s.networkEnvironment);
  else
    network_->setCurrentIndex(-1);  // an unknown stored value is kept as it is
}

void LoginDialog::EnsureSession() {
  if (session_) return;
  // Without a store, the paths and settings are initialised before the session is created.
  if (!terminal_.app.store) terminal_.app.InitPathsAndSettings();
  terminal_.CreateSession();
  // Without a connection, session_ stays null; presses then do nothing and Run reports the
  // failure.
  if (!terminal_.connection) return;

  LoginUi ui;
  ui.status = [this](const std::string& text) { status_->setText(StatusLine(text)); };
  ui.ask = [this](const std::string& title, const std::string& text) {
    const QString t = QString::fromStdString(title), q = QString::fromStdString(text);
    if (askHook) return askHook(t, q);
    // The default button is Yes.
    return QMessageBox::question(this, t, q, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
  };
  ui.messageBox = [this](const std::string& text) {
    // A box without its own title carries the program's.
    const QString title = FromGbk(terminal_.app.servers.WindowTitle()).trimmed();
    const QString t = QString::fromStdString(text);
    if (messageHook)
      messageHook(title, t);
    else
      QMessageBox::information(this, title, t);
  };
  ui.warning = [this](const std::string& title, const std::string& text) {
    const QString t = QString::fromStdString(title), w = QString::fromStdString(text);
    if (messageHook)
      messageHook(t, w);
    else
      QMessageBox::warning(this, t, w);
  };
  ui.selectServer = [this](int index) { servers_->setCurrentIndex(index); };
  // Closing stops the ticker. An accepted close counts as offline when the last press was "脱机",
  // and as online otherwise.
  ui.close = [this](bool accepted) {
    ticker_->stop();
    if (!accepted) {
      outcome_ = LoginOutcome::kCancelled;
      reject();
      return;
    }
    outcome_ = offlinePressed_ ? LoginOutcome::kOffline : LoginOutcome::kOnline;
    accept();
  };
  ui.timer = [this](bool running) {
    if (running)
      ticker_->start();
    else
      ticker_->stop();
  };
  // The session gets the terminal's settings, connection, protocol and store by reference, and
  // takes ownership of the callbacks.
  session_ = std::make_unique<LoginSession>(terminal_.app.servers, *terminal_.connection, *terminal_.protocol,
                                            *terminal_.app.store, std::move(ui));
}

void LoginDialog::OnConnect() {
  if (!session_) return;
  offlinePressed_ = false;
  session_->user = user_->text().toStdString();
  session_->password = password_->text().toStdString();
  // When no network entry is selected (an unknown stored value), the session's value is left as it
  // is.
  if (network_->currentIndex() >= 0) session_->networkEnvironment = network_->currentIndex();
  // The checkbox state is written into the settings at each connect.
  terminal_.app.servers.savePwd = savePassword_->isChecked() ? 1 : 0;
  session_->ConnectAction();
}

void LoginDialog::OnOffline() {
  if (!session_) return;
  offlinePressed_ = true;
  session_->OfflineAction();
}

void LoginDialog::OnSettings() {
  OptionsSheet sheet(terminal_, OptionsSheet::kNetworkPage, this);
  // Only the server list is refreshed after the settings sheet; the typed user and password stay.
  if (sheet.exec() == QDialog::Accepted) FillServers();
}

QString LoginDialog::statusText() const { return status_->text(); }

LoginOutcome LoginDialog::Run() {
  EnsureSession();
  // Reset for each run, so a dialog closed without ui.close gives kCancelled.
  outcome_ = LoginOutcome::kCancelled;
  offlinePressed_ = false;
  if (!session_) {
    // No store and no connection: nothing to log in with.
    if (messageHook)
      messageHook(windowTitle(), "初始化失败");
    else
      QMessageBox::warning(this, windowTitle(), "初始化失败");
    return LoginOutcome::kCancelled;
  }

  // A server list that could not be read is left as it is; the user hears
  // of it once, before the dialog offers an empty list.
  ServerSettings& servers = terminal_.app.servers;
  // The flag lives in the settings, so the warning is shown at most once even over several runs.
  if (servers.unreadable() && !servers.unreadableReported) {
    servers.unreadableReported = true;
    const QString text = QString("无法读取服务器设置文件 %1，服务器列表为空。该文件保持原样，本次运行不会保存服务器设置。")
                             .arg(QString::fromStdString(servers.path()));
    if (messageHook)
      messageHook(windowTitle(), text);
    else
      QMessageBox::warning(this, windowTitle(), text);
  }

  // The presses wait for the dialog's own event loop, so that closing works.
  switch (start_.mode) {
    case LoginStart::kConnect: {
      // The given server and user count as chosen in the dialog: the "连接"
      // press writes them to Servers.ini (the password never goes there).
      ServerSettings& s = terminal_.app.servers;
      // UseServer reports whether the server list changed. That change, or a user different from
      // the stored one (compared in GBK), marks the settings dirty.
      const bool listChanged = s.UseServer(start_.host, start_.port);
      FillServers();
      user_->setText(QString::fromStdString(start_.user));
      password_->setText(QString::fromStdString(start_.password));
      if (listChanged || Utf8ToGbk(start_.user) != s.uid) session_->dirty = true;
      // A zero-delay shot runs only once exec below has started its loop.
      QTimer::singleShot(0, this, &LoginDialog::OnConnect);
      break;
    }
    case LoginStart::kOffline: QTimer::singleShot(0, this, &LoginDialog::OnOffline); break;
    case LoginStart::kInteractive:
      QTimer::singleShot(0, this, [this] {
        // The dialog's fields are what Launch_Conn connects with.
        session_->user = user_->text().toStdString();
        session_->password = password_->text().toStdString();
        session_->Start();
      });
      break;
  }
  // Blocks until ui.close, the cancel button or the window's own closing ends the dialog.
  exec();
  // The ticker is stopped here too, because a dialog closed without ui.close leaves it running.
  ticker_->stop();
  if (outcome_ == LoginOutcome::kCancelled && terminal_.connection) {
    // A half-done login must not finish behind a dialog that is gone.
    terminal_.connection->loggedIn = false;
    terminal_.connection->Close();
  }
  return outcome_;
}

}  // namespace hx
