// The options sheet's network page and the server dialog: the rows, the OK
// and what Servers.ini holds afterwards.
#include "ui/options_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <deque>
#include <memory>

#include "base/gbk.h"
#include "base/ini_file.h"
#include "qt_app.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Each test gets a fresh temporary root holding a Terminal whose settings and credentials files
// live under it, so nothing carries over between tests.
class OptionsSheetTest : public testing::Test {
 protected:
  void SetUp() override {
    // The single offscreen QApplication must exist before any widget is built.
    TestApp();
    terminal = std::make_unique<Terminal>(root.path(), root.path(), root / "settings", root / "credentials");
    // Run before any sheet is opened, because the sheet reads its starting values from app.servers
    // and app.settings.
    terminal->app.InitPathsAndSettings();
  }

  // Loads Servers.ini into a new ServerSettings, separate from terminal->app.servers, so a value
  // only counts if accept() actually wrote it to disk.
  ServerSettings ReadBack() {
    ServerSettings s;
    s.Load(root / "System/Servers.ini", root / "credentials");
    return s;
  }

  // Replaces the app's list and current index and writes them out, so the next sheet opens from
  // that saved state; a failed ASSERT here returns only from this helper.
  void SaveServers(std::vector<ServerEntry> list, int current) {
    terminal->app.servers.servers = std::move(list);
    terminal->app.servers.curServer = current;
    ASSERT_TRUE(terminal->app.servers.Save());
  }

  TempDir root;
  std::unique_ptr<Terminal> terminal;
};

QString Cell(const QTableWidget* t, int row, int col) { return t->item(row, col)->text(); }

// Found by object name; the result is null if the sheet has no such child, so callers assert on
// it.
QComboBox* MainServerBox(QDialog& sheet) { return sheet.findChild<QComboBox*>("mainServer"); }
// Null when the dialog has no QDialogButtonBox; tests read the button's enabled state to see
// whether OK is refused before calling accept().
QPushButton* OkButton(QDialog& dialog) {
  auto* box = dialog.findChild<QDialogButtonBox*>();
  return box ? box->button(QDialogButtonBox::Ok) : nullptr;
}

// Key presses as the keyboard sends them.
void Key(QWidget* w, int key, const QString& text = {}) {
  // Press and release are delivered synchronously through QApplication, so key handling and
  // validators run as they do for real typing, without an event loop.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
}
void Type(QWidget* w, const QString& text) {
  // A digit is sent as Qt::Key_0 plus its value and any other character as Qt::Key_A, always with
  // the character as the event text; for example "9a" becomes Key_9 "9" followed by Key_A "a".
  for (QChar c : text) Key(w, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A, QString(c));
}

