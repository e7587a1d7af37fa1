/*
 * Keeps the alert pop-up's state without a window. OnAlert appends a UTF-8 line and, if the pop-up
 * is hidden, shows it with a fresh 10-second countdown; Tick lowers the countdown each second
 * until it reaches zero, and Close hides the pop-up.
 */
#include "analysis/alert_popup.h"

#include "base/gbk.h"

namespace hx {

void AlertPopupModel::OnAlert(std::string_view conditionGbk, std::string_view codeGbk, std::string_view nameGbk) {
  if (!visible_) {
    visible_ = true;
    timerRunning_ = true;
    countdown_ = kSeconds;
    text_ = "   预警条件触发！\r\n";
    caption_ = "预警触发";
  }
  text_ += "\r\n  预警：" + GbkToUtf8(conditionGbk) + " 品种：" + GbkToUtf8(codeGbk) + " " + GbkToUtf8(nameGbk) + "　";
}

bool AlertPopupModel::Tick() {
  if (!timerRunning_) return false;
  --countdown_;
  caption_ = "预警触发(" + std::to_string(countdown_) + "秒后消失)";
  if (countdown_ <= 0) Close();
  return true;
}

void AlertPopupModel::Close() {
  visible_ = false;
  timerRunning_ = false;
}

}  // namespace hx
