// Formula evaluation against plain float loops. Each evaluator case runs a
// formula end to end as a chart does on every quote (SetData with the
// series' extracted columns, SetFormula, Evaluate) over 1 000 000 and 12 000
// bars of a futures price walk in 1.0 ticks; its baseline is the plain loop a
// programmer would write for the same function over the close prices as a
// float array (what the fastest indicator libraries take as input). Every
// baseline is checked once against the evaluator's output, so a ratio never
// compares different work.
//
// Names: BM_<F>/<bars>/<N> and BM_<F>_Baseline/<bars>/<N>; whole formulas
// BM_<FORMULA>/<bars>. Run with --benchmark_repetitions=31 for the best of 31.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formula/formula_compiler.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_objects.h"

namespace {

constexpr int32_t kLong = 1000000;
constexpr int32_t kShort = 12000;

struct Data {
  std::vector<hx::KLineRecord> bars;
  std::vector<float> open, high, low, close, volume;
  std::shared_ptr<const hx::BarColumns> columns;
  int32_t n = 0;
};

// A futures contract in whole ticks of 1.0 between 2000 and 8000, one-minute
// bars; the 12 000-bar series is the start of the long one.
const Data& DataOf(int32_t n) {
  static std::map<int32_t, std::unique_ptr<Data>> cache;
  std::unique_ptr<Data>& d = cache[n];
  if (d) return *d;
  d = std::make_unique<Data>();
  std::mt19937 g(5);
  auto ticks = [&](int spread) { return static_cast<int>(g() % static_cast<uint32_t>(2 * spread + 1)) - spread; };
  d->n = n;
  d->bars.resize(static_cast<size_t>(n));
  int64_t close = 3456, interest = 800000;
  for (int32_t j = 0; j < n; ++j) {
    const int64_t open = close;
    close = std::clamp<int64_t>(close + ticks(6), 2000, 8000);
    const int64_t high = std::max(open, close) + g() % 4, low = std::min(open, close) - g() % 4;
    interest = std::clamp<int64_t>(interest + ticks(3000), 100000, 3000000);
    hx::KLineRecord& r = d->bars[static_cast<size_t>(j)];
    r.time = 1700000000 + 60 * j;
    r.open = static_cast<float>(open);
    r.high = static_cast<float>(high);
    r.low = static_cast<float>(low);
    r.close = static_cast<float>(close);
    r.volume = static_cast<float>(1 + g() % 20000);
    r.seventh = static_cast<float>(interest);
  }
  for (const hx::KLineRecord& r : d->bars) {
    d->open.push_back(r.open);
    d->high.push_back(r.high);
    d->low.push_back(r.low);
    d->close.push_back(r.close);
    d->volume.push_back(r.volume);
  }
  d->columns = hx::ExtractBarColumns(d->bars.data(), n);
  return *d;
}

// ---- plain loops -----------------------------------------------------------------
// Each reads a float array valid from bar b and writes from its first valid
// bar on; n is the bar count.

void PlainSum(const float* x, int32_t b, int32_t n, int32_t N, float* out, bool mean) {
  double s = 0;
  for (int32_t j = b; j < b + N - 1; ++j) s += x[j];
  for (int32_t j = b + N - 1; j < n; ++j) {
    s += x[j];
    out[j] = static_cast<float>(mean ? s / N : s);
    s -= x[j - N + 1];
  }
}

// The textbook float recursion y += k (x - y).
void PlainEma(const float* x, int32_t b, int32_t n, int32_t N, float* out) {
  const float k = 2.0f / static_cast<float>(N + 1);
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = (x[j] - y) * k + y;
    out[j] = y;
  }
}

void PlainSma(const float* x, int32_t b, int32_t n, int32_t N, int32_t M, float* out) {
  const float k = static_cast<float>(M) / static_cast<float>(N);
  float y = x[b];
  out[b] = y;
  for (int32_t j = b + 1; j < n; ++j) {
    y = (x[j] - y) * k + y;
    out[j] = y;
  }
}

