/*
 * Checks the detrended price oscillator through rows of doji closes, each result compared whole as
 * one line of text, and through one exact metadata dump. DPO is the close shift bars back minus
 * the newest SMA, and a buy or sell needs it to pass zero since the bar before. Period 21 gives
 * shift 21 / 2 + 1 = 11, and 21 + 11 + 1 = 33 candles leave room for that earlier value.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(DetrendedPriceOscillatorStrategy, Outcomes) {
  t::expect_cases(DetrendedPriceOscillatorStrategy{}, {
      {"equal doji: at zero", t::doji(t::constant(32, 5)), {}, "hold conf=0.5 level=- | DPO=0.0000 at zero, no crossover"},
      {"period 21: shift 11, 33 needed", t::doji(t::constant(32, 5)), {{"period", 21}},
       "invalid: Need at least 33 candles, got 32"},
      {"period 0", t::doji(t::constant(32, 5)), {{"period", 0}}, "invalid: Not enough SMA values for DPO computation"},
      {"below zero", t::doji(t::wave(32)), {}, "hold conf=0.5 level=- | DPO=-2.8726 below zero, no crossover"},
      {"crosses above", t::doji(t::wave(34)), {},
       "buy conf=0.65 level=- | DPO 2.7878 crossed above zero from -0.0444 (price above detrended average)"},
      {"crosses below", t::doji(t::wave(44)), {},
       "sell conf=0.65 level=- | DPO -1.4669 crossed below zero from 1.3954 (price below detrended average)"},
      // period 2: shift 2, SMA of the last two closes
      {"above zero", t::doji({1, 1, 10, 1, 1}), {{"period", 2}},
       "buy conf=0.65 level=- | DPO 9.0000 crossed above zero from -4.5000 (price above detrended average)"},
      {"above zero, no cross", t::doji({10, 10, 10, 1, 1}), {{"period", 2}},
       "hold conf=0.5 level=- | DPO=9.0000 above zero, no crossover"},
  });
}

TEST(DetrendedPriceOscillatorStrategy, Metadata) {
  // Newest DPO: 10 - (1 + 1) / 2 = 9; one bar earlier: 1 - (10 + 1) / 2 = -4.5. The price is the
  // newest close, not the shifted one.
  EXPECT_EQ(t::metadata_of(DetrendedPriceOscillatorStrategy{}, t::doji({1, 1, 10, 1, 1}), {{"period", 2}}),
            R"({"dpo":9.0,"dpo_prev":-4.5,"period":2,"price":1.0,"shift":2,"sma":1.0})");
}

}  // namespace
