/*
 * Checks that QtCanvas draws onto QImages as the chart code expects. Colour values put red in the
 * low byte, and a GBK font face with a negative height becomes a pixel size. A line includes both
 * of its end points, a rectangle covers left to right minus one, a clip confines drawing until it
 * is reset, and right-aligned text ends just before its anchor. The last test paints a whole
 * ChartView from a seeded series and checks pixels at places taken from its own layout. Each test
 * draws inside a scope so the QPainter has ended before any pixel is read.
 */
#include "ui/qt_canvas.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "chart/chart_view.h"
#include "qt_app.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

// Colours in the canvas's order, with red in the low byte.
constexpr Colour kWhite = 0xFFFFFF, kRed = 0x0000FF, kBlue = 0xFF0000;

// A white RGB32 image, so anything drawn differs from the background.
QImage Blank(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

bool Is(const QImage& image, int x, int y, Colour c) { return image.pixelColor(x, y) == ToQColor(c); }

TEST(QtCanvasTest, ColourIsReadAsBgr) {
  // 0x00332211: the low byte 0x11 becomes red and 0x33 becomes blue.
  EXPECT_EQ(ToQColor(0x00332211), QColor(0x11, 0x22, 0x33));
}

TEST(QtCanvasTest, FontFromGbkFaceAndNegativeHeight) {
  FontDesc desc;
  desc.faceName = "\xCB\xCE\xCC\xE5";  // 宋体
  desc.height = -15;
  desc.weight = 700;
  const QFont font = ToQFont(desc);
  EXPECT_EQ(font.family(), QString::fromUtf8("宋体"));
  // Height -15 becomes a pixel size of 15.
  EXPECT_EQ(font.pixelSize(), 15);
  // Weight 700 maps to QFont::Bold.
  EXPECT_EQ(font.weight(), QFont::Bold);
}

TEST(QtCanvasTest, LineDrawsBothEndPoints) {
  test::TestApp();
  QImage image = Blank(40, 40);
  {
    // Scoped so that the painter ends before the pixels are read.
    QPainter painter(&image);
    QtCanvas canvas(painter);
    canvas.SetPen(kRed, 1, PenStyle::kSolid);
    canvas.Line({5, 10}, {30, 10});
    canvas.Line({20, 2}, {20, 6});
  }
  EXPECT_TRUE(Is(image, 5, 10, kRed));
  EXPECT_TRUE(Is(image, 30, 10, kRed));
  // From (5,10) to (30,10): both ends are drawn, and columns 4 and 31 stay white; the vertical
  // line likewise covers rows 2 to 6.
  EXPECT_TRUE(Is(image, 31, 10, kWhite));
  EXPECT_TRUE(Is(image, 4, 10, kWhite));
  EXPECT_TRUE(Is(image, 20, 2, kRed));
  EXPECT_TRUE(Is(image, 20, 6, kRed));
  EXPECT_TRUE(Is(image, 20, 7, kWhite));
}

TEST(QtCanvasTest, RectanglesCoverLeftToRightMinusOne) {
  test::TestApp();
  QImage image = Blank(40, 40);
  {
    QPainter painter(&image);
    QtCanvas canvas(painter);
    // {2, 3, 12, 8} fills x 2 to 11 and y 3 to 7.
    canvas.FillRect({2, 3, 12, 8}, kBlue);
    canvas.SetPen(kRed, 1, PenStyle::kSolid);
    canvas.SetBrush(kBlue);
    // {20, 20, 30, 25}: the pen outlines columns 20 and 29 and rows 20 and 24, with the brush
    // inside.
    canvas.Rectangle({20, 20, 30, 25});
  }
  EXPECT_TRUE(Is(image, 2, 3, kBlue));
  EXPECT_TRUE(Is(image, 11, 7, kBlue));
  EXPECT_TRUE(Is(image, 12, 7, kWhite));
  EXPECT_TRUE(Is(image, 11, 8, kWhite));
  EXPECT_TRUE(Is(image, 1, 3, kWhite));
  // Outline on the first and last pixel rows and columns, brush inside.
  EXPECT_TRUE(Is(image, 20, 20, kRed));
  EXPECT_TRUE(Is(image, 29, 24, kRed));
  EXPECT_TRUE(Is(image, 30, 24, kWhite));
  EXPECT_TRUE(Is(image, 29, 25, kWhite));
  EXPECT_TRUE(Is(image, 25, 22, kBlue));
}

TEST(QtCanvasTest, ClipKeepsALineInside) {
  test::TestApp();
  QImage image = Blank(40, 40);
  {
    QPainter painter(&image);
    QtCanvas canvas(painter);
    // {10, 0, 20, 40} keeps x 10 to 19, so the line at y 5 shows only there.
    canvas.SetClip({10, 0, 20, 40});
    canvas.SetPen(kRed, 1, PenStyle::kSolid);
    canvas.Line({0, 5}, {39, 5});
    // After the reset, the second line spans the full 0 to 39.
    canvas.ResetClip();
    canvas.Line({0, 30}, {39, 30});
  }
  EXPECT_TRUE(Is(image, 9, 5, kWhite));
  EXPECT_TRUE(Is(image, 10, 5, kRed));
  EXPECT_TRUE(Is(image, 19, 5, kRed));
  EXPECT_TRUE(Is(image, 20, 5, kWhite));
  EXPECT_TRUE(Is(image, 0, 30, kRed));
  EXPECT_TRUE(Is(image, 39, 30, kRed));
}

// Columns holding any pixel that is not white.
std::pair<int, int> InkColumns(const QImage& image) {
  // Starting at width and -1 means an image with no ink returns right = -1.
  int left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) != QColor(Qt::white)) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  return {left, right};
}

