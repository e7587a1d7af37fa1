/*
 * Builds a tabbed options dialog: an appearance placeholder page, a system page with two
 * page-at-start and page-on-exit boxes, and a network page with a server table, add/edit/delete
 * buttons, a main-server combo box, connection boxes and a SOCKS5 proxy. All server edits go to
 * edit_, built from the terminal's server settings, and every change rebuilds both the table and
 * the combo box from it, so that a combo index always equals a table row. Only accept writes the
 * list back and applies the network page. CheckPorts keeps OK disabled while a used proxy has no
 * port in 1..65535, and ServerDialog edits one entry with the same port rule.
 */
#include "ui/options_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValidator>

#include "app/startup.h"
#include "base/gbk.h"

namespace hx {
namespace {

constexpr char kMainServer[] = "选择主行情服务器:";
constexpr char kPortRange[] = "(1-65535)";
constexpr int kTableWidth = 390;

// A TCP port: digits only, and a number past 65535 is refused as it is typed;
// an empty field or 0 is not yet a port.
class PortValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Typing is blocked as it happens: "70000" or a sixth character is Invalid and is never shown.
  // "" and "0" are Intermediate, so they may stand in the field but do not count as a port. The
  // unicode() test rejects non-ASCII characters that isDigit still counts as digits.
  State validate(QString& input, int&) const override {
    if (input.isEmpty()) return Intermediate;
    if (input.size() > 5) return Invalid;
    for (QChar c : input)
      if (!c.isDigit() || c.unicode() > '9') return Invalid;
    const int port = input.toInt();
    if (port > 65535) return Invalid;
    return port == 0 ? Intermediate : Acceptable;
  }
};

// This check decides whether OK is enabled and whether accept goes ahead. It fails on empty or
// non-numeric text, on 0, and on anything above 65535.
bool PortInRange(const QLineEdit* edit) {
  bool ok = false;
  const int port = edit->text().trimmed().toInt(&ok);
  return ok && port >= 1 && port <= 65535;
}

// The range beside a port field, red while the field holds no valid port.
QLabel* RangeLabel(QWidget* parent) {
  auto* label = new QLabel(kPortRange, parent);
  label->setObjectName("portRange");
  return label;
}

// An empty style sheet puts back the default text colour.
void ShowRange(QLabel* label, bool valid) {
  label->setStyleSheet(valid ? QString() : QString("QLabel { color: red; }"));
}

// Server names are stored as GBK and are converted to UTF-8 for display.
QString FromGbk(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

QWidget* PlaceholderPage(const QString& text, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* label = new QLabel(text, page);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  layout->addWidget(label);
  return page;
}

// The optional out-parameter hands back the OK button, so the caller can disable it while a port
// is invalid.
QDialogButtonBox* OkCancel(QDialog* dialog, QPushButton** ok = nullptr) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  box->button(QDialogButtonBox::Ok)->setText("确定");
  box->button(QDialogButtonBox::Cancel)->setText("取消");
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  if (ok) *ok = box->button(QDialogButtonBox::Ok);
  return box;
}

}  // namespace

