// The gold analysis over fetched candles, with stand-in strategies that
// answer fixed signals and record what they were given.

#include "kavrix_desktop/commands/gold_analysis.hpp"

#include "recording_strategies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavrix::desktop::gold_analysis_test {
namespace {

using nlohmann::json;
using qz::core::Candle;
using qz::core::Signal;
using qz::core::SignalAction;
using testing::answer_signal;
using testing::hold_with_chart;
using testing::minute_bars;
using testing::RecordingRegistry;

constexpr std::int64_t kDay = 1704153600;  // 2024-01-02 00:00:00 UTC
const GoldTimeframe kOneMinute{"1m", 1};

// The Elliott engine's chart data, which every setup must leave in place.
const json kElliottChart = {{"wave_count", 5}, {"impulse_points", json::array()}};

std::map<std::string, Signal> stand_ins() {
  return {
      {"canonical_rsi_wave", answer_signal("canonical_rsi_wave", SignalAction::Hold, true)},
      {"canonical_ewrsi", answer_signal("canonical_ewrsi", SignalAction::Hold, true)},
      {"elliott_wave", hold_with_chart("elliott_wave", false, kElliottChart)},
      {"rsi_only", answer_signal("rsi_only", SignalAction::Hold, true)},
      {"round_engulf_m5", answer_signal("round_engulf_m5", SignalAction::Hold, true)},
      {"bos_orderblock_m5", answer_signal("bos_orderblock_m5", SignalAction::Hold, true)},
  };
}

class GoldAnalysis : public ::testing::Test {
protected:
  json analyze(const std::map<std::string, double>& params, std::size_t count = 100) {
    // Kept in the member so that tests can compare the reply's rows with the candles that went in.
    candles = minute_bars(kDay + 8 * 3600, count);
    return analyze_gold_candles(strategies.registry, "XAUUSD", kOneMinute, candles, params);
  }

  RecordingRegistry strategies{stand_ins()};
  std::vector<Candle> candles;
};

// Both canonical engines switched off, which selects elliott_wave, the one engine after which the
// setups are tried.
const std::map<std::string, double> kElliott = {{"engine_rsi_wave", 0}, {"engine_canonical", 0}};

std::map<std::string, double> elliott_with(std::map<std::string, double> more) {
  // insert() skips keys already there, so an engine switch given in `more` would win over
  // kElliott.
  more.insert(kElliott.begin(), kElliott.end());
  return more;
}

// Surrounding whitespace goes and letters are lower-cased, while inner spaces stay: " 15M "
// becomes 15m, but "1 m" is refused. Absent or blank text means 1m. The error quotes the cleaned
// text, so M1 is reported as 'm1'.
TEST(GoldTimeframe, TrimmedLowerCasedAndChecked) {
  struct Case {
    std::optional<std::string> text;
    std::string name;  // "" when refused
    std::uint32_t minutes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "1m", 1, ""},
      {"", "1m", 1, ""},
      {" \t ", "1m", 1, ""},
      {" 15M ", "15m", 15, ""},
      {"5m", "5m", 5, ""},
      {"30M", "30m", 30, ""},
      {"1H", "1h", 60, ""},
      {"\n4h", "4h", 240, ""},
      {" 2H ", "", 0, "Unsupported timeframe '2h'. Allowed: 1m, 5m, 15m, 30m, 1h, 4h"},
      {"1 m", "", 0, "Unsupported timeframe '1 m'. Allowed: 1m, 5m, 15m, 30m, 1h, 4h"},
      {"M1", "", 0, "Unsupported timeframe 'm1'. Allowed: 1m, 5m, 15m, 30m, 1h, 4h"},
  };
  for (const auto& c : cases) {
    const std::string row = c.text ? "'" + *c.text + "'" : "absent";
    auto tf = gold_timeframe(c.text);
    if (c.name.empty()) {
      ASSERT_FALSE(tf) << row;
      EXPECT_EQ(tf.error(), c.error) << row;
      continue;
    }
    ASSERT_TRUE(tf) << row << ": " << tf.error();
    EXPECT_EQ(tf->name, c.name) << row;
    EXPECT_EQ(tf->minutes, c.minutes) << row;
  }
}

