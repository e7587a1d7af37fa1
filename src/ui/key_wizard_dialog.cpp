/*
 * Shows the keyboard wizard: an edit line over a list of matching entries, with the matching
 * itself done by WizardLists. Each change of the typed text is converted to GBK and passed to the
 * lists, and the list widget is then rebuilt from their shown entries, so a widget row is also an
 * index into them, which selected() relies on. The event filter takes arrow, page and Enter keys
 * from the edit line, so the focus stays on the typed text. RunKeyWizard builds the sources from
 * the terminal, places and runs the box, and opens page entries itself.
 */
#include "ui/key_wizard_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "base/gbk.h"
#include "ui/terminal.h"

namespace hx {

namespace {
constexpr int kMaxTyped = 20;
// Rows moved by PageUp and PageDown.
constexpr int kPageStep = 8;
}  // namespace

KeyWizardDialog::KeyWizardDialog(QChar first, int flags, WizardSources sources, QWidget* parent)
    : QDialog(parent), lists_(flags, std::move(sources)) {
  setWindowTitle("键盘精灵");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  edit_ = new QLineEdit(this);
  edit_->setMaxLength(kMaxTyped);
  list_ = new QListWidget(this);
  list_->setUniformItemSizes(true);
  // The list never takes the focus, so every key goes to the edit line and through the event
  // filter.
  list_->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(edit_);
  layout->addWidget(list_);
  resize(260, 280);
  // Installed before the text is set and the focus given, so the first focus-in already passes
  // through the filter.
  edit_->installEventFilter(this);
  connect(edit_, &QLineEdit::textChanged, this, &KeyWizardDialog::TextChanged);
  // A click chooses the line; a double-click chooses and closes.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
  // This emits textChanged, so the list is already filled before the dialog is shown.
  edit_->setText(QString(first));
  edit_->setFocus();
}

void KeyWizardDialog::TextChanged(const QString& text) {
  lists_.TextChanged(Utf8ToGbk(text.toStdString()));
  // Updates stay off while the rows are rebuilt and are turned back on once they are all in place.
  list_->setUpdatesEnabled(false);
  list_->clear();
  for (size_t i = 0; i < lists_.shownCount(); ++i) {
    const WizardEntry& e = lists_.Shown(i);
    auto* item = new QListWidgetItem(QString::fromStdString(GbkToUtf8(e.text)), list_);
    item->setForeground(QColor::fromRgb(e.rgb));
  }
  // The first row becomes current, so Enter takes the best match at once.
  if (list_->count() > 0) list_->setCurrentRow(0);
  list_->setUpdatesEnabled(true);
}

void KeyWizardDialog::Move(int step) {
  const int n = list_->count();
  if (n == 0) return;
  list_->setCurrentRow(std::clamp(list_->currentRow() + step, 0, n - 1));
}

bool KeyWizardDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusIn) {
    // A dialog gives its first field the focus as by Tab, which selects all;
    // the typed character must stay so that the next key adds to it.
    static_cast<QObject*>(edit_)->event(event);
    edit_->deselect();
    edit_->end(false);
    return true;
  }
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Up: Move(-1); return true;
      case Qt::Key_Down: Move(1); return true;
      case Qt::Key_PageUp: Move(-kPageStep); return true;
      case Qt::Key_PageDown: Move(kPageStep); return true;
      case Qt::Key_Return: case Qt::Key_Enter: accept(); return true;
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

std::optional<WizardEntry> KeyWizardDialog::selected() const {
  const int row = list_->currentRow();
  // No current row (-1), or a row past the shown entries, gives nothing.
  if (row < 0 || static_cast<size_t>(row) >= lists_.shownCount()) return std::nullopt;
  return lists_.Shown(static_cast<size_t>(row));
}