// Sliding double sums of x and x², a square root per bar.
void PlainStd(const float* x, int32_t b, int32_t n, int32_t N, float* out, bool population) {
  const double den = population ? static_cast<double>(N) * N : static_cast<double>(N) * (N - 1);
  double s1 = 0, s2 = 0;
  for (int32_t j = b; j < n; ++j) {
    const double v = x[j];
    s1 += v;
    s2 += v * v;
    if (j < b + N - 1) continue;
    out[j] = static_cast<float>(std::sqrt(std::fabs(N * s2 - s1 * s1) / den));
    const double old = x[j - N + 1];
    s1 -= old;
    s2 -= old * old;
  }
}

// Each window's mean, then the mean distance from it.
void PlainAvedev(const float* x, int32_t b, int32_t n, int32_t N, float* out) {
  for (int32_t j = b + N - 1; j < n; ++j) {
    double s = 0;
    for (int32_t k = j - N + 1; k <= j; ++k) s += x[k];
    const double mean = s / N;
    double d = 0;
    for (int32_t k = j - N + 1; k <= j; ++k) d += std::fabs(x[k] - mean);
    out[j] = static_cast<float>(d / N);
  }
}

// Monotonic deque of (bar, value); the first windows are shortened, as HHV
// and LLV do.
struct Candidate {
  int32_t bar;
  float value;
};
template <bool Highest>
void PlainExtreme(const float* x, int32_t b, int32_t n, int32_t N, float* out, std::vector<Candidate>& q) {
  q.resize(static_cast<size_t>(n));
  size_t head = 0, tail = 0;
  for (int32_t j = b; j < n; ++j) {
    const float v = x[j];
    while (tail > head && (Highest ? q[tail - 1].value <= v : q[tail - 1].value >= v)) --tail;
    q[tail++] = {j, v};
    if (q[head].bar <= j - N) ++head;
    out[j] = q[head].value;
  }
}

void PlainRef(const float* x, int32_t b, int32_t n, int32_t N, float* out) {
  for (int32_t j = b + N; j < n; ++j) out[j] = x[j - N];
}

void PlainCross(const float* a, const float* c, int32_t b, int32_t n, float* out) {
  out[b] = 0.0f;
  for (int32_t j = b + 1; j < n; ++j) out[j] = a[j - 1] < c[j - 1] && a[j] >= c[j] ? 1.0f : 0.0f;
}

// Sliding Σx and Σk·x with k the bar index; the window's mean index is
// j - (N-1)/2.
void PlainSlope(const float* x, int32_t b, int32_t n, int32_t N, float* out) {
  const double denom = (static_cast<double>(N) * N * N - N) / 12.0;
  double s1 = 0, sk = 0;
  for (int32_t j = b; j < n; ++j) {
    const double v = x[j];
    s1 += v;
    sk += v * j;
    if (j < b + N - 1) continue;
    out[j] = static_cast<float>((sk - (j - (N - 1) / 2.0) * s1) / denom);
    const int32_t k = j - N + 1;
    const double old = x[k];
    s1 -= old;
    sk -= old * k;
  }
}

inline float Div(float a, float b) { return std::fabs(b) < 1.1754944e-38f ? 0.0f : a / b; }

// Output buffers for the plain loops, allocated once like the evaluator's pool.
struct Scratch {
  int32_t n = 0;
  std::vector<std::vector<float>> arrays;
  std::vector<Candidate> deque;
  float* operator[](size_t i) {
    while (arrays.size() <= i) arrays.emplace_back(static_cast<size_t>(n));
    return arrays[i].data();
  }
};

// ---- the evaluator -----------------------------------------------------------------

std::unique_ptr<hx::CFormula> Compile(const std::string& source) {
  auto f = hx::CreateFormula(hx::kFormulaIndicator);
  f->name = "BENCH";
  f->source = source;
  const hx::CompileResult r = hx::CompileFormula(*f, nullptr);
  if (r.code != 0) {
    std::fprintf(stderr, "bench formula does not compile (code %d, line %d, column %d): %s\n", r.code, r.line,
                 r.column, source.c_str());
    return nullptr;
  }
  return f;
}