TEST(QtCanvasTest, RightAlignedTextEndsAtTheAnchor) {
  test::TestApp();
  QImage image = Blank(200, 40);
  FontDesc font;
  font.height = -14;
  TextSize size;
  {
    QPainter painter(&image);
    QtCanvas canvas(painter);
    canvas.SetFont(font);
    canvas.SetTextColour(0);
    // Measured before drawing, with the same font.
    size = canvas.MeasureText("8888");
    canvas.Text({150, 20}, "8888", kAlignRight | kAlignVCenter);
  }
  ASSERT_GT(size.width, 0);
  const auto [left, right] = InkColumns(image);
  ASSERT_GE(right, 0);
  // The ink ends before x 150 and no more than 4 px short of it, and starts within a few pixels of
  // 150 minus the measured width.
  EXPECT_LT(right, 150);
  EXPECT_GE(right, 150 - 4);
  EXPECT_GE(left, 150 - size.width - 1);
  EXPECT_LE(left, 150 - size.width + 4);
}

// 200 day bars of a random walk from a fixed start, so the picture never changes.
KLineSeries DaySeries() {
  KLineSeries s(kPeriodDay, 200);
  uint32_t state = 12345;
  const auto next = [&] {
    // A linear congruential step from a fixed seed, so the series is the same on every run.
    state = state * 1103515245u + 12345u;
    // Bits 8 to 23 of the state, scaled to 0..1.
    return static_cast<double>((state >> 8) & 0xFFFF) / 65535.0;  // 0..1
  };
  std::tm day{};
  day.tm_year = 123;
  day.tm_mon = 0;
  day.tm_mday = 3;
  day.tm_hour = 12;
  double close = 3500;
  for (int i = 0; i < 200; ++i) {
    std::tm t = day;
    // Two days are skipped after every five bars: i = 4 gives +4 days and i = 5 gives +7.
    t.tm_mday += i + 2 * (i / 5);  // five trading days a week
    KLineRecord r;
    // mktime normalises the overflowing tm_mday into later months.
    r.time = static_cast<int32_t>(std::mktime(&t));
    // The open lies within ±10 of the previous close, the close moves by up to ±40, and high and
    // low reach up to 30 beyond the body.
    r.open = static_cast<float>(close + (next() - 0.5) * 20);
    close = close + (next() - 0.5) * 80;
    r.close = static_cast<float>(close);
    r.high = static_cast<float>(std::max<double>(r.open, r.close) + next() * 30);
    r.low = static_cast<float>(std::min<double>(r.open, r.close) - next() * 30);
    r.volume = static_cast<float>(1000 + next() * 5000);
    s.Append(r);
  }
  return s;
}

