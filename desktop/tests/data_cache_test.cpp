// The candle cache commands against the simulated expert advisor and the
// application's own database file.

#include "kavrix_desktop/commands/data_cache.hpp"
#include "kavrix_desktop/commands/symbol_list.hpp"
#include "qz_core/db/database.hpp"
#include "qz_core/time.hpp"

#include "sim_ea_app.hpp"

namespace kavrix::desktop {
namespace {

using nlohmann::json;

// 2025-03-04T10:05:00Z
constexpr std::int64_t k1005 = 1741082700;

// Describes a series to the simulator: `history` bars of one fixed shape, the newest at `newest`.
// The length decides how far back paging can go before the simulator refuses.
json repeat(std::int64_t history, std::int64_t newest = k1005) {
  return {{"repeat", {{"high", 2.5}, {"low", 1.5}, {"close", 2.0}}}, {"history", history}, {"newest", newest}};
}

// (count, start_pos) of every candle request, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> pages(const std::vector<json>& asked) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& r : asked) out.emplace_back(r["count"].get<std::uint64_t>(), r["start_pos"].get<std::uint64_t>());
  return out;
}

class CandleCache : public testing::SimEaApp {
protected:
  // A failed count makes value() throw and so fails the test, instead of passing as zero.
  std::int64_t cached(const std::string& symbol, const std::string& tf) {
    return app.state->cache_db->lock()->count_cached_candles(symbol, tf).value();
  }
};

TEST(SymbolList, SplitTrimUpperCaseKeepOrderAndRepeats) {
  struct Case {
    std::string_view text;
    std::vector<std::string> symbols;
  };
  // Empty parts are dropped but repeats stay. Trimming covers the no-break space, and upper-casing
  // follows the full Unicode mapping, where one letter may become two.
  const std::vector<Case> cases = {
      {"xauusd, eurusd", {"XAUUSD", "EURUSD"}},
      {" , ,", {}},
      {"", {}},
      {"eurusd,,EURUSD ,\u00a0gbpusd\t", {"EURUSD", "EURUSD", "GBPUSD"}},
      {"stra\u00dfe", {"STRASSE"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_symbol_list(c.text), c.symbols) << c.text;
}

TEST_F(CandleCache, EmptySymbolListFailsBeforeAnyRequest) {
  // The simulator is connected on purpose: with an advisor ready to answer, an empty request log
  // proves that the list was refused first.
  connect_ea();
  for (const char* args : {R"({"symbol":" , ,"})", R"({"symbol":""})"}) {
    auto pulled = call("cache_pull_history", args);
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error(), "symbol must be a non-empty (comma-separated) list");
    auto summary = call("cache_get_summary", args);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "symbol must be a non-empty (comma-separated) list");
  }
  EXPECT_TRUE(requests("get_candles").empty());
}

TEST_F(CandleCache, DefaultsCoverTheCacheTimeframesInListOrder) {
  // A key with the symbol alone serves every timeframe; other tests use "XAUUSD|1m" to script a
  // single one.
  write_script({{"candles", {{"XAUUSD", repeat(5)}, {"EURUSD", repeat(5)}}}});
  connect_ea();
  auto r = call("cache_pull_history", R"({"symbol":"xauusd, eurusd"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["incremental"], true);
  EXPECT_EQ((*r)["total_inserted"], 0);
  ASSERT_EQ((*r)["results"].size(), 10u);
  const std::vector<std::string> tfs = {"1m", "5m", "15m", "30m", "1h"};
  // Results run through all timeframes of one symbol before the next symbol: index 7 is EURUSD
  // with tfs[2], "15m".
  for (std::size_t i = 0; i < 10; ++i) {
    const auto& pair = (*r)["results"][i];
    const std::string symbol = i < 5 ? "XAUUSD" : "EURUSD";
    EXPECT_EQ(pair["symbol"], symbol) << i;
    EXPECT_EQ(pair["timeframe"], tfs[i % 5]) << i;
    // 20000 wanted from a history of 5: the second page starts beyond it.
    EXPECT_EQ(pair["inserted"], 0) << i;
    EXPECT_EQ(pair["error"], "bridge fetch failed: MT5 error: Failed to get candles for " + symbol) << i;
    // The first page was stored before the second one failed, so the cache holds 5 bars although
    // the pair reports 0 inserted.
    EXPECT_EQ(cached(symbol, tfs[i % 5]), 5) << i;
  }
  auto asked = requests("get_candles");
  ASSERT_EQ(asked.size(), 20u);
  EXPECT_EQ(asked[0]["symbol"], "XAUUSD");
  EXPECT_EQ(asked[0]["timeframe"], "1m");
  // The next start position moves on by the size asked for, not by the number of bars received: 5
  // bars came back, yet the second page starts at 10000.
  EXPECT_EQ(pages({asked[0], asked[1]}), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10000, 0}, {10000, 10000}}));
  EXPECT_EQ(asked[19]["symbol"], "EURUSD");
  EXPECT_EQ(asked[19]["timeframe"], "1h");
}

