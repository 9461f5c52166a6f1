/*
 * Covers a VWAP taken over all candles given, with bands two deviations away. Each outcome row
 * uses two bars so that the weighted mean and deviation can be checked by hand. The rows also show
 * that the period parameter has no effect and that small volumes are raised to a minimum weight.
 */
#include "qz_indicators/bands.hpp"
#include "qz_indicators/volume.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

struct Row {
  const char* name;
  std::vector<Ohlc> bars;
  ParamMap params;
  const char* expected;
};

TEST(VwapStrategy, Outcomes) {
  // With equal prices the deviation is 0 and both bands equal the price; the lower band is tested
  // first, so the result is a buy. A period of 1e9 neither changes this nor raises the required
  // candle count. In the last row the variance is (9 * 1 + 1 * 81) / 10 = 9, so the upper band is
  // 11 + 2 * 3 = 17.
  const Row rows[] = {
      {"one candle short", repeat(1, {1, 1, 1, 1}), {}, "invalid: Need at least 2 candles, got 1"},
      {"no variance: at the lower band", repeat(2, {1, 1, 1, 1}), {},
       "buy conf=0.72000 level=- sl=1.00000 tp=1.00000 | Price 1.00000 at/below VWAP lower band 1.00000 (VWAP=1.00000)"},
      {"period is not read", repeat(2, {1, 1, 1, 1}), {{"period", 1e9}},
       "buy conf=0.72000 level=- sl=1.00000 tp=1.00000 | Price 1.00000 at/below VWAP lower band 1.00000 (VWAP=1.00000)"},
      // Typical prices 10 and 11, each weighing 1 (0.25 is raised to 1): VWAP 10.5, deviation 0.5.
      {"within the bands", {{10, 11, 9, 10, 0.25}, {10, 12, 10, 11}}, {},
       "hold conf=0.50000 level=- sl=- tp=- | Price 11.00000 within VWAP bands [9.50000, 11.50000]"},
      // Typical prices 10 (weight 9) and 20 (weight 1): VWAP 11, deviation 3.
      {"above the upper band", {{10, 10, 10, 10, 9}, {20, 20, 20, 20, 1}}, {},
       "sell conf=0.72000 level=- sl=20.00000 tp=11.00000 | Price 20.00000 at/above VWAP upper band 17.00000 "
       "(VWAP=11.00000)"},
  };
  expect_rows(VwapStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(VwapStrategy, MetadataDefaultsAndFallbacks) {
  const VwapStrategy strategy;
  const Signal s = strategy.analyze(bars({{10, 10, 10, 10, 9}, {20, 20, 20, 20, 1}}), {});
  // The mean is (9 * 10 + 1 * 20) / 10 = 11, and the lower band mirrors the upper one at 11 - 6 =
  // 5.
  EXPECT_EQ(*s.metadata, (nlohmann::json{{"vwap", 11.0}, {"std_dev", 3.0}, {"upper_band", 17.0}, {"lower_band", 5.0},
                                         {"cumulative_volume", 10.0}, {"price", 20.0}}));
  EXPECT_EQ(strategy.default_params(), period_20_defaults());
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(30, 9)));
}

}  // namespace