TEST_F(OptionsSheetTest, PagesInOrderWithTheNetworkPageInFront) {
  OptionsSheet sheet(*terminal, OptionsSheet::kNetworkPage);
  EXPECT_EQ(sheet.windowTitle(), "选项");
  auto* tabs = sheet.findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "外观设置");
  EXPECT_EQ(tabs->tabText(1), "系统参数");
  EXPECT_EQ(tabs->tabText(2), "网络设置");
  // Opening at kNetworkPage makes the third of the three tabs current.
  EXPECT_EQ(tabs->currentIndex(), 2);
  const QTableWidget* table = sheet.serverTable();
  ASSERT_EQ(table->columnCount(), 3);
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "名称  ");
  EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "IP地址");
  EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "端口号");
  // Whole rows are selected, which the edit, delete and main-server steps below rely on.
  EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(OptionsSheetTest, AddEditAndDeleteRowsDownToAnEmptyList) {
  OptionsSheet sheet(*terminal, OptionsSheet::kNetworkPage);
  // Used front first by each dialog call: two adds, then one edit; the last answer's port 0 shows
  // that the edit keeps whatever the dialog returns.
  std::deque<ServerEntry> answers = {{Utf8ToGbk("主站"), "10.0.0.1", 7001},
                                     {Utf8ToGbk("备用"), "10.0.0.2", 7002},
                                     {Utf8ToGbk("备用改"), "10.0.0.9", 0}};
  std::vector<ServerEntry> offered;
  // Stands in for the modal ServerDialog: it records the entry offered, overwrites it with the
  // next answer and returns true as if OK had been pressed.
  sheet.serverDialogHook = [&](ServerEntry& e) {
    offered.push_back(e);
    e = answers.front();
    answers.pop_front();
    return true;
  };
  QTableWidget* table = sheet.serverTable();
  QComboBox* mainServer = MainServerBox(sheet);
  ASSERT_NE(mainServer, nullptr);

  // The two adds take the first two answers, giving row 0 "主站" and row 1 "备用".
  sheet.AddServerRow();
  sheet.AddServerRow();
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(Cell(table, 0, 0), "主站");
  EXPECT_EQ(Cell(table, 1, 1), "10.0.0.2");
  EXPECT_EQ(Cell(table, 1, 2), "7002");
  // An add offers an empty entry: empty name and address, port 0.
  EXPECT_TRUE(offered[0].name.empty() && offered[0].address.empty() && offered[0].port == 0);

  // Editing offers the row's own values.
  table->selectRow(1);
  // Selecting row 1 moves the main-server box to that row's "name  address" text, with two spaces
  // between the parts.
  EXPECT_EQ(mainServer->currentText(), "备用  10.0.0.2");
  // This third hook call is offered row 1's own values (offered[2]) and replaces them with the
  // third answer.
  sheet.EditServerRow();
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[2].address, "10.0.0.2");
  EXPECT_EQ(offered[2].port, 7002);
  EXPECT_EQ(Cell(table, 1, 0), "备用改");
  EXPECT_EQ(Cell(table, 1, 2), "0");

  // Without a selection nothing is edited or deleted.
  table->clearSelection();
  // With no row selected, neither call reaches the hook or removes a row.
  sheet.EditServerRow();
  sheet.DeleteServerRow();
  EXPECT_EQ(offered.size(), 3u);
  EXPECT_EQ(table->rowCount(), 2);

  // Deleting row 0 twice takes the table from 2 rows to 1 and then to 0.
  for (int left : {1, 0}) {
    table->selectRow(0);
    sheet.DeleteServerRow();
    EXPECT_EQ(table->rowCount(), left);
  }
  // Accepting an empty list still writes Servers.ini.
  sheet.accept();
  EXPECT_TRUE(ReadBack().servers.empty());
  IniFile ini;
  ini.Parse(ReadFile(root / "System/Servers.ini"));
  EXPECT_TRUE(ini.Has("HQ_SERVER", "Server_Num"));
  // Server_Num is written as 0; the -1 default would only come back if the key were absent.
  EXPECT_EQ(ini.GetInt("HQ_SERVER", "Server_Num", -1), 0);
}