TEST_F(CandleCache, PagesOfTenThousandUpToTheTarget) {
  write_script({{"candles", {{"XAUUSD|1m", repeat(30000)}}}});
  connect_ea();
  for (int round = 0; round < 2; ++round) {
    // Not incremental: the second pull writes every bar again.
    auto r = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":["1m"],"candles":25000,"incremental":false})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json::parse(R"({"incremental":false,"total_inserted":25000,
                                  "results":[{"symbol":"XAUUSD","timeframe":"1m","inserted":25000}]})"));
  }
  EXPECT_EQ(pages(requests("get_candles")), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                                {10000, 0}, {10000, 10000}, {5000, 20000},
                                                {10000, 0}, {10000, 10000}, {5000, 20000}}));
  // Bars with the same time replace each other, so two pulls of 25000 leave 25000 rows while each
  // pull counts all its writes.
  EXPECT_EQ(cached("XAUUSD", "1m"), 25000);
}

TEST_F(CandleCache, NoBarsWantedAsksNothing) {
  connect_ea();
  auto r = call("cache_pull_history", R"({"symbol":"XAUUSD","candles":0})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["total_inserted"], 0);
  // The five default pairs are still reported, each with zero bars and no error.
  ASSERT_EQ((*r)["results"].size(), 5u);
  for (const auto& pair : (*r)["results"]) {
    EXPECT_EQ(pair["inserted"], 0);
    EXPECT_FALSE(pair.contains("error"));
  }
  EXPECT_TRUE(requests("get_candles").empty());
}

TEST_F(CandleCache, IncrementalStopsAtTheNewestCachedBar) {
  std::vector<qz::core::Candle> stored;
  // Stores three bars, 09:58 to 10:00, with close 1.0. The simulator's bars close at 2.0, so the
  // price tells later which source a bar came from.
  for (std::int64_t t = k1005 - 7 * 60; t <= k1005 - 5 * 60; t += 60) {
    stored.push_back({qz::core::from_unix(t), 1.0, 1.0, 1.0, 1.0, std::nullopt, std::nullopt});
  }
  ASSERT_TRUE(app.state->cache_db->lock()->store_candles("XAUUSD", "1m", stored));
  write_script({{"candles", {{"XAUUSD|1m", repeat(100)}, {"XAUUSD|5m", repeat(3)}}}});
  connect_ea();

  auto r = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":["1m"]})");
  ASSERT_TRUE(r) << r.error();
  // The page reaches back past the cached 10:00 bar, so only 10:01 to 10:05 are new: 5 written, 3
  // + 5 = 8 cached. Meeting a cached bar also ends the paging, so one request is enough despite
  // the larger default target.
  EXPECT_EQ((*r)["results"][0]["inserted"], 5);
  EXPECT_EQ((*r)["total_inserted"], 5);
  EXPECT_EQ(pages(requests("get_candles")), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10000, 0}}));
  EXPECT_EQ(cached("XAUUSD", "1m"), 8);
  // The six newest bars come oldest first: the cached one from 10:00 in front, then the five that
  // were pulled.
  auto newest = app.state->cache_db->lock()->cached_candles("XAUUSD", "1m", 6).value();
  EXPECT_EQ(qz::core::to_unix(newest.back().time), k1005);
  EXPECT_EQ(newest.back().close, 2.0);
  EXPECT_EQ(newest.front().close, 1.0);  // the cached bars were not written again

  // Nothing newer than the cache: the pair ends without writing.
  r = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":["1m"]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["results"][0], json::parse(R"({"symbol":"XAUUSD","timeframe":"1m","inserted":0})"));

  // An empty cache pair pulls like a full pull.
  r = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":["5m"],"candles":3})");
  ASSERT_TRUE(r) << r.error();
  // The target equals the scripted history of 3 bars, so the pull ends after one page without
  // asking beyond it.
  EXPECT_EQ((*r)["results"][0]["inserted"], 3);
}

