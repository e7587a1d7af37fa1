// Paints bars as a damaged history file could hold them (NaN, infinities,
// huge or negative prices, times out of order): the K-line view in every chart
// type and coordinate mode with an overlay, the cursor, zoom and value-axis
// drags, and the intraday chart. Nothing may crash or overflow.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chart/chart_tips.h"
#include "chart/chart_view.h"
#include "chart/intraday_pane.h"
#include "marketdata/period_series.h"

namespace {

// Takes size / sizeof(KLineRecord) whole records and ignores trailing bytes shorter than one.
// memcpy into a local means unaligned input is never read through a record pointer.
hx::KLineSeries SeriesFrom(const uint8_t* data, size_t size, int period) {
  const size_t n = size / sizeof(hx::KLineRecord);
  hx::KLineSeries s(period, static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) {
    hx::KLineRecord r;
    std::memcpy(&r, data + i * sizeof r, sizeof r);
    s.Append(r);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Eight header bytes each set one knob; the bars come after them.
  if (size < 8) return 0;
  const uint8_t mode = data[0], type = data[1], panes = data[2], decimals = data[3];
  // Width is 40 to 1060 and height 40 to 805, so layout always gets a positive area.
  const int width = 40 + data[4] * 4, height = 40 + data[5] * 3;
  // Signed, so drags and stretches run both ways, from -128 to 127.
  const int drag = static_cast<int8_t>(data[6]);
  const uint8_t kind = data[7];
  data += 8;
  size -= 8;
  // The main series gets the first half rounded down to whole records; the overlay gets the rest,
  // including any leftover bytes.
  const size_t half = size / 2 / sizeof(hx::KLineRecord) * sizeof(hx::KLineRecord);

  static const hx::RegistrySettings settings;
  const hx::PaneMetrics metrics = hx::PaneMetricsFor(7, 13);
  hx::RecordingCanvas canvas;

  hx::ChartViewState state;
  state.paneCount = 1 + panes % 6;
  hx::ChartView view(settings, state);
  view.SetInstrument("X", decimals % 12);
  const hx::KLineSeries main = SeriesFrom(data, half, hx::kPeriodDay);
  view.SetSeries(main);
  view.AddOverlay("Y", SeriesFrom(data + half, size - half, hx::kPeriodDay));
  view.SetMainChartType(static_cast<hx::MainChartType>(type % 5));
  view.SetCoordinateMode(mode % 5);
  view.Layout({0, 0, width, height}, metrics);
  view.SetCrossCursor(true);
  // With no bars this sets the cursor at index -1.
  view.SetCursor(main.count - 1, height / 3);
  // Gives -1 to 5, which can pass paneCount: panes 6 gives paneCount 1 but selects 5.
  view.SetSelectedPane(panes % 7 - 1);
  view.Paint(canvas);
  // Zoom, stepping and drags act on the state left by the first layout and paint.
  view.ZoomIn();
  view.StepCursor(-1);
  view.DragMainRange(height / 2, height / 2 + drag);
  view.StretchMainRange(drag);
  view.Paint(canvas);
  // The tip and copy helpers take indexes from 0 to count-1, which exist only when there are bars.
  if (main.count > 0) {
    hx::HoverTipText(main, main.count - 1, hx::kPeriodDay, decimals % 12, kind % 5);
    hx::RangeSelectionTipText(main, 0, main.count - 1, drag);
    hx::CopyDataText("X", "X", "日线", main, 0, main.count - 1, hx::kPeriodDay, decimals % 12, kind % 5, kind % 2);
    view.SetArbitrage("Y");
    // Swaps in the spread of main against the first overlay and paints again.
    view.SetSeries(hx::ArbitrageSeries(main, view.overlaySeries(0)));
    view.Paint(canvas);
  }

  hx::MarketInfo market;
  market.firstOpen = 1700000000;
  // The first session lasts 1 to 200 minutes, then a one-hour break. The second session lasts 0 to
  // 199 minutes, so it can be empty.
  market.firstClose = market.firstOpen + 60 * (1 + mode % 200);
  market.secondOpen = market.firstClose + 3600;
  market.secondClose = market.secondOpen + 60 * (type % 200);
  hx::IntradayPane intraday(settings);
  intraday.SetInstrument("X", decimals % 12, kind % 5);
  hx::IntradayQuote quote;
  // The quote takes its values from the first bar, so it carries the same damaged numbers; with no
  // bars it keeps its defaults.
  if (main.count > 0) {
    quote.previousSettlement = main.bars[0].open;
    quote.previousClose = main.bars[0].close;
    quote.dayHigh = main.bars[0].high;
    quote.dayLow = main.bars[0].low;
    quote.previousOpenInterest = main.bars[0].seventh;
  }
  intraday.SetQuote(quote);
  intraday.SetMarket(&market);
  // All remaining bytes are read again as minute bars, overlapping both daily series.
  const hx::KLineSeries minutes = SeriesFrom(data, size, hx::kPeriodIntraday);
  intraday.SetSeries(&minutes);
  // The top bit of mode switches this on.
  intraday.SetTenPercent(mode & 0x80);
  intraday.Layout({0, 0, width, height}, metrics);
  intraday.CycleLowerDisplay();
  intraday.SetCrossCursor(true, height / 2 + drag);
  intraday.CursorStep(drag);
  intraday.Paint(canvas);
  intraday.TipLines(intraday.ShownMinute());
  return 0;
}