QRect KeyWizardPlacement(QSize size, QPoint anchor, const QRect& screen) {
  // Example: a 260x280 box at anchor (1000, 800) gets top-left (741, 521), so its right and bottom
  // are exactly 1000 and 800. An invalid screen rect skips the clamping.
  QRect r(QPoint(anchor.x() - size.width() + 1, anchor.y() - size.height() + 1), size);
  if (screen.isValid()) {
    // Right and bottom first, so that a box larger than the screen keeps
    // its top-left corner (its title and edit line) visible.
    if (r.right() > screen.right()) r.moveRight(screen.right());
    if (r.bottom() > screen.bottom()) r.moveBottom(screen.bottom());
    if (r.left() < screen.left()) r.moveLeft(screen.left());
    if (r.top() < screen.top()) r.moveTop(screen.top());
  }
  return r;
}

QChar KeyWizardChar(int key, const QString& text) {
  // A single printable ASCII character in the event's text is taken as it stands.
  if (text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() < 0x7F) return text[0];
  // Qt's codes for digit and letter keys equal their ASCII upper-case codes, so digits map
  // directly and letters are lowered; e.g. Key_B gives 'b'.
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return QChar(static_cast<char16_t>(key));
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return QChar(static_cast<char16_t>(key - Qt::Key_A + 'a'));
  if (key == Qt::Key_Period && text.isEmpty()) return QChar('.');
  // A null QChar for every other key.
  return {};
}

std::optional<WizardEntry> RunKeyWizard(Terminal& terminal, QChar first, int flags, std::optional<QPoint> anchor,
                                        QWidget* parent) {
  // Non-ASCII characters, and characters that do not open the wizard, return at once without
  // showing a dialog.
  if (first.unicode() >= 0x80 || !OpensKeyWizard(static_cast<char>(first.unicode()))) return std::nullopt;
  WizardSources sources;
  InstrumentStore* store = terminal.app.store.get();
  sources.store = store;
  if (store) {
    // The cached index is rebuilt only when it is missing or no longer covers the current store.
    if (!terminal.wizardIndex || !terminal.wizardIndex->Covers(*store))
      terminal.wizardIndex = std::make_unique<WizardIndex>(*store);
    sources.index = terminal.wizardIndex.get();
  }
  sources.formulas = &terminal.app.formulas;
  // Pages are offered only where they can be opened.
  if (terminal.openPage) {
    flags |= kWizardPages;
    sources.pages = ListPageFiles(terminal.app.paths.userDir);
  } else {
    flags &= ~kWizardPages;
  }

  KeyWizardDialog dialog(first, flags, std::move(sources), parent);
  // With neither an anchor nor a parent, the anchor stays at (0, 0) and the placement pushes the
  // box onto the screen.
  QPoint at;
  if (anchor) {
    at = *anchor;
  } else if (parent) {
    const QWidget* top = parent->window();
    at = top->mapToGlobal(QPoint(top->width() - 1, top->height() - 1));
  }
  dialog.adjustSize();
  // The box is kept at least 260x280 after adjustSize.
  dialog.resize(std::max(dialog.width(), 260), std::max(dialog.height(), 280));
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect placed = KeyWizardPlacement(dialog.size(), at, screen ? screen->availableGeometry() : QRect());
  dialog.move(placed.topLeft());

  int result = QDialog::Rejected;
  // A hook on the terminal runs the dialog instead of exec; the result is whatever the hook left
  // in it.
  if (terminal.keyWizardHook) {
    terminal.keyWizardHook(dialog);
    result = dialog.result();
  } else {
    result = dialog.exec();
  }
  if (result != QDialog::Accepted) return std::nullopt;
  std::optional<WizardEntry> chosen = dialog.selected();
  // Page entries are opened here, by path under the user directory, so the caller gets nothing for
  // them.
  if (chosen && chosen->kind == kWizardKindPage) {
    terminal.openPage(QString::fromStdString(terminal.app.paths.userDir + chosen->page));
    return std::nullopt;
  }
  return chosen;
}

}  // namespace hx
