// Formula evaluation over a million bars: each function, and a few whole
// formulas, evaluated from compiled code, against plain C++ loops doing the
// same arithmetic on the same bars (reading the close field of the bar array,
// as the evaluator does). Every baseline is checked once against the
// evaluator's output, so that a ratio never compares different work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formula/formula_compiler.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_objects.h"

namespace {

constexpr int32_t kBars = 1000000;

// A futures contract in 0.2 ticks between 2000 and 8000, one-minute bars.
const std::vector<hx::KLineRecord>& Bars() {
  static const std::vector<hx::KLineRecord> bars = [] {
    std::mt19937 g(5);
    auto ticks = [&](int spread) { return static_cast<int>(g() % static_cast<uint32_t>(2 * spread + 1)) - spread; };
    std::vector<hx::KLineRecord> v(kBars);
    int64_t close = 17281, interest = 800000;
    for (int32_t j = 0; j < kBars; ++j) {
      const int64_t open = close;
      close = std::clamp<int64_t>(close + ticks(6), 10000, 40000);
      const int64_t high = std::max(open, close) + g() % 4, low = std::min(open, close) - g() % 4;
      interest = std::clamp<int64_t>(interest + ticks(3000), 100000, 3000000);
      hx::KLineRecord& r = v[static_cast<size_t>(j)];
      r.time = 1700000000 + 60 * j;
      r.open = static_cast<float>(static_cast<double>(open) * 0.2);
      r.high = static_cast<float>(static_cast<double>(high) * 0.2);
      r.low = static_cast<float>(static_cast<double>(low) * 0.2);
      r.close = static_cast<float>(static_cast<double>(close) * 0.2);
      r.volume = static_cast<float>(1 + g() % 20000);
      r.seventh = static_cast<float>(interest);
    }
    return v;
  }();
  return bars;
}

// ---- plain loops -----------------------------------------------------------------
// Each reads its input through `x(j)`, a bar field or a float array, valid
// from bar b, and writes from its first valid bar on.

struct Field {
  const hx::KLineRecord* bars;
  float hx::KLineRecord::*member;
  float operator()(int32_t j) const { return bars[j].*member; }
};
struct Array {
  const float* a;
  float operator()(int32_t j) const { return a[j]; }
};
Field Close() { return {Bars().data(), &hx::KLineRecord::close}; }
Field High() { return {Bars().data(), &hx::KLineRecord::high}; }
Field Low() { return {Bars().data(), &hx::KLineRecord::low}; }
Field Volume() { return {Bars().data(), &hx::KLineRecord::volume}; }

template <typename X>
void PlainSum(X x, int32_t b, int32_t N, float* out, bool mean) {
  double s = 0;
  for (int32_t j = b; j < b + N - 1; ++j) s += x(j);
  for (int32_t j = b + N - 1; j < kBars; ++j) {
    s += x(j);
    out[j] = static_cast<float>(mean ? s / N : s);
    s -= x(j - N + 1);
  }
}

template <typename X>
void PlainEma(X x, int32_t b, int32_t N, float* out) {
  float y = x(b);
  out[b] = y;
  for (int32_t j = b + 1; j < kBars; ++j) {
    y = static_cast<float>((2.0 * x(j) + (N - 1.0) * y) / (N + 1.0));
    out[j] = y;
  }
}

template <typename X>
void PlainSma(X x, int32_t b, int32_t N, int32_t M, float* out) {
  float y = x(b);
  out[b] = y;
  for (int32_t j = b + 1; j < kBars; ++j) {
    y = static_cast<float>((static_cast<double>(N - M) * y + static_cast<double>(M) * x(j)) / N);
    out[j] = y;
  }
}

template <typename X>
void PlainStd(X x, int32_t b, int32_t N, float* out) {
  double s1 = 0, s2 = 0;
  for (int32_t j = b; j < kBars; ++j) {
    const double v = x(j);
    s1 += v;
    s2 += v * v;
    if (j < b + N - 1) continue;
    out[j] = static_cast<float>(std::sqrt(std::fabs(N * s2 - s1 * s1) / (static_cast<double>(N) * (N - 1))));
    const double old = x(j - N + 1);
    s1 -= old;
    s2 -= old * old;
  }
}

// Monotonic deque of (bar, value); the first windows are shortened, as HHV
// and LLV do.
struct Candidate {
  int32_t bar;
  float value;
};
template <bool Highest, typename X>
void PlainExtreme(X x, int32_t b, int32_t N, float* out, std::vector<Candidate>& q) {
  q.resize(kBars);
  size_t head = 0, tail = 0;
  for (int32_t j = b; j < kBars; ++j) {
    const float v = x(j);
    while (tail > head && (Highest ? q[tail - 1].value <= v : q[tail - 1].value >= v)) --tail;
    q[tail++] = {j, v};
    if (q[head].bar <= j - N) ++head;
    out[j] = q[head].value;
  }
}

template <typename X>
void PlainRef(X x, int32_t b, int32_t N, float* out) {
  for (int32_t j = b + N; j < kBars; ++j) out[j] = x(j - N);
}

template <typename A, typename B>
void PlainCross(A a, B c, int32_t b, float* out) {
  out[b] = 0.0f;
  for (int32_t j = b + 1; j < kBars; ++j) out[j] = a(j - 1) < c(j - 1) && a(j) >= c(j) ? 1.0f : 0.0f;
}

// Sliding Σx and Σk·x with k the bar index; the window's mean index is
// j - (N-1)/2.
template <typename X>
void PlainSlope(X x, int32_t b, int32_t N, float* out) {
  const double denom = (static_cast<double>(N) * N * N - N) / 12.0;
  double s1 = 0, sk = 0;
  for (int32_t j = b; j < kBars; ++j) {
    const double v = x(j);
    s1 += v;
    sk += v * j;
    if (j < b + N - 1) continue;
    out[j] = static_cast<float>((sk - (j - (N - 1) / 2.0) * s1) / denom);
    const int32_t k = j - N + 1;
    const double old = x(k);
    s1 -= old;
    sk -= old * k;
  }
}

inline float Div(float a, float b) { return std::fabs(b) < 1.1754944e-38f ? 0.0f : a / b; }

// Output buffers for the plain loops, allocated once like the evaluator's pool.
struct Scratch {
  std::vector<std::vector<float>> arrays;
  std::vector<Candidate> deque;
  float* operator[](size_t i) {
    while (arrays.size() <= i) arrays.emplace_back(kBars);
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
  std::unique_ptr<hx::CFormula> formula;
  hx::FormulaEvaluator evaluator;

  int32_t Run() {
    evaluator.SetData(Bars().data(), kBars, hx::kPeriodMin1);
    evaluator.SetFormula(formula.get());
    return evaluator.Evaluate();
  }
};

// The baseline's result for the same output line must match the evaluator's
// on nearly every bar (the plain loops round sums differently, which can
// flip a comparison now and then).
bool SameWork(benchmark::State& state, const hx::FormulaLine& line, const float* plain, int32_t from) {
  if (line.values.firstValid < 0 || line.values.firstValid > from) {
    state.SkipWithError("evaluator result starts later than the baseline's");
    return false;
  }
  int32_t off = 0;
  for (int32_t j = from; j < kBars; ++j) {
    const float a = line.values.At(j), b = plain[j];
    if (!(std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::fabs(b)))) ++off;
  }
  if (off > kBars / 1000) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "baseline differs from the evaluator on %d bars", off);
    state.SkipWithError(msg);
    return false;
  }
  return true;
}

