// The chart levels of the gold analysis: the one-hour wave view, round
// numbers and session ranges, and the re-indexing of one-hour wave points.

#include "kavrix_desktop/commands/gold_levels.hpp"

#include "qz_indicators/resample.hpp"
#include "recording_strategies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavrix::desktop::gold_levels_test {
namespace {

using nlohmann::json;
using qz::core::Candle;
using qz::core::SignalAction;
using testing::answer_signal;
using testing::hold_with_chart;
using testing::minute_bars;
using testing::RecordingRegistry;

constexpr std::int64_t kDay = 1704153600;  // 2024-01-02 00:00:00 UTC

// Days, hours and minutes simply add up, so day -1 is the day before: at(21, 0, -1) is kDay -
// 86400 + 75600, three hours before midnight.
std::int64_t at(int hour, int minute, int day = 0) { return kDay + 86400 * day + 3600 * hour + 60 * minute; }

// One bar a minute from `first` to `last` (both included).
std::vector<Candle> bars_between(std::int64_t first, std::int64_t last) {
  // Both ends count, so 07:00 to 13:00 is 21600 / 60 + 1 = 361 bars. `last` must not lie before
  // `first`, because the count is cast to an unsigned size.
  return minute_bars(first, static_cast<std::size_t>((last - first) / 60 + 1));
}

// The reference points into the vector and ends when the vector reallocates. A time without a bar
// throws, so the test fails instead of running on unedited candles.
Candle& bar_at(std::vector<Candle>& candles, std::int64_t t) {
  for (auto& c : candles) {
    if (qz::core::to_unix(c.time) == t) return c;
  }
  throw std::runtime_error("no bar at " + std::to_string(t));
}

// The registry is given no strategies, so the result rests on the candles alone. The chart has to
// start as an object, because gold_levels leaves other JSON types unchanged.
json levels_of(std::vector<Candle> candles, std::uint32_t minutes = 1) {
  RecordingRegistry none{{}};
  json chart = json::object();
  gold_levels(none.registry, candles, minutes, chart);
  return chart;
}

TEST(GoldLevels, NineRoundNumbersAroundTheNewestClose) {
  struct Case {
    double close;
    double base;
  };
  // The base is the nearest multiple of 50, halves going away from zero: 2374.9 / 50 = 47.498
  // gives 47 and 2350, 2375 / 50 = 47.5 gives 48 and 2400. Rounding halves to even would fail on
  // 2325 (46.5), and adding a half and flooring would fail on -2375.
  const std::vector<Case> cases = {
      {2374.9, 2350}, {2375.0, 2400}, {2325.0, 2350}, {2324.99, 2300}, {24.99, 0}, {0.0, 0}, {-2375.0, -2400},
  };
  for (const auto& c : cases) {
    auto candles = minute_bars(at(20, 0), 3);
    candles.back().close = c.close;
    auto chart = levels_of(candles);
    json expected = json::array();
    for (int m = -4; m <= 4; ++m) expected.push_back({{"price", c.base + 50.0 * m}, {"step", 50}});
    EXPECT_EQ(chart["round_number_levels"], expected) << "close " << c.close;
  }
  // A close that is not finite has no nearest multiple, so the key is left out rather than set to
  // an empty list.
  for (double close : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto candles = minute_bars(at(20, 0), 3);
    candles.back().close = close;
    EXPECT_FALSE(levels_of(candles).contains("round_number_levels")) << close;
  }
}

TEST(GoldLevels, SessionRangesOfTheLastCompletedRuns) {
  auto london = bars_between(at(7, 0), at(13, 0));
  // Both edits lie inside London's run. The expected end_unix is the opening time of its last bar,
  // 12:29, not the moment the session ends.
  bar_at(london, at(9, 15)).high = 2010;
  bar_at(london, at(11, 40)).low = 1985;
  // NY's run reaches the newest bar and has no run before it; no Asian bars.
  EXPECT_EQ(levels_of(london)["session_levels"], json::parse(R"([
      {"session":"London","kind":"high","price":2010.0,"start_unix":1704178800,"end_unix":1704198540},
      {"session":"London","kind":"low","price":1985.0,"start_unix":1704178800,"end_unix":1704198540}])"));

  // London's only run is still open at the newest bar.
  EXPECT_FALSE(levels_of(bars_between(at(8, 0), at(10, 0))).contains("session_levels"));

  // A whole day: every session has ended, listed Asian, London, NY.
  auto day = bars_between(at(21, 0, -1), at(17, 0));
  // Asian gets a new high and low, NY a new low and London nothing, so London must show the plain
  // bars' 2000 and 1990. The Asian run crosses midnight, so grouping bars by calendar date would
  // split it.
  bar_at(day, at(2, 0)).high = 2020;
  bar_at(day, at(3, 0)).low = 1970;
  bar_at(day, at(6, 30)).high = 2100;  // between sessions: nobody's
  bar_at(day, at(14, 0)).low = 1960;
  const auto levels = levels_of(day)["session_levels"];
  const auto level = [](std::string session, std::string kind, double price, std::int64_t start, std::int64_t end) {
    return json{{"session", session}, {"kind", kind}, {"price", price}, {"start_unix", start}, {"end_unix", end}};
  };
  const json expected = {
      level("Asian", "high", 2020, at(22, 0, -1), at(5, 59)), level("Asian", "low", 1970, at(22, 0, -1), at(5, 59)),
      level("London", "high", 2000, at(7, 0), at(12, 29)),    level("London", "low", 1990, at(7, 0), at(12, 29)),
      level("NY", "high", 2000, at(12, 30), at(15, 59)),      level("NY", "low", 1960, at(12, 30), at(15, 59)),
  };
  EXPECT_EQ(levels, expected);
}

TEST(GoldLevels, AnOpenRunGivesWayToTheOneBeforeIt) {
  // Yesterday 12:00-16:30, then today 12:00-13:00: today's NY run is open,
  // so yesterday's counts; today's London run has ended at 12:29.
  auto candles = bars_between(at(12, 0, -1), at(16, 30, -1));
  bar_at(candles, at(15, 0, -1)).high = 2030;
  auto today = bars_between(at(12, 0), at(13, 0));
  bar_at(today, at(12, 45)).high = 2050;  // in the open run: not reported
  candles.insert(candles.end(), today.begin(), today.end());
  const auto levels = levels_of(candles)["session_levels"];
  ASSERT_EQ(levels.size(), 4u) << levels;
  EXPECT_EQ(levels[0]["session"], "London");
  // A run starts at its first bar present, 12:00 here, not at the session's 07:00 opening.
  EXPECT_EQ(levels[0]["start_unix"], at(12, 0));
  EXPECT_EQ(levels[0]["end_unix"], at(12, 29));
  EXPECT_EQ(levels[2], json({{"session", "NY"}, {"kind", "high"}, {"price", 2030.0}, {"start_unix", at(12, 30, -1)},
                             {"end_unix", at(15, 59, -1)}}));
  EXPECT_EQ(levels[3]["kind"], "low");
}

TEST(GoldLevels, OnlyAnObjectIsExtended) {
  RecordingRegistry none{{}};
  const auto candles = minute_bars(at(7, 0), 400);
  // Null is the delicate case: nlohmann's operator[] with a key turns a null into an object, so
  // writing without a type check would change it.
  for (json chart : {json(nullptr), json::array({1}), json(3), json("text")}) {
    const json before = chart;
    gold_levels(none.registry, candles, 1, chart);
    EXPECT_EQ(chart, before);
  }
  json chart = {{"wave_count", 3}};
  gold_levels(none.registry, candles, 1, chart);
  EXPECT_EQ(chart["wave_count"], 3);
  EXPECT_TRUE(chart.contains("round_number_levels"));
}

// The one-hour count's chart data, with points on hourly bars 0, 1 and 2.
const json kHourlyChart = json::parse(R"({
    "impulse_points":[{"index":0,"is_high":false,"label":"0","price":1990},
                      {"index":1,"is_high":true,"label":"1","price":2010},
                      {"index":99,"is_high":true,"label":"2"}],
    "correction":{"kind":"zigzag","points":[{"index":2,"is_high":true,"label":"A"}]},
    "fib_retracements":[{"level":"61.8%","price":1995,"ratio":0.618}],
    "fib_expansions":[{"level":"161.8%","price":2030,"ratio":1.618}],
    "wave_count":5,
    "golden_zone":{"low":1992,"high":1996},
    "rsi_pivot_points":[{"index":0}]})");

