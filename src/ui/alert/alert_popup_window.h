#pragma once
// "预警触发": the small window an alert pops up, closing itself after ten
// seconds; the countdown and texts are the core's AlertPopupModel.
#include <QDialog>
#include <functional>

#include "analysis/alert.h"
#include "analysis/alert_popup.h"

class QLabel;
class QPushButton;
class QTimer;

namespace hx {

class AlertPopupWindow : public QDialog {
  Q_OBJECT
 public:
  explicit AlertPopupWindow(QWidget* parent = nullptr);

  // A record with the pop-up flag: shown (restarted when hidden) with its line.
  void OnAlert(const CAlertRecord& record);
  // One second of the countdown (the timer's work).
  void Tick();
  // "关闭".
  void reject() override;

  // "查看图形" and "预警管理" (which closes the pop-up after it).
  std::function<void(InstrumentInfo* inst)> openChart;
  std::function<void()> manage;

  const AlertPopupModel& model() const { return model_; }
  QTimer* timer() const { return timer_; }
  QLabel* textLabel() const { return text_; }
  QPushButton* closeButton() const { return close_; }
  QPushButton* chartButton() const { return chart_; }
  QPushButton* manageButton() const { return manage_; }
  InstrumentInfo* lastInstrument() const { return last_; }

 private:
  // The window follows the model: caption, text, shown, timer.
  void Sync(bool restarted);

  AlertPopupModel model_;
  QTimer* timer_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* chart_ = nullptr;
  QPushButton* manage_ = nullptr;
  InstrumentInfo* last_ = nullptr;
};

}  // namespace hx
