/*
 * Feeds flat one-minute candles to the "elliott_wave" strategy through a freshly built registry
 * and pins its answer, from validity, action and reason to the metadata. Prices are alike in all
 * the tests, so the answer turns on the number of bars, the clock hours they cover and the
 * caller's overrides. quiet builds the input, through_registry runs it, and quiet_multi_tf gives
 * the metadata expected from the full view. Bar counts and start times are chosen to sit at the
 * thresholds, so changing either can move a test onto another path.
 */
#include "qz_engine/registry.hpp"

#include "qz_core/json.hpp"
#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qz::core;
using qz::engine::StrategyRegistry;

namespace qz::engine::testing::inline elliott_registry_rows {

constexpr std::int64_t kJan2 = 1'704'153'600;  // 2024-01-02 00:00 UTC

// `count` one-minute bars of [100, 100.125, 99.875, 100] without volumes.
inline std::vector<Candle> quiet(std::size_t count, std::int64_t first) {
  std::vector<Candle> out;
  // Each bar spans 100.125 - 99.875 = 0.25 and closes where it opened, so its true range is 0.25.
  // Five-minute and hourly bars merged from these keep the same high and low, which is why the
  // tests expect an ATR of 0.25 on the larger frames too.
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(Candle{from_unix(first + 60 * static_cast<std::int64_t>(i)), 100, 100.125, 99.875, 100,
                         std::nullopt, std::nullopt});
  return out;
}

// The registry is built anew on each call, so nothing carries over between tests. With no
// overrides multi_tf_enabled keeps its registry default of 1, and the multi-timeframe path is
// tried first.
inline Signal through_registry(const std::vector<Candle>& candles, const ParamMap& overrides = {}) {
  return StrategyRegistry::create().analyze(*StrategyType::parse("elliott_wave"), candles, overrides);
}

// The "multi_tf" object every full-mode answer carries: the three frames
// all skip S8 on a quiet market, and only the ATR and buffers come from
// their metadata.
inline nlohmann::json quiet_multi_tf(const char* session, const char* setup, const char* setup_id,
                                     const char* reason) {
  // A null setup_id must become a JSON null, since a JSON string cannot be built from a null
  // pointer.
  const nlohmann::json id = setup_id ? nlohmann::json(setup_id) : nlohmann::json(nullptr);
  return nlohmann::json{{"session", session},
                        {"bias", "Bullish"},
                        {"setup", setup},
                        {"setup_id", id},
                        {"tier", nullptr},
                        {"tp_ladder", nullptr},
                        {"h1_signal_action", "Hold"},
                        {"h1_reason", reason},
                        {"h1_rsi", nullptr},
                        {"m5_signal_action", "Hold"},
                        {"m5_reason", reason},
                        {"m5_rsi", nullptr},
                        {"m1_signal_action", "Hold"},
                        {"m1_reason", reason},
                        {"m1_rsi", nullptr},
                        {"tick_volume_delta", nullptr},
                        {"atr_m5", 0.25},
                        {"atr_h1", 0.25},
                        {"buffer_pocket_tol", 0.12},
                        {"buffer_confluence_tol", 0.15}};
}

}  // namespace qz::engine::testing::inline elliott_registry_rows