OptionsSheet::OptionsSheet(Terminal& terminal, Page first, QWidget* parent)
    : QDialog(parent), terminal_(terminal), edit_(terminal.app.servers) {
  setWindowTitle("选项");
  const ServerSettings& s = terminal_.app.servers;

  tabs_ = new QTabWidget(this);
  tabs_->addTab(PlaceholderPage("外观设置将在以后的版本中提供。", tabs_), "外观设置");
  // The page options are here already; the other system parameters come later.
  auto* system = new QWidget(tabs_);
  auto* pages = new QGroupBox("页面", system);
  openPageAtStart_ = new QCheckBox("启动时调入默认页面", pages);
  savePageOnExit_ = new QCheckBox("退出时更新默认页面", pages);
  openPageAtStart_->setChecked(terminal_.app.settings.option.Flag(kOptionOpenPageAtStart));
  savePageOnExit_->setChecked(terminal_.app.settings.option.Flag(kOptionSavePageOnExit));
  auto* pagesLayout = new QVBoxLayout(pages);
  pagesLayout->addWidget(openPageAtStart_);
  pagesLayout->addWidget(savePageOnExit_);
  auto* systemLayout = new QVBoxLayout(system);
  systemLayout->addWidget(pages);
  auto* later = new QLabel("其余系统参数将在以后的版本中提供。", system);
  later->setWordWrap(true);
  systemLayout->addWidget(later);
  systemLayout->addStretch(1);
  tabs_->addTab(system, "系统参数");

  auto* network = new QWidget(tabs_);
  table_ = new QTableWidget(0, 3, network);
  table_->setObjectName("servers");
  table_->setHorizontalHeaderLabels({"名称  ", "IP地址", "端口号"});
  table_->horizontalHeaderItem(2)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->setMinimumWidth(kTableWidth);
  table_->setColumnWidth(0, kTableWidth / 2);
  table_->setColumnWidth(1, kTableWidth / 3);
  table_->horizontalHeader()->setStretchLastSection(true);

  auto* add = new QPushButton("添加", network);
  auto* edit = new QPushButton("修改", network);
  auto* remove = new QPushButton("删除", network);
  for (QPushButton* b : {add, edit, remove}) b->setAutoDefault(false);
  // The main server is chosen here or by selecting its row; OK makes it current.
  mainServer_ = new QComboBox(network);
  mainServer_->setObjectName("mainServer");
  auto* mainLabel = new QLabel(kMainServer, network);
  mainLabel->setBuddy(mainServer_);

  launchConn_ = new QCheckBox("启动时自动连接默认服务器", network);
  autoConn_ = new QCheckBox("断开时自动重连默认服务器", network);
  cycleConn_ = new QCheckBox("断开时自动循环连接服务器", network);
  // Stored and carried along, but they change no behaviour: not offered.
  autoConn_->setVisible(false);
  cycleConn_->setVisible(false);
  useProxy_ = new QCheckBox("通过SOCKS5代理服务器连接", network);
  proxyAddress_ = new QLineEdit(network);
  proxyAddress_->setObjectName("proxyAddress");
  proxyPort_ = new QLineEdit(network);
  proxyPort_->setObjectName("proxyPort");
  // The validator is parented to the field, which owns it.
  proxyPort_->setValidator(new PortValidator(proxyPort_));
  proxyPort_->setPlaceholderText(kPortRange);
  proxyPortRange_ = RangeLabel(network);

  launchConn_->setChecked(s.launchConn != 0);
  autoConn_->setChecked(s.autoConn != 0);
  cycleConn_->setChecked(s.cycleConn != 0);
  useProxy_->setChecked(s.useProxy != 0);
  proxyAddress_->setText(QString::fromStdString(s.proxyIp));
  proxyPort_->setText(QString::number(s.proxyPort));
  // The proxy fields are editable only while the proxy box is checked. The toggled handler below
  // keeps this in step and rechecks the port.
  proxyAddress_->setEnabled(s.useProxy != 0);
  proxyPort_->setEnabled(s.useProxy != 0);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(edit);
  buttons->addWidget(remove);
  buttons->addStretch();
  auto* proxy = new QGridLayout;
  proxy->addWidget(new QLabel("代理服务器地址：", network), 0, 0);
  proxy->addWidget(proxyAddress_, 0, 1);
  proxy->addWidget(new QLabel("代理服务器端口：", network), 1, 0);
  proxy->addWidget(proxyPort_, 1, 1);
  proxy->addWidget(proxyPortRange_, 1, 2);
  auto* main = new QHBoxLayout;
  main->addWidget(mainLabel);
  main->addWidget(mainServer_, 1);
  auto* page = new QVBoxLayout(network);
  page->addWidget(table_);
  page->addLayout(buttons);
  page->addLayout(main);
  page->addWidget(launchConn_);
  page->addWidget(autoConn_);
  page->addWidget(cycleConn_);
  page->addWidget(useProxy_);
  page->addLayout(proxy);
  tabs_->addTab(network, "网络设置");

  auto* top = new QVBoxLayout(this);
  top->addWidget(tabs_);
  top->addWidget(OkCancel(this, &ok_));

  // This selects the current server's row, or no row when there is none. RefillTable's closing
  // ShowSelection then points the combo box at the same row.
  RefillTable(s.CurrentServer() ? s.curServer : -1);
  if (table_->currentRow() >= 0) table_->scrollToItem(table_->item(table_->currentRow(), 0));

  connect(table_, &QTableWidget::itemSelectionChanged, this, &OptionsSheet::ShowSelection);
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { EditServerRow(); });
  connect(add, &QPushButton::clicked, this, &OptionsSheet::AddServerRow);
  connect(edit, &QPushButton::clicked, this, &OptionsSheet::EditServerRow);
  connect(remove, &QPushButton::clicked, this, &OptionsSheet::DeleteServerRow);
  // activated fires only on a user choice. Selecting the row emits itemSelectionChanged, which
  // runs ShowSelection; that blocks the combo box's signals, so the two widgets never feed back
  // into each other.
  connect(mainServer_, &QComboBox::activated, this, [this](int row) {
    if (row >= 0 && row < table_->rowCount()) table_->selectRow(row);
  });
  connect(useProxy_, &QCheckBox::toggled, this, [this](bool on) {
    proxyAddress_->setEnabled(on);
    proxyPort_->setEnabled(on);
    CheckPorts();
  });
  connect(proxyPort_, &QLineEdit::textChanged, this, &OptionsSheet::CheckPorts);
  // This sets the range label colour and the OK state for the values just loaded.
  CheckPorts();

  tabs_->setCurrentIndex(first);
}

