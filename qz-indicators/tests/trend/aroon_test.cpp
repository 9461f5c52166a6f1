/*
 * Checks the Aroon strategy, which scores how recently the highest high and lowest low occurred
 * within the newest period + 1 candles. The cases fix how ties are resolved, how a period of 0 is
 * reported and what the metadata holds, with a mirrored series for the selling side.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// R(26) whose last candle only equals the high before it.
std::vector<t::Ohlc> equal_last_highs() {
  // The ramp's highs grow by one per candle, so the candle before the last has its high at 125.
  // Repeating 125 creates the tie: the newer candle gives up = 100, whereas the older one would
  // give 96.
  auto rows = t::ramp_rows(26);
  rows.back() = {125, 125, 124, 124.5};
  return rows;
}

TEST(AroonStrategy, Outcomes) {
  // With period 3 the window is 2, 9, 3, 4: the high is two bars back, (3 - 2) / 3 = 33.3, and the
  // low three back, 0. Period 0 divides 0 by 0, which the text shows as NaN and the metadata as
  // null.
  const t::Case rows[] = {
      {"one candle short", t::ramp(25), {}, "invalid: Need at least 26 candles, got 25"},
      {"newest of equal highs wins", t::bars(equal_last_highs()), {},
       "buy conf=0.72 sl=- tp=- level=- | Aroon bullish: up=100.0, down=0.0 (strong uptrend)"},
      {"mirror image", t::bars(t::mirrored(equal_last_highs())), {},
       "sell conf=0.72 sl=- tp=- level=- | Aroon bearish: up=0.0, down=100.0 (strong downtrend)"},
      {"flat: both extremes on the newest candle", t::doji(std::vector<double>(30, 5.0)), {},
       "hold conf=0.5 sl=- tp=- level=- | Aroon neutral: up=100.0, down=100.0"},
      {"period 0", t::ramp(3), {{"period", 0}}, "hold conf=0.5 sl=- tp=- level=- | Aroon neutral: up=NaN, down=NaN"},
      {"period 3, high two bars back", t::doji({1, 2, 9, 3, 4}), {{"period", 3}},
       "hold conf=0.5 sl=- tp=- level=- | Aroon neutral: up=33.3, down=0.0"},
  };
  const AroonStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"period", 25}}));
}

TEST(AroonStrategy, Metadata) {
  EXPECT_EQ(AroonStrategy{}.analyze(t::bars(equal_last_highs()), {}).metadata->dump(),
            R"({"aroon_down":0.0,"aroon_up":100.0,"bars_since_high":0,"bars_since_low":25,"price":124.5})");
  EXPECT_EQ(AroonStrategy{}.analyze(t::ramp(3), {{"period", 0}}).metadata->dump(),
            R"({"aroon_down":null,"aroon_up":null,"bars_since_high":0,"bars_since_low":0,"price":102.5})");
}

}  // namespace
