/*
 * Checks the zero-line crossing signals of the awesome oscillator, the fast average minus the slow
 * one. Price series go through expect_cases, which compares the signals as text, and a final test
 * pins the metadata.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(AwesomeOscillatorStrategy, Outcomes) {
  // The values run from 100 to 134, so the averages over 5 and 34 are 132 and 117.5, a difference
  // of 14.5. The previous bar gives 131 - 116.5, the same.
  const auto rising = t::doji(t::line(35, 100, 1));
  t::expect_cases(AwesomeOscillatorStrategy{}, {
      {"above zero twice holds", rising, {}, "hold conf=0.5 level=- | AO=14.50000, no zero-line cross"},
      {"fast above slow", rising, {{"fast_period", 30}, {"slow_period", 20}}, "invalid: Alignment issue in AO calculation"},
      {"fast 0", rising, {{"fast_period", 0}}, "invalid: Not enough data for AO calculation"},
      {"crosses below", t::from_closes(t::wave(35)), {},
       "sell conf=0.68 level=- | AO crossed below zero (-1.89551 from 0.60926)"},
      {"crosses above", t::from_closes(t::wave(45)), {},
       "buy conf=0.68 level=- | AO crossed above zero (0.70011 from -1.84912)"},
      {"below zero twice holds", t::from_closes(t::wave(36)), {}, "hold conf=0.5 level=- | AO=-4.27442, no zero-line cross"},
  });
}

TEST(AwesomeOscillatorStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(AwesomeOscillatorStrategy{}, t::doji(t::line(35, 100, 1)), {}),
            R"({"ao":14.5,"ao_prev":14.5,"price":134.0})");
}

}  // namespace
