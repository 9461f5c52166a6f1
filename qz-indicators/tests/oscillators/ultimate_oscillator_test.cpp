#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// Doji falling 10 a bar from 1000 for 30 bars, then up 1 and down 1: the
// last bar falls while UO rises from 1.21 to 1.39.
std::vector<double> falling_then(std::vector<double> tail) {
  auto closes = t::line(30, 1000, -10);
  closes.insert(closes.end(), tail.begin(), tail.end());
  return closes;
}

std::vector<double> mirrored(std::vector<double> closes) {
  for (double& c : closes) c = 2000 - c;
  return closes;
}

TEST(UltimateOscillatorStrategy, Outcomes) {
  t::expect_cases(UltimateOscillatorStrategy{}, {
      {"bullish divergence", t::doji(falling_then({711, 710})), {},
       "buy conf=0.75 level=- | UO 1.39 oversold with bullish divergence (UO rising while price falling)"},
      // UO falls to 0 on the last bar: oversold without divergence
      {"oversold", t::doji(falling_then({690})), {}, "buy conf=0.65 level=- | UO 0.00 below oversold level 30"},
      {"bearish divergence", t::doji(mirrored(falling_then({711, 710}))), {},
       "sell conf=0.75 level=- | UO 98.61 overbought with bearish divergence (UO falling while price rising)"},
      {"overbought", t::doji(mirrored(falling_then({690}))), {},
       "sell conf=0.65 level=- | UO 100.00 above overbought level 70"},
      {"flat: every average 0", t::doji(t::constant(30, 5)), {},
       "buy conf=0.65 level=- | UO 0.00 below oversold level 30"},
      {"neutral", t::doji(falling_then({711, 710})), {{"oversold", 1}},
       "hold conf=0.5 level=- | UO=1.39 in neutral zone [1, 70]"},
  });
}

TEST(UltimateOscillatorStrategy, AverageKeysKeepTheirNamesAndShortListsUseEveryEntry) {
  // 5 doji: 4 entries, rising 1 then 1, 1, then falling 2: BP 1, 1, 1, 0; TR 1, 1, 1, 2.
  // period3 3 needs 5 candles; period2 10 uses all 4 entries: 3 / 5.
  const auto candles = t::doji({1, 2, 3, 4, 2});
  EXPECT_EQ(t::metadata_of(UltimateOscillatorStrategy{}, candles, {{"period1", 1}, {"period2", 10}, {"period3", 3}}),
            R"({"avg14":0.6,"avg28":0.5,"avg7":0.0,"overbought":70.0,"oversold":30.0,"price":2.0,"uo":24.285714285714285,"uo_prev":100.0})");
}

}  // namespace