TEST_F(OptionsSheetTest, OkTakesTheSelectedRowAsCurrentServer) {
  struct Case {
    int select;  // -1: no row selected
    int expected;
  };
  // Case{-1, 2}: with no selection the saved current server 2 is kept; otherwise the selected row
  // becomes the current server.
  for (const Case c : {Case{-1, 2}, Case{1, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.select);
    // Saved again each round so that the previous round's curServer does not carry over.
    SaveServers({{"a", "10.0.0.1", 1}, {"b", "10.0.0.2", 2}, {"c", "10.0.0.3", 3}}, 2);
    OptionsSheet sheet(*terminal, OptionsSheet::kNetworkPage);
    // One selected row of three columns gives 3 items; on opening, the sheet selects the saved
    // current server's row.
    ASSERT_EQ(sheet.serverTable()->selectedItems().size(), 3);
    EXPECT_EQ(sheet.serverTable()->selectedItems()[0]->row(), 2);  // the current server's row
    // Cleared so that only c.select decides what OK stores.
    sheet.serverTable()->clearSelection();
    if (c.select >= 0) sheet.serverTable()->selectRow(c.select);
    sheet.accept();
    // Checked both in memory and, below, in the file.
    EXPECT_EQ(terminal->app.servers.curServer, c.expected);
    const ServerSettings back = ReadBack();
    EXPECT_EQ(back.curServer, c.expected);
    EXPECT_EQ(back.servers.size(), 3u);
  }
}

TEST_F(OptionsSheetTest, ProxyIsWrittenOnlyWhenUsed) {
  struct Case {
    bool keepOn;
    QString portText;
    std::string ip;
    int port;
  };
  // A used proxy with no port in range is refused: nothing is written.
  for (const Case& c : {Case{false, "1080", "", 0}, Case{true, "1090", "10.1.2.3", 1090},
                        Case{true, "abc", "10.1.2.3", 1080}, Case{true, "0", "10.1.2.3", 1080}}) {
    SCOPED_TRACE(c.portText.toStdString() + (c.keepOn ? " on" : " off"));
    ServerSettings& s = terminal->app.servers;
    // Written anew each round, so a refused case reads back exactly these values.
    s.useProxy = 1;
    s.proxyIp = "10.1.2.3";
    s.proxyPort = 1080;
    ASSERT_TRUE(s.Save());
    OptionsSheet sheet(*terminal, OptionsSheet::kNetworkPage);
    ASSERT_TRUE(sheet.useProxyBox()->isChecked());
    EXPECT_EQ(sheet.proxyAddressEdit()->text(), "10.1.2.3");
    EXPECT_EQ(sheet.proxyPortEdit()->text(), "1080");
    EXPECT_TRUE(sheet.proxyAddressEdit()->isEnabled());
    if (!c.keepOn) {
      // click() toggles the box and emits its signals, which disable both proxy edits.
      sheet.useProxyBox()->click();
      EXPECT_FALSE(sheet.proxyAddressEdit()->isEnabled());
      EXPECT_FALSE(sheet.proxyPortEdit()->isEnabled());
    }
    sheet.proxyPortEdit()->setText(c.portText);
    // "abc".toInt() and "0".toInt() both give 0, which differs from 1080, so those cases are
    // refused; "1090" equals 1090 and is accepted; with the proxy off nothing is refused.
    const bool refused = c.keepOn && c.port != c.portText.toInt();
    ASSERT_NE(OkButton(sheet), nullptr);
    EXPECT_EQ(OkButton(sheet)->isEnabled(), !refused);
    sheet.accept();
    // A refused OK is disabled, and accept() called directly does not finish as Accepted either.
    EXPECT_EQ(sheet.result() == QDialog::Accepted, !refused);
    const ServerSettings back = ReadBack();
    // With the proxy off, the address and port are written empty and 0, not kept.
    EXPECT_EQ(back.useProxy, c.keepOn ? 1 : 0);
    EXPECT_EQ(back.proxyIp, c.ip);
    EXPECT_EQ(back.proxyPort, c.port);
  }
}

TEST_F(OptionsSheetTest, LaunchConnectionBoxIsStored) {
  for (bool on : {true, false}) {
    // Started opposite to the wanted value so the click flips it: for on, 0 becomes 1.
    terminal->app.servers.launchConn = on ? 0 : 1;
    OptionsSheet sheet(*terminal, OptionsSheet::kNetworkPage);
    sheet.launchConnBox()->click();
    sheet.accept();
    EXPECT_EQ(ReadBack().launchConn, on ? 1 : 0);
  }
}

// The two page boxes set the options start-up and shutdown read, kept in
// the settings file for the next run.
TEST_F(OptionsSheetTest, PageBoxesSetTheStartAndExitOptions) {
  // All four combinations of the two flags.
  const std::pair<bool, bool> cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (const auto& [atStart, onExit] : cases) {
    OptionsSheet sheet(*terminal, OptionsSheet::kSystemPage);
    sheet.openPageAtStartBox()->setChecked(atStart);
    sheet.savePageOnExitBox()->setChecked(onExit);
    sheet.accept();
    // A second Terminal on the same root reads the settings file afresh, so the flags must have
    // been persisted.
    Terminal next(root.path(), root.path(), root / "settings", root / "credentials");
    next.app.InitPathsAndSettings();
    EXPECT_EQ(next.app.settings.option.Flag(kOptionOpenPageAtStart), atStart) << atStart << onExit;
    EXPECT_EQ(next.app.settings.option.Flag(kOptionSavePageOnExit), onExit) << atStart << onExit;
    // A sheet on the original terminal shows the stored values, so accept() also updated the
    // in-memory options.
    OptionsSheet again(*terminal, OptionsSheet::kSystemPage);
    EXPECT_EQ(again.openPageAtStartBox()->isChecked(), atStart);
    EXPECT_EQ(again.savePageOnExitBox()->isChecked(), onExit);
  }
}

// "选择主行情服务器:" has its control: choosing there selects the row, and OK
// makes it the current server.
TEST_F(OptionsSheetTest, MainServerIsChosenBesideItsLabel) {
  // Three servers saved, with "c" (index 2) current.
  SaveServers({{"a", "10.0.0.1", 1}, {"b", "10.0.0.2", 2}, {"c", "10.0.0.3", 3}}, 2);
  OptionsSheet sheet(*terminal, OptionsSheet::kNetworkPage);
  QComboBox* box = MainServerBox(sheet);
  ASSERT_NE(box, nullptr);
  QLabel* label = nullptr;
  for (QLabel* l : sheet.findChildren<QLabel*>())
    if (l->text() == "选择主行情服务器:") label = l;
  ASSERT_NE(label, nullptr);
  // The label's buddy is the combo box itself.
  EXPECT_EQ(label->buddy(), box);
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(0), "a  10.0.0.1");
  EXPECT_EQ(box->currentIndex(), 2);

  // Chosen from the box as a user does: the list follows.
  box->setFocus();
  // Up moves the box from index 2 to 1, and the table's selection follows to row 1.
  Key(box, Qt::Key_Up);
  EXPECT_EQ(box->currentIndex(), 1);
  ASSERT_FALSE(sheet.serverTable()->selectedItems().isEmpty());
  EXPECT_EQ(sheet.serverTable()->selectedItems()[0]->row(), 1);
  // And the box follows the list.
  sheet.serverTable()->selectRow(0);
  EXPECT_EQ(box->currentText(), "a  10.0.0.1");
  // Down moves the box from 0 to 1, so OK stores 1 as the current server.
  Key(box, Qt::Key_Down);
  sheet.accept();
  EXPECT_EQ(ReadBack().curServer, 1);
}