struct Evaluation {
  const Data* data = nullptr;
  std::unique_ptr<hx::CFormula> formula;
  hx::FormulaEvaluator evaluator;

  int32_t Run() {
    evaluator.SetData(data->bars.data(), data->n, hx::kPeriodMin1);
    evaluator.SetColumns(data->columns);
    evaluator.SetFormula(formula.get());
    return evaluator.Evaluate();
  }
};

// The baseline's result for the same output line must match the evaluator's
// on nearly every bar (the plain loops round differently, which can flip a
// comparison now and then).
bool SameWork(benchmark::State& state, const hx::FormulaLine& line, const float* plain, int32_t from, int32_t n) {
  if (line.values.firstValid < 0 || line.values.firstValid > from) {
    state.SkipWithError("evaluator result starts later than the baseline's");
    return false;
  }
  int32_t off = 0;
  for (int32_t j = from; j < n; ++j) {
    const float a = line.values.At(j), b = plain[j];
    if (!(std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::fabs(b)))) ++off;
  }
  if (off > n / 1000) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "baseline differs from the evaluator on %d bars", off);
    state.SkipWithError(msg);
    return false;
  }
  return true;
}

using PlainFn = const float* (*)(const Data& d, Scratch& s, int32_t N);

// Times a formula; the first time a case runs, its baseline's output line
// `output` is compared with the evaluator's.
// The evaluation of `source` over `data`; false (the case skipped) when it
// does not compile.
bool Prepare(benchmark::State& state, Evaluation& e, const Data& data, const std::string& source) {
  e.data = &data;
  e.formula = Compile(source);
  if (!e.formula) state.SkipWithError("formula does not compile");
  return e.formula != nullptr;
}

void TimeFormula(benchmark::State& state, const std::string& source, const char* output, int32_t from, PlainFn plain,
                 int32_t N) {
  const Data& data = DataOf(static_cast<int32_t>(state.range(0)));
  Evaluation e;
  if (!Prepare(state, e, data, source)) return;
  static std::map<std::string, bool> checked;
  const std::string key = source + "/" + std::to_string(data.n);
  if (!checked[key]) {
    if (e.Run() != hx::kRunOk) {
      state.SkipWithError("evaluation failed");
      return;
    }
    const hx::FormulaLine* line = e.evaluator.FindOutput(output);
    if (!line) {
      state.SkipWithError("output line missing");
      return;
    }
    Scratch s;
    s.n = data.n;
    if (!SameWork(state, *line, plain(data, s, N), from, data.n)) return;
    checked[key] = true;
  }
  for (auto _ : state) {
    const int32_t code = e.Run();
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(e.evaluator.Outputs().data());
  }
  state.SetItemsProcessed(state.iterations() * data.n);
}

void TimePlain(benchmark::State& state, PlainFn plain, int32_t N) {
  const Data& data = DataOf(static_cast<int32_t>(state.range(0)));
  Scratch s;
  s.n = data.n;
  plain(data, s, N);  // allocate the buffers before timing
  for (auto _ : state) {
    const float* r = plain(data, s, N);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * data.n);
}

// ---- one function -------------------------------------------------------------------
// BM_<F>/<bars>/N evaluates "<F>(C,N);" (SMA: "SMA(C,N,1);", CROSS:
// "CROSS(C,MA(C,N));"); BM_<F>_Baseline/<bars>/N is its plain loop.

struct FunctionCase {
  const char* text;
  PlainFn plain;
  int32_t (*from)(int32_t N);  // first valid bar of the result
};

int32_t FromWindow(int32_t N) { return N - 1; }
int32_t FromRecursion(int32_t) { return 1; }
int32_t FromZero(int32_t) { return 0; }
int32_t FromShift(int32_t N) { return N; }

