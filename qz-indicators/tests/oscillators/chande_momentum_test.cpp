/*
 * Checks the Chande momentum strategy, which compares the sums of upward and downward changes over
 * the period and trades against extremes. The cases use two changes so that the sums are easy to
 * follow.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(ChandeMomentumStrategy, Outcomes) {
  const ParamMap p2{{"period", 2}};
  // The value is 100 x (up - down) / (up + down): closes 1000, 1100, 500 give up 100 and down 600,
  // so -71.4. Up 250 and down 750 give exactly -50, which holds because the comparison is strict.
  // With no movement, or no period, the divisor is 0 and the result must be 0. The leading 5000
  // adds a third change that must be ignored.
  t::expect_cases(ChandeMomentumStrategy{}, {
      // up 649, down 351: CMO 29.8, compared with 29.6 but shown as 30
      {"neutral, oversold shown whole", t::doji({1000, 1649, 1298}), {{"period", 2}, {"oversold", 29.6}},
       "hold conf=0.5 level=- | CMO 29.8 in neutral zone [30, 50]"},
      {"equal to oversold holds", t::doji({1000, 1250, 500}), p2, "hold conf=0.5 level=- | CMO -50.0 in neutral zone [-50, 50]"},
      {"below oversold buys", t::doji({1000, 1100, 500}), p2,
       "buy conf=0.7 level=- | CMO -71.4 below oversold -50 (reversal expected)"},
      {"above overbought sells", t::doji({1000, 1500, 1400}), p2,
       "sell conf=0.7 level=- | CMO 66.7 above overbought 50 (reversal expected)"},
      {"flat closes give 0", t::doji(t::constant(10, 3)), {}, "hold conf=0.5 level=- | CMO 0.0 in neutral zone [-50, 50]"},
      {"period 0 gives 0", t::doji({1, 5}), {{"period", 0}}, "hold conf=0.5 level=- | CMO 0.0 in neutral zone [-50, 50]"},
      {"only the last period changes", t::doji({5000, 1000, 1100, 500}), p2,
       "buy conf=0.7 level=- | CMO -71.4 below oversold -50 (reversal expected)"},
      {"period 1e20: too few candles", t::doji(t::constant(10, 3)), {{"period", 1e20}},
       "invalid: Need at least 18446744073709551615 candles, got 10"},
  });
}

TEST(ChandeMomentumStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(ChandeMomentumStrategy{}, t::doji({1000, 1649, 1298}), {{"period", 2}}),
            R"({"cmo":29.799999999999997,"overbought":50.0,"oversold":-50.0,"price":1298.0,"sum_down":351.0,"sum_up":649.0})");
}

}  // namespace
