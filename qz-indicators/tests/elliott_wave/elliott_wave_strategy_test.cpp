#include "qz_indicators/elliott_wave/elliott_wave_strategy.hpp"

#include "elliott_wave/elliott_flow_rows.hpp"
#include "elliott_wave/elliott_rows.hpp"

#include "qz_core/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>

namespace qz::indicators {
namespace {

using namespace testing;

const ElliottWaveStrategy kStrategy;

core::ParamMap single_tf_defaults() {
  auto p = kStrategy.default_params();
  p["multi_tf_enabled"] = 0;
  return p;
}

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
  EXPECT_EQ(map.size(), 57u);
  for (const auto& [key, value] : elliott_wave_defaults()) EXPECT_EQ(map.at(std::string(key)), value) << key;
  EXPECT_EQ(kStrategy.name(), "elliott_wave");
}

constexpr Ohlc kFlat{100, 100, 100, 100};
constexpr Ohlc kQuiet{100, 100.125, 99.875, 100};

std::string meta_key(const core::Signal& s, const char* key) {
  if (!s.metadata) return "no metadata";
  return s.metadata->contains(key) ? core::json::to_string(s.metadata->at(key)) : "absent";
}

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
      {"30 quiet bars", repeated(30, kQuiet), {}, monitoring, "0.0075"},
      {"threshold 0.0004 is replaced", repeated(30, kQuiet), {{"zigzag_threshold", 0.0004}}, monitoring, "0.0075"},
      {"threshold 0.003 is used", repeated(30, kQuiet), {{"zigzag_threshold", 0.003}}, monitoring, "0.003"},
      {"defaults with one timeframe", repeated(30, kQuiet), single_tf_defaults(),
       "hold 100 conf 0.4 S8 | S8 skip: no parent impulse", "0.0075"},
  };
  for (const auto& row : rows) {
    const auto out = kStrategy.analyze(row.candles, row.params);
    EXPECT_EQ(answer_line(out), row.expected) << row.name;
    EXPECT_EQ(meta_key(out, "zigzag_threshold"), row.threshold) << row.name;
    if (out.metadata) {
      EXPECT_EQ(meta_key(out, "pivot_count"), "1") << row.name;
    }
  }
}

// The answers to three small series, reviewed by hand and kept as files:
// a finished impulse that has turned, a flat market, and an impulse with an
// A-B-C after it.
std::string answer_text(const core::Signal& s) {
  nlohmann::json out{{"valid", s.valid}};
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
  EXPECT_EQ(meta_key(out, "wave_count"),
            R"({"completion_pct":0.0,"current_wave":"WA","is_diagonal":false,"short_term_only":false,"trend":"Bullish"})");
}

// 100 -> 125 -> 112 -> 120 at a 9 % threshold: three swings, the close back
// at 61.8 % of the fall (120.034), no count. The bar length of the newest
// gap picks the extension of the S7 target.
TEST(ElliottWaveStrategy, S7BounceThroughTheAnalysis) {
  const core::ParamMap keep{{"zigzag_threshold", 0.09}, {"require_candle_confirmation", 0}, {"layer2_s7_enabled", 1}};
  const std::string sell = "sell 120 conf 0.62 sl 126.3 ";
  struct Row {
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
    candles.back().time = candles[candles.size() - 2].time + std::chrono::seconds(row.gap);
    EXPECT_EQ(answer_line(kStrategy.analyze(candles, row.params)), row.expected) << row.gap;
  }
}

TEST(ElliottWaveStrategy, GoldenAnswers) {
  struct Row {
    const char* csv;
    const char* answer;
    core::ParamMap params;
  } rows[] = {
      {"ew_trending.csv", "ew_trending_answer.json", single_tf_defaults()},
      {"ew_ranging.csv", "ew_ranging_answer.json", {}},
      {"ew_correcting.csv", "ew_correcting_answer.json", single_tf_defaults()},
  };
  for (const auto& row : rows) {
    const auto answer = answer_text(kStrategy.analyze(read_csv(row.csv, "elliott_wave"), row.params));
    if (std::getenv("KAVRIX_WRITE_GOLDEN") != nullptr) {
      std::ofstream(data_path(row.answer, "elliott_wave"), std::ios::binary) << answer;
    }
    EXPECT_EQ(answer, read_text(row.answer, "elliott_wave")) << row.csv;
  }
}

}  // namespace
}  // namespace qz::indicators
