/*
 * Checks SupplyDemandZonesStrategy with hand-made candles. An impulse is a candle whose body
 * exceeds impulse_multiplier times the average body over the lookback, and the candle before it
 * becomes the zone: demand ahead of a rise, supply ahead of a fall. Demand is tried first against
 * the last close, which matters where the zones overlap. The average includes the last candle, so
 * editing that candle in a row also moves the threshold.
 */
#include "qz_indicators/zones.hpp"

#include "candles.hpp"
#include "zones/zone_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// A bullish impulse (body 2.7) leaves the demand zone [99.8, 100.3] and a
// bearish one (body 2.6) the supply zone [100.1, 100.5]; with the last body
// 0.15 the six-candle average body is 0.975 and the threshold 1.95.
std::vector<Ohlc> zones_then(Ohlc last) {
  // Demand runs from the candle's low to the top of its body, supply from the bottom of the body
  // to the high. The stop lies half the zone's height outside: 99.8 - 0.25 = 99.55 and 100.5 + 0.2
  // = 100.7. With multiplier 2.8 the threshold is 0.975 x 2.8 = 2.73, just over both impulses, so
  // no zone is left.
  return repeat(3, {100, 100, 100, 100}) + repeat(1, {100, 100.5, 99.8, 100.3}) + repeat(1, {100.3, 103, 100.3, 103}) +
         repeat(1, {100.1, 100.5, 100, 100.2}) + repeat(1, {100.2, 100.2, 97.5, 97.6}) + repeat(1, last);
}

// Two dojis and an impulse of body 3 as the last candle: over a lookback of
// 3 the average body is 1, so the impulse is exactly 3 average bodies.
std::vector<Ohlc> impulse_of_three() {
  // The last candle can itself be the impulse. Its close 103 is far above the zone [99.5, 100] it
  // creates, so these rows hold either way and only the demand count shows whether the impulse was
  // accepted.
  return repeat(3, {100, 100, 100, 100}) + repeat(1, {100, 100.5, 99.5, 100}) + repeat(1, {100, 103, 100, 103});
}

TEST(SupplyDemandZonesStrategy, Outcomes) {
  // Lookback 6 covers indices 2 to 7 of the eight candles in zones_then; the two before them are
  // there to meet the minimum of lookback + 2.
  const ParamMap six{{"lookback", 6}};
  // In the lookback 0 row the average is NaN, and no body compares greater than NaN, so no zone
  // forms and the result is a plain hold.
  const std::vector<Row> rows = {
      {"inside both zones: demand is walked first", zones_then({100.1, 100.3, 100.1, 100.25}), six,
       "buy conf=0.74000 level=- sl=99.55000 tp=- | Price 100.25000 at demand zone [99.80000, 100.30000]"},
      {"near the demand zone, relative to its low", zones_then({100.4, 100.5, 100.4, 100.45}), six,
       "buy conf=0.74000 level=- sl=99.55000 tp=- | Price 100.45000 at demand zone [99.80000, 100.30000]"},
      // 0.2 above the demand zone is 0.2 % of its low 99.8: just too far.
      {"only in the supply zone sells", zones_then({100.45, 100.5, 100.45, 100.5}), six,
       "sell conf=0.74000 level=- sl=100.70000 tp=- | Price 100.50000 at supply zone [100.10000, 100.50000]"},
      {"near the supply zone, relative to its high", zones_then({100.6, 100.7, 100.6, 100.65}), six,
       "sell conf=0.74000 level=- sl=100.70000 tp=- | Price 100.65000 at supply zone"},
      {"away from both holds", zones_then({101, 101.1, 100.9, 101}), six,
       "hold conf=0.40000 level=- sl=- tp=- | No active S/D zone at price (demand=1, supply=1)"},
      {"impulse_multiplier is read", zones_then({100.1, 100.3, 100.1, 100.25}),
       {{"lookback", 6}, {"impulse_multiplier", 2.8}},
       "hold conf=0.40000 level=- sl=- tp=- | No active S/D zone at price (demand=0, supply=0)"},
      {"an impulse of exactly the threshold is no zone", impulse_of_three(),
       {{"lookback", 3}, {"impulse_multiplier", 3}},
       "hold conf=0.40000 level=- sl=- tp=- | No active S/D zone at price (demand=0, supply=0)"},
      {"a little over it is", impulse_of_three(), {{"lookback", 3}, {"impulse_multiplier", 2.99}},
       "hold conf=0.40000 level=- sl=- tp=- | No active S/D zone at price (demand=1, supply=0)"},
      {"lookback 0: the average body is not a number", repeat(2, {100, 101, 99, 100.5}), {{"lookback", 0}},
       "hold conf=0.40000 level=- sl=- tp=- | No active S/D zone at price (demand=0, supply=0)"},
      {"one candle short", repeat(7, {100, 101, 99, 100}), six,
       "invalid: Supply/Demand Zones requires at least 8 candles, got 7"},
      {"the default lookback", repeat(31, {100, 101, 99, 100}), {},
       "invalid: Supply/Demand Zones requires at least 32 candles, got 31"},
  };
  expect_rows(SupplyDemandZonesStrategy{}, rows);
}

TEST(SupplyDemandZonesStrategy, MetadataDefaultsAndFallbacks) {
  const SupplyDemandZonesStrategy strategy;
  const Signal buy = strategy.analyze(bars(zones_then({100.1, 100.3, 100.1, 100.25})), {{"lookback", 6}});
  // Supply is counted too, although the demand zone alone gave the signal.
  EXPECT_EQ(*buy.metadata, (nlohmann::json{{"demand_zones", 1}, {"supply_zones", 1}, {"price", 100.25}}));

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 30}, {"impulse_multiplier", 2}, {"tolerance", 0.002}}));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 7)));
}

}  // namespace
