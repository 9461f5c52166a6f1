/*
 * Exercises the Parabolic SAR through its trend start, continuation, reversal and acceleration
 * limit. Ramps give a new high on every candle, which drives the factor up, while short doji runs
 * isolate the starting direction and the flip. Published defaults and the fallbacks for an empty
 * map differ here, so both are tested separately.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(ParabolicSarStrategy, Outcomes) {
  const ParabolicSarStrategy s;
  // R(12) then a candle far below: the SAR jumps to the last extreme, 112.
  auto crash = t::ramp_rows(12);
  // Its high of 111.5 sets no new extreme, so the SAR lands on 112, the high of the last ramp
  // candle.
  crash.push_back({111, 111.5, 90, 91});
  // In the run of equal prices the low only touches the SAR at 5 and the uptrend continues, so a
  // touch is no reversal.
  const t::Case rows[] = {
      {"two candles", t::ramp(2), {}, "invalid: Parabolic SAR requires at least 3 candles, got 2"},
      {"defaults 0.015 / 0.015 / 0.15", t::ramp(12), s.default_params(),
       "hold conf=- sl=105.02087 tp=- level=- | Parabolic SAR continues uptrend (SAR: 105.02087)"},
      {"empty map 0.02 / 0.02 / 0.2", t::ramp(12), {},
       "hold conf=- sl=106.26647 tp=- level=- | Parabolic SAR continues uptrend (SAR: 106.26647)"},
      {"reversal to the last extreme", t::bars(crash), {},
       "sell conf=- sl=112.00000 tp=- level=- | Parabolic SAR reversed to downtrend (SAR: 112.00000)"},
      {"equal first closes start up", t::doji({5, 5, 5}), {},
       "hold conf=- sl=5.00000 tp=- level=- | Parabolic SAR continues uptrend (SAR: 5.00000)"},
      {"falling start, then a jump up", t::doji({10, 9, 8, 12}), {},
       "buy conf=- sl=8.00000 tp=- level=- | Parabolic SAR reversed to uptrend (SAR: 8.00000)"},
  };
  t::expect_cases(s, rows);
}

TEST(ParabolicSarStrategy, FactorReachesItsCeiling) {
  const ParabolicSarStrategy s;
  const auto registry_map = s.analyze(t::ramp(12), s.default_params());
  // Eleven steps of 0.015 would give 0.18, so the factor is cut to the ceiling itself and exact
  // equality holds. The nine-candle ramp needs a tolerance because its 0.135 is a rounded sum.
  EXPECT_EQ(registry_map.metadata->at("af"), 0.15);
  EXPECT_EQ(registry_map.metadata->at("is_uptrend"), true);
  EXPECT_EQ(registry_map.metadata->at("ep"), 112.0);
  EXPECT_EQ(s.analyze(t::ramp(12), {}).metadata->at("af"), 0.2);
  // Nine new extremes after the start take 0.015 to 0.15; one fewer stays below.
  EXPECT_NEAR(s.analyze(t::ramp(9), s.default_params()).metadata->at("af").get<double>(), 0.135, 1e-12);
}

}  // namespace
