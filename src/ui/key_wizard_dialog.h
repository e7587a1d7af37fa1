#pragma once
// "键盘精灵": the small box that opens when the user starts typing in a list
// or a chart; an edit line over the candidate list (src/app/key_wizard).
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <optional>

#include "app/key_wizard.h"

class QLineEdit;
class QListWidget;

namespace hx {

class Terminal;

class KeyWizardDialog : public QDialog {
  Q_OBJECT
 public:
  // `first` is already in the edit line.
  KeyWizardDialog(QChar first, int flags, WizardSources sources, QWidget* parent = nullptr);

  QLineEdit* edit() const { return edit_; }
  QListWidget* list() const { return list_; }
  const WizardLists& lists() const { return lists_; }
  // The selected entry; nothing when the list is empty.
  std::optional<WizardEntry> selected() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TextChanged(const QString& text);
  void Move(int step);

  WizardLists lists_;
  QLineEdit* edit_ = nullptr;
  QListWidget* list_ = nullptr;
};

// Where a box of `size` goes: its bottom-right corner at `anchor`, moved
// back onto `screen` where it would leave it.
QRect KeyWizardPlacement(QSize size, QPoint anchor, const QRect& screen);

// The character a key press types, for the wizard: the event's text, or
// (with Ctrl, which types none) the letter or digit of the key.
QChar KeyWizardChar(int key, const QString& text);

// The wizard opened by `first` (a letter, digit or "."; anything else gives
// nothing at once), placed at `anchor` (screen coordinates; none: the
// bottom-right corner of the parent's top-level window). A page entry is
// opened through the terminal's page opening and gives nothing; any other
// chosen entry is returned. Page files are offered only when the terminal
// can open them.
std::optional<WizardEntry> RunKeyWizard(Terminal& terminal, QChar first, int flags, std::optional<QPoint> anchor,
                                        QWidget* parent);

}  // namespace hx