TEST_F(GoldAnalysis, EngineChoiceByTheCallersSwitches) {
  struct Case {
    std::map<std::string, double> params;
    std::string engine;
  };
  // An engine switch is on only above 0.5, and a missing one counts as on. With engine_rsi_wave at
  // 0.5 the choice moves on to engine_canonical, which is absent and so gives canonical_ewrsi;
  // with that one at 0.5 as well, elliott_wave is left.
  const std::vector<Case> cases = {
      {{}, "canonical_rsi_wave"},
      {{{"engine_rsi_wave", 0.51}}, "canonical_rsi_wave"},
      {{{"engine_rsi_wave", 0}}, "canonical_ewrsi"},
      {{{"engine_rsi_wave", 0.5}}, "canonical_ewrsi"},
      {{{"engine_rsi_wave", 0}, {"engine_canonical", 1}}, "canonical_ewrsi"},
      {{{"engine_rsi_wave", 0}, {"engine_canonical", 0.5}}, "elliott_wave"},
      {{{"engine_rsi_wave", -1}, {"engine_canonical", 0}}, "elliott_wave"},
  };
  for (const auto& c : cases) {
    RecordingRegistry fresh{stand_ins()};
    candles = minute_bars(kDay, 100);
    auto r = analyze_gold_candles(fresh.registry, "XAUUSD", kOneMinute, candles, c.params);
    const std::string row = json(c.params).dump();
    ASSERT_TRUE(r["signal"].is_object()) << row;
    EXPECT_EQ(r["signal"]["reason"], c.engine) << row;
    for (const auto& [name, strategy] : fresh.by_name) {
      // The engines not chosen must not run at all, so their count is 0.
      EXPECT_EQ(strategy->calls().size(), name == c.engine ? 1u : 0u) << row << " " << name;
    }
    ASSERT_EQ(fresh[c.engine].calls().size(), 1u) << row;
    EXPECT_EQ(fresh[c.engine].calls()[0].candles, 100u) << row;
  }
}

TEST_F(GoldAnalysis, TheTwoSwitchesAreSetOverTheCallersMap) {
  // The caller's 1 and 0 are overwritten with the opposite values, while period passes through.
  // The engine must receive the same map the reply reports.
  auto r = analyze({{"multi_tf_enabled", 1}, {"rsi_enabled", 0}, {"period", 21}});
  const std::map<std::string, double> applied = {{"multi_tf_enabled", 0}, {"rsi_enabled", 1}, {"period", 21}};
  EXPECT_EQ(r["params_applied"], json(applied));
  EXPECT_EQ(strategies["canonical_rsi_wave"].calls().at(0).params, applied);

  r = analyze({});
  EXPECT_EQ(r["params_applied"], json::parse(R"({"multi_tf_enabled":0,"rsi_enabled":1})"));
}