// Times a formula; the first time a case runs, its baseline's output line
// `output` is compared with the evaluator's.
template <typename PlainFn>
void TimeFormula(benchmark::State& state, const std::string& key, const std::string& source, const char* output,
                 int32_t from, PlainFn plain) {
  Evaluation e;
  e.formula = Compile(source);
  if (!e.formula) {
    state.SkipWithError("formula does not compile");
    return;
  }
  static std::map<std::string, bool> checked;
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
    if (!SameWork(state, *line, plain(s), from)) return;
    checked[key] = true;
  }
  for (auto _ : state) {
    const int32_t code = e.Run();
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(e.evaluator.Outputs().data());
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

template <typename PlainFn>
void TimePlain(benchmark::State& state, PlainFn plain) {
  Scratch s;
  plain(s);  // allocate the buffers before timing
  for (auto _ : state) {
    const float* r = plain(s);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

// ---- one function -------------------------------------------------------------------
// BM_<F>/N evaluates "<F>(C,N);" (SMA: "SMA(C,N,1);", CROSS: "CROSS(C,MA(C,N));");
// BM_<F>_Baseline/N is its plain loop.

struct FunctionCase {
  const char* text;
  const float* (*plain)(Scratch& s, int32_t N);
  int32_t (*from)(int32_t N);  // first valid bar of the result
};

int32_t FromWindow(int32_t N) { return N - 1; }
int32_t FromRecursion(int32_t) { return 1; }
int32_t FromZero(int32_t) { return 0; }
int32_t FromShift(int32_t N) { return N; }

const float* MaPlain(Scratch& s, int32_t N) { return PlainSum(Close(), 0, N, s[0], true), s[0]; }
const float* EmaPlain(Scratch& s, int32_t N) { return PlainEma(Close(), 0, N, s[0]), s[0]; }
const float* SmaPlain(Scratch& s, int32_t N) { return PlainSma(Close(), 0, N, 1, s[0]), s[0]; }
const float* StdPlain(Scratch& s, int32_t N) { return PlainStd(Close(), 0, N, s[0]), s[0]; }
const float* HhvPlain(Scratch& s, int32_t N) { return PlainExtreme<true>(Close(), 0, N, s[0], s.deque), s[0]; }
const float* SumPlain(Scratch& s, int32_t N) { return PlainSum(Close(), 0, N, s[0], false), s[0]; }
const float* RefPlain(Scratch& s, int32_t N) { return PlainRef(Close(), 0, N, s[0]), s[0]; }
const float* CrossPlain(Scratch& s, int32_t N) {
  PlainSum(Close(), 0, N, s[0], true);
  PlainCross(Close(), Array{s[0]}, N - 1, s[1]);
  return s[1];
}
const float* SlopePlain(Scratch& s, int32_t N) { return PlainSlope(Close(), 0, N, s[0]), s[0]; }

const std::map<std::string, FunctionCase>& Functions() {
  static const std::map<std::string, FunctionCase> cases = {
      {"MA", {"MA(C,%d);", MaPlain, FromWindow}},
      {"EMA", {"EMA(C,%d);", EmaPlain, FromRecursion}},
      {"SMA", {"SMA(C,%d,1);", SmaPlain, FromRecursion}},
      {"STD", {"STD(C,%d);", StdPlain, FromWindow}},
      {"HHV", {"HHV(C,%d);", HhvPlain, FromZero}},
      {"SUM", {"SUM(C,%d);", SumPlain, FromWindow}},
      {"REF", {"REF(C,%d);", RefPlain, FromShift}},
      {"CROSS", {"CROSS(C,MA(C,%d));", CrossPlain, FromWindow}},
      {"SLOPE", {"SLOPE(C,%d);", SlopePlain, FromWindow}},
  };
  return cases;
}

void EvaluateFunction(benchmark::State& state, const char* name) {
  const FunctionCase& c = Functions().at(name);
  const int32_t N = static_cast<int32_t>(state.range(0));
  char source[64];
  std::snprintf(source, sizeof source, c.text, N);
  TimeFormula(state, std::string(name) + "/" + std::to_string(N), source, "", c.from(N),
              [&](Scratch& s) { return c.plain(s, N); });
}

void PlainFunction(benchmark::State& state, const char* name) {
  const FunctionCase& c = Functions().at(name);
  const int32_t N = static_cast<int32_t>(state.range(0));
  TimePlain(state, [&](Scratch& s) { return c.plain(s, N); });
}

#define HX_FUNCTION_BENCH(F, NAME)                                                   \
  void BM_##F(benchmark::State& state) { EvaluateFunction(state, NAME); }            \
  BENCHMARK(BM_##F)->Arg(5)->Arg(30)->Arg(250)->Unit(benchmark::kMillisecond);       \
  void BM_##F##_Baseline(benchmark::State& state) { PlainFunction(state, NAME); }    \
  BENCHMARK(BM_##F##_Baseline)->Arg(5)->Arg(30)->Arg(250)->Unit(benchmark::kMillisecond);

HX_FUNCTION_BENCH(Ma, "MA")
HX_FUNCTION_BENCH(Ema, "EMA")
HX_FUNCTION_BENCH(Sma, "SMA")
HX_FUNCTION_BENCH(Std, "STD")
HX_FUNCTION_BENCH(Hhv, "HHV")
HX_FUNCTION_BENCH(Sum, "SUM")
HX_FUNCTION_BENCH(Ref, "REF")
HX_FUNCTION_BENCH(Cross, "CROSS")
HX_FUNCTION_BENCH(Slope, "SLOPE")

// ---- whole formulas ---------------------------------------------------------------------
// The baselines run one plain loop per function call of the formula (a call
// written twice runs twice) and one fused loop per statement's arithmetic.

const char kMacd[] = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;";

const float* MacdPlain(Scratch& s) {
  float *e12 = s[0], *e26 = s[1], *dif = s[2], *dea = s[3], *macd = s[4];
  PlainEma(Close(), 0, 12, e12);
  PlainEma(Close(), 0, 26, e26);
  for (int32_t j = 1; j < kBars; ++j) dif[j] = e12[j] - e26[j];
  PlainEma(Array{dif}, 1, 9, dea);
  for (int32_t j = 2; j < kBars; ++j) macd[j] = (dif[j] - dea[j]) * 2;
  return macd;
}

const char kKdj[] =
    "RSV:=(CLOSE-LLV(LOW,9))/(HHV(HIGH,9)-LLV(LOW,9))*100; K:SMA(RSV,3,1); D:SMA(K,3,1); J:3*K-2*D;";

const float* KdjPlain(Scratch& s) {
  float *llv = s[0], *hhv = s[1], *llv2 = s[2], *rsv = s[3], *k = s[4], *d = s[5], *jl = s[6];
  PlainExtreme<false>(Low(), 0, 9, llv, s.deque);
  PlainExtreme<true>(High(), 0, 9, hhv, s.deque);
  PlainExtreme<false>(Low(), 0, 9, llv2, s.deque);
  const Field close = Close();
  for (int32_t j = 0; j < kBars; ++j) rsv[j] = Div(close(j) - llv[j], hhv[j] - llv2[j]) * 100;
  PlainSma(Array{rsv}, 0, 3, 1, k);
  PlainSma(Array{k}, 1, 3, 1, d);
  for (int32_t j = 2; j < kBars; ++j) jl[j] = 3 * k[j] - 2 * d[j];
  return jl;
}

const char kBoll[] = "MID:MA(CLOSE,20); UPPER:MID+2*STD(CLOSE,20); LOWER:MID-2*STD(CLOSE,20);";

const float* BollPlain(Scratch& s) {
  float *mid = s[0], *sd = s[1], *upper = s[2], *sd2 = s[3], *lower = s[4];
  PlainSum(Close(), 0, 20, mid, true);
  PlainStd(Close(), 0, 20, sd);
  for (int32_t j = 19; j < kBars; ++j) upper[j] = mid[j] + 2 * sd[j];
  PlainStd(Close(), 0, 20, sd2);
  for (int32_t j = 19; j < kBars; ++j) lower[j] = mid[j] - 2 * sd2[j];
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

const float* MixedPlain(Scratch& s) {
  float *m5 = s[0], *m30 = s[1], *e12 = s[2], *s9 = s[3], *sd = s[4], *h30 = s[5], *l30 = s[6], *v10 = s[7];
  float *pc = s[8], *slp = s[9], *wr = s[10], *gap = s[11], *sig = s[12], *upx = s[13], *chg = s[14];
  float *band = s[15], *ups = s[16], *avgv = s[17], *wr3 = s[18], *osc = s[19], *score = s[20];
  const Field close = Close();
  PlainSum(close, 0, 5, m5, true);
  PlainSum(close, 0, 30, m30, true);
  PlainEma(close, 0, 12, e12);
  PlainSma(close, 0, 9, 1, s9);
  PlainStd(close, 0, 20, sd);
  PlainExtreme<true>(High(), 0, 30, h30, s.deque);
  PlainExtreme<false>(Low(), 0, 30, l30, s.deque);
  PlainSum(Volume(), 0, 10, v10, false);
  PlainRef(close, 0, 1, pc);
  PlainSlope(close, 0, 14, slp);
  for (int32_t j = 0; j < kBars; ++j) wr[j] = Div(h30[j] - close(j), h30[j] - l30[j]) * 100;
  for (int32_t j = 29; j < kBars; ++j) gap[j] = m5[j] - m30[j];
  PlainEma(Array{gap}, 29, 9, sig);
  PlainCross(Array{m5}, Array{m30}, 29, upx);
  for (int32_t j = 1; j < kBars; ++j) chg[j] = Div(close(j) - pc[j], pc[j]) * 100;
  for (int32_t j = 19; j < kBars; ++j) band[j] = e12[j] + 2 * sd[j];
  PlainSum(Array{upx}, 29, 20, ups, false);
  for (int32_t j = 9; j < kBars; ++j) avgv[j] = v10[j] / 10;
  PlainSum(Array{wr}, 0, 3, wr3, true);
  for (int32_t j = 2; j < kBars; ++j) osc[j] = wr3[j] - 50;
  for (int32_t j = 48; j < kBars; ++j)
    score[j] = sig[j] + band[j] - s9[j] + ups[j] + avgv[j] / 1000000 + chg[j] + slp[j];
  return score;
}

// Only bars every part of the checked line is valid on are compared.
void BM_Macd(benchmark::State& state) { TimeFormula(state, "MACD", kMacd, "MACD", 2, MacdPlain); }
void BM_Macd_Baseline(benchmark::State& state) { TimePlain(state, MacdPlain); }
void BM_Kdj(benchmark::State& state) { TimeFormula(state, "KDJ", kKdj, "J", 2, KdjPlain); }
void BM_Kdj_Baseline(benchmark::State& state) { TimePlain(state, KdjPlain); }
void BM_Boll(benchmark::State& state) { TimeFormula(state, "BOLL", kBoll, "LOWER", 19, BollPlain); }
void BM_Boll_Baseline(benchmark::State& state) { TimePlain(state, BollPlain); }
void BM_Mixed20(benchmark::State& state) { TimeFormula(state, "MIXED", kMixed, "SCORE", 48, MixedPlain); }
void BM_Mixed20_Baseline(benchmark::State& state) { TimePlain(state, MixedPlain); }
BENCHMARK(BM_Macd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Macd_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kdj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kdj_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Boll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Boll_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed20_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
