#pragma once
// The chart's data-tip window: a small frameless pop-up that shows a tip
// text a moment after it is asked for, next to the pointer, without taking
// the focus from the chart.
#include <QFont>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "chart/chart_tips.h"

namespace hx {

class ChartDataTip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDelayMs = 10;

  explicit ChartDataTip(QWidget* parent = nullptr);
  ~ChartDataTip() override;

  // Lines separated by "\r\n"; the first one is the title. The tip appears
  // after kDelayMs; a new text starts the wait again, the same text while
  // shown changes nothing, an empty text hides the tip.
  void ShowText(const QString& text, const QPoint& globalPointer);
  void HideTip();

  const QString& text() const { return text_; }
  bool pending() const { return timer_.isActive(); }
  const TipGeometry& geometry() const { return geometry_; }
  // 楷体 where installed, else the system's CJK font; 13 pixels.
  static QFont TipFont();

  // Keys, button presses and losing the application hide the tip.
  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Appear();

  QTimer timer_;
  QString text_;
  QStringList lines_;
  QPoint pointer_;
  QFont font_;
  TipGeometry geometry_;
  bool filtering_ = false;
};

}  // namespace hx
