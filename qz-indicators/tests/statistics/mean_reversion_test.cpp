/*
 * Checks two strategies that trade against a close lying far from its moving average, measured in
 * standard deviations. Both run over the same small series, whose z-score is exactly 2 in size, so
 * the tables can test the threshold itself rather than values near it. They differ in error texts,
 * confidence and the level they report. A last test compares their metadata, defaults and
 * fallbacks.
 */
#include "qz_indicators/statistics.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Shared by the outcome tables of both strategies, which take the same kind of input and differ in
// their parameter names and expected texts.
struct Row {
  const char* name;
  std::vector<double> closes;
  ParamMap params;
  const char* expected;
};

// Period 5 over 10, 10, 10, 10, 5: mean 9, deviation 2, z exactly -2.
const std::vector<double> kDip = {10, 10, 10, 10, 5};
// The mirror image of the dip: mean 55 / 5 = 11, variance (4 x 1 + 16) / 5 = 4, deviation 2 and z
// = (15 - 11) / 2 = 2. The variance divides by the full count; dividing by 4 would give a z of
// about 1.79 and no trade.
const std::vector<double> kSpike = {10, 10, 10, 10, 15};

TEST(MeanReversionStrategy, Outcomes) {
  // The threshold is inclusive, so z = -2 buys at an entry of 2 and holds at 2.0000001. The target
  // is the mean and the stop lies one deviation beyond the price: 5 - 2 = 3, or 15 + 2 = 17. A
  // period of 5.9 reads as 5, which leaves the leading 1000 out. Equal closes have deviation 0 and
  // must give z 0 instead of dividing by it.
  const Row rows[] = {
      {"one candle short", std::vector<double>(19, 1), {}, "invalid: Need at least 20 candles, got 19"},
      {"period 0", {1}, {{"period", 0}}, "invalid: Not enough data for SMA calculation"},
      {"z exactly -entry buys", kDip, {{"period", 5}},
       "buy conf=0.73000 level=- sl=3.00000 tp=9.00000 | Mean reversion buy: z-score -2.00 below -2.0 (price 5.00000, "
       "mean 9.00000)"},
      {"just inside the threshold holds", kDip, {{"period", 5}, {"entry_threshold", 2.0000001}},
       "hold conf=0.50000 level=- sl=- tp=- | Z-score -2.00 within thresholds (mean 9.00000)"},
      {"z exactly +entry sells", kSpike, {{"period", 5}},
       "sell conf=0.73000 level=- sl=17.00000 tp=11.00000 | Mean reversion sell: z-score 2.00 above 2.0 (price "
       "15.00000, mean 11.00000)"},
      {"no deviation: z 0", std::vector<double>(20, 3), {},
       "hold conf=0.50000 level=- sl=- tp=- | Z-score 0.00 within thresholds (mean 3.00000)"},
      {"only the last period closes count", {1000, 10, 10, 10, 10, 5}, {{"period", 5.9}}, "buy conf=0.73000"},
  };
  expect_rows(MeanReversionStrategy{}, rows, [](const Row& r) { return doji(r.closes); });
}

TEST(ZScoreMeanReversionStrategy, Outcomes) {
  // Here the level carries the z-score, not a price, and a hold reports it too. A negative period
  // reads as 0; one candle then passes the count check and the missing average is what gets
  // reported.
  const Row rows[] = {
      {"one candle short", std::vector<double>(19, 1), {}, "invalid: Z-Score requires at least 20 candles, got 19"},
      {"period 0", {1}, {{"period", -1}}, "invalid: Could not compute SMA"},
      {"z exactly -entry buys", kDip, {{"period", 5}},
       "buy conf=0.74000 level=-2.00000 sl=3.00000 tp=9.00000 | Z-Score -2.00 <= -2.0 (oversold)"},
      {"z exactly +entry sells", kSpike, {{"period", 5}},
       "sell conf=0.74000 level=2.00000 sl=17.00000 tp=11.00000 | Z-Score 2.00 >= 2.0 (overbought)"},
      {"hold keeps the level", kDip, {{"period", 5}, {"entry_z", 2.5}},
       "hold conf=0.50000 level=-2.00000 sl=- tp=- | Z-Score -2.00 — within normal range"},
      {"no deviation: z 0", std::vector<double>(20, 3), {},
       "hold conf=0.50000 level=0.00000 sl=- tp=- | Z-Score 0.00 — within normal range"},
  };
  expect_rows(ZScoreMeanReversionStrategy{}, rows, [](const Row& r) { return doji(r.closes); });
}

TEST(MeanReversionStrategies, MetadataDefaultsAndFallbacks) {
  const auto candles = doji(kDip);
  const Signal mr = MeanReversionStrategy{}.analyze(candles, {{"period", 5}});
  // Mean, deviation and z-score are whole numbers here, so exact comparison works. The two
  // strategies share four keys and differ in the name of the threshold, entry_threshold or
  // entry_z.
  EXPECT_EQ(*mr.metadata, (nlohmann::json{{"mean", 9.0}, {"std_dev", 2.0}, {"z_score", -2.0}, {"price", 5.0},
                                          {"entry_threshold", 2.0}}));
  const Signal z = ZScoreMeanReversionStrategy{}.analyze(candles, {{"period", 5}});
  EXPECT_EQ(*z.metadata,
            (nlohmann::json{{"mean", 9.0}, {"std_dev", 2.0}, {"z_score", -2.0}, {"price", 5.0}, {"entry_z", 2.0}}));

  EXPECT_EQ(MeanReversionStrategy{}.default_params(),
            (ParamMap{{"period", 20}, {"entry_threshold", 2}, {"exit_threshold", 0.5}}));
  EXPECT_EQ(ZScoreMeanReversionStrategy{}.default_params(), (ParamMap{{"period", 20}, {"entry_z", 2}, {"exit_z", 0.5}}));
  // 40 closes cover the default period of 20 of both strategies.
  const auto walk = from_closes(random_walk(40, 3));
  expect_fallbacks_are_defaults(MeanReversionStrategy{}, walk);
  expect_fallbacks_are_defaults(ZScoreMeanReversionStrategy{}, walk);
}

}  // namespace
