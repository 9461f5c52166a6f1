/*
 * Checks that the regime strategy tells volatile, trending and ranging markets apart, using
 * straight-line walks whose efficiency and ATR can be worked out by hand. The table covers each
 * regime, the order in which they are tested, and bad or extreme periods. The other tests check
 * the metadata behind a falling walk and that an empty parameter map equals the defaults.
 */
#include "qz_indicators/statistics.hpp"

#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// open = close = first + step·i, high and low half a point either side.
std::vector<Ohlc> walk(std::size_t n, double first, double step) {
  std::vector<Ohlc> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = first + step * static_cast<double>(i);
    out.push_back({c, c + 0.5, c - 0.5, c});
  }
  return out;
}

TEST(RegimeDetectionHmmStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<Ohlc> bars;
    ParamMap params;
    const char* expected;
  };
  // The efficiency of a straight walk is 19 / 20 = 0.95: the net move across 20 closes over a path
  // of 20 steps. With the wide bars it is 22 / 23 = 0.96, so that row passes the trend threshold
  // too and shows that volatility is decided first. In the truncation row 3 + 20 + 1 = 24 candles
  // just suffice, while rounding the periods up would ask for 26. The huge period stops at the
  // largest 64-bit count instead of wrapping to a small one.
  const Row rows[] = {
      {"one candle short", repeat(34, {1, 1, 1, 1}), {},
       "invalid: Regime Detection requires at least 35 candles, got 34"},
      {"equal doji: no path, no volatility", repeat(35, {1, 1, 1, 1}), {},
       "hold conf=0.50000 level=- sl=- tp=- | Regime: ranging (efficiency 0.00, vol_ratio 1.00)"},
      {"steady rise", walk(35, 100, 1), {},
       "buy conf=0.70000 level=- sl=- tp=- | Regime: trending up (efficiency 0.95, vol_ratio 1.01)"},
      {"steady fall", walk(35, 100, -1), {},
       "sell conf=0.70000 level=- sl=- tp=- | Regime: trending down (efficiency 0.95, vol_ratio 1.01)"},
      {"wide bars after a rise: volatile wins over trending",
       walk(40, 100, 1) + std::vector<Ohlc>{{140, 150, 130, 141}, {142, 152, 132, 143}, {144, 154, 134, 145}}, {},
       "hold conf=0.50000 level=- sl=- tp=- | Regime: volatile (efficiency 0.96, vol_ratio 2.98)"},
      {"efficiency equal to the threshold is not trending", walk(35, 100, 1), {{"trend_threshold", 0.95}},
       "hold conf=0.50000 level=- sl=- tp=- | Regime: ranging (efficiency 0.95, vol_ratio 1.01)"},
      {"vol_period 0", walk(35, 100, 1), {{"vol_period", 0}}, "invalid: Could not compute ATR"},
      {"trend_period 0", walk(35, 100, 1), {{"trend_period", 0}}, "invalid: trend_period must be > 0"},
      {"periods truncate", walk(24, 100, 1), {{"vol_period", 3.9}, {"trend_period", 20.7}},
       "buy conf=0.70000 level=- sl=- tp=- | Regime: trending up"},
      {"enormous period saturates", walk(35, 100, 1), {{"trend_period", 1e300}},
       "invalid: Regime Detection requires at least 18446744073709551615 candles, got 35"},
  };
  const RegimeDetectionHmmStrategy strategy;
  expect_rows(strategy, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(RegimeDetectionHmmStrategy, Metadata) {
  const Signal s = RegimeDetectionHmmStrategy{}.analyze(bars(walk(35, 100, -1)), {});
  ASSERT_TRUE(s.valid);
  const auto& m = *s.metadata;
  EXPECT_EQ(m["regime"], "trending");
  EXPECT_EQ(m["trend_direction"], "down");
  // 19 / 20 rounds to the same double as the literal 0.95, which is why exact comparison works
  // here and in the threshold row.
  EXPECT_EQ(m["efficiency"], 0.95);
  EXPECT_EQ(m["price"], 66.0);
  // The first true range is 1 (high minus low) and the later ones are 1.5, from the previous close
  // to the low. The mean of the first 14 is therefore 1.5 - 0.5/14, and each of the 35 - 14 = 21
  // smoothing steps shrinks the gap to 1.5 by 13/14.
  EXPECT_NEAR(m["atr"].get<double>(), 1.5 - 0.5 / 14 * std::pow(13.0 / 14, 21), 1e-12);
  EXPECT_EQ(m.size(), 6u);
}

TEST(RegimeDetectionHmmStrategy, DefaultsAndFallbacks) {
  const RegimeDetectionHmmStrategy strategy;
  EXPECT_EQ(strategy.default_params(),
            (ParamMap{{"vol_period", 14}, {"trend_period", 20}, {"vol_threshold", 1.5}, {"trend_threshold", 0.6}}));
  const auto candles = bars(walk(60, 100, 0.3));
  // 60 candles exceed the 35 required, so this compares two real answers and not two identical
  // error messages.
  EXPECT_EQ(strategy.analyze(candles, {}), strategy.analyze(candles, strategy.default_params()));
}

}  // namespace
