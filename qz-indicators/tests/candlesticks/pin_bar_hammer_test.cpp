/*
 * Tests a pin bar strategy in two stages: the last candle's wick and body shares of its range
 * decide whether it is a pin, and the swing extremes of the candles before it decide how much it
 * is worth. A pin at the extreme gets confidence 0.76 with a stop and, when finite, a target at
 * the opposite swing. Elsewhere it gets 0.60 and no levels.
 */
#include "qz_indicators/candlesticks.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Ten candles before the last: swing low 99 (the tenth), swing high 101.5.
std::vector<Ohlc> swings(Ohlc last) {
  // Eleven candles, the minimum for swing_lookback 10. The single low of 99 sits right before the
  // last candle, and the swings leave the last candle out.
  return repeat(9, {100.5, 101.5, 99.5, 100.5}) + repeat(1, {100.5, 101.5, 99, 100.5}) + repeat(1, last);
}

struct Row {
  const char* name;
  std::vector<Ohlc> bars;
  ParamMap params;
  const char* expected;
};

TEST(PinBarHammerStrategy, Outcomes) {
  // The stop lies 0.3 of the long wick beyond the candle's end: 0.3 x 1.8 = 0.54, and 0.3 x 1.3 =
  // 0.39 gives 98.61 in the looser row. Touching the swing low is enough, as 99 against 99 shows.
  // The stricter rows set a limit just past the candle's own share: body 0.05 against 0.04, lower
  // wick 0.9 against 0.95. A candle without range is answered separately, since the shares would
  // divide by zero.
  const Row rows[] = {
      // Lower wick 1.8 of a range of 2: stop 99 - 0.54.
      {"bullish pin on the swing low", swings({100.8, 101, 99, 100.9}), {},
       "buy conf=0.76000 level=- sl=98.46000 tp=101.50000 | Bullish pin bar at swing low 99.00000"},
      {"bullish pin above the swing low", swings({100.8, 101, 99.2, 100.9}), {},
       "buy conf=0.60000 level=- sl=- tp=- | Bullish pin bar (not at swing low)"},
      // Upper wick 1.9 of a range of 2: stop 102 + 0.57.
      {"bearish pin on a new swing high", swings({100.1, 102, 100, 100}), {},
       "sell conf=0.76000 level=- sl=102.57000 tp=99.00000 | Bearish pin bar at swing high 101.50000"},
      {"bearish pin below the swing high", swings({100.1, 101.4, 99.5, 99.6}), {},
       "sell conf=0.60000 level=- sl=- tp=- | Bearish pin bar (not at swing high)"},
      {"a lower wick of 0.65 of the range", swings({100.3, 101, 99, 100.9}), {},
       "hold conf=0.40000 level=- sl=- tp=- | No pin bar detected"},
      {"a looser wick ratio", swings({100.3, 101, 99, 100.9}), {{"wick_ratio", 0.6}},
       "buy conf=0.76000 level=- sl=98.61000 tp=101.50000 | Bullish pin bar at swing low 99.00000"},
      {"a stricter body ratio", swings({100.8, 101, 99, 100.9}), {{"body_ratio", 0.04}},
       "hold conf=0.40000 level=- sl=- tp=- | No pin bar detected"},
      {"a stricter wick ratio", swings({100.8, 101, 99, 100.9}), {{"wick_ratio", 0.95}},
       "hold conf=0.40000 level=- sl=- tp=- | No pin bar detected"},
      {"a doji", swings({100, 100, 100, 100}), {}, "hold conf=0.40000 level=- sl=- tp=- | Doji candle — no range"},
      {"one candle short", repeat(9, {100.5, 101.5, 99.5, 100.5}) + repeat(1, {100.8, 101, 99, 100.9}), {},
       "invalid: Pin Bar requires at least 11 candles, got 10"},
      // Without swing candles every pin bar is at an extreme; the infinite
      // target is left off the trade.
      {"swing_lookback 0, bullish", {{100.8, 101, 99, 100.9}}, {{"swing_lookback", 0}},
       "buy conf=0.76000 level=- sl=98.46000 tp=- | Bullish pin bar at swing low inf"},
      {"swing_lookback 0, bearish", {{100.1, 102, 100, 100}}, {{"swing_lookback", 0}},
       "sell conf=0.76000 level=- sl=102.57000 tp=- | Bearish pin bar at swing high -inf"},
      {"swing_lookback 0, no candles", {}, {{"swing_lookback", 0}}, "invalid: Pin Bar requires at least 1 candles, got 0"},
  };
  expect_rows(PinBarHammerStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(PinBarHammerStrategy, Metadata) {
  const PinBarHammerStrategy strategy;
  const Signal s = strategy.analyze(bars(swings({100.8, 101, 99, 100.9})), {});
  const nlohmann::json& m = *s.metadata;
  EXPECT_EQ(m.size(), 8u) << m.dump();
  // Shares of the range of 2: body 0.1, upper wick 0.1 and lower wick 1.8. They add up to 1.
  EXPECT_NEAR(m.at("body_pct").get<double>(), 0.05, 1e-12);
  EXPECT_NEAR(m.at("upper_wick_pct").get<double>(), 0.05, 1e-12);
  EXPECT_NEAR(m.at("lower_wick_pct").get<double>(), 0.9, 1e-12);
  EXPECT_EQ(m.at("at_swing_low"), true);
  EXPECT_EQ(m.at("at_swing_high"), false);
  EXPECT_EQ(m.at("swing_low"), 99.0);
  EXPECT_EQ(m.at("swing_high"), 101.5);
  EXPECT_EQ(m.at("price"), 100.9);

  const Signal unbounded = strategy.analyze(bars({{100.8, 101, 99, 100.9}}), {{"swing_lookback", 0}});
  // The stored value itself must be null. An infinite number would only print as null and would
  // fail this comparison.
  EXPECT_EQ(unbounded.metadata->at("swing_low"), nullptr);
  EXPECT_EQ(unbounded.metadata->at("swing_high"), nullptr);
  // The lowest of no candles is inf and the highest -inf, so any finite candle reaches both at
  // once.
  EXPECT_EQ(unbounded.metadata->at("at_swing_low"), true);
  EXPECT_EQ(unbounded.metadata->at("at_swing_high"), true);
  // A buy aims at the swing high, which is -inf here, so no target may be set.
  EXPECT_FALSE(unbounded.signal->take_profit);

  // The doji answer is valid, priced at the close, and carries no metadata.
  const Signal doji = strategy.analyze(bars(swings({100, 100, 100, 100})), {});
  EXPECT_TRUE(doji.valid);
  // The price is present even without metadata, so a caller can read it from any valid answer
  // here.
  EXPECT_EQ(doji.signal->price, 100.0);
  EXPECT_FALSE(doji.metadata);
}

TEST(PinBarHammerStrategy, DefaultsAndFallbacks) {
  const PinBarHammerStrategy strategy;
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"body_ratio", 0.33}, {"wick_ratio", 0.66}, {"swing_lookback", 10}}));
  // Forty closes clear the default minimum of 11 candles.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 23)));
}

}  // namespace
