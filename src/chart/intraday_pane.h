#pragma once
// The intraday chart of one instrument without a window: today's minute
// prices with their average-price line over the volume sticks and, for
// futures, the open interest, on a time axis laid out from the market's
// sessions. The price scale is centred on the reference price. The pane holds
// its display state (ten-percent scale, lower display, cursor minute) and
// paints on any Canvas; the host turns clicks and keys into the calls below.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/registry_settings.h"
#include "chart/canvas.h"
#include "chart/chart_axis.h"
#include "chart/chart_layout.h"
#include "chart/coordinates.h"
#include "marketdata/instrument.h"
#include "marketdata/kline.h"

namespace hx {

class ChartPaneContent;

// The quote values the pane needs; 0 means the quote has no value.
struct IntradayQuote {
  double previousClose = 0;         // field 3
  double previousSettlement = 0;    // field 4
  double dayHigh = 0;               // field 6
  double dayLow = 0;                // field 7
  double previousOpenInterest = 0;  // field 32

  // Values at or below kNoValue, and non-finite ones, become 0.
  static IntradayQuote From(const QuoteSnapshot& quote);
  static IntradayQuote From(const InstrumentInfo& instrument) { return From(instrument.quote); }
};

// Session minutes 0 .. count-1 spread over a plot's width: the first minute
// on the plot's left column, the last on its right column.
class MinuteAxis : public TimeMapping {
 public:
  void Set(int left, int width, int count);
  int count() const { return count_; }

  // TimeMapping
  int BarToX(int minute) const override;
  int XToBar(int x) const override;  // nearest minute, clamped to 0..count-1 (-1 without minutes)
  int HalfBodyWidth() const override;
  double PixelsPerBar() const override;
  int FirstVisible() const override { return 0; }
  int LastVisible() const override { return count_ - 1; }

 private:
  int left_ = 0, width_ = 0, count_ = 0;
};

enum IntradayLowerDisplay : int {
  kLowerVolumeAndInterest = 0,
  kLowerVolume = 1,
  kLowerInterest = 2,
};

struct IntradayTitlePiece {
  std::string text;  // UTF-8
  Colour colour = 0;
};

class IntradayPane {
 public:
  // The settings are read while painting and must outlive the pane.
  explicit IntradayPane(const RegistrySettings& settings);

  // kind: the instrument kind (0 futures; only futures have open interest).
  void SetInstrument(std::string nameUtf8, int decimals, int kind);
  void SetQuote(const IntradayQuote& quote);
  // Null: no market entry, so no session minutes and no time labels.
  void SetMarket(const MarketInfo* market);
  // A copy of the series of BuildIntradaySeries; null, or a series without a
  // positive price, means no data.
  void SetSeries(const KLineSeries* series);

  // Formulas attached to the pane, evaluated by the caller over the same
  // series; drawn on the price part after the lines, their values in the
  // title. Not owned; null: none.
  void SetFormulas(const ChartPaneContent* formulas) { formulas_ = formulas; }

  void Layout(const Rect& area, const PaneMetrics& metrics);

  // Rectangles of the last Layout.
  const Rect& area() const { return area_; }
  const Rect& pricePlot() const { return pricePlot_; }
  const Rect& lowerPlot() const { return lowerPlot_; }
  const Rect& timeStrip() const { return timeStrip_; }
  const Rect& titleStrip() const { return titleStrip_; }
  // Bottom right of the area, value-axis width by time-axis height: a right
  // click there opens the context menu instead of changing the lower display.
  const Rect& contextBox() const { return contextBox_; }
  bool InContextBox(Point p) const { return contextBox_.Contains(p); }

  // The "10%分时线坐标" option.
  void SetTenPercent(bool on);
  bool tenPercent() const { return tenPercent_; }

  // 0 volume and open interest, 1 volume, 2 open interest; only futures have
  // the choice, other kinds always show volume.
  int lowerDisplay() const { return lowerDisplay_; }
  void SetLowerDisplay(int display);  // outside 0..2 becomes 0
  // 0 -> 1 -> 2 -> 0 for futures; returns whether anything changed.
  bool CycleLowerDisplay();
  bool ShowsVolume() const;
  bool ShowsOpenInterest() const;

