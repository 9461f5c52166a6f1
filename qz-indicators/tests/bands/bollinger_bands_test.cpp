/*
 * Checks the two Bollinger strategies against tables of closes, parameters and expected signal
 * text, then against exact metadata and default parameters. The inputs are mostly two closes with
 * period 2, so that mean and deviation come out as whole numbers and each band edge can be hit
 * exactly.
 */
#include "qz_indicators/bands.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Shared by both tables. Closes run from oldest to newest, so the last one is the price tested;
// parameters left out fall back to the defaults, which is why rows with {} need 20 candles. The
// expected text may stop partway through the reason, as the row ending in "(squeeze" does.
struct Row {
  const char* name;
  std::vector<double> closes;
  ParamMap params;
  const char* expected;
};

TEST(BollingerBandsStrategy, Outcomes) {
  // Touching a band is enough for a signal here, and the lower band is tested first: twenty equal
  // closes put both bands on the price and give a buy. Period 0 passes the length check with one
  // candle and is refused only when the average is computed.
  const Row rows[] = {
      {"one candle short", std::vector<double>(19, 1), {}, "invalid: Bollinger Bands requires at least 20 candles, got 19"},
      {"period 0", {1}, {{"period", 0}}, "invalid: Could not compute SMA for Bollinger Bands"},
      {"no deviation: the close touches the lower band", std::vector<double>(20, 1), {},
       "buy conf=- level=- sl=- tp=- | Price 1.00000 at or below lower band 1.00000 (squeeze potential)"},
      // 12, 10: middle 11, deviation 1.
      {"at the upper band", {10, 12}, {{"period", 2}, {"std_dev_multiplier", 1}},
       "sell conf=- level=- sl=- tp=- | Price 12.00000 at or above upper band 12.00000 (overbought)"},
      {"within", {10, 12}, {{"period", 2}, {"std_dev_multiplier", 1.5}},
       "hold conf=- level=- sl=- tp=- | Price 12.00000 within bands (lower: 9.50000, upper: 12.50000)"},
  };
  expect_rows(BollingerBandsStrategy{}, rows, [](const Row& r) { return doji(r.closes); });
}

TEST(BbPercentBStrategy, Outcomes) {
  // Unlike the table above, a close exactly on a band holds. For closes 12, 10 and multiplier 0.5
  // the bands are 10.5 and 11.5, so %B is (10 - 10.5) / 1 = -0.5. Bandwidth is in percent of the
  // middle: bands 10 and 12 around 11 give 18.18. The doubled percent sign is part of the expected
  // reasons, not an escape.
  const Row rows[] = {
      {"one candle short", std::vector<double>(19, 1), {}, "invalid: BB %%B requires at least 20 candles, got 19"},
      {"period 0", {1}, {{"period", 0}}, "invalid: Could not compute SMA for BB %B"},
      {"%B exactly 0 holds", {12, 10}, {{"period", 2}, {"std_dev_multiplier", 1}},
       "hold conf=0.50000 level=0.00000 sl=- tp=- | BB %%B 0.000, bandwidth 18.18 — within bands"},
      {"below the lower band", {12, 10}, {{"period", 2}, {"std_dev_multiplier", 0.5}},
       "buy conf=0.74000 level=-0.50000 sl=- tp=- | BB %%B -0.500 below lower band (oversold)"},
      {"above the upper band", {10, 12}, {{"period", 2}, {"std_dev_multiplier", 0.5}},
       "sell conf=0.74000 level=1.50000 sl=- tp=- | BB %%B 1.500 above upper band (overbought)"},
      {"%B exactly 1 holds", {10, 12}, {{"period", 2}, {"std_dev_multiplier", 1}},
       "hold conf=0.50000 level=1.00000 sl=- tp=- | BB %%B 1.000, bandwidth 18.18 — within bands"},
      {"a narrow band is a squeeze", {99, 101}, {{"period", 2}, {"std_dev_multiplier", 1}},
       "hold conf=0.50000 level=1.00000 sl=- tp=- | BB %%B 1.000, bandwidth 2.00 (squeeze — breakout pending)"},
      {"bandwidth equal to the threshold is no squeeze", {99, 101}, {{"period", 2}},
       "hold conf=0.50000 level=0.75000 sl=- tp=- | BB %%B 0.750, bandwidth 4.00 — within bands"},
      {"no deviation: %B one half", std::vector<double>(20, 1), {},
       "hold conf=0.50000 level=0.50000 sl=- tp=- | BB %%B 0.500, bandwidth 0.00 (squeeze"},
  };
  expect_rows(BbPercentBStrategy{}, rows, [](const Row& r) { return doji(r.closes); });
}

TEST(BollingerStrategies, Metadata) {
  // Mean 100 and deviation 1, so the default multiplier of 2 gives bands 98 and 102, and %B is
  // (101 - 98) / 4 = 0.75.
  const auto candles = doji({99, 101});
  const Signal bb = BollingerBandsStrategy{}.analyze(candles, {{"period", 2}});
  EXPECT_EQ(*bb.metadata, (nlohmann::json{{"upper", 102.0}, {"middle", 100.0}, {"lower", 98.0}, {"bandwidth", 4.0},
                                          {"std_dev", 1.0}, {"period", 2}, {"multiplier", 2.0}}));
  // The JSON comparison above treats 2 and 2.0 as equal, so the integer type needs its own check.
  EXPECT_TRUE(bb.metadata->at("period").is_number_integer());
  const Signal pb = BbPercentBStrategy{}.analyze(candles, {{"period", 2}});
  EXPECT_EQ(*pb.metadata, (nlohmann::json{{"percent_b", 0.75}, {"bandwidth", 4.0}, {"upper", 102.0}, {"middle", 100.0},
                                          {"lower", 98.0}, {"is_squeeze", false}, {"price", 101.0}}));
  // A middle of 0 gives bandwidth 0.
  EXPECT_EQ(BollingerBandsStrategy{}.analyze(doji({-1, 1}), {{"period", 2}}).metadata->at("bandwidth"), 0.0);
}

TEST(BollingerStrategies, DefaultsAndFallbacks) {
  EXPECT_EQ(BollingerBandsStrategy{}.default_params(), (ParamMap{{"period", 20}, {"std_dev_multiplier", 2}}));
  EXPECT_EQ(BbPercentBStrategy{}.default_params(),
            (ParamMap{{"period", 20}, {"std_dev_multiplier", 2}, {"squeeze_threshold", 4}}));
  // Thirty candles are more than the 20 that the default period needs, so the strategies get past
  // their length check.
  const auto walk = from_closes(random_walk(30, 4));
  expect_fallbacks_are_defaults(BollingerBandsStrategy{}, walk);
  expect_fallbacks_are_defaults(BbPercentBStrategy{}, walk);
}

}  // namespace
