#pragma once
// "登录服务器": the login dialog over the platform-free login session.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "app/startup.h"
#include "net/login_session.h"
#include "ui/terminal.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace hx {

class LoginDialog : public QDialog {
  Q_OBJECT
 public:
  LoginDialog(Terminal& terminal, LoginStart start, QWidget* parent = nullptr);
  ~LoginDialog() override;

  // Runs the dialog modally: kOnline when the instrument tables arrived,
  // kOffline after "脱机" on local data, kCancelled when the program must end.
  LoginOutcome Run();

  // The question and message boxes, replaceable by tests (default: QMessageBox).
  std::function<bool(const QString& title, const QString& text)> askHook;
  std::function<void(const QString& title, const QString& text)> messageHook;

  LoginSession& session() { return *session_; }
  QString statusText() const;
  QComboBox* serverList() const { return servers_; }
  QLineEdit* userEdit() const { return user_; }
  QLineEdit* passwordEdit() const { return password_; }
  QPushButton* connectButton() const { return connect_; }
  QPushButton* offlineButton() const { return offline_; }

 private:
  void FillFromSettings();
  void FillServers();
  void EnsureSession();
  void OnConnect();
  void OnOffline();
  void OnSettings();

  Terminal& terminal_;
  LoginStart start_;
  std::unique_ptr<LoginSession> session_;
  LoginOutcome outcome_ = LoginOutcome::kCancelled;
  bool offlinePressed_ = false;
  QTimer* ticker_ = nullptr;  // the stage timer: 100 ms ticks while a stage runs
  QComboBox* servers_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QCheckBox* savePassword_ = nullptr;
  QComboBox* network_ = nullptr;
  QPushButton* connect_ = nullptr;
  QPushButton* offline_ = nullptr;
  QPushButton* settings_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace hx
