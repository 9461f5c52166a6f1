/*
 * Checks the strategy that sets price against the MACD histogram a lookback apart. A divergence
 * wins with confidence 0.78; without one, a histogram that changed sign since the lookback bar
 * gives 0.62, and the rest holds. The parabolas are built to reach the first two outcomes, the
 * sine waves add less regular input, and a flat series pins the metadata.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// 10000 -/+ i^2 for 40 bars, then `steps` bars moving 100 against the trend.
std::vector<double> parabola_then_turn(double sign, int steps) {
  // With sign 1 the closes fall ever faster to 10000 - 39 * 39 = 8479, then rise; sign -1 mirrors
  // this around 10000. One step ends at 8579, still below the 8775 of five bars before, which is
  // the lower price a bullish divergence needs. Three steps end at 8779, above the 8631 of five
  // bars before, so only the sign change is left to report.
  std::vector<double> out;
  for (int i = 0; i < 40; ++i) out.push_back(10000 - sign * i * i);
  for (int k = 0; k < steps; ++k) out.push_back(out.back() + sign * 100);
  return out;
}

TEST(MacdDivergenceStrategy, Outcomes) {
  // Lookback 0 compares the newest bar with itself, so neither a divergence nor a sign change can
  // appear: the same closes that buy at 8.2803 by default then hold.
  t::expect_cases(MacdDivergenceStrategy{}, {
      {"bullish divergence", t::doji(parabola_then_turn(1, 1)), {},
       "buy conf=0.78 level=- | MACD bullish divergence: price 8775.00000->8579.00000 (lower), histogram -35.2719->-29.2529 (higher)"},
      {"bearish divergence", t::doji(parabola_then_turn(-1, 1)), {},
       "sell conf=0.78 level=- | MACD bearish divergence: price 11225.00000->11421.00000 (higher), histogram 35.2719->29.2529 (lower)"},
      {"turned positive", t::doji(parabola_then_turn(1, 3)), {},
       "buy conf=0.62 level=- | MACD histogram turned positive (8.2803), no divergence"},
      {"turned negative", t::doji(parabola_then_turn(-1, 3)), {},
       "sell conf=0.62 level=- | MACD histogram turned negative (-8.2803), no divergence"},
      {"fast above slow is accepted", t::doji(parabola_then_turn(1, 1)), {{"fast_period", 30}},
       "invalid: Not enough histogram data for divergence"},
      {"fast above slow; bullish only below zero", t::doji(t::wave(60)), {{"fast_period", 30}},
       "hold conf=0.5 level=- | MACD histogram 0.2629, no divergence detected"},
      {"lookback 0 always holds", t::doji(parabola_then_turn(1, 3)), {{"lookback", 0}},
       "hold conf=0.5 level=- | MACD histogram 8.2803, no divergence detected"},
      {"wave: turned negative", t::doji(t::wave(54)), {},
       "sell conf=0.62 level=- | MACD histogram turned negative (-0.2495), no divergence"},
      {"signal 0", t::doji(t::wave(54)), {{"signal_period", 0}}, "invalid: Could not compute MACD"},
      {"slow 0", t::doji(t::wave(54)), {{"slow_period", 0}}, "invalid: Could not compute MACD"},
  });
}

TEST(MacdDivergenceStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(MacdDivergenceStrategy{}, t::doji(t::constant(40, 3)), {}),
            R"({"histogram":0.0,"histogram_prev":0.0,"macd":0.0,"price":3.0,"price_prev":3.0})");
}

}  // namespace
