/*
 * Feeds hand-built candles, swings, RSI, delta and market states to add_analysis_keys and compares
 * the JSON it writes, as text, with the expected literal. Each call starts from an empty object,
 * so a key left out for lack of input reads "absent" and cannot be a leftover. The sweep tests go
 * through keys_for, which fills in just the candles, the state and the count; the other tests
 * build their inputs in place. The expected texts hold their keys in alphabetical order, so they
 * pin the layout as well as the numbers.
 */
#include "qz_indicators/elliott_wave/analysis_metadata.hpp"

#include "elliott_wave/elliott_flow_rows.hpp"

#include "qz_core/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qz::indicators {
namespace {

using namespace testing;

// Asks contains first because at throws on a missing key. A key written as null would read "null",
// so it cannot pass for "absent", and a string value keeps its quotes in the result.
std::string key_text(const nlohmann::json& meta, const char* key) {
  return meta.contains(key) ? core::json::to_string(meta.at(key)) : "absent";
}

// 25 bars at 2010, then five whose lows are given, each closing at 2007
// except the newest, which closes at `close`.
std::vector<core::Candle> five_lows(std::array<double, 5> lows, double close) {
  std::vector<core::Candle> out;
  // These bars reach up to 2010.5, above the 2008.5 level of the two rows that look upward. Those
  // rows expect a depth of 0.5 and not 2, which shows that bars before the five-bar lookback do
  // not count.
  for (std::size_t i = 0; i < 25; ++i) out.push_back(at(i, {2010, 2010.5, 2009.5, 2010}));
  for (std::size_t k = 0; k < 5; ++k) {
    const double c = k == 4 ? close : 2007;
    // The five bars take indexes 25 to 29 and share the high 2009, so a level above the price is
    // passed by the same amount on each of them and the tie goes to bar 25.
    out.push_back(at(25 + k, {2007, 2009, lows[k], c}));
  }
  return out;
}

MarketState trigger(ElliottLabel wave, double level) {
  return MarketState{.kind = MarketStateKind::Trigger, .wave_label = wave, .sweep_target = level};
}

nlohmann::json keys_for(const std::vector<core::Candle>& candles, MarketState state, const WaveCount* count) {
  nlohmann::json meta = nlohmann::json::object();
  add_analysis_keys(meta, AnalysisKeys{.candles = candles, .state = state, .count = count});
  return meta;
}

// The W4 Trigger of a bullish count with W2 2000 and W3 2020: the level is
// 2020 - 0.7 x 20 = 2006.
TEST(AnalysisKeys, SweepOfTheTriggerLevel) {
  const WaveCount w4{.trend = WaveDirection::Bullish, .current_wave = ElliottLabel::W4};
  // The lowest low, 2005.25, is the second of the five: index 26, depth 2006 - 2005.25 = 0.75. The
  // newest bar, 29, closes at 2007, back above the level, and so is the recovery.
  const auto lows = five_lows({2006.5, 2005.25, 2005.5, 2006.3, 2007}, 2007);
  EXPECT_EQ(key_text(keys_for(lows, trigger(ElliottLabel::W4, 2006), &w4), "sweep"),
            R"({"level":2006.0,"lookback":5,"recovery_index":29,"sweep_depth":0.75,"sweep_extreme":2005.25,"sweep_index":26})");

  // In the first row the newest bar closes at exactly 2006. Touching the level is no recovery: the
  // close has to be beyond it, or the key is left out.
  struct Row {
    const char* name;
    std::vector<core::Candle> candles;
    MarketState state;
    WaveCount count;
    std::string expected;
  } rows[] = {
      {"a close on the level", five_lows({2006.5, 2005.25, 2005.5, 2006.3, 2006}, 2006),
       trigger(ElliottLabel::W4, 2006), w4, "absent"},
      {"outside the zone", lows, MarketState{.kind = MarketStateKind::Correction, .wave_label = ElliottLabel::W4}, w4,
       "absent"},
      {"equal depths report the earlier bar", five_lows({2005.5, 2006.5, 2005.5, 2006.3, 2007}, 2007),
       trigger(ElliottLabel::W4, 2006), w4,
       R"({"level":2006.0,"lookback":5,"recovery_index":29,"sweep_depth":0.5,"sweep_extreme":2005.5,"sweep_index":25})"},
      // Wave B of a bullish count runs up against it: the highs above the
      // level, the close back below.
      {"WB looks above the level", lows, trigger(ElliottLabel::WB, 2008.5),
       WaveCount{.trend = WaveDirection::Bullish, .current_wave = ElliottLabel::WB},
       R"({"level":2008.5,"lookback":5,"recovery_index":29,"sweep_depth":0.5,"sweep_extreme":2009.0,"sweep_index":25})"},
      {"W2 of a bearish count looks above too", lows, trigger(ElliottLabel::W2, 2008.5),
       WaveCount{.trend = WaveDirection::Bearish, .current_wave = ElliottLabel::W2},
       R"({"level":2008.5,"lookback":5,"recovery_index":29,"sweep_depth":0.5,"sweep_extreme":2009.0,"sweep_index":25})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(key_text(keys_for(row.candles, row.state, &row.count), "sweep"), row.expected) << row.name;
  }
  // The side to look on depends on the trend and wave in the count. With a null count there is no
  // side, so the key stays out although the state is a Trigger with a target.
  EXPECT_EQ(key_text(keys_for(lows, trigger(ElliottLabel::W4, 2006), nullptr), "sweep"), "absent");
}

TEST(AnalysisKeys, RsiWaveOverTheNewestSwings) {
  std::vector<core::Candle> candles;
  for (std::size_t i = 0; i < 300; ++i) candles.push_back(at(i, {100, 101, 99, 100}));
  std::vector<std::optional<double>> rsi(300, 40.0);
  // A missing RSI at a swing is written as 50.0, so the wave keeps its three points instead of
  // losing W0.
  rsi[10] = std::nullopt;
  rsi[20] = 70.0;
  const std::vector<ZigzagPivot> three{{10, 99, false}, {20, 101, true}, {299, 99.5, false}};
  const auto wave = [&](std::span<const ZigzagPivot> pivots, bool enabled, bool with_rsi) {
    nlohmann::json meta = nlohmann::json::object();
    add_analysis_keys(meta, AnalysisKeys{.candles = candles,
                                         .pivots = pivots,
                                         .rsi = with_rsi ? std::optional<RsiSeries>(rsi) : std::nullopt,
                                         .rsi_wave_enabled = enabled});
    return key_text(meta, "rsi_wave");
  };
  EXPECT_EQ(wave(three, true, true),
            R"({"current_label":"W2","direction":"Bearish","is_fresh":true,"points":[)"
            R"({"index":10,"is_peak":false,"label":"W0","value":50.0},)"
            R"({"index":20,"is_peak":true,"label":"W1","value":70.0},)"
            R"({"index":299,"is_peak":false,"label":"W2","value":40.0}],"threshold":0.0})");
  // Two swings are too few for a wave, while the three above are enough. The next two checks show
  // that the switch and the RSI series are both needed.
  EXPECT_EQ(wave(std::span(three).first(2), true, true), "absent");
  EXPECT_EQ(wave(three, false, true), "absent");
  EXPECT_EQ(wave(three, true, false), "absent");

  // Eight swings: the newest six, the last a high 201 bars back.
  std::vector<ZigzagPivot> eight;
  // The last swing lies at 7 x 10 = 70, which is 229 bars before the newest bar 299, so the wave
  // is not fresh. The two oldest swings drop out, which makes index 20 the W0 and index 70 the W5.
  for (std::size_t k = 0; k < 8; ++k) eight.push_back({k * 10, 100.0, k % 2 == 0});
  const auto six = nlohmann::json::parse(wave(eight, true, true));
  EXPECT_EQ(six["points"].size(), 6u);
  EXPECT_EQ(six["points"][0]["index"], 20);
  EXPECT_EQ(six["current_label"], "W5");
  EXPECT_EQ(six["direction"], "Bearish");
  EXPECT_EQ(six["is_fresh"], false);
  eight.back().index = 99;  // 200 bars back
  EXPECT_EQ(nlohmann::json::parse(wave(eight, true, true))["is_fresh"], true);
  eight.back().index = 500;  // past the newest bar: no age
  EXPECT_EQ(nlohmann::json::parse(wave(eight, true, true))["is_fresh"], true);
}

TEST(AnalysisKeys, TolerancesStateZonesAndDelta) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The tolerance is the larger of k x ATR and pct x |close|, and not below 0. With a close of
  // 100, 0.3 x 0.25 = 0.075 loses to 0.12, while 0.3 x 2 = 0.6 beats it.
  struct Tol {
    double atr, k, pct, close, expected;
  } tolerances[] = {
      {0.25, 0.3, 0.0012, 100, 0.12},   // the price fraction wins
      {2.0, 0.3, 0.0012, 100, 0.6},     // the ATR wins
      {nan, 0.3, 0.0012, -100, 0.12},   // a NaN product counts as 0; |close|
      {-1, 0.3, -0.0012, 100, 0.0},     // both negative: 0
  };
  for (const auto& t : tolerances) EXPECT_DOUBLE_EQ(buffer_tolerance(t.atr, t.k, t.pct, t.close), t.expected) << t.atr;

  const std::vector<core::Candle> candles{at(0, {100, 101, 99, 100}), at(1, {100, 101, 99, 100})};
  // The entries run parallel to the candles, so the second one belongs to the newest bar and is
  // the one written.
  const std::vector<std::optional<DeltaPoint>> delta{
      std::nullopt, DeltaPoint{.normalized = 0.5, .raw_delta = 50, .ema_volume = 100, .absorption = Absorption::Bullish}};
  const FractalAnalysis empty_fractal{.child_threshold = 0.003};
  nlohmann::json meta = nlohmann::json::object();
  // Six different zone prices make a swapped w0 to w5 visible in the text. A false s20_tp_geometry
  // has to come out as "r_ladder".
  add_analysis_keys(meta, AnalysisKeys{.candles = candles,
                                       .delta = delta,
                                       .atr = 0.25,
                                       .fractal = &empty_fractal,
                                       .state = MarketState{.kind = MarketStateKind::Correction,
                                                            .wave_label = ElliottLabel::WB,
                                                            .zone_low = 1,
                                                            .zone_high = 2},
                                       .s20_tp_geometry = false,
                                       .zones = HtfZones{.current_wave = ElliottLabel::WB,
                                                         .direction = WaveDirection::Bearish,
                                                         .prices = {1, 2, 3, 4, 5, 6}}});
  EXPECT_EQ(core::json::to_string(meta),
            R"({"atr":0.25,"buffer_confluence_tol":0.15,"buffer_pocket_tol":0.12,)"
            R"("fractal":{"child_threshold":0.003,"legs":[],"parent":{"completion_pct":0.0,"correction":null,)"
            R"("current_wave":"W0","impulse":null,"is_diagonal":false,"short_term_only":false,"trend_direction":"Bullish"},)"
            R"("sub_trailing":null,"trailing":null},"htf_active":true,"htf_current_wave":"WB","htf_direction":"Bearish",)"
            R"("htf_prices":{"w0":1.0,"w1":2.0,"w2":3.0,"w3":4.0,"w4":5.0,"w5":6.0},)"
            R"("market_state":{"ctx":{"wave_label":"WB","zone_high":2.0,"zone_low":1.0},"kind":"Correction"},)"
            R"("s20_tp_geometry":"r_ladder","tick_volume_delta":{"absorption":"bullish","ema_volume":100.0,)"
            R"("normalized":0.5,"raw_delta":50.0}})");

  // The newest bar without an entry writes no delta; no zones, no fractal.
  const std::vector<std::optional<DeltaPoint>> older_only{delta[1], std::nullopt};
  nlohmann::json bare = nlohmann::json::object();
  // Whatever is not set here falls back to its default: the state is Searching and has no ctx
  // object at all, and the target geometry is "fib_expansion". htf_active is still written, as
  // false.
  add_analysis_keys(bare, AnalysisKeys{.candles = candles, .delta = older_only});
  EXPECT_EQ(key_text(bare, "tick_volume_delta"), "absent");
  EXPECT_EQ(key_text(bare, "fractal"), "absent");
  EXPECT_EQ(key_text(bare, "htf_active"), "false");
  EXPECT_EQ(key_text(bare, "htf_prices"), "absent");
  EXPECT_EQ(key_text(bare, "market_state"), R"({"kind":"Searching"})");
  EXPECT_EQ(key_text(bare, "s20_tp_geometry"), R"("fib_expansion")");
}

}  // namespace
}  // namespace qz::indicators
