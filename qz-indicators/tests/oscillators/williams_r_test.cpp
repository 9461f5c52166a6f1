/*
 * Checks WilliamsRStrategy on short candle lists whose highest high and lowest low can be read off
 * directly. The answer table covers the two thresholds, the window length and empty input, and the
 * metadata test shows how values that are not finite appear in JSON.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// Both doji lists with closes 2, 4 and 2.5 or 3.9 span 2 to 4, so 2.5 gives (4 - 2.5) / 2 x -100 =
// -75 and 3.9 gives -5. A value equal to the oversold level holds. If the older close of 100 were
// read, the result would be about -98, a buy instead of a sell.
TEST(WilliamsRStrategy, Outcomes) {
  // from_closes candles span half a point either side of open and close.
  t::expect_cases(WilliamsRStrategy{}, {
      {"14 equal doji", t::doji(t::constant(14, 1.5)), {},
       "hold conf=- level=-50.0000 | Williams %%R -50.00 is neutral (between -80 and -20)"},
      {"period 0 reads no candle", t::doji(t::constant(14, 1.5)), {{"period", 0}},
       "hold conf=- level=NaN | Williams %%R NaN is neutral (between -80 and -20)"},
      {"period 0, no candles", {}, {{"period", 0}}, "invalid: No candles to analyze"},
      // window 2: high 11.5, low 9.5, close 10 -> (11.5 - 10) / 2 x -100 = -75
      {"close near the low", t::from_closes({10, 11, 10}), {{"period", 2}},
       "hold conf=- level=-75.0000 | Williams %%R -75.00 is neutral (between -80 and -20)"},
      {"below oversold buys", t::from_closes({10, 11, 10}), {{"period", 2}, {"oversold", -74.9}},
       "buy conf=- level=-75.0000 | Williams %%R -75.00 is below oversold level -75"},
      {"equal to oversold holds", t::doji({2, 4, 2.5}), {{"period", 3}, {"oversold", -75}},
       "hold conf=- level=-75.0000 | Williams %%R -75.00 is neutral (between -75 and -20)"},
      {"above overbought sells", t::doji({2, 4, 3.9}), {{"period", 3}},
       "sell conf=- level=-5.0000 | Williams %%R -5.00 is above overbought level -20"},
      {"only the last period candles count", t::doji({100, 2, 4, 3.9}), {{"period", 3}},
       "sell conf=- level=-5.0000 | Williams %%R -5.00 is above overbought level -20"},
  });
}

TEST(WilliamsRStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(WilliamsRStrategy{}, t::doji(t::constant(14, 1.5)), {}),
            R"({"highest_high":1.5,"lowest_low":1.5,"overbought":-20.0,"oversold":-80.0,"period":14,"williams_r":-50.0})");
  // An empty window has no high or low, and JSON has no number for NaN or infinity, so the three
  // derived values print as null while the period stays an integer.
  EXPECT_EQ(t::metadata_of(WilliamsRStrategy{}, t::doji(t::constant(14, 1.5)), {{"period", 0}}),
            R"({"highest_high":null,"lowest_low":null,"overbought":-20.0,"oversold":-80.0,"period":0,"williams_r":null})");
}

}  // namespace
