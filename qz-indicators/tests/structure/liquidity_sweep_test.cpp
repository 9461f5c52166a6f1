/*
 * Checks the detection of a liquidity sweep: a last bar that pierces the swing range, closes back
 * inside it and leaves a long enough wick. The free function is tested first, since it makes the
 * decision and returns an empty optional when there is nothing to judge. The strategy tests then
 * check that parameters reach that function, that its trade comes back unchanged and that an empty
 * result becomes an error message. Most bars come from one builder with a fixed range of 99 to 102
 * and a chosen last bar.
 */
#include "qz_indicators/structure.hpp"

#include "candles.hpp"
#include "zones/zone_rows.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Five bars spanning 99 to 101, one reaching 102 and one down to 99.5: the
// swing range of lookback 5 (high 102, low 99). The bar before the last dips
// to 98 but lies outside that range.
std::vector<Ohlc> swing_then(Ohlc last) {
  // Nine bars in all. Lookback 5 reads the third to the seventh; had the eighth counted, the swing
  // low would be 98 and a last low of 98.5 would sweep nothing.
  return repeat(5, {100, 101, 99, 100}) + repeat(1, {101, 102, 100, 101}) + repeat(1, {100.25, 101, 99.5, 100.25}) +
         repeat(1, {99.5, 101, 98, 99.5}) + repeat(1, last);
}

std::string describe_sweep(const std::optional<TradeSignal>& t) {
  if (!t) return "absent";
  // The trade is wrapped in a valid Signal because describe() prints an error text for any other,
  // and this way both test groups share one line format.
  return describe(Signal{.signal = *t, .valid = true});
}

TEST(EvaluateLiquiditySweep, Outcomes) {
  struct SweepRow {
    const char* name;
    std::vector<Ohlc> bars;
    std::size_t lookback;
    double wick_ratio;
    const char* expected;
  };
  // The wick that is tested runs from the body to the bar's extreme, but the wick in the reason is
  // the depth beyond the swing level. For the bar that sweeps both sides the first is 100 - 98 = 2
  // and the second 99 - 98 = 1. The stop lies half that depth further out: 98 - 0.5 = 97.5. The
  // target is the opposite side of the range. With lookback 0 no close can come back above inf or
  // below -inf, so the result is a hold.
  const SweepRow rows[] = {
      // Lower wick 0.5 of a 1.25 range: exactly 0.4 qualifies.
      {"wick of exactly the ratio buys", swing_then({99, 99.75, 98.5, 99.5}), 5, 0.4,
       "buy conf=0.75000 level=99.00000 sl=98.25000 tp=102.00000 | Liquidity sweep: price swept below swing low "
       "99.00000 (wick 0.50000) and reversed"},
      {"a wick just short holds", swing_then({98.99, 99.75, 98.5, 99.5}), 5, 0.4,
       "hold conf=0.40000 level=- sl=- tp=- | No liquidity sweep detected (swing low=99.00000, swing high=102.00000)"},
      {"a higher ratio holds", swing_then({99, 99.75, 98.5, 99.5}), 5, 0.41,
       "hold conf=0.40000 level=- sl=- tp=- | No liquidity sweep detected"},
      {"sweep above the high sells", swing_then({101.5, 102.6, 101.4, 101.6}), 5, 0.4,
       "sell conf=0.75000 level=102.00000 sl=102.90000 tp=99.00000 | Liquidity sweep: price swept above swing high "
       "102.00000 (wick 0.60000) and reversed"},
      {"a close still below the swing low holds", swing_then({98.8, 99, 98.5, 98.9}), 5, 0.4,
       "hold conf=0.40000 level=- sl=- tp=- | No liquidity sweep detected"},
      {"a close on the swing low holds", swing_then({98.9, 99.2, 98.5, 99}), 5, 0.4,
       "hold conf=0.40000 level=- sl=- tp=- | No liquidity sweep detected"},
      {"a close on the swing high holds", swing_then({102, 102.6, 101.9, 102}), 5, 0.4,
       "hold conf=0.40000 level=- sl=- tp=- | No liquidity sweep detected"},
      // Lower wick 2 of 5 and upper wick 2.5 of 5: the low side is tested first.
      {"both sides swept: the buy wins", swing_then({100, 103, 98, 100.5}), 5, 0.4,
       "buy conf=0.75000 level=99.00000 sl=97.50000 tp=102.00000 | Liquidity sweep: price swept below swing low "
       "99.00000 (wick 1.00000)"},
      // With lookback 1 the range is the bar two before the last (99.5 to 101).
      {"the range ends two bars before the last", swing_then({99, 99.75, 98.5, 99.6}), 1, 0.4,
       "buy conf=0.75000 level=99.50000 sl=98.00000 tp=101.00000 | Liquidity sweep: price swept below swing low "
       "99.50000 (wick 1.00000)"},
      {"lookback 0: an empty range never sweeps", repeat(2, {99, 99.75, 98.5, 99.5}), 0, 0.4,
       "hold conf=0.40000 level=- sl=- tp=- | No liquidity sweep detected (swing low=inf, swing high=-inf)"},
      {"a last bar without range", swing_then({99, 99, 99, 99}), 5, 0.4, "absent"},
      {"a last bar with a negative range", swing_then({99, 98.5, 99.75, 99.5}), 5, 0.4, "absent"},
      {"one candle short", repeat(6, {100, 101, 99, 100}), 5, 0.4, "absent"},
      {"a lookback beyond every count", repeat(6, {100, 101, 99, 100}), std::numeric_limits<std::size_t>::max(), 0.4,
       "absent"},
  };
  for (const SweepRow& row : rows) {
    // The largest lookback is passed as it is, so the function must not let lookback + 2 wrap
    // round to a small count.
    const std::string text = describe_sweep(evaluate_liquidity_sweep(bars(row.bars), row.lookback, row.wick_ratio));
    const std::string expected = row.expected;
    EXPECT_EQ(text.substr(0, expected.size()), expected)
        << row.name << " (lookback " << row.lookback << ", wick_ratio " << row.wick_ratio << ")\ncomputed: " << text;
  }
}

