/*
 * Follows Supertrend from its initial downtrend through a flip up, a continuation and a flip back
 * down. The ramp has a constant true range of 2, so bands and flips can be worked out by hand. The
 * default multiplier is 2 but an empty map falls back to 3, and the same 14 candles give different
 * signals for the two.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// R(14) then a candle that drops through the lower band: TR 13.5, ATR 3.15.
std::vector<qz::core::Candle> ramp_then_drop() {
  auto rows = t::ramp_rows(14);
  // ATR is (9 * 2 + 13.5) / 10 = 3.15. This candle's own lower band would be 106.75 - 6.3 =
  // 100.45, under the close of 100.5, so the flip depends on the band of 109 carried over from the
  // ramp.
  rows.push_back({113, 113.5, 100, 100.5});
  return t::bars(rows);
}

TEST(SupertrendStrategy, Outcomes) {
  const SupertrendStrategy s;
  const ParamMap defaults = s.default_params();
  // On the ramp the upper band stays at 113 with multiplier 2, and the close of 113.5 is the first
  // above it; with multiplier 3 it stays at 115.
  const t::Case rows[] = {
      {"one candle short", t::ramp(11), {}, "invalid: Supertrend requires at least 12 candles, got 11"},
      {"period 0", t::ramp(5), {{"period", 0}}, "invalid: Could not compute ATR for Supertrend"},
      {"defaults (multiplier 2): first close above the upper band", t::ramp(14), defaults,
       "buy conf=- sl=- tp=- level=- | Supertrend flipped to uptrend (ST: 109.00000, ATR: 2.00000)"},
      {"empty map (multiplier 3): still below", t::ramp(14), {},
       "hold conf=- sl=- tp=- level=- | Supertrend continues downtrend (ST: 115.00000, ATR: 2.00000)"},
      {"uptrend holds, no stop", t::ramp(15), defaults,
       "hold conf=- sl=- tp=- level=- | Supertrend continues uptrend (ST: 110.00000, ATR: 2.00000)"},
      {"close through the lower band", ramp_then_drop(), defaults,
       "sell conf=- sl=- tp=- level=- | Supertrend flipped to downtrend (ST: 113.05000, ATR: 3.15000)"},
  };
  t::expect_cases(s, rows);
  EXPECT_EQ(defaults, (ParamMap{{"period", 10}, {"multiplier", 2}}));
}

TEST(SupertrendStrategy, Metadata) {
  const SupertrendStrategy s;
  EXPECT_EQ(s.analyze(t::ramp(14), s.default_params()).metadata->dump(),
            R"({"atr":2.0,"direction":1,"lower_band":109.0,"multiplier":2.0,"period":10,"supertrend":109.0,"upper_band":113.0})");
}

}  // namespace