const float* Close(const Data& d) { return d.close.data(); }

const float* MaPlain(const Data& d, Scratch& s, int32_t N) { return PlainSum(Close(d), 0, d.n, N, s[0], true), s[0]; }
const float* SumPlain(const Data& d, Scratch& s, int32_t N) { return PlainSum(Close(d), 0, d.n, N, s[0], false), s[0]; }
const float* EmaPlain(const Data& d, Scratch& s, int32_t N) { return PlainEma(Close(d), 0, d.n, N, s[0]), s[0]; }
const float* SmaPlain(const Data& d, Scratch& s, int32_t N) { return PlainSma(Close(d), 0, d.n, N, 1, s[0]), s[0]; }
const float* StdPlain(const Data& d, Scratch& s, int32_t N) { return PlainStd(Close(d), 0, d.n, N, s[0], false), s[0]; }
const float* StdpPlain(const Data& d, Scratch& s, int32_t N) { return PlainStd(Close(d), 0, d.n, N, s[0], true), s[0]; }
const float* AvedevPlain(const Data& d, Scratch& s, int32_t N) { return PlainAvedev(Close(d), 0, d.n, N, s[0]), s[0]; }
const float* HhvPlain(const Data& d, Scratch& s, int32_t N) {
  return PlainExtreme<true>(Close(d), 0, d.n, N, s[0], s.deque), s[0];
}
const float* RefPlain(const Data& d, Scratch& s, int32_t N) { return PlainRef(Close(d), 0, d.n, N, s[0]), s[0]; }
const float* CrossPlain(const Data& d, Scratch& s, int32_t N) {
  PlainSum(Close(d), 0, d.n, N, s[0], true);
  PlainCross(Close(d), s[0], N - 1, d.n, s[1]);
  return s[1];
}
const float* SlopePlain(const Data& d, Scratch& s, int32_t N) { return PlainSlope(Close(d), 0, d.n, N, s[0]), s[0]; }

const std::map<std::string, FunctionCase>& Functions() {
  static const std::map<std::string, FunctionCase> cases = {
      {"MA", {"MA(C,%d);", MaPlain, FromWindow}},
      {"SUM", {"SUM(C,%d);", SumPlain, FromWindow}},
      {"EMA", {"EMA(C,%d);", EmaPlain, FromRecursion}},
      {"SMA", {"SMA(C,%d,1);", SmaPlain, FromRecursion}},
      {"STD", {"STD(C,%d);", StdPlain, FromWindow}},
      {"STDP", {"STDP(C,%d);", StdpPlain, FromWindow}},
      {"AVEDEV", {"AVEDEV(C,%d);", AvedevPlain, FromWindow}},
      {"HHV", {"HHV(C,%d);", HhvPlain, FromZero}},
      {"REF", {"REF(C,%d);", RefPlain, FromShift}},
      {"CROSS", {"CROSS(C,MA(C,%d));", CrossPlain, FromWindow}},
      {"SLOPE", {"SLOPE(C,%d);", SlopePlain, FromWindow}},
  };
  return cases;
}

void EvaluateFunction(benchmark::State& state, const char* name) {
  const FunctionCase& c = Functions().at(name);
  const int32_t N = static_cast<int32_t>(state.range(1));
  char source[64];
  std::snprintf(source, sizeof source, c.text, N);
  TimeFormula(state, source, "", c.from(N), c.plain, N);
}

void PlainFunction(benchmark::State& state, const char* name) {
  TimePlain(state, Functions().at(name).plain, static_cast<int32_t>(state.range(1)));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t bars : {kLong, kShort})
    for (int64_t N : {5, 30, 250}) b->Args({bars, N});
  b->Unit(benchmark::kMicrosecond);
}