TEST(EvaluateLiquiditySweep, TradePartFields) {
  const auto sell = evaluate_liquidity_sweep(bars(swing_then({101.5, 102.6, 101.4, 101.6})), 5, 0.4);
  ASSERT_TRUE(sell);
  EXPECT_EQ(sell->price, 101.6);
  // 102.6 and 102 have a difference of 0.6 only up to rounding, so the stop is compared with a
  // tolerance.
  EXPECT_NEAR(*sell->stop_loss, 102.9, 1e-12);
  EXPECT_FALSE(sell->setup);
  EXPECT_FALSE(sell->tier);
  EXPECT_FALSE(sell->tp_ladder);
  const auto hold = evaluate_liquidity_sweep(bars(swing_then({98.99, 99.75, 98.5, 99.5})), 5, 0.4);
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->price, 99.5);
  // A hold still carries the last close as its price, but no level, stop or target.
  EXPECT_FALSE(hold->stop_loss || hold->take_profit || hold->level);
}

// The wave trigger hands over the first candles of a longer list: only they count.
TEST(EvaluateLiquiditySweep, ReadsOnlyTheCandlesGiven) {
  std::vector<Candle> candles = bars(swing_then({99, 99.75, 98.5, 99.5}) + repeat(3, {100, 100, 100, 100}));
  // The span only views the vector, which must stay alive and unresized while it is used. Leaving
  // off three candles makes the sweeping bar the last one.
  const std::span<const Candle> first(candles.data(), candles.size() - 3);
  const auto t = evaluate_liquidity_sweep(first, 5, 0.4);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->action, SignalAction::Buy);
  EXPECT_FALSE(evaluate_liquidity_sweep(candles, 5, 0.4));  // its own last bar is flat
}

TEST(LiquiditySweepStrategy, Outcomes) {
  // Lookback 5 needs 5 + 2 = 7 candles and the default of 20 needs 22. A lookback of 5.9 still
  // asks for 7, so the fraction is dropped and not rounded up. A last bar without range gets a
  // message of its own, separate from the one for too few candles. The wick of 0.4 that buys by
  // default holds once wick_ratio is 0.5.
  const std::vector<Row> rows = {
      {"buy", swing_then({99, 99.75, 98.5, 99.5}), {{"lookback", 5}},
       "buy conf=0.75000 level=99.00000 sl=98.25000 tp=102.00000 | Liquidity sweep: price swept below swing low "
       "99.00000 (wick 0.50000) and reversed"},
      {"wick_ratio is read", swing_then({99, 99.75, 98.5, 99.5}), {{"lookback", 5}, {"wick_ratio", 0.5}},
       "hold conf=0.40000 level=- sl=- tp=- | No liquidity sweep detected (swing low=99.00000, swing high=102.00000)"},
      {"sell", swing_then({101.5, 102.6, 101.4, 101.6}), {{"lookback", 5}},
       "sell conf=0.75000 level=102.00000 sl=102.90000 tp=99.00000 | Liquidity sweep: price swept above swing high "
       "102.00000 (wick 0.60000) and reversed"},
      {"a last bar without range", swing_then({99, 99, 99, 99}), {{"lookback", 5}},
       "invalid: Could not compute liquidity sweep"},
      {"one candle short", repeat(6, {100, 101, 99, 100}), {{"lookback", 5}},
       "invalid: Need at least 7 candles, got 6"},
      {"lookback 5.9 is 5", repeat(6, {100, 101, 99, 100}), {{"lookback", 5.9}},
       "invalid: Need at least 7 candles, got 6"},
      {"the default lookback", repeat(21, {100, 101, 99, 100}), {}, "invalid: Need at least 22 candles, got 21"},
      {"a huge lookback saturates", repeat(21, {100, 101, 99, 100}), {{"lookback", 1e300}},
       "invalid: Need at least 18446744073709551615 candles, got 21"},
  };
  expect_rows(LiquiditySweepStrategy{}, rows);
}

TEST(LiquiditySweepStrategy, NoMetadataDefaultsAndFallbacks) {
  const LiquiditySweepStrategy strategy;
  const auto candles = bars(swing_then({99, 99.75, 98.5, 99.5}));
  const Signal buy = strategy.analyze(candles, {{"lookback", 5}});
  ASSERT_TRUE(buy.valid);
  EXPECT_FALSE(buy.metadata);
  // wick_ratio is not passed to the strategy, so this equality also proves that its fallback is
  // 0.4.
  EXPECT_EQ(buy.signal, evaluate_liquidity_sweep(candles, 5, 0.4));
  // A ratio of 0.9 turns the same candles into a hold, which must lack metadata just as the buy
  // does.
  EXPECT_FALSE(strategy.analyze(candles, {{"lookback", 5}, {"wick_ratio", 0.9}}).metadata);

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 20}, {"wick_ratio", 0.4}}));
  // 30 closes cover the 22 candles that the defaults require.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(30, 7)));
}

}  // namespace
