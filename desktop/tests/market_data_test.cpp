// The market data commands against the simulated expert advisor.

#include "sim_ea_app.hpp"

#include <cmath>

namespace kavrix::desktop {
namespace {

using nlohmann::json;
using testing::LogCapture;

// Adds nothing to its base, which supplies call, write_script, connect_ea and requests. gtest
// builds a fresh fixture for each test. A script written after connect_ea still counts: two tests
// below rewrite it inside a loop over one connection.
class MarketData : public testing::SimEaApp {};

// 2025-03-04T13:05:00Z
constexpr std::int64_t kT = 1741093500;

// Leaves out open, time and tick_volume. The default-candles test relies on this: its second bar
// has no open and reads back 1.25, its close, while the absent tick_volume reads as null.
json bar(double high, double low, double close) { return {{"high", high}, {"low", low}, {"close", close}}; }

// connect_ea is not called here, so the request has no terminal to go to, and the command's own
// prefix must stand before the connection error.
TEST_F(MarketData, CandlesWithoutAnExpertAdvisor) {
  auto r = call("get_candles", R"({"symbol":"EURUSD"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to fetch candles: Connection error: no EA connected");
}

TEST_F(MarketData, CandlesDefaultToTwoHundredHourlyBars) {
  json first = bar(1.2, 1.0, 1.1);
  first["time"] = kT - 3600;
  first["tick_volume"] = 42;
  json second = bar(1.3, 1.1, 1.25);
  second["time"] = kT;
  // A script key is either symbol and timeframe joined by a bar, as here, or the symbol alone.
  // Later tests use the bare symbol to answer whatever timeframe is asked.
  write_script({{"candles", {{"EURUSD|1h", {{"bars", {first, second}}}}}}});
  connect_ea();

  auto r = call("get_candles", R"({"symbol":"EURUSD"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"symbol":"EURUSD","timeframe":"1h","count":2,"candles":[
      {"time":"2025-03-04T12:05:00+00:00","open":1.1,"high":1.2,"low":1.0,"close":1.1,"tick_volume":42.0,"volume":null},
      {"time":"2025-03-04T13:05:00+00:00","open":1.25,"high":1.3,"low":1.1,"close":1.25,"tick_volume":null,"volume":null}]})"));
  auto asked = requests("get_candles");
  // Guards the indexing below and also shows that connecting asked for no candles by itself. The
  // request carries the default count of 200, although the answer's count is 2, the number of bars
  // that came back.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["count"], 200);
  EXPECT_EQ(asked[0]["timeframe"], "1h");
  EXPECT_EQ(asked[0]["start_pos"], 0);