TEST(QtCanvasTest, ChartViewPicture) {
  test::TestApp();
  RegistrySettings settings;
  ChartView view(settings);
  const KLineSeries series = DaySeries();
  view.SetInstrument("沪铜2405", 0);
  char last[32];
  std::snprintf(last, sizeof last, "%.0f", series.Last().close);
  // The quote takes the up colour if the last close is at least bar 198's close, otherwise the
  // down colour.
  view.SetQuote(TitleQuote{last, settings.Color(series.Last().close >= series.bars[198].close ? kColorListUp : kColorListDown)});
  view.SetSeries(series);

  QImage image(1000, 600, QImage::Format_RGB32);
  // Magenta is not used by the chart, so any pixel left unpainted shows up.
  image.fill(Qt::magenta);  // anything left unpainted shows
  {
    QPainter painter(&image);
    QtCanvas canvas(painter);
    // Metrics are measured through the same canvas and settings before Layout, and Paint comes
    // after.
    view.Layout({0, 0, 1000, 600}, ChartView::MeasureMetrics(canvas, settings));
    view.Paint(canvas);
  }
  const PaneLayout& main = view.paneLayouts()[0];
  const Colour back = settings.Color(kColorChartBack);
  // The frame's corner, the background just inside it.
  EXPECT_TRUE(Is(image, 0, 0, settings.Color(kColorAxisLine)));
  EXPECT_TRUE(Is(image, 999, 599, settings.Color(kColorAxisLine)));
  EXPECT_TRUE(Is(image, main.title.right - 1, main.title.bottom - 1, back) ||
              Is(image, main.title.right - 1, main.title.top, back));
  EXPECT_TRUE(Is(image, main.timeAxis.right - 2, main.timeAxis.bottom - 1, settings.Color(kColorHighlightBack)));

  // Between two grid lines in the empty slots right of the newest bar: background.
  const ChartAxis& value = view.valueAxis(0);
  ASSERT_GE(value.ticks().size(), 2u);
  // A y halfway between the first two tick lines, so it falls on no grid line.
  const int yGap = (value.ValueToY(value.ticks()[0]) + value.ValueToY(value.ticks()[1])) / 2;
  EXPECT_TRUE(Is(image, main.plot.right - 3, yGap, back));

  // A candle body with a few pixels of height in the middle of the view.
  const ChartAxis& time = view.timeAxis();
  const int w = time.HalfBodyWidth();
  ASSERT_GE(w, 1);
  int checked = 0;
  // Bars 100 to 159, stopping after four; bodies under 6 px tall are skipped so the midpoint y
  // lies well inside the body.
  for (int i = 100; i < 160 && checked < 4; ++i) {
    const KLineRecord& b = series.bars[static_cast<size_t>(i)];
    const int yo = value.ValueToY(b.open), yc = value.ValueToY(b.close);
    if (std::abs(yo - yc) < 6) continue;
    const bool rising = b.close > b.open;
    const int x = time.BarToX(i), y = (yo + yc) / 2;
    SCOPED_TRACE(i);
    // Both body edges, at x ± w, are drawn in the up or down colour.
    EXPECT_TRUE(Is(image, x - w, y, settings.Color(rising ? kColorUpBar : kColorDownBar)));
    EXPECT_TRUE(Is(image, x + w, y, settings.Color(rising ? kColorUpBar : kColorDownBar)));
    // Rising bodies are hollow, falling ones filled.
    if (w >= 2) {
      // One pixel inside the left edge is background for a rising bar and the down colour for a
      // falling one; checked only when w is at least 2.
      EXPECT_TRUE(Is(image, x - w + 1, y, rising ? back : settings.Color(kColorDownBar)));
    }
    ++checked;
  }
  // At least one body tall enough must have been found among those bars.
  EXPECT_GT(checked, 0);

  test::TempDir dir;
  // The picture is always saved to a temporary directory, and also copied when HX_CHART_VIEW_PNG
  // names a path.
  EXPECT_TRUE(image.save(QString::fromStdString(dir / "chart_view.png")));
  if (const char* copy = std::getenv("HX_CHART_VIEW_PNG")) image.save(QString::fromUtf8(copy));
}

}  // namespace
}  // namespace hx
