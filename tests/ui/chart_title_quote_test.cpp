// The last price in the chart's main title, drawn by the real chart window:
// written and coloured as the quote list shows it, futures and kind 4 against
// the previous settlement, in the list's colours.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/gbk.h"
#include "base/local_time.h"
#include "marketdata/instrument_store.h"
#include "marketdata/quote.h"
#include "marketdata/series_file.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/chart_window.h"

namespace hx {
namespace {

// Every colour that could take the price, each distinct and unlike any other
// colour of the scheme (COLORREFs, 0x00BBGGRR).
constexpr uint32_t kBack = 0x00000000, kListUp = 0x00140AFA, kListDown = 0x0014FA0A, kListFlat = 0x00FA1E14,
                   kBarUp = 0x009628F0, kBarDown = 0x0096F028, kBarFlat = 0x00289696;

int CountPixels(const QImage& image, const QRect& area, uint32_t colour) {
  const QRgb want = qRgb(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                         static_cast<int>((colour >> 16) & 0xFF));
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF);
  return n;
}

class ChartTitleQuoteTest : public testing::Test {
 protected:
  ChartTitleQuoteTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    terminal.app.InitPathsAndSettings();
    RegistrySettings& s = terminal.app.settings;
    s.SetColor(kColorChartBack, kBack);
    s.SetColor(kColorListUp, kListUp);
    s.SetColor(kColorListDown, kListDown);
    s.SetColor(kColorListFlat, kListFlat);
    s.SetColor(kColorUpBar, kBarUp);
    s.SetColor(kColorDownBar, kBarDown);
    s.SetColor(kColorFlatBar, kBarFlat);
    s.period = kPeriodDay;
    s.numChart = 1;
    terminal.app.store->AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
    terminal.CreateSession();
  }

  // An instrument of `kind` with a few day bars on file and the given quote.
  InstrumentInfo& Instrument(uint32_t serial, uint8_t kind, float prevClose, float prevSettle, float last) {
    InstrumentStore& store = *terminal.app.store;
    const uint32_t key = (static_cast<uint32_t>(kind) << 16) | serial;
    const std::string code = "x" + std::to_string(serial);
    store.AddInstrumentsFromServer(1, {{key, code, Utf8ToGbk("测试") + code, 0, 1, prevClose, prevSettle, 0}});
    InstrumentInfo& inst = *store.FindByCode(code);
    KLineSeries day(kPeriodDay, 0);
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    for (int i = 0; i < 10; ++i) {
      KLineRecord r;
      tm.tm_mday = 2 + i;
      r.time = static_cast<int32_t>(MakeLocal(tm));
      r.open = r.close = 100;
      r.high = 101;
      r.low = 99;
      r.volume = 10;
      day.Append(r);
    }
    const std::string path = SeriesPath(store, inst, kPeriodDay);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(SaveSeries(path, day));
    inst.quote[kFieldLast] = last;
    UpdateDerivedQuote(inst);
    return inst;
  }

  test::TempDir root;
  Terminal terminal;
};

TEST_F(ChartTitleQuoteTest, LastPriceTakesTheListsColourAgainstTheInstrumentsReference) {
  struct Case {
    uint8_t kind;
    float prevClose, prevSettle, last;
    const char* text;
    uint32_t colour;
  } cases[] = {
      // Between the two references: a future is down against its settlement.
      {0, 100.0f, 105.0f, 102.5f, "102.5", kListDown},
      {4, 105.0f, 100.0f, 102.5f, "102.5", kListUp},
      {0, 100.0f, 102.5f, 102.5f, "102.5", kListFlat},
      // Other kinds against the previous close.
      {1, 100.0f, 105.0f, 102.5f, "102.5", kListUp},
      {3, 105.0f, 100.0f, 102.5f, "102.5", kListDown},
  };
  uint32_t serial = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << " last " << c.last);
    InstrumentInfo& inst = Instrument(serial++, c.kind, c.prevClose, c.prevSettle, c.last);
    ChartWindow w(terminal, inst);
    w.resize(640, 400);
    const QImage image = w.RenderImage();
    ASSERT_TRUE(w.view().quote().has_value());
    EXPECT_EQ(w.view().quote()->text, c.text);
    EXPECT_EQ(w.view().quote()->colour, c.colour);

    // On screen: the right half of the main title holds the price in that
    // colour and in no other the price could take.
    const Rect t = w.view().paneLayouts()[0].title;
    const QRect right((t.left + t.right) / 2, t.top, (t.right - t.left) / 2, t.bottom - t.top);
    EXPECT_GT(CountPixels(image, right, c.colour), 0);
    for (uint32_t other : {kListUp, kListDown, kListFlat, kBarUp, kBarDown, kBarFlat}) {
      if (other != c.colour) {
        EXPECT_EQ(CountPixels(image, right, other), 0) << std::hex << other;
      }
    }
    const char* copy = std::getenv("HX_CHART_TITLE_PNG");
    if (copy && c.kind == 0 && c.colour == kListDown) image.save(QString::fromUtf8(copy));
  }
}

TEST_F(ChartTitleQuoteTest, NoLastPriceNoTitleQuote) {
  InstrumentInfo& inst = Instrument(1, 0, 100.0f, 105.0f, 0.0f);
  ChartWindow w(terminal, inst);
  w.resize(640, 400);
  w.RenderImage();
  EXPECT_FALSE(w.view().quote().has_value());
}

}  // namespace
}  // namespace hx
