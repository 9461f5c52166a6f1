/*
 * Runs candle series through the strategy's analyze and compares each answer as text, so that a
 * change in price, confidence, stop, target or reason shows in one string. The series come from
 * stored files, repeated bars, walks through turning points or built closes, and a parameter map
 * switches the stages on and off. Metadata is read by key where the trade line alone can't tell
 * which path was taken. An empty map is not the same input as the default map, since a missing key
 * can act differently from its listed default.
 */
#include "qz_indicators/elliott_wave/elliott_wave_strategy.hpp"

#include "elliott_wave/elliott_flow_rows.hpp"
#include "elliott_wave/elliott_rows.hpp"

#include "candles.hpp"
#include "qz_core/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>

namespace qz::indicators {
namespace {

using namespace testing;

// Shared by the tests below. It is const, so a test changes behaviour only through the map it
// passes to analyze.
const ElliottWaveStrategy kStrategy;

// Starts from a fresh copy of the default map and turns off only the multi-timeframe run, so the
// other listed defaults stay explicit. That differs from an empty map, which leaves the fractal
// stage out.
core::ParamMap single_tf_defaults() {
  auto p = kStrategy.default_params();
  p["multi_tf_enabled"] = 0;
  return p;
}

// The order is checked on the list, because the map is looked up by key and can't show it. The
// joined string therefore has to change with any default that is added, moved or given another
// value.
TEST(ElliottWaveStrategy, DefaultsInTheirOrder) {
  std::string keys;
  for (const auto& [key, value] : elliott_wave_defaults()) keys += fmt::format("{}{}={}", keys.empty() ? "" : " ", key, core::num(value));
  EXPECT_EQ(keys,
            "zigzag_threshold=0 lookback_pivots=30 gold_mode=1 entry_zone_low=0.5 entry_zone_high=0.786 "
            "min_wave_candles=3 rsi_enabled=0 rsi_period=14 rsi_bull_threshold=55 rsi_bear_threshold=45 "
            "rsi_w2_low=25 rsi_w2_high=45 rsi_w4_low=40 rsi_w4_high=55 rsi_wb_low=50 rsi_wb_high=65 rsi_wc_max=38 "
            "rsi_h1_bull_min=50 rsi_h1_bear_max=50 fib_buffer_atr_k=0.3 fib_buffer_static_pct=0.0012 "
            "fib_buffer_confluence_atr_k=0.35 fib_buffer_confluence_static_pct=0.0015 abc_reversal_enabled=1 "
            "require_candle_confirmation=1 require_delta_gate=1 tick_delta_ema_period=20 multi_tf_enabled=1 "
            "fractal_enabled=1 fractal_child_ratio=0.4 fractal_sub_pullback_enabled=1 s8_trailing_enabled=0 "
            "layer2_s7_enabled=0 w5_w0_w4_geometry=0 rsi_wave_enabled=1 rsi_wave_threshold=5 s9_enabled=1 "
            "s9_allow_sells=0 s9_w2_only=0 s11_enabled=1 s12_enabled=1 s15_enabled=1 s15_trend_align=1 "
            "s17_enabled=1 s20_enabled=0 s20_trend_filter=0 s21_enabled=0 s20_require_sweep=1 "
            "s20_validate_substructure=1 s20_tp_geometry=1 s20_strict_corrective_only=0 s20_use_htf_zones=1 "
            "s22_enabled=0 state_machine_enabled=0 regime_filter_enabled=0 regime_lookback=120 "
            "regime_min_efficiency=0.4");
  const auto map = kStrategy.default_params();
  // The string above lists 57 keys as well, so together with the lookups below this shows that the
  // map holds nothing beyond the list.
  EXPECT_EQ(map.size(), 57u);
  for (const auto& [key, value] : elliott_wave_defaults()) EXPECT_EQ(map.at(std::string(key)), value) << key;
  EXPECT_EQ(kStrategy.name(), "elliott_wave");
}

// No range and no movement: the closes give an efficiency of 0, which is below the 0.40 limit of
// the range filter.
constexpr Ohlc kFlat{100, 100, 100, 100};
// The range of 0.25 makes the average true range exactly 0.25, and the eighths have exact binary
// forms, so the expected metadata needs no rounding.
constexpr Ohlc kQuiet{100, 100.125, 99.875, 100};

// Keeps three cases apart: an answer without metadata, metadata without the key, and a value.
// Values come back as JSON text, so a string keeps its quotes, as in "WB" with quotes against a
// bare 0.25.
std::string meta_key(const core::Signal& s, const char* key) {
  if (!s.metadata) return "no metadata";
  return s.metadata->contains(key) ? core::json::to_string(s.metadata->at(key)) : "absent";
}

// 150 flat bars whose close at bar i is not a number.
std::vector<core::Candle> nan_close_at(std::size_t i) {
  auto out = repeated(150, kFlat);
  // Bar 30 is the oldest of the last 120 among 150 bars, 120 being the listed regime_lookback, so
  // the NaN reaches the efficiency. A comparison such as NaN < 0.4 is false, which is why the row
  // using this series expects no range hold.
  out[i].close = std::numeric_limits<double>::quiet_NaN();
  return out;
}

// The rows follow the gates in order: at least 30 candles, then the range filter, then the setups,
// which end in the Monitoring hold. With an empty map the filter runs, although the default map
// lists regime_filter_enabled as 0. Its switch counts as on above 0.5, so 0.5 itself is off. The
// lookback is cut to a whole number before the check, so 0.9 fails as 0, and a lookback equal to
// the 150 bars skips the filter.
TEST(ElliottWaveStrategy, CandleMinimumRangeFilterAndMonitoring) {
  const std::string range_hold = "hold 100 conf 0.4 | Regime: RANGE (efficiency 0.00 < 0.40) — all setups suppressed";
  const std::string monitoring = "hold 100 conf 0.4 | Monitoring: 1 pivots detected. Waiting for entry setup.";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::vector<core::Candle> candles;
    core::ParamMap params;
    std::string expected;
    std::string threshold;  // the metadata's "zigzag_threshold"
  } rows[] = {
      {"29 candles", repeated(29, kQuiet), {}, "invalid | Need at least 30 candles for Elliott Wave, got 29", "no metadata"},
      {"flat 150 bars", repeated(150, kFlat), {}, range_hold, "no metadata"},
      {"range filter at 0.5 is off", repeated(150, kFlat), {{"regime_filter_enabled", 0.5}}, monitoring, "0.001"},
      {"range filter at 0.51 is on", repeated(150, kFlat), {{"regime_filter_enabled", 0.51}}, range_hold,
       "no metadata"},
      {"a lower minimum lets a flat series through", repeated(150, kFlat), {{"regime_min_efficiency", 0}}, monitoring,
       "0.001"},
      {"the filter needs more bars than its window", repeated(150, kFlat), {{"regime_lookback", 150}}, monitoring,
       "0.001"},
      {"lookback 0", repeated(150, kFlat), {{"regime_lookback", 0.9}},
       "invalid | Range filter needs regime_lookback of at least 1, got 0", "no metadata"},
      {"lookback NaN", repeated(150, kFlat), {{"regime_lookback", nan}},
       "invalid | Range filter needs regime_lookback of at least 1, got 0", "no metadata"},
      {"lookback 0 with the filter off", repeated(150, kFlat), {{"regime_lookback", 0}, {"regime_filter_enabled", 0}},
       monitoring, "0.001"},
      {"a NaN efficiency goes on", nan_close_at(30), {}, monitoring, "0.001"},
      {"30 quiet bars", repeated(30, kQuiet), {}, monitoring, "0.0075"},
      {"threshold 0.0004 is replaced", repeated(30, kQuiet), {{"zigzag_threshold", 0.0004}}, monitoring, "0.0075"},
      {"threshold 0.003 is used", repeated(30, kQuiet), {{"zigzag_threshold", 0.003}}, monitoring, "0.003"},
      {"defaults with one timeframe", repeated(30, kQuiet), single_tf_defaults(),
       "hold 100 conf 0.4 S8 | S8 skip: no parent impulse", "0.0075"},
  };
  for (const auto& row : rows) {
    const auto out = kStrategy.analyze(row.candles, row.params);
    EXPECT_EQ(answer_line(out), row.expected) << row.name;
    // Without a usable zigzag_threshold the quiet bars yield 0.0075 and the flat ones 0.001. A
    // given 0.0004 gives way to the same 0.0075, while 0.003 is kept.
    EXPECT_EQ(meta_key(out, "zigzag_threshold"), row.threshold) << row.name;
    // Invalid answers and range holds carry no metadata. The comparison above already pins which
    // rows those are, so skipping them here hides nothing.
    if (out.metadata) {
      EXPECT_EQ(meta_key(out, "pivot_count"), "1") << row.name;
    }
  }
}

// The answers to four series, reviewed by hand and kept as files: a
// finished impulse that has turned, a flat market, an impulse with an A-B-C
// after it, and forty hours of an hourly impulse and its pullback.
// KAVRIX_WRITE_GOLDEN set rewrites them.
std::string answer_text(const core::Signal& s) {
  // A single pair whose first part is a string is read by the JSON library as an object, not as an
  // array, so the other keys can be added by name.
  nlohmann::json out{{"valid", s.valid}};
  // Absent parts are written as null, not left out, so a stored answer has the same four keys
  // whether or not there is a trade.
  out["error"] = s.error ? nlohmann::json(*s.error) : nlohmann::json(nullptr);
  out["signal"] = s.signal ? nlohmann::json::parse(s.signal->to_json_text()) : nlohmann::json(nullptr);
  out["metadata"] = s.metadata ? *s.metadata : nlohmann::json(nullptr);
  return core::json::to_string(out) + "\n";
}

TEST(ElliottWaveStrategy, AHoldFromTheCorrectionSetupsIsKept) {
  // The trending series stands at WA: the correction setups answer with a
  // status hold, which the fallbacks (a Monitoring hold on 7 pivots) never
  // replace; without the fractal stage nothing after it does either.
  const auto out = kStrategy.analyze(read_csv("ew_trending.csv", "elliott_wave"), {});
  EXPECT_EQ(answer_line(out), "hold 2062 conf 0.4 | Correction incomplete");
  // Checks the premise of the test: if the count no longer stood at WA, the hold above could come
  // from a different stage.
  EXPECT_EQ(meta_key(out, "wave_count"),
            R"({"completion_pct":0.0,"current_wave":"WA","is_diagonal":false,"short_term_only":false,"trend":"Bullish"})");
}

// 100 -> 125 -> 112 -> 120 at a 9 % threshold: three swings, the close back
// at 61.8 % of the fall (120.034), no count. The bar length of the newest
// gap picks the extension of the S7 target.
TEST(ElliottWaveStrategy, S7BounceThroughTheAnalysis) {
  // The walk ends on a plain step without a reversal candle, so confirmation is switched off. S7
  // itself has to be switched on, as the last row shows by leaving its key out.
  const core::ParamMap keep{{"zigzag_threshold", 0.09}, {"require_candle_confirmation", 0}, {"layer2_s7_enabled", 1}};
  // The fall from 125 to 112 is 13 points. The stop 126.3 lies a tenth of that above 125, and the
  // first rung 113.7 is as far below the entry as the stop is above it, 6.3. The target is 125 -
  // 13 x 2.618 = 90.966, or 125 - 13 x 1.618 = 103.966.
  const std::string sell = "sell 120 conf 0.62 sl 126.3 ";
  struct Row {
    // Seconds between the last two candles. The switch to the smaller extension comes at exactly
    // 960, so 959 and 960 sit on either side of it.
    std::int64_t gap;
    core::ParamMap params;
    std::string expected;
  } rows[] = {
      {60, keep, sell + "tp 90.966 level 120 ladder [113.7, 90.966] S7 C | Fib 61.8% bounce sell, TP at 262% ext [Tier C]"},
      {959, keep, sell + "tp 90.966 level 120 ladder [113.7, 90.966] S7 C | Fib 61.8% bounce sell, TP at 262% ext [Tier C]"},
      {960, keep, sell + "tp 103.966 level 120 ladder [113.7, 103.966] S7 C | Fib 61.8% bounce sell, TP at 162% ext [Tier C]"},
      {-600, keep, sell + "tp 90.966 level 120 ladder [113.7, 90.966] S7 C | Fib 61.8% bounce sell, TP at 262% ext [Tier C]"},
      {60, {{"zigzag_threshold", 0.09}, {"require_candle_confirmation", 0}},
       "hold 120 conf 0.4 | S7 fib-bounce suppressed (layer2_s7_enabled=0); trying S8"},
  };
  for (const auto& row : rows) {
    auto candles = walk(100, {125, 112, 120});
    // Only the newest candle is moved, so prices and swings stay the same and the extension alone
    // can change. The gap of -600 puts it before its predecessor and still gives the 2.618 target.
    candles.back().time = candles[candles.size() - 2].time + std::chrono::seconds(row.gap);
    EXPECT_EQ(answer_line(kStrategy.analyze(candles, row.params)), row.expected) << row.gap;
  }
}

// The correcting series cut short inside its B wave: at bar 150 the
// correction setups sell (S5), which S8 leaves alone; at bar 146 they hold,
// and S8's own skip replaces the hold.
TEST(ElliottWaveStrategy, S8ReplacesHoldsButNotCorrectionTrades) {
  const auto all = read_csv("ew_correcting.csv", "elliott_wave");
  const core::ParamMap p{{"regime_filter_enabled", 0},
                         {"require_candle_confirmation", 0},
                         {"fractal_enabled", 1},
                         {"fractal_sub_pullback_enabled", 1}};
  // The first 151 candles end at bar 150; the 147 below end at bar 146.
  const auto trade = kStrategy.analyze(std::span(all).first(151), p);
  // Stops the test here when there is no trade, because the next lines read through the optional.
  ASSERT_TRUE(trade.signal);
  EXPECT_EQ(trade.signal->action, core::SignalAction::Sell) << answer_line(trade);
  EXPECT_EQ(trade.signal->setup, "S5");
  const auto hold = kStrategy.analyze(std::span(all).first(147), p);
  EXPECT_EQ(answer_line(hold), "hold 2056 conf 0.4 S8 | S8 skip: parent WA (trailing-based S8 disabled — set "
                               "s8_trailing_enabled=1 to enable)");
  // Without this key S8 does not run on these bars, so the S5 hold that it replaced above becomes
  // visible.
  auto without_s8 = p;
  without_s8.erase("fractal_sub_pullback_enabled");
  EXPECT_TRUE(kStrategy.analyze(std::span(all).first(147), without_s8).signal->reason.starts_with("S5 skipped"));
}

// Quiet bars with the defaults of one timeframe: nothing counted, so the
// keys after the wave metadata show their plain forms; the higher-timeframe
// zones come from the map when it holds all eight keys.
TEST(ElliottWaveStrategy, AnalysisKeysThroughTheAnalysis) {
  const auto quiet = repeated(30, kQuiet);
  const auto out = kStrategy.analyze(quiet, single_tf_defaults());
  EXPECT_EQ(meta_key(out, "atr"), "0.25");
  // Each tolerance is the larger of an ATR part and a price part. Here 0.3 x 0.25 = 0.075 loses to
  // 0.0012 x 100 = 0.12, and below 0.35 x 0.25 = 0.0875 loses to 0.0015 x 100 = 0.15.
  EXPECT_EQ(meta_key(out, "buffer_pocket_tol"), "0.12");
  EXPECT_EQ(meta_key(out, "buffer_confluence_tol"), "0.15");
  EXPECT_EQ(meta_key(out, "market_state"), R"({"kind":"Searching"})");
  EXPECT_EQ(meta_key(out, "s20_tp_geometry"), R"("fib_expansion")");
  EXPECT_EQ(meta_key(out, "htf_active"), "false");
  EXPECT_EQ(meta_key(out, "tick_volume_delta"), "absent");  // no tick volume
  // The child threshold is the parent's 0.0075 times the fractal_child_ratio of 0.4, which is
  // 0.003. With nothing counted the parent is still written, at W0 and with null parts.
  EXPECT_EQ(meta_key(out, "fractal"),
            R"({"child_threshold":0.003,"legs":[],"parent":{"completion_pct":0.0,"correction":null,)"
            R"("current_wave":"W0","impulse":null,"is_diagonal":false,"short_term_only":false,)"
            R"("trend_direction":"Bullish"},"sub_trailing":null,"trailing":null})");
  // The fractal stage needs its key in the map: an empty map leaves it out although the listed
  // default is 1.
  EXPECT_EQ(meta_key(kStrategy.analyze(quiet, {}), "fractal"), "absent");
  // The value 0.5 does not select the expansion geometry, which the default of 1 does.
  EXPECT_EQ(meta_key(kStrategy.analyze(quiet, {{"s20_tp_geometry", 0.5}}), "s20_tp_geometry"), R"("r_ladder")");

  // The wave number is cut to a whole number, so 7.9 reads as 7, which is WB. The direction comes
  // from its own key: -1 gives Bearish even though the six prices rise.
  core::ParamMap zones{{"htf_direction", -1}, {"htf_current_wave", 7.9}};
  for (int k = 0; k < 6; ++k) zones[fmt::format("htf_w{}_price", k)] = 2000 + k;
  const auto with_zones = kStrategy.analyze(quiet, zones);
  EXPECT_EQ(meta_key(with_zones, "htf_active"), "true");
  EXPECT_EQ(meta_key(with_zones, "htf_current_wave"), R"("WB")");
  EXPECT_EQ(meta_key(with_zones, "htf_direction"), R"("Bearish")");
  EXPECT_EQ(meta_key(with_zones, "htf_prices"),
            R"({"w0":2000.0,"w1":2001.0,"w2":2002.0,"w3":2003.0,"w4":2004.0,"w5":2005.0})");
  // The switch wins over a complete set of zone keys. Before this line the key was missing and the
  // zones were active, so here a missing key counts as on.
  zones["s20_use_htf_zones"] = 0;
  EXPECT_EQ(meta_key(kStrategy.analyze(quiet, zones), "htf_active"), "false");
  zones["s20_use_htf_zones"] = 1;
  zones.erase("htf_current_wave");  // 30 minutes of bars make no hourly count
  EXPECT_EQ(meta_key(kStrategy.analyze(quiet, zones), "htf_active"), "false");
}

// Three series that reach the last setups. The correcting series cut at
// bar 155 sits in wave B outside its 61.8-70 % zone (state Correction),
// where S20 fades B. Cut at bar 147 with a long upper wick on the newest bar
// closing at the zone's top, it sits in the zone (state Trigger).
std::vector<core::Candle> at_wave_b_correction() {
  auto all = read_csv("ew_correcting.csv", "elliott_wave");
  // Keeps bars 0 to 154, so the newest one is bar 154.
  all.resize(155);
  return all;
}

std::vector<core::Candle> at_wave_b_trigger() {
  auto all = read_csv("ew_correcting.csv", "elliott_wave");
  all.resize(147);
  const double top = 2064.08;  // the zone's high
  auto& last = all.back();
  // A body of 0.05 under a wick of 3 makes the rejection candle. Its tip, 2067.08, becomes the WB
  // price in the expected S20 line, and its close, 2064.03, is the entry.
  last.open = top, last.high = top + 3, last.low = top - 0.1, last.close = top - 0.05;
  return all;
}

// An impulse 2000 -> 2010 -> 2004 -> 2020 -> 2014 -> 2024, then A to 2012,
// B beyond W5 to 2025 and a dip to 2020 recovering to 2024: an irregular
// expanded flat in wave C (state Trade).
std::vector<core::Candle> irregular_flat() {
  const std::vector<double> points{2000, 2010, 2004, 2020, 2014, 2024, 2012, 2025, 2020};
  std::vector<double> closes;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    // Ten closes for each leg, from its start up to one step before its end: 2000 to 2010 gives
    // 2000 to 2009. The next leg adds the turning point itself, so no turning point appears twice.
    for (int j = 0; j < 10; ++j) closes.push_back(points[k] + (points[k + 1] - points[k]) * j / 10);
  }
  // The loop leaves out the end of the last leg, so the 2020 low is added here, before the
  // recovery to 2024 that sets the entry price.
  closes.push_back(points.back());
  closes.push_back(2024);
  return testing::from_closes(closes);
}

