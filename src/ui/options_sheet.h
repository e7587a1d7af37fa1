#pragma once
// "选项": the options sheet. The network page edits the server list and the
// connection options; the appearance and system-parameter pages come later
// and are placeholders named as such.
#include <QDialog>
#include <functional>

#include "net/login_session.h"
#include "ui/terminal.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QTabWidget;
class QTableWidget;

namespace hx {

class OptionsSheet : public QDialog {
  Q_OBJECT
 public:
  enum Page { kAppearancePage = 0, kSystemPage = 1, kNetworkPage = 2 };
  OptionsSheet(Terminal& terminal, Page first, QWidget* parent = nullptr);

  // The network page's OK: its values into the server settings, "Servers.ini" written.
  void accept() override;

  QTableWidget* serverTable() const { return table_; }
  QCheckBox* launchConnBox() const { return launchConn_; }
  QCheckBox* useProxyBox() const { return useProxy_; }
  QCheckBox* openPageAtStartBox() const { return openPageAtStart_; }
  QCheckBox* savePageOnExitBox() const { return savePageOnExit_; }
  QLineEdit* proxyAddressEdit() const { return proxyAddress_; }
  QLineEdit* proxyPortEdit() const { return proxyPort_; }
  // "选择主行情服务器:": the main server, one entry per row, in step with the list.
  QComboBox* mainServerBox() const { return mainServer_; }
  QPushButton* okButton() const { return ok_; }
  // Server dialog answers for tests: when set, used instead of opening the dialog.
  std::function<bool(ServerEntry& entry)> serverDialogHook;

  void AddServerRow();
  void EditServerRow();
  void DeleteServerRow();

 private:
  // Redraws the rows; `selectRow` is selected again when it still exists.
  void RefillTable(int selectRow = -1);
  int SelectedRow() const;
  bool AskServer(ServerEntry& entry);
  void ShowSelection();
  // OK only while a used proxy has a port in range.
  void CheckPorts();

  Terminal& terminal_;
  // The list being edited; it replaces the settings' list only on OK.
  ServerSettings edit_;
  QTabWidget* tabs_ = nullptr;
  QTableWidget* table_ = nullptr;
  QComboBox* mainServer_ = nullptr;
  QPushButton* ok_ = nullptr;
  QLabel* proxyPortRange_ = nullptr;
  QCheckBox* launchConn_ = nullptr;
  QCheckBox* autoConn_ = nullptr;
  QCheckBox* cycleConn_ = nullptr;
  QCheckBox* useProxy_ = nullptr;
  QCheckBox* openPageAtStart_ = nullptr;
  QCheckBox* savePageOnExit_ = nullptr;
  QLineEdit* proxyAddress_ = nullptr;
  QLineEdit* proxyPort_ = nullptr;
};

// "添加服务器": name, address, port; used for adding and for editing. OK waits
// for a port in range.
class ServerDialog : public QDialog {
  Q_OBJECT
 public:
  ServerDialog(const ServerEntry& entry, QWidget* parent = nullptr);
  ServerEntry entry() const;
  QPushButton* okButton() const { return ok_; }
  // Only with a port in range.
  void accept() override;

 private:
  QPushButton* ok_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLineEdit* port_ = nullptr;
};

}  // namespace hx
