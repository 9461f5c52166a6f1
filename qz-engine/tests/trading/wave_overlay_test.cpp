/*
 * Compares what build_wave_overlay returns for hand-written metadata and candles with exact
 * expectations. The table test flattens each overlay into text through describe, so one string
 * comparison covers waves, fib levels, trendlines and golden zone, their order included. The other
 * two tests look at the trendlines alone: how far the outer ends are extended, and which bar
 * spacing sets that distance. Candles supply only times here, as their prices are the same on
 * every bar; each price in an expectation comes from the metadata or from a slope between two
 * labels.
 */
#include "qz_engine/trading/wave_overlay.hpp"

#include "qz_core/num_format.hpp"
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

using namespace qz::engine;
using nlohmann::json;
using qz::core::Candle;
using qz::core::num;

namespace {

// 2025-03-04 13:00:00 UTC.
constexpr std::int64_t kStart = 1'741'093'200;

// Offsets are seconds after kStart and are used in the order given, so a caller can build gaps or
// several candles at one time.
std::vector<Candle> candles_at(std::initializer_list<std::int64_t> offsets) {
  std::vector<Candle> out;
  for (auto s : offsets) out.push_back(Candle{qz::core::from_unix(kStart + s), 1, 2, 0.5, 1.5, std::nullopt, std::nullopt});
  return out;
}

// Candle i lies i minutes after kStart, so an index in the metadata reads straight off as a time:
// index 2 is 13:02.
std::vector<Candle> minutes(int n) {
  std::vector<Candle> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(Candle{qz::core::from_unix(kStart + 60 * i), 1, 2, 0.5, 1.5, std::nullopt, std::nullopt});
  }
  return out;
}

// The index is taken as json, not int, so that a row can pass 3.0 or -1 and have it reach the
// builder with that type and value.
json point(const char* label, double price, json index, bool is_high) {
  return {{"label", label}, {"price", price}, {"index", std::move(index)}, {"is_high", is_high}};
}

// The whole overlay on a few lines, or "none".
std::string describe(const std::optional<WaveOverlay>& o) {
  // A missing overlay gets its own word, which keeps it apart from an overlay that merely has no
  // lines or zone.
  if (!o) return "none";
  std::string out = o->symbol;
  for (const auto& w : o->waves) {
    out += fmt::format("\nwave {} {} {} {} {}", w.label, num(w.price), w.time, w.degree, w.is_high ? "high" : "low");
  }
  for (const auto& f : o->fib_levels) {
    out += fmt::format("\nfib {} {} {} {} {}", f.label, num(f.price), f.color, f.style, f.width);
  }
  for (const auto& l : o->trendlines) {
    // Extended ends are products of a slope and a time, so these prices are cut to two decimals;
    // label and fib prices above are printed as num gives them.
    out += fmt::format("\nline {} {:.2} -> {} {:.2} {} {}", l.time1, num(l.price1), l.time2, num(l.price2), l.color,
                       l.style);
  }
  if (o->golden_zone) {
    const auto& z = *o->golden_zone;
    out += fmt::format("\nzone {}..{} {} -> {}", num(z.price_low), num(z.price_high), z.time_start, z.time_end);
  }
  return out;
}

