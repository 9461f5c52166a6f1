// The gold chart's command as the page calls it: POST /ipc/gold_get_analysis
// on the headless host, with the simulated expert advisor serving scripted
// XAUUSD bars and the strategies kavrix registers.

#include "sim_ea_host.hpp"

#include <gtest/gtest.h>

namespace kavrix::desktop::gold_analysis_sim_ea_test {
namespace {

using nlohmann::json;

constexpr std::int64_t kDay = 1704153600;  // 2024-01-02 00:00:00 UTC

// The bar opens at its own close. No tick_volume is set, so the sixth value of its row comes out
// as null.
json bar(std::int64_t time, double high, double low, double close) {
  return {{"time", time}, {"open", close}, {"high", high}, {"low", low}, {"close", close}};
}

// One bar a minute from 07:00 to 13:00: London's run ends at 12:29 with its
// high at 09:15 and its low at 11:40; NY's run reaches the newest bar.
json morning_bars(double newest_close) {
  json bars = json::array();
  // Both ends are included: six hours of minutes plus one give the 361 bars the level test counts.
  for (std::int64_t t = kDay + 7 * 3600; t <= kDay + 13 * 3600; t += 60) {
    double high = 2000, low = 1990;
    if (t == kDay + 9 * 3600 + 15 * 60) high = 2010;
    if (t == kDay + 11 * 3600 + 40 * 60) low = 1985;
    bars.push_back(bar(t, high, low, 1995));
  }
  // The newest bar is patched after it was built, so its open stays 1995 while its close moves.
  // The high goes one above the close to keep the bar consistent.
  bars.back()["close"] = newest_close;
  bars.back()["high"] = newest_close + 1;
  bars.back()["tick_volume"] = 42;
  return bars;
}

// Nine levels 50 apart, centred on `base`: round_numbers(2350) runs from 2150 to 2550.
json round_numbers(double base) {
  json levels = json::array();
  for (int m = -4; m <= 4; ++m) levels.push_back({{"price", base + 50.0 * m}, {"step", 50}});
  return levels;
}

class GoldAnalysisSimEa : public testing::SimEaHost {
protected:
  InvokeResult gold(json args) {
    args["symbol"] = "XAUUSD";
    return ipc("gold_get_analysis", args);
  }
};

TEST_F(GoldAnalysisSimEa, RefusedBeforeAndByTheTerminal) {
  auto no_ea = gold(json::object());
  ASSERT_FALSE(no_ea);
  EXPECT_EQ(no_ea.error(), "Failed to fetch candles for XAUUSD: Connection error: no EA connected");

  // No advisor is connected yet, so getting this error rather than the connection one shows that
  // the arguments are checked before candles are fetched.
  auto bad_params = ipc_text("gold_get_analysis", R"({"symbol":"XAUUSD","params":{"a":1,"b":"x"}})");
  ASSERT_FALSE(bad_params);
  EXPECT_EQ(bad_params.error(),
            "invalid args `params` for command `gold_get_analysis`: invalid type: string \"x\", expected f64");

  // Script keys join symbol and timeframe as "XAUUSD|1m"; the bare "XAUUSD" key of other tests
  // answers for whichever timeframe is asked.
  write_script({{"candles", {{"XAUUSD|1m", {{"empty", true}}}, {"XAUUSD|5m", {{"fail", "no rates"}}}}}});
  connect_ea();
  auto empty = gold(json::object());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, json::parse(R"({"candle_count":0,"reason":"No 1m candles available for XAUUSD",
      "symbol":"XAUUSD","timeframe":"1m","valid":false})"));