  // Timeframe and count pass through unchecked; "count" is what came back.
  r = call("get_candles", R"({"symbol":"EURUSD","timeframe":"7x","count":1})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["timeframe"], "7x");
  EXPECT_EQ((*r)["count"], 1);
  EXPECT_EQ(requests("get_candles").back()["timeframe"], "7x");
}

// Bar times at and past the ends of the range: the first and last second
// read as they are, one second beyond fails the whole answer.
TEST_F(MarketData, CandleTimesAtTheEndsOfTheRange) {
  connect_ea();
  struct Case {
    std::int64_t time;
    std::string read;  // the candle's time, or the error
  };
  // The upper end is the last whole second that fits a signed 64-bit count of nanoseconds since
  // 1970: 2^63 - 1 ns is about 9223372036.85 s. The lower end is a midnight, 106751 whole days
  // before 1970 (106751 * 86400 = 9223286400), so the two ends are not symmetric.
  const Case cases[] = {
      {9223372036, "2262-04-11T23:47:16+00:00"},
      {9223372037, "Failed to fetch candles: MT5 error: invalid time string '2262.04.11 23:47:17': input is out of range"},
      {-9223286400, "1677-09-22T00:00:00+00:00"},
      {-9223286401, "Failed to fetch candles: MT5 error: invalid time string '1677.09.21 23:59:59': input is out of range"},
  };
  for (const auto& c : cases) {
    json only = bar(1.2, 1.0, 1.1);
    only["time"] = c.time;
    write_script({{"candles", {{"EURUSD|1h", {{"bars", {only}}}}}}});
    auto r = call("get_candles", R"({"symbol":"EURUSD"})");
    // One comparison serves both outcomes: the candle's time if the call succeeded, the error text
    // if not. A row that succeeds when it should fail therefore shows up as a text mismatch. Index
    // 0 exists because the script holds one bar.
    EXPECT_EQ(r ? (*r)["candles"][0]["time"].get<std::string>() : r.error(), c.read) << c.time;
  }
}

TEST_F(MarketData, CurrentPriceFromTheNewestBarOrTheQuote) {
  json newest = bar(2012.5, 2001.0, 2010.25);
  newest["time"] = kT;
  // Each symbol takes another path: XAUUSD has bars, EURUSD has none but has a quote, GBPUSD has
  // neither, and for USDJPY the candle request itself fails.
  write_script({{"candles", {{"XAUUSD|1m", {{"bars", {bar(1, 1, 1), newest}}}}, {"EURUSD|1m", {{"empty", true}}},
                             {"GBPUSD|1m", {{"empty", true}}}, {"USDJPY", {{"fail", "no rates"}}}}},
                {"symbol_info", {{"EURUSD", {{"bid", 1.1}, {"ask", 1.1002}, {"spread", 2}}}, {"GBPUSD", {{"fail", "gone"}}}}}});
  connect_ea();

  auto gold = call("get_current_price", R"({"symbol":"XAUUSD"})");
  ASSERT_TRUE(gold) << gold.error();
  EXPECT_EQ(*gold, json::parse(R"({"symbol":"XAUUSD","price":2010.25,"bid":2010.25,"ask":2010.25,
      "high":2012.5,"low":2001.0,"time":"2025-03-04T13:05:00+00:00"})"));
  // One bar is asked for and two are scripted, so the 2010.25 above also shows that the newest bar
  // is the one served. The close stands in for bid and ask.
  EXPECT_EQ(requests("get_candles").back()["count"], 1);
  EXPECT_EQ(requests("get_candles").back()["timeframe"], "1m");

  auto quote = call("get_current_price", R"({"symbol":"EURUSD"})");
  ASSERT_TRUE(quote) << quote.error();
  // Five fields mean symbol, price, bid, ask and spread: a price taken from the quote has no high,
  // low or time.
  EXPECT_EQ(quote->size(), 5u) << *quote;
  EXPECT_EQ((*quote)["bid"], 1.1);
  EXPECT_EQ((*quote)["ask"], 1.1002);
  // The price is the middle of the quote, (1.1 + 1.1002) / 2 = 1.1001. It is computed, hence the
  // tolerance, while bid and ask pass through and compare exactly.
  EXPECT_NEAR((*quote)["price"].get<double>(), 1.1001, 1e-12);
  EXPECT_EQ((*quote)["spread"], 2.0);

  // With no bars and a failing quote, the message names the symbol and ends with the quote's
  // error.
  auto none = call("get_current_price", R"({"symbol":"GBPUSD"})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No price data available for GBPUSD: MT5 error: gone");

  // A failed candle request is not treated like an empty one: its own error is reported, not the
  // "No price data" text.
  auto failed = call("get_current_price", R"({"symbol":"USDJPY"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to fetch price data: MT5 error: no rates");
}

TEST_F(MarketData, VolatilityRegimeClassifiesWildersAtr) {
  struct Case {
    double range, close;
    double atr, atr_pct;
    std::string regime;
  };
  // The bars of a row are identical and close in mid-range, so each true range equals high - low
  // and the average must equal `range`. atr_pct is a fraction of the close, not a percentage:
  // 0.125 / 1000 = 0.000125 is low, 0.25 / 1000 = 0.00025 normal, 0.25 / 400 = 0.000625 high. A
  // close of 0 gives 0 and "low" instead of a division by zero.
  const std::vector<Case> cases = {
      {0.125, 1000.0, 0.125, 0.000125, "low"},
      {0.25, 1000.0, 0.25, 0.00025, "normal"},
      {0.25, 400.0, 0.25, 0.000625, "high"},
      {0.25, 0.0, 0.25, 0.0, "low"},
  };
  connect_ea();
  for (const auto& c : cases) {
    write_script({{"candles",
                   {{"XAUUSD|1m", {{"repeat", bar(c.close + c.range / 2, c.close - c.range / 2, c.close)},
                                   {"history", 100}}}}}});
    // Declared inside the loop so that each row counts its own probe line; one capture for the
    // whole test would break the size check from the second row on.
    LogCapture log;
    auto r = call("get_volatility_regime", R"({"symbol":"XAUUSD"})");
    ASSERT_TRUE(r) << r.error();
    const std::string row = "range " + std::to_string(c.range) + " close " + std::to_string(c.close);
    EXPECT_EQ((*r)["period"], 14) << row;
    EXPECT_EQ((*r)["timeframe"], "1m") << row;
    EXPECT_EQ((*r)["symbol"], "XAUUSD") << row;
    EXPECT_EQ((*r)["close"], c.close) << row;
    EXPECT_NEAR((*r)["atr"].get<double>(), c.atr, 1e-12) << row;
    EXPECT_NEAR((*r)["atr_pct"].get<double>(), c.atr_pct, 1e-15) << row;
    EXPECT_EQ((*r)["regime"], c.regime) << row;
    // Thirty bars more than the period are requested: 14 + 30 = 44 here, 2 + 30 = 32 in the next
    // test.
    EXPECT_EQ(requests("get_candles").back()["count"], 44) << row;
    auto probes = log.events("vol regime probe");
    ASSERT_EQ(probes.size(), 1u) << row;
    EXPECT_EQ(probes[0].level, qz::core::log::Level::Info);
    EXPECT_EQ(probes[0].field("symbol"), "XAUUSD");
    EXPECT_EQ(probes[0].field("tf"), "1m");
    // The rows use just two ranges, 0.125 and 0.25, so this choice covers them. A new range in the
    // table needs a new text here.
    EXPECT_EQ(probes[0].field("atr"), c.range == 0.125 ? "0.12500" : "0.25000");
    EXPECT_EQ(probes[0].field("regime"), c.regime);
  }
}

TEST_F(MarketData, VolatilityRegimePeriodAndShortHistories) {
  write_script({{"candles", {{"EURUSD", {{"repeat", bar(1.2, 1.0, 1.1)}, {"history", 14}}},
                             {"XAUUSD", {{"repeat", bar(1.2, 1.0, 1.1)}, {"history", 40}}}}}});
  connect_ea();

  // A period of 1 is raised to 2, and both the answer and the requested count (2 + 30) use the
  // raised value.
  auto two = call("get_volatility_regime", R"({"symbol":"XAUUSD","period":1,"timeframe":"5m"})");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ((*two)["period"], 2);
  EXPECT_EQ((*two)["timeframe"], "5m");
  EXPECT_EQ(requests("get_candles").back()["count"], 32);
  EXPECT_EQ(requests("get_candles").back()["timeframe"], "5m");

  // Fourteen bars are one too few for period 14. A true range needs the close of the bar before,
  // so period + 1 bars are required.
  auto short_history = call("get_volatility_regime", R"({"symbol":"EURUSD","period":14})");
  ASSERT_FALSE(short_history);
  EXPECT_EQ(short_history.error(), "not enough candles: got 14, need ≥ 15");

  // The largest period is held, not wrapped into a small one.
  auto largest = call("get_volatility_regime", R"({"symbol":"XAUUSD","period":4294967295})");
  // 4294967295 is the largest unsigned 32-bit value. The needed count is one more, 4294967296,
  // which in 32 bits would wrap to 0 and let the 40 bars pass.
  ASSERT_FALSE(largest);
  EXPECT_EQ(largest.error(), "not enough candles: got 40, need ≥ 4294967296");
  // The margin of 30 is not added on top here: the count stays at the 32-bit maximum, where a
  // wrapped sum would ask for 29 bars.
  EXPECT_EQ(requests("get_candles").back()["count"], 4294967295u);

  write_script({{"candles", {{"XAUUSD", {{"fail", "no rates"}}}}}});
  auto failed = call("get_volatility_regime", R"({"symbol":"XAUUSD"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to fetch candles: MT5 error: no rates");
}

TEST_F(MarketData, CalendarFilters) {
  const json events = json::parse(R"([
      {"minutes":30,"currency":"USD","impact":"high","name":"Non-Farm Payrolls","actual":1.5,"forecast":1.2,"previous":1.0},
      {"minutes":40,"currency":"EUR","impact":"high","name":"Main Refinancing Rate"},
      {"minutes":50,"currency":"USD","impact":"medium","name":"Unemployment Claims"},
      {"minutes":60,"currency":"GBP","impact":"low","name":"Construction PMI"}])");
  write_script({{"calendar", events}});
  connect_ea();