TEST(ElliottWaveStrategy, LateSetupsRunBehindTheMarketStateGate) {
  // S20 does not run without RSI, which one row shows by setting rsi_enabled back to 0. The range
  // filter is turned off so that it can't answer before the setups.
  const core::ParamMap base{{"rsi_enabled", 1}, {"regime_filter_enabled", 0}, {"s20_require_sweep", 0}};
  // Copies the base and lets the extra keys overwrite it, so a row can both add a switch and undo
  // one of the base.
  const auto with = [&](core::ParamMap extra) {
    auto p = base;
    for (const auto& [k, v] : extra) p[k] = v;
    return p;
  };
  // Entry, stop and first target equal those of S20 on the same bars, but the ladder has one rung.
  // The stop is WB plus 0.12 % of the close: 2062.20 + 2.472 = 2064.672. Two rows share this line,
  // since S21 gives it with S20 on or off.
  const std::string s21_sell =
      "sell 2060 conf 0.7 sl 2064.672 tp 2041.8 ladder [2041.8] S21 B | S21 confluence (1-of-3 → Sell): S20=Sell (tier "
      "B conf 0.70)";
  // The answer when S22 is off or held back by the state machine. The risk is 2024 - 2020.964 =
  // 3.036, and the rungs lie one, two and three times that above the entry.
  const std::string s15_buy = "buy 2024 conf 0.79 sl 2020.964 tp 2027.036 ladder [2027.036, 2030.072, 2033.108] S15 A | "
                              "S15 RSI cross: BUY oversold bounce — prev_rsi 21.5 → now 71.0, close 2024.00 (range pos "
                              "90%)";
  struct Row {
    const char* name;
    std::vector<core::Candle> candles;
    core::ParamMap params;
    std::string expected;
  } rows[] = {
      {"S20 replaces the running signal", at_wave_b_correction(), with({{"rsi_period", 5}, {"s20_enabled", 1}}), "sell 2060 conf 0.7 sl 2064.672 tp 2041.8 ladder [2041.8, 2036.9856, 2034.0072] S20 B | S20 WB fade: Bearish — WA 2049.80 WB 2062.20, retrace 50.0%, RSI 59.7"},
      {"no S20 without RSI", at_wave_b_correction(), with({{"rsi_period", 5}, {"s20_enabled", 1}, {"rsi_enabled", 0}}), "hold 2060 conf 0.45 | S5 skipped: R:R 1.44 < 1.5"},
      {"state machine in Correction skips S20", at_wave_b_correction(),
       with({{"rsi_period", 5}, {"s20_enabled", 1}, {"state_machine_enabled", 1}}), "hold 2060 conf 0.45 | S5 skipped: H1 RSI unavailable on current bar"},
      {"S21 reruns S20 whatever its switch", at_wave_b_correction(), with({{"rsi_period", 5}, {"s21_enabled", 1}}), s21_sell},
      {"S21 comes after S20", at_wave_b_correction(), with({{"rsi_period", 5}, {"s20_enabled", 1}, {"s21_enabled", 1}}), s21_sell},
      {"state machine in Trigger runs S20", at_wave_b_trigger(), with({{"s20_enabled", 1}, {"state_machine_enabled", 1}}), "sell 2064.03 conf 0.7 sl 2069.556836 tp 2046.68 ladder [2046.68, 2041.8656, 2038.8872] S20 B | S20 WB fade: Bearish — WA 2049.80 WB 2067.08, retrace 69.8%, RSI 68.0"},
      {"S22 fades wave B", irregular_flat(), with({{"rsi_period", 5}, {"s22_enabled", 1}}), "sell 2024 conf 0.72 sl 2028.048 tp 2019.952 ladder [2019.952, 2012.5, 2004.466] S22 B | S22 IrregularExpanded reversal: Bearish — W5 2024.50 WA 2011.50 WB 2025.50, RSI 71.0"},
      {"S22 off", irregular_flat(), with({{"rsi_period", 5}}), s15_buy},
      {"state machine in Trade skips S22", irregular_flat(),
       with({{"rsi_period", 5}, {"s22_enabled", 1}, {"state_machine_enabled", 1}}), s15_buy},
  };
  for (const auto& row : rows) {
    const auto out = kStrategy.analyze(row.candles, row.params);
    // The market state is printed on failure because it decides whether the gated setups run at
    // all.
    EXPECT_EQ(answer_line(out), row.expected) << row.name << "\n" << meta_key(out, "market_state");
  }
}

