#pragma once
// The alert pop-up ("预警触发") without its window: the text, the caption
// and a countdown the window drives with a 1-second timer. UTF-8.
#include <string>
#include <string_view>

namespace hx {

class AlertPopupModel {
 public:
  static constexpr int kSeconds = 10;

  // An alert to show (names GBK). A hidden pop-up restarts first: shown,
  // countdown 10, timer running, the heading text; a shown one only gains
  // the line and keeps its countdown.
  void OnAlert(std::string_view conditionGbk, std::string_view codeGbk, std::string_view nameGbk);
  // One timer tick: the countdown goes down by one and the caption shows it;
  // at 0 the timer stops and the pop-up hides. False when nothing ran.
  bool Tick();
  // "关闭" (and "预警管理"): hides it and stops the timer.
  void Close();

  bool visible() const { return visible_; }
  bool timerRunning() const { return timerRunning_; }
  int countdown() const { return countdown_; }
  const std::string& text() const { return text_; }
  const std::string& caption() const { return caption_; }

 private:
  bool visible_ = false;
  bool timerRunning_ = false;
  int countdown_ = 0;
  std::string text_;
  std::string caption_ = "预警触发";
};

}  // namespace hx
