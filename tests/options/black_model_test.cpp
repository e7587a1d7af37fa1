// Black-model prices, Greeks and implied volatility against a separate
// double-precision Black-76 written here with std::erfc.
#include <gtest/gtest.h>

#include <cmath>

#include "options/black_model.h"

namespace hx {
namespace {

// Holds a double-precision reference result with the same fields BlackGreeks is compared on.
struct Black76 {
  double call, put, deltaCall, deltaPut, gamma, thetaCall, thetaPut, vega, rhoCall, rhoPut;
};

// Standard normal CDF through std::erfc, accurate in double, against which the float NormalCdf is
// checked.
double N(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
// Standard normal density, used by gamma, vega and theta.
double Phi(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

// Options on futures; theta per calendar day, vega and rho per point.
Black76 Reference(double F, double K, double sigma, double r, double T) {
  const double sd = sigma * std::sqrt(T);
  // d1 is log(F/K) plus half the variance, over sd; with F = K = 100, sigma 0.2 and T 0.5, sd is
  // 0.1414 and d1 is 0.0707.
  const double d1 = (std::log(F / K) + 0.5 * sd * sd) / sd, d2 = d1 - sd;
  // Both terms are discounted at r over T because the underlying is a futures price.
  const double df = std::exp(-r * T);
  Black76 b;
  b.call = df * (F * N(d1) - K * N(d2));
  b.put = df * (K * N(-d2) - F * N(-d1));
  b.deltaCall = df * N(d1);
  b.deltaPut = -df * N(-d1);
  b.gamma = df * Phi(d1) / (F * sd);
  // dV/dt with t the calendar time passing: -dV/dT.
  const double decay = df * F * Phi(d1) * sigma / (2 * std::sqrt(T));
  b.thetaCall = (r * b.call - decay) / 365;
  b.thetaPut = (r * b.put - decay) / 365;
  b.vega = df * F * Phi(d1) * std::sqrt(T) / 100;
  // Only the discount factor depends on r, so dV/dr is -T * V, divided by 100 for a one-point
  // move.
  b.rhoCall = -T * b.call / 100;
  b.rhoPut = -T * b.put / 100;
  return b;
}

TEST(BlackModel, NormalCdfKnownPoints) {
  EXPECT_NEAR(NormalCdf(0), 0.5f, 1e-7);
  // At zero the float result is the next float below 0.5, so the approximation is pinned to that
  // exact value here.
  EXPECT_EQ(NormalCdf(0), 0.49999994f);
  EXPECT_NEAR(NormalCdf(1.96f), 0.97499f, 2e-5);
  EXPECT_NEAR(NormalCdf(-1.96f), 0.02501f, 2e-5);
  for (float x : {0.1f, 0.5f, 0.53f, 1.0f, 1.96f, 3.0f, 6.0f}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(NormalCdf(x) + NormalCdf(-x), 1.0f, 1e-6);
    EXPECT_NEAR(NormalCdf(x), N(x), 1.2e-5);  // the three-term form's own error
  }
}

TEST(BlackModel, AtTheMoneyCase) {
  // Worked: df = exp(-0.025) = 0.9753 and N(0.0707) = 0.5282, so deltaCall = 0.5152 and rhoCall =
  // -0.5 * 5.4999 / 100 = -0.0275; call equals put because F = K makes parity give zero.
  const BlackGreeks g = BlackModel(100, 100, 0.20f, 0.05f, 0.5f);
  EXPECT_NEAR(g.call, 5.4999, 2e-3);
  EXPECT_NEAR(g.put, 5.4999, 2e-3);
  EXPECT_NEAR(g.call, g.put, 1e-4);
  EXPECT_NEAR(g.deltaCall, 0.5152, 1e-4);
  EXPECT_NEAR(g.deltaPut, -0.4602, 1e-4);
  EXPECT_NEAR(g.gamma, 0.02744, 1e-5);
  EXPECT_NEAR(g.vega, 0.2744, 1e-4);
  EXPECT_NEAR(g.thetaCall, -0.01428, 1e-5);
  EXPECT_NEAR(g.thetaPut, -0.01428, 1e-5);
  EXPECT_NEAR(g.rhoCall, -0.0275, 1e-4);
}

TEST(BlackModel, AgreesWithBlack76) {
  struct Case {
    float S, K, sigma, r, T;
  };
  const Case cases[] = {{100, 100, 0.2f, 0.05f, 0.5f}, {2650, 2600, 0.25f, 0.03f, 0.1f},
                        {78000, 70000, 0.18f, 0.02f, 1.0f}, {3950, 4400, 0.22f, 0.05f, 0.08f},
                        {108.5f, 107, 0.03f, 0.025f, 0.3f}, {5.5f, 6.0f, 0.6f, 0.0f, 2.0f},
                        {50, 40, 0.4f, -0.01f, 0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.S << " " << c.K << " " << c.sigma << " " << c.r << " " << c.T);
    const Black76 b = Reference(c.S, c.K, c.sigma, c.r, c.T);
    const BlackGreeks g = BlackModel(c.S, c.K, c.sigma, c.r, c.T);
    // |N error| < 1e-5 (plus float rounding) on both terms of a price.
    const double priceTol = 2e-5 * (c.S + c.K) + 1e-6 * c.S;
    EXPECT_NEAR(g.call, b.call, priceTol);
    EXPECT_NEAR(g.put, b.put, priceTol);
    EXPECT_NEAR(g.call, BlackPrice(c.S, c.K, c.sigma, c.r, c.T, OptionSide::kCall), 1e-6 * c.S);
    EXPECT_NEAR(g.put, BlackPrice(c.S, c.K, c.sigma, c.r, c.T, OptionSide::kPut), 1e-6 * c.S);
    EXPECT_NEAR(g.deltaCall, b.deltaCall, 2e-5);
    EXPECT_NEAR(g.deltaPut, b.deltaPut, 2e-5);
    EXPECT_NEAR(g.gamma, b.gamma, 1e-4 * b.gamma + 1e-9);
    EXPECT_NEAR(g.vega, b.vega, 1e-4 * b.vega + 1e-9);
    // Theta carries r times the price, so the price tolerance scaled by |r| per day bounds that
    // part, plus a relative term for the decay.
    const double thetaTol = std::fabs(c.r) * priceTol / 365 + 1e-7;
    EXPECT_NEAR(g.thetaCall, b.thetaCall, thetaTol + 1e-4 * std::fabs(b.thetaCall));
    EXPECT_NEAR(g.thetaPut, b.thetaPut, thetaTol + 1e-4 * std::fabs(b.thetaPut));
    // Rho is -T * price / 100, so the price tolerance scaled the same way bounds it.
    EXPECT_NEAR(g.rhoCall, b.rhoCall, priceTol * c.T / 100 + 1e-7);
    EXPECT_NEAR(g.rhoPut, b.rhoPut, priceTol * c.T / 100 + 1e-7);
    // Put-call parity of options on futures.
    EXPECT_NEAR(g.call - g.put, std::exp(-c.r * c.T) * (c.S - c.K), priceTol);
  }
}

TEST(BlackModel, RefusedInputsGiveZeros) {
  // Zero, negative, NaN and infinite values for price, strike, volatility or time each give zero
  // outputs.
  for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(BlackModel(bad, 100, 0.2f, 0.05f, 0.5f).call, 0.0f);
    EXPECT_EQ(BlackModel(100, bad, 0.2f, 0.05f, 0.5f).put, 0.0f);
    EXPECT_EQ(BlackModel(100, 100, bad, 0.05f, 0.5f).gamma, 0.0f);
    EXPECT_EQ(BlackModel(100, 100, 0.2f, 0.05f, bad).vega, 0.0f);
    EXPECT_EQ(BlackPrice(100, 100, 0.2f, 0.05f, bad, OptionSide::kCall), 0.0f);
  }
}

TEST(ImpliedVolatility, RecoversTheVolatilityOfAPrice) {
  struct Case {
    float S, K, r, T, sigma, sigma0;
    OptionSide side;
  };
  const Case cases[] = {
      {100, 100, 0.05f, 0.5f, 0.35f, 0.10f, OptionSide::kCall},   // above 2 sigma0: upper end 4 sigma0
      {100, 100, 0.05f, 0.5f, 0.15f, 0.20f, OptionSide::kPut},    // below: bracket 0.1 sigma0 .. sigma0
      {2650, 2600, 0.03f, 0.1f, 0.25f, 0.10f, OptionSide::kCall},
      {2650, 2800, 0.03f, 0.2f, 0.30f, 0.12f, OptionSide::kCall}, // out of the money
      {3950, 3800, 0.02f, 0.3f, 0.22f, 0.30f, OptionSide::kPut},
      {100, 100, 0.05f, 0.5f, 0.90f, 0.10f, OptionSide::kCall},   // beyond 4 sigma0: extrapolated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.K << " sigma " << c.sigma << " from " << c.sigma0);
    const float market = BlackPrice(c.S, c.K, c.sigma, c.r, c.T, c.side);
    const auto iv = ImpliedVolatility(market, c.S, c.K, c.sigma0, c.r, c.T, c.side);
    ASSERT_TRUE(iv.has_value());
    // The price at the answer meets the market price (float rounding aside).
    EXPECT_NEAR(BlackPrice(c.S, c.K, *iv, c.r, c.T, c.side), market, 2e-6 * market);
    EXPECT_NEAR(*iv, c.sigma, 1e-3);
  }
}

TEST(ImpliedVolatility, NoPriceAndFlatBrackets) {
  // A market price of zero or below gives a present value of 0, not an empty result.
  EXPECT_EQ(ImpliedVolatility(0, 100, 100, 0.2f, 0.05f, 0.5f, OptionSide::kCall), 0.0f);
  EXPECT_EQ(ImpliedVolatility(-1.0e8f, 100, 100, 0.2f, 0.05f, 0.5f, OptionSide::kPut), 0.0f);
  // Far out of the money both ends of the bracket price at 0: no value.
  EXPECT_EQ(BlackPrice(100, 1000, 0.4f, 0.05f, 0.1f, OptionSide::kCall), 0.0f);
  EXPECT_FALSE(ImpliedVolatility(0.01f, 100, 1000, 0.1f, 0.05f, 0.1f, OptionSide::kCall).has_value());
  EXPECT_FALSE(ImpliedVolatility(0.01f, 1000, 100, 0.1f, 0.05f, 0.1f, OptionSide::kPut).has_value());
  // A NaN price and a zero starting volatility give no value at all.
  EXPECT_FALSE(ImpliedVolatility(NAN, 100, 100, 0.2f, 0.05f, 0.5f, OptionSide::kCall).has_value());
  EXPECT_FALSE(ImpliedVolatility(5, 100, 100, 0.0f, 0.05f, 0.5f, OptionSide::kCall).has_value());
}

}  // namespace
}  // namespace hx
