// Saving the chart picture: the 16-colour BMP as Qt reads it back, the PNG
// alternative, and the size checks of "保存图形设置".
#include "ui/save_chart_dialog.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QSpinBox>
#include <filesystem>
#include <string>

#include "qt_app.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Reads `size` bytes at `offset` as an unsigned little-endian number, building it from the highest
// byte down. For example, bytes 3C 00 at offset 18 give 0x003C = 60. Each byte is cast to uint8_t
// first, so a byte of 0x80 or above in the std::string's signed char is not sign-extended.
uint32_t Le(const std::string& bytes, size_t offset, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  return v;
}

// An RGB32 image of one solid colour, used both as a capture and as a known-good input for the
// failure cases.
QImage Filled(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

class SaveChartDialogTest : public testing::Test {
 protected:
  void SetUp() override { TestApp(); }
  TempDir dir;
};

TEST_F(SaveChartDialogTest, BmpIsFourBitsAndReadsBackInPaletteColours) {
  // Quadrants: red, 200-grey (-> silver) on top; 100-grey (-> grey 128), a
  // dark blue (-> blue) below. The size asked for is the captured one.
  QImage captured = Filled(60, 50, QColor(255, 0, 0));
  // Paints the quadrants over the red fill: the top-right gets 200-grey, and the whole bottom half
  // is split at x = 30 into 100-grey and dark blue.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) {
      if (y < 25 && x >= 30) captured.setPixelColor(x, y, QColor(200, 200, 200));
      if (y >= 25) captured.setPixelColor(x, y, x < 30 ? QColor(100, 100, 100) : QColor(10, 10, 200));
    }
  const std::string path = dir / "IF2406.bmp";
  QString error;
  // The asked size equals the capture's 60x50, so no scaling is involved and each quadrant's
  // colour can be read back at its corner pixel.
  ASSERT_TRUE(SaveChartDialog::SaveChartImage(captured, QString::fromStdString(path), 60, 50, &error))
      << error.toStdString();

  const std::string bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 54u);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  // The standard BMP header fields: the file size at offset 2 must equal the whole file, and the
  // width and height are at 18 and 22.
  EXPECT_EQ(Le(bytes, 2, 4), bytes.size());
  EXPECT_EQ(Le(bytes, 18, 4), 60u);
  EXPECT_EQ(Le(bytes, 22, 4), 50u);
  // Bits per pixel at offset 28 is 4, and the colours-used count at 46 is 16, so the file is a
  // 16-entry palette image.
  EXPECT_EQ(Le(bytes, 28, 2), 4u);
  EXPECT_EQ(Le(bytes, 46, 4), 16u);

  const QImage back(QString::fromStdString(path));
  ASSERT_EQ(back.size(), QSize(60, 50));
  EXPECT_EQ(back.pixelColor(0, 0), QColor(255, 0, 0));
  // Corner pixels, one per quadrant. They show each input colour mapped to a palette entry, not
  // kept as written.
  EXPECT_EQ(back.pixelColor(59, 0), QColor(192, 192, 192));
  EXPECT_EQ(back.pixelColor(0, 49), QColor(128, 128, 128));
  EXPECT_EQ(back.pixelColor(59, 49), QColor(0, 0, 255));
}

TEST_F(SaveChartDialogTest, CaptureIsScaledToTheSizeAskedFor) {
  // The top half (rows 0–49) is red and the bottom half is green, so the direction of the scaling
  // can be checked.
  QImage captured = Filled(120, 100, QColor(255, 0, 0));
  for (int y = 50; y < 100; ++y)
    for (int x = 0; x < 120; ++x) captured.setPixelColor(x, y, QColor(0, 255, 0));
  // The extension is in upper case. The header checks below show it is still written as BMP.
  const std::string path = dir / "scaled.BMP";
  QString error;
  ASSERT_TRUE(SaveChartDialog::SaveChartImage(captured, QString::fromStdString(path), 60, 80, &error))
      << error.toStdString();
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(Le(bytes, 18, 4), 60u);
  EXPECT_EQ(Le(bytes, 22, 4), 80u);
  const QImage back(QString::fromStdString(path));
  ASSERT_EQ(back.size(), QSize(60, 80));
  // 100 rows become 80, so the red half maps to roughly rows 0–39 and the green half to rows
  // 40–79. Rows 5 and 75 sit well inside each half, away from any blended boundary row.
  EXPECT_EQ(back.pixelColor(30, 5), QColor(255, 0, 0));
  EXPECT_EQ(back.pixelColor(30, 75), QColor(0, 255, 0));
}

