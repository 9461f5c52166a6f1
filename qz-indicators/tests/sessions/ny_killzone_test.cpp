/*
 * Checks the New York killzone strategy, which combines where the newest close lies in the
 * preceding session's range with the sign of a momentum, a short average of the closes minus a
 * long one. The table covers trades at the session edges, weaker trades on either side of the
 * middle, holds and rejected parameters. Two further tests pin the momentum to the library's sma
 * results and check the metadata, defaults and fallbacks. The bars therefore need chosen closes as
 * well as highs and lows.
 */
#include "qz_indicators/sessions.hpp"

#include "qz_core/math.hpp"

#include "candles.hpp"
#include "sessions/session_bars.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// 22 bars: two before the session, a session of 19 bars spanning 100 .. 110
// (15 closing at `early`, then 4 at `late`) and the newest bar.
std::vector<Ohlc> killzone(double early, double late, Ohlc newest) {
  // The closes set the sign of the momentum. The default short average of 5 covers the four late
  // bars and the newest one, while the long average of 20 covers all but the first two bars, so
  // late above early gives a rising momentum.
  return repeat(2, span(100, 100, 100)) + repeat(15, span(110, 100, early)) + repeat(4, span(110, 100, late)) +
         repeat(1, newest);
}

// The minimum is lookback + 2 candles, and it is checked before lookback itself: lookback 1 with
// three candles reports the parameter, with two candles the count.
TEST(NyKillzoneStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<Ohlc> bars;
    ParamMap params;
    const char* expected;
  };
  // For the session 100 .. 110 an edge trade targets the middle, 105, and puts its stop a tenth of
  // the range beyond the edge, at 99 or 111. It needs momentum pointing back into the range; a
  // falling close below the low is instead the weaker sell at 0.62. A momentum_period of 0, or one
  // longer than the candles, gives momentum 0 and so a hold even at the low. With lookback 2 and
  // momentum_period 1 the momentum is 104 - (105 + 104) / 2 = -0.5, and 104 lies below the middle,
  // so it sells.
  const Row rows[] = {
      // Momentum 4.65: (4 x 109 + 100) / 5 - (15 x 101 + 4 x 109 + 100) / 20.
      {"at the session low, rising", killzone(101, 109, span(100.5, 99.5, 100)), {},
       "buy conf=0.72000 level=- sl=99.00000 tp=105.00000 | NY Killzone: price 100.00000 at session low 100.00000 "
       "with bullish momentum"},
      {"at the session high, falling", killzone(109, 101, span(110.5, 109.5, 110)), {},
       "sell conf=0.72000 level=- sl=111.00000 tp=105.00000 | NY Killzone: price 110.00000 at session high 110.00000 "
       "with bearish momentum"},
      {"above the middle, rising", killzone(101, 109, span(106.5, 105.5, 106)), {},
       "buy conf=0.62000 level=- sl=- tp=- | NY Killzone: bullish momentum above session mid 105.00000"},
      {"below the middle, rising", killzone(101, 109, span(104.5, 103.5, 104)), {},
       "hold conf=0.45000 level=- sl=- tp=- | NY Killzone: no clear setup (mom 5.25000)"},
      {"below the session low, falling", repeat(2, span(100, 100, 100)) + repeat(19, span(110, 100, 105)) +
                                             repeat(1, span(100, 99, 99.5)),
       {}, "sell conf=0.62000 level=- sl=- tp=- | NY Killzone: bearish momentum below session mid 105.00000"},
      {"momentum exactly 0", repeat(21, span(110, 100, 105)) + repeat(1, span(106, 104, 105)), {},
       "hold conf=0.45000 level=- sl=- tp=- | NY Killzone: no clear setup (mom 0.00000)"},
      // Candle n-21 is outside the session: its range would move the middle.
      {"the session starts lookback bars back", repeat(1, span(100, 100, 100)) + repeat(1, span(130, 80, 105)) +
                                                    repeat(19, span(110, 100, 105)) + repeat(1, span(100, 99, 99.5)),
       {}, "sell conf=0.62000 level=- sl=- tp=- | NY Killzone: bearish momentum below session mid 105.00000"},
      {"momentum_period 0: no momentum", killzone(101, 109, span(100.5, 99.5, 100)), {{"momentum_period", 0}},
       "hold conf=0.45000 level=- sl=- tp=- | NY Killzone: no clear setup (mom 0.00000)"},
      {"momentum_period beyond the candles", killzone(101, 109, span(100.5, 99.5, 100)), {{"momentum_period", 23}},
       "hold conf=0.45000 level=- sl=- tp=- | NY Killzone: no clear setup (mom 0.00000)"},
      {"one candle short", repeat(20, span(110, 100, 105)) + repeat(1, span(106, 104, 105)), {},
       "invalid: NY Killzone requires at least 22 candles, got 21"},
      {"lookback 1", repeat(3, span(110, 100, 105)), {{"lookback", 1}},
       "invalid: NY Killzone lookback must be at least 2"},
      {"lookback 0", repeat(2, span(110, 100, 105)), {{"lookback", 0}},
       "invalid: NY Killzone lookback must be at least 2"},
      {"lookback 1, two candles", repeat(2, span(110, 100, 105)), {{"lookback", 1.7}},
       "invalid: NY Killzone requires at least 3 candles, got 2"},
      {"lookback 2: a one-bar session", repeat(3, span(110, 100, 105)) + repeat(1, span(110, 100, 104)),
       {{"lookback", 2}, {"momentum_period", 1}},
       "sell conf=0.62000 level=- sl=- tp=- | NY Killzone: bearish momentum below session mid 105.00000"},
  };
  expect_rows(NyKillzoneStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

// The momentum is the difference of the last values of the two running-sum
// averages, bit for bit.
TEST(NyKillzoneStrategy, MomentumIsTheDifferenceOfTheLastSmaValues) {
  const auto candles = from_closes(random_walk(300, 17));
  std::vector<double> closes;
  for (const auto& c : candles) closes.push_back(c.close);
  // Period 1 is the last close itself, and 300 is the full number of candles, for which the
  // average has a single value. A longer period would leave nothing for back() to read.
  for (double period : {1.0, 5.0, 7.0, 300.0}) {
    const Signal s = NyKillzoneStrategy{}.analyze(candles, {{"lookback", 40}, {"momentum_period", period}});
    const double expected =
        qz::core::math::sma(closes, static_cast<std::size_t>(period)).back() - qz::core::math::sma(closes, 40).back();
    // Exact equality is intended. A running sum carries its rounding along from the first close,
    // so summing the last window afresh could differ in the last bits and fail here.
    EXPECT_EQ(s.metadata->at("momentum").get<double>(), expected) << period;
  }
}

TEST(NyKillzoneStrategy, MetadataDefaultsAndFallbacks) {
  const NyKillzoneStrategy strategy;
  const Signal s = strategy.analyze(
      bars(repeat(2, span(100, 100, 100)) + repeat(19, span(110, 100, 105)) + repeat(1, span(100, 99, 99.5))), {});
  const nlohmann::json& m = *s.metadata;
  EXPECT_EQ(m.size(), 5u) << m.dump();
  EXPECT_EQ(m.at("session_high"), 110.0);
  EXPECT_EQ(m.at("session_low"), 100.0);
  EXPECT_EQ(m.at("mid"), 105.0);
  // The short average is (4 x 105 + 99.5) / 5 = 103.9 and the long one (19 x 105 + 99.5) / 20 =
  // 104.725, which gives -0.825. The tolerance absorbs the rounding of the two averages.
  EXPECT_NEAR(m.at("momentum").get<double>(), -0.825, 1e-12);
  EXPECT_EQ(m.at("price"), 99.5);
  // Only the edge trades carry a stop, a target or a level.
  EXPECT_FALSE(s.signal->stop_loss || s.signal->take_profit || s.signal->level);

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 20}, {"momentum_period", 5}}));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 13)));
}

}  // namespace