// The registered strategy gives a fixed reply and records its calls, so these tests check what
// gold_levels sends to it and keeps of the reply, not how waves are counted.
class GoldHtf : public ::testing::Test {
protected:
  RecordingRegistry strategies{{{"elliott_wave", hold_with_chart("elliott_wave", true, kHourlyChart)}}};

  // A missing "htf" comes back as a null json, which the tests compare with json().
  json htf_of(const std::vector<Candle>& candles, std::uint32_t minutes = 1) {
    json chart = json::object();
    gold_levels(strategies.registry, candles, minutes, chart);
    return chart.contains("htf") ? chart["htf"] : json();
  }
};

// Hourly bar 1 covers candles 60 to 119, and the high set at candle 90 draws its point there. Hour
// 2 has no edited high and resolves to its first candle, 120. Index 99 lies beyond the 30 hourly
// bars, so that point is dropped, and rsi_pivot_points is not copied.
TEST_F(GoldHtf, HourlyCountWithItsPointsOnTheBaseCandles) {
  auto candles = minute_bars(at(0, 0), 30 * 60);
  candles[90].high = 2010;  // 01:30
  const auto htf = htf_of(candles);
  EXPECT_EQ(htf, json::parse(R"({"timeframe":"1h",
      "impulse_points":[{"index":0,"is_high":false,"label":"0","price":1990},
                        {"index":90,"is_high":true,"label":"1","price":2010}],
      "correction":{"kind":"zigzag","points":[{"index":120,"is_high":true,"label":"A"}]},
      "fib_retracements":[{"level":"61.8%","price":1995,"ratio":0.618}],
      "fib_expansions":[{"level":"161.8%","price":2030,"ratio":1.618}],
      "wave_count":5,
      "golden_zone":{"low":1992,"high":1996}})"));
  const auto calls = strategies["elliott_wave"].calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].candles, 30u);
  EXPECT_EQ(calls[0].first_time, candles.front().time);
  EXPECT_EQ(calls[0].params, (std::map<std::string, double>{{"multi_tf_enabled", 0}, {"rsi_enabled", 0}}));

  // Fifteen-minute bars make the same thirty hours.
  std::vector<Candle> quarters;
  for (std::size_t i = 0; i < candles.size(); i += 15) quarters.push_back(candles[i]);
  EXPECT_EQ(htf_of(quarters, 15)["timeframe"], "1h");
}