// The rows are rebuilt from edit_.servers with table signals blocked, so clearing and selecting do
// not run ShowSelection halfway through. A selectRow outside 0..rowCount-1 leaves no current cell.
// The combo box is then refilled in the same order, and ShowSelection syncs it once at the end.
void OptionsSheet::RefillTable(int selectRow) {
  const QSignalBlocker quiet(table_);
  table_->clearSelection();
  table_->setRowCount(static_cast<int>(edit_.servers.size()));
  for (int row = 0; row < table_->rowCount(); ++row) {
    const ServerEntry& e = edit_.servers[static_cast<size_t>(row)];
    auto* port = new QTableWidgetItem(QString::number(e.port));
    port->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setItem(row, 0, new QTableWidgetItem(FromGbk(e.name)));
    table_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(e.address)));
    table_->setItem(row, 2, port);
  }
  if (selectRow >= 0 && selectRow < table_->rowCount())
    table_->selectRow(selectRow);
  else
    table_->setCurrentCell(-1, -1);
  const QSignalBlocker quietBox(mainServer_);
  mainServer_->clear();
  for (const ServerEntry& e : edit_.servers)
    mainServer_->addItem(FromGbk(e.name) + "  " + QString::fromStdString(e.address));
  ShowSelection();
}

void OptionsSheet::CheckPorts() {
  // The port matters only while the proxy is used. For example, an unchecked proxy box with an
  // empty port still leaves OK enabled.
  const bool valid = !useProxy_->isChecked() || PortInRange(proxyPort_);
  ShowRange(proxyPortRange_, valid);
  ok_->setEnabled(valid);
}

