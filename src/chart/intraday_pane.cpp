/*
 * Turns a minute series, a quote and a market's session times into the intraday chart's lines,
 * scales and paint calls. The data setters and Layout store their input and call Update. Update
 * derives the minute count, fills the carried-price, running-average and open-interest vectors in
 * ComputeLines, then sets the price, volume and interest axes. Paint only reads that derived
 * state, drawing frame, time axis, grids, lines, formulas, title and cross cursor in that order,
 * so later layers cover earlier ones. MinuteAxis maps session minutes to columns with integer
 * rounding, and the lines, grid and cursor all share it.
 */
#include "chart/intraday_pane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/local_time.h"
#include "chart/indicator_painter.h"
#include "marketdata/period_series.h"

namespace hx {

namespace {

// Closes below this count as minutes without a trade. ComputeLines carries the previous level over
// them, and the scan for the day's extremes skips them.
constexpr double kGapPrice = 1e-6;      // a minute price below it is a gap
// A minute enters the volume-weighted average only when both its close and its volume reach this
// floor, so the running volume sum is positive whenever an average exists.
constexpr double kAverageFloor = 0.00001;  // price and volume a minute needs to count in the average
// Volume sticks below this are not drawn.
constexpr double kStickVolume = 0.1;
// A grid line per this many pixels beyond the title height.
constexpr int kGridSpacingExtra = 19;
// Caps the grid for absurd pane heights.
constexpr int kMaxGridLines = 1000;

// NaN and infinities become 0, so one bad bar cannot spread into sums, maxima or printed text.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// Reads one float field of the quote, mapping non-finite values and values not above kNoValue to
// 0, the pane's mark for no value.
double QuoteValue(const QuoteSnapshot& q, int field) {
  const float v = q[field];
  return std::isfinite(v) && v > kNoValue ? v : 0.0;
}

// Division rounding towards negative infinity, unlike the / operator, which truncates:
// FloorDiv(-7, 2) is -4 where -7 / 2 is -3. The axis needs this for columns and minutes left of
// the plot.
long long FloorDiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Saturates a 64-bit intermediate into int range, so extreme minute or pixel inputs give a far but
// representable coordinate.
int ClampToInt(long long v) {
  return static_cast<int>(std::clamp<long long>(v, -1000000000LL, 1000000000LL));
}

// Formats a timestamp in local time. A result that does not fit the 64-byte buffer makes strftime
// return 0, giving an empty string.
std::string FormatTime(int64_t t, const char* format) {
  const std::tm tm = LocalTm(t);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// snprintf truncates output longer than the buffer, so the result stays within 127 characters.
std::string Printf(const char* format, double v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The format takes the precision as an argument before the value, as in "%.*f".
std::string PrintfDecimals(const char* format, int decimals, double v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, decimals, v);
  return buf;
}

// "%d" of a value, saturated rather than overflowing.
std::string IntText(double v) {
  // Non-finite values print as 0 after Finite, and truncation drops the fraction toward zero.
  const double t = std::trunc(Finite(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", TruncSaturated(t));
  return buf;
}

}  // namespace

// Copies the five quote fields the pane uses through QuoteValue, so each is 0 or a finite value
// above kNoValue.
IntradayQuote IntradayQuote::From(const QuoteSnapshot& q) {
  IntradayQuote out;
  out.previousClose = QuoteValue(q, kFieldPrevClose);
  out.previousSettlement = QuoteValue(q, kFieldPrevSettle);
  out.dayHigh = QuoteValue(q, kFieldHigh);
  out.dayLow = QuoteValue(q, kFieldLow);
  out.previousOpenInterest = QuoteValue(q, kFieldPrevOpenInterest);
  return out;
}

// --- minute axis --------------------------------------------------------------

void MinuteAxis::Set(int left, int width, int count) {
  // Negative width or count are stored as 0, which BarToX and XToBar treat as degenerate.
  left_ = left;
  width_ = std::max(0, width);
  count_ = std::max(0, count);
}

// With one minute or a one-column plot, every minute sits on the left column.
int MinuteAxis::BarToX(int minute) const {
  if (count_ <= 1 || width_ <= 1) return left_;
  // Rounded to the nearest column in integers, so that equal inputs give
  // equal columns on every platform.
  const long long span = width_ - 1, slots = count_ - 1;
  // Computes left + round(minute * (width-1) / (count-1)), with halves rounding up, as
  // floor((2*minute*span + slots) / (2*slots)). Example: width 121 and count 241 give span 120 and
  // slots 240. Minute 3 then gives floor((720+240)/480) = 2, so the column is left + 2.
  return ClampToInt(left_ + FloorDiv(2LL * minute * span + slots, 2 * slots));
}

// Inverse of BarToX: the nearest minute to a column, halves rounding up, then clamped so a pointer
// beyond either edge picks the first or last minute. Example: span 120, slots 240 and x = left + 1
// give floor((480+120)/240) = 2.
int MinuteAxis::XToBar(int x) const {
  // -1 tells callers there is no minute at all.
  if (count_ <= 0) return -1;
  if (count_ == 1 || width_ <= 1) return 0;
  const long long span = width_ - 1, slots = count_ - 1;
  const long long minute = FloorDiv(2LL * (static_cast<long long>(x) - left_) * slots + span, 2 * span);
  return static_cast<int>(std::clamp<long long>(minute, 0, slots));
}

// Columns between adjacent minutes; this is fractional when minutes outnumber columns, and 0 when
// there is no spacing to measure.
double MinuteAxis::PixelsPerBar() const {
  if (count_ <= 1 || width_ <= 1) return 0;
  return static_cast<double>(width_ - 1) / (count_ - 1);
}

// Three quarters of the minute spacing, halved. For example, 4 pixels per minute gives a body of 3
// and a half-width of 1.
int MinuteAxis::HalfBodyWidth() const {
  const int body = static_cast<int>(std::floor(PixelsPerBar() * 0.75));
  return std::max(body / 2, 0);
}

// --- pane ---------------------------------------------------------------------

IntradayPane::IntradayPane(const RegistrySettings& settings) : settings_(settings) { Update(); }

// Kind decides the futures handling (reference, open interest, lower-display choice), and decimals
// set the formatting and grid unit, so Update re-derives the scale.
void IntradayPane::SetInstrument(std::string nameUtf8, int decimals, int kind) {
  name_ = std::move(nameUtf8);
  decimals_ = decimals;
  kind_ = kind;
  Update();
}

void IntradayPane::SetQuote(const IntradayQuote& quote) {
  quote_ = quote;
  // Applies the same rule as IntradayQuote::From, so a quote built by hand also uses 0 for a
  // missing value.
  for (double* v : {&quote_.previousClose, &quote_.previousSettlement, &quote_.dayHigh, &quote_.dayLow,
                    &quote_.previousOpenInterest})
    if (!std::isfinite(*v) || *v <= kNoValue) *v = 0;
  Update();
}

void IntradayPane::SetMarket(const MarketInfo* market) {
  // The times are copied: the market entry may be replaced while the pane lives.
  sessionMinutes_ = SessionMinuteCount(market);
  // Rebuilt from scratch, so a market with fewer minutes leaves no stale times behind.
  minuteTimes_.clear();
  for (int i = 0; i < sessionMinutes_; ++i) minuteTimes_.push_back(MinuteTime(market, i));
  Update();
}

// A series counts only if some bar within its count has a finite positive close. Otherwise the
// pane keeps an empty series and hasSeries_ false, which makes dataMinutes_ 0.
void IntradayPane::SetSeries(const KLineSeries* series) {
  hasSeries_ = false;
  series_ = KLineSeries();
  if (series) {
    // The count is clamped to 0..capacity() before any bar is read.
    const int count = std::clamp(series->count, 0, series->capacity());
    for (int i = 0; i < count && !hasSeries_; ++i) {
      const double p = series->bars[static_cast<size_t>(i)].close;
      hasSeries_ = std::isfinite(p) && p > 0;
    }
    if (hasSeries_) {
      series_ = *series;
      series_.count = count;
    }
  }
  Update();
}

// Stacks, from the bottom, the time strip, the lower plot, the price plot and the title strip; all
// four share the columns between the two value axes. Example: top 0, bottom 400, title 20 and time
// strip 20 give k = 120. The time strip then starts at 380, the lower plot spans 260..380 and the
// price plot 20..260.
void IntradayPane::Layout(const Rect& area, const PaneMetrics& metrics) {
  area_ = area;
  metrics_ = metrics;
  const int L = area.left, T = area.top, R = area.right, B = area.bottom;
  const int a = std::max(0, metrics.axisWidth), s = std::max(0, metrics.timeAxisHeight),
            t = std::max(0, metrics.titleHeight);
  // Value axes on both sides; a pane narrower than both keeps an empty plot.
  const int plotLeft = L + a, plotRight = std::max(plotLeft, R - a);
  const int timeTop = std::max(T, B - s);
  timeStrip_ = {plotLeft, timeTop, plotRight, std::max(timeTop, B)};
  // The lower part takes a third of what the title and the time strip leave,
  // the price part two thirds.
  const int k = std::max(0, (B - t - s - T) / 3);
  const int lowerTop = timeTop - k;
  const int priceTop = lowerTop - 2 * k;
  lowerPlot_ = {plotLeft, lowerTop, plotRight, timeTop};
  pricePlot_ = {plotLeft, priceTop, plotRight, lowerTop};
  // Starts one row below the top and ends one row above the price plot; max keeps it non-inverted
  // when the pane is too short.
  titleStrip_ = {plotLeft, T + 1, plotRight, std::max(T + 1, priceTop - 1)};
  // Lies under the right value axis, beside the time strip.
  contextBox_ = {std::max(L, R - a), timeTop, R, std::max(timeTop, B)};
  Update();
}

void IntradayPane::SetTenPercent(bool on) {
  tenPercent_ = on;
  Update();
}

void IntradayPane::SetLowerDisplay(int display) {
  // Stored for any kind; only ShowsVolume and ShowsOpenInterest weigh it against the kind. There
  // is no Update, since no derived state depends on it.
  lowerDisplay_ = display >= 0 && display <= 2 ? display : kLowerVolumeAndInterest;
}

bool IntradayPane::CycleLowerDisplay() {
  // Other kinds return false and keep their value, so the caller can skip a repaint.
  if (!Futures()) return false;
  lowerDisplay_ = (lowerDisplay_ + 1) % 3;
  return true;
}

// Other kinds always show volume and never open interest. Futures hide volume only in the
// interest-only mode, and hide interest only in the volume-only mode.
bool IntradayPane::ShowsVolume() const { return !Futures() || lowerDisplay_ != kLowerInterest; }
bool IntradayPane::ShowsOpenInterest() const { return Futures() && lowerDisplay_ != kLowerVolume; }

// There is no Update, since only the title, tip and cursor read the cursor. A negative minute or
// no data turns the cursor off, and larger minutes stop at the last one.
void IntradayPane::SetCursorMinute(int minute) {
  if (minute < 0 || dataMinutes_ <= 0) {
    cursor_ = -1;
    return;
  }
  cursor_ = std::min(minute, dataMinutes_ - 1);
}

int IntradayPane::ShownMinute() const {
  if (dataMinutes_ <= 0) return -1;
  return cursor_ < 0 ? dataMinutes_ - 1 : std::min(cursor_, dataMinutes_ - 1);
}

void IntradayPane::CursorHome() { SetCursorMinute(0); }
// With no data this passes -1 and so turns the cursor off.
void IntradayPane::CursorEnd() { SetCursorMinute(dataMinutes_ - 1); }

void IntradayPane::CursorStep(int delta) {
  if (dataMinutes_ <= 0 || delta == 0) return;
  if (cursor_ < 0) {
    cursor_ = delta < 0 ? dataMinutes_ - 1 : 0;
    return;
  }
  const long long n = dataMinutes_;
  // Wraps modulo the minute count, with the 64-bit sum keeping large deltas from overflowing. The
  // extra + n keeps the result non-negative, because % keeps the sign of the dividend. Example:
  // 240 minutes, cursor 0 and delta -1 give ((-1 % 240) + 240) % 240 = 239.
  cursor_ = static_cast<int>(((cursor_ + static_cast<long long>(delta)) % n + n) % n);
}

std::optional<double> IntradayPane::PriceAtY(int y) const {
  // Rows outside the price plot have no price; inside it, the axis maps the row back to a value.
  if (y < pricePlot_.top || y >= pricePlot_.bottom) return std::nullopt;
  return priceAxis_.YToValue(y);
}

std::optional<double> IntradayPane::VolumeAtY(int y) const {
  if (y < lowerPlot_.top || y >= lowerPlot_.bottom) return std::nullopt;
  return volumeAxis_.YToValue(y);
}

double IntradayPane::OwnReference() const {
  // Futures centre on the previous settlement and other kinds on the previous close; 0 means there
  // is no reference.
  return Futures() ? quote_.previousSettlement : quote_.previousClose;
}

// Limited to 0..8, so precision arguments and the grid unit stay bounded.
int IntradayPane::Decimals() const { return std::clamp(decimals_, 0, 8); }

// Recomputes all derived state in a fixed order: minute count and axis, cursor clamp, lines, price
// scale, then the lower axes. The interest axis reads interest_, which ComputeLines fills first.
void IntradayPane::Update() {
  dataMinutes_ = 0;
  // With a market set, minutes beyond the session's count are ignored.
  if (hasSeries_)
    dataMinutes_ = sessionMinutes_ > 0 ? std::min(series_.count, sessionMinutes_) : series_.count;
  // Without a market entry the minutes with data fill the width.
  minuteAxis_.Set(pricePlot_.left, pricePlot_.width(), sessionMinutes_ > 0 ? sessionMinutes_ : dataMinutes_);
  // Keeps a set cursor within the new data; with no data it becomes -1, which means off.
  if (cursor_ >= dataMinutes_) cursor_ = dataMinutes_ - 1;

  ComputeLines();
  priceAxis_.SetPixels(pricePlot_.top, pricePlot_.bottom - 1);
  ComputePriceScale();

  volumeAxis_.SetPixels(lowerPlot_.top, lowerPlot_.bottom - 1);
  interestAxis_.SetPixels(lowerPlot_.top, lowerPlot_.bottom - 1);
  double volumeMax = 0;
  for (int i = 0; i < dataMinutes_; ++i) volumeMax = std::max(volumeMax, Finite(series_.bars[static_cast<size_t>(i)].volume));
  // With no positive volume, a nominal range of 100 keeps the axis usable.
  volumeAxis_.SetRange(0, static_cast<float>(volumeMax > 0 ? volumeMax : 100));

  double lo = 0, hi = 0;
  if (!interest_.empty()) {
    const auto [mn, mx] = std::minmax_element(interest_.begin(), interest_.end());
    lo = *mn;
    hi = *mx;
  }
  // Open interest scales from its own minimum rather than zero, so small changes stay visible. A
  // non-positive maximum falls back to 100.
  if (!(hi > 0)) hi = 100;
  interestAxis_.SetRange(static_cast<float>(lo), static_cast<float>(hi));
}

// One pass over the data minutes builds three vectors sized dataMinutes_. The first holds the
// close carried over gaps (0 until the first trade). The second holds the running volume-weighted
// average. The third holds open interest carried from the quote's previous value until a bar's
// seventh field is positive. Example: closes 10, 0, 12 with volumes 100, 0, 300 give prices 10,
// 10, 12 and averages 10, 10, 11.5.
void IntradayPane::ComputeLines() {
  const size_t n = static_cast<size_t>(std::max(0, dataMinutes_));
  prices_.assign(n, 0.0);
  averages_.assign(n, std::nullopt);
  interest_.assign(n, 0.0);
  double level = 0, sumPriceVolume = 0, sumVolume = 0;
  std::optional<double> average;
  double interest = quote_.previousOpenInterest;
  for (size_t i = 0; i < n; ++i) {
    const KLineRecord& b = series_.bars[i];
    const double price = Finite(b.close), volume = Finite(b.volume), seventh = Finite(b.seventh);
    // A minute without a trade keeps the line level.
    if (price >= kGapPrice) level = price;
    prices_[i] = level;
    if (price >= kAverageFloor && volume >= kAverageFloor) {
      sumPriceVolume += price * volume;
      sumVolume += volume;
      average = sumPriceVolume / sumVolume;
    }
    averages_[i] = average;
    if (seventh > 0) interest = seventh;
    interest_[i] = interest;
  }
}

// Chooses the price range, then a grid of gridCount_ lines on each side of gridReference_, spaced
// gridStep_ apart.
void IntradayPane::ComputePriceScale() {
  const double own = OwnReference();
  const bool data = dataMinutes_ > 0;
  // The day's extremes: the quote's when it has both, else the minutes'.
  double high = 0, low = 0;
  if (quote_.dayHigh > 0 && quote_.dayLow > 0) {
    high = quote_.dayHigh;
    low = quote_.dayLow;
  } else if (data) {
    bool any = false;
    for (int i = 0; i < dataMinutes_; ++i) {
      const double p = Finite(series_.bars[static_cast<size_t>(i)].close);
      if (p < kGapPrice) continue;
      high = any ? std::max(high, p) : p;
      low = any ? std::min(low, p) : p;
      any = true;
    }
  }

  if (own > 0) {
    if (!data || tenPercent_) {
      // Plus and minus ten percent of the reference; this range is also used before any data
      // arrives.
      priceAxis_.SetRange(static_cast<float>(own * 0.9), static_cast<float>(own * 1.1));
    } else {
      // Symmetric about the reference by the larger of the day's distances above and below it.
      // Example: reference 100, high 103 and low 98 give 97..103.
      const double d = std::max({high - own, own - low, 0.0});
      priceAxis_.SetRange(static_cast<float>(own - d), static_cast<float>(own + d));
    }
  } else if (data && high > 0) {
    // No reference to centre on: the day's own range, centred on its middle.
    priceAxis_.SetRange(static_cast<float>(low), static_cast<float>(high));
  }
  // Otherwise the axis keeps its current range.
  const double mid = (static_cast<double>(priceAxis_.minimum()) + priceAxis_.maximum()) / 2;
  // Without a reference, the grid centres on the middle of whatever range the axis now has.
  gridReference_ = own > 0 ? own : mid;

  const int lineSpacing = std::max(0, metrics_.titleHeight) + kGridSpacingExtra;
  gridCount_ = std::clamp(std::max(0, pricePlot_.height()) / lineSpacing, 0, kMaxGridLines);
  const double range = static_cast<double>(priceAxis_.maximum()) - priceAxis_.minimum();
  // Half the range per line, since the lines spread both above and below the reference: a range of
  // 6 over 6 lines gives a step of 0.5.
  gridStep_ = gridCount_ >= 1 ? range / gridCount_ / 2 : range / 2;
  // The smallest price step at the instrument's decimals, for example 0.01 for 2 decimals.
  const double unit = std::pow(10.0, -Decimals());
  if (gridStep_ < unit) {
    // Grid lines never closer than one price unit: the range follows the grid.
    gridStep_ = unit;
    priceAxis_.SetRange(static_cast<float>(gridReference_ - gridCount_ * unit),
                        static_cast<float>(gridReference_ + gridCount_ * unit));
  }
}

// Builds the title as coloured runs: the name and chart label, then, when a minute is shown, its
// time, price, average, formula values, open interest for futures and volume. The price colour
// compares with gridReference_, the same centre the grid uses.
std::vector<IntradayTitlePiece> IntradayPane::TitlePieces() const {
  std::vector<IntradayTitlePiece> out;
  if (!name_.empty()) out.push_back({name_, settings_.Color(kColorChartText)});
  out.push_back({"分时走势 ", settings_.Color(kColorIndicator1)});
  const int m = ShownMinute();
  // Without data, only the name and label are shown.
  if (m < 0) return out;
  const KLineRecord& b = series_.bars[static_cast<size_t>(m)];
  const size_t i = static_cast<size_t>(m);
  out.push_back({FormatTime(b.time, "%H:%M "), settings_.Color(kColorChartText)});
  const double price = prices_[i];
  const int colour = price > gridReference_   ? kColorListUp
                     : price < gridReference_ ? kColorListDown
                                              : kColorListFlat;
  out.push_back({PrintfDecimals("价格 %5.*f", Decimals(), price), settings_.Color(colour)});
  if (averages_[i]) out.push_back({"均价:" + FormatIndicatorValue(*averages_[i]), settings_.Color(kColorIndicator1 + 1)});
  // Each formula contributes its pieces for the same minute, in attachment order.
  if (formulas_) {
    for (size_t f = 0; f < formulas_->size(); ++f)
      for (const FormulaInstance::TitlePiece& piece : formulas_->at(f).TitlePieces(m, settings_.Color(kColorChartText)))
        out.push_back({piece.text, piece.colour});
  }
  if (Futures()) out.push_back({Printf("持仓量 %.0f", interest_[i]), settings_.Color(kColorIndicator1 + 2)});
  out.push_back({Printf("成交量 %.0f", Finite(b.volume)), settings_.Color(kColorChartText)});
  return out;
}

std::vector<std::string> IntradayPane::TipLines(int minute) const {
  // Minutes out of range, which includes every minute when there is no data, give no lines.
  if (minute < 0 || minute >= dataMinutes_) return {};
  const size_t i = static_cast<size_t>(minute);
  const KLineRecord& b = series_.bars[i];
  const int d = Decimals();
  // A minute without a trade shows the level the line continues at.
  const auto price = [&](float v) { return std::isfinite(v) && v >= kGapPrice ? static_cast<double>(v) : prices_[i]; };
  std::vector<std::string> lines;
  lines.push_back(FormatTime(b.time, "%m/%d %H:%M"));
  lines.push_back(PrintfDecimals("开:  %.*f", d, price(b.open)));
  lines.push_back(PrintfDecimals("高:  %.*f", d, price(b.high)));
  lines.push_back(PrintfDecimals("低:  %.*f", d, price(b.low)));
  lines.push_back(PrintfDecimals("收:  %.*f", d, price(b.close)));
  lines.push_back(Printf("量:  %.0f", Finite(b.volume)));
  // Cash instruments print the bar's seventh field; other kinds print the carried open interest.
  if (kind_ == kKindCash)
    lines.push_back(Printf("额:  %.0f", Finite(b.seventh)));
  else
    lines.push_back(Printf("仓:  %.0f", interest_[i]));
  return lines;
}

// --- painting -------------------------------------------------------------------

void IntradayPane::Paint(Canvas& canvas) const {
  // An empty area draws nothing. The frame and grids go first, so the lines, formulas, title and
  // cursor land on top.
  if (area_.width() <= 0 || area_.height() <= 0) return;
  canvas.SetFont(settings_.fonts[0]);
  const Colour axisLine = settings_.Color(kColorAxisLine);
  canvas.SetPen(axisLine, 1, PenStyle::kSolid);
  canvas.SetBrush(settings_.Color(kColorChartBack));
  canvas.Rectangle(area_);
  canvas.SetNoBrush();
  canvas.Rectangle(pricePlot_);
  canvas.Rectangle(lowerPlot_);

  PaintTimeAxis(canvas);
  PaintPriceGrid(canvas);
  PaintLowerGrid(canvas);
  PaintPriceLines(canvas);
  PaintLowerLines(canvas);
  // Formulas are clipped to the price plot and get the same minute and price axes, so they line up
  // with the price line.
  if (formulas_ && hasData()) {
    canvas.SetClip(pricePlot_);
    formulas_->Paint(canvas, minuteAxis_, priceAxis_, IndicatorColours::From(settings_), &series_, pricePlot_);
    canvas.ResetClip();
  }
  PaintTitle(canvas);
  if (crossCursor_) PaintCursor(canvas);
}

void IntradayPane::PaintCursor(Canvas& canvas) const {
  // Draws vertical lines at the shown minute through both plots. A horizontal line and a value box
  // follow only when the pointer row lies inside one of the plots.
  if (!hasData()) return;
  const Colour text = settings_.Color(kColorChartText), back = settings_.Color(kColorChartBack);
  const int x = XOfMinute(ShownMinute());
  canvas.SetPen(text, 1, PenStyle::kSolid);
  canvas.Line({x, pricePlot_.top}, {x, pricePlot_.bottom - 1});
  canvas.Line({x, lowerPlot_.top}, {x, lowerPlot_.bottom - 1});
  // The row under the pointer and its price or volume on the right axis.
  const std::optional<double> price = PriceAtY(pointerY_), volume = VolumeAtY(pointerY_);
  if (!price && !volume) return;
  const Rect& plot = price ? pricePlot_ : lowerPlot_;
  canvas.Line({plot.left, pointerY_}, {plot.right - 1, pointerY_});
  char label[64];
  if (price) std::snprintf(label, sizeof label, "%.*f", Decimals(), *price);
  else std::snprintf(label, sizeof label, "%.0f", *volume);
  const int h = metrics_.timeAxisHeight;
  // The box is one time-strip height tall, centred on the pointer row, and runs from the plot's
  // right edge to the area's right edge over the value axis.
  const Rect box{plot.right, pointerY_ - h / 2, area_.right, pointerY_ - h / 2 + h};
  canvas.SetBrush(back);
  canvas.Rectangle(box);
  canvas.SetTextColour(text);
  canvas.Text({box.left + 2, pointerY_}, label, kAlignLeft | kAlignVCenter);
}

namespace {

// Top of a label centred on y, kept inside the rows top..bottom-1.
int LabelTop(int y, int textHeight, int top, int bottom) {
  // Example: y 5 with height 12 in rows 0..99 gives top 0 rather than -1.
  return std::max(top, std::min(y - textHeight / 2, bottom - textHeight));
}

}  // namespace

// Draws solid dividers at each quarter of the session and dotted lines at the eighths between
// them. It then draws a start label and quarter-time labels right-aligned to their dividers.
void IntradayPane::PaintTimeAxis(Canvas& canvas) const {
  const int n = sessionMinutes_;
  if (n <= 0) return;
  // Example: 240 minutes give dividers at 60, 120 and 180, and dotted lines at 30, 90, 150 and
  // 210.
  const int q = n / 4;
  const Colour axisLine = settings_.Color(kColorAxisLine);
  const int top = pricePlot_.top, bottom = lowerPlot_.bottom - 1;
  if (q > 0 && bottom >= top) {
    canvas.SetPen(axisLine, 1, PenStyle::kSolid);
    for (int j = 1; j <= 3; ++j) canvas.Line({XOfMinute(j * q), top}, {XOfMinute(j * q), bottom});
    canvas.SetPen(axisLine, 1, PenStyle::kDot);
    for (int j = 0; j <= 3; ++j) {
      const int m = n / 8 + j * q;
      if (m < n) canvas.Line({XOfMinute(m), top}, {XOfMinute(m), bottom});
    }
  }

  canvas.SetTextColour(settings_.Color(kColorAxisText));
  const int y = timeStrip_.top + 1;
  // The start label prefers the first bar's time and falls back to the session's first minute.
  const int64_t first = hasSeries_ && series_.count > 0 ? series_.bars[0].time : minuteTimes_[0];
  canvas.Text({area_.left + 2, y}, FormatTime(first, "%m月%d %H:%M"), kAlignLeft | kAlignTop);
  // Sessions shorter than four minutes get only the start label.
  if (q <= 0) return;
  for (int j = 1; j <= 4; ++j) {
    // When the minutes divide by four the last label names the closing minute.
    const int m = std::min(j * q, n - 1);
    canvas.Text({XOfMinute(m), y}, FormatTime(minuteTimes_[static_cast<size_t>(m)], "%H:%M"), kAlignRight | kAlignTop);
  }
}

// Draws lines at reference ± i·step for i up to gridCount_, skipping any that fall outside the
// plot. Each line has its price on the left and its percent change from the reference on the
// right, and the reference line is twice as thick.
void IntradayPane::PaintPriceGrid(Canvas& canvas) const {
  if (pricePlot_.height() <= 0) return;
  const int textHeight = canvas.MeasureText("8").height;
  const Colour axisLine = settings_.Color(kColorAxisLine);
  const int d = Decimals();
  const double r = gridReference_;
  for (int i = 0; i <= gridCount_; ++i) {
    for (int side : {1, -1}) {
      // The reference line is drawn once, not once for each sign.
      if (i == 0 && side < 0) continue;
      const double price = r + side * i * gridStep_;
      const int y = priceAxis_.ValueToY(price);
      if (y < pricePlot_.top || y >= pricePlot_.bottom) continue;
      canvas.SetPen(axisLine, i == 0 ? 2 : 1, PenStyle::kSolid);
      canvas.Line({pricePlot_.left, y}, {pricePlot_.right - 1, y});
      const int colour = i == 0 ? kColorChartText : side > 0 ? kColorUpBar : kColorDownBar;
      canvas.SetTextColour(settings_.Color(colour));
      const int top = LabelTop(y, textHeight, pricePlot_.top, pricePlot_.bottom);
      canvas.Text({pricePlot_.left - 2, top}, PrintfDecimals("%.*f", d, price), kAlignRight | kAlignTop);
      // A zero reference gives 0% instead of dividing by zero.
      const double change = r != 0 ? (price - r) / r * 100 : 0;
      canvas.Text({pricePlot_.right + 2, top}, Printf("%.2f%%", change), kAlignLeft | kAlignTop);
    }
  }
}

// Reuses the price grid's line count to draw n-1 inner lines at even fractions of the volume
// range. The left labels show open interest whenever futures show it; the right labels show volume
// except in interest-only mode.
void IntradayPane::PaintLowerGrid(Canvas& canvas) const {
  const int n = gridCount_;
  if (n < 2 || lowerPlot_.height() <= 0) return;
  const int textHeight = canvas.MeasureText("8").height;
  const double volumeMax = volumeAxis_.maximum();
  const double interestMin = interestAxis_.minimum(), interestMax = interestAxis_.maximum();
  const bool interestOnly = Futures() && lowerDisplay_ == kLowerInterest;
  const bool both = Futures() && lowerDisplay_ == kLowerVolumeAndInterest;
  canvas.SetTextColour(settings_.Color(kColorAxisText));
  for (int h = 1; h < n; ++h) {
    const double volume = h * (volumeMax / n);
    // The interest label uses the same fraction of its own range, which matches the row because
    // both lower axes span the same pixels.
    const double interest = interestMin + (interestMax - interestMin) * h / n;
    const int y = volumeAxis_.ValueToY(volume);
    if (y < lowerPlot_.top || y >= lowerPlot_.bottom) continue;
    canvas.SetPen(settings_.Color(kColorAxisLine), 1, PenStyle::kSolid);
    canvas.Line({lowerPlot_.left, y}, {lowerPlot_.right - 1, y});
    const std::string left = IntText(both || interestOnly ? interest : volume);
    const std::string right = IntText(interestOnly ? interest : volume);
    const int top = LabelTop(y, textHeight, lowerPlot_.top, lowerPlot_.bottom);
    canvas.Text({lowerPlot_.left - 2, top}, left, kAlignRight | kAlignTop);
    canvas.Text({lowerPlot_.right + 2, top}, right, kAlignLeft | kAlignTop);
  }
}

namespace {

// A single point is drawn as a zero-length line; an empty list draws nothing.
void DrawLine(Canvas& canvas, const std::vector<Point>& points) {
  if (points.size() == 1)
    canvas.Line(points[0], points[0]);
  else if (points.size() > 1)
    canvas.Polyline(points);
}

}  // namespace

// The price line skips minutes still at 0 before the first trade. Its pen widens to 2 once
// HalfBodyWidth reaches 2, meaning minutes at least 16/3 pixels apart. The average line starts at
// its first value.
void IntradayPane::PaintPriceLines(Canvas& canvas) const {
  if (dataMinutes_ <= 0 || pricePlot_.width() <= 0 || pricePlot_.height() <= 0) return;
  canvas.SetClip(pricePlot_);
  std::vector<Point> points;
  for (int i = 0; i < dataMinutes_; ++i)
    if (prices_[static_cast<size_t>(i)] > 0) points.push_back({XOfMinute(i), priceAxis_.ValueToY(prices_[static_cast<size_t>(i)])});
  canvas.SetPen(settings_.Color(kColorIndicator1), minuteAxis_.HalfBodyWidth() >= 2 ? 2 : 1, PenStyle::kSolid);
  DrawLine(canvas, points);

  points.clear();
  for (int i = 0; i < dataMinutes_; ++i)
    if (const auto& a = averages_[static_cast<size_t>(i)]) points.push_back({XOfMinute(i), priceAxis_.ValueToY(*a)});
  canvas.SetPen(settings_.Color(kColorIndicator1 + 1), 1, PenStyle::kSolid);
  DrawLine(canvas, points);
  canvas.ResetClip();
}

void IntradayPane::PaintLowerLines(Canvas& canvas) const {
  if (dataMinutes_ <= 0 || lowerPlot_.width() <= 0 || lowerPlot_.height() <= 0) return;
  canvas.SetClip(lowerPlot_);
  if (ShowsVolume()) {
    // Sticks take 90% of the minute spacing, and at least one pixel.
    const int width = std::max(1, static_cast<int>(std::trunc(minuteAxis_.PixelsPerBar() * 0.9)));
    const int zero = volumeAxis_.ValueToY(0);
    const Colour up = settings_.Color(kColorUpBar), down = settings_.Color(kColorDownBar);
    // The colour carries over flat minutes, and the first minute counts as rising.
    bool rising = true;
    for (int i = 0; i < dataMinutes_; ++i) {
      const size_t k = static_cast<size_t>(i);
      // Against the level the price line shows, so a minute after a gap
      // compares with the last trade rather than with nothing.
      if (i > 0 && prices_[k] > prices_[k - 1]) rising = true;
      if (i > 0 && prices_[k] < prices_[k - 1]) rising = false;
      const double volume = Finite(series_.bars[k].volume);
      // Near-zero volume draws no stick, though the rising state above has already been updated.
      if (volume < kStickVolume) continue;
      const int x = XOfMinute(i);
      canvas.SetPen(rising ? up : down, width, PenStyle::kSolid);
      canvas.Line({x, volumeAxis_.ValueToY(volume)}, {x, zero});
    }
  }
  if (ShowsOpenInterest()) {
    std::vector<Point> points;
    for (int i = 0; i < dataMinutes_; ++i) {
      const double v = interest_[static_cast<size_t>(i)];
      // Before the first known value there is nothing to draw.
      if (v > 0 || !points.empty()) points.push_back({XOfMinute(i), interestAxis_.ValueToY(v)});
    }
    canvas.SetPen(settings_.Color(kColorIndicator1 + 2), 1, PenStyle::kSolid);
    DrawLine(canvas, points);
  }
  canvas.ResetClip();
}

// Lays the pieces left to right, adding one space width after each piece that does not already end
// in a space.
void IntradayPane::PaintTitle(Canvas& canvas) const {
  if (titleStrip_.width() <= 0) return;
  int x = titleStrip_.left + 2;
  const int space = canvas.MeasureText(" ").width;
  for (const IntradayTitlePiece& piece : TitlePieces()) {
    canvas.SetTextColour(piece.colour);
    canvas.Text({x, titleStrip_.top}, piece.text, kAlignLeft | kAlignTop);
    x += canvas.MeasureText(piece.text).width;
    if (piece.text.empty() || piece.text.back() != ' ') x += space;
  }
}

}  // namespace hx
