#include "ui/chart_data_tip.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>

#include <algorithm>

#include "qt_app.h"

namespace hx {
namespace {

// Lets the tip's short timer run out. The deadline only stops a broken tip
// from hanging the test.
void WaitUntilShown(ChartDataTip& tip) {
  QElapsedTimer clock;
  clock.start();
  while (!tip.isVisible() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

const QString kText = QString::fromUtf8("2024/03/15\r\n开:  101.5\r\n高:  104.5\r\n低:  100.5\r\n收:  103.5\r\n量:  80\r\n仓:  1500");

TEST(ChartDataTipTest, AppearsNextToThePointerSizedToItsLinesAndHides) {
  test::TestApp();
  ChartDataTip tip;
  tip.ShowText(kText, QPoint(100, 100));
  EXPECT_FALSE(tip.isVisible());  // only after the short wait
  EXPECT_TRUE(tip.pending());
  WaitUntilShown(tip);
  ASSERT_TRUE(tip.isVisible());

  // Widest line + 4 + 4; seven lines of the font's height, 3 apart, + 2 + 2.
  const QFontMetrics metrics(ChartDataTip::TipFont());
  int widest = 0;
  for (const QString& line : kText.split("\r\n")) widest = std::max(widest, metrics.horizontalAdvance(line));
  EXPECT_EQ(tip.pos(), QPoint(110, 105));
  EXPECT_EQ(tip.size(), QSize(widest + 8, 7 * metrics.height() + 6 * 3 + 4));

  // The same text while shown changes nothing, not even the place.
  tip.ShowText(kText, QPoint(300, 300));
  EXPECT_TRUE(tip.isVisible());
  EXPECT_FALSE(tip.pending());
  EXPECT_EQ(tip.pos(), QPoint(110, 105));

  tip.HideTip();
  EXPECT_FALSE(tip.isVisible());

  // A new text waits again, and a key press hides the tip.
  tip.ShowText(QString::fromUtf8("指标\r\nMA5: 10.00"), QPoint(40, 60));
  EXPECT_FALSE(tip.isVisible());
  WaitUntilShown(tip);
  ASSERT_TRUE(tip.isVisible());
  EXPECT_EQ(tip.pos(), QPoint(50, 65));
  QEvent key(QEvent::KeyPress);
  tip.eventFilter(&tip, &key);
  EXPECT_FALSE(tip.isVisible());
}

TEST(ChartDataTipTest, PaintsTheTitleBandAndTheBody) {
  test::TestApp();
  ChartDataTip tip;
  tip.ShowText(kText, QPoint(100, 100));
  WaitUntilShown(tip);
  ASSERT_TRUE(tip.isVisible());
  const QImage image = tip.grab().toImage();
  ASSERT_EQ(image.size(), tip.size());
  const int h = image.height();
  const int separator = QFontMetrics(ChartDataTip::TipFont()).height() + 3;
  const QColor frame = tip.palette().color(QPalette::WindowText);
  // Left column clear of text: band above the separator, body below.
  EXPECT_EQ(image.pixelColor(1, 1), QColor(99, 138, 214));
  EXPECT_EQ(image.pixelColor(1, separator - 1), QColor(99, 138, 214));
  EXPECT_EQ(image.pixelColor(1, separator), frame);
  EXPECT_EQ(image.pixelColor(1, separator + 1), QColor(219, 246, 255));
  EXPECT_EQ(image.pixelColor(1, h - 2), QColor(219, 246, 255));
  EXPECT_EQ(image.pixelColor(0, h / 2), frame);
  // The title is drawn in yellow somewhere on the band.
  bool title = false;
  for (int y = 2; y < separator - 1 && !title; ++y)
    for (int x = 1; x < image.width() - 1 && !title; ++x) title = image.pixelColor(x, y) == QColor(250, 250, 20);
  EXPECT_TRUE(title);
  tip.HideTip();
}

}  // namespace
}  // namespace hx
