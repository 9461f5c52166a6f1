/*
 * Checks a regression channel strategy on close lists short enough to fit a line by hand. The
 * closes become candles through doji, the strategy fits its line over the last period closes, and
 * the channel is that line's end value plus and minus channel_width deviations. Trades aim for the
 * line and carry no stop.
 */
#include "qz_indicators/bands.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

TEST(LinearRegressionChannelStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<double> closes;
    ParamMap params;
    const char* expected;
  };
  // Periods 0 and 1 pass the count check with one candle but leave no spread in x, so the slope
  // has no denominator. On a perfect line the deviation is 0 and both bands equal the price 20;
  // the lower band wins, hence a buy. The closes 0, 2, 1 fit 0.5 + 0.5x, which ends at 1.5, above
  // the close of 1.
  const Row rows[] = {
      {"one candle short", line(19, 1, 1), {}, "invalid: Linear Regression Channel requires at least 20 candles, got 19"},
      {"period 1", {5}, {{"period", 1}}, "invalid: Degenerate regression (zero denominator)"},
      {"period 0", {5}, {{"period", 0}}, "invalid: Degenerate regression (zero denominator)"},
      {"on the line: at the lower band", line(20, 1, 1), {},
       "buy conf=0.72000 level=- sl=- tp=20.00000 | LinReg Channel: price 20.00000 at/below lower 20.00000"},
      // 1, 2, 4 against the line 5/6 + 1.5x: residuals 1/6, -1/3, 1/6, deviation sqrt(1/18).
      {"above the upper band", {1, 2, 4}, {{"period", 3}, {"channel_width", 0.5}},
       "sell conf=0.72000 level=- sl=- tp=3.83333 | LinReg Channel: price 4.00000 at/above upper 3.95118"},
      {"within", {1, 2, 4}, {{"period", 3}, {"channel_width", 1}},
       "hold conf=0.50000 level=- sl=- tp=- | LinReg Channel: price 4.00000 within [3.59763, 4.06904], slope 1.500000"},
      {"below the lower band", {0, 2, 1}, {{"period", 3}, {"channel_width", 0}},
       "buy conf=0.72000 level=- sl=- tp=1.50000 | LinReg Channel: price 1.00000 at/below lower 1.50000"},
  };
  expect_rows(LinearRegressionChannelStrategy{}, rows, [](const Row& r) { return doji(r.closes); });
}

TEST(LinearRegressionChannelStrategy, MetadataDefaultsAndFallbacks) {
  const LinearRegressionChannelStrategy strategy;
  const Signal s = strategy.analyze(doji({1, 2, 4}), {{"period", 3}, {"channel_width", 1}});
  const auto& m = *s.metadata;
  // The line is read at the last candle, x = 2: 5/6 + 2 x 1.5 = 23/6.
  EXPECT_DOUBLE_EQ(m["regression"].get<double>(), 23.0 / 6);
  EXPECT_DOUBLE_EQ(m["slope"].get<double>(), 1.5);
  // The squared residuals sum to 1/6 and are divided by the 3 closes, not by the degrees of
  // freedom.
  EXPECT_DOUBLE_EQ(m["std_dev"].get<double>(), std::sqrt(1.0 / 18));
  EXPECT_EQ(m["price"], 4.0);
  EXPECT_EQ(m.size(), 6u);
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"period", 20}, {"channel_width", 2}}));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(30, 8)));
}

}  // namespace