TEST_F(GoldAnalysis, ASetupTakesOverOnlyWithAWholeTrade) {
  // A key Elliott's chart lacks, so its absence from `extra` shows that the setup's chart was not
  // merged.
  const json setup_chart = {{"setup_zone", 1}};
  struct Case {
    std::string what;
    std::map<std::string, double> switches;
    Signal round_engulf, bos_orderblock;
    std::string reason;  // of the final signal
    std::size_t round_engulf_calls, bos_orderblock_calls;
  };
  const Signal hold = answer_signal("hold", SignalAction::Hold, true);
  // Each partial signal fails for its own reason: this one lacks a take profit, `refused` is
  // invalid, and `held_with_levels` has both levels but is no buy or sell.
  const Signal no_target = answer_signal("sell without target", SignalAction::Sell, true, 2010.0);
  const Signal whole_sell = answer_signal("sell", SignalAction::Sell, true, 2010.0, 1980.0, setup_chart);
  const Signal whole_buy = answer_signal("buy", SignalAction::Buy, true, 1990.0, 2020.0, setup_chart);
  const Signal refused = answer_signal("invalid sell", SignalAction::Sell, false, 2010.0, 1980.0);
  const Signal held_with_levels = answer_signal("hold with levels", SignalAction::Hold, true, 2010.0, 1980.0);
  // The setup switches are on from 0.5 upwards, unlike the engine switches, where 0.5 is off.
  // v5_enabled tries round_engulf_m5 first and v4_enabled bos_orderblock_m5 after it, stopping at
  // the first whole trade. So a sell without target followed by a whole buy costs one call each
  // and ends in the buy, while a whole sell leaves the second setup uncalled.
  const std::vector<Case> cases = {
      {"a sell without take profit", {{"v5_enabled", 1}}, no_target, hold, "elliott_wave", 1, 0},
      {"a whole sell", {{"v5_enabled", 1}}, whole_sell, hold, "sell", 1, 0},
      {"v5 at exactly 0.5", {{"v5_enabled", 0.5}}, whole_sell, hold, "sell", 1, 0},
      {"v5 below 0.5", {{"v5_enabled", 0.49}}, whole_sell, hold, "elliott_wave", 0, 0},
      {"an invalid signal", {{"v5_enabled", 1}}, refused, hold, "elliott_wave", 1, 0},
      {"a hold with both levels", {{"v5_enabled", 1}}, held_with_levels, hold, "elliott_wave", 1, 0},
      {"the first whole trade wins", {{"v5_enabled", 1}, {"v4_enabled", 1}}, whole_sell, whole_buy, "sell", 1, 0},
      {"the second after a partial first", {{"v5_enabled", 1}, {"v4_enabled", 1}}, no_target, whole_buy, "buy", 1, 1},
      {"v4 alone", {{"v4_enabled", 1}}, whole_sell, whole_buy, "buy", 0, 1},
  };
  for (const auto& c : cases) {
    RecordingRegistry fresh{stand_ins()};
    // Both setups are given their answers even when one switch is off, so a call made in spite of
    // its switch would be counted.
    fresh["round_engulf_m5"].answer(c.round_engulf);
    fresh["bos_orderblock_m5"].answer(c.bos_orderblock);
    candles = minute_bars(kDay + 8 * 3600, 100);
    auto r = analyze_gold_candles(fresh.registry, "XAUUSD", kOneMinute, candles, elliott_with(c.switches));
    ASSERT_TRUE(r["signal"].is_object()) << c.what;
    EXPECT_EQ(r["signal"]["reason"], c.reason) << c.what;
    EXPECT_EQ(fresh.calls_of("round_engulf_m5"), c.round_engulf_calls) << c.what;
    EXPECT_EQ(fresh.calls_of("bos_orderblock_m5"), c.bos_orderblock_calls) << c.what;
    EXPECT_EQ(fresh.calls_of("rsi_only"), 0u) << c.what;
    // The chart data stays the Elliott engine's, whoever gave the trade.
    EXPECT_EQ(r["extra"]["wave_count"], 5) << c.what;
    EXPECT_FALSE(r["extra"].contains("setup_zone")) << c.what;
    // A takeover also makes the reply valid and clears the refusal text; otherwise Elliott's own
    // verdict stands.
    const bool replaced = c.reason != "elliott_wave";
    EXPECT_EQ(r["valid"], replaced) << c.what;
    EXPECT_EQ(r["reason"], replaced ? json(nullptr) : json("elliott_wave refused")) << c.what;
    // Both setups take the parameter map itself.
    using Params = std::map<std::string, double>;
    // The expected map is taken from the reply, so it includes the two forced switches.
    const auto applied = r["params_applied"].get<Params>();
    for (const char* setup : {"round_engulf_m5", "bos_orderblock_m5"}) {
      for (const auto& call : fresh[setup].calls()) EXPECT_EQ(call.params, applied) << c.what;
    }
  }
  // The default setup answer is a hold, so Elliott's signal stays, and the JSON has no keys for a
  // stop or a target.
  auto r = analyze(elliott_with({{"v5_enabled", 1}}));
  EXPECT_EQ(r["signal"], json::parse(R"({"action":"hold","price":2000.0,"reason":"elliott_wave"})"));

  // The canonical engines never try the setups.
  RecordingRegistry canonical{stand_ins()};
  // This setup would win if it were asked, so the unchanged canonical reason and the zero calls
  // come from the engine choice alone.
  canonical["round_engulf_m5"].answer(whole_sell);
  r = analyze_gold_candles(canonical.registry, "XAUUSD", kOneMinute, candles,
                           {{"v5_enabled", 1}, {"v4_enabled", 1}, {"rsi_only_enabled", 1}});
  EXPECT_EQ(r["signal"]["reason"], "canonical_rsi_wave");
  EXPECT_EQ(canonical.calls_of("round_engulf_m5") + canonical.calls_of("bos_orderblock_m5") +
                canonical.calls_of("rsi_only"),
            0u);
}

TEST_F(GoldAnalysis, ASetupsTradeIsWrittenWithItsOptionsOnly) {
  Signal whole = answer_signal("sell", SignalAction::Sell, true, 2010.0, 1980.0);
  whole.signal->confidence = 0.75;
  whole.signal->tier = "A";
  // JSON has no NaN, so the second rung must come out as null and keep its place in the ladder.
  whole.signal->tp_ladder = std::vector<double>{1985.0, std::numeric_limits<double>::quiet_NaN()};
  strategies["round_engulf_m5"].answer(whole);
  auto r = analyze(elliott_with({{"v5_enabled", 1}}));
  EXPECT_EQ(r["signal"], json::parse(R"({"action":"sell","price":2000.0,"reason":"sell","stop_loss":2010.0,
      "take_profit":1980.0,"confidence":0.75,"tier":"A","tp_ladder":[1985.0,null]})"));
}

