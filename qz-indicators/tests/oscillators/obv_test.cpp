/*
 * Checks on-balance volume against its own moving average, where a crossing between the two newest
 * bars buys or sells. Rows with doji candles count volume 1 a bar and can be followed by hand; the
 * sine waves give crossings in both directions.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(ObvStrategy, Outcomes) {
  // from_closes candles carry a tick volume of 100.
  t::expect_cases(ObvStrategy{}, {
      {"volume 1, SMA 0.5 shown as 0", t::doji({1, 2, 2, 1}), {{"sma_period", 2}},
       "sell conf=0.7 level=- | OBV 0 crossed below SMA 0 (volume confirmation bearish)"},
      {"no crossover", t::from_closes(t::wave(21)), {}, "hold conf=0.5 level=- | OBV -200, SMA -50, no crossover"},
      {"crosses above", t::from_closes(t::wave(23)), {},
       "buy conf=0.7 level=- | OBV 0 crossed above SMA -70 (volume confirmation bullish)"},
      {"crosses below", t::from_closes(t::wave(33)), {},
       "sell conf=0.7 level=- | OBV -200 crossed below SMA -100 (volume confirmation bearish)"},
      {"flat closes leave OBV alone", t::doji({1, 2, 2, 2}), {{"sma_period", 2}},
       "hold conf=0.5 level=- | OBV 1, SMA 1, no crossover"},
      {"sma_period 0", t::doji({1, 2, 2, 1}), {{"sma_period", 0}}, "invalid: Not enough OBV data for SMA crossover"},
  });
}

TEST(ObvStrategy, Metadata) {
  // OBV goes 0, 1, 1, 0. The newest SMA is (1 + 0) / 2 = 0.5 and the one before (1 + 1) / 2 = 1,
  // equal to its OBV: starting from equality still counts as a cross below.
  EXPECT_EQ(t::metadata_of(ObvStrategy{}, t::doji({1, 2, 2, 1}), {{"sma_period", 2}}),
            R"({"obv":0.0,"obv_prev":1.0,"obv_sma":0.5,"obv_sma_prev":1.0,"price":1.0})");
}

}  // namespace
