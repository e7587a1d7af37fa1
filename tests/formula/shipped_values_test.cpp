// The shipped formulas, evaluated from the Formula.sys image, give the values
// of their textbook definitions: every output line is recomputed here with
// plain double loops and compared bar by bar, including which bars have a
// value at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "formula/formula_evaluator.h"
#include "formula/formula_store.h"
// ReadFormulaSources and CompileIntoStore: shipped_formulas_test.cpp compiles
// their definitions into this executable.
#include "../../tools/formulas/formula_sources.h"

namespace hx {
namespace {

// ---------------------------------------------------------------------------
// Formulas: the shipped sources compiled and written as the Formula.sys
// image, then read back, so the evaluator runs on exactly what is shipped.

std::string SourceDir() {
  return (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "tools" / "formulas").string();
}

const FormulaStore& Shipped() {
  static const std::unique_ptr<FormulaStore> store = [] {
    auto loaded = std::make_unique<FormulaStore>();
    std::vector<SourceFormula> sources;
    SourceError error;
    FormulaStore compiled;
    if (!ReadFormulaSources(SourceDir(), sources, error) || !CompileIntoStore(sources, compiled, error)) {
      ADD_FAILURE() << FormatSourceError(error);
      return loaded;
    }
    std::optional<std::string> image = compiled.EncodeFile(true);
    if (!image) {
      ADD_FAILURE() << "Formula.sys image not encodable";
      return loaded;
    }
    if (loaded->LoadBytes(*image, kFormulaSystemFile) != compiled.TotalCount()) ADD_FAILURE() << loaded->LastError();
    return loaded;
  }();
  return *store;
}

class StoreEnvironment : public FormulaEnvironment {
 public:
  const CFormula* FindFormula(int kind, std::string_view upperName) const override {
    return Shipped().Find(upperName, kind);
  }
};

// ---------------------------------------------------------------------------
// Reference series: double values plus the first bar that has one (-1: none),
// following the runtime's first-valid rules.

struct Ser {
  std::vector<double> v;
  int fv = -1;
};

int N(double p) { return static_cast<int>(std::trunc(p + 0.1)); }
bool Truth(double x) { return std::trunc(x) != 0.0; }

Ser Empty(size_t n) { return {std::vector<double>(n, 0.0), -1}; }
Ser Const(size_t n, double x) { return {std::vector<double>(n, x), 0}; }

template <class F>
Ser Zip(const Ser& a, const Ser& b, F f) {
  Ser r = Empty(a.v.size());
  if (a.fv < 0 || b.fv < 0) return r;
  r.fv = std::max(a.fv, b.fv);
  for (size_t j = static_cast<size_t>(r.fv); j < r.v.size(); ++j) r.v[j] = f(a.v[j], b.v[j]);
  return r;
}
template <class F>
Ser Map(const Ser& a, F f) {
  Ser r = Empty(a.v.size());
  r.fv = a.fv;
  if (a.fv < 0) return r;
  for (size_t j = static_cast<size_t>(a.fv); j < r.v.size(); ++j) r.v[j] = f(a.v[j]);
  return r;
}

double Quotient(double a, double b) { return std::fabs(b) < 1.1754944e-38 ? 0.0 : a / b; }

// Operators on two series, or on a series and a constant.
#define HX_REF_OP(op, expr)                                                                   \
  Ser operator op(const Ser& a, const Ser& b) {                                               \
    return Zip(a, b, [](double x, double y) { return expr; });                                \
  }                                                                                           \
  [[maybe_unused]] Ser operator op(const Ser& a, double k) { return a op Const(a.v.size(), k); } \
  [[maybe_unused]] Ser operator op(double k, const Ser& b) { return Const(b.v.size(), k) op b; }
HX_REF_OP(+, x + y)
HX_REF_OP(-, x - y)
HX_REF_OP(*, x * y)
HX_REF_OP(/, Quotient(x, y))
#undef HX_REF_OP

Ser Gt(const Ser& a, const Ser& b) { return Zip(a, b, [](double x, double y) { return x > y ? 1.0 : 0.0; }); }
Ser Lt(const Ser& a, const Ser& b) { return Gt(b, a); }
// Equality compares the values to four decimals, truncated.
Ser Eq(const Ser& a, const Ser& b) {
  return Zip(a, b, [](double x, double y) { return std::trunc(x * 10000) == std::trunc(y * 10000) ? 1.0 : 0.0; });
}
Ser And(const Ser& a, const Ser& b) {
  return Zip(a, b, [](double x, double y) { return Truth(x) && Truth(y) ? 1.0 : 0.0; });
}
Ser Gt(const Ser& a, double k) { return Gt(a, Const(a.v.size(), k)); }
Ser Max(const Ser& a, const Ser& b) { return Zip(a, b, [](double x, double y) { return std::max(x, y); }); }
Ser Max(const Ser& a, double k) { return Max(a, Const(a.v.size(), k)); }
Ser Max(double k, const Ser& b) { return Max(Const(b.v.size(), k), b); }
Ser Abs(const Ser& a) { return Map(a, [](double x) { return std::fabs(x); }); }

Ser If(const Ser& c, const Ser& a, const Ser& b) {
  Ser r = Empty(c.v.size());
  if (c.fv < 0 || a.fv < 0 || b.fv < 0) return r;
  r.fv = std::max({c.fv, a.fv, b.fv});
  for (size_t j = static_cast<size_t>(r.fv); j < r.v.size(); ++j) r.v[j] = c.v[j] >= 0.1 ? a.v[j] : b.v[j];
  return r;
}
Ser If(const Ser& c, const Ser& a, double b) { return If(c, a, Const(c.v.size(), b)); }

Ser Ref(const Ser& x, int n) {
  const int count = static_cast<int>(x.v.size());
  Ser r = Empty(x.v.size());
  if (x.fv < 0 || n < 0 || n >= count - x.fv) return r;
  r.fv = x.fv + n;
  for (int j = r.fv; j < count; ++j) r.v[j] = x.v[j - n];
  return r;
}

// Simple average of the last n values, once n values exist.
Ser Ma(const Ser& x, int n) {
  const int count = static_cast<int>(x.v.size());
  Ser r = Empty(x.v.size());
  if (x.fv < 0 || n <= 0 || n > count - x.fv) return r;
  r.fv = x.fv + n - 1;
  for (int j = r.fv; j < count; ++j) {
    double s = 0;
    for (int k = j - n + 1; k <= j; ++k) s += x.v[k];
    r.v[j] = s / n;
  }
  return r;
}

// Exponential average with weight 2/(n+1), started from the first value;
// that first bar itself carries no value.
Ser Ema(const Ser& x, int n) {
  const int count = static_cast<int>(x.v.size());
  Ser r = Empty(x.v.size());
  if (x.fv < 0 || n <= 0 || x.fv >= count - 1) return r;
  double y = x.v[x.fv];
  for (int j = x.fv + 1; j < count; ++j) {
    y = (2 * x.v[j] + (n - 1) * y) / (n + 1);
    r.v[j] = y;
  }
  r.fv = x.fv + 1;
  return r;
}

// Weighted average with weight m/n, started like Ema.
Ser Sma(const Ser& x, int n, int m) {
  const int count = static_cast<int>(x.v.size());
  Ser r = Empty(x.v.size());
  if (x.fv < 0 || m <= 0 || m >= n || x.fv >= count - 1) return r;
  double y = x.v[x.fv];
  for (int j = x.fv + 1; j < count; ++j) {
    y = ((n - m) * y + m * x.v[j]) / n;
    r.v[j] = y;
  }
  r.fv = x.fv + 1;
  return r;
}

// Sum of the last n values (n = 0: everything so far).
Ser Sum(const Ser& x, int n) {
  const int count = static_cast<int>(x.v.size());
  Ser r = Empty(x.v.size());
  if (x.fv < 0 || n < 0 || n > count - x.fv) return r;
  r.fv = n == 0 ? x.fv : x.fv + n - 1;
  for (int j = r.fv; j < count; ++j) {
    double s = 0;
    for (int k = n == 0 ? x.fv : j - n + 1; k <= j; ++k) s += x.v[k];
    r.v[j] = s;
  }
  return r;
}

Ser CountTrue(const Ser& x, int n) { return Sum(Map(x, [](double v) { return Truth(v) ? 1.0 : 0.0; }), n); }

// Extreme over the last n bars, the window cut at the first value.
template <class Pick>
Ser Extreme(const Ser& x, int n, Pick pick) {
  const int count = static_cast<int>(x.v.size());
  Ser r = Empty(x.v.size());
  if (x.fv < 0 || n <= 0) return r;
  r.fv = x.fv;
  for (int j = x.fv; j < count; ++j) {
    double e = x.v[j];
    for (int k = std::max(x.fv, j - n + 1); k <= j; ++k) e = pick(e, x.v[k]);
    r.v[j] = e;
  }
  return r;
}
Ser Hhv(const Ser& x, int n) { return Extreme(x, n, [](double a, double b) { return std::max(a, b); }); }
Ser Llv(const Ser& x, int n) { return Extreme(x, n, [](double a, double b) { return std::min(a, b); }); }

// Sample standard deviation of the last n values.
Ser Std(const Ser& x, int n) {
  Ser mean = Ma(x, n);
  Ser r = mean;
  if (r.fv < 0) return r;
  for (size_t j = static_cast<size_t>(r.fv); j < r.v.size(); ++j) {
    double s = 0;
    for (size_t k = j + 1 - static_cast<size_t>(n); k <= j; ++k) s += (x.v[k] - mean.v[j]) * (x.v[k] - mean.v[j]);
    r.v[j] = std::sqrt(s / (n - 1));
  }
  return r;
}

// Mean absolute deviation of the last n values from their mean.
Ser AveDev(const Ser& x, int n) {
  Ser mean = Ma(x, n);
  Ser r = mean;
  if (r.fv < 0) return r;
  for (size_t j = static_cast<size_t>(r.fv); j < r.v.size(); ++j) {
    double s = 0;
    for (size_t k = j + 1 - static_cast<size_t>(n); k <= j; ++k) s += std::fabs(x.v[k] - mean.v[j]);
    r.v[j] = s / n;
  }
  return r;
}

// 1 on the bar where a rises from below b to b or above; 0 on the first bar.
Ser Cross(const Ser& a, const Ser& b) {
  Ser r = Empty(a.v.size());
  if (a.fv < 0 || b.fv < 0) return r;
  r.fv = std::max(a.fv, b.fv);
  for (size_t j = static_cast<size_t>(r.fv) + 1; j < r.v.size(); ++j)
    r.v[j] = a.v[j - 1] < b.v[j - 1] && a.v[j] >= b.v[j] ? 1.0 : 0.0;
  return r;
}

struct Fields {
  size_t n = 0;
  Ser o, h, l, c, v;
};

Fields FieldsOf(const std::vector<KLineRecord>& bars) {
  Fields f;
  f.n = bars.size();
  f.o = f.h = f.l = f.c = f.v = Const(f.n, 0);
  for (size_t j = 0; j < f.n; ++j) {
    f.o.v[j] = bars[j].open;
    f.h.v[j] = bars[j].high;
    f.l.v[j] = bars[j].low;
    f.c.v[j] = bars[j].close;
    f.v.v[j] = bars[j].volume;
  }
  return f;
}

// Parabolic stop: start from the range of the first eleven bars, then the
// acceleration factor grows by `step` on each new extreme up to `limit`;
// the stop never enters the last two bars' range and flips when crossed.
Ser Sar(const Fields& f, double s, double m) {
  const int count = static_cast<int>(f.n);
  Ser r = Empty(f.n);
  if (count <= 10 || N(s) <= 0 || N(m) <= 0) return r;
  const double step = s * 0.01, limit = m * 0.01;
  const auto& h = f.h.v;
  const auto& l = f.l.v;
  double ll = l[0], hh = h[0];
  for (int j = 1; j <= 10; ++j) {
    ll = std::min(ll, l[j]);
    hh = std::max(hh, h[j]);
  }
  bool rising = f.c.v[9] - ll > hh - f.c.v[10];
  double ep = rising ? std::max(h[0], h[1]) : hh;
  double af = step;
  r.v[10] = rising ? ll : hh;
  for (int j = 11; j < count; ++j) {
    const double prev = r.v[j - 1];
    if (rising) {
      if (prev > l[j]) {
        rising = false;
        r.v[j] = ep;
        ep = l[j];
        af = step;
        continue;
      }
      if (h[j] > ep) {
        af = std::min(af + step, limit);
        ep = h[j];
      }
      double sar = prev + af * (ep - prev);
      if (sar > l[j] || sar > l[j - 1]) sar = std::min(l[j], l[j - 1]);
      r.v[j] = sar;
    } else {
      if (prev < h[j]) {
        rising = true;
        r.v[j] = ep;
        ep = h[j];
        af = step;
        continue;
      }
      if (l[j] < ep) {
        af = std::min(af + step, limit);
        ep = l[j];
      }
      double sar = prev + af * (ep - prev);
      if (sar < h[j] || sar < h[j - 1]) sar = std::max(h[j], h[j - 1]);
      r.v[j] = sar;
    }
  }
  r.fv = 10;
  return r;
}

// ---------------------------------------------------------------------------
// The shipped indicators, written from their textbook definitions in the
// form their formula text gives.

struct Line {
  std::string name;
  Ser s;
};
using Lines = std::vector<Line>;
using Params = std::vector<double>;

Lines RefMa(const Fields& f, const Params& p) {
  return {{"MA1", Ma(f.c, N(p[0]))}, {"MA2", Ma(f.c, N(p[1]))}, {"MA3", Ma(f.c, N(p[2]))}, {"MA4", Ma(f.c, N(p[3]))}};
}

Lines RefVol(const Fields& f, const Params& p) {
  return {{"VOLUME", f.v}, {"MAVOL1", Ma(f.v, N(p[0]))}, {"MAVOL2", Ma(f.v, N(p[1]))}};
}

Lines RefMacd(const Fields& f, const Params& p) {
  Ser dif = Ema(f.c, N(p[0])) - Ema(f.c, N(p[1]));
  Ser dea = Ema(dif, N(p[2]));
  return {{"DIF", dif}, {"DEA", dea}, {"MACD", (dif - dea) * 2}};
}

// Stochastic: raw position of the close in the n-bar range, smoothed twice
// with the 1/m weighted average.
Lines RefKdj(const Fields& f, const Params& p) {
  const int n = N(p[0]);
  Ser rsv = (f.c - Llv(f.l, n)) / (Hhv(f.h, n) - Llv(f.l, n)) * 100;
  Ser k = Sma(rsv, N(p[1]), 1);
  Ser d = Sma(k, N(p[2]), 1);
  return {{"K", k}, {"D", d}, {"J", 3 * k - 2 * d}};
}

// Wilder's RSI: smoothed gains over smoothed absolute moves.
Lines RefRsi(const Fields& f, const Params& p) {
  Ser move = f.c - Ref(f.c, 1);
  Lines out;
  for (int i = 0; i < 3; ++i) {
    const int n = N(p[static_cast<size_t>(i)]);
    out.push_back({"RSI" + std::to_string(i + 1), Sma(Max(move, 0), n, 1) / Sma(Abs(move), n, 1) * 100});
  }
  return out;
}

Lines RefArbr(const Fields& f, const Params& p) {
  const int n = N(p[0]);
  Ser lc = Ref(f.c, 1);
  return {{"AR", Sum(f.h - f.o, n) / Sum(f.o - f.l, n) * 100},
          {"BR", Sum(Max(0, f.h - lc), n) / Sum(Max(0, lc - f.l), n) * 100}};
}

// Directional movement over n bars (plain sums, not Wilder smoothing, as the
// formula states), ADX as the m-bar average of DX.
Lines RefDmi(const Fields& f, const Params& p) {
  const int n = N(p[0]), m = N(p[1]);
  Ser lc = Ref(f.c, 1);
  Ser tr = Sum(Max(Max(f.h - f.l, Abs(f.h - lc)), Abs(f.l - lc)), n);
  Ser hd = f.h - Ref(f.h, 1);
  Ser ld = Ref(f.l, 1) - f.l;
  Ser dmp = Sum(If(And(Gt(hd, 0), Gt(hd, ld)), hd, 0), n);
  Ser dmm = Sum(If(And(Gt(ld, 0), Gt(ld, hd)), ld, 0), n);
  Ser pdi = dmp * 100 / tr;
  Ser mdi = dmm * 100 / tr;
  Ser adx = Ma(Abs(mdi - pdi) / (mdi + pdi) * 100, m);
  return {{"PDI", pdi}, {"MDI", mdi}, {"ADX", adx}, {"ADXR", (adx + Ref(adx, m)) / 2}};
}

Lines RefObv(const Fields& f, const Params& p) {
  Ser lc = Ref(f.c, 1);
  Ser signedVolume = If(Gt(f.c, lc), f.v, If(Lt(f.c, lc), 0 - f.v, 0));
  Ser obv = Sum(signedVolume, 0);
  return {{"OBV", obv}, {"MAOBV", Ma(obv, N(p[0]))}};
}

Lines RefBoll(const Fields& f, const Params& p) {
  const int n = N(p[0]);
  Ser mid = Ma(f.c, n);
  return {{"BOLL", mid}, {"UB", mid + p[1] * Std(f.c, n)}, {"LB", mid - p[1] * Std(f.c, n)}};
}

Lines RefWr(const Fields& f, const Params& p) {
  Lines out;
  for (int i = 0; i < 2; ++i) {
    const int n = N(p[static_cast<size_t>(i)]);
    out.push_back({"WR" + std::to_string(i + 1), 100 * (Hhv(f.h, n) - f.c) / (Hhv(f.h, n) - Llv(f.l, n))});
  }
  return out;
}

Lines RefCci(const Fields& f, const Params& p) {
  const int n = N(p[0]);
  Ser typ = (f.h + f.l + f.c) / 3;
  return {{"CCI", (typ - Ma(typ, n)) / (0.015 * AveDev(typ, n))}};
}

Lines RefBias(const Fields& f, const Params& p) {
  Lines out;
  for (int i = 0; i < 3; ++i) {
    Ser ma = Ma(f.c, N(p[static_cast<size_t>(i)]));
    out.push_back({"BIAS" + std::to_string(i + 1), (f.c - ma) / ma * 100});
  }
  return out;
}

Lines RefRoc(const Fields& f, const Params& p) {
  Ser back = Ref(f.c, N(p[0]));
  Ser roc = 100 * (f.c - back) / back;
  return {{"ROC", roc}, {"MAROC", Ma(roc, N(p[1]))}};
}

Lines RefTrix(const Fields& f, const Params& p) {
  const int n = N(p[0]);
  Ser mtr = Ema(Ema(Ema(f.c, n), n), n);
  Ser trix = (mtr - Ref(mtr, 1)) / Ref(mtr, 1) * 100;
  return {{"TRIX", trix}, {"MATRIX", Ma(trix, N(p[1]))}};
}

Lines RefExpma(const Fields& f, const Params& p) {
  return {{"EXP1", Ema(f.c, N(p[0]))}, {"EXP2", Ema(f.c, N(p[1]))}};
}

Lines RefSar(const Fields& f, const Params& p) { return {{"PSAR", Sar(f, p[1], p[2])}}; }

Lines RefPsy(const Fields& f, const Params& p) {
  Ser psy = CountTrue(Gt(f.c, Ref(f.c, 1)), N(p[0])) / p[0] * 100;
  return {{"PSY", psy}, {"PSYMA", Ma(psy, N(p[1]))}};
}

Lines RefVr(const Fields& f, const Params& p) {
  const int n = N(p[0]);
  Ser lc = Ref(f.c, 1);
  Ser th = Sum(If(Gt(f.c, lc), f.v, 0), n);
  Ser tl = Sum(If(Lt(f.c, lc), f.v, 0), n);
  Ser tq = Sum(If(Eq(f.c, lc), f.v, 0), n);
  Ser vr = 100 * (th * 2 + tq) / (tl * 2 + tq);
  return {{"VR", vr}, {"MAVR", Ma(vr, N(p[1]))}};
}

// Ease of movement: midpoint move scaled by relative volume and range.
Lines RefEmv(const Fields& f, const Params& p) {
  const int n = N(p[0]);
  Ser volume = Ma(f.v, n) / f.v;
  Ser hl = f.h + f.l;
  Ser mid = 100 * (hl - Ref(hl, 1)) / hl;
  Ser emv = Ma(mid * volume * (f.h - f.l) / Ma(f.h - f.l, n), n);
  return {{"EMV", emv}, {"MAEMV", Ma(emv, N(p[1]))}};
}

// Wilder's accumulation swing index.
Lines RefAsi(const Fields& f, const Params& p) {
  Ser lc = Ref(f.c, 1);
  Ser aa = Abs(f.h - lc);
  Ser bb = Abs(f.l - lc);
  Ser cc = Abs(f.h - Ref(f.l, 1));
  Ser dd = Abs(lc - Ref(f.o, 1));
  Ser r = If(And(Gt(aa, bb), Gt(aa, cc)), aa + bb / 2 + dd / 4,
             If(And(Gt(bb, cc), Gt(bb, aa)), bb + aa / 2 + dd / 4, cc + dd / 4));
  Ser x = f.c - lc + (f.c - f.o) / 2 + lc - Ref(f.o, 1);
  Ser si = 16 * x / r * Max(aa, bb);
  Ser asi = Sum(si, 0);
  return {{"ASI", asi}, {"ASIT", Ma(asi, N(p[0]))}};
}

Lines RefMtm(const Fields& f, const Params& p) {
  Ser mtm = f.c - Ref(f.c, N(p[0]));
  return {{"MTM", mtm}, {"MTMMA", Ma(mtm, N(p[1]))}};
}

Lines RefBbi(const Fields& f, const Params& p) {
  return {{"BBI", (Ma(f.c, N(p[0])) + Ma(f.c, N(p[1])) + Ma(f.c, N(p[2])) + Ma(f.c, N(p[3]))) / 4}};
}

// Energy around the previous bar's midpoint; each average is shifted back by
// period/2.5 + 1 bars.
Lines RefCr(const Fields& f, const Params& p) {
  const int n = N(p[0]);
  Ser mid = Ref(f.h + f.l, 1) / 2;
  Ser cr = Sum(Max(0, f.h - mid), n) / Sum(Max(0, mid - f.l), n) * 100;
  Lines out = {{"CR", cr}};
  for (int i = 1; i <= 4; ++i) {
    const double m = p[static_cast<size_t>(i)];
    out.push_back({"MA" + std::to_string(i), Ref(Ma(cr, N(m)), N(m / 2.5 + 1))});
  }
  return out;
}

Lines RefDma(const Fields& f, const Params& p) {
  Ser dif = Ma(f.c, N(p[0])) - Ma(f.c, N(p[1]));
  return {{"DIF", dif}, {"DIFMA", Ma(dif, N(p[2]))}};
}

Lines RefMike(const Fields& f, const Params& p) {
  const int n = N(p[0]);
  Ser typ = (f.h + f.l + f.c) / 3;
  Ser ll = Llv(f.l, n);
  Ser hh = Hhv(f.h, n);
  return {{"WR", typ + (typ - ll)}, {"MR", typ + (hh - ll)}, {"SR", 2 * hh - ll},
          {"WS", typ - (hh - typ)}, {"MS", typ - (hh - ll)}, {"SS", 2 * ll - hh}};
}

struct IndicatorDef {
  const char* name;
  Params defaults;  // as the formula text declares them
  Lines (*compute)(const Fields&, const Params&);
};

void PrintTo(const IndicatorDef& d, std::ostream* os) { *os << d.name; }

const std::vector<IndicatorDef>& Indicators() {
  static const std::vector<IndicatorDef> defs = {
      {"MA", {5, 10, 20, 60}, RefMa},
      {"VOL", {5, 10}, RefVol},
      {"MACD", {12, 26, 9}, RefMacd},
      {"KDJ", {9, 3, 3}, RefKdj},
      {"RSI", {6, 12, 24}, RefRsi},
      {"ARBR", {26}, RefArbr},
      {"DMI", {14, 6}, RefDmi},
      {"OBV", {30}, RefObv},
      {"BOLL", {20, 2}, RefBoll},
      {"WR", {10, 6}, RefWr},
      {"CCI", {14}, RefCci},
      {"BIAS", {6, 12, 24}, RefBias},
      {"ROC", {12, 6}, RefRoc},
      {"TRIX", {12, 9}, RefTrix},
      {"EXPMA", {12, 50}, RefExpma},
      {"SAR", {10, 2, 20}, RefSar},
      {"PSY", {12, 6}, RefPsy},
      {"VR", {26, 6}, RefVr},
      {"EMV", {14, 9}, RefEmv},
      {"ASI", {6}, RefAsi},
      {"MTM", {12, 6}, RefMtm},
      {"BBI", {3, 6, 12, 24}, RefBbi},
      {"CR", {26, 10, 20, 40, 62}, RefCr},
      {"DMA", {10, 50, 10}, RefDma},
      {"MIKE", {10}, RefMike},
  };
  return defs;
}

const IndicatorDef* FindDef(const std::string& name) {
  for (const IndicatorDef& d : Indicators())
    if (name == d.name) return &d;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Fixtures.

constexpr int32_t kFirstDay = 1704124800;  // 2024-01-02 00:00 in Shanghai

double Cents(double x) { return std::round(x * 100) / 100; }

KLineRecord Bar(size_t i, double open, double high, double low, double close, double volume) {
  KLineRecord r;
  r.time = kFirstDay + static_cast<int32_t>(i) * 86400;
  r.open = static_cast<float>(open);
  r.high = static_cast<float>(high);
  r.low = static_cast<float>(low);
  r.close = static_cast<float>(close);
  r.volume = static_cast<float>(volume);
  r.seventh = static_cast<float>(close * volume);
  return r;
}

// 64 wavy day bars around 12 with a slow drift, prices in cents, whole
// volumes; bar 20 closes unchanged so the "equal" branches are exercised.
std::vector<KLineRecord> WavyBars() {
  std::vector<KLineRecord> bars;
  double prevClose = 12;
  for (size_t i = 0; i < 64; ++i) {
    const double t = static_cast<double>(i);
    double close = Cents(12 + 1.5 * std::sin(0.31 * t) + 0.6 * std::sin(1.7 * t + 0.5) + 0.03 * t);
    if (i == 20) close = prevClose;
    const double open = Cents(i == 0 ? close - 0.1 : prevClose + 0.25 * std::sin(2.3 * t));
    const double high = Cents(std::max(open, close) + 0.05 + 0.3 * std::fabs(std::sin(1.1 * t + 0.2)));
    const double low = Cents(std::min(open, close) - 0.05 - 0.3 * std::fabs(std::cos(0.9 * t)));
    const double volume =
        std::round(10000 + 100 * static_cast<double>((i * 37) % 29) + 3000 * std::fabs(std::sin(0.5 * t)));
    bars.push_back(Bar(i, open, high, low, close, volume));
    prevClose = close;
  }
  return bars;
}

// Closes rise by 0.05 from 10 over bars 0..29, drop to 8 for bars 30..39,
// jump to 12 at bar 40 and rise by 0.05 again up to bar 63. Each bar opens at
// the previous close (bar 30 gaps down to 9) and spans 0.1 beyond its body.
// Worked by hand for MA(5) against MA(20): at bar 29 11.35 > 10.975, at bar 30
// 10.7 < 10.85 (the short one falls through); at bar 41 9.61 < 9.7125, at
// bar 42 10.43 > 9.7625 (it rises through) and stays above from there.
std::vector<KLineRecord> StepBars() {
  std::vector<KLineRecord> bars;
  double prevClose = 10;
  for (size_t i = 0; i < 64; ++i) {
    const double t = static_cast<double>(i);
    const double close = i < 30 ? 10 + 0.05 * t : i < 40 ? 8 : 12 + 0.05 * (t - 40);
    const double open = i == 30 ? 9 : prevClose;
    bars.push_back(Bar(i, open, std::max(open, close) + 0.1, std::min(open, close) - 0.1, close, 1000));
    prevClose = close;
  }
  return bars;
}

// ---------------------------------------------------------------------------
// Evaluation and comparison.

struct Session {
  InstrumentInfo inst;
  StoreEnvironment env;
  FormulaEvaluator ev{&env};
};

// Evaluates the shipped formula; `params` empty keeps the defaults.
void Evaluate(Session& run, const std::vector<KLineRecord>& bars, const char* name, int32_t kind,
              const Params& params = {}) {
  const CFormula* f = Shipped().Find(name, kind);
  ASSERT_NE(f, nullptr) << name;
  run.inst.SetCode("600000");
  run.ev.SetInstrument(&run.inst);
  run.ev.SetData(bars.data(), static_cast<int32_t>(bars.size()), kPeriodDay);
  run.ev.SetFormula(f);
  if (!params.empty()) {
    std::vector<float> values(params.begin(), params.end());
    run.ev.SetParameterValues(static_cast<int32_t>(values.size()), values.data());
  }
  const int32_t code = run.ev.Evaluate();
  ASSERT_EQ(code, kRunOk) << name << ": " << RunCodeMessage(code);
}

bool Close(double got, double want) {
  const double d = std::fabs(got - want);
  return d <= 1e-4 || d <= 1e-5 * std::fabs(want);
}

void ExpectLines(const FormulaEvaluator& ev, const Lines& want, const std::string& what) {
  const std::vector<FormulaLine>& got = ev.Outputs();
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const FormulaLine& g = got[i];
    const Ser& w = want[i].s;
    const std::string line = what + "." + want[i].name;
    EXPECT_EQ(g.name, want[i].name) << what << " line " << i;
    EXPECT_FALSE(g.isDrawing) << line;
    ASSERT_EQ(g.values.count, static_cast<int32_t>(w.v.size())) << line;
    EXPECT_EQ(g.values.firstValid, w.fv) << line << ": first bar with a value";
    if (g.values.firstValid != w.fv || w.fv < 0) continue;
    int bad = 0;
    std::ostringstream first;
    for (int j = w.fv; j < g.values.count; ++j) {
      const double v = g.values.At(j);
      if (Close(v, w.v[static_cast<size_t>(j)])) continue;
      if (bad++ < 3) first << " bar " << j << ": expected " << w.v[static_cast<size_t>(j)] << ", got " << v << ";";
    }
    EXPECT_EQ(bad, 0) << line << " differs on " << bad << " bars:" << first.str();
  }
}

// Bars where the line is nonzero, and its first bar with a value.
std::vector<int> SignalBars(const ValueSeries& s) {
  std::vector<int> out;
  for (int j = std::max(0, s.firstValid); s.firstValid >= 0 && j < s.count; ++j)
    if (s.At(j) != 0.0f) out.push_back(j);
  return out;
}
std::vector<int> SignalBars(const Ser& s) {
  std::vector<int> out;
  for (int j = std::max(0, s.fv); s.fv >= 0 && j < static_cast<int>(s.v.size()); ++j)
    if (s.v[static_cast<size_t>(j)] != 0.0) out.push_back(j);
  return out;
}
std::vector<int> Bars(int from, int to) {
  std::vector<int> out;
  for (int j = from; j <= to; ++j) out.push_back(j);
  return out;
}
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------
// Indicators with their default parameters.

class ShippedIndicatorValues : public testing::TestWithParam<IndicatorDef> {};

TEST_P(ShippedIndicatorValues, MatchTheDefinitionWithDefaultParameters) {
  const IndicatorDef& def = GetParam();
  const std::vector<KLineRecord> bars = WavyBars();
  Session run;
  Evaluate(run, bars, def.name, kFormulaIndicator);
  if (HasFatalFailure()) return;
  // The defaults the evaluator starts from are those the formula declares.
  EXPECT_EQ(run.ev.ParameterValues(), std::vector<float>(def.defaults.begin(), def.defaults.end())) << def.name;
  ExpectLines(run.ev, def.compute(FieldsOf(bars), def.defaults), def.name);
}

INSTANTIATE_TEST_SUITE_P(All, ShippedIndicatorValues, testing::ValuesIn(Indicators()),
                         [](const testing::TestParamInfo<IndicatorDef>& info) { return std::string(info.param.name); });

TEST(ShippedIndicatorValuesCoverage, EveryShippedIndicatorHasAReference) {
  const CFormulaType& g = Shipped().Group(kFormulaIndicator);
  ASSERT_GT(g.GetSize(), 0u);
  for (size_t i = 0; i < g.GetSize(); ++i) EXPECT_NE(FindDef(g.Formula(i)->name), nullptr) << g.Formula(i)->name;
}

// ---------------------------------------------------------------------------
// Indicators with parameters set by the chart, one case per row.

struct ChangedParams {
  const char* name;
  Params values;
};

void PrintTo(const ChangedParams& c, std::ostream* os) {
  *os << c.name;
  for (double v : c.values) *os << ' ' << v;
}

class ShippedIndicatorParams : public testing::TestWithParam<ChangedParams> {};

TEST_P(ShippedIndicatorParams, FollowTheGivenParameters) {
  const ChangedParams& c = GetParam();
  const IndicatorDef* def = FindDef(c.name);
  ASSERT_NE(def, nullptr) << c.name;
  const std::vector<KLineRecord> bars = WavyBars();
  Session run;
  Evaluate(run, bars, c.name, kFormulaIndicator, c.values);
  if (HasFatalFailure()) return;
  ExpectLines(run.ev, def->compute(FieldsOf(bars), c.values), c.name);
}

INSTANTIATE_TEST_SUITE_P(All, ShippedIndicatorParams,
                         testing::Values(ChangedParams{"MACD", {6, 13, 5}}, ChangedParams{"KDJ", {5, 4, 2}},
                                         ChangedParams{"BOLL", {10, 3}}, ChangedParams{"MA", {3, 7, 15, 30}},
                                         // CR's third and fourth averages only get values with shorter periods.
                                         ChangedParams{"CR", {10, 5, 8, 12, 15}}, ChangedParams{"SAR", {10, 3, 15}}),
                         [](const testing::TestParamInfo<ChangedParams>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Conditions, trade systems and candle patterns mark the bars built for them.

TEST(ShippedSignals, MovingAverageCrossSystemTradesTheBuiltCrossings) {
  const std::vector<KLineRecord> bars = StepBars();
  Session run;
  Evaluate(run, bars, "MACROSS", kFormulaTradeSystem);
  if (HasFatalFailure()) return;
  struct Want {
    const char* line;
    std::vector<int> bars;
  };
  // CROSS has values from MA(20)'s first bar 19 on.
  for (const Want& w : {Want{"ENTERLONG", {42}}, Want{"EXITLONG", {30}}, Want{"ENTERSHORT", {42}},
                        Want{"EXITSHORT", {30}}}) {
    const FormulaLine* l = run.ev.FindOutput(w.line);
    ASSERT_NE(l, nullptr) << w.line;
    EXPECT_EQ(l->values.firstValid, 19) << w.line;
    EXPECT_EQ(SignalBars(l->values), w.bars) << w.line;
  }
}

TEST(ShippedSignals, ChannelBreakoutSystemTradesTheBuiltBreaks) {
  const std::vector<KLineRecord> bars = StepBars();
  Session run;
  Evaluate(run, bars, "BREAKOUT", kFormulaTradeSystem);
  if (HasFatalFailure()) return;
  // Highs make new highs on every rising bar; only the drop at bar 30 breaks
  // below the lows (the flat bars after it only touch them).
  const std::vector<int> rising = Join(Bars(1, 29), Bars(40, 63));
  struct Want {
    const char* line;
    std::vector<int> bars;
  };
  for (const Want& w : {Want{"ENTERLONG", rising}, Want{"EXITLONG", {30}}, Want{"ENTERSHORT", rising},
                        Want{"EXITSHORT", {30}}}) {
    const FormulaLine* l = run.ev.FindOutput(w.line);
    ASSERT_NE(l, nullptr) << w.line;
    EXPECT_EQ(l->values.firstValid, 1) << w.line;
    EXPECT_EQ(SignalBars(l->values), w.bars) << w.line;
  }
}

TEST(ShippedSignals, MacdCrossingsMatchTheDefinition) {
  const std::vector<KLineRecord> bars = StepBars();
  const Fields f = FieldsOf(bars);
  Ser dif = Ema(f.c, 12) - Ema(f.c, 26);
  Ser dea = Ema(dif, 9);
  const Ser golden = Cross(dif, dea);
  const Ser dead = Cross(dea, dif);
  // DIF falls through DEA on the drop and rises through it on the jump; late
  // in the slow rise DIF fades back towards its steady level and DEA, still
  // catching up, overtakes it (by 0.0039 at bar 59 and 0.0087 at bar 60).
  EXPECT_EQ(SignalBars(golden), std::vector<int>{40});
  EXPECT_EQ(SignalBars(dead), (std::vector<int>{30, 60}));

  Session trade;
  Evaluate(trade, bars, "MACDSYS", kFormulaTradeSystem);
  if (HasFatalFailure()) return;
  ExpectLines(trade.ev, {{"ENTERLONG", golden}, {"EXITLONG", dead}, {"ENTERSHORT", golden}, {"EXITSHORT", dead}},
              "MACDSYS");

  // The condition reaches the MACD indicator's lines by reference.
  Session condition;
  Evaluate(condition, bars, "MACDCROSS", kFormulaExploration);
  if (HasFatalFailure()) return;
  ExpectLines(condition.ev, {{"", golden}}, "MACDCROSS");
}

TEST(ShippedSignals, PriceConditionsMarkTheBuiltBars) {
  const std::vector<KLineRecord> bars = StepBars();
  struct Case {
    const char* name;
    int firstValid;
    std::vector<int> bars;
  };
  // Above MA(20) while rising, below it throughout the drop; new 20-bar highs
  // on every rising bar (bar 1 already beats bar 0).
  for (const Case& c : {Case{"ABOVEMA", 19, Join(Bars(19, 29), Bars(40, 63))},
                        Case{"NEWHIGH", 1, Join(Bars(1, 29), Bars(40, 63))}}) {
    Session run;
    Evaluate(run, bars, c.name, kFormulaExploration);
    if (HasFatalFailure()) return;
    ASSERT_EQ(run.ev.Outputs().size(), 1u) << c.name;
    const ValueSeries& s = run.ev.Outputs()[0].values;
    EXPECT_EQ(s.firstValid, c.firstValid) << c.name;
    EXPECT_EQ(SignalBars(s), c.bars) << c.name;
  }
}

TEST(ShippedSignals, CandlePatternsMarkTheBuiltBars) {
  // Plain bars have bodies of at least 0.15 of their range; built on purpose:
  //   2: doji (body 0.02 of 0.7); 12: doji with open = close;
  //   5: engulfs the bearish bar 4; 11: engulfs bar 10 exactly at both ends;
  //   7: bullish after bearish 6 but opens above 6's close;
  //   8: a flat bar (no range, no doji); 9: body 0.15 of 1.0.
  const std::vector<KLineRecord> bars = {
      Bar(0, 10.0, 10.6, 9.9, 10.5, 1000),    Bar(1, 10.5, 11.1, 10.4, 11.0, 1000),
      Bar(2, 11.0, 11.4, 10.7, 11.02, 1000),  Bar(3, 11.0, 11.6, 10.9, 11.5, 1000),
      Bar(4, 11.5, 11.6, 11.0, 11.1, 1000),   Bar(5, 11.0, 11.8, 10.9, 11.7, 1000),
      Bar(6, 11.7, 11.8, 11.2, 11.3, 1000),   Bar(7, 11.35, 11.9, 11.3, 11.8, 1000),
      Bar(8, 11.8, 11.8, 11.8, 11.8, 1000),   Bar(9, 11.8, 12.3, 11.3, 11.95, 1000),
      Bar(10, 11.95, 12.0, 11.5, 11.6, 1000), Bar(11, 11.6, 12.0, 11.5, 11.95, 1000),
      Bar(12, 11.9, 12.1, 11.7, 11.9, 1000),
  };
  struct Case {
    const char* name;
    int firstValid;
    std::vector<int> bars;
  };
  for (const Case& c : {Case{"DOJI", 0, {2, 12}}, Case{"ENGULF", 1, {5, 11}}}) {
    Session run;
    Evaluate(run, bars, c.name, kFormulaCandlesForm);
    if (HasFatalFailure()) return;
    ASSERT_EQ(run.ev.Outputs().size(), 1u) << c.name;
    const ValueSeries& s = run.ev.Outputs()[0].values;
    EXPECT_EQ(s.firstValid, c.firstValid) << c.name;
    EXPECT_EQ(SignalBars(s), c.bars) << c.name;
  }
}

}  // namespace
}  // namespace hx
