/*
 * Checks TrueStrengthIndexStrategy on price paths shaped so that TSI crosses its signal line on
 * the last bar, on either side of zero. The side matters: a buy below zero or a sell above zero is
 * expected with confidence 0.72, and a crossing on the other side with 0.6. Helpers build the
 * closes, and the tables compare the answers as text.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// 10000 - i^2 for 50 bars, then a rise to 7699: TSI leaves -100.
std::vector<double> accelerating_fall() {
  std::vector<double> out;
  // Each change is negative, so smoothed change and smoothed absolute change differ only in sign
  // and TSI stays at -100. The 50th close is 10000 - 49 x 49 = 7599, so the final 7699 is a rise
  // of 100.
  for (int i = 0; i < 50; ++i) out.push_back(10000 - i * i);
  out.push_back(7699);
  return out;
}

// 50 bars rising 10, nine falling 10, nine rising 10 (signed by `sign`).
std::vector<double> rise_dip_rise(double sign) {
  // With sign 1 the closes go from 10000 to 10490, down to 10400 and back to 10490. Sign -1
  // mirrors the path about 10000, which flips the signs of TSI and signal.
  auto out = t::line(50, 10000, 10 * sign);
  for (int k = 0; k < 9; ++k) out.push_back(out.back() - 10 * sign);
  for (int k = 0; k < 9; ++k) out.push_back(out.back() + 10 * sign);
  return out;
}

TEST(TrueStrengthIndexStrategy, Outcomes) {
  t::expect_cases(TrueStrengthIndexStrategy{}, {
      {"crossing in negative territory", t::doji(accelerating_fall()), {},
       "buy conf=0.72 level=- | TSI -96.51 crossed above signal -99.13 in negative territory (bullish)"},
      {"crossing above zero", t::doji(rise_dip_rise(1)), {},
       "buy conf=0.6 level=- | TSI 37.55 crossed above signal 37.08 (bullish crossover)"},
      {"crossing below zero", t::doji(rise_dip_rise(-1)), {},
       "sell conf=0.6 level=- | TSI -37.55 crossed below signal -37.08 (bearish crossover)"},
      {"crossing down in positive territory", t::doji(t::wave(54)), {},
       "sell conf=0.72 level=- | TSI 5.92 crossed below signal 8.47 in positive territory (bearish)"},
      {"no crossover", t::doji(t::wave(47)), {}, "hold conf=0.5 level=- | TSI=5.67, signal=-6.65, no crossover"},
      {"flat: TSI 0", t::doji(t::constant(47, 5)), {}, "hold conf=0.5 level=- | TSI=0.00, signal=0.00, no crossover"},
      {"r_period 0", t::doji(t::wave(47)), {{"r_period", 0}}, "invalid: Not enough data for first EMA of price change"},
      {"s_period 0", t::doji(t::wave(47)), {{"s_period", 0}}, "invalid: Not enough data for double-smoothed price change"},
      {"signal 0", t::doji(t::wave(47)), {{"signal_period", 0}},
       "invalid: Not enough signal line values for crossover detection"},
  });
}

TEST(TrueStrengthIndexStrategy, Metadata) {
  // The signal moves a quarter of the way to the new TSI: -100 + 3.488 / 4 is about -99.128. Both
  // previous values are still exactly -100.
  EXPECT_EQ(t::metadata_of(TrueStrengthIndexStrategy{}, t::doji(accelerating_fall()), {}),
            R"({"price":7699.0,"signal":-99.12800837111963,"signal_prev":-100.0,"tsi":-96.51203348447854,"tsi_prev":-100.0})");
}

}  // namespace
