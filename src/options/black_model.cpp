#include "options/black_model.h"

#include <cmath>

namespace hx {

// Worked in double and rounded once: the float quotient would put N(0) a
// unit above the 0.49999994 the approximation gives.
float NormalDensity(float x) {
  const double d = x;
  return static_cast<float>(std::exp(-d * d / 2.0) / std::sqrt(6.2831854820251465));
}

float NormalCdf(float x) {
  const float a = std::fabs(x);
  const float t = 1.0f / (1.0f + 0.33267f * a);
  const float r = 1.0f - NormalDensity(a) * (0.4361836f * t - 0.1201676f * t * t + 0.937298f * t * t * t);
  return x > 0 ? r : 1.0f - r;
}

namespace {

bool Usable(float S, float K, float sigma, float years) {
  // Written so that NaN fails too.
  return S > 0 && K > 0 && sigma > 0 && years > 0 && std::isfinite(S) && std::isfinite(K) && std::isfinite(sigma) &&
         std::isfinite(years);
}

constexpr float kPerDay = 0.002739726f;  // 1/365

}  // namespace

BlackGreeks BlackModel(float S, float K, float sigma, float rate, float years) {
  BlackGreeks g;
  if (!Usable(S, K, sigma, years) || !std::isfinite(rate)) return g;
  const float sqrtT = std::sqrt(years);
  const float sd = sigma * sqrtT;
  const float d1 = (std::log(S / K) + sigma * sigma * years / 2.0f) / sd;
  const float d2 = d1 - sd;
  const float G = std::exp(-rate * years);
  const float phi = NormalDensity(d1);
  const float n1 = NormalCdf(d1), n2 = NormalCdf(d2);
  const float nm1 = NormalCdf(-d1), nm2 = NormalCdf(-d2);
  g.call = G * (S * n1 - K * n2);
  g.put = G * (K * (1.0f - n2) - S * (1.0f - n1));
  if (g.call < 0) g.call = 0;
  if (g.put < 0) g.put = 0;
  g.deltaCall = G * n1;
  g.deltaPut = -G * nm1;
  g.gamma = G * phi / (S * sd);
  const float D = phi * S * sigma / (2.0f * sqrtT);
  g.thetaCall = G * (rate * S * n1 - rate * K * n2 - D) * kPerDay;
  g.thetaPut = G * (rate * (K * nm2 - S * nm1) - D) * kPerDay;
  g.vega = G * sqrtT * phi * S * 0.01f;
  g.rhoCall = -0.01f * years * g.call;
  g.rhoPut = -0.01f * years * g.put;
  return g;
}

namespace {

// The parts of a price that do not depend on the volatility, worked out once
// for the implied-volatility search.
struct Pricer {
  float S, K, years, rate, sqrtT, logSK, G;
  Pricer(float s, float k, float r, float t)
      : S(s), K(k), years(t), rate(r), sqrtT(std::sqrt(t)), logSK(std::log(s / k)), G(std::exp(-r * t)) {}
  float Price(float sigma, OptionSide side) const {
    const float sd = sigma * sqrtT;
    const float d1 = (logSK + sigma * sigma * years / 2.0f) / sd;
    const float d2 = d1 - sd;
    const float p = side == OptionSide::kCall ? G * (S * NormalCdf(d1) - K * NormalCdf(d2))
                                              : G * (K * (1.0f - NormalCdf(d2)) - S * (1.0f - NormalCdf(d1)));
    return p < 0 ? 0 : p;
  }
};

}  // namespace

float BlackPrice(float S, float K, float sigma, float rate, float years, OptionSide side) {
  if (!Usable(S, K, sigma, years) || !std::isfinite(rate)) return 0;
  return Pricer(S, K, rate, years).Price(sigma, side);
}

std::optional<float> ImpliedVolatility(float marketPrice, float S, float K, float sigma0, float rate, float years,
                                       OptionSide side) {
  if (!(marketPrice > 0)) return std::isnan(marketPrice) ? std::nullopt : std::optional<float>(0.0f);
  if (!Usable(S, K, sigma0, years) || !std::isfinite(rate) || !std::isfinite(marketPrice)) return std::nullopt;
  const float M = marketPrice;
  const Pricer pricer(S, K, rate, years);
  auto price = [&](float s) { return pricer.Price(s, side); };
  float sa, pa, sb, pb;  // lower and upper ends
  const float p0 = price(sigma0);
  if (M > p0) {
    sa = sigma0;
    pa = p0;
    sb = 2.0f * sigma0;
    pb = price(sb);
    if (M > pb) {
      sb = 4.0f * sigma0;
      pb = price(sb);
    }
  } else {
    sa = static_cast<float>(sigma0 * 0.09999999999999998);
    pa = price(sa);
    sb = sigma0;
    pb = p0;
  }
  const float tolerance = 1e-6f * M;
  float s = 0;
  int kept = 0;  // the end that stayed in the last step: -1 lower, 1 upper
  for (int step = 0; step < 50; ++step) {
    if (pb == pa) return std::nullopt;  // nothing to interpolate
    s = sa + (sb - sa) * (M - pa) / (pb - pa);
    if (!std::isfinite(s)) return std::nullopt;
    // A volatility at or below 0 has no price; the answer then is 0.
    if (s <= 0) return 0.0f;
    const float p = price(s);
    if (std::fabs(p - M) <= tolerance) break;
    // Far out of the money a float price cannot come that close; a bracket
    // narrower than a millionth of the volatility cannot move the answer.
    if (sa < sb && sb - sa <= 1e-6f * s) break;
    // An end that would not move leaves every later step the same.
    const bool lower = M > p;
    float& end = lower ? sa : sb;
    if (s == end) break;
    end = s;
    (lower ? pa : pb) = p;
    // An end that stays twice has its distance to the market price halved
    // (Illinois): the interpolation keeps its bracket but no longer creeps
    // towards the answer from one side only.
    const int stayed = lower ? 1 : -1;
    if (stayed == kept) {
      float& other = lower ? pb : pa;
      other = M + (other - M) * 0.5f;
    }
    kept = stayed;
  }
  return s < 0 ? 0.0f : s;
}

}  // namespace hx
