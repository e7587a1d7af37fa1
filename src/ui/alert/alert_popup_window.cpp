/*
 * A non-modal tool window that stays on top and mirrors AlertPopupModel. OnAlert passes each
 * record to the model, the one-second timer calls Tick, and "关闭" calls reject. Each of these then
 * calls Sync, which copies the caption and text, starts or stops the timer, and shows or hides the
 * window as the model requires. last_ holds the most recent instrument for "查看图形".
 */
#include "ui/alert/alert_popup_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "marketdata/instrument.h"

namespace hx {

AlertPopupWindow::AlertPopupWindow(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QString::fromStdString(model_.caption()));
  setModal(false);
  text_ = new QLabel(this);
  text_->setTextFormat(Qt::PlainText);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setMinimumSize(320, 90);
  text_->setWordWrap(true);
  close_ = new QPushButton("关闭", this);
  chart_ = new QPushButton("查看图形", this);
  manage_ = new QPushButton("预警管理", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(chart_);
  buttons->addWidget(manage_);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_, 1);
  layout->addLayout(buttons);

  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &AlertPopupWindow::Tick);
  connect(close_, &QPushButton::clicked, this, &AlertPopupWindow::reject);
  // Nothing happens if no record so far had an instrument or if openChart is not set.
  connect(chart_, &QPushButton::clicked, this, [this] {
    if (last_ && openChart) openChart(last_);
  });
  connect(manage_, &QPushButton::clicked, this, [this] {
    if (manage) manage();
    reject();
  });
}

void AlertPopupWindow::OnAlert(const CAlertRecord& record) {
  // This must be read before model_.OnAlert, because that call makes the model visible.
  const bool restarted = !model_.visible();
  const std::string name = record.instrument ? std::string(record.instrument->Name()) : std::string();
  model_.OnAlert(record.conditionName, record.code, name);
  // A record without an instrument leaves the previous instrument in place.
  if (record.instrument) last_ = record.instrument;
  Sync(restarted);
}

void AlertPopupWindow::Tick() {
  // Sync runs only when Tick reports a change.
  if (model_.Tick()) Sync(false);
}

// The model is closed first, so Sync finds it hidden and closes the window through QDialog::reject
// instead of this override.
void AlertPopupWindow::reject() {
  model_.Close();
  Sync(false);
}

void AlertPopupWindow::Sync(bool restarted) {
  setWindowTitle(QString::fromStdString(model_.caption()));
  text_->setText(QString::fromStdString(model_.text()).replace("\r\n", "\n"));
  // A restart counts its ten seconds from now.
  if (!model_.timerRunning())
    timer_->stop();
  else if (restarted || !timer_->isActive())
    timer_->start();
  if (model_.visible()) {
    if (!isVisible()) show();
    raise();
  } else if (isVisible()) {
    QDialog::reject();
  }
}

}  // namespace hx
