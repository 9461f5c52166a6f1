/*
 * Exercises the small helpers that the wave setups share: hold signals, sums over series with
 * gaps, the search for a Fibonacci level near a price, leg projections, the guarded impulse count
 * and the diagonal test. They are free functions without common state, so the tests are
 * independent and mostly run tables of inputs and answers. One helper changes its argument: the
 * level search advances the span it is given, which matters to callers that search again.
 */
#include "qz_indicators/elliott_wave/setup_utils.hpp"

#include "elliott_wave/elliott_rows.hpp"

#include "qz_indicators/elliott_wave/fib_rules.hpp"
#include "qz_indicators/elliott_wave/impulse_counter.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// The third argument is how many candles count, not an index: 2 takes the close of the second
// candle, 1.75, and 1 that of the first, 1.5. With 0 there is no close to read and the price is
// 0.0. The whole JSON text is compared, so an extra field would fail too.
TEST(SetupHold, EveryCode) {
  const auto candles = t::ohlc({{1, 2, 0.5, 1.5}, {1.5, 2, 1, 1.75}});
  struct Row {
    HoldSetup setup;
    const char* code;
  };
  for (const Row row : {Row{HoldSetup::S9, "S9"}, Row{HoldSetup::S11, "S11"}, Row{HoldSetup::S12, "S12"},
                        Row{HoldSetup::S15, "S15"}, Row{HoldSetup::S17, "S17"}}) {
    EXPECT_EQ(setup_hold(row.setup, candles, 2, "why").to_json_text(),
              fmt::format(R"({{"action":"hold","price":1.75,"reason":"why","confidence":0.4,"setup":"{}"}})", row.code));
    EXPECT_EQ(setup_hold(row.setup, candles, 1, "why").price, 1.5) << row.code << ": n counts the candles";
    EXPECT_EQ(setup_hold(row.setup, candles, 0, "why").to_json_text(),
              fmt::format(R"({{"action":"hold","price":0.0,"reason":"why","confidence":0.4,"setup":"{}"}})", row.code));
  }
}

// Both ends of the range are included and the end may lie past the series: 0 to 4 over three
// entries adds 1.0 and 3.0 and counts 2. Absent values are neither added nor counted. The third
// field marks a range as used up, which gives zero whatever its bounds.
TEST(SumPresentInRange, Table) {
  const std::vector<std::optional<double>> series{1.0, std::nullopt, 3.0};
  struct Row {
    const char* name;
    IndexRange range;
    PresentSum expected;
  };
  const Row rows[] = {
      {"0 ..= 4 over three entries", {0, 4}, {2, 4.0}},
      {"one index", {2, 2}, {1, 3.0}},
      {"an absent value only", {1, 1}, {0, 0.0}},
      {"exhausted", {0, 4, true}, {0, 0.0}},
      {"start after end", {2, 1}, {0, 0.0}},
      {"entirely beyond the series", {5, 9}, {0, 0.0}},
  };
  for (const auto& row : rows) {
    const auto got = sum_present_in_range(row.range, series);
    EXPECT_EQ(got, row.expected) << row.name << ": " << got.count << " " << got.sum;
  }
  EXPECT_EQ(sum_present_in_range({0, 3}, {}), (PresentSum{0, 0.0}));
}

// Two tolerances apply. The ratio may lie 0.01 outside the pocket, so 0.49 passes for a lower
// bound of 0.5 and 0.48 does not; the price may be up to tol away, the limit included.
TEST(LevelInPocket, Table) {
  struct Row {
    const char* name;
    WaveFibLevel level;
    double tol;
    bool expected;
  };
  const Row rows[] = {
      {"ratio 0.49 within tol", {"49%", 100, 0.49}, 1, true},
      {"ratio 0.48", {"48%", 100, 0.48}, 1, false},
      {"ratio 0.796 above hi by 0.01", {"79.6%", 100, 0.796}, 1, true},
      {"price exactly tol away", {"61.8%", 101, 0.618}, 1, true},
      {"price beyond tol", {"61.8%", 101.5, 0.618}, 1, false},
  };
  for (const auto& row : rows) {
    std::vector<WaveFibLevel> one{row.level};
    // Has to be a named span, since the call moves its start forward.
    std::span<const WaveFibLevel> levels(one);
    EXPECT_EQ(level_in_pocket(levels, 0.5, 0.786, 100, row.tol), row.expected) << row.name;
  }
  // The levels are consumed up to the match; the caller goes on from there.
  const auto ladder = fib_retracements(100, 110);  // 107.64, 106.18, 105, 103.82, ...
  std::span<const WaveFibLevel> rest(ladder);
  // 38.2% is in the pocket, but its price 106.18 is 0.68 away, more than 0.6. The next level, 50%
  // at 105, is 0.5 away and matches, so the span now starts at 61.8%.
  EXPECT_TRUE(level_in_pocket(rest, 0.382, 0.618, 105.5, 0.6));  // 50.0% at 105
  EXPECT_EQ(rest.size(), 4u);
  EXPECT_EQ(rest.front().label, "61.8%");
  // 61.8% at 103.82 is 1.68 away and the rest lie outside the pocket, so the search fails and uses
  // up the span.
  EXPECT_FALSE(level_in_pocket(rest, 0.382, 0.618, 105.5, 0.6));
  EXPECT_TRUE(rest.empty());
}