// Compares the complete JSON text, metadata included, so a changed metadata key fails here even
// when the trade stays the same.
TEST(ElliottWaveStrategy, GoldenAnswers) {
  struct Row {
    const char* csv;
    const char* answer;
    core::ParamMap params;
  } rows[] = {
      {"ew_trending.csv", "ew_trending_answer.json", single_tf_defaults()},
      {"ew_ranging.csv", "ew_ranging_answer.json", {}},
      {"ew_correcting.csv", "ew_correcting_answer.json", single_tf_defaults()},
      // The registry's defaults: 181 minutes run the 1-minute analysis alone;
      // forty hours of an hourly impulse run the three frames.
      {"ew_correcting.csv", "ew_correcting_multi_tf_answer.json", kStrategy.default_params()},
      {"ew_mtf.csv", "ew_mtf_answer.json", single_tf_defaults()},
      {"ew_mtf.csv", "ew_mtf_multi_tf_answer.json", kStrategy.default_params()},
  };
  for (const auto& row : rows) {
    const auto answer = answer_text(kStrategy.analyze(read_csv(row.csv, "elliott_wave"), row.params));
    // The variable only has to exist; its value is not read. The new text is written before the
    // comparison, so a rewriting run compares the answer with what it has just stored.
    if (std::getenv("KAVRIX_WRITE_GOLDEN") != nullptr) {
      // The unnamed stream closes at the end of this statement, so the text is on file before it
      // is read back. Binary mode keeps the newline as one byte on Windows too.
      std::ofstream(data_path(row.answer, "elliott_wave"), std::ios::binary) << answer;
    }
    EXPECT_EQ(answer, read_text(row.answer, "elliott_wave")) << row.csv;
  }
}

}  // namespace
}  // namespace qz::indicators
