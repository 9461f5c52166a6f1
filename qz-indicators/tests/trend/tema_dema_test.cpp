#include "qz_indicators/trend.hpp"

#include "candles.hpp"
#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(TemaDemaStrategy, Outcomes) {
  // Period 1: every EMA is the value itself, so TEMA = DEMA = the close and
  // the lines never cross. Period 2 on a flat run then a jump: TEMA reacts
  // more than DEMA.
  const t::Case rows[] = {
      {"one candle short", t::ramp(61), {}, "invalid: TEMA/DEMA requires at least 62 candles, got 61"},
      {"period 0", t::ramp(3), {{"period", 0}}, "invalid: Not enough data for TEMA/DEMA"},
      {"period 1: equal lines hold below", t::doji({1, 2, 3, 4, 5}), {{"period", 1}},
       "hold conf=0.5 sl=- tp=- level=- | TEMA 5.00000 below DEMA 5.00000 — no crossover"},
      {"jump up after a flat run", t::doji({5, 5, 5, 5, 5, 5, 5, 8}), {{"period", 2}},
       "buy conf=0.73 sl=- tp=- level=- | TEMA 7.88889 crossed above DEMA 7.66667"},
      {"drop after a flat run", t::doji({5, 5, 5, 5, 5, 5, 5, 2}), {{"period", 2}},
       "sell conf=0.73 sl=- tp=- level=- | TEMA 2.11111 crossed below DEMA 2.33333"},
  };
  const TemaDemaStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"period", 20}}));
}

TEST(TemaDemaStrategy, Metadata) {
  const Signal sig = TemaDemaStrategy{}.analyze(t::doji({5, 5, 5, 5, 5, 5, 5, 8}), {{"period", 2}});
  const auto& m = *sig.metadata;
  EXPECT_NEAR(m.at("tema").get<double>(), 71.0 / 9.0, 1e-12);
  EXPECT_NEAR(m.at("dema").get<double>(), 23.0 / 3.0, 1e-12);
  EXPECT_EQ(m.at("price"), 8.0);
  EXPECT_EQ(m.at("period"), 2);
}

}  // namespace
