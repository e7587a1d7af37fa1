#pragma once
#include "options/option_chain.h"

namespace hx {

// The underlying's historical volatility in percent, from the last
// trunc(days) daily log returns of its cached day series (the setting
// "年波动率计算"). 10 when days is below 2 (one return has no spread), when
// there is no underlying or day series, when the series holds fewer than
// days + 1 bars, or when a close of those bars is not above 0.
float HistoricalVolatility(const OptionChain* chain, float daysSetting);

}  // namespace hx