  // The upper-case 5M has to become 5m to meet the failing script entry.
  auto failed = gold({{"timeframe", "5M"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to fetch candles for XAUUSD: MT5 error: no rates");

  auto unsupported = gold({{"timeframe", " 2H "}});
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "Unsupported timeframe '2h'. Allowed: 1m, 5m, 15m, 30m, 1h, 4h");
  // Refused before the terminal is asked.
  EXPECT_EQ(requests("get_candles").size(), 2u);
}

TEST_F(GoldAnalysisSimEa, TheTimeframeAsTheTerminalIsAskedForIt) {
  // With 120 bars of history, a request for 2000 yields 120 candles and one for 90 yields 90,
  // hence the std::min below.
  write_script({{"candles", {{"XAUUSD", {{"repeat", {{"high", 2001}, {"low", 1999}, {"close", 2000}}},
                                         {"history", 120}}}}}});
  connect_ea();
  struct Case {
    json args;
    std::string timeframe;
    std::uint32_t count;
  };
  // A missing, empty or null timeframe means 1m, and a missing count means 2000.
  const std::vector<Case> cases = {
      {{{"timeframe", " 15M "}}, "15m", 2000},
      {{{"timeframe", ""}}, "1m", 2000},
      {json::object(), "1m", 2000},
      {{{"timeframe", nullptr}, {"count", 90}}, "1m", 90},
      {{{"timeframe", "4h"}, {"count", 50}}, "4h", 50},
  };
  for (const auto& c : cases) {
    auto r = gold(c.args);
    ASSERT_TRUE(r) << c.args << ": " << r.error();
    EXPECT_EQ((*r)["timeframe"], c.timeframe) << c.args;
    EXPECT_EQ((*r)["candle_count"], std::min<std::uint32_t>(c.count, 120)) << c.args;
    // The request log grows over the loop, so its last entry belongs to this case.
    const auto asked = requests("get_candles").back();
    EXPECT_EQ(asked["symbol"], "XAUUSD") << c.args;
    EXPECT_EQ(asked["timeframe"], c.timeframe) << c.args;
    EXPECT_EQ(asked["count"], c.count) << c.args;
  }
}

TEST_F(GoldAnalysisSimEa, LevelsAndRowsOfScriptedBars) {
  write_script({{"candles", {{"XAUUSD|1m", {{"bars", morning_bars(2374.9)}}}}}});
  connect_ea();
  // The caller turns multi_tf_enabled on, and the reply must show it back at 0 with rsi_enabled
  // added as 1.
  auto r = gold({{"params", {{"multi_tf_enabled", 1}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["symbol"], "XAUUSD");
  EXPECT_EQ((*r)["timeframe"], "1m");
  EXPECT_EQ((*r)["candle_count"], 361);
  EXPECT_EQ((*r)["candles_start_index"], 0);
  ASSERT_EQ((*r)["candles"].size(), 361u);
  EXPECT_EQ((*r)["candles"][0], json::parse("[1704178800,1995.0,2000.0,1990.0,1995.0,null]"));
  EXPECT_EQ((*r)["candles"][360], json::parse("[1704200400,1995.0,2375.9,1990.0,2374.9,42.0]"));
  EXPECT_EQ((*r)["last_candle_time"], "2024-01-02T13:00:00+00:00");
  EXPECT_EQ((*r)["last_candle_close"], 2374.9);
  EXPECT_EQ((*r)["params_applied"], json::parse(R"({"multi_tf_enabled":0,"rsi_enabled":1})"));
  EXPECT_TRUE((*r)["valid"].is_boolean());
  EXPECT_TRUE((*r)["signal"].is_null() || (*r)["signal"].is_object()) << (*r)["signal"];

  const json& extra = (*r)["extra"];
  ASSERT_TRUE(extra.is_object()) << *r;
  // The centre is the multiple of 50 nearest the newest close: 2374.9 / 50 = 47.498 rounds to 47,
  // giving 2350.
  EXPECT_EQ(extra["round_number_levels"], round_numbers(2350));
  // London alone is listed, and its end_unix is the 12:29 bar's own time: 1704153600 + 44940 =
  // 1704198540. NY is left out while its run still reaches the newest bar.
  EXPECT_EQ(extra["session_levels"], json::parse(R"([
      {"session":"London","kind":"high","price":2010.0,"start_unix":1704178800,"end_unix":1704198540},
      {"session":"London","kind":"low","price":1985.0,"start_unix":1704178800,"end_unix":1704198540}])"));
  // The default engine's own chart data is there too.
  EXPECT_TRUE(extra.contains("impulse_points")) << extra;

  // At 2375 the quotient is exactly 47.5 and rounds up to 48, so the centre jumps to 2400.
  write_script({{"candles", {{"XAUUSD|1m", {{"bars", morning_bars(2375)}}}}}});
  r = gold(json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["extra"]["round_number_levels"], round_numbers(2400));
}

TEST_F(GoldAnalysisSimEa, FifteenHundredRowsOfTheNewestBarsAndNoHourlyViewOnHourlyCharts) {
  const json flat = {{"high", 2001}, {"low", 1999}, {"close", 2000}, {"tick_volume", 7}};
  write_script({{"candles", {{"XAUUSD", {{"repeat", flat}, {"history", 2000}}}}}});
  connect_ea();
  auto r = gold(json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["candle_count"], 2000);
  EXPECT_EQ((*r)["candles_start_index"], 500);
  const json& rows = (*r)["candles"];
  ASSERT_EQ(rows.size(), 1500u);
  // 1500 one-minute rows span 1499 steps, so a skipped minute would show here.
  EXPECT_EQ(rows[1499][0].get<std::int64_t>() - rows[0][0].get<std::int64_t>(), 1499 * 60);
  EXPECT_EQ(rows[1499][5], 7.0);
  // The script sets no times for repeated bars, so the expected text is built from the last row.
  const std::string newest = qz::core::format_db_time(qz::core::from_unix(rows[1499][0].get<std::int64_t>()));
  EXPECT_EQ((*r)["last_candle_time"], newest);

  r = gold({{"count", 800}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["candles"].size(), 800u);
  EXPECT_EQ((*r)["candles_start_index"], 0);

  for (const char* timeframe : {"1h", "4h"}) {
    r = gold({{"timeframe", timeframe}});
    ASSERT_TRUE(r) << r.error();
    // `extra` must be an object first, or the missing htf key would prove nothing.
    ASSERT_TRUE((*r)["extra"].is_object()) << timeframe << " " << *r;
    EXPECT_FALSE((*r)["extra"].contains("htf")) << timeframe;
    EXPECT_EQ((*r)["extra"]["round_number_levels"], round_numbers(2000)) << timeframe;
  }
}

}  // namespace
}  // namespace kavrix::desktop::gold_analysis_sim_ea_test