TEST_F(GoldAnalysis, RsiOnlyTagAndChartKeys) {
  // Two keys begin with rsi_only and are copied to the reply's chart. `zone` lacks the prefix and
  // is dropped, and wave_count must not overwrite Elliott's 5.
  const json rsi_chart = {{"rsi_only_levels", {1, 2}}, {"rsi_only_zone", {{"low", 1990}}}, {"zone", 9},
                          {"wave_count", 1}};
  strategies["rsi_only"].answer(hold_with_chart("rsi_only", true, rsi_chart));

  auto r = analyze(elliott_with({{"rsi_only_enabled", 1}}));
  // One analysis serves the setup and the chart keys.
  ASSERT_EQ(strategies["rsi_only"].calls().size(), 1u);
  // The symbol tag defaults to 0 in the parameters handed to rsi_only alone, so it shows in the
  // recorded call but not in params_applied.
  EXPECT_EQ(strategies["rsi_only"].calls()[0].params.at("rsi_only_symbol_tag"), 0.0);
  EXPECT_FALSE(r["params_applied"].contains("rsi_only_symbol_tag"));
  EXPECT_EQ(r["extra"]["rsi_only_levels"], json({1, 2}));
  EXPECT_EQ(r["extra"]["rsi_only_zone"], rsi_chart["rsi_only_zone"]);
  EXPECT_EQ(r["extra"]["wave_count"], 5);
  EXPECT_FALSE(r["extra"].contains("zone"));
  EXPECT_EQ(r["signal"]["reason"], "elliott_wave");

  RecordingRegistry tagged{stand_ins()};
  candles = minute_bars(kDay, 100);
  // Here the caller sends the tag, so 3 reaches the strategy and also the reply. The switch at 0.5
  // counts as on; 0.49 below is off.
  r = analyze_gold_candles(tagged.registry, "XAUUSD", kOneMinute, candles,
                           elliott_with({{"rsi_only_enabled", 0.5}, {"rsi_only_symbol_tag", 3}}));
  ASSERT_EQ(tagged["rsi_only"].calls().size(), 1u);
  EXPECT_EQ(tagged["rsi_only"].calls()[0].params.at("rsi_only_symbol_tag"), 3.0);
  EXPECT_EQ(r["params_applied"]["rsi_only_symbol_tag"], 3.0);

  RecordingRegistry off{stand_ins()};
  r = analyze_gold_candles(off.registry, "XAUUSD", kOneMinute, candles, elliott_with({{"rsi_only_enabled", 0.49}}));
  EXPECT_EQ(off.calls_of("rsi_only"), 0u);
}

TEST_F(GoldAnalysis, RsiOnlyTakesOverFirstAndFillsMissingChartData) {
  const json rsi_chart = {{"rsi_only_levels", {1}}, {"zone", 9}};
  // Order decides here: rsi_only and round_engulf_m5 both hold a whole trade, and the count of 0
  // for the second shows that rsi_only is tried first.
  strategies["rsi_only"].answer(answer_signal("rsi buy", SignalAction::Buy, true, 1990.0, 2020.0, rsi_chart));
  strategies["round_engulf_m5"].answer(answer_signal("sell", SignalAction::Sell, true, 2010.0, 1980.0));
  // Replaces the default Elliott answer, which has a chart, with one built without.
  strategies["elliott_wave"].answer(answer_signal("elliott_wave", SignalAction::Hold, false));

  auto r = analyze(elliott_with({{"rsi_only_enabled", 1}, {"v5_enabled", 1}}));
  EXPECT_EQ(r["signal"]["reason"], "rsi buy");
  EXPECT_EQ(strategies.calls_of("round_engulf_m5"), 0u);
  // Without Elliott chart data the "rsi_only…" keys make a new object, which
  // then takes the levels.
  ASSERT_TRUE(r["extra"].is_object()) << r["extra"];
  EXPECT_EQ(r["extra"]["rsi_only_levels"], json({1}));
  EXPECT_FALSE(r["extra"].contains("zone"));
  EXPECT_TRUE(r["extra"].contains("round_number_levels"));
}