// The table allows a single selection, so the first range's top row is the selected row. The
// result is -1 when nothing is selected.
int OptionsSheet::SelectedRow() const {
  const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
  return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

void OptionsSheet::ShowSelection() {
  const QSignalBlocker quiet(mainServer_);
  mainServer_->setCurrentIndex(SelectedRow());
}

// When serverDialogHook is set it replaces the modal dialog. On cancel the entry is left as it was
// and false is returned.
bool OptionsSheet::AskServer(ServerEntry& entry) {
  if (serverDialogHook) return serverDialogHook(entry);
  ServerDialog dialog(entry, this);
  if (dialog.exec() != QDialog::Accepted) return false;
  entry = dialog.entry();
  return true;
}

// The earlier selection is kept, not the new row. If nothing was selected, keep is -1 and the
// rebuilt table has no selection.
void OptionsSheet::AddServerRow() {
  const int keep = SelectedRow();
  ServerEntry entry;
  if (AskServer(entry)) AddServer(edit_, entry);
  RefillTable(keep);
}

// The dialog works on a copy of the row. On cancel edit_ is unchanged, but the row is still
// rebuilt and stays selected.
void OptionsSheet::EditServerRow() {
  const int row = SelectedRow();
  if (row < 0) return;
  ServerEntry entry = edit_.servers[static_cast<size_t>(row)];
  if (AskServer(entry)) EditServer(edit_, row, entry);
  RefillTable(row);
  ShowSelection();
}

// Nothing happens without a selection. After deleting, the table is rebuilt and the combo box
// follows the new selection.
void OptionsSheet::DeleteServerRow() {
  const int row = SelectedRow();
  if (row < 0) return;
  DeleteServer(edit_, row);
  RefillTable();
  ShowSelection();
}

void OptionsSheet::accept() {
  // A used proxy needs a port; the field shows the range.
  if (useProxy_->isChecked() && !PortInRange(proxyPort_)) {
    CheckPorts();
    tabs_->setCurrentIndex(kNetworkPage);
    proxyPort_->setFocus();
    return;
  }
  // The raw widget values go to ApplyNetworkPage: the port stays as trimmed text, and the selected
  // table row is the main-server choice, -1 when none is selected.
  NetworkPage page;
  page.launchConn = launchConn_->isChecked();
  page.autoConn = autoConn_->isChecked();
  page.cycleConn = cycleConn_->isChecked();
  page.useProxy = useProxy_->isChecked();
  page.proxyAddress = proxyAddress_->text().trimmed().toStdString();
  page.proxyPortText = proxyPort_->text().trimmed().toStdString();
  page.selectedRow = SelectedRow();
  ServerSettings& s = terminal_.app.servers;
  // The edited list replaces the live one before the page is applied. A failure only warns, and
  // the dialog still closes.
  s.servers = edit_.servers;
  if (!ApplyNetworkPage(s, page))
    QMessageBox::warning(this, windowTitle(), "无法保存服务器设置 (Servers.ini)");
  // Start-up reads the one option, shutdown the other: each box sets the one it names.
  OptionBlock& o = terminal_.app.settings.option;
  // The two flags are stored as 1 or 0. Settings are written only when either flag differs from
  // its stored value, so OK with nothing changed writes no file. A failed write is reported with
  // the settings path.
  const float openAtStart = openPageAtStart_->isChecked() ? 1.0f : 0.0f;
  const float saveOnExit = savePageOnExit_->isChecked() ? 1.0f : 0.0f;
  if (o[kOptionOpenPageAtStart] != openAtStart || o[kOptionSavePageOnExit] != saveOnExit) {
    o[kOptionOpenPageAtStart] = openAtStart;
    o[kOptionSavePageOnExit] = saveOnExit;
    if (!terminal_.app.SaveAllSettings()) ReportFailedWrites(this, {terminal_.app.SettingsPath()}, true);
  }
  QDialog::accept();
}

ServerDialog::ServerDialog(const ServerEntry& entry, QWidget* parent) : QDialog(parent) {
  setWindowTitle("添加服务器");
  name_ = new QLineEdit(FromGbk(entry.name), this);
  name_->setObjectName("name");
  address_ = new QLineEdit(QString::fromStdString(entry.address), this);
  address_->setObjectName("address");
  // Adding opens with every field empty.
  const bool blank = entry.name.empty() && entry.address.empty() && entry.port == 0;
  port_ = new QLineEdit(blank ? QString() : QString::number(entry.port), this);
  port_->setObjectName("port");
  port_->setValidator(new PortValidator(port_));
  port_->setPlaceholderText(kPortRange);
  auto* range = RangeLabel(this);

  auto* form = new QGridLayout;
  form->addWidget(new QLabel("服务器名称：", this), 0, 0);
  form->addWidget(name_, 0, 1);
  form->addWidget(new QLabel("服务器地址：", this), 1, 0);
  form->addWidget(address_, 1, 1);
  form->addWidget(new QLabel("服务器端口：", this), 2, 0);
  form->addWidget(port_, 2, 1);
  form->addWidget(range, 2, 2);
  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addWidget(OkCancel(this, &ok_));
  // An empty field keeps the label in its normal colour but still disables OK. Typed text that is
  // out of range turns the label red.
  auto check = [this, range] {
    const bool valid = PortInRange(port_);
    ShowRange(range, valid || port_->text().isEmpty());
    ok_->setEnabled(valid);
  };
  connect(port_, &QLineEdit::textChanged, this, check);
  check();
}

// This refuses to close on any accept path while the port is out of range, not only through the OK
// button.
void ServerDialog::accept() {
  if (!PortInRange(port_)) return;
  QDialog::accept();
}

// The name goes back to GBK. accept has already ensured the port text parses to 1..65535.
ServerEntry ServerDialog::entry() const {
  return ServerEntry{Utf8ToGbk(name_->text().toStdString()), address_->text().toStdString(),
                     port_->text().toInt()};
}

}  // namespace hx
