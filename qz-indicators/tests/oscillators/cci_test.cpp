/*
 * Checks that the CCI strategy sells above the overbought level, buys below the oversold one and
 * holds in between. Short doji series keep the typical price equal to the listed value, so results
 * can be worked out by hand.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(CciStrategy, Outcomes) {
  // Doji 1, 2, 3, 4, 10 with period 5: mean 4, deviations 3, 2, 1, 0, 6 -> 2.4;
  // CCI = 6 / (0.015 x 2.4) = 166.67.
  const auto spike = t::doji({1, 2, 3, 4, 10});
  const auto drop = t::doji({10, 9, 8, 7, 1});  // mirror: -166.67
  // Equal candles have a mean deviation of 0, and the result must then be 0 instead of a division
  // by zero. In the window case the leading 500 lies outside the last five candles and must not
  // change 166.67. Custom levels are compared unrounded, though the message shows -166.6 as -167.
  t::expect_cases(CciStrategy{}, {
      {"20 equal doji", t::doji(t::constant(20, 5.0)), {},
       "hold conf=- level=0.0000 | CCI 0.00 is neutral (between -100 and 100)"},
      {"period 0", t::doji(t::constant(20, 5.0)), {{"period", 0}}, "invalid: Could not compute SMA of typical price"},
      {"period 0, no candles", {}, {{"period", 0}}, "invalid: Could not compute SMA of typical price"},
      {"spike above overbought", spike, {{"period", 5}},
       "sell conf=- level=166.6667 | CCI 166.67 is above overbought level 100"},
      {"drop below oversold", drop, {{"period", 5}},
       "buy conf=- level=-166.6667 | CCI -166.67 is below oversold level -100"},
      {"levels shown whole", drop, {{"period", 5}, {"oversold", -166.6}, {"overbought", 99.5}},
       "buy conf=- level=-166.6667 | CCI -166.67 is below oversold level -167"},
      {"only the window counts", t::doji({500, 1, 2, 3, 4, 10}), {{"period", 5}},
       "sell conf=- level=166.6667 | CCI 166.67 is above overbought level 100"},
  });
}

TEST(CciStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(CciStrategy{}, t::doji({1, 2, 3, 4, 10}), {{"period", 5}}),
            R"({"cci":166.66666666666669,"mean_deviation":2.4,"overbought":100.0,"oversold":-100.0,"period":5,"sma_tp":4.0,"typical_price":10.0})");
}

}  // namespace
