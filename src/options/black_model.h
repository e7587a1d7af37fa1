#pragma once
// The Black model for options on futures, in float32 with the three-term
// normal approximation, as the option panel shows it.
#include <optional>

namespace hx {

enum class OptionSide { kCall, kPut };

// Cumulative normal distribution (three-term approximation; N(0) = 0.49999994).
float NormalCdf(float x);
// The normal density exp(-x^2/2) / sqrt(2 pi).
float NormalDensity(float x);

// Prices and Greeks of both sides. sigma and rate are fractions (0.2 for
// 20 %), years in years. Theta is per calendar day, Vega per volatility
// point, Rho per rate point.
struct BlackGreeks {
  float call = 0, put = 0;            // never negative
  float deltaCall = 0, deltaPut = 0;
  float gamma = 0;                    // one value for both sides
  float thetaCall = 0, thetaPut = 0;
  float vega = 0;                     // one value for both sides
  float rhoCall = 0, rhoPut = 0;
};
// S, K, sigma and years must be above 0; otherwise everything is 0.
BlackGreeks BlackModel(float S, float K, float sigma, float rate, float years);
// The price of one side alone (0 for inputs BlackModel refuses).
float BlackPrice(float S, float K, float sigma, float rate, float years, OptionSide side);

// The volatility (a fraction) at which the side's price meets `marketPrice`:
// the bracket around sigma0 refined by the secant rule until the price is
// within 1e-6 of the market price, relative to it, or for 50 steps (fewer
// when a step no longer moves the bracket: every later one would repeat it).
// A market price at or below 0 gives 0; a bracket whose two prices are equal
// (nothing to interpolate) gives no value. A negative result is 0.
std::optional<float> ImpliedVolatility(float marketPrice, float S, float K, float sigma0, float rate, float years,
                                       OptionSide side);

}  // namespace hx