TEST_F(CandleCache, TimeframesAreTrimmedAndLowerCased) {
  write_script({{"candles", {{"XAUUSD", repeat(4)}}}});
  connect_ea();
  // The empty entry is dropped and the other two are cleaned before use, so the request, the
  // result and the cache key all carry the same spelling.
  auto r = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":["1H"," 5m ",""],"candles":4})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"incremental":true,"total_inserted":8,"results":[
      {"symbol":"XAUUSD","timeframe":"1h","inserted":4},{"symbol":"XAUUSD","timeframe":"5m","inserted":4}]})"));
  auto asked = requests("get_candles");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["timeframe"], "1h");
  EXPECT_EQ(asked[1]["timeframe"], "5m");
  EXPECT_EQ(cached("XAUUSD", "1h"), 4);

  // A list with only blank entries is not an empty list: it leaves no timeframe and gives no
  // results, whereas the empty list below selects the five defaults.
  auto blank = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":["  "]})");
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ((*blank)["results"], json::array());

  auto defaults = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":[],"candles":4})");
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ((*defaults)["results"].size(), 5u);

  // A comma-separated text is accepted for the symbols but not for the timeframes, which have to
  // be an array.
  auto text = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":"1m,5m"})");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(),
            "invalid args `timeframes` for command `cache_pull_history`: invalid type: string \"1m,5m\", expected a sequence");
}

TEST_F(CandleCache, WithoutAnExpertAdvisorEveryPairFails) {
  // No advisor is connected here. The command itself succeeds, and the failure is reported
  // separately for each pair.
  auto r = call("cache_pull_history", R"({"symbol":"XAUUSD"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["total_inserted"], 0);
  ASSERT_EQ((*r)["results"].size(), 5u);
  for (const auto& pair : (*r)["results"]) {
    EXPECT_EQ(pair["inserted"], 0);
    EXPECT_EQ(pair["error"], "bridge fetch failed: Connection error: no EA connected");
  }
}

TEST_F(CandleCache, ShortHistoryKeepsItsPagesButReportsTheError) {
  write_script({{"candles", {{"XAUUSD|1m", repeat(15000)}}}});
  connect_ea();
  auto r = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":["1m"],"candles":20000})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"incremental":true,"total_inserted":0,"results":[{"symbol":"XAUUSD","timeframe":"1m",
      "inserted":0,"error":"bridge fetch failed: MT5 error: Failed to get candles for XAUUSD"}]})"));
  // The second page asks for 10000 and gets the remaining 5000, which leaves 20000 - 15000 = 5000
  // to ask for at position 20000. That lies beyond the history, so the third page fails.
  EXPECT_EQ(pages(requests("get_candles")), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                                {10000, 0}, {10000, 10000}, {5000, 20000}}));
  // Both good pages stay in the cache even though the pair reports nothing inserted.
  EXPECT_EQ(cached("XAUUSD", "1m"), 15000);
}

