/*
 * Tests the ATR trailing stop on a steady ramp, where the stop follows the trend, and on the same
 * ramp with a final plunge that flips it. An overflowing multiplier shows how an infinite stop is
 * treated in the signal, the text and the metadata.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(AtrTrailingStrategy, Outcomes) {
  // R(16) then a drop through the stop: TR 15.5, ATR 2 + 13.5 / 14.
  auto drop = t::ramp_rows(16);
  // The ramp leaves its stop at 115.5 - 3 x 2 = 109.5, and this close of 100.5 falls below it. The
  // new stop then lies above price: 100.5 + 3 x 2.96429 = 109.39286.
  drop.push_back({115, 115.5, 100, 100.5});
  const t::Case rows[] = {
      {"one candle short", t::ramp(15), {}, "invalid: ATR Trailing Stop requires at least 16 candles, got 15"},
      {"period 0", t::ramp(5), {{"period", 0}}, "invalid: Could not compute ATR for trailing stop"},
      {"hold keeps its stop", t::ramp(16), {},
       "hold conf=- sl=109.50000 tp=- level=- | ATR trailing stop continues uptrend (stop: 109.50000, ATR: 2.00000)"},
      {"an infinite stop is left off", t::ramp(16), {{"multiplier", 1e308}},
       "hold conf=- sl=- tp=- level=- | ATR trailing stop continues uptrend (stop: -inf, ATR: 2.00000)"},
      {"close below the stop flips", t::bars(drop), {},
       "sell conf=- sl=109.39286 tp=- level=- | ATR trailing stop flipped to downtrend (stop: 109.39286, ATR: 2.96429)"},
  };
  const AtrTrailingStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"period", 14}, {"multiplier", 3}}));
}

TEST(AtrTrailingStrategy, Metadata) {
  const AtrTrailingStrategy s;
  EXPECT_EQ(s.analyze(t::ramp(16), {}).metadata->dump(),
            R"({"atr":2.0,"multiplier":3.0,"period":14,"trailing_stop":109.5,"trend":1})");
  // 1e308 times an ATR of 2 overflows to infinity. The key stays in the metadata with a null
  // value.
  EXPECT_EQ(s.analyze(t::ramp(16), {{"multiplier", 1e308}}).metadata->at("trailing_stop"), nullptr);
}

}  // namespace
