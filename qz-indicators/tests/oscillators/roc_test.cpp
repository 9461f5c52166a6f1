/*
 * Checks the rate of change in percent between the newest close and the one period bars back,
 * which sells above the overbought level and buys below the oversold one. The rows pin the strict
 * comparison at a level, the zero and oversized edge cases and the rounding in the text.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(RocStrategy, Outcomes) {
  // With period 1 two closes are enough: 100 to 105 is exactly 5%, which does not exceed a level
  // of 5 but does exceed 4.99, although the text shows both as 5.0.
  const ParamMap p1{{"period", 1}};
  t::expect_cases(RocStrategy{}, {
      {"equal to overbought holds", t::doji({100, 105}), p1, "hold conf=0.5 level=- | ROC 5.00% in neutral zone [-5.0%, 5.0%]"},
      {"above overbought 4.99 (shown 5.0)", t::doji({100, 105}), {{"period", 1}, {"overbought", 4.99}},
       "sell conf=0.68 level=- | ROC 5.00% above overbought 5.0% (momentum exhaustion)"},
      {"below oversold buys", t::doji({100, 90}), p1, "buy conf=0.68 level=- | ROC -10.00% below oversold -5.0% (momentum exhaustion)"},
      {"the close period bars back", t::doji({100, 50, 60, 110}), {{"period", 3}},
       "sell conf=0.68 level=- | ROC 10.00% above overbought 5.0% (momentum exhaustion)"},
      {"zero close back: ROC 0", t::doji({0, 110}), p1, "hold conf=0.5 level=- | ROC 0.00% in neutral zone [-5.0%, 5.0%]"},
      {"period 0 compares the close with itself", t::doji({7}), {{"period", 0}},
       "hold conf=0.5 level=- | ROC 0.00% in neutral zone [-5.0%, 5.0%]"},
      {"period 1e20: too few candles", t::doji({100, 105}), {{"period", 1e20}},
       "invalid: Need at least 18446744073709551615 candles, got 2"},
  });
}

TEST(RocStrategy, Metadata) {
  // (110 - 100) / 100 = 10%; the closes 50 and 60 in between play no part.
  EXPECT_EQ(t::metadata_of(RocStrategy{}, t::doji({100, 50, 60, 110}), {{"period", 3}}),
            R"({"overbought":5.0,"oversold":-5.0,"period":3,"price":110.0,"price_n_ago":100.0,"roc":10.0})");
}

}  // namespace