TEST(BuildWaveOverlay, Table) {
  struct Row {
    const char* name;
    json metadata;
    std::vector<Candle> candles;
    std::string expected;
  };
  const auto five = minutes(5);
  // Expected line for this pair: the slope is 10 over 120 s, and 200 bars of 60 s make 12,000 s,
  // worth 1000 in price. The start moves from 13:00 and 100 to 09:40 and -900, the end from 13:02
  // and 110 to 16:22 and 1110.
  const json valid_primary = json::array({point("0", 100, 0, false), point("1", 110, 2, true)});
  // Strict and lenient inputs are set side by side. One bad entry in impulse_points discards the
  // whole list, while intermediate waves and correction points lose only entries without a
  // positive price; there a missing label becomes "?", and an index of 2.5 falls back to the first
  // candle. In the row with labels out of time order, the 1 s span gives a slope of -10.5 per
  // second, so 12,000 s back from 2350.5 is 128350.5. Fib entries without a positive price are
  // dropped, and one without a ratio is drawn like ratio 0.4.
  const Row rows[] = {
      {"null metadata", json(nullptr), five, "none"},
      {"array metadata", json::array({1, 2}), five, "none"},
      {"number metadata", json(3), five, "none"},
      {"no wave labels, only fibs and a zone",
       {{"fib_retracements", json::array({{{"level", "61.8%"}, {"price", 105.0}, {"ratio", 0.618}}})},
        {"golden_zone", {{"low", 104}, {"high", 106}}}},
       five,
       "none"},
      {"a float index spoils every primary point",
       {{"impulse_points", json::array({point("0", 100, 0, false), point("1", 110, 3.0, true)})}},
       five,
       "none"},
      {"an is_high of 1 spoils every primary point",
       {{"impulse_points", json::array({point("0", 100, 0, false),
                                        {{"label", "1"}, {"price", 110}, {"index", 3}, {"is_high", 1}}})}},
       five,
       "none"},
      {"a negative index spoils them too", {{"impulse_points", json::array({point("0", 100, -1, false)})}}, five,
       "none"},
      {"an empty object among primary points", {{"rsi_pivot_points", json::array({json::object()})}}, five, "none"},
      {"a string impulse_points falls back to rsi_pivot_points",
       {{"impulse_points", "0,1"}, {"rsi_pivot_points", valid_primary}},
       five,
       "EURUSD"
       "\nwave 0 100 2025.03.04 13:00:00 primary low"
       "\nwave 1 110 2025.03.04 13:02:00 primary high"
       "\nline 2025.03.04 09:40:00 -900.00 -> 2025.03.04 16:22:00 1110.00 limegreen solid"},
      {"lenient intermediate waves and correction points",
       {{"intermediate_waves",
         json::array({{{"price", 2350.5}, {"index", 1}}, {{"label", "ii"}, {"price", 0}}, {{"label", "iii"}, {"price", -5}},
                      "junk", {{"label", "iv"}, {"price", 2340}, {"index", 2.5}, {"is_high", "yes"}}})},
        {"correction", {{"points", json::array({point("A", 2330, 4, false), {{"label", "B"}}})}}}},
       five,
       "EURUSD"
       "\nwave ? 2350.5 2025.03.04 13:01:00 intermediate low"
       "\nwave iv 2340 2025.03.04 13:00:00 intermediate low"
       "\nwave A 2330 2025.03.04 13:04:00 primary low"
       // Labels out of time order: the first line's span is clamped to 1 s.
       "\nline 2025.03.04 09:41:00 128350.50 -> 2025.03.04 13:00:00 2340.00 gray solid"
       "\nline 2025.03.04 13:00:00 2340.00 -> 2025.03.04 16:24:00 1830.00 gray solid"},
      {"an index beyond the candles takes the last candle's time; one label, no lines",
       {{"impulse_points", json::array({point("5", 120, 10, true)})}, {"golden_zone", {{"low", 3u}, {"high", -2}}}},
       five,
       "EURUSD"
       "\nwave 5 120 2025.03.04 13:04:00 primary high"
       "\nzone 3..-2 2025.03.04 13:04:00 -> 2025.03.04 13:04:00"},
      {"no candles: empty times, lines keep their prices",
       {{"impulse_points", json::array({point("0", 100, 0, false), point("1", 110, 1, true), point("2", 105, 2, false)})}},
       {},
       "EURUSD"
       "\nwave 0 100  primary low\nwave 1 110  primary high\nwave 2 105  primary low"
       "\nline  100.00 ->  110.00 limegreen solid\nline  110.00 ->  105.00 tomato solid"},
      {"fib colours, retracements then expansions; golden zone spans the labels",
       {{"impulse_points", valid_primary},
        {"fib_retracements", json::array({{{"level", "61%"}, {"price", 104.0}, {"ratio", 0.61}},
                                          {{"level", "40%"}, {"price", 103.0}, {"ratio", 0.4}},
                                          {{"price", 0.0}, {"ratio", 0.5}},
                                          json::object(),
                                          {{"price", 101u}}})},
        {"fib_expansions", json::array({{{"level", "160%"}, {"price", 116}, {"ratio", 1.6}},
                                        {{"level", "261.8%"}, {"price", 126}, {"ratio", 2.6}},
                                        {{"level", "23.6%"}, {"price", 102}, {"ratio", 0.2459}}})},
        {"golden_zone", {{"low", 104.5}, {"high", 106.5}}}},
       five,
       "EURUSD"
       "\nwave 0 100 2025.03.04 13:00:00 primary low"
       "\nwave 1 110 2025.03.04 13:02:00 primary high"
       "\nfib 61% 104 lime solid 2\nfib 40% 103 white dash 1\nfib  101 white dash 1"
       "\nfib 160% 116 yellow solid 2\nfib 261.8% 126 orangered dashdot 1\nfib 23.6% 102 dimgray dot 1"
       "\nline 2025.03.04 09:40:00 -900.00 -> 2025.03.04 16:22:00 1110.00 limegreen solid"
       "\nzone 104.5..106.5 2025.03.04 13:00:00 -> 2025.03.04 13:02:00"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe(build_wave_overlay("EURUSD", row.metadata, row.candles)), row.expected) << row.name;
}

TEST(BuildWaveOverlay, OuterLinesRunOnForTwoHundredBars) {
  // Two labels an hour apart at 100 and 110 on one-minute bars: slope 10/3600
  // per second, extended 12,000 s at both ends.
  const auto candles = minutes(120);
  // Index 60 on one-minute bars is 3600 s after the first label, so each extension changes the
  // price by 12,000 / 360 = 33.3333.
  const json metadata = {{"impulse_points", json::array({point("0", 100, 0, false), point("1", 110, 60, true)})}};
  const auto overlay = build_wave_overlay("EURUSD", metadata, candles);
  ASSERT_TRUE(overlay);
  ASSERT_EQ(overlay->trendlines.size(), 1u);
  const TrendLine& line = overlay->trendlines[0];
  EXPECT_EQ(line.time1, qz::core::format_ea_time(qz::core::from_unix(kStart - 12'000)));
  EXPECT_EQ(line.time2, qz::core::format_ea_time(qz::core::from_unix(kStart + 3600 + 12'000)));
  EXPECT_NEAR(line.price1, 66.6667, 1e-4);
  EXPECT_NEAR(line.price2, 143.3333, 1e-4);
}

// The spacing is read back from where the first line starts, 200 spacings before the first label.
// With an even number of gaps the upper middle one counts: 60, 300, 60 and 900 sort to 60, 60,
// 300, 900 and give 300, not the average 180. Too few candles, or no gap above zero, give 60 s.
TEST(BuildWaveOverlay, BarSpacingIsTheMedianGapOfADayOrLess) {
  struct Row {
    const char* name;
    std::vector<Candle> candles;
    std::int64_t spacing;
  };
  const Row rows[] = {
      {"two days' gap left out", candles_at({0, 60, 120, 120 + 2 * 86400}), 60},
      {"hourly", candles_at({0, 3600, 7200, 10800}), 3600},
      {"fewer than three candles", candles_at({0, 3600}), 60},
      {"all at the same time", candles_at({0, 0, 0}), 60},
      {"median of mixed gaps", candles_at({0, 60, 360, 420, 1320}), 300},
      {"a gap of exactly a day counts", candles_at({0, 86400, 172800}), 86400},
  };
  // Equal prices keep the line flat; only its start time matters here. Labels at 0 and 1 fit even
  // the row with two candles.
  const json metadata = {{"impulse_points", json::array({point("0", 100, 0, false), point("1", 100, 1, true)})}};
  for (const auto& row : rows) {
    const auto o = build_wave_overlay("X", metadata, row.candles);
    // Must hold before trendlines[0] is read; two labels yield the one line that is indexed below.
    ASSERT_TRUE(o) << row.name;
    const auto t1 = qz::core::to_unix(row.candles[0].time) - 200 * row.spacing;
    EXPECT_EQ(o->trendlines[0].time1, qz::core::format_ea_time(qz::core::from_unix(t1))) << row.name;
  }
}

}  // namespace