// The minimum is 30 hourly bars, counted as bars and not as elapsed time: from 00:59, 1 + 28 * 60
// + 1 candles touch 30 clock hours and pass, while 29 full hours do not.
TEST_F(GoldHtf, LeftOutForHourlyChartsAndShortHistories) {
  const auto thirty_hours = minute_bars(at(0, 0), 30 * 60);
  EXPECT_EQ(htf_of(thirty_hours, 60), json());
  EXPECT_EQ(htf_of(thirty_hours, 240), json());
  EXPECT_EQ(htf_of(minute_bars(at(0, 0), 29 * 60)), json());
  // The refusals come before the strategy is called. This check has to stay ahead of the last call
  // below, which does reach it.
  EXPECT_EQ(strategies.calls_of("elliott_wave"), 0u);
  // Thirty hours, two of them of one candle each.
  EXPECT_EQ(htf_of(minute_bars(at(0, 59), 28 * 60 + 2))["timeframe"], "1h");
}

TEST_F(GoldHtf, WhatTheHourlyChartDataHolds) {
  const auto candles = minute_bars(at(0, 0), 30 * 60);
  struct Case {
    std::string what;
    std::optional<json> chart;
    json htf;
  };
  // A missing or null chart gives no htf, but an array still gives one holding the timeframe. A
  // correction of the wrong type becomes an empty object, while impulse_points of the wrong type
  // are left out.
  const std::vector<Case> cases = {
      {"no chart data", std::nullopt, json()},
      {"null chart data", json(nullptr), json()},
      {"not an object", json::array({1}), json::parse(R"({"timeframe":"1h"})")},
      {"a correction that is no object", json::parse(R"({"correction":[1],"impulse_points":"none"})"),
       json::parse(R"({"timeframe":"1h","correction":{}})")},
      {"a correction without points", json::parse(R"({"correction":{"kind":"flat"}})"),
       json::parse(R"({"timeframe":"1h","correction":{"kind":"flat"}})")},
  };
  for (const auto& c : cases) {
    strategies["elliott_wave"].answer(
        answer_signal("elliott_wave", SignalAction::Hold, true, std::nullopt, std::nullopt, c.chart));
    EXPECT_EQ(htf_of(candles), c.htf) << c.what;
  }
}

