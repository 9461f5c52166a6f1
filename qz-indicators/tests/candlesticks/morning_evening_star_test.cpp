/*
 * Checks a three-candle reversal strategy: a long body, a small one, then a close back beyond the
 * middle of the first body. Long and small are measured against the average body of the candles
 * before the pattern, so the tables put kBefore in front to fix that average. Either pattern
 * trades without a stop or target, and anything else holds.
 */
#include "qz_indicators/candlesticks.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Two candles of body 0.5 before the pattern: average body 0.5.
const std::vector<Ohlc> kBefore{{100, 100.6, 99.4, 100.5}, {100.5, 101.2, 100.3, 101}};
// The body is 1.5, three times the average of 0.5, and covers 99.5 to 101, so its middle is
// 100.25. kLongGreen covers the same span upwards, which lets both stars share that middle.
const Ohlc kLongRed{101, 101.1, 99.4, 99.5};
const Ohlc kLongGreen{99.5, 101.1, 99.4, 101};

struct Row {
  const char* name;
  std::vector<Ohlc> bars;
  ParamMap params;
  const char* expected;
};

TEST(MorningEveningStarStrategy, Outcomes) {
  // The middle body may be at most body_ratio times the average: 0.2 fails against 0.3 x 0.5 =
  // 0.15 and passes against 0.5 x 0.5 = 0.25. The first body must reach min_bar1_body averages;
  // 3.01 x 0.5 = 1.505 is just above its 1.5. If the five old candles were averaged in, the
  // default would ask for a first body of about 4 and the pattern would vanish. Five candles are
  // the minimum, leaving two to average.
  const Row rows[] = {
      {"morning star", kBefore + std::vector<Ohlc>{kLongRed, {99.5, 99.6, 99.3, 99.45}, {99.45, 100.6, 99.4, 100.5}},
       {}, "buy conf=0.76000 level=- sl=- tp=- | Morning star at 100.50000"},
      {"evening star", kBefore + std::vector<Ohlc>{kLongGreen, {101, 101.2, 100.9, 101.05}, {101.05, 101.1, 99.9, 100}},
       {}, "sell conf=0.76000 level=- sl=- tp=- | Evening star at 100.00000"},
      // The third close must pass the first body's middle, 100.25.
      {"third close at the middle", kBefore + std::vector<Ohlc>{kLongRed, {99.5, 99.6, 99.3, 99.45}, {99.45, 100.6, 99.4, 100.25}},
       {}, "hold conf=0.40000 level=- sl=- tp=- | No morning/evening star pattern"},
      {"a middle body too large", kBefore + std::vector<Ohlc>{kLongRed, {99.5, 99.7, 99.3, 99.7}, {99.45, 100.6, 99.4, 100.5}},
       {}, "hold conf=0.40000 level=- sl=- tp=- | No morning/evening star pattern"},
      {"a larger body ratio admits it", kBefore + std::vector<Ohlc>{kLongRed, {99.5, 99.7, 99.3, 99.7}, {99.45, 100.6, 99.4, 100.5}},
       {{"body_ratio", 0.5}}, "buy conf=0.76000"},
      {"a first body too small", kBefore + std::vector<Ohlc>{kLongRed, {99.5, 99.6, 99.3, 99.45}, {99.45, 100.6, 99.4, 100.5}},
       {{"min_bar1_body", 3.01}}, "hold conf=0.40000"},
      // The average runs over the 17 candles before the pattern only: five
      // older candles of body 10 would lift it to about 2.6.
      {"only the last 20 candles count",
       repeat(5, {100, 111, 89, 110}) + repeat(17, kBefore[0]) +
           std::vector<Ohlc>{kLongRed, {99.5, 99.6, 99.3, 99.45}, {99.45, 100.6, 99.4, 100.5}},
       {}, "buy conf=0.76000 level=- sl=- tp=- | Morning star at 100.50000"},
      {"four candles", kBefore + std::vector<Ohlc>{kLongRed, {99.5, 99.6, 99.3, 99.45}}, {},
       "invalid: Morning/Evening Star requires at least 5 candles, got 4"},
  };
  expect_rows(MorningEveningStarStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(MorningEveningStarStrategy, MetadataDefaultsAndFallbacks) {
  const MorningEveningStarStrategy strategy;
  const Signal s = strategy.analyze(
      bars(kBefore + std::vector<Ohlc>{kLongRed, {99.5, 99.6, 99.3, 99.45}, {99.45, 100.6, 99.4, 100.5}}), {});
  const nlohmann::json& m = *s.metadata;
  EXPECT_EQ(m.size(), 5u) << m.dump();
  // The pattern's own three bodies are left out; with them the average would be 0.72.
  EXPECT_EQ(m.at("avg_body"), 0.5);
  EXPECT_EQ(m.at("bar1_body"), 1.5);
  // Bodies such as 99.5 - 99.45 are not exact in binary, unlike 0.5 and 1.5 above.
  EXPECT_NEAR(m.at("bar2_body").get<double>(), 0.05, 1e-12);
  EXPECT_NEAR(m.at("bar3_body").get<double>(), 1.05, 1e-12);
  EXPECT_EQ(m.at("price"), 100.5);

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"body_ratio", 0.3}, {"min_bar1_body", 1.5}}));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 29)));
}

}  // namespace
