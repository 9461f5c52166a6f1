/*
 * Checks where the higher-timeframe zones come from: complete price, direction and wave keys in
 * the parameter map are taken as they are, and otherwise the zones are counted from the candles
 * after resampling them to hourly bars. The helpers build such a map and one-minute candles,
 * either a run of a few hours that is too short for a count or a 48-hour impulse. A switch in the
 * map turns both sources off.
 */
#include "qz_indicators/elliott_wave/htf_zones.hpp"

#include "qz_indicators/elliott_wave/impulse_counter.hpp"
#include "qz_indicators/resample.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace qz::indicators::testing::inline htf_zone_rows {

// The six price keys (2000 .. 2050) and the direction and wave given.
core::ParamMap zone_keys(std::optional<double> direction, std::optional<double> wave) {
  core::ParamMap params;
  for (int i = 0; i < 6; ++i) params["htf_w" + std::to_string(i) + "_price"] = 2000 + 10 * i;
  // An empty argument leaves its key out altogether, which makes the map incomplete.
  if (direction) params["htf_direction"] = *direction;
  if (wave) params["htf_current_wave"] = *wave;
  return params;
}

// One-minute bars along straight runs between (hour, price) waypoints.
std::vector<core::Candle> minute_bars(const std::vector<std::pair<int, double>>& waypoints) {
  std::vector<core::Candle> out;
  for (std::size_t k = 1; k < waypoints.size(); ++k) {
    const auto [h0, p0] = waypoints[k - 1];
    const auto [h1, p1] = waypoints[k];
    // The end minute is left out because the next run starts on it, so no bar appears twice and
    // the last waypoint's own price is never reached. On the run from (0, 2000) to (8, 2040),
    // minute 240 gives 2000 + 40 x 240 / 480 = 2020.
    for (int m = h0 * 60; m < h1 * 60; ++m) {
      const double mid = p0 + (p1 - p0) * (m - h0 * 60) / ((h1 - h0) * 60.0);
      out.push_back(core::Candle{.time = std::chrono::sys_seconds{std::chrono::minutes{m}},
                                 .open = mid,
                                 .high = mid + 0.5,
                                 .low = mid - 0.5,
                                 .close = mid,
                                 .tick_volume = std::nullopt,
                                 .volume = std::nullopt});
    }
  }
  return out;
}

std::vector<core::Candle> minute_bars(int hours) { return minute_bars({{0, 2000}, {hours, 2001}}); }

// A rising five-wave run over 48 hourly bars.
std::vector<core::Candle> hourly_impulse() {
  // Wave 4 ends at 2070, above the wave 1 top at 2040, and wave 3 is the longest at 80, so the run
  // obeys the impulse rules. The last leg to 2105 moves the price off W5.
  return minute_bars({{0, 2000}, {8, 2040}, {14, 2020}, {26, 2100}, {32, 2070}, {42, 2120}, {48, 2105}});
}

}  // namespace qz::indicators::testing::inline htf_zone_rows

namespace qz::indicators::testing {
namespace {

TEST(HtfZones, FromTheMap) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double direction, wave;
    WaveDirection expected_direction;
    ElliottLabel expected_wave;
  };
  // Both numbers lose their fraction toward zero: -0.7 becomes 0 and is Bullish, 7.9 becomes 7 and
  // is WB, -0.5 is W0. A direction of 1, -1 or NaN is Bearish, and a wave of -1, 11 or NaN falls
  // back to WX.
  const Row rows[] = {
      {0, 5, WaveDirection::Bullish, ElliottLabel::W5},     {0.5, 0, WaveDirection::Bullish, ElliottLabel::W0},
      {-0.7, 8, WaveDirection::Bullish, ElliottLabel::WC},  {1, 7.9, WaveDirection::Bearish, ElliottLabel::WB},
      {-1, 11, WaveDirection::Bearish, ElliottLabel::WX},   {0, -1, WaveDirection::Bullish, ElliottLabel::WX},
      {0, -0.5, WaveDirection::Bullish, ElliottLabel::W0},  {kNaN, kNaN, WaveDirection::Bearish, ElliottLabel::WX},
  };
  const auto few_hours = minute_bars(3);
  for (const auto& row : rows) {
    const auto zones = htf_zones(few_hours, zone_keys(row.direction, row.wave));
    ASSERT_TRUE(zones) << row.direction << " " << row.wave;
    EXPECT_EQ(zones->direction, row.expected_direction) << row.direction;
    EXPECT_EQ(zones->current_wave, row.expected_wave) << row.wave;
    EXPECT_EQ(zones->prices, (std::array<double, 6>{2000, 2010, 2020, 2030, 2040, 2050}));
  }
}

TEST(HtfZones, NoneOrFromCandles) {
  const auto few_hours = minute_bars(3);
  auto switched_off = zone_keys(0, 5);
  switched_off["s20_use_htf_zones"] = 0;
  auto w3_missing = zone_keys(0, 5);
  w3_missing.erase("htf_w3_price");
  EXPECT_FALSE(htf_zones(few_hours, switched_off));
  EXPECT_FALSE(htf_zones(few_hours, zone_keys(0, std::nullopt)));  // the map is ignored, too few hours
  EXPECT_FALSE(htf_zones(few_hours, zone_keys(std::nullopt, 5)));
  EXPECT_FALSE(htf_zones(few_hours, w3_missing));
  EXPECT_FALSE(htf_zones(few_hours, {}));

  const auto long_run = hourly_impulse();
  // Repeats the fallback by hand; the 60 minutes, lookback 30 and threshold 0.005 must match what
  // htf_zones uses or the points differ.
  const auto hourly = resample_candles(long_run, 60);
  const auto count = count_impulse(hourly, hourly.size(), 30, 0.005);
  const auto zones = htf_zones(long_run, zone_keys(0, std::nullopt));
  ASSERT_TRUE(count);
  ASSERT_TRUE(zones);
  EXPECT_EQ(zones->current_wave, count->current_wave);
  EXPECT_EQ(zones->direction, count->impulse->direction);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(zones->prices[i], count->impulse->points[i].price) << i;
  // 0.5 is cut to 0 and so switches the zones off, even though these candles gave zones just
  // above.
  auto off = core::ParamMap{{"s20_use_htf_zones", 0.5}};
  EXPECT_FALSE(htf_zones(long_run, off));
}

}  // namespace
}  // namespace qz::indicators::testing
