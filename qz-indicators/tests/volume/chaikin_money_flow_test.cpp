/*
 * Tests Chaikin Money Flow, the volume-weighted position of the close within each bar's range,
 * summed over the last period bars. Bars are chosen so that the ratio is a simple fraction, and
 * each outcome is compared as text. The rows also settle the zero-range and zero-volume cases and
 * the order of the checks.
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

TEST(ChaikinMoneyFlowStrategy, Outcomes) {
  // Each bar weighs its volume by ((close - low) - (high - close)) / (high - low). The selling row
  // gives -1 * 3 over a volume of 3 + 1, hence -0.75; a close of 10.5 in 0 .. 20 gives 1 / 20 =
  // 0.05, which holds because the limit is strict. Confidence is 0.775 at both 0.50 and -0.75, so
  // it stops growing with the flow.
  const Row rows[] = {
      {"period 0", repeat(5, {1, 1, 1, 1}), {{"period", 0}}, "invalid: Period must be > 0"},
      {"period 0 before the candle count", {}, {{"period", 0}}, "invalid: Period must be > 0"},
      {"one candle short", repeat(19, {1, 1, 1, 1}), {}, "invalid: Need at least 20 candles, got 19"},
      // A flat bar adds volume but no money flow.
      {"buying pressure", {{0, 10, 0, 10}, {5, 5, 5, 5}}, {{"period", 2}},
       "buy conf=0.77500 level=0.50000 sl=- tp=- | CMF 0.5000 > +0.05: buying pressure dominant over 2 bars"},
      {"selling pressure", {{0, 10, 0, 0, 3}, {5, 5, 5, 5, 1}}, {{"period", 2}},
       "sell conf=0.77500 level=-0.75000 sl=- tp=- | CMF -0.7500 < -0.05: selling pressure dominant over 2 bars"},
      {"exactly +0.05 holds", {{0, 20, 0, 10.5}}, {{"period", 1}},
       "hold conf=0.40000 level=0.05000 sl=- tp=- | CMF 0.0500 in neutral zone [-0.05, +0.05]"},
      {"only the last period bars count", {{0, 10, 0, 0}, {0, 10, 0, 6}}, {{"period", 1}},
       "buy conf=0.62500 level=0.20000 sl=- tp=- | CMF 0.2000 > +0.05: buying pressure dominant over 1 bars"},
      {"no volume: cmf 0", {{0, 10, 0, 10, 0}}, {{"period", 1}},
       "hold conf=0.40000 level=0.00000 sl=- tp=- | CMF 0.0000 in neutral zone"},
  };
  expect_rows(ChaikinMoneyFlowStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(ChaikinMoneyFlowStrategy, MetadataDefaultsAndFallbacks) {
  const ChaikinMoneyFlowStrategy strategy;
  const Signal s = strategy.analyze(bars({{0, 10, 0, 10}, {5, 5, 5, 5}}), {{"period", 2}});
  // The flat bar shows up in volume_sum but not in mf_volume_sum, which is why the ratio is 1 / 2.
  EXPECT_EQ(*s.metadata,
            (nlohmann::json{{"cmf", 0.5}, {"mf_volume_sum", 1.0}, {"volume_sum", 2.0}, {"period", 2}, {"price", 5.0}}));
  EXPECT_EQ(strategy.default_params(), period_20_defaults());
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(30, 10)));
}

}  // namespace
