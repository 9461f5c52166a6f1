/*
 * Checks the strategy that compares price and RSI with their values a lookback earlier. Opposite
 * directions give a divergence at confidence 0.78; otherwise an RSI beyond 30 or 70 gives 0.65,
 * and the rest holds.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(RsiDivergenceStrategy, Outcomes) {
  // In the 18-bar wave the price compared with is three bars back. The bearish row prints RSI 66.8
  // twice, yet the unrounded value did fall, so the comparison must not use the shown digits.
  t::expect_cases(RsiDivergenceStrategy{}, {
      {"rising: RSI 100 at both ends", t::doji(t::line(18, 1, 1)), {},
       "sell conf=0.65 level=- | RSI 100.0 overbought (no divergence)"},
      {"falling: RSI 0", t::doji(t::line(18, 100, -1)), {}, "buy conf=0.65 level=- | RSI 0.0 oversold (no divergence)"},
      {"RSI at 30 holds; lookback 0 never diverges", t::doji({10, 13, 6}), {{"rsi_period", 2}, {"lookback", 0}},
       "hold conf=0.5 level=- | RSI 30.0, no divergence detected"},
      {"bullish divergence", t::doji(t::wave(18)), {},
       "buy conf=0.78 level=- | Bullish RSI divergence: price 91.28424->90.74185 (lower), RSI 34.8->35.1 (higher)"},
      {"bearish divergence", t::doji(t::wave(175)), {},
       "sell conf=0.78 level=- | Bearish RSI divergence: price 108.59616->109.34579 (higher), RSI 66.8->66.8 (lower)"},
      {"neutral", t::doji(t::wave(19)), {}, "hold conf=0.5 level=- | RSI 39.2, no divergence detected"},
      {"rsi_period 0", t::doji(t::wave(19)), {{"rsi_period", 0}}, "invalid: Not enough RSI values for divergence check"},
  });
}

TEST(RsiDivergenceStrategy, Metadata) {
  // Changes +3 and -7 average to 1.5 and 3.5, so RSI is 100 * 1.5 / 5 = 30. Lookback 0 makes each
  // previous value the current one.
  EXPECT_EQ(t::metadata_of(RsiDivergenceStrategy{}, t::doji({10, 13, 6}), {{"rsi_period", 2}, {"lookback", 0}}),
            R"({"lookback":0,"price":6.0,"price_prev":6.0,"rsi":30.0,"rsi_prev":30.0})");
}

}  // namespace