TEST(LegExtension, Table) {
  // The flag picks the leg that is projected by 1.618: false takes the first, 110 - 100 = 10, true
  // the third, 120 - 104 = 16. The last argument is the price it starts from, so 105 gives 121.18
  // upwards and 88.82 downwards.
  const auto pivots = t::impulse({100, 110, 104, 120, 115, 126}, {0, 10, 16, 38, 43, 54}).points;
  EXPECT_EQ(leg_extension_up(pivots, false, 105), 105 + 1.618 * 10);
  EXPECT_NEAR(leg_extension_up(pivots, false, 105), 121.18, 1e-12);
  EXPECT_NEAR(leg_extension_down(pivots, false, 105), 88.82, 1e-12);
  EXPECT_NEAR(leg_extension_up(pivots, true, 115), 115 + 1.618 * 16, 1e-12);
  EXPECT_NEAR(leg_extension_down(pivots, true, 115), 115 - 1.618 * 16, 1e-12);
}

TEST(CountValidImpulse, Table) {
  // Flat candles at the swing prices: threshold 0 makes every bar a pivot.
  std::vector<qz::core::Candle> swings;
  for (double p : {100, 110, 104, 120, 115, 126, 122, 121}) swings.push_back(t::flat(swings.size(), p));
  // Shows that the refusal on the next line comes from the minimum of 8 candles, not from a lack
  // of waves.
  ASSERT_TRUE(count_impulse(swings, 7, 10, 0.0).has_value()) << "the counter would find one at 7";
  EXPECT_FALSE(count_valid_impulse(swings, 7, 10, 0.0).has_value()) << "below 8 candles the counter is not run";
  const auto found = count_valid_impulse(swings, 8, 10, 0.0);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->impulse, count_impulse(swings, 8, 10, 0.0)->impulse);
  // The two candles after the top at 126 fall to 122 and 121, so the count has moved on to wave A.
  EXPECT_EQ(found->current_wave, ElliottLabel::WA);

  const auto f4 = t::f4();
  const auto on_f4 = count_valid_impulse(f4, 55, 10, 0.03);
  ASSERT_TRUE(on_f4.has_value());
  EXPECT_EQ(on_f4->current_wave, ElliottLabel::W5);
  EXPECT_EQ(on_f4->completion_pct, 1.0);
  EXPECT_FALSE(count_valid_impulse(f4, 59, 4, 0.03).has_value()) << "no count";
}

TEST(IsDiagonalShape, Table) {
  struct Row {
    const char* name;
    std::array<double, 6> prices;
    WaveDirection direction;
    bool expected;
  };
  // In these rows W4 must reach W1, and touching is enough. Overlap alone does not do: waves of
  // 10, 8 and 3 fail, since 3 is below 0.618 x 8 = 4.944 and wave 3 is shorter than wave 1. A
  // fifth wave of 6 passes. So do waves of 10, 16 and 1, because wave 3 is at least as long as
  // wave 1.
  const Row rows[] = {
      {"overlap, 8 < 16.18, 3 > 4.944 false, 8 >= 10 false", {100, 110, 104, 112, 108, 111}, WaveDirection::Bullish,
       false},
      {"wave 5 of 6 > 4.944", {100, 110, 104, 112, 108, 114}, WaveDirection::Bullish, true},
      {"no overlap: W4 above W1", {100, 110, 104, 130, 111, 140}, WaveDirection::Bullish, false},
      {"W4 equal to W1 overlaps", {100, 110, 104, 120, 110, 111}, WaveDirection::Bullish, true},
      {"bearish overlap, long wave 3", {200, 190, 195, 170, 192, 191}, WaveDirection::Bearish, true},
      {"bearish without overlap", {200, 190, 195, 170, 185, 160}, WaveDirection::Bearish, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_diagonal_shape(t::impulse(row.prices, {0, 1, 2, 3, 4, 5}, row.direction)), row.expected) << row.name;
  }
}

}  // namespace
