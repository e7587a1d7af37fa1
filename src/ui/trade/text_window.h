#pragma once
// A read-only text (a test report) in a window of its own.
#include <QDialog>
#include <functional>

class QPlainTextEdit;

namespace hx {

class TextWindow : public QDialog {
  Q_OBJECT
 public:
  TextWindow(const QString& title, const QString& text, QWidget* parent = nullptr);
  QString text() const;

 private:
  QPlainTextEdit* edit_ = nullptr;
};

// A new modeless TextWindow, deleted when closed.
TextWindow* ShowTextWindow(QWidget* parent, const QString& title, const QString& text);

// Puts the text on the clipboard; false (after the message "打开剪贴板失败")
// when the clipboard did not take it. `message` replaces the box (tests).
bool CopyToClipboard(QWidget* parent, const QString& text,
                     const std::function<void(const QString&)>& message = {});

}  // namespace hx
