/*
 * Checks TrixStrategy on doji waves whose length decides whether TRIX crosses its signal line
 * exactly on the last bar, and on constant closes. Periods of 0 are expected to give an invalid
 * answer that names the missing values.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(TrixStrategy, Outcomes) {
  // At 54 bars TRIX is already above its signal, which is a hold: a trade needs the change of
  // side. Closes of 0 leave a zero average as the base of the percentage change, and TRIX is
  // expected to be 0.
  t::expect_cases(TrixStrategy{}, {
      {"no crossover", t::doji(t::wave(54)), {}, "hold conf=0.5 level=- | TRIX=0.1738, signal=0.0236, no crossover"},
      {"crosses below", t::doji(t::wave(58)), {}, "sell conf=0.7 level=- | TRIX 0.0236 crossed below signal 0.0589"},
      {"crosses above", t::doji(t::wave(67)), {}, "buy conf=0.7 level=- | TRIX -0.1296 crossed above signal -0.1343"},
      {"zero closes: TRIX 0", t::doji(t::constant(54, 0)), {}, "hold conf=0.5 level=- | TRIX=0.0000, signal=0.0000, no crossover"},
      {"period 0", t::doji(t::wave(54)), {{"period", 0}}, "invalid: Not enough data for EMA3"},
      {"signal 0", t::doji(t::wave(54)), {{"signal_period", 0}}, "invalid: Not enough signal line values"},
  });
}

TEST(TrixStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(TrixStrategy{}, t::doji(t::constant(54, 2)), {}),
            R"({"price":2.0,"signal":0.0,"signal_prev":0.0,"trix":0.0,"trix_prev":0.0})");
}

}  // namespace
