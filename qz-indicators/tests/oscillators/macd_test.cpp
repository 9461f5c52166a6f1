/*
 * Checks MACD crossovers, read from the sign of the histogram (MACD minus signal line) on the two
 * newest bars. Each row goes through analyze and is compared as one line of text, where conf=-
 * says that this strategy sets no confidence. Unusable periods must come back as invalid results
 * with their own message.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(MacdStrategy, Outcomes) {
  // The shortest series that works: slow period 26 leaves 35 - 26 + 1 = 10 MACD values, and signal
  // period 9 leaves 10 - 9 + 1 = 2 histograms, the pair a crossover compares.
  const auto c35 = t::from_closes(t::wave(35));
  // Both lines may be negative on a buy: -1.7410 - (-1.7555) = 0.0145 is above zero. A histogram
  // of exactly 0 counts as bearish.
  t::expect_cases(MacdStrategy{}, {
      {"bearish hold", c35, {}, "hold conf=- level=- | MACD histogram is bearish (-1.5487), no crossover"},
      {"histogram crosses above zero", t::from_closes(t::wave(43)), {},
       "buy conf=- level=- | MACD histogram crossed above zero (MACD: -1.7410, Signal: -1.7555)"},
      {"histogram crosses below zero", t::from_closes(t::wave(54)), {},
       "sell conf=- level=- | MACD histogram crossed below zero (MACD: 1.0645, Signal: 1.3140)"},
      {"fast equals slow: all 0, bearish", c35, {{"fast_period", 26}},
       "hold conf=- level=- | MACD histogram is bearish (0.0000), no crossover"},
      {"fast above slow", c35, {{"fast_period", 30}}, "invalid: Not enough data to compute MACD line"},
      {"fast 0", c35, {{"fast_period", 0}}, "invalid: Not enough data to compute MACD line"},
      {"signal 0", c35, {{"signal_period", 0}}, "invalid: Not enough data to detect MACD signal line crossover"},
      {"signal 1: one histogram of 0s", c35, {{"signal_period", 1}},
       "hold conf=- level=- | MACD histogram is bearish (0.0000), no crossover"},
  });
}

TEST(MacdStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(MacdStrategy{}, t::doji(t::constant(35, 2.5)), {}),
            R"({"fast_period":12,"histogram":0.0,"macd":0.0,"signal_line":0.0,"signal_period":9,"slow_period":26})");
}

}  // namespace
