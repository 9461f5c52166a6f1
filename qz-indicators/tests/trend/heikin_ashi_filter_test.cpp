/*
 * Runs the Heikin-Ashi filter on bars that fall and then rise, varying the number of rising bars
 * around the confirmation count. The cases separate three results: a change of colour, a run long
 * enough to trade and a run that still waits.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// Four falling bars (the first one even, so bullish), then rising bars
// opening at 7, 8, ...
std::vector<qz::core::Candle> turn(int rising) {
  std::vector<t::Ohlc> rows;
  // On the first bar the averaged open and close are both 9.5, which counts as bullish, so only
  // the other three form the bearish run that the confirmation 0 row reports.
  for (int i = 0; i < 4; ++i) rows.push_back({10.0 - i, 10.2 - i, 8.8 - i, 9.0 - i});
  for (int k = 0; k < rising; ++k) {
    const double o = 7 + k;
    rows.push_back({o, o + 1.2, o - 0.2, o + 1});
  }
  return t::bars(rows);
}

TEST(HeikinAshiFilterStrategy, Outcomes) {
  // A change of colour trades at once, with confidence 0.7 after a single bar even though two are
  // asked for. The reason quotes the candle's real close, 8 or 3, not the averaged one.
  const t::Case rows[] = {
      {"one candle short", turn(1), {}, "invalid: Heikin-Ashi requires at least 6 candles, got 5"},
      {"two bullish bars wait", turn(2), {},
       "hold conf=0.5 sl=- tp=- level=- | Heikin-Ashi bullish (2 bars) — awaiting confirmation"},
      {"the third confirms", turn(3), {}, "buy conf=0.65 sl=- tp=- level=- | Heikin-Ashi 3 consecutive bullish bars"},
      {"the colour turns", turn(1), {{"confirmation_bars", 2}},
       "buy conf=0.7 sl=- tp=- level=- | Heikin-Ashi flipped bullish at 8.00000"},
      {"confirmation 0: any unbroken run trades", turn(0), {{"confirmation_bars", 0}},
       "sell conf=0.65 sl=- tp=- level=- | Heikin-Ashi 3 consecutive bearish bars"},
      {"turning bearish", t::bars({{5, 5, 5, 5}, {5, 5, 5, 5}, {5, 5, 3, 3}}), {{"confirmation_bars", 0}},
       "sell conf=0.7 sl=- tp=- level=- | Heikin-Ashi flipped bearish at 3.00000"},
  };
  const HeikinAshiFilterStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"confirmation_bars", 3}}));
}

TEST(HeikinAshiFilterStrategy, Metadata) {
  // The averaged open carries the history: 8.25 and 6.5 from the last falling bar give 7.375, and
  // with the next close of 7.5 that gives 7.4375. The averaged close is (8 + 9.2 + 7.8 + 9) / 4 =
  // 8.5.
  EXPECT_EQ(HeikinAshiFilterStrategy{}.analyze(turn(2), {}).metadata->dump(),
            R"({"bullish":true,"consecutive":2,"ha_close":8.5,"ha_open":7.4375,"price":9.0})");
}

}  // namespace
