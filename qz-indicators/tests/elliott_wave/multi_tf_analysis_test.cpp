#include "qz_indicators/elliott_wave/multi_tf_analysis.hpp"

#include "elliott_wave/elliott_flow_rows.hpp"

#include "qz_indicators/elliott_wave/elliott_wave_strategy.hpp"
#include "qz_indicators/elliott_wave/multi_tf_gates.hpp"
#include "qz_indicators/resample.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline mtf_analysis_rows {

constexpr Ohlc kQuietBar{100, 100.125, 99.875, 100};

// A number under "multi_tf" in the answer's metadata; NaN when absent.
inline double mtf_number(const core::Signal& s, const char* key) {
  if (!s.metadata || !s.metadata->contains("multi_tf")) return std::numeric_limits<double>::quiet_NaN();
  const auto& v = s.metadata->at("multi_tf").at(key);
  return v.is_number() ? v.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

inline double last_rsi(std::span<const core::Candle> bars, std::size_t period) {
  return rsi_series(bars, period).back().value_or(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace qz::indicators::testing::inline mtf_analysis_rows

namespace qz::indicators::testing {
namespace {

const ElliottWaveStrategy kWave;

// Only a value above 0.5 hands the call over; 119 bars tell the two roads
// apart (the single-timeframe analysis needs 30).
TEST(MultiTfAnalysis, HandOverAboveOneHalf) {
  const auto bars = repeated(119, kQuietBar);
  const std::string single = "hold 100 conf 0.4 | Monitoring: 1 pivots detected. Waiting for entry setup.";
  const std::string multi = "invalid | Multi-TF: need ≥120 M1 bars, got 119";
  const std::pair<core::ParamMap, std::string> rows[] = {
      {{}, single},
      {{{"multi_tf_enabled", 0.5}}, single},
      {{{"multi_tf_enabled", std::numeric_limits<double>::quiet_NaN()}}, single},
      {{{"multi_tf_enabled", 0.51}}, multi},
      {{{"multi_tf_enabled", 1}}, multi},
      {kWave.default_params(), multi},
  };
  for (const auto& [params, expected] : rows) {
    EXPECT_EQ(answer_line(kWave.analyze(bars, params)), expected)
        << (params.contains("multi_tf_enabled") ? params.at("multi_tf_enabled") : -1.0);
  }
}

TEST(MultiTfAnalysis, SecondOfDayIsNeverNegative) {
  const std::pair<std::int64_t, std::int64_t> rows[] = {
      {0, 0},       {1'704'191'400, 37'800}, {-1, 86'399}, {-86'400, 0},
      {-86'401, 86'399}, {-3'600 * 20, 4 * 3'600},
  };
  for (const auto& [unix, second] : rows) {
    EXPECT_EQ(utc_second_of_day(core::Candle{core::from_unix(unix), 1, 1, 1, 1, std::nullopt, std::nullopt}), second)
        << unix;
  }
}

// Fewer than 30 hourly bars: the 1-minute answer unchanged but for the note
// on its reason and the two metadata keys, a trade's stop and target kept.
TEST(MultiTfAnalysis, DegradedKeepsTheOneMinuteAnswer) {
  // The correcting series cut at bar 150 sells (S5); its 151 minutes from
  // 22:13 UTC touch three clock hours.
  const auto correcting = read_csv("ew_correcting.csv", "elliott_wave");
  const std::span<const core::Candle> sell_bars = std::span(correcting).first(151);
  const core::ParamMap sell_params{{"regime_filter_enabled", 0},
                                   {"require_candle_confirmation", 0},
                                   {"fractal_enabled", 1},
                                   {"fractal_sub_pullback_enabled", 1}};
  // 1,740 quiet bars from a full hour: 29 hours. Flat bars make the range
  // filter hold without metadata.
  std::vector<core::Candle> quiet29;
  for (std::size_t i = 0; i < 1'740; ++i)
    quiet29.push_back(core::Candle{core::from_unix(1'704'160'800 + 60 * static_cast<std::int64_t>(i)), 100, 100.125,
                                   99.875, 100, std::nullopt, std::nullopt});
  struct Row {
    const char* name;
    std::vector<core::Candle> candles;
    core::ParamMap params;
    const char* note;
  } rows[] = {
      {"a sell", {sell_bars.begin(), sell_bars.end()}, sell_params, "(degraded: H1 3bars < 30)"},
      {"a hold without metadata", repeated(150, {100, 100, 100, 100}), {}, "(degraded: H1 3bars < 30)"},
      {"29 hours", quiet29, kWave.default_params(), "(degraded: H1 29bars < 30)"},
  };
  for (auto& row : rows) {
    core::ParamMap on = row.params, off = row.params;
    on["multi_tf_enabled"] = 1;
    off["multi_tf_enabled"] = 0;
    core::Signal expected = kWave.analyze(row.candles, off);
    ASSERT_TRUE(expected.signal) << row.name;
    expected.signal->reason += std::string(" ") + row.note;
    if (!expected.metadata) expected.metadata = nlohmann::json::object();
    (*expected.metadata)["mtf_degraded"] = true;
    (*expected.metadata)["mtf_degraded_reason"] = row.note;
    EXPECT_EQ(kWave.analyze(row.candles, on), expected) << row.name;
  }
  const auto sell = kWave.analyze(sell_bars, [&] {
    auto p = sell_params;
    p["multi_tf_enabled"] = 1;
    return p;
  }());
  ASSERT_TRUE(sell.signal);
  EXPECT_EQ(sell.signal->action, core::SignalAction::Sell);
  EXPECT_TRUE(sell.signal->stop_loss && sell.signal->take_profit);
  EXPECT_TRUE(sell.signal->reason.ends_with("(degraded: H1 3bars < 30)")) << sell.signal->reason;
  EXPECT_EQ(sell.metadata->at("pivot_count"), kWave.analyze(sell_bars, sell_params).metadata->at("pivot_count"));
}

// Each frame's RSI period, seen through the "rsi_current" each frame reports:
// 14, 9 and 7 unless the caller names others, whatever "rsi_period" says.
// The range filter is off so that every frame answers with metadata.
TEST(MultiTfAnalysis, EachFrameReadsItsOwnRsiPeriod) {
  const auto m1 = seeded(2'400);
  const auto m5 = resample_candles(m1, 5);
  const auto h1 = resample_candles(m1, 60);
  ASSERT_EQ(h1.size(), 41u);
  struct Row {
    const char* name;
    core::ParamMap params;
    std::size_t h1_period, m5_period, m1_period;
  } rows[] = {
      {"fallbacks", {{"multi_tf_enabled", 1}, {"rsi_enabled", 1}, {"rsi_period", 30}, {"regime_filter_enabled", 0}},
       14, 9, 7},
      {"the caller's periods",
       {{"multi_tf_enabled", 1}, {"rsi_enabled", 1}, {"rsi_period_h1", 20}, {"rsi_period_m5", 12},
        {"rsi_period_m1", 5.7}, {"regime_filter_enabled", 0}},
       20, 12, 5},
  };
  for (const auto& row : rows) {
    const core::Signal s = kWave.analyze(m1, row.params);
    ASSERT_TRUE(s.metadata && s.metadata->contains("multi_tf")) << row.name << answer_line(s);
    EXPECT_DOUBLE_EQ(mtf_number(s, "h1_rsi"), last_rsi(h1, row.h1_period)) << row.name;
    EXPECT_DOUBLE_EQ(mtf_number(s, "m5_rsi"), last_rsi(m5, row.m5_period)) << row.name;
    EXPECT_DOUBLE_EQ(mtf_number(s, "m1_rsi"), last_rsi(m1, row.m1_period)) << row.name;
  }
}

// The whole answer against the three frames run by hand with the maps as
// the multi-timeframe view must build them: the caller's keys without the
// switch, each frame's RSI period, candle confirmation off on H1 and M5 and
// the caller's on M1, and what H1 found written into M5 and M1.
void expect_frames_run_with_their_own_maps(std::span<const core::Candle> m1, const core::ParamMap& caller,
                                           const std::string& what, std::size_t& with_h1_count) {
  core::ParamMap base = caller;
  base.erase("multi_tf_enabled");
  auto frame = [&base](double period, double confirmation, const core::ParamMap& extra) {
    core::ParamMap p = base;
    p["rsi_period"] = period;
    p["require_candle_confirmation"] = confirmation;
    for (const auto& [k, v] : extra) p[k] = v;
    return p;
  };
  const auto h1 = kWave.analyze(resample_candles(m1, 60), frame(14, 0, {}));
  const auto keys = h1_frame_keys(h1);
  if (keys.m1.contains("htf_w5_price")) ++with_h1_count;
  const auto m5 = kWave.analyze(resample_candles(m1, 5), frame(9, 0, keys.m5));
  const auto one = kWave.analyze(m1, frame(7, param(caller, "require_candle_confirmation", 1), keys.m1));
  const auto expected = merge_multi_tf(utc_second_of_day(m1.back()), m1.back().close, h1, m5, one);
  EXPECT_EQ(analyze_multi_tf(m1, caller), expected) << what;
  EXPECT_EQ(kWave.analyze(m1, caller), expected) << what;
}

TEST(MultiTfAnalysis, FramesRunWithTheirOwnMaps) {
  // Forty hours of an hourly impulse and its pullback, newest bar 10:15 UTC,
  // cut at every 40th bar of its last ten hours.
  const auto all = read_csv("ew_mtf.csv", "elliott_wave");
  std::size_t with_h1_count = 0;
  for (std::size_t cut = 1'800; cut <= all.size(); cut += 40) {
    for (const double confirm : {0.0, 1.0}) {
      core::ParamMap caller = kWave.default_params();
      caller["rsi_enabled"] = 1;
      caller["require_candle_confirmation"] = confirm;
      caller["s20_enabled"] = 1;
      caller["fractal_enabled"] = 0;
      expect_frames_run_with_their_own_maps(std::span(all).first(cut), caller, fmt::format("{} {}", cut, confirm),
                                            with_h1_count);
    }
  }
  EXPECT_GE(with_h1_count, 10u);
}

// 30 flat hours, then 100 -> 125 -> 112 -> 120 in steps of 1: at a 9 %
// threshold the 1-minute frame sees the 61.8 % bounce, which the candle
// confirmation decides.
TEST(MultiTfAnalysis, CandleConfirmationOnlyOnTheOneMinuteFrame) {
  std::vector<core::Candle> m1;
  for (std::size_t i = 0; i < 1'800; ++i) m1.push_back(at(i, {100, 100, 100, 100}));
  std::vector<double> steps(25, 1.0);
  steps.insert(steps.end(), 13, -1.0);
  steps.insert(steps.end(), 8, 1.0);
  append_steps(m1, steps);
  const std::string bounce = "Fib 61.8% bounce sell, TP at 262% ext [Tier C]";
  const std::pair<double, std::string> rows[] = {
      {0.0, "M1 " + bounce + " | M5 " + bounce},
      {1.0, "M1 Monitoring: 3 pivots detected. Waiting for entry setup. | M5 " + bounce},
  };
  std::size_t unused = 0;
  for (const auto& [confirm, reasons] : rows) {
    const core::ParamMap caller{{"multi_tf_enabled", 1},
                                {"zigzag_threshold", 0.09},
                                {"layer2_s7_enabled", 1},
                                {"regime_filter_enabled", 0},
                                {"require_candle_confirmation", confirm}};
    expect_frames_run_with_their_own_maps(m1, caller, fmt::format("confirm {}", confirm), unused);
    const auto out = kWave.analyze(m1, caller);
    ASSERT_TRUE(out.metadata) << answer_line(out);
    const auto& mtf = out.metadata->at("multi_tf");
    EXPECT_EQ("M1 " + mtf.value("m1_reason", "") + " | M5 " + mtf.value("m5_reason", ""), reasons) << confirm;
  }
}

}  // namespace
}  // namespace qz::indicators::testing
