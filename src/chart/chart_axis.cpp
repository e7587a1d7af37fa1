/*
 * Maps one chart axis between data and pixels: bars to x on a time axis, values to y on a value
 * axis. It also chooses value ticks and lays out labels for both kinds of axis. Every setter ends
 * in Recompute, which derives the range, log bounds, end margin and scale that the mapping
 * functions read; a time axis always rebuilds its minimum and maximum from the visible slots.
 * ChooseTicks, or SetGivenTicks, must run after the range and pixels are set and before the value
 * labels are laid out. The LayOut functions are const and return plain data, and the Draw
 * functions paint that data through a Canvas, with colours and grid switches taken from the
 * settings.
 */
#include "chart/chart_axis.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <cstdio>

#include "base/local_time.h"

namespace hx {

namespace {

constexpr float kTinyRange = 1.1754944e-38f;
// Caps loops that a pathological range could otherwise run for ever.
constexpr int kMaxTicks = 200;
// Pixels kept free between a time-axis label and the next.
constexpr int kLabelGap = 4;

// Pixel results are clamped so that absurd values never overflow an int.
int ToPixel(double v, int fallback) {
  // NaN or infinity gives the caller's fallback; finite values are clamped to ±1e9 and then
  // truncated toward zero by the cast.
  if (!std::isfinite(v)) return fallback;
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

// A non-positive value gets ln 0, the same as a value of 1, so log mode never takes the log of
// zero or a negative.
double LnBound(double v) { return v > 0 ? std::log(v) : 0.0; }

std::string Format(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string FormatInt(const char* format, long long v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// For "%d" formats: the value saturated to an int.
std::string FormatInt32(const char* format, double v) {
  // The result of TruncSaturated is clamped to the int range so that the cast for "%d" cannot
  // wrap.
  const long long clamped = std::clamp<long long>(TruncSaturated(v), std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max());
  char buf[64];
  std::snprintf(buf, sizeof buf, format, static_cast<int>(clamped));
  return buf;
}

}  // namespace

const char* CoordinateModeName(int mode) {
  static const char* const kNames[kCoordinateModeCount] = {"普通坐标", "百分比坐标", "对数坐标", "黄金分割坐标",
                                                           "10%等比坐标"};
  return mode >= 0 && mode < kCoordinateModeCount ? kNames[mode] : "";
}

const char* PeriodName(int period) {
  static const char* const kNames[14] = {"分时",   "分笔",   "1分钟", "3分钟", "5分钟", "15分钟", "30分钟",
                                         "60分钟", "多分钟", "日线",  "周线",  "月线",  "年线",   "多日线"};
  // Periods are 1-based: period 1 reads kNames[0].
  return period >= 1 && period <= 14 ? kNames[period - 1] : "";
}

std::string UnitFactorCaption(double factor) {
  // The negated test also rejects NaN, and infinity is rejected before llround, so only finite
  // factors above 1 get a caption.
  if (!(factor > 1) || !std::isfinite(factor)) return "";
  const long long f = std::llround(factor);
  // Factors up to 9999 print as plain numbers: 1000 gives "×1000".
  if (f <= 9999) return "×" + FormatInt("%lld", f);
  // Past 1千万 the Chinese units continue with 亿; beyond 1万亿 a power of ten.
  switch (f) {
    case 10000LL: return "×1万";
    case 100000LL: return "×10万";
    case 1000000LL: return "×1百万";
    case 10000000LL: return "×1千万";
    case 100000000LL: return "×1亿";
    case 1000000000LL: return "×10亿";
    case 10000000000LL: return "×100亿";
    case 100000000000LL: return "×1千亿";
    case 1000000000000LL: return "×1万亿";
    // Any unlisted factor prints as a rounded power of ten: 1e13 gives "×1e13".
    default: return "×1e" + FormatInt("%lld", std::llround(std::log10(factor)));
  }
}

TickInputs TickInputsFrom(const KLineSeries& series, int first, int last, int decimals) {
  TickInputs in;
  in.decimals = decimals;
  // Missing bars leave a base at 0, which ChooseTicks treats as no base.
  if (const KLineRecord* b = series.At(first)) in.percentBase = b->open;
  // A last index past the series is pulled back to its final bar.
  if (const KLineRecord* b = series.At(std::min(last, series.count - 1))) in.geometricBase = b->close;
  return in;
}

// Recompute here derives scale and margin from the defaults: range 9..11 and an empty pixel span,
// so the scale starts at 0.
ChartAxis::ChartAxis(AxisOrientation orientation) : orientation_(orientation) { Recompute(); }

void ChartAxis::SetMode(int mode) {
  mode_ = mode >= 0 && mode < kCoordinateModeCount ? static_cast<CoordinateMode>(mode) : kCoordNormal;
}

void ChartAxis::SetPixels(int start, int end) {
  start_ = start;
  end_ = end;
  Recompute();
}

// NaN a becomes 0 and NaN b becomes a. Because the minimum is always a, any b not above a leaves a
// zero range, which is then widened. For example, a = 20 and b = 15 gives 18..22.
void ChartAxis::SetRange(float a, float b) {
  if (std::isnan(a)) a = 0;
  if (std::isnan(b)) b = a;
  maximum_ = std::max(a, b);
  minimum_ = a;
  // The negated comparison also catches a NaN difference, such as infinity minus infinity.
  if (!(maximum_ - minimum_ >= kTinyRange)) {
    if (a > 0 && std::isfinite(a)) {
      maximum_ = a * 1.1f;
      minimum_ = a - a * 0.1f;
    } else {
      minimum_ = 9;
      maximum_ = 11;
    }
  }
  Recompute();
}

void ChartAxis::SetBounds(float minimum, float maximum) {
  // A NaN bound leaves both bounds as they were; the given order is kept without checking.
  if (std::isnan(minimum) || std::isnan(maximum)) return;
  minimum_ = minimum;
  maximum_ = maximum;
  Recompute();
}

void ChartAxis::SetVisibleRange(int first, int visibleCount, int lastVisible) {
  first_ = first;
  visibleCount_ = std::max(visibleCount, 0);
  lastVisible_ = lastVisible;
  minimum_ = static_cast<float>(first);
  maximum_ = static_cast<float>(first + std::max(visibleCount_ - 1, 0));
  Recompute();
}

void ChartAxis::Recompute() {
  // A time axis ignores SetRange and SetBounds here: its bounds always follow first_ and
  // visibleCount_.
  if (orientation_ == AxisOrientation::kTime) {
    minimum_ = static_cast<float>(first_);
    maximum_ = static_cast<float>(first_ + std::max(visibleCount_ - 1, 0));
  }
  range_ = maximum_ - minimum_;
  lnMinimum_ = LnBound(minimum_);
  lnMaximum_ = LnBound(maximum_);
  // A reversed pixel span counts as length 0.
  const int length = std::max(end_ - start_, 0);
  if (orientation_ == AxisOrientation::kTime) {
    const int r = visibleCount_ - 1;
    // With no visible slots, margin and scale are 0, so BarToX puts every bar at start_.
    if (r < 0) {
      margin_ = 0;
      scale_ = 0;
      return;
    }
    // One bar width of space at either end.
    margin_ = static_cast<int>(std::floor(static_cast<double>(length) / (r + 2) + 0.5));
    scale_ = r > 0 ? static_cast<double>(length - 2 * margin_) / r : 0.0;
  } else {
    margin_ = 0;
    // The scale is pixels per value unit, or 0 for a non-positive range.
    scale_ = range_ > 0 ? length / static_cast<double>(range_) : 0.0;
  }
}

int ChartAxis::BarToX(int bar) const {
  const double offset = std::floor(static_cast<double>(bar - first_) * scale_ + 0.5);
  return ToPixel(start_ + margin_ + offset, start_ + margin_);
}

int ChartAxis::XToBar(int x) const {
  if (!(scale_ > 0)) return first_;
  // This inverts BarToX, rounding to the nearest slot. The result is not clamped, so it can lie
  // outside the visible bars.
  const double slots = std::floor((x - start_ - margin_) / scale_ + 0.5);
  return first_ + ToPixel(slots, 0);
}

int ChartAxis::HalfBodyWidth() const {
  // The body is 75 % of the bar spacing: a scale of 10 gives a body of 7 and a half-width of 3.
  const int body = static_cast<int>(std::floor(scale_ * 0.75));
  return std::max(body / 2, 0);
}

int ChartAxis::ValueToY(double v) const {
  const int length = end_ - start_;
  double span, offset;
  if (mode_ == kCoordLog) {
    span = lnMaximum_ - lnMinimum_;
    offset = LnBound(v) - lnMinimum_;
  } else {
    span = static_cast<double>(maximum_) - minimum_;
    offset = v - minimum_;
  }
  // The negated test also catches NaN, so a zero, NaN or infinite span puts every value on the
  // bottom pixel.
  if (!(span != 0) || !std::isfinite(span)) return end_;
  // y grows downward, with the minimum at end_. For example, a range of 10..20 over pixels
  // 100..300 puts 15 at 300 - round(5 × 200 / 10) = 200.
  return ToPixel(end_ - std::floor(offset * length / span + 0.5), end_);
}

double ChartAxis::YToValue(int y) const {
  const int length = end_ - start_;
  if (length <= 0) return 0;
  // The ends are exact so that a cursor at the edge shows the bound itself.
  if (y == start_) return maximum_;
  if (y == end_) return minimum_;
  // Log mode interpolates between the ln bounds and exponentiates the result.
  if (mode_ == kCoordLog) return std::exp(lnMaximum_ - (y - start_) * (lnMaximum_ - lnMinimum_) / length);
  return maximum_ - (y - start_) * (static_cast<double>(maximum_) - minimum_) / length;
}

void ChartAxis::SetGivenTicks(std::vector<double> ticks) {
  ticks_.clear();
  for (double t : ticks)
    if (std::isfinite(t)) ticks_.push_back(t);
  // Descending order matches automatic ticks, which run from the top value down.
  std::sort(ticks_.begin(), ticks_.end(), std::greater<double>());
  givenTicks_ = true;
}

void ChartAxis::ChooseTicks(const TickInputs& in) {
  givenTicks_ = false;
  // Everything is reset first, so each early return leaves no ticks and no percent base.
  ticks_.clear();
  percentBase_ = 0;
  const double vmin = minimum_, vmax = maximum_;
  if (!std::isfinite(vmin) || !std::isfinite(vmax)) return;

  if (mode_ == kCoordGolden) {
    // For example, a range of 10..20 gives 20, 18.09, 16.67 and so on down to 10.
    for (double f : {0.0, 0.191, 0.333, 0.382, 0.5, 0.618, 0.667, 0.809, 1.0}) ticks_.push_back(vmax - (vmax - vmin) * f);
    return;
  }
  if (mode_ == kCoordGeometric) {
    const double b = in.geometricBase;
    if (!(b > 0) || !std::isfinite(b)) return;
    std::vector<double> up;
    // For example, base 10 with range 8..13 gives 12.1 and 11 going up (reversed here), then 10, 9
    // and 8.1 going down. 7.29 is below the minimum and stops the loop.
    for (double v = b * 1.1; v <= vmax && up.size() < kMaxTicks; v *= 1.1) up.push_back(v);
    ticks_.assign(up.rbegin(), up.rend());
    for (double v = b; v >= vmin && ticks_.size() < 2 * kMaxTicks; v *= 0.9) ticks_.push_back(v);
    return;
  }

  const int length = end_ - start_;
  // About one tick per 60 pixels: a length of 300 wants 6.
  const int wanted = std::max(length / 60 + 1, 1);
  double x, a;
  if (mode_ == kCoordPercent) {
    const double b = in.percentBase;
    if (b > 0 && std::isfinite(b)) {
      percentBase_ = b;
      // For example, base 10 with range 9..12 gives a 30 % span, and the top is +20 %.
      x = (vmax - vmin) / b * 100;
      a = (vmax - b) / b * 100;
    } else {
      x = 100;
      a = 1000;
    }
  } else {
    x = vmax - vmin;
    a = vmax;
  }
  x = std::fabs(x);
  double g = x / wanted;
  // Known price decimals make the spacing at least one price unit u and a whole multiple of it.
  // For whole-unit prices, spacings of 2u or more are cut to a multiple of 5u.
  if (in.decimals >= 0 && in.decimals < 20) {
    const double u = std::pow(10.0, -in.decimals);
    // The small tolerance keeps 0.3 / 0.1 from truncating to 2.
    if (g < u) {
      g = u;
    } else {
      g = std::floor(g / u + 1e-9) * u;
      if (u >= 1 && g >= 2 * u) {
        g = std::floor(g / (5 * u) + 1e-9) * 5 * u;
        if (g == 0) g = 5 * u;
      }
    }
  }
  if (!(g > 0) || !std::isfinite(g)) return;
  // c becomes the power of ten not above g; the two corrections absorb log10 rounding. The step is
  // then c, 2c or 5c: g = 0.3 gives c = 0.1 and step 0.2.
  double c = std::pow(10.0, std::floor(std::log10(g)));
  if (c * 10 <= g) c *= 10;
  if (c > g) c /= 10;
  const double tolerance = 1 - 1e-9;
  const double step = g < 2 * c * tolerance ? c : g < 5 * c * tolerance ? 2 * c : 5 * c;
  // The top tick is a rounded to a multiple of the step, and the count covers the span plus one.
  // For example, range 10..20 over 300 pixels gives g ≈ 1.67, step 1, and 11 ticks from 20 down to
  // 10.
  const double first = step * std::round(a / step);
  const double count = std::trunc(x / step + 1.5);
  const int n = count > 0 ? static_cast<int>(std::min(count, static_cast<double>(kMaxTicks))) : 0;
  bool kept = false;
  long long lastInteger = 0;
  for (int i = 0; i < n; ++i) {
    const double t = first - step * i;
    if (mode_ == kCoordPercent) {
      // Percent labels are integers, so a repeated integer part would repeat the label.
      const long long integer = TruncSaturated(t);
      if (kept && integer == lastInteger) continue;
      kept = true;
      lastInteger = integer;
    }
    ticks_.push_back(t);
  }
}

ValueAxisLayout ChartAxis::LayOutValueLabels(const Rect& strip, int textHeight) const {
  ValueAxisLayout layout;
  if (ticks_.empty()) return layout;
  // Given ticks are labelled as plain integers even in percent mode.
  const bool percent = mode_ == kCoordPercent && !givenTicks_;
  if (givenTicks_) {
    layout.format = "%d";
  } else if (percent) {
    // Without a base, percent ticks cannot be mapped back to values, so no labels are made.
    if (!(percentBase_ > 0)) return layout;
    layout.format = "%4d%%";
  } else {
    const double t0 = std::fabs(ticks_[0]);
    if (t0 >= 100000 && std::isfinite(t0)) {
      double f = 1;
      while (f < t0 / 100000 && f < 1e15) f *= 10;
      layout.factor = f;
    }
    if (layout.factor > 1) {
      layout.format = "%.0f";
      layout.caption = UnitFactorCaption(layout.factor);
    } else {
      // Decimals follow the gap between the first two ticks: 0.05 gives "%.2f". A single tick
      // falls back to a gap of 0.1, one decimal.
      double d = ticks_.size() >= 2 ? std::fabs(ticks_[0] - ticks_[1]) : 0;
      if (!(d > 0) || !std::isfinite(d)) d = 0.1;
      int decimals = 0;
      while (d < 1 - 1e-9 && decimals < 10) {
        d *= 10;
        ++decimals;
      }
      char format[16];
      std::snprintf(format, sizeof format, "%%.%df", decimals);
      layout.format = format;
    }
  }

  // Taking min and max lets the range check work whichever way start and end are ordered.
  const int top = std::min(start_, end_), bottom = std::max(start_, end_);
  bool any = false, stopped = false;
  int lastY = 0;
  for (double t : ticks_) {
    ValueAxisLabel label;
    label.tick = t;
    label.y = ValueToY(percent ? percentBase_ * (1 + t / 100) : t);
    // Ticks off the pixel range are left out of the layout entirely.
    if (label.y < top || label.y > bottom) continue;
    const bool firstInRange = layout.ticks.empty();
    // Once a later tick comes within 6 pixels of the strip bottom, every remaining tick loses its
    // text.
    if (!firstInRange && strip.bottom - label.y < 6) stopped = true;
    // A label needs more than a line height from the last labelled tick. Unlabelled ticks are
    // still kept, so their marks and grid lines are drawn.
    if (!stopped && (!any || std::abs(label.y - lastY) > textHeight)) {
      label.text = givenTicks_ ? FormatInt("%lld", TruncSaturated(t))
                   : percent   ? FormatInt32(layout.format.c_str(), t)
                               : Format(layout.format.c_str(), t / layout.factor);
      any = true;
      lastY = label.y;
    }
    layout.ticks.push_back(std::move(label));
  }
  return layout;
}

void ChartAxis::DrawValueAxis(Canvas& canvas, const Rect& strip, const Rect& plot,
                              const RegistrySettings& settings) const {
  // The height of "8" serves as the line height; the floor of 1 keeps the spacing check
  // meaningful.
  const int textHeight = std::max(canvas.MeasureText("8").height, 1);
  const ValueAxisLayout layout = LayOutValueLabels(strip, textHeight);
  const Colour line = settings.Color(kColorAxisLine);
  const bool grid = settings.option.Flag(20);
  canvas.SetTextColour(settings.Color(kColorAxisText));
  for (const ValueAxisLabel& l : layout.ticks) {
    canvas.SetPen(line, 1, PenStyle::kSolid);
    canvas.Line({strip.left, l.y}, {strip.left + 3, l.y});
    if (grid && plot.width() > 0) {
      // The 0 % line of percent mode stands out with its own pattern.
      const bool zero = mode_ == kCoordPercent && std::trunc(l.tick) == 0;
      canvas.SetPen(line, 1, zero ? PenStyle::kDash : PenStyle::kDot);
      canvas.Line({plot.left, l.y}, {plot.right - 1, l.y});
    }
    if (!l.text.empty()) canvas.Text({strip.right - 2, l.y}, l.text, kAlignRight | kAlignVCenter);
  }
  if (!layout.caption.empty()) {
    const TextSize size = canvas.MeasureText(layout.caption);
    // The caption box sits at the strip's bottom-left, sized to the measured text plus padding.
    const Rect box{strip.left + 1, strip.bottom - size.height - 4, strip.left + size.width + 6, strip.bottom - 1};
    canvas.SetPen(line, 1, PenStyle::kSolid);
    canvas.SetNoBrush();
    canvas.Rectangle(box);
    canvas.Text({box.left + 2, box.top + 1}, layout.caption, kAlignLeft | kAlignTop);
  }
}

TimeAxisLayout ChartAxis::LayOutTimeLabels(const KLineSeries& series, int period, const Rect& strip,
                                           const std::function<int(const std::string&)>& textWidth) const {
  TimeAxisLayout layout;
  layout.periodName = PeriodName(period);
  const int last = std::min(lastVisible_, series.count - 1);
  // A bad range returns a layout holding only the period name.
  if (first_ < 0 || first_ > last || static_cast<size_t>(last) >= series.bars.size()) return layout;

  const bool intradayBased = period < kPeriodDay;
  // Month labels need intraday periods, or bars wider than 1 pixel below monthly periods; day
  // ticks need intraday periods or bars wider than 3 pixels.
  const bool monthLabels = (scale_ > 1 && period < kPeriodMonth) || intradayBased;
  const bool dayTicks = intradayBased || scale_ > 3;
  const auto width = [&](const std::string& s) { return textWidth ? textWidth(s) : 0; };
  int prevLeft = 0, prevRight = 0;
  // Labels start 2 pixels right of their mark. prevLeft and prevRight keep the extent of the last
  // label for the overlap checks.
  const auto addLabel = [&](int x, std::string text) {
    prevLeft = x + 2;
    prevRight = prevLeft + width(text);
    layout.labels.push_back({prevLeft, std::move(text)});
  };

  std::tm prev = LocalTm(series.bars[static_cast<size_t>(first_)].time);
  const int x0 = BarToX(first_);
  // The first visible bar always gets a full line and a year label.
  layout.marks.push_back({TimeAxisMark::kFullLine, x0, first_});
  addLabel(x0, FormatInt("%4lld", prev.tm_year + 1900LL));

  for (int i = first_ + 1; i <= last; ++i) {
    const KLineRecord& bar = series.bars[static_cast<size_t>(i)];
    if (bar.time == 0) continue;  // gap in an aligned series: no date to compare
    const std::tm cur = LocalTm(bar.time);
    const int x = BarToX(i);
    // Year, month and day changes are tested in that order, so each bar gets at most one mark.
    if (cur.tm_year != prev.tm_year) {
      // A year this close to the right end would be cut off.
      if (strip.right - x >= 26) {
        layout.marks.push_back({TimeAxisMark::kFullLine, x, i});
        // Years of close bars (year and month charts zoomed out) keep the
        // line but not a label that would print over the one before.
        if (x + 2 >= prevRight + kLabelGap) addLabel(x, FormatInt("%4lld", cur.tm_year + 1900LL));
      }
    } else if (cur.tm_mon != prev.tm_mon) {
      layout.marks.push_back({TimeAxisMark::kMonthTick, x, i});
      if (monthLabels) {
        std::string text = FormatInt("%02lld", cur.tm_mon + 1LL);
        if (intradayBased) text += "月";
        const int left = x + 2;
        // A month label must start at least 25 pixels after the previous label's left edge and
        // must not overlap its text.
        if (left - prevLeft >= 25 && left >= prevRight) addLabel(x, std::move(text));
      }
    } else if (cur.tm_mday != prev.tm_mday && dayTicks) {
      layout.marks.push_back({TimeAxisMark::kDayTick, x, i});
      // Day labels appear only on intraday charts, more than 30 pixels after the previous label's
      // left edge.
      if (intradayBased && x + 2 - prevLeft > 30) addLabel(x, FormatInt("%lld", cur.tm_mday + 0LL));
    }
    // prev is not updated for gap bars, so the next dated bar is compared with the last dated one.
    prev = cur;
  }
  return layout;
}

void ChartAxis::DrawTimeAxis(Canvas& canvas, const KLineSeries& series, int period, const Rect& strip,
                             const Rect& plot, const Rect& nameBox, const RegistrySettings& settings) const {
  const TimeAxisLayout layout =
      LayOutTimeLabels(series, period, strip, [&](const std::string& s) { return canvas.MeasureText(s).width; });
  const Colour line = settings.Color(kColorAxisLine);
  const bool grid = settings.option.Flag(21);
  for (const TimeAxisMark& m : layout.marks) {
    canvas.SetPen(line, 1, PenStyle::kSolid);
    int bottom = strip.bottom - 1;
    // Day ticks reach a third of the strip, month ticks 10 pixels at most, and full lines the
    // whole strip.
    if (m.kind == TimeAxisMark::kDayTick) bottom = strip.top + strip.height() / 3;
    if (m.kind == TimeAxisMark::kMonthTick) bottom = std::min(strip.top + 10, strip.bottom - 1);
    canvas.Line({m.x, strip.top}, {m.x, bottom});
    // Option flag 21 adds dotted vertical grid lines for year and month marks only.
    if (grid && m.kind != TimeAxisMark::kDayTick && plot.height() > 0) {
      canvas.SetPen(line, 1, PenStyle::kDot);
      canvas.Line({m.x, plot.top}, {m.x, plot.bottom - 1});
    }
  }
  canvas.SetTextColour(settings.Color(kColorAxisText));
  for (const TimeAxisLabel& l : layout.labels) canvas.Text({l.x, strip.top + 1}, l.text, kAlignLeft | kAlignTop);
  if (!layout.periodName.empty())
    canvas.Text({nameBox.right - 2, nameBox.top + 1}, layout.periodName, kAlignRight | kAlignTop);
}

}  // namespace hx
