/*
 * Pins down StochasticRsiStrategy by comparing its answer, rendered as text, with an expected line
 * for each named input. The table goes through hold, buy, sell and invalid answers, and a second
 * test compares the metadata as a JSON string.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(StochasticRsiStrategy, Outcomes) {
  // A steady rise keeps RSI at 100, so its range over the stochastic window is zero; %K and %D are
  // then expected at the midpoint 50 rather than at a division by zero.
  t::expect_cases(StochasticRsiStrategy{}, {
      {"35 rising doji: flat RSI 100", t::doji(t::line(35, 1, 1)), {},
       "hold conf=- level=50.0000 | StochRSI %%K 50.00, %%D 50.00 — no crossover in extreme zone"},
      {"wave crossing up", t::doji(t::wave(39)), {},
       "buy conf=0.76 level=1.8574 | StochRSI %%K 1.86 crossed above %%D 0.62 in oversold zone (RSI 34.0)"},
      {"wave crossing down", t::doji(t::wave(49)), {},
       "sell conf=0.76 level=99.1642 | StochRSI %%K 99.16 crossed below %%D 99.72 in overbought zone (RSI 67.8)"},
      {"rsi_period 0", t::doji(t::wave(39)), {{"rsi_period", 0}}, "invalid: Not enough RSI values for StochRSI"},
      {"stoch_period 0", t::doji(t::wave(39)), {{"stoch_period", 0}},
       "invalid: Not enough data for StochRSI crossover detection"},
      {"k_smooth 0", t::doji(t::wave(39)), {{"k_smooth", 0}}, "invalid: Not enough data for StochRSI crossover detection"},
  });
}

TEST(StochasticRsiStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(StochasticRsiStrategy{}, t::doji(t::line(35, 1, 1)), {}),
            R"({"overbought":80.0,"oversold":20.0,"rsi":100.0,"stoch_rsi_d":50.0,"stoch_rsi_k":50.0})");
}

}  // namespace