namespace qz::engine::testing {
namespace {

TEST(ElliottWaveRegistry, TooFewBarsForTheMultiTimeframeView) {
  const Signal s = through_registry(quiet(119, kJan2 + 10 * 3600 + 30 * 60));
  EXPECT_EQ(s, Signal::invalid("Multi-TF: need ≥120 M1 bars, got 119"));
}

// 10:30 to 12:29: three clock hours, so the 1-minute analysis answers alone.
TEST(ElliottWaveRegistry, ThreeHoursRunDegraded) {
  // The 120 minutes are only two hours long, but they start at half past and so touch hours 10, 11
  // and 12. That makes the 3 hourly bars named in the reason, against the 30 needed.
  const Signal s = through_registry(quiet(120, kJan2 + 10 * 3600 + 30 * 60));
  ASSERT_TRUE(s.valid) << s.error.value_or("");
  ASSERT_TRUE(s.signal);
  EXPECT_EQ(s.signal->action, SignalAction::Hold);
  EXPECT_EQ(s.signal->price, 100);
  EXPECT_EQ(s.signal->confidence, 0.4);
  EXPECT_EQ(s.signal->reason, "S8 skip: no parent impulse (degraded: H1 3bars < 30)");
  EXPECT_EQ(s.signal->setup, "S8");
  ASSERT_TRUE(s.metadata && s.metadata->is_object());
  const nlohmann::json& m = *s.metadata;
  // The second argument of value() is what a missing key yields. Here and for htf_active it is the
  // opposite of the expected value, so a missing key fails the check as well as a wrong one.
  EXPECT_EQ(m.value("mtf_degraded", false), true);
  EXPECT_EQ(m.value("mtf_degraded_reason", ""), "(degraded: H1 3bars < 30)");
  EXPECT_EQ(m.value("atr", 0.0), 0.25);
  // 0.12 is 0.0012 x 100 and 0.15 is 0.0015 x 100, the static percentages of the price. The ATR
  // factors would give less: 0.3 x 0.25 = 0.075 and 0.35 x 0.25 = 0.0875.
  EXPECT_EQ(m.value("buffer_pocket_tol", 0.0), 0.12);
  EXPECT_EQ(m.value("buffer_confluence_tol", 0.0), 0.15);
  EXPECT_EQ(m.value("zigzag_threshold", 0.0), 0.0075);
  // This must stop the test when the key is missing, because operator[] on a const json object has
  // no defined result for an absent key.
  ASSERT_TRUE(m.contains("fractal")) << json::to_string(m);
  // The child threshold is 0.4 x 0.0075 = 0.003, the fractal_child_ratio default times the zigzag
  // threshold above.
  EXPECT_EQ(m["fractal"].value("child_threshold", 0.0), 0.003);
  EXPECT_EQ(m["fractal"].value("legs", nlohmann::json()), nlohmann::json::array());
  EXPECT_EQ(m.value("market_state", nlohmann::json()), (nlohmann::json{{"kind", "Searching"}}));
  EXPECT_EQ(m.value("htf_active", true), false);
  EXPECT_EQ(m.value("s20_tp_geometry", ""), "fib_expansion");
  EXPECT_FALSE(m.contains("tick_volume_delta"));
}

// 1,800 bars: exactly 30 clock hours, so the full view runs. The newest bar
// falls at 07:59 (London), 05:59 (Asian) the next day.
TEST(ElliottWaveRegistry, ThirtyHoursRunTheFullView) {
  const std::string s8_skip = "S8 skip: no parent impulse";
  struct Row {
    const char* name;
    std::int64_t first;
    ParamMap overrides;
    std::string reason;
    double confidence;
    nlohmann::json multi_tf;
  } rows[] = {
      {"S8 against an H1 W0", kJan2 + 2 * 3600, {},
       "Multi-TF: S8 blocked — H1 parent wave is W0, need W1/W3 or WA/WB/WC", 0.4,
       quiet_multi_tf("London", "S8", "S8", s8_skip.c_str())},
      {"without the fractal stage", kJan2 + 2 * 3600, {{"fractal_enabled", 0}},
       "MTF [London/Bullish/Other]: Monitoring: 1 pivots detected. Waiting for entry setup.", 0.45,
       quiet_multi_tf("London", "Other", nullptr, "Monitoring: 1 pivots detected. Waiting for entry setup.")},
      {"Asian hours", kJan2, {}, "Multi-TF: Asian session gate blocks S8 (S6 only); M5 reason was: " + s8_skip, 0.4,
       quiet_multi_tf("Asian", "S8", "S8", s8_skip.c_str())},
  };
  for (const auto& row : rows) {
    const Signal s = through_registry(quiet(1'800, row.first), row.overrides);
    ASSERT_TRUE(s.valid && s.signal) << row.name;
    EXPECT_EQ(s.signal->action, SignalAction::Hold) << row.name;
    EXPECT_EQ(s.signal->price, 100) << row.name;
    EXPECT_EQ(s.signal->reason, row.reason) << row.name;
    EXPECT_EQ(s.signal->confidence, row.confidence) << row.name;
    // These test whether a value is present, so even a stop or target of zero would fail.
    EXPECT_FALSE(s.signal->stop_loss || s.signal->take_profit || s.signal->tier || s.signal->tp_ladder) << row.name;
    ASSERT_TRUE(s.metadata) << row.name;
    // Comparing the whole text means that any key beside "multi_tf", or an extra one inside it,
    // fails the row.
    EXPECT_EQ(json::to_string(*s.metadata), json::to_string(nlohmann::json{{"multi_tf", row.multi_tf}})) << row.name;
  }
}

// A caller that switches the view off gets the 1-minute answer with the
// full wave metadata, whatever the history's length.
TEST(ElliottWaveRegistry, SwitchedOffGivesTheSingleTimeframeAnswer) {
  // 119 bars are one too few for the multi-timeframe view and 1,800 are enough for it, so both
  // sides of that limit must give the same kind of answer.
  for (std::size_t n : {119u, 1'800u}) {
    // A flag value of 0.5 still counts as off; the default is 1, so the override is needed to get
    // here.
    const Signal s = through_registry(quiet(n, kJan2 + 2 * 3600), {{"multi_tf_enabled", 0.5}});
    ASSERT_TRUE(s.valid && s.signal) << n;
    EXPECT_EQ(s.signal->reason, "S8 skip: no parent impulse") << n;
    ASSERT_TRUE(s.metadata) << n;
    EXPECT_TRUE(s.metadata->contains("wave_count")) << n;
    EXPECT_FALSE(s.metadata->contains("multi_tf") || s.metadata->contains("mtf_degraded")) << n;
  }
}

}  // namespace
}  // namespace qz::engine::testing
