/*
 * Shows a text read-only in a modeless dialog and puts text on the clipboard. The constructor
 * changes CRLF to LF only in the shown copy, while the copy button sends the text exactly as it
 * was passed in. ShowTextWindow makes the window delete itself when closed. CopyToClipboard checks
 * success by reading the clipboard back, and reports a failure through the hook or a warning box.
 */
#include "ui/trade/text_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace hx {

TextWindow::TextWindow(const QString& title, const QString& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle(title);
  edit_ = new QPlainTextEdit;
  edit_->setReadOnly(true);
  // The report lines up its columns with tabs; a fixed font keeps them straight.
  edit_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Only the shown copy loses its carriage returns; the copy lambda captures the unchanged text,
  // so the clipboard gets the original line ends.
  QString shown = text;
  shown.replace("\r\n", "\n");
  edit_->setPlainText(shown);
  auto* buttons = new QDialogButtonBox;
  QPushButton* copy = buttons->addButton("拷贝", QDialogButtonBox::ActionRole);
  buttons->addButton("关闭", QDialogButtonBox::RejectRole);
  connect(copy, &QPushButton::clicked, this, [this, text] { CopyToClipboard(this, text); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  resize(760, 560);
}

QString TextWindow::text() const { return edit_->toPlainText(); }

TextWindow* ShowTextWindow(QWidget* parent, const QString& title, const QString& text) {
  auto* w = new TextWindow(title, text, parent);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->show();
  return w;
}

bool CopyToClipboard(QWidget* parent, const QString& text, const std::function<void(const QString&)>& message) {
  QClipboard* clipboard = QApplication::clipboard();
  if (clipboard) clipboard->setText(text);
  // Reading the text back is the success test: a missing clipboard and a clipboard that did not
  // keep the text both fall through to the failure message.
  if (clipboard && clipboard->text() == text) return true;
  const QString failed = "打开剪贴板失败";
  if (message)
    message(failed);
  else
    QMessageBox::warning(parent, QString(), failed);
  return false;
}

}  // namespace hx
