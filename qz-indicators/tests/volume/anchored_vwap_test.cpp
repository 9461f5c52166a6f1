/*
 * Checks a VWAP that starts at the lowest low of the lookback window, with bands around it. Short
 * bar lists make the anchor, average and deviation computable by hand, and expect_rows compares
 * each result with its expected text. Further tests pin how the anchor index is counted, what
 * happens without volume, and the defaults.
 */
#include "qz_indicators/volume.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Typical price is (101 + 99 + 100) / 3 = 100, so repeating this bar keeps the VWAP at exactly
// 100.
const Ohlc K{100, 101, 99, 100};

struct Row {
  const char* name;
  std::vector<Ohlc> bars;
  ParamMap params;
  const char* expected;
};

TEST(AnchoredVwapStrategy, Outcomes) {
  // Anchored on the last bar there is one typical price, (100 + 90 + 95) / 3 = 95, and no
  // deviation. Both bands then meet the price, and the lower one wins, giving a buy. In the
  // lookback 2 rows the band is 2.5 per unit of multiplier: 105 + 2.5 = 107.5 is crossed by 110,
  // while 105 + 7.5 = 112.5 is not.
  const Row rows[] = {
      {"one candle short", repeat(50, K), {}, "invalid: Anchored VWAP requires at least 51 candles, got 50"},
      {"lookback 0", repeat(3, K), {{"lookback", 0}}, "invalid: lookback must be > 0"},
      {"anchored on the last bar", repeat(50, K) + repeat(1, {100, 100, 90, 95}), {},
       "buy conf=0.72000 level=95.00000 sl=95.00000 tp=95.00000 | Anchored VWAP: price 95.00000 at/below lower band "
       "95.00000"},
      // Anchor at the first bar: typical prices 100 and 110, running VWAPs 100 and 105, devs 0 and 5.
      {"above the upper band", {K, K, {100, 112, 108, 110}}, {{"lookback", 2}, {"band_multiplier", 1}},
       "sell conf=0.72000 level=105.00000 sl=110.00000 tp=105.00000 | Anchored VWAP: price 110.00000 at/above upper "
       "band 107.50000"},
      {"within", {K, K, {100, 112, 108, 110}}, {{"lookback", 2}, {"band_multiplier", 3}},
       "hold conf=0.50000 level=- sl=- tp=- | Anchored VWAP 105.00000 — price within bands"},
      {"no volume from the anchor on: the last close", {K, {100, 101, 99, 100, 0}, {100, 102, 99, 101, 0}},
       {{"lookback", 2}}, "hold conf=0.50000 level=- sl=- tp=- | Anchored VWAP 101.00000 — price within bands"},
  };
  expect_rows(AnchoredVwapStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(AnchoredVwapStrategy, Metadata) {
  const AnchoredVwapStrategy strategy;
  const Signal s = strategy.analyze(bars(repeat(50, K) + repeat(1, {100, 100, 90, 95})), {});
  EXPECT_EQ(*s.metadata, (nlohmann::json{{"vwap", 95.0}, {"upper", 95.0}, {"lower", 95.0}, {"std_dev", 0.0},
                                         {"anchor_idx", 49}, {"price", 95.0}}));
  // Equal lowest lows: the older one anchors.
  const Signal tie = strategy.analyze(bars({K, K, {100, 101, 98, 100}, {100, 101, 98, 100}, K}), {{"lookback", 4}});
  // The index counts from the start of the window, not of the candles: with five bars and lookback
  // 4, candle 2 has index 1.
  EXPECT_EQ(tie.metadata->at("anchor_idx"), 1);
  // Without volume the deviation is not a number.
  const Signal none = strategy.analyze(bars({K, {100, 101, 99, 100, 0}, {100, 102, 99, 101, 0}}), {{"lookback", 2}});
  // The metadata holds a JSON null here, so readers must not assume a number.
  EXPECT_EQ(none.metadata->at("std_dev"), nullptr);
}

TEST(AnchoredVwapStrategy, DefaultsAndFallbacks) {
  const AnchoredVwapStrategy strategy;
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 50}, {"band_multiplier", 2}}));
  // Sixty candles exceed the 51 that the default lookback needs.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(60, 11)));
}

}  // namespace
