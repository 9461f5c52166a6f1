/*
 * Pins down the signals of two band strategies on hand-built candles whose averages can be worked
 * out on paper. Each outcome table pairs candles and parameters with the expected text, and a
 * lambda turns a row's plain prices into candles just before the strategy runs. Results that need
 * more precision than that text are checked separately on the signal and its metadata. The last
 * test fixes the default parameters of both strategies.
 */
#include "qz_indicators/bands.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Opens and closes at 100 with a range of 2, so a run of it has mean close 100, deviation 0 and
// true range 2. The expected bands below start from these numbers.
const Ohlc K{100, 101, 99, 100};

struct Row {
  const char* name;
  std::vector<Ohlc> bars;
  ParamMap params;
  const char* expected;
};

TEST(KeltnerChannelStrategy, Outcomes) {
  // A price on both bands at once is a buy, so the lower band takes precedence: multiplier 0 puts
  // both at 100, with the stop one ATR lower at 98. With -1e308 the product with ATR 2 overflows,
  // the lower band becomes inf and the stop is dropped. The default multiplier 2 gives 100 plus
  // and minus 4, hence 96 to 104.
  const Row rows[] = {
      {"one candle short", repeat(20, K), {}, "invalid: Need at least 21 candles, got 20"},
      {"atr_period 0", repeat(21, K), {{"atr_period", 0}}, "invalid: Not enough data for EMA/ATR calculation"},
      {"ema_period 0", repeat(21, K), {{"ema_period", 0}}, "invalid: Not enough data for EMA/ATR calculation"},
      // Middle 100, ATR 2.
      {"multiplier 0: on the lower band", repeat(21, K), {{"multiplier", 0}},
       "buy conf=0.72000 level=- sl=98.00000 tp=100.00000 | Price 100.00000 at/below Keltner lower band 100.00000 "
       "(oversold)"},
      {"a band beyond range leaves no stop", repeat(21, K), {{"multiplier", -1e308}},
       "buy conf=0.72000 level=- sl=- tp=100.00000 | Price 100.00000 at/below Keltner lower band inf (oversold)"},
      {"at the upper band", repeat(20, K) + repeat(1, {100, 104, 100, 104}), {{"multiplier", 0.5}},
       "sell conf=0.72000 level=- sl="},
      {"within", repeat(21, K), {},
       "hold conf=0.50000 level=- sl=- tp=- | Price 100.00000 within Keltner channel [96.00000, 104.00000]"},
  };
  expect_rows(KeltnerChannelStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(KeltnerChannelStrategy, StopsOneAtrBeyondTheBand) {
  const auto candles = bars(repeat(20, K) + repeat(1, {100, 104, 100, 104}));
  const Signal s = KeltnerChannelStrategy{}.analyze(candles, {{"multiplier", 0.5}});
  const auto& m = *s.metadata;
  // Both averages weigh the newest value by 2 / (period + 1): 2/21 of the close's jump of 4 gives
  // 100.38095, and 2/11 of the true range's rise from 2 to 4 gives 2.36364.
  const double middle = 100 + 2.0 / 21 * 4, atr = 2 + 2.0 / 11 * 2;  // the last true range is 4
  EXPECT_NEAR(m["middle"].get<double>(), middle, 1e-12);
  EXPECT_NEAR(m["atr"].get<double>(), atr, 1e-12);
  // The upper band lies half an ATR above the middle and the stop adds one whole ATR to it. The
  // target is the middle, not the opposite band.
  EXPECT_NEAR(*s.signal->stop_loss, middle + 0.5 * atr + atr, 1e-12);
  EXPECT_NEAR(*s.signal->take_profit, middle, 1e-12);
  EXPECT_EQ(m.size(), 5u);
}

TEST(BbKcSqueezeStrategy, Outcomes) {
  // BB bands that only touch the KC bands are no squeeze: with kc_mult 0 both collapse to 100 on
  // flat candles. On the jump to 115 the mean of 20 closes is 100.75 and the range since 99 has
  // its middle at 107; momentum 11.125 agrees with 115 less 103.875, the mean of those two. The
  // same jump trades only when a squeeze came before it, so with kc_mult 0 it holds.
  const Row rows[] = {
      {"one candle short", repeat(21, K), {}, "invalid: BB/KC Squeeze requires at least 22 candles, got 21"},
      {"bb_period 0", repeat(22, K), {{"bb_period", 0}}, "invalid: bb_period, kc_period and atr_period must be > 0"},
      {"kc_period 0", repeat(22, K), {{"kc_period", 0}}, "invalid: bb_period, kc_period and atr_period must be > 0"},
      {"atr_period 0", repeat(22, K), {{"atr_period", 0}}, "invalid: bb_period, kc_period and atr_period must be > 0"},
      {"squeeze persists", repeat(22, K), {},
       "hold conf=0.55000 level=- sl=- tp=- | BB/KC squeeze ON — volatility compressed, breakout pending"},
      {"released upwards", repeat(21, K) + repeat(1, {100, 115, 100, 115}), {},
       "buy conf=0.82000 level=- sl=- tp=- | BB/KC squeeze fired bullish (momentum 11.12500)"},
      {"released downwards", repeat(21, K) + repeat(1, {100, 100, 85, 85}), {},
       "sell conf=0.82000 level=- sl=- tp=- | BB/KC squeeze fired bearish (momentum -11.12500)"},
      {"no squeeze before or after", repeat(21, K) + repeat(1, {100, 115, 100, 115}), {{"kc_mult", 0}},
       "hold conf=0.45000 level=- sl=- tp=- | No squeeze (BB outside KC), momentum 11.12500"},
      {"mom_period 0: no momentum", repeat(22, K), {{"mom_period", 0}, {"kc_mult", 0}},
       "hold conf=0.45000 level=- sl=- tp=- | No squeeze (BB outside KC), momentum NaN"},
  };
  expect_rows(BbKcSqueezeStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(BbKcSqueezeStrategy, Metadata) {
  const Signal s = BbKcSqueezeStrategy{}.analyze(bars(repeat(22, K)), {});
  // Flat closes have no deviation, so both BB bands are 100, while the KC bands are 100 plus and
  // minus 1.5 x 2. Comparing the whole object makes an added or renamed key fail too.
  EXPECT_EQ(*s.metadata, (nlohmann::json{{"squeeze_on", true}, {"prev_squeeze_on", true}, {"momentum", 0.0},
                                         {"bb_upper", 100.0}, {"bb_lower", 100.0}, {"kc_upper", 103.0},
                                         {"kc_lower", 97.0}, {"price", 100.0}}));
}

TEST(KeltnerStrategies, DefaultsAndFallbacks) {
  EXPECT_EQ(KeltnerChannelStrategy{}.default_params(), (ParamMap{{"ema_period", 20}, {"atr_period", 10}, {"multiplier", 2}}));
  EXPECT_EQ(BbKcSqueezeStrategy{}.default_params(), (ParamMap{{"bb_period", 20},
                                                              {"bb_mult", 2},
                                                              {"kc_period", 20},
                                                              {"kc_mult", 1.5},
                                                              {"atr_period", 10},
                                                              {"mom_period", 12}}));
  // Forty closes are more than the 21 and 22 candles the two strategies need by default, so the
  // runs get past the candle count check.
  const auto walk = from_closes(random_walk(40, 5));
  expect_fallbacks_are_defaults(KeltnerChannelStrategy{}, walk);
  expect_fallbacks_are_defaults(BbKcSqueezeStrategy{}, walk);
}

}  // namespace