TEST_F(SaveChartDialogTest, PngNameGivesAFullColourPng) {
  const std::string path = dir / "chart.PNG";
  QString error;
  ASSERT_TRUE(SaveChartDialog::SaveChartImage(Filled(70, 60, QColor(200, 200, 200)), QString::fromStdString(path),
                                              70, 60, &error))
      << error.toStdString();
  // The first eight bytes must be the standard PNG signature.
  EXPECT_EQ(ReadFile(path).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const QImage back(QString::fromStdString(path));
  ASSERT_EQ(back.size(), QSize(70, 60));
  EXPECT_EQ(back.pixelColor(10, 10), QColor(200, 200, 200));  // not reduced to the palette
}

TEST_F(SaveChartDialogTest, NothingIsWrittenForAnEmptyCaptureABadSizeOrAMissingDirectory) {
  struct Case {
    QImage captured;
    std::string name;
    int w, h;
  };
  // One case for each refusal: an empty capture, a width of 49 (below the 50 minimum), a height of
  // 2049 (above 2048), and a missing directory for each of the two formats.
  const Case cases[] = {
      {QImage(), "empty.bmp", 100, 100},
      {Filled(100, 100, Qt::black), "narrow.bmp", 49, 100},
      {Filled(100, 100, Qt::black), "tall.bmp", 100, 2049},
      {Filled(100, 100, Qt::black), "no-such-dir/chart.bmp", 100, 100},
      {Filled(100, 100, Qt::black), "no-such-dir/chart.png", 100, 100},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    QString error;
    EXPECT_FALSE(SaveChartDialog::SaveChartImage(c.captured, QString::fromStdString(path), c.w, c.h, &error))
        << c.name;
    EXPECT_FALSE(error.isEmpty()) << c.name;
    // A refused save must report a reason and must leave no file behind, not even a partial one.
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
}

TEST_F(SaveChartDialogTest, OffersTheNameAndTheViewSize) {
  SaveChartDialog dialog("/home/trader/IF2406.bmp", 812, 533);
  EXPECT_EQ(dialog.windowTitle(), "保存图形设置");
  EXPECT_EQ(dialog.fileNameEdit()->text(), "/home/trader/IF2406.bmp");
  EXPECT_EQ(dialog.imageWidth(), 812);
  EXPECT_EQ(dialog.imageHeight(), 533);
  // A view outside the allowed sizes is offered at the nearest one.
  SaveChartDialog huge("/tmp/x.bmp", 3000, 30);
  EXPECT_EQ(huge.imageWidth(), 2048);
  EXPECT_EQ(huge.imageHeight(), 50);
}

TEST_F(SaveChartDialogTest, RefusesSizesOutsideFiftyToTwoThousandFortyEight) {
  struct Case {
    int w, h;
    bool accepted;
  };
  // Each limit is tried just outside (49, 2049) and exactly at the bound (50, 2048), in both width
  // and height.
  for (const Case c : {Case{49, 600, false}, Case{800, 2049, false}, Case{2049, 49, false}, Case{50, 2048, true},
                       Case{2048, 50, true}}) {
    SaveChartDialog dialog("/tmp/chart.bmp", 800, 600);
    QStringList messages;
    // Captures the warning text instead of showing a message box, so the test never blocks on a
    // modal window.
    dialog.messageHook = [&](const QString&, const QString& text) { messages << text; };
    dialog.show();
    dialog.widthBox()->setValue(c.w);
    dialog.heightBox()->setValue(c.h);
    // accept() runs the size check. A refused size leaves the result not Accepted and keeps the
    // dialog shown for correction.
    dialog.accept();
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.w << "x" << c.h;
    EXPECT_EQ(dialog.isVisible(), !c.accepted) << c.w << "x" << c.h;
    EXPECT_EQ(messages.size(), c.accepted ? 0 : 1) << c.w << "x" << c.h;
    if (!messages.isEmpty()) {
      // The warning must name both bounds of the allowed range.
      EXPECT_TRUE(messages[0].contains("50")) << messages[0].toStdString();
      EXPECT_TRUE(messages[0].contains("2048")) << messages[0].toStdString();
    }
  }
}

TEST_F(SaveChartDialogTest, BrowseOffersTheFiltersAndKeepsTheNameWhenCancelled) {
  SaveChartDialog dialog("/tmp/a.bmp", 400, 300);
  QString offeredName, offeredFilters, answer = "/tmp/b.png";
  // Stands in for the file dialog: it records the name and filter string offered and returns
  // `answer` as the user's choice.
  dialog.browseHook = [&](const QString& current, const QString& filters) {
    offeredName = current;
    offeredFilters = filters;
    return answer;
  };
  dialog.Browse();
  EXPECT_EQ(offeredName, "/tmp/a.bmp");
  EXPECT_EQ(offeredFilters, "BMP 文件 (*.BMP);;PNG 文件 (*.PNG);;所有文件 (*.*)");
  EXPECT_EQ(dialog.fileName(), "/tmp/b.png");
  // An empty answer acts as a cancelled dialog, so the second Browse must keep the name chosen the
  // first time.
  answer.clear();
  dialog.Browse();
  EXPECT_EQ(dialog.fileName(), "/tmp/b.png");
}

}  // namespace
}  // namespace hx::test