  // Currency is matched without regard to case: "usd" finds both USD events, and they keep the
  // order of the script.
  auto usd = call("get_calendar_events", R"({"currency":"usd"})");
  ASSERT_TRUE(usd) << usd.error();
  EXPECT_EQ((*usd)["count"], 2);
  ASSERT_EQ((*usd)["events"].size(), 2u);
  EXPECT_EQ((*usd)["events"][0]["name"], "Non-Farm Payrolls");
  EXPECT_EQ((*usd)["events"][0]["actual"], 1.5);
  EXPECT_EQ((*usd)["events"][1]["name"], "Unemployment Claims");
  // Figures the script leaves out are still present in the answer as null, so an event has seven
  // fields whether or not it has figures.
  EXPECT_TRUE((*usd)["events"][1]["actual"].is_null());
  EXPECT_EQ((*usd)["events"][1].size(), 7u);

  // Impact, unlike currency, is compared exactly, so "High" finds nothing. No match is a success
  // with a count of 0 and an empty array, not an error.
  auto case_matters = call("get_calendar_events", R"({"impact":"High"})");
  ASSERT_TRUE(case_matters) << case_matters.error();
  EXPECT_EQ((*case_matters)["count"], 0);
  EXPECT_EQ((*case_matters)["events"], json::array());

