// The whole terminal end to end: the quote server on loopback, halvorix
// logging in through its dialog, the main window with a live quote list
// grabbed to a PNG, and the files a shutdown writes.
#include <gtest/gtest.h>

#include "app/registry_settings.h"

#include <QImage>
#include <QSet>

#include <cstdlib>
#include <string>
#include <vector>

#include "../integration/servers.h"
#include "base/file_util.h"
#include "qt_app.h"
#include "run_program.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

std::string Slurp(const std::string& path) {
  std::string s;
  ReadWholeFile(path, s);
  return s;
}

// The demo quote server on loopback and an empty root with the shipped
// formulas; Run starts halvorix logged in to that server as demo.
class Halvorix : public testing::Test {
 protected:
  void SetUp() override {
    WriteFileAtomic(dir / "accounts", "demo demo\n");
    // A market in session whatever the time the test runs at.
    port = StartQuoteServer({HX_QUOTE_SERVER, "--port", "0", "--accounts", dir / "accounts", "--rate", "40", "--clock",
                             "10:30"},
                            dir, servers);
    ASSERT_NE(port, 0) << Slurp(dir / "qs.err");
    ASSERT_TRUE(MakeDirs(root / "System"));
    ASSERT_TRUE(WriteFileAtomic(root / "System/Formula.sys", Slurp(HX_FORMULA_SYS)));
  }
  int Run(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {HX_HALVORIX, "--root", root.path(), "--server",
                                     "127.0.0.1:" + std::to_string(port), "--user", "demo"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HX_PASSWORD=demo",
                                          "HALVORIX_CONFIG_DIR=" + (dir / "cfg"), "TZ=Asia/Shanghai"};
    return RunProgram(argv, env, dir / "halvorix.log");
  }

  TempDir dir, root;
  std::vector<Child> servers;
  int port = 0;
};

TEST_F(Halvorix, LogsInShowsALiveQuoteListAndSavesAtExit) {
  const std::string shot = dir / "shot.png";
  const int rc = Run({"--screenshot", shot, "--quit-after", "4000"});
  ASSERT_EQ(rc, 0) << Slurp(dir / "halvorix.log");

  // Not blank: a window with menus, a grid of quotes and coloured values has
  // many distinct colours; an empty or failed grab has one or two.
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull()) << Slurp(dir / "halvorix.log");
  EXPECT_GE(image.width(), 400);
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 20);

  // The shutdown saved the model and the settings.
  std::string bytes;
  EXPECT_EQ(ReadWholeFile(root / "System/Market.dat", bytes), ReadResult::kOk);
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(ReadWholeFile(dir / "cfg/settings", bytes), ReadResult::kOk);
}

TEST_F(Halvorix, OpensTheIntradayChartWithTheServersMinutes) {
  const std::string shot = dir / "intraday.png";
  const int rc =
      Run({"--chart", "cu2701", "--period", "1", "--clock", "10:30", "--screenshot", shot, "--quit-after", "5000"});
  ASSERT_EQ(rc, 0) << Slurp(dir / "halvorix.log");
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull()) << Slurp(dir / "halvorix.log");
  // The average-price line ("指标线2", yellow by default) only exists once
  // the server's minutes have arrived.
  const RegistrySettings defaults;
  const uint32_t average = defaults.Color(kColorIndicator1 + 1);
  const QRgb want = qRgb(static_cast<int>(average & 0xFF), static_cast<int>((average >> 8) & 0xFF),
                         static_cast<int>((average >> 16) & 0xFF));
  int pixels = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) pixels += (image.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF);
  EXPECT_GT(pixels, 100);
}

// A damaged "news.lib" does not stop the terminal: its sound items are kept,
// the file itself is set aside, and news.lib is written anew at exit.
TEST_F(Halvorix, StartsWithADamagedNewsLibAndSetsItAside) {
  // One sound item (category, id, flag, two texts), then a cut second one.
  const std::string sound = std::string("\x02\x00\x00\x00", 4) + "\x01" + std::string("\x01\x7b\x3b\x8f", 4) + '\0' +
                            "\x02" + "cn" + "\x05" + "first";
  const std::string damaged = sound + "\x01\x02";
  ASSERT_TRUE(MakeDirs(root / "News"));
  ASSERT_TRUE(WriteFileAtomic(root / "News/news.lib", damaged));
  const std::string shot = dir / "news.png";
  const int rc = Run({"--clock", "10:30", "--screenshot", shot, "--quit-after", "3000"});
  ASSERT_EQ(rc, 0) << Slurp(dir / "halvorix.log");
  EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
  EXPECT_EQ(Slurp(root / "News/news.lib.damaged"), damaged);
  std::string expected = sound;
  expected[0] = '\x01';  // the one item kept
  EXPECT_EQ(Slurp(root / "News/news.lib"), expected);
  if (const char* copy = std::getenv("HX_MAIN_WINDOW_PNG")) QImage(QString::fromStdString(shot)).save(copy);
}

}  // namespace
}  // namespace hx::test
