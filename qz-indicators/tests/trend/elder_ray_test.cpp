/*
 * Covers the Elder Ray strategy, which measures how far the high (bull power) and the low (bear
 * power) lie from an EMA and compares them with the previous candle. Most outcomes use an EMA
 * period of 1, so that two candles suffice and the powers can be worked out by hand.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(ElderRayStrategy, Outcomes) {
  // With ema_period 1 the EMA is the close itself.
  const ParamMap one{{"ema_period", 1}};
  // In the buy row bear power goes from 9 - 10 = -1 to 10.5 - 11 = -0.5: still negative but
  // rising. The neutral row puts the low at 11.5, above the close of 11, because with this EMA
  // bear power can only turn positive that way.
  const t::Case rows[] = {
      {"one candle short", t::ramp(13), {}, "invalid: Need at least 14 candles, got 13"},
      {"period 0", t::ramp(1), {{"ema_period", 0}}, "invalid: Not enough EMA values computed"},
      {"bear power improving while the EMA rises", t::bars({{10, 11, 9, 10}, {10, 12.5, 10.5, 11}}), one,
       "buy conf=0.7 sl=- tp=- level=- | Elder Ray buy: EMA rising, bear power -0.50000 improving from -1.00000"},
      {"bull power weakening while the EMA falls", t::bars({{10, 11, 9, 10}, {10, 9.5, 7.5, 9}}), one,
       "sell conf=0.7 sl=- tp=- level=- | Elder Ray sell: EMA falling, bull power 0.50000 weakening from 1.00000"},
      {"rising but bear power above zero", t::bars({{10, 11, 9, 10}, {10, 13, 11.5, 11}}), one,
       "hold conf=0.5 sl=- tp=- level=- | Elder Ray neutral: bull=2.00000, bear=0.50000, EMA rising"},
      {"flat", t::doji(std::vector<double>(14, 5.0)), {},
       "hold conf=0.5 sl=- tp=- level=- | Elder Ray neutral: bull=0.00000, bear=0.00000, EMA flat"},
  };
  const ElderRayStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"ema_period", 13}}));
}

TEST(ElderRayStrategy, Metadata) {
  const Signal sig = ElderRayStrategy{}.analyze(t::bars({{10, 11, 9, 10}, {10, 12.5, 10.5, 11}}), {{"ema_period", 1}});
  EXPECT_EQ(sig.metadata->dump(),
            R"({"bear_power":-0.5,"bull_power":1.5,"ema":11.0,"ema_falling":false,"ema_rising":true,)"
            R"("prev_bear_power":-1.0,"prev_bull_power":1.0,"price":11.0})");
}

}  // namespace