TEST_F(CandleCache, RepeatedPageEndsThePair) {
  auto series = repeat(15);
  // With this flag the simulator answers a start beyond the history with its oldest bars again
  // instead of an error, so paging needs another way to end.
  series["clamp"] = true;
  write_script({{"candles", {{"XAUUSD|1m", series}}}});
  connect_ea();
  auto r = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":["1m"],"candles":100,"incremental":false})");
  ASSERT_TRUE(r) << r.error();
  // The same oldest page came twice: both were written and counted, then the pair ended.
  EXPECT_EQ((*r)["results"][0], json::parse(R"({"symbol":"XAUUSD","timeframe":"1m","inserted":30})"));
  // 15 of the 100 wanted bars arrived, so the second request asks for the other 85, starting at
  // 100.
  EXPECT_EQ(pages(requests("get_candles")), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{100, 0}, {85, 100}}));
  // The second page carried the same times as the first, so its 15 writes replaced rows and added
  // none.
  EXPECT_EQ(cached("XAUUSD", "1m"), 15);
}

TEST_F(CandleCache, SummaryOfTheFiveCacheTimeframes) {
  auto empty = call("cache_get_summary", R"({"symbol":"XAUUSD"})");
  ASSERT_TRUE(empty) << empty.error();
  // Compared as text to fix the key order as well: keys sort as strings, which puts "15m" before
  // "1h" and "1m".
  EXPECT_EQ(qz::core::json::to_string(*empty),
            R"({"summary":{"XAUUSD|15m":{"bars":0,"last":null},"XAUUSD|1h":{"bars":0,"last":null},)"
            R"("XAUUSD|1m":{"bars":0,"last":null},"XAUUSD|30m":{"bars":0,"last":null},)"
            R"("XAUUSD|5m":{"bars":0,"last":null}}})");

  write_script({{"candles", {{"XAUUSD", repeat(7)}}}});
  connect_ea();
  // "4h" can be pulled and counts towards the total, 2 timeframes of 7 bars, but the summary below
  // covers only the five cache timeframes.
  auto pulled = call("cache_pull_history", R"({"symbol":"XAUUSD","timeframes":["1m","4h"],"candles":7})");
  ASSERT_TRUE(pulled) << pulled.error();
  ASSERT_EQ((*pulled)["total_inserted"], 14);

  auto summary = call("cache_get_summary", R"({"symbol":"xauusd, xauusd,eurusd"})");
  ASSERT_TRUE(summary) << summary.error();
  const auto& s = (*summary)["summary"];
  EXPECT_EQ(s.size(), 10u);  // a repeated symbol gives the same keys once; no 4h key
  // `last` is the opening time of the newest cached bar, written with a numeric UTC offset.
  EXPECT_EQ(s["XAUUSD|1m"], json::parse(R"({"bars":7,"last":"2025-03-04T10:05:00+00:00"})"));
  EXPECT_EQ(s["XAUUSD|5m"], json::parse(R"({"bars":0,"last":null})"));
  EXPECT_EQ(s["EURUSD|1h"], json::parse(R"({"bars":0,"last":null})"));
  EXPECT_FALSE(s.contains("XAUUSD|4h"));
}

TEST_F(CandleCache, PlainInterfaceForTheTray) {
  write_script({{"candles", {{"XAUUSD", repeat(3)}}}});
  connect_ea();
  // Called directly, without the command's JSON arguments. Empty timeframes and an unset
  // `incremental` take the same defaults as the command: five timeframes of 3 bars give 15, pulled
  // incrementally.
  auto r = pull_history(*app.state, PullOptions{.symbol = "XAUUSD", .timeframes = {}, .candles = 3, .incremental = {}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["total_inserted"], 15);
  EXPECT_EQ((*r)["incremental"], true);
}

}  // namespace
}  // namespace kavrix::desktop
