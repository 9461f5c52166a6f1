/*
 * Checks StochasticStrategy on candles whose %K can be worked out by hand, and on waves cut so
 * that the last bar does or does not cross. The in_box helper fixes the price range, so a list of
 * closes directly sets %K, while the %D period of 2 keeps the average easy to follow. Answers are
 * compared as text and the metadata as a JSON string.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// Highs 4, lows 0: %K is 25 x close.
std::vector<qz::core::Candle> in_box(const std::vector<double>& closes) {
  // The doji bodies stay as built and the range is widened around them, so closes must lie between
  // 0 and 4 to give a %K from 0 to 100.
  auto candles = t::doji(closes);
  for (auto& c : candles) {
    c.high = 4;
    c.low = 0;
  }
  return candles;
}

TEST(StochasticStrategy, Outcomes) {
  const ParamMap k1d2{{"k_period", 1}, {"d_period", 2}};
  // With closes 0.5, 0.5, 1 %K runs 12.5, 12.5, 25 and %D ends at (12.5 + 25) / 2 = 18.75. The
  // previous %K and %D are both 12.5, so a start from equality counts as a crossing. The zone test
  // is strict: %K 25 holds with oversold 25 and buys with 25.5.
  t::expect_cases(StochasticStrategy{}, {
      {"17 equal doji", t::doji(t::constant(17, 2)), {},
       "hold conf=- level=50.0000 | Stochastic %%K 50.00, %%D 50.00 — no crossover in extreme zone"},
      {"k_period 0", t::doji(t::constant(17, 2)), {{"k_period", 0}},
       "invalid: Not enough data to compute Stochastic %D or detect crossover"},
      {"d_period 0", t::doji(t::constant(17, 2)), {{"d_period", 0}},
       "invalid: Not enough data to compute Stochastic %D or detect crossover"},
      {"%K equal to oversold holds", in_box({0.5, 0.5, 1}), {{"k_period", 1}, {"d_period", 2}, {"oversold", 25}},
       "hold conf=- level=25.0000 | Stochastic %%K 25.00, %%D 18.75 — no crossover in extreme zone"},
      {"crossing with equal previous values", in_box({0.5, 0.5, 1}), {{"k_period", 1}, {"d_period", 2}, {"oversold", 25.5}},
       "buy conf=- level=25.0000 | Stochastic %%K 25.00 crossed above %%D 18.75 in oversold zone"},
      {"crossing down in overbought", in_box({3.5, 3.5, 3.3}), k1d2,
       "sell conf=- level=82.5000 | Stochastic %%K 82.50 crossed below %%D 85.00 in overbought zone"},
      {"crossing outside the zones holds", in_box({2, 2, 2.5}), k1d2,
       "hold conf=- level=62.5000 | Stochastic %%K 62.50, %%D 56.25 — no crossover in extreme zone"},
      {"no crossing in the zone", t::from_closes(t::wave(17)), {},
       "hold conf=- level=2.3882 | Stochastic %%K 2.39, %%D 2.45 — no crossover in extreme zone"},
      {"wave crossing up", t::from_closes(t::wave(18)), {},
       "buy conf=- level=5.7483 | Stochastic %%K 5.75 crossed above %%D 3.52 in oversold zone"},
      {"wave crossing down", t::from_closes(t::wave(28)), {},
       "sell conf=- level=96.2451 | Stochastic %%K 96.25 crossed below %%D 97.13 in overbought zone"},
  });
}

TEST(StochasticStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(StochasticStrategy{}, in_box({0.5, 0.5, 1}), {{"k_period", 1}, {"d_period", 2}}),
            R"({"d":18.75,"d_period":2,"k":25.0,"k_period":1,"overbought":80.0,"oversold":20.0})");
}

}  // namespace