#define HX_FUNCTION_BENCH(F, NAME)                                                \
  void BM_##F(benchmark::State& state) { EvaluateFunction(state, NAME); }         \
  BENCHMARK(BM_##F)->Apply(Sizes);                                                \
  void BM_##F##_Baseline(benchmark::State& state) { PlainFunction(state, NAME); } \
  BENCHMARK(BM_##F##_Baseline)->Apply(Sizes);

HX_FUNCTION_BENCH(Ma, "MA")
HX_FUNCTION_BENCH(Sum, "SUM")
HX_FUNCTION_BENCH(Ema, "EMA")
HX_FUNCTION_BENCH(Sma, "SMA")
HX_FUNCTION_BENCH(Std, "STD")
HX_FUNCTION_BENCH(Stdp, "STDP")
HX_FUNCTION_BENCH(Avedev, "AVEDEV")
HX_FUNCTION_BENCH(Hhv, "HHV")
HX_FUNCTION_BENCH(Ref, "REF")
HX_FUNCTION_BENCH(Cross, "CROSS")
HX_FUNCTION_BENCH(Slope, "SLOPE")

// ---- whole formulas ---------------------------------------------------------------------
// The baselines run one plain loop per function call of the formula (a call
// written twice runs twice) and one loop per statement's arithmetic.

const char kMacd[] = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;";

const float* MacdPlain(const Data& d, Scratch& s, int32_t) {
  const int32_t n = d.n;
  float *e12 = s[0], *e26 = s[1], *dif = s[2], *dea = s[3], *macd = s[4];
  PlainEma(Close(d), 0, n, 12, e12);
  PlainEma(Close(d), 0, n, 26, e26);
  for (int32_t j = 1; j < n; ++j) dif[j] = e12[j] - e26[j];
  PlainEma(dif, 1, n, 9, dea);
  for (int32_t j = 2; j < n; ++j) macd[j] = (dif[j] - dea[j]) * 2;
  return macd;
}

const char kKdj[] =
    "RSV:=(CLOSE-LLV(LOW,9))/(HHV(HIGH,9)-LLV(LOW,9))*100; K:SMA(RSV,3,1); D:SMA(K,3,1); J:3*K-2*D;";

const float* KdjPlain(const Data& d, Scratch& s, int32_t) {
  const int32_t n = d.n;
  float *llv = s[0], *hhv = s[1], *llv2 = s[2], *rsv = s[3], *k = s[4], *dd = s[5], *jl = s[6];
  PlainExtreme<false>(d.low.data(), 0, n, 9, llv, s.deque);
  PlainExtreme<true>(d.high.data(), 0, n, 9, hhv, s.deque);
  PlainExtreme<false>(d.low.data(), 0, n, 9, llv2, s.deque);
  const float* close = Close(d);
  for (int32_t j = 0; j < n; ++j) rsv[j] = Div(close[j] - llv[j], hhv[j] - llv2[j]) * 100;
  PlainSma(rsv, 0, n, 3, 1, k);
  PlainSma(k, 1, n, 3, 1, dd);
  for (int32_t j = 2; j < n; ++j) jl[j] = 3 * k[j] - 2 * dd[j];
  return jl;
}

const char kBoll[] = "MID:MA(CLOSE,20); UPPER:MID+2*STD(CLOSE,20); LOWER:MID-2*STD(CLOSE,20);";

const float* BollPlain(const Data& d, Scratch& s, int32_t) {
  const int32_t n = d.n;
  float *mid = s[0], *sd = s[1], *upper = s[2], *sd2 = s[3], *lower = s[4];
  PlainSum(Close(d), 0, n, 20, mid, true);
  PlainStd(Close(d), 0, n, 20, sd, false);
  for (int32_t j = 19; j < n; ++j) upper[j] = mid[j] + 2 * sd[j];
  PlainStd(Close(d), 0, n, 20, sd2, false);
  for (int32_t j = 19; j < n; ++j) lower[j] = mid[j] - 2 * sd2[j];
  return lower;
}

// Twenty statements mixing the functions above, as a screening formula might.
const char kMixed[] =
    "M5:=MA(CLOSE,5);\n"
    "M30:=MA(CLOSE,30);\n"
    "E12:=EMA(CLOSE,12);\n"
    "S9:=SMA(CLOSE,9,1);\n"
    "SD:=STD(CLOSE,20);\n"
    "H30:=HHV(HIGH,30);\n"
    "L30:=LLV(LOW,30);\n"
    "V10:=SUM(VOL,10);\n"
    "PC:=REF(CLOSE,1);\n"
    "SLP:=SLOPE(CLOSE,14);\n"
    "WR:=(H30-CLOSE)/(H30-L30)*100;\n"
    "GAP:=M5-M30;\n"
    "SIG:=EMA(GAP,9);\n"
    "UPX:=CROSS(M5,M30);\n"
    "CHG:=(CLOSE-PC)/PC*100;\n"
    "BAND:=E12+2*SD;\n"
    "UPS:=SUM(UPX,20);\n"
    "AVGV:=V10/10;\n"
    "OSC:MA(WR,3)-50;\n"
    "SCORE:SIG+BAND-S9+UPS+AVGV/1000000+CHG+SLP;\n";

const float* MixedPlain(const Data& d, Scratch& s, int32_t) {
  const int32_t n = d.n;
  float *m5 = s[0], *m30 = s[1], *e12 = s[2], *s9 = s[3], *sd = s[4], *h30 = s[5], *l30 = s[6], *v10 = s[7];
  float *pc = s[8], *slp = s[9], *wr = s[10], *gap = s[11], *sig = s[12], *upx = s[13], *chg = s[14];
  float *band = s[15], *ups = s[16], *avgv = s[17], *wr3 = s[18], *osc = s[19], *score = s[20];
  const float* close = Close(d);
  PlainSum(close, 0, n, 5, m5, true);
  PlainSum(close, 0, n, 30, m30, true);
  PlainEma(close, 0, n, 12, e12);
  PlainSma(close, 0, n, 9, 1, s9);
  PlainStd(close, 0, n, 20, sd, false);
  PlainExtreme<true>(d.high.data(), 0, n, 30, h30, s.deque);
  PlainExtreme<false>(d.low.data(), 0, n, 30, l30, s.deque);
  PlainSum(d.volume.data(), 0, n, 10, v10, false);
  PlainRef(close, 0, n, 1, pc);
  PlainSlope(close, 0, n, 14, slp);
  for (int32_t j = 0; j < n; ++j) wr[j] = Div(h30[j] - close[j], h30[j] - l30[j]) * 100;
  for (int32_t j = 29; j < n; ++j) gap[j] = m5[j] - m30[j];
  PlainEma(gap, 29, n, 9, sig);
  PlainCross(m5, m30, 29, n, upx);
  for (int32_t j = 1; j < n; ++j) chg[j] = Div(close[j] - pc[j], pc[j]) * 100;
  for (int32_t j = 19; j < n; ++j) band[j] = e12[j] + 2 * sd[j];
  PlainSum(upx, 29, n, 20, ups, false);
  for (int32_t j = 9; j < n; ++j) avgv[j] = v10[j] / 10;
  PlainSum(wr, 0, n, 3, wr3, true);
  for (int32_t j = 2; j < n; ++j) osc[j] = wr3[j] - 50;
  for (int32_t j = 48; j < n; ++j)
    score[j] = sig[j] + band[j] - s9[j] + ups[j] + avgv[j] / 1000000 + chg[j] + slp[j];
  return score;
}

void FormulaSizes(benchmark::internal::Benchmark* b) {
  b->Arg(kLong)->Arg(kShort)->Unit(benchmark::kMicrosecond);
}

// Only bars every part of the checked line is valid on are compared.
#define HX_FORMULA_BENCH(F, SOURCE, OUTPUT, FROM, PLAIN)                                                  \
  void BM_##F(benchmark::State& state) { TimeFormula(state, SOURCE, OUTPUT, FROM, PLAIN, 0); }             \
  BENCHMARK(BM_##F)->Apply(FormulaSizes);                                                                  \
  void BM_##F##_Baseline(benchmark::State& state) { TimePlain(state, PLAIN, 0); }                          \
  BENCHMARK(BM_##F##_Baseline)->Apply(FormulaSizes);

HX_FORMULA_BENCH(Macd, kMacd, "MACD", 2, MacdPlain)
HX_FORMULA_BENCH(Kdj, kKdj, "J", 2, KdjPlain)
HX_FORMULA_BENCH(Boll, kBoll, "LOWER", 19, BollPlain)
HX_FORMULA_BENCH(Mixed20, kMixed, "SCORE", 48, MixedPlain)

// ---- inputs that once fell onto slow paths -----------------------------------------------
// No baseline: each reports ns per value, to be read against the same
// function's figures above.

// Bars whose every field is x.
std::unique_ptr<Data> FromValues(const std::vector<float>& x) {
  auto d = std::make_unique<Data>();
  d->n = static_cast<int32_t>(x.size());
  d->bars.resize(x.size());
  for (size_t j = 0; j < x.size(); ++j) {
    hx::KLineRecord& r = d->bars[j];
    r.time = 1700000000 + 60 * static_cast<int64_t>(j);
    r.open = r.high = r.low = r.close = r.volume = r.seventh = x[j];
  }
  d->columns = hx::ExtractBarColumns(d->bars.data(), d->n);
  return d;
}

// A 0.2-tick price rising from 500 to 4200: its exponents span more bits
// than a 64-bit window sum of squares holds.
const Data& Rising() {
  static const std::unique_ptr<Data> d = [] {
    std::mt19937 g(7);
    std::vector<float> x(kShort);
    for (int32_t j = 0; j < kShort; ++j) {
      const int64_t ticks = 2500 + static_cast<int64_t>(j) * 18500 / kShort + static_cast<int64_t>(g() % 21) - 10;
      x[static_cast<size_t>(j)] = static_cast<float>(static_cast<double>(ticks) * 0.2);
    }
    return FromValues(x);
  }();
  return *d;
}

// Values near 1 with a 1e20 spike now and then, NaN once in a while.
const Data& Spikes() {
  static const std::unique_ptr<Data> d = [] {
    std::mt19937 g(8);
    std::vector<float> x(kLong);
    for (float& v : x) {
      const uint32_t r = g();
      v = r % 400 == 0 ? 1e20f : r % 100003 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                 : static_cast<float>(0.5 + (g() % 1000000) / 1e6);
    }
    return FromValues(x);
  }();
  return *d;
}

void TimeHard(benchmark::State& state, const Data& data, const char* source) {
  Evaluation e;
  if (!Prepare(state, e, data, source)) return;
  for (auto _ : state) {
    const int32_t code = e.Run();
    benchmark::DoNotOptimize(code);
  }
  state.SetItemsProcessed(state.iterations() * data.n);
}

#define HX_HARD_BENCH(NAME, DATA, SOURCE) \
  void BM_Hard_##NAME(benchmark::State& state) { TimeHard(state, DATA, SOURCE); } \
  BENCHMARK(BM_Hard_##NAME)->Unit(benchmark::kMillisecond);

HX_HARD_BENCH(StdRising250, Rising(), "STD(C,250);")
HX_HARD_BENCH(ForcastRising250, Rising(), "FORCAST(C,250);")
HX_HARD_BENCH(Avedev10000, DataOf(kLong), "AVEDEV(C,10000);")
HX_HARD_BENCH(Std100000, DataOf(kLong), "STD(C,100000);")
HX_HARD_BENCH(Forcast100000, DataOf(kLong), "FORCAST(C,100000);")
HX_HARD_BENCH(SumSpikes30, Spikes(), "SUM(C,30);")
HX_HARD_BENCH(SumSpikes100000, Spikes(), "SUM(C,100000);")
HX_HARD_BENCH(StdSpikes30, Spikes(), "STD(C,30);")
HX_HARD_BENCH(MaSpikes30, Spikes(), "MA(C,30);")

}  // namespace
