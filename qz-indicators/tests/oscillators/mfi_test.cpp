/*
 * Checks the money flow index, which weighs each typical price by volume and adds it to the
 * positive or negative flow by its direction from the bar before. The rows cover the order in
 * which a volume is chosen (tick volume, then volume, then 1), both signal levels and extreme
 * periods. The metadata test pins the two flows behind the index.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

std::vector<qz::core::Candle> with_volumes(std::vector<qz::core::Candle> candles, std::vector<std::optional<double>> tick,
                                           std::vector<std::optional<double>> volume) {
  // Both lists are indexed by candle, so each needs at least as many entries as there are candles.
  // The candles come in by value, which leaves the caller's series unchanged for the next row.
  for (std::size_t i = 0; i < candles.size(); ++i) {
    candles[i].tick_volume = tick[i];
    candles[i].volume = volume[i];
  }
  return candles;
}

TEST(MfiStrategy, Outcomes) {
  // Period 2 needs three candles, because the first only gives the price to compare with; its
  // volume of 5 in the rows below enters no flow.
  const ParamMap p2{{"period", 2}};
  // TP 10 -> 12 (flow 12 x v1) -> 11 (flow 11 x v2)
  const auto up_down = t::doji({10, 12, 11});
  // Without negative flow the index is 100 rather than a division by zero, so even unchanged
  // prices sell. A period too large for the integer type saturates and is then rejected as too few
  // candles.
  t::expect_cases(MfiStrategy{}, {
      {"15 rising candles without volume", t::doji(t::line(15, 1, 1)), {},
       "sell conf=0.72 level=- | MFI 100.0 above overbought level 80"},
      // volumes 1: 100 - 100 / (12 / 11 + 1) = 52.17
      {"neutral, no volume counts 1", up_down, p2, "hold conf=0.5 level=- | MFI 52.2 in neutral zone [20, 80]"},
      // tick volume 1 then 9 wins over volume: 12 / 99 -> 10.81
      {"tick volume first", with_volumes(up_down, {5, 1, 9}, {1000, 1000, 1000}), p2,
       "buy conf=0.72 level=- | MFI 10.8 below oversold level 20"},
      {"volume when no tick volume", with_volumes(up_down, {std::nullopt, std::nullopt, std::nullopt}, {5, 1, 9}), p2,
       "buy conf=0.72 level=- | MFI 10.8 below oversold level 20"},
      {"equal typical prices add to neither", t::doji({10, 10, 10}), p2,
       "sell conf=0.72 level=- | MFI 100.0 above overbought level 80"},
      {"falling: MFI 0", t::doji({10, 9, 8}), p2, "buy conf=0.72 level=- | MFI 0.0 below oversold level 20"},
      {"period 0: MFI 100", t::doji({10, 9}), {{"period", 0}}, "sell conf=0.72 level=- | MFI 100.0 above overbought level 80"},
      {"period 1e20: too few candles", t::doji({10, 9}), {{"period", 1e20}},
       "invalid: Need at least 18446744073709551615 candles, got 2"},
  });
}

TEST(MfiStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(MfiStrategy{}, t::doji({10, 12, 11}), {{"period", 2}}),
            R"({"mfi":52.17391304347826,"negative_flow":11.0,"overbought":80.0,"oversold":20.0,"positive_flow":12.0,"price":11.0})");
}

}  // namespace