// Ports are 1..65535: a digit that would leave the range is refused as it is
// typed, and OK waits for a port.
TEST(ServerDialogTest, PortStaysInRange) {
  TestApp();
  const struct {
    const char* typed;
    const char* shown;
    bool ok;
  } cases[] = {{"99999", "9999", true}, {"65535", "65535", true}, {"65536", "6553", true},
               {"123456", "12345", true}, {"0", "0", false}, {"", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // A fresh dialog on an empty entry for each case.
    ServerDialog dlg(ServerEntry{});
    auto* port = dlg.findChild<QLineEdit*>("port");
    ASSERT_NE(port, nullptr);
    port->setFocus();
    Type(port, c.typed);
    EXPECT_EQ(port->text(), c.shown);
    ASSERT_NE(OkButton(dlg), nullptr);
    EXPECT_EQ(OkButton(dlg)->isEnabled(), c.ok);
    // On a refused case, accept() does not produce an Accepted result.
    dlg.accept();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.ok);
    auto* range = dlg.findChild<QLabel*>("portRange");
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->text(), "(1-65535)");
  }
  // The proxy port of the network page too.
  TempDir root;
  Terminal terminal(root.path(), root.path(), root / "settings", root / "credentials");
  terminal.app.InitPathsAndSettings();
  OptionsSheet sheet(terminal, OptionsSheet::kNetworkPage);
  // Checked so that the edit is enabled and takes the keys.
  sheet.useProxyBox()->setChecked(true);
  sheet.proxyPortEdit()->clear();
  // The same limit applies here: the fifth 9 is dropped.
  Type(sheet.proxyPortEdit(), "99999");
  EXPECT_EQ(sheet.proxyPortEdit()->text(), "9999");
}

TEST(ServerDialogTest, TakesInputAsTypedWithADigitsOnlyPort) {
  TestApp();
  ServerDialog dlg(ServerEntry{});
  // An empty entry gives the add title "添加服务器".
  EXPECT_EQ(dlg.windowTitle(), "添加服务器");
  auto* name = dlg.findChild<QLineEdit*>("name");
  auto* address = dlg.findChild<QLineEdit*>("address");
  auto* port = dlg.findChild<QLineEdit*>("port");
  ASSERT_TRUE(name && address && port);
  EXPECT_TRUE(port->text().isEmpty());
  // Inserted one character at a time: "a" and "-" are refused and the digits kept, leaving "80".
  for (QChar ch : QString("8a0-")) port->insert(QString(ch));  // typed one by one
  EXPECT_EQ(port->text(), "80");
  // entry() reads the port back as an int from the edit.
  EXPECT_EQ(dlg.entry().port, 80);

  // Nothing is checked: an empty name, 0.0.0.0 and port 0 are kept.
  port->setText("0");
  address->setText("0.0.0.0");
  // entry() returns the fields unchanged, with no check of name, address or port.
  const ServerEntry e = dlg.entry();
  EXPECT_EQ(e.name, "");
  EXPECT_EQ(e.address, "0.0.0.0");
  EXPECT_EQ(e.port, 0);

  name->setText("行情一");
  // The name is converted to GBK in entry().
  EXPECT_EQ(dlg.entry().name, Utf8ToGbk("行情一"));
  // An existing entry's GBK name is shown as text again, and port 0 is shown as "0".
  ServerDialog edit(ServerEntry{Utf8ToGbk("行情二"), "1.2.3.4", 0});
  EXPECT_EQ(edit.findChild<QLineEdit*>("name")->text(), "行情二");
  EXPECT_EQ(edit.findChild<QLineEdit*>("port")->text(), "0");
}

}  // namespace
}  // namespace hx::test