TEST(RemapHtfPoints, FirstExtremeOfTheHourFromItsFirstCandle) {
  // 10:00-12:59 without 11:00-11:06: the 11 o'clock bar opens at 11:07 and
  // its window reaches 12:06.
  std::vector<Candle> base = bars_between(at(10, 0), at(10, 59));
  auto rest = bars_between(at(11, 7), at(12, 59));
  base.insert(base.end(), rest.begin(), rest.end());
  ASSERT_EQ(base.size(), 173u);
  bar_at(base, at(11, 20)).high = 2005;
  bar_at(base, at(11, 45)).high = 2005;
  // The 11:07 bar's window takes in this high, which beats both 2005s although it belongs to the
  // next clock hour. As 11:07 is candle 60, the index is 60 + 56 = 116.
  bar_at(base, at(12, 3)).high = 2010;
  bar_at(base, at(12, 10)).low = 1980;
  const auto hourly = qz::indicators::resample_candles(base, 60);
  ASSERT_EQ(hourly.size(), 3u);

  // An index that is out of range, negative, fractional, text or absent drops the point, as does
  // an element that is no object. Without a boolean is_high there is no search for an extreme and
  // the point lands on the window's first candle, so "yes" on bar 1 gives 60.
  const json points = json::parse(R"([
      {"index":1,"is_high":true,"label":"1"},
      {"index":2,"is_high":false,"label":"2","price":1980},
      {"index":0},
      {"index":3,"is_high":true},
      {"index":-1},
      {"index":1.5},
      {"index":"1"},
      {"is_high":true},
      7,
      {"index":1,"is_high":"yes"}])");
  EXPECT_EQ(remap_htf_points(points, hourly, base), json::parse(R"([
      {"index":116,"is_high":true,"label":"1"},
      {"index":123,"is_high":false,"label":"2","price":1980},
      {"index":0},
      {"index":60,"is_high":"yes"}])"));
  EXPECT_EQ(remap_htf_points(json::object(), hourly, base), json::array());
}

TEST(RemapHtfPoints, AnHourWithoutBaseCandlesIsDropped) {
  const auto base = bars_between(at(10, 0), at(10, 59));
  std::vector<Candle> hourly = qz::indicators::resample_candles(base, 60);
  hourly.push_back(hourly.back());
  hourly.back().time = qz::core::from_unix(at(12, 0));
  // The moved bar's window opens at 12:00, after the last candle at 10:59. Dropping its point must
  // not stop the one listed after it.
  EXPECT_EQ(remap_htf_points(json::parse(R"([{"index":1,"is_high":true},{"index":0,"is_high":true}])"), hourly, base),
            json::parse(R"([{"index":0,"is_high":true}])"));
}

}  // namespace
}  // namespace kavrix::desktop::gold_levels_test