TEST_F(GoldAnalysis, NoCandlesIsAnAnswerAndNoAnalysis) {
  // The reply has just five keys here, and even with v5_enabled no strategy is called on the empty
  // list.
  auto r = analyze_gold_candles(strategies.registry, "XAUUSD", GoldTimeframe{"15m", 15}, {}, {{"v5_enabled", 1}});
  EXPECT_EQ(r, json::parse(R"({"candle_count":0,"reason":"No 15m candles available for XAUUSD","symbol":"XAUUSD",
      "timeframe":"15m","valid":false})"));
  for (const auto& [name, strategy] : strategies.by_name) EXPECT_TRUE(strategy->calls().empty()) << name;
}

TEST_F(GoldAnalysis, NoChartDataMeansNoLevels) {
  // An invalid signal without a trade or chart gives null for `signal` and `extra`; no object is
  // made just to hold the round-number levels. The reason is passed on as written.
  strategies["canonical_rsi_wave"].answer(Signal::invalid("canonical_rsi_wave: need >= 50 candles, got 20"));
  auto r = analyze({}, 20);
  EXPECT_EQ(r["valid"], false);
  EXPECT_EQ(r["signal"], nullptr);
  EXPECT_EQ(r["extra"], nullptr);
  EXPECT_EQ(r["reason"], "canonical_rsi_wave: need >= 50 candles, got 20");
  EXPECT_EQ(r["candle_count"], 20);
}

TEST_F(GoldAnalysis, AtMostFifteenHundredRowsOfTheNewestCandles) {
  struct Case {
    std::size_t count;
    std::size_t rows;
    std::size_t start;
  };
  // 1501 is the smallest count that is cut, dropping one candle; 1500 is the largest sent whole.
  // The start index is count minus rows, so adding it to a row's index gives the candle's place in
  // the full list.
  for (const auto& c : {Case{2000, 1500, 500}, Case{1501, 1500, 1}, Case{1500, 1500, 0}, Case{800, 800, 0}}) {
    auto r = analyze({}, c.count);
    EXPECT_EQ(r["candle_count"], c.count);
    ASSERT_EQ(r["candles"].size(), c.rows) << c.count;
    EXPECT_EQ(r["candles_start_index"], c.start) << c.count;
    EXPECT_EQ(r["candles"][0][0], qz::core::to_unix(candles[c.start].time)) << c.count;
    EXPECT_EQ(r["candles"][c.rows - 1][0], qz::core::to_unix(candles.back().time)) << c.count;
    // The analysis itself saw every candle.
    EXPECT_EQ(strategies["canonical_rsi_wave"].calls().back().candles, c.count);
  }
}

TEST_F(GoldAnalysis, RowsAndTheNewestCandle) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each candle settles one case of the row's volume: 250 wins over 17 when both are given, 18
  // fills in when the last value is missing, neither gives null, and a NaN last value gives null
  // without falling back to 3.
  candles = {
      Candle{qz::core::from_unix(kDay + 36000), 2001.5, 2003.0, 2000.0, 2002.25, 17.0, 250.0},
      Candle{qz::core::from_unix(kDay + 36060), 2002.25, 2004.0, 2001.0, 2003.0, 18.0, std::nullopt},
      Candle{qz::core::from_unix(kDay + 36120), 2003.0, nan, 2002.0, 2003.5, std::nullopt, std::nullopt},
      Candle{qz::core::from_unix(kDay + 36180), 2003.5, 2005.0, 2003.0, 2004.75, 3.0, nan},
  };
  // The candles are a minute apart under a 5m label and the symbol is in lower case: both texts
  // are passed through as given.
  auto r = analyze_gold_candles(strategies.registry, "xauusd.m", GoldTimeframe{"5m", 5}, candles, {});
  EXPECT_EQ(r["candles"], json::parse(R"([[1704189600,2001.5,2003.0,2000.0,2002.25,250.0],
      [1704189660,2002.25,2004.0,2001.0,2003.0,18.0],
      [1704189720,2003.0,null,2002.0,2003.5,null],
      [1704189780,2003.5,2005.0,2003.0,2004.75,null]])"));
  EXPECT_EQ(r["last_candle_time"], "2024-01-02T10:03:00+00:00");
  EXPECT_EQ(r["last_candle_close"], 2004.75);
  EXPECT_EQ(r["symbol"], "xauusd.m");
  EXPECT_EQ(r["timeframe"], "5m");
  EXPECT_EQ(r["reason"], nullptr);
  EXPECT_EQ(r["valid"], true);
  EXPECT_EQ(r["signal"], json::parse(R"({"action":"hold","price":2000.0,"reason":"canonical_rsi_wave"})"));
  // Pins the number of keys, so a field added to or dropped from the reply must be matched here.
  EXPECT_EQ(r.size(), 12u) << r;
}

}  // namespace
}  // namespace kavrix::desktop::gold_analysis_test
