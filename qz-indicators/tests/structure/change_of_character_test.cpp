/*
 * Checks that a trade comes only when price breaks the swing range against the trend that led into
 * it. One builder makes eight bars; its arguments choose the last bar and whether the earlier
 * closes count as an uptrend or a downtrend. Crossing both trends with a break on either side
 * gives the two reversals and two holds. The remaining rows cover equality, the order of the error
 * checks and the required candle counts.
 */
#include "qz_indicators/structure.hpp"

#include "candles.hpp"
#include "zones/zone_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// A bar known by its high, low and close, opening at its close.
Ohlc hlc(double high, double low, double close) { return {close, high, low, close}; }

// Closes rise from 101.5 (third bar) to 104 (sixth): an uptrend over
// trend_bars 3 with swing_lookback 3, whose swing range is 103 to 105.
std::vector<Ohlc> trend_then(Ohlc last, double third_close = 101.5) {
  // The trend compares the third close with the sixth, and the sixth and seventh bars give the
  // swing range. Raising the third close to 104 equals the sixth, which reads as a downtrend; the
  // max keeps that bar's high from falling below its close.
  return {hlc(100, 99, 99.5),   hlc(101, 100, 100.5),   hlc(std::max(102.0, third_close), 101, third_close),
          hlc(103, 102, 102.5), hlc(104, 103, 103.5),   hlc(105, 103.5, 104),
          hlc(104.5, 103, 103.8), last};
}

// Closes at 102.2, under the swing low of 103, while kAbove closes at 105.5, over the swing high
// of 105.
const Ohlc kBelow{103.5, 103.6, 102, 102.2};
const Ohlc kAbove{103.5, 106, 103.4, 105.5};

TEST(ChangeOfCharacterStrategy, Outcomes) {
  const ParamMap p{{"swing_lookback", 3}, {"trend_bars", 3}};
  // A close exactly on the swing low is no break. The count needed is swing_lookback + trend_bars
  // + 2, so 3 + 3 + 2 = 8 bars just suffice and trend_bars 4 asks for 9. The five-bar row has both
  // a short list and a bad lookback, and pins that the count is reported first. A lookback below 2
  // is an error because the swing range holds swing_lookback - 1 bars.
  const std::vector<Row> rows = {
      {"an uptrend broken below sells", trend_then(kBelow), p,
       "sell conf=0.75000 level=103.00000 sl=105.00000 tp=- | CHoCH bearish: uptrend reversed, price 102.20000 below "
       "swing low 103.00000"},
      {"an uptrend broken above holds", trend_then(kAbove), p,
       "hold conf=0.45000 level=- sl=- tp=- | No CHoCH — uptrend intact, price within structure"},
      {"a close on the swing low holds", trend_then({103.5, 103.6, 102, 103}), p,
       "hold conf=0.45000 level=- sl=- tp=- | No CHoCH — uptrend intact, price within structure"},
      {"equal trend closes are a downtrend", trend_then(kBelow, 104), p,
       "hold conf=0.45000 level=- sl=- tp=- | No CHoCH — downtrend intact, price within structure"},
      {"a downtrend broken above buys", trend_then(kAbove, 104), p,
       "buy conf=0.75000 level=105.00000 sl=103.00000 tp=- | CHoCH bullish: downtrend reversed, price 105.50000 above "
       "swing high 105.00000"},
      {"swing_lookback 1 leaves no swing range", trend_then(kBelow), {{"swing_lookback", 1}, {"trend_bars", 3}},
       "invalid: CHoCH swing_lookback must be at least 2"},
      {"swing_lookback 0 leaves no trend end", trend_then(kBelow), {{"swing_lookback", 0}, {"trend_bars", 3}},
       "invalid: CHoCH swing_lookback must be at least 2"},
      {"too few candles is told first", repeat(5, hlc(101, 99, 100)), {{"swing_lookback", 1}, {"trend_bars", 3}},
       "invalid: CHoCH requires at least 6 candles, got 5"},
      {"trend_bars is read", trend_then(kBelow), {{"swing_lookback", 3}, {"trend_bars", 4}},
       "invalid: CHoCH requires at least 9 candles, got 8"},
      {"the defaults", repeat(46, hlc(101, 99, 100)), {}, "invalid: CHoCH requires at least 47 candles, got 46"},
      {"a huge lookback saturates", trend_then(kBelow), {{"swing_lookback", 1e300}},
       "invalid: CHoCH requires at least 18446744073709551615 candles, got 8"},
  };
  expect_rows(ChangeOfCharacterStrategy{}, rows);
}

TEST(ChangeOfCharacterStrategy, MetadataDefaultsAndFallbacks) {
  const ChangeOfCharacterStrategy strategy;
  const ParamMap p{{"swing_lookback", 3}, {"trend_bars", 3}};
  EXPECT_EQ(*strategy.analyze(bars(trend_then(kBelow)), p).metadata,
            (nlohmann::json{{"was_uptrend", true}, {"swing_high", 105.0}, {"swing_low", 103.0}, {"price", 102.2}}));
  // Equal closes at both ends of the trend must be recorded as false, not left out.
  EXPECT_EQ(strategy.analyze(bars(trend_then(kAbove, 104)), p).metadata->at("was_uptrend"), false);

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"swing_lookback", 15}, {"trend_bars", 30}}));
  // 60 closes cover the 47 candles that the defaults require.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(60, 7)));
}

}  // namespace