  // Both filters must hold together: two events are high and two are USD, but one is both. The
  // hour arguments are spelled in camel case and come back in snake case.
  auto high_usd = call("get_calendar_events", R"({"impact":"high","currency":"USD","hoursAhead":2,"hoursBack":3})");
  ASSERT_TRUE(high_usd) << high_usd.error();
  EXPECT_EQ((*high_usd)["count"], 1);
  EXPECT_EQ((*high_usd)["hours_ahead"], 2);
  EXPECT_EQ((*high_usd)["hours_back"], 3);

  // The page's own keys are not the command's: the defaults apply.
  auto page = call("get_calendar_events", R"({"hours_ahead":6,"hours_back":1,"impact":null,"currency":null})");
  ASSERT_TRUE(page) << page.error();
  // This is the value that shows the default at work: 6 was sent and 4 comes back. A null filter
  // counts as no filter, so the four events pass.
  EXPECT_EQ((*page)["hours_ahead"], 4);
  EXPECT_EQ((*page)["hours_back"], 1);
  EXPECT_EQ((*page)["count"], 4);
  EXPECT_EQ(page->size(), 4u);
}

TEST_F(MarketData, CalendarWithoutAnExpertAdvisor) {
  auto r = call("get_calendar_events");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to get calendar events: Connection error: no EA connected");
}

}  // namespace
}  // namespace kavrix::desktop
