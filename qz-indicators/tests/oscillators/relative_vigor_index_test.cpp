#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(RviSeries, SymmetricWeightAndRollingSum) {
  EXPECT_EQ(rvi_symmetric_weight(std::vector<double>{1, 2, 3}), std::vector<double>{});
  EXPECT_EQ(rvi_symmetric_weight(std::vector<double>{6, 0, 0, 0, 6, 12}), (std::vector<double>{1, 1, 4}));
  EXPECT_EQ(rvi_rolling_sum(std::vector<double>{1, 2, 3, 4}, 2), (std::vector<double>{3, 5, 7}));
  EXPECT_EQ(rvi_rolling_sum(std::vector<double>{1, 2, 3, 4}, 4), (std::vector<double>{10}));
  EXPECT_EQ(rvi_rolling_sum(std::vector<double>{1, 2, 3, 4}, 5), std::vector<double>{});
  EXPECT_EQ(rvi_rolling_sum(std::vector<double>{1, 2, 3, 4}, 0), std::vector<double>{});
}

TEST(RelativeVigorIndexStrategy, Outcomes) {
  t::expect_cases(RelativeVigorIndexStrategy{}, {
      {"15 candles", t::from_closes(t::wave(15)), {}, "invalid: Not enough data for RVI SMA computation"},
      {"16 candles", t::from_closes(t::wave(16)), {}, "invalid: Not enough signal line values"},
      {"no crossover", t::from_closes(t::wave(17)), {}, "hold conf=0.5 level=- | RVI=-0.6218, signal=-0.4649, no crossover"},
      {"crosses above", t::from_closes(t::wave(20)), {},
       "buy conf=0.68 level=- | RVI -0.5388 crossed above signal -0.6154 (bullish vigor)"},
      {"crosses below", t::from_closes(t::wave(30)), {},
       "sell conf=0.68 level=- | RVI 0.5821 crossed below signal 0.6217 (bearish vigor)"},
      {"period 0", t::from_closes(t::wave(17)), {{"period", 0}}, "invalid: Not enough data for RVI SMA computation"},
  });
}

// High equal to low: the range counts as EPS, so a rising doji (close above
// open) has a huge vigor instead of a division by zero.
TEST(RelativeVigorIndexStrategy, FlatRangeDividesByEpsilon) {
  auto candles = t::doji(t::constant(17, 5));
  candles.back().open = 4.0;  // high = low = close = 5
  const auto s = RelativeVigorIndexStrategy{}.analyze(candles, {});
  ASSERT_TRUE(s.valid) << t::describe(s);
  // The last bar enters the last numerator sum with weight 1/6: 1/6 over ten
  // weighted ranges of EPS.
  EXPECT_NEAR(s.metadata->at("rvi").get<double>(), (1.0 / 6.0) / (10 * 2.220446049250313e-16), 1e3);
  EXPECT_EQ(s.metadata->at("rvi_prev").get<double>(), 0.0);
}

}  // namespace
