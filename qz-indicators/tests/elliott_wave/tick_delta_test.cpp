/*
 * Checks the delta estimated from candles and tick volume, and the absorption mark put on bars of
 * unusual volume. Most cases share twenty identical bars and vary the twenty-first, so the average
 * is known before the bar under test arrives. Results are squeezed into one digit per bar, which
 * lets a single string show both the warm-up and the verdict.
 */
#include "qz_indicators/elliott_wave/tick_delta.hpp"

#include "elliott_wave/elliott_flow_rows.hpp"

#include <gtest/gtest.h>

namespace qz::indicators {
namespace {

using namespace testing;

// Twenty bars [100, 101, 99, 100.5] of tick volume 100, then the last bar.
std::vector<core::Candle> twenty_and(Ohlc last, std::optional<double> volume) {
  std::vector<core::Candle> out;
  for (std::size_t i = 0; i < 20; ++i) out.push_back(with_tick_volume(at(i, {100, 101, 99, 100.5}), 100));
  out.push_back(with_tick_volume(at(20, last), volume));
  return out;
}

// In these strings 3 is a bar without an entry, 2 an entry without absorption, 1 bullish and 0
// bearish absorption.
std::string classes(const std::vector<std::optional<DeltaPoint>>& entries) {
  std::string out;
  for (const auto& e : entries) out += std::to_string(absorption_class(e));
  return out;
}

TEST(TickDeltaEntries, AverageWarmUpAbsorptionAndMissingVolume) {
  const auto doji = tick_delta_entries(twenty_and({100, 101, 99, 100}, 300), 20);
  ASSERT_EQ(doji.size(), 21u);
  EXPECT_EQ(classes(doji), "333333333333333333320");
  ASSERT_TRUE(doji[19]);
  // The body of 0.5 over the range of 2 gives 0.25, times volume 100 is 25. Bar 19 is the first
  // with an average, the mean of twenty volumes.
  EXPECT_EQ(*doji[19], (DeltaPoint{.normalized = 0.25, .raw_delta = 25, .ema_volume = 100}));
  ASSERT_TRUE(doji[20]);
  EXPECT_EQ(doji[20]->normalized, 0.0);
  EXPECT_EQ(doji[20]->raw_delta, 0.0);
  // One smoothing step with weight 2 / 21: 100 + 200 x 2 / 21 = 119.05. Volume 300 exceeds 1.5
  // times that, and a delta of zero is marked bearish.
  EXPECT_DOUBLE_EQ(doji[20]->ema_volume, 119.04761904761905);
  EXPECT_EQ(doji[20]->absorption, Absorption::Bearish);

  struct Row {
    const char* name;
    Ohlc last;
    std::optional<double> volume;
    std::size_t period;
    // The average includes the bar itself: 150 lifts it to 104.76, so 157.1 would be needed for
    // absorption, and 40 lowers it to 94.29, whose half, 47.1, is still above 40.
    std::string expected;
  } rows[] = {
      {"up bar with 1.5 x volume is bullish", {100, 101, 99, 100.8}, 300, 20, "333333333333333333321"},
      {"volume below half the average", {100, 101, 99, 100}, 40, 20, "333333333333333333323"},
      {"no tick volume", {100, 101, 99, 100}, std::nullopt, 20, "333333333333333333323"},
      {"zero tick volume", {100, 101, 99, 100}, 0, 20, "333333333333333333323"},
      {"below 1.5 x the average: no absorption", {100, 101, 99, 100}, 150, 20, "333333333333333333322"},
      {"a period longer than the list", {100, 101, 99, 100}, 300, 22, "333333333333333333333"},
      // The mean of 21 volumes is 109.5, so 300 is absorption.
      {"a period of 21 reaches the last bar only", {100, 101, 99, 100}, 300, 21, "333333333333333333330"},
      // p = 2 averages 100 then 100 + 2/3 x 200 = 233, so 300 is not 1.5 times it.
      {"period 0 acts as 2", {100, 101, 99, 100}, 300, 0, "322222222222222222222"},
      {"period 1 acts as 2", {100, 101, 99, 100}, 300, 1, "322222222222222222222"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(classes(tick_delta_entries(twenty_and(row.last, row.volume), row.period)), row.expected) << row.name;
  }
}

// High equals low here, so the range cannot be a divisor. The delta becomes 0, and the bar keeps
// its entry and is still judged for absorption by its volume.
TEST(TickDeltaEntries, AZeroRangeBarIsMeasuredNotDividedByZero) {
  auto candles = twenty_and({100, 100, 100, 100}, 300);
  const auto entries = tick_delta_entries(candles, 20);
  ASSERT_TRUE(entries[20]);
  EXPECT_EQ(entries[20]->normalized, 0.0);
  EXPECT_EQ(absorption_class(entries[20]), 0);
  EXPECT_TRUE(tick_delta_entries({}, 20).empty());
}

}  // namespace
}  // namespace qz::indicators
