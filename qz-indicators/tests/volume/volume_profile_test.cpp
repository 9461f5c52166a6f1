/*
 * Verifies the volume profile: how volume is sorted into price bins, how the value area grows
 * around the busiest bin, and which signal follows from the close. One shared five-bin profile is
 * the base, and tests copy and alter it to move the close or the volume. Outcome rows check the
 * rendered text, while the value area test reads the levels from the metadata directly.
 */
#include "qz_indicators/volume.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// All four prices are equal, so the typical price is the price itself and the whole volume lands
// in one chosen bin.
Ohlc at(double price, double volume) { return {price, price, price, price, volume}; }

// Range 100 .. 105 in five bins of 1: volumes 1, 2, 5, 2, 1 by bin (105 falls
// into the top bin).
const std::vector<Ohlc> kProfile = {at(100, 1), at(105, 1), at(101.5, 2), at(102.5, 5), at(103.5, 2)};
const ParamMap kFive{{"lookback", 5}, {"num_bins", 5}, {"value_area_pct", 0.6}};

struct Row {
  const char* name;
  std::vector<Ohlc> bars;
  ParamMap params;
  const char* expected;
};

TEST(VolumeProfileStrategy, Outcomes) {
  std::vector<Ohlc> below = kProfile;
  // Close under its own low: typical price 98 lies below the range and counts in bin 0.
  below.back() = {102, 104, 100, 90, 10};
  std::vector<Ohlc> inside = kProfile;
  // A price of 102 sits on a bin edge and counts in the upper bin, which then holds 7 of 11. That
  // covers the 6.6 wanted, so the area is 102 .. 103 and a close equal to its low is inside.
  inside.back() = at(102, 2);
  ParamMap wide = kFive;
  wide["value_area_pct"] = 1.5;
  // For kProfile the target is 0.6 * 11 = 6.6: the 5 in bin 2 fall short, and the 2 from bin 1
  // bring 7, which ends the growth. A share of 1.5 asks for more than the total, so growth ends
  // when the bins run out. One million is the highest accepted num_bins.
  const Row rows[] = {
      {"one candle short", repeat(49, at(1, 1)), {}, "invalid: Volume Profile requires at least 50 candles, got 49"},
      {"lookback 0", repeat(3, at(1, 1)), {{"lookback", 0}}, "invalid: Price range too small for volume profile"},
      {"flat range", repeat(50, at(1, 1)), {}, "invalid: Price range too small for volume profile"},
      {"num_bins 0", kProfile, {{"lookback", 5}, {"num_bins", 0}}, "invalid: num_bins must be > 0"},
      {"num_bins 1e12", kProfile, {{"lookback", 5}, {"num_bins", 1e12}}, "invalid: num_bins must be <= 1000000"},
      // Point of control bin 2; the tie between bins 1 and 3 goes below: value area 101 .. 103.
      {"above the value area", kProfile, kFive,
       "sell conf=0.70000 level=102.50000 sl=- tp=102.50000 | Volume Profile: price 103.50000 above Value Area High "
       "103.00000"},
      {"below the value area", below, kFive,
       "buy conf=0.70000 level=100.50000 sl=- tp=100.50000 | Volume Profile: price 90.00000 below Value Area Low "
       "100.00000"},
      {"inside the value area (the bin of the point of control alone)", inside, kFive,
       "hold conf=0.50000 level=- sl=- tp=- | Volume Profile: price 102.00000 in value area [VA Low 102.00000, VA High "
       "103.00000]"},
      {"a share above 1 takes the whole range", kProfile, wide,
       "hold conf=0.50000 level=- sl=- tp=- | Volume Profile: price 103.50000 in value area [VA Low 100.00000, VA High "
       "105.00000]"},
  };
  expect_rows(VolumeProfileStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(VolumeProfileStrategy, ValueArea) {
  const VolumeProfileStrategy strategy;
  struct Row {
    const char* name;
    std::vector<Ohlc> bars;
    double pct;
    double va_low, va_high, poc;
  };
  // In the second row the target is 0.7 * 11 = 7.7; bin 3 with 3 beats bin 1 with 1, and 5 + 3 = 8
  // is enough. With no volume the target is 0, so one bin suffices. In the last row one bin of
  // five holds exactly the 0.2 asked for, and reaching the target is enough.
  const Row rows[] = {
      {"one bin holds the share", {at(100, 1), at(105, 1), at(102.5, 30), at(101.5, 1), at(103.5, 1)}, 0.7, 102, 103, 102.5},
      {"a larger bin above is taken first", {at(100, 1), at(105, 1), at(102.5, 5), at(101.5, 1), at(103.5, 3)}, 0.7, 102,
       104, 102.5},
      {"no bin above volume 0: point of control bin 0", {at(100, 0), at(105, 0), at(102.5, 0), at(101.5, 0), at(103.5, 0)},
       0.7, 100, 101, 100.5},
      {"equal volumes: lowest bin is the point of control", {at(100, 1), at(105, 1), at(102.5, 1), at(101.5, 1), at(103.5, 1)},
       0.2, 100, 101, 100.5},
  };
  for (const auto& row : rows) {
    const Signal s = strategy.analyze(bars(row.bars), {{"lookback", 5}, {"num_bins", 5}, {"value_area_pct", row.pct}});
    ASSERT_TRUE(s.valid) << row.name;
    const auto& m = *s.metadata;
    // Exact equality works because the bins are 1 wide, so their edges and midpoints have exact
    // binary values.
    EXPECT_EQ(m["va_low"], row.va_low) << row.name << ": " << m.dump();
    EXPECT_EQ(m["va_high"], row.va_high) << row.name << ": " << m.dump();
    EXPECT_EQ(m["poc"], row.poc) << row.name << ": " << m.dump();
  }
}

TEST(VolumeProfileStrategy, MetadataDefaultsAndFallbacks) {
  const VolumeProfileStrategy strategy;
  const Signal s = strategy.analyze(bars(kProfile), kFive);
  EXPECT_EQ(*s.metadata, (nlohmann::json{{"poc", 102.5}, {"va_high", 103.0}, {"va_low", 101.0}, {"range_high", 105.0},
                                         {"range_low", 100.0}, {"price", 103.5}}));
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 50}, {"num_bins", 20}, {"value_area_pct", 0.7}}));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(60, 12)));
}

}  // namespace