  // Cursor: -1 is off, and the title shows the last minute. Other values are
  // clamped to the minutes with data.
  void SetCursorMinute(int minute);
  int cursorMinute() const { return cursor_; }
  // The minute the title and tip describe: the cursor, or the last minute.
  int ShownMinute() const;
  void CursorHome();
  void CursorEnd();
  // Moves the cursor, wrapping from the first minute to the last and back;
  // with the cursor off a step left starts at the last minute, right at the first.
  void CursorStep(int delta);
  // The cross cursor: drawn through the cursor minute, with the pointer's
  // row and its value boxed on the right axis; off: nothing drawn.
  void SetCrossCursor(bool on, int pointerY = -1) {
    crossCursor_ = on;
    pointerY_ = pointerY;
  }
  bool crossCursor() const { return crossCursor_; }

  int sessionMinutes() const { return sessionMinutes_; }
  // Minutes with data (at most the session's minutes).
  int dataMinutes() const { return dataMinutes_; }
  int MinuteAtX(int x) const { return minuteAxis_.XToBar(x); }
  int XOfMinute(int minute) const { return minuteAxis_.BarToX(minute); }
  const MinuteAxis& minuteAxis() const { return minuteAxis_; }

  // Value under the pointer for the cursor's value box; none outside the part.
  std::optional<double> PriceAtY(int y) const;
  std::optional<double> VolumeAtY(int y) const;

  const ChartAxis& priceAxis() const { return priceAxis_; }
  const ChartAxis& volumeAxis() const { return volumeAxis_; }
  const ChartAxis& interestAxis() const { return interestAxis_; }
  // The reference price the grid is centred on (the middle of the range when
  // the instrument's own reference is not positive).
  double referencePrice() const { return gridReference_; }
  double gridStep() const { return gridStep_; }
  int gridCount() const { return gridCount_; }
  bool hasData() const { return dataMinutes_ > 0; }

  // Per minute with data: the price with gaps carried, the running average
  // (empty before the first valid minute) and the carried open interest.
  const std::vector<double>& prices() const { return prices_; }
  const std::vector<std::optional<double>>& averages() const { return averages_; }
  const std::vector<double>& openInterest() const { return interest_; }

  std::vector<IntradayTitlePiece> TitlePieces() const;
  // Lines of the cross cursor's tip for a minute with data; empty otherwise.
  std::vector<std::string> TipLines(int minute) const;

  void Paint(Canvas& canvas) const;

 private:
  void Update();
  void ComputeLines();
  void ComputePriceScale();
  void PaintPriceGrid(Canvas& canvas) const;
  void PaintLowerGrid(Canvas& canvas) const;
  void PaintTimeAxis(Canvas& canvas) const;
  void PaintPriceLines(Canvas& canvas) const;
  void PaintLowerLines(Canvas& canvas) const;
  void PaintTitle(Canvas& canvas) const;
  void PaintCursor(Canvas& canvas) const;
  double OwnReference() const;
  int Decimals() const;
  bool Futures() const { return kind_ == kKindFutures; }

  const RegistrySettings& settings_;
  std::string name_;
  int decimals_ = 2;
  int kind_ = kKindFutures;
  IntradayQuote quote_;
  int sessionMinutes_ = 0;
  std::vector<int64_t> minuteTimes_;  // of the session minutes
  KLineSeries series_;
  bool hasSeries_ = false;

  bool tenPercent_ = false;
  int lowerDisplay_ = kLowerVolumeAndInterest;
  int cursor_ = -1;
  const ChartPaneContent* formulas_ = nullptr;
  bool crossCursor_ = false;
  int pointerY_ = -1;

  Rect area_, pricePlot_, lowerPlot_, timeStrip_, titleStrip_, contextBox_;
  PaneMetrics metrics_;
  MinuteAxis minuteAxis_;
  ChartAxis priceAxis_, volumeAxis_, interestAxis_;

  int dataMinutes_ = 0;
  std::vector<double> prices_;
  std::vector<std::optional<double>> averages_;
  std::vector<double> interest_;
  double gridReference_ = 0;
  double gridStep_ = 0;
  int gridCount_ = 0;
};

}  // namespace hx
