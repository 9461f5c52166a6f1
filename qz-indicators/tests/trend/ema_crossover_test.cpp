/*
 * Verifies the EMA crossover strategy on three-candle series, where two flat closes and one move
 * make the fast average cross the slow one. Other rows fix the order of the parameter and
 * candle-count checks, and show that an empty map and default_params lead to different periods.
 */
#include "qz_indicators/trend.hpp"

#include "candles.hpp"
#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(EmaCrossoverStrategy, Outcomes) {
  const EmaCrossoverStrategy s;
  const ParamMap p12{{"fast_period", 1}, {"slow_period", 2}};
  // The slow average of period 2 starts at 10 and moves two thirds of the way to the new close: 10
  // + 2/3 = 10.66667, while the fast one of period 1 is the close, 11. Fast period 0 passes both
  // the ordering and the count check and fails only when the averages are aligned.
  const t::Case rows[] = {
      {"empty map: 9 / 21 need 22", t::ramp(21), {}, "invalid: EMA crossover requires at least 22 candles, got 21"},
      {"defaults: 5 / 13 need 14", t::ramp(13), s.default_params(),
       "invalid: EMA crossover requires at least 14 candles, got 13"},
      {"13 / 13 refused before the count", {}, {{"fast_period", 13}, {"slow_period", 13}},
       "invalid: fast_period must be less than slow_period"},
      {"bullish", t::doji({10, 10, 11}), p12,
       "buy conf=- sl=- tp=- level=- | EMA bullish crossover: fast (1) 11.00000 crossed above slow (2) 10.66667"},
      {"bearish", t::doji({10, 10, 9}), p12,
       "sell conf=- sl=- tp=- level=- | EMA bearish crossover: fast (1) 9.00000 crossed below slow (2) 9.33333"},
      {"rising for a while: above", t::ramp(30), {},
       "hold conf=- sl=- tp=- level=- | EMA fast (9) is above slow (21), no crossover"},
      {"fast period 0", t::doji({10, 10, 11}), {{"fast_period", 0}, {"slow_period", 2}},
       "invalid: Fast EMA too short after alignment"},
  };
  t::expect_cases(s, rows);
}

TEST(EmaCrossoverStrategy, Metadata) {
  const Signal sig = EmaCrossoverStrategy{}.analyze(t::doji({10, 10, 11}), {{"fast_period", 1}, {"slow_period", 2}});
  EXPECT_EQ(sig.metadata->at("fast_ema"), 11.0);
  EXPECT_NEAR(sig.metadata->at("slow_ema").get<double>(), 32.0 / 3.0, 1e-12);
  EXPECT_EQ(sig.metadata->at("fast_period"), 1);
  EXPECT_EQ(sig.metadata->at("slow_period"), 2);
  // The size check makes an additional key fail the test, since the lines above look only at the
  // four they name.
  EXPECT_EQ(sig.metadata->size(), 4u);
}

}  // namespace
