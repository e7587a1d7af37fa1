#pragma once
// Paints a series' bars in the main pane, in any of the main chart types,
// and the high/low marks, through the pane's mappings.
#include <vector>

#include "app/registry_settings.h"
#include "chart/canvas.h"
#include "chart/coordinates.h"
#include "marketdata/kline.h"

namespace hx {

enum class MainChartType { kCandle = 0, kBar = 1, kPriceLine = 2, kTower = 3, kFlip = 4 };

struct KLineColours {
  Colour back = 0, text = 0, up = 0, flat = 0, down = 0, ohlc = 0;
  static KLineColours From(const RegistrySettings& settings);
};

struct KLinePaintOptions {
  MainChartType type = MainChartType::kCandle;
  KLineColours colours;
  // Colour per bar index from the main formula; used where it has an entry.
  const std::vector<Colour>* barColours = nullptr;
  bool isIndex = false;  // tick series of an index are drawn in the flat colour
  int decimals = 2;      // of the instrument's prices, for the marks
  // The plot: the marks' prices are kept inside it. Empty: no limit.
  Rect bounds;
};

// Bars TimeMapping::FirstVisible()..LastVisible() of the series.
void PaintBars(Canvas& canvas, const KLineSeries& series, const TimeMapping& time, const ValueMapping& value,
               const KLinePaintOptions& options);

// Leader lines and prices at the visible bars with the lowest low and the
// highest high; Candle and Bar only.
void PaintHighLowMarks(Canvas& canvas, const KLineSeries& series, const TimeMapping& time,
                       const ValueMapping& value, const KLinePaintOptions& options);

inline constexpr int kMarkLeader = 20;

}  // namespace hx
