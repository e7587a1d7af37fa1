// The built-in functions, bar and time fields and drawings of the evaluator.
#include "formula/formula_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/file_util.h"
#include "base/local_time.h"
#include "formula/chip_distribution.h"
#include "formula/fml_library.h"
#include "formula/formula_compiler.h"
#include "formula/formula_evaluator_impl.h"
#include "formula/formula_functions.h"
#include "formula/function_table.h"

namespace hx {

// ---- built-in functions ---------------------------------------------------------

ValueSeries FormulaEvaluator::Impl::BarField(int32_t id) {
  // Fills every bar from bar 0; kFnAmount reads the field named seventh, and the default case
  // gives the close-below-open flag, which is where kFnIsDown lands.
  if (n() == 0) return NoValues();
  ValueSeries s = NewSeries();
  float* out = s.values.get();
  const KLineRecord* bars = ev.bars_;
  const int32_t count = n();
  auto fill = [&](auto field) {
    for (int32_t j = 0; j < count; ++j) out[j] = field(bars[j]);
  };
  switch (id) {
    case kFnOpen: fill([](const KLineRecord& r) { return r.open; }); break;
    case kFnHigh: fill([](const KLineRecord& r) { return r.high; }); break;
    case kFnLow: fill([](const KLineRecord& r) { return r.low; }); break;
    case kFnClose: fill([](const KLineRecord& r) { return r.close; }); break;
    case kFnVol: fill([](const KLineRecord& r) { return r.volume; }); break;
    case kFnAmount: fill([](const KLineRecord& r) { return r.seventh; }); break;
    case kFnIsUp: fill([](const KLineRecord& r) { return r.close > r.open ? 1.0f : 0.0f; }); break;
    case kFnIsEqual: fill([](const KLineRecord& r) { return r.close == r.open ? 1.0f : 0.0f; }); break;
    default: fill([](const KLineRecord& r) { return r.close < r.open ? 1.0f : 0.0f; }); break;
  }
  s.firstValid = 0;
  return s;
}

ValueSeries FormulaEvaluator::Impl::TimeField(int32_t id) {
  if (n() == 0) return NoValues();
  // For day and longer periods hour, minute and time are reported as 0.
  const bool dayOrLonger = ev.period_ >= kPeriodDay;
  ValueSeries s = NewSeries();
  float* out = s.values.get();
  LocalCalendar cal;
  for (int32_t j = 0; j < n(); ++j) {
    const std::tm& tm = cal.At(ev.bars_[j].time);
    int v = 0;
    switch (id) {
      case kFnDay: v = tm.tm_mday; break;
      case kFnWeekday: v = tm.tm_wday; break;
      case kFnMonth: v = tm.tm_mon + 1; break;
      case kFnYear: v = tm.tm_year + 1900; break;
      // DATE uses tm_year, the years since 1900, so the value is tm_year times 10000 plus month
      // times 100 plus day.
      case kFnDate: v = tm.tm_year * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday; break;
      case kFnHour: v = dayOrLonger ? 0 : tm.tm_hour; break;
      case kFnMinute: v = dayOrLonger ? 0 : tm.tm_min; break;
      // TIME packs hours, minutes and seconds as HHMMSS, e.g. 14:30:05 gives 143005; unknown ids
      // give 0.
      case kFnTime: v = dayOrLonger ? 0 : tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec; break;
      default: break;
    }
    out[j] = static_cast<float>(v);
  }
  s.firstValid = 0;
  return s;
}

ValueSeries FormulaEvaluator::Impl::TickField(int32_t id) {
  const InstrumentInfo* inst = ev.inst_;
  // Tick fields need the tick period and at least as many ticks on the instrument as there are
  // bars; tick j is paired with bar j.
  if (n() == 0 || !inst || ev.period_ != kPeriodTick || inst->ticks.size() < static_cast<size_t>(n()))
    return NoValues();
  ValueSeries s = NewSeries();
  float* out = s.values.get();
  for (int32_t j = 0; j < n(); ++j) {
    const TickRecord& t = inst->ticks[static_cast<size_t>(j)];
    switch (id) {
      // A trade at or above the ask counts as buyer volume and one at or below the bid as seller
      // volume; the default id marks trades at or above the ask with 1.
      case kFnBuyVol: out[j] = t.price >= t.ask ? t.volume : 0.0f; break;
      case kFnSellVol: out[j] = t.price <= t.bid ? t.volume : 0.0f; break;
      default: out[j] = t.price >= t.ask ? 1.0f : 0.0f; break;
    }
  }
  s.firstValid = 0;
  return s;
}

namespace {

// NOT truncates first, so 0.7 counts as zero and gives 1; ATAN uses atan2(x, 1), which equals
// atan(x); LOG is base 10 and LN natural; out-of-domain inputs pass through as the library's NaN.
float Elementwise(int32_t id, float x) {
  switch (id) {
    case kFnNot: return fn::TruncInt(x) == 0 ? 1.0f : 0.0f;
    case kFnReverse: return -x;
    case kFnAbs: return std::fabs(x);
    case kFnSgn: return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f;
    case kFnCeiling: return std::ceil(x);
    case kFnFloor: return std::floor(x);
    case kFnIntPart: return std::trunc(x);
    case kFnSin: return std::sin(x);
    case kFnCos: return std::cos(x);
    case kFnTan: return std::tan(x);
    case kFnAsin: return std::asin(x);
    case kFnAcos: return std::acos(x);
    case kFnAtan: return std::atan2(x, 1.0f);
    case kFnLog: return std::log10(x);
    case kFnLn: return std::log(x);
    case kFnExp: return std::exp(x);
    case kFnSqrt: return std::sqrt(x);
    default: return 0.0f;
  }
}

bool IsElementwise(int32_t id) {
  switch (id) {
    case kFnNot: case kFnReverse: case kFnAbs: case kFnSgn: case kFnCeiling: case kFnFloor: case kFnIntPart:
    case kFnSin: case kFnCos: case kFnTan: case kFnAsin: case kFnAcos: case kFnAtan: case kFnLog: case kFnLn:
    case kFnExp: case kFnSqrt:
      return true;
    default:
      return false;
  }
}

// Square-and-multiply over the bits of |e|: e 5 (binary 101) multiplies the result by x and by
// x^4; a negative exponent returns the reciprocal, so e -2 gives 1/x^2, and e 0 gives 1.
float IntegerPower(float x, int64_t e) {
  const bool negative = e < 0;
  uint64_t k = negative ? static_cast<uint64_t>(-e) : static_cast<uint64_t>(e);
  float result = 1.0f, base = x;
  while (k) {
    if (k & 1) result *= base;
    base *= base;
    k >>= 1;
  }
  return negative ? 1.0f / result : result;
}

// A zero divisor gives 0; otherwise the C++ remainder keeps the dividend's sign, so -7 mod 3 is
// -1.
int64_t ModInt(int64_t a, int64_t b) { return b == 0 ? 0 : a % b; }

}  // namespace

// The arguments are the top argc stack entries, Arg(argc, 0) the first; every branch replaces all
// of them with exactly one result.
void FormulaEvaluator::Impl::CallFunction(int32_t id, int32_t argc) {
  const int32_t count = n();
  auto isSeries = [&](int32_t i) { return Arg(argc, i).type == kTypeSeries; };
  auto number = [&](int32_t i) { return Arg(argc, i).value; };

  if (argc == 0) {
    ValueSeries s;
    // Price fields load once per evaluation into barFields: from the precomputed columns when
    // their count matches the bars, else by reading the bars and scanning the exponent range
    // alongside. Pushing the cached series shares its buffer.
    if (id >= kFnOpen && id <= kFnAmount) {
      ValueSeries& cached = barFields[id - kFnOpen];
      const BarColumns* columns = ev.columns_.get();
      if (!cached.values && cached.firstValid < 0 && cached.count == 0 && columns && columns->count == n() &&
          n() > 0) {
        cached.values = columns->fields[id - kFnOpen];
        cached.count = n();
        cached.firstValid = 0;
        barFieldRanges[id - kFnOpen] = columns->ranges[id - kFnOpen];
      } else if (!cached.values && cached.firstValid < 0 && cached.count == 0) {
        cached = BarField(id);
        barFieldRanges[id - kFnOpen] =
            cached.values ? fn::ScanExponents(cached.values.get(), 0, n()) : fn::ExponentRange{};
      }
      s = cached;
    } else if (id == kFnIsUp || id == kFnIsEqual || id == kFnIsDown)
      s = BarField(id);
    else if (id == kFnBuyVol || id == kFnSellVol || id == kFnIsBuyOrder)
      s = TickField(id);
    else
      s = TimeField(id);
    PushSeries(std::move(s));
    return;
  }
  if (IsDrawingFunction(id)) {
    Drawing(id, argc);
    return;
  }

  // Quote values and extended data: numbers in, numbers out.
  if (id >= kFnBidPrice && id <= kFnExtData) {
    // These quote functions take only a number; a series argument gives no values.
    if (isSeries(0)) {
      ReplaceSeries(argc, NoValues());
      return;
    }
    // The level k must be 1 to 3 and is added to a base index chosen by the function, so BIDPRICE
    // level 2 reads quote[22]. Without an instrument, for EXTDATA, for other levels or for a quote
    // of -9999 or lower, the result is 10.
    float v = 10.0f;
    const int64_t k = fn::CountOf(number(0));
    if (id != kFnExtData && ev.inst_ && k >= 1 && k <= 3) {
      const int field = id == kFnBidPrice ? 20 : id == kFnBidVol ? 23 : id == kFnAskPrice ? 14 : 17;
      const float q = ev.inst_->quote[field + static_cast<int>(k)];
      v = q <= -9999.0f ? 10.0f : q;
    }
    ReplaceNumber(argc, v);
    return;
  }

  if (IsElementwise(id)) {
    const Entry& x = Arg(argc, 0);
    if (!isSeries(0)) {
      ReplaceNumber(argc, Elementwise(id, x.value));
      return;
    }
    const int32_t b = x.series.firstValid;
    if (b < 0) {
      ReplaceSeries(argc, NoValues());
      return;
    }
    ValueSeries r = NewSeries();
    const float* in = x.series.values.get();
    float* out = r.values.get();
    for (int32_t j = b; j < count; ++j) out[j] = Elementwise(id, in[j]);
    r.firstValid = b;
    ReplaceSeries(argc, std::move(r));
    return;
  }

  // COST and WINNER take a number or a series, need an instrument and at least one bar, and
  // receive a null day series when there is no environment or it has none.
  if (id == kFnCost || id == kFnWinner) {
    const Entry& x = Arg(argc, 0);
    ChipArgument arg;
    arg.isSeries = x.type == kTypeSeries;
    arg.number = x.value;
    arg.series = arg.isSeries ? x.series.values.get() : nullptr;
    arg.firstValid = arg.isSeries ? x.series.firstValid : 0;
    if ((arg.isSeries && arg.firstValid < 0) || !ev.inst_ || count == 0) {
      ReplaceSeries(argc, NoValues());
      return;
    }
    const KLineSeries* day = ev.environment_ ? ev.environment_->StoredDaySeries(*ev.inst_) : nullptr;
    ValueSeries r = Make([&](float* out) {
      return EvaluateChipFunction(ev.bars_, count, *ev.inst_, day,
                                  id == kFnCost ? ChipFunction::kCost : ChipFunction::kWinner, arg, out);
    });
    ReplaceSeries(argc, std::move(r));
    return;
  }

  // One-argument counting functions; an argument without values yields none.
  if (argc == 1) {
    const ValueSeries& x = SeriesArg(argc, 0);
    const int32_t b = x.firstValid;
    if (b < 0) {
      ReplaceSeries(argc, NoValues());
      return;
    }
    const float* xv = x.values.get();
    ValueSeries r = Make([&](float* out) {
      switch (id) {
        case kFnBarsCount: return fn::BarsCount(xv, b, count, out);
        case kFnBarsSince: return fn::BarsSince(xv, b, count, out);
        case kFnBarsLast: return fn::BarsLast(xv, b, count, out);
        default: return fn::kNone;
      }
    });
    ReplaceSeries(argc, std::move(r));
    return;
  }

  if (argc == 2) {
    // MOD of two numbers truncates both, so MOD(7.9, 3) is 1.
    if (id == kFnMod && !isSeries(0) && !isSeries(1)) {
      ReplaceNumber(argc, static_cast<float>(ModInt(fn::TruncInt(number(0)), fn::TruncInt(number(1)))));
      return;
    }
    // ZIG with a number first picks a bar field: 0 open, 1 high, 2 low, 3 close; magnitudes below
    // 0.01 become 0.01, and any other selector or a non-positive percent gives no values.
    if (id == kFnZig && !isSeries(0) && !isSeries(1)) {
      const int64_t k = fn::CountOf(number(0));
      const float percent = number(1);
      ValueSeries r = NoValues();
      if (k >= 0 && k <= 3 && percent > 0 && count > 0) {
        std::vector<float> src(static_cast<size_t>(count));
        for (int32_t j = 0; j < count; ++j) {
          const KLineRecord& bar = ev.bars_[j];
          const float v = k == 0 ? bar.open : k == 1 ? bar.high : k == 2 ? bar.low : bar.close;
          src[static_cast<size_t>(j)] = std::fabs(v) < 0.01f ? 0.01f : v;
        }
        r = Make([&](float* out) { return fn::Zig(src.data(), 0, count, percent, out); });
      }
      ReplaceSeries(argc, std::move(r));
      return;
    }
    // A series second argument selects the per-bar forms; otherwise N is CountOf of the number. b
    // is the later first valid bar of X and Y, e.g. 3 and 20 give 20.
    const bool seriesForm = isSeries(1);
    const ValueSeries& x = SeriesArg(argc, 0);
    const ValueSeries none;
    const ValueSeries& y = seriesForm ? Arg(argc, 1).series : none;
    const float nv = seriesForm ? 0.0f : number(1);
    const int64_t N = fn::CountOf(nv);
    int32_t b = x.firstValid;
    if (seriesForm) b = y.firstValid < 0 ? -1 : std::max(b, y.firstValid);
    if (b < 0 || x.firstValid < 0 || b >= count) {
      ReplaceSeries(argc, NoValues());
      return;
    }
    const float* xv = x.values.get();
    const float* yv = seriesForm ? y.values.get() : nullptr;
    // Passes along whatever exponent range KnownRange holds for xv to the summing and statistic
    // functions.
    const fn::ExponentRange* known = KnownRange(xv);
    ValueSeries r = Make([&](float* out) -> int32_t {
      if (seriesForm) {
        switch (id) {
          case kFnCount: return fn::CountSeries(xv, yv, b, count, out);
          case kFnSum: return fn::SumSeries(xv, yv, b, count, out);
          case kFnRef: return fn::RefSeries(xv, yv, b, count, out);
          case kFnHhv: return fn::ExtremeSeries(xv, yv, b, count, true, out);
          case kFnLlv: return fn::ExtremeSeries(xv, yv, b, count, false, out);
          case kFnHhvBars: return fn::ExtremeBarsSeries(xv, yv, b, count, true, out);
          case kFnLlvBars: return fn::ExtremeBarsSeries(xv, yv, b, count, false, out);
          case kFnDma: return fn::Dma(xv, yv, b, count, out);
          case kFnBackset: return fn::BacksetSeries(xv, yv, b, count, out);
          case kFnSumBars: return fn::SumBars(xv, yv, true, 0.0f, b, count, out);
          // MOD adds 0.1 before truncating, so 2.95 becomes 3, not 2.
          case kFnMod:
            for (int32_t j = b; j < count; ++j)
              out[j] = static_cast<float>(ModInt(fn::TruncInt(xv[j] + 0.1), fn::TruncInt(yv[j] + 0.1)));
            return b;
          case kFnMax:
            for (int32_t j = b; j < count; ++j) out[j] = std::max(xv[j], yv[j]);
            return b;
          case kFnMin:
            for (int32_t j = b; j < count; ++j) out[j] = std::min(xv[j], yv[j]);
            return b;
          case kFnCross: return fn::Cross(xv, yv, b, count, out);
          case kFnPow:
            for (int32_t j = b; j < count; ++j) out[j] = std::pow(xv[j], yv[j]);
            return b;
          default: return fn::kNone;  // no series form
        }
      }
      switch (id) {
        case kFnCount: return fn::Count(xv, b, count, N, out);
        case kFnSum: return fn::Sum(xv, b, count, N, out, known);
        case kFnRef: return fn::Ref(xv, b, count, N, out);
        case kFnHhv: return fn::Extreme(xv, b, count, N, true, out);
        case kFnLlv: return fn::Extreme(xv, b, count, N, false, out);
        case kFnHhvBars: return fn::ExtremeBars(xv, b, count, N, true, out);
        case kFnLlvBars: return fn::ExtremeBars(xv, b, count, N, false, out);
        case kFnMa: return fn::Ma(xv, b, count, N, out, known);
        case kFnEma: return fn::Ema(xv, b, count, N, out);
        case kFnDma: {
          // The constant DMA weight maps NaN to 0 and clamps the rest to [0, 1], so 1.7 acts as 1.
          const float a = std::isnan(nv) ? 0.0f : std::clamp(nv, 0.0f, 1.0f);
          return fn::DmaConstant(xv, a, b, count, out);
        }
        case kFnBackset: return fn::Backset(xv, b, count, N, out);
        case kFnSumBars: return fn::SumBars(xv, nullptr, false, nv, b, count, out);
        case kFnFilter: return fn::Filter(xv, b, count, N, out);
        case kFnMod:
          for (int32_t j = b; j < count; ++j)
            out[j] = static_cast<float>(ModInt(fn::TruncInt(xv[j] + 0.1), N));
          return b;
        case kFnMax:
          for (int32_t j = b; j < count; ++j) out[j] = std::max(xv[j], nv);
          return b;
        case kFnMin:
          for (int32_t j = b; j < count; ++j) out[j] = std::min(xv[j], nv);
          return b;
        case kFnCross: {
          // CROSS with a number compares X against a constant series of that number on every bar.
          std::vector<float> c(static_cast<size_t>(count), nv);
          return fn::Cross(xv, c.data(), b, count, out);
        }
        case kFnPow:
          // A number exponent goes through CountOf and IntegerPower; the series form uses std::pow
          // per bar.
          for (int32_t j = b; j < count; ++j) out[j] = IntegerPower(xv[j], N);
          return b;
        case kFnStd: return fn::Statistic(fn::Stat::kStd, xv, b, count, N, out, known);
        case kFnStdp: return fn::Statistic(fn::Stat::kStdp, xv, b, count, N, out, known);
        case kFnVar: return fn::Statistic(fn::Stat::kVar, xv, b, count, N, out, known);
        case kFnVarp: return fn::Statistic(fn::Stat::kVarp, xv, b, count, N, out, known);
        case kFnAvedev: return fn::Avedev(xv, b, count, N, out, known);
        case kFnDevsq: return fn::Statistic(fn::Stat::kDevsq, xv, b, count, N, out, known);
        case kFnForcast: return fn::Slope(xv, b, count, N, true, out, known);
        case kFnSlope: return fn::Slope(xv, b, count, N, false, out, known);
        case kFnZig: {
          // Copies the whole buffer, but only bars from b on are raised to 0.01 and read.
          std::vector<float> src(xv, xv + count);
          for (int32_t j = b; j < count; ++j)
            if (std::fabs(src[static_cast<size_t>(j)]) < 0.01f) src[static_cast<size_t>(j)] = 0.01f;
          return fn::Zig(src.data(), b, count, nv, out);
        }
        default: return fn::kNone;
      }
    });
    ReplaceSeries(argc, std::move(r));
    return;
  }

  // Three arguments.
  if (id == kFnSar || id == kFnSarTurn) {
    ValueSeries r = NoValues();
    // SAR needs three numbers with positive counts and more than ten bars; high, low and close are
    // copied into three equal parts of one buffer, and arguments two and three give the step and
    // maximum.
    if (!isSeries(0) && !isSeries(1) && !isSeries(2) && fn::CountOf(number(0)) > 0 && fn::CountOf(number(1)) > 0 &&
        fn::CountOf(number(2)) > 0 && count > 10) {
      std::vector<float> hl(static_cast<size_t>(count) * 3);
      float* h = hl.data();
      float* l = h + count;
      float* c = l + count;
      for (int32_t j = 0; j < count; ++j) {
        h[j] = ev.bars_[j].high;
        l[j] = ev.bars_[j].low;
        c[j] = ev.bars_[j].close;
      }
      const float s = number(1), m = number(2);
      r = Make([&](float* out) { return fn::Sar(h, l, c, count, s, m, id == kFnSarTurn, out); });
    }
    ReplaceSeries(argc, std::move(r));
    return;
  }
  if (id >= kFnPeak && id <= kFnTroughBars) {
    const fn::TurnKind kind = id == kFnPeak       ? fn::TurnKind::kPeak
                              : id == kFnPeakBars ? fn::TurnKind::kPeakBars
                              : id == kFnTrough   ? fn::TurnKind::kTrough
                                                  : fn::TurnKind::kTroughBars;
    ValueSeries r = NoValues();
    // The percent and M must be numbers; the first argument is either a field selector 0 to 3 or a
    // series, whose bars before firstValid are left unread.
    if (!isSeries(1) && !isSeries(2) && count > 0) {
      const float percent = number(1);
      const int64_t M = fn::CountOf(number(2));
      std::vector<float> src(static_cast<size_t>(count));
      int32_t b = -1;
      if (!isSeries(0)) {
        const int64_t k = fn::CountOf(number(0));
        if (k >= 0 && k <= 3) {
          for (int32_t j = 0; j < count; ++j) {
            const KLineRecord& bar = ev.bars_[j];
            src[static_cast<size_t>(j)] = k == 0 ? bar.open : k == 1 ? bar.high : k == 2 ? bar.low : bar.close;
          }
          b = 0;
        }
      } else if (Arg(argc, 0).series.firstValid >= 0) {
        b = Arg(argc, 0).series.firstValid;
        std::copy(Arg(argc, 0).series.values.get() + b, Arg(argc, 0).series.values.get() + count, src.begin() + b);
      }
      if (b >= 0) {
        for (int32_t j = b; j < count; ++j)
          if (std::fabs(src[static_cast<size_t>(j)]) < 0.01f) src[static_cast<size_t>(j)] = 0.01f;
        r = Make([&](float* out) { return fn::Turns(src.data(), b, count, percent, M, kind, out); });
      }
    }
    ReplaceSeries(argc, std::move(r));
    return;
  }
  if (id == kFnSma) {
    const ValueSeries& x = SeriesArg(argc, 0);
    ValueSeries r = NoValues();
    // SMA needs X with values and numbers for N and M; otherwise the result is empty.
    if (!isSeries(1) && !isSeries(2) && x.firstValid >= 0) {
      const int64_t N = fn::CountOf(number(1)), M = fn::CountOf(number(2));
      r = Make([&](float* out) { return fn::Sma(x.values.get(), x.firstValid, count, N, M, out); });
    }
    ReplaceSeries(argc, std::move(r));
    return;
  }
  // IF, LONGCROSS, BETWEEN, RANGE: every argument a series.
  const ValueSeries* s[3];
  int32_t b = 0;
  for (int32_t i = 0; i < 3; ++i) {
    s[i] = &SeriesArg(argc, i);
    // b becomes -1 once any argument has no values and stays there; otherwise it is the latest
    // first valid bar.
    b = s[i]->firstValid < 0 || b < 0 ? -1 : std::max(b, s[i]->firstValid);
  }
  if (b < 0 || b >= count) {
    ReplaceSeries(argc, NoValues());
    return;
  }
  const float* x = s[0]->values.get();
  const float* a = s[1]->values.get();
  const float* c = s[2]->values.get();
  ValueSeries r = Make([&](float* out) -> int32_t {
    switch (id) {
      case kFnIf:
        // IF treats 0.1 and above as true, so 0.05 picks the third argument.
        for (int32_t j = b; j < count; ++j) out[j] = x[j] >= 0.1f ? a[j] : c[j];
        return b;
      case kFnLongCross: return fn::LongCross(x, a, c, b, count, out);
      case kFnBetween:
        // BETWEEN accepts its bounds in either order and excludes them; RANGE requires the lower
        // bound first.
        for (int32_t j = b; j < count; ++j)
          out[j] = (a[j] < x[j] && x[j] < c[j]) || (c[j] < x[j] && x[j] < a[j]) ? 1.0f : 0.0f;
        return b;
      case kFnRange:
        for (int32_t j = b; j < count; ++j) out[j] = a[j] < x[j] && x[j] < c[j] ? 1.0f : 0.0f;
        return b;
      default: return fn::kNone;
    }
  });
  ReplaceSeries(argc, std::move(r));
}

// Records a DrawCommand in drawings and leaves a valueless placeholder on the stack; Store takes
// drawings.back() when the next instruction stores.
void FormulaEvaluator::Impl::Drawing(int32_t id, int32_t argc) {
  DrawCommand d;
  d.kind = id == kFnDrawIcon ? kDrawIcon : id == kFnDrawLine ? kDrawLine : id == kFnPolyline ? kDrawPolyline
           : id == kFnStickLine ? kDrawStickLine : id == kFnDrawText ? kDrawText : kDrawNumber;
  // Which arguments are series 1..4 and which one is the parameter.
  int32_t seriesArgs = argc, paramArg = -1;
  // DRAWNUMBER takes three series and the fourth argument as its parameter; POLYLINE and DRAWTEXT
  // have no parameter.
  switch (id) {
    case kFnDrawIcon: seriesArgs = 2; paramArg = 2; break;
    case kFnDrawLine: seriesArgs = 4; paramArg = 4; break;
    case kFnPolyline: seriesArgs = 2; break;
    case kFnStickLine: seriesArgs = 4; paramArg = 4; break;
    case kFnDrawText: seriesArgs = 2; break;
    default: seriesArgs = 3; paramArg = 3; break;  // DRAWNUMBER
  }
  // Up to four leading arguments become series through AsSeries; the parameter is read only when
  // it is a number.
  for (int32_t i = 0; i < seriesArgs && i < 4; ++i) d.series[i] = AsSeries(Arg(argc, i));
  if (paramArg >= 0 && Arg(argc, paramArg).type != kTypeSeries) d.parameter = Arg(argc, paramArg).value;
  // DRAWTEXT's third argument is the string index pushed by kOpString; an index from 0 to 255
  // picks the entry from the '9' list of stringList, and any other leaves the text empty.
  if (id == kFnDrawText && Arg(argc, 2).type != kTypeSeries) {
    const int64_t index = fn::TruncInt(Arg(argc, 2).value);
    if (index >= 0 && index < 256) d.text = ListEntry(ev.formula_->stringList, '9', static_cast<size_t>(index));
  }
  drawings.push_back(std::move(d));
  ReplaceSeries(argc, NoValues());
}

}  // namespace hx
