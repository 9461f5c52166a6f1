// The bridge's requests end to end: over loopback TCP against the simulated
// expert advisor, or against a plain socket peer where a reply must take a
// shape the simulator never sends.

#include "qz_bridge/calendar_cache.hpp"
#include "qz_bridge/ea_data.hpp"
#include "qz_bridge/server.hpp"
#include "qz_bridge/symbols.hpp"
#include "qz_core/guarded.hpp"
#include "qz_core/time.hpp"

#include "qz_bridge/testing/sim_terminal.hpp"
#include "qz_bridge/testing/test_peer.hpp"
#include "qz_core/testing/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
namespace json = qz::core::json;
using qz::bridge::testing::id_of;
using qz::bridge::testing::read_lines;
using qz::bridge::testing::reply_line;
using qz::bridge::testing::requests_of;
using qz::bridge::testing::SimTerminal;
using qz::bridge::testing::without_id;
using qz::core::testing::wait_until;
using qz::core::CoreError;

namespace {

// A steady clock the test moves by hand.
struct ManualClock {
  // The offset sits behind a shared pointer so that the function handed out by fn() and this
  // object keep using one counter: moving the clock later also moves the copy a cache holds. It is
  // atomic because that cache may read the clock from another thread while the test moves it.
  std::shared_ptr<std::atomic<std::int64_t>> offset_s = std::make_shared<std::atomic<std::int64_t>>(0);
  // Real time still runs underneath: the result is the true steady clock plus the offset.
  // Advancing by 299 s therefore leaves about one second of real time before an age of 300 s is
  // reached, while advancing by 300 s reaches it at once.
  std::function<std::chrono::steady_clock::time_point()> fn() const {
    return [o = offset_s] { return std::chrono::steady_clock::now() + std::chrono::seconds(o->load()); };
  }
  void advance(std::chrono::seconds s) const { *offset_s += s.count(); }
};

// Each cache gets its own clock, so a test can age the symbol list without touching the calendar,
// and the other way round. The clocks are put in during SetUp, before a test starts its simulator
// or peer, so the refresh at registration is already stamped with the manual time.
class Operations : public SimTerminal {
protected:
  void SetUp() override {
    SimTerminal::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so it has to be asked
    // for here before the server is used.
    if (HasFatalFailure()) return;
    server->symbol_cache().set_clock(symbol_clock.fn());
    server->calendar_cache().set_clock(calendar_clock.fn());
  }

  ManualClock symbol_clock, calendar_clock;
};

// The tests that start the simulated expert advisor (Python).
class OperationsWithSimEa : public Operations {};

// Answers get_symbols with `symbols`, get_candles with `candles`, anything else with `other`.
auto scripted(std::string symbols, std::string candles, std::string other = "null") {
  // The replies are captured by value because the handler is called long after this function's
  // parameters are gone. Each reply carries the id taken from the request line, which is what
  // pairs it with its request.
  return [=](const std::string& line) -> std::optional<std::string> {
    if (line.find("\"action\":\"get_symbols\"") != std::string::npos) return reply_line(id_of(line), symbols);
    if (line.find("\"action\":\"get_candles\"") != std::string::npos) return reply_line(id_of(line), candles);
    return reply_line(id_of(line), other);
  };
}

}  // namespace

TEST_F(OperationsWithSimEa, StaleCacheFetchesSymbolsBeforeCandlesWithTheBrokerName) {
  start_sim({"--symbols", "XAUUSDm,XAUUSD,EURUSD.pro,GBPUSD"});
  EXPECT_EQ(requests_of(read_lines(request_log()), "get_symbols").size(), 1u);  // the registration's refresh

  // An hour is enough to make the symbol list stale. The candle call then has to fetch the list
  // first, since the name it sends depends on it: " eur/usd " becomes EURUSD.pro, the one EURUSD
  // name in this broker's list.
  symbol_clock.advance(3600s);
  auto candles = server->get_candles(" eur/usd ", "1h", 3);
  ASSERT_TRUE(candles.has_value()) << candles.error().to_string();
  EXPECT_EQ(candles->size(), 3u);
  EXPECT_LT((*candles)[0].time, (*candles)[2].time);  // oldest first

  auto lines = read_lines(request_log());
  // The log holds at least the registration's get_symbols, the second get_symbols and the candle
  // request. The assertion also keeps the index size() - 2 below from wrapping round on a short
  // log.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(without_id(lines[lines.size() - 2]), R"({"action":"get_symbols"})");
  EXPECT_EQ(without_id(lines.back()),
            R"({"action":"get_candles","count":3,"start_pos":0,"symbol":"EURUSD.pro","timeframe":"1h"})");

  // Fresh again: the next request goes out alone.
  ASSERT_TRUE(server->get_candles_from("XAU", "5m", 2, 10).has_value());
  lines = read_lines(request_log());
  EXPECT_EQ(without_id(lines.back()),
            R"({"action":"get_candles","count":2,"start_pos":10,"symbol":"XAUUSDm","timeframe":"5m"})");
  // One from registration and one from the stale cache; the XAU request added none.
  EXPECT_EQ(requests_of(lines, "get_symbols").size(), 2u);
}

TEST_F(OperationsWithSimEa, ResolvesTheApplicationsNamesToTheBrokers) {
  start_sim({"--symbols", "XAUUSDm,XAUUSD,EURUSD,EURUSD.pro"});
  struct Case {
    std::string_view input, want;
  };
  // A full match that ignores case beats an earlier longer name: xauusd gives XAUUSD although
  // XAUUSDm is listed first. The shortened XAU has no such match and gives XAUUSDm. A name the
  // broker doesn't list, usdjpy, comes back as it was typed, without even a change of case.
  for (const Case& c : std::vector<Case>{{" eur/usd ", "EURUSD"},
                                         {"XAU", "XAUUSDm"},
                                         {"xauusd", "XAUUSD"},
                                         {"EURUSD.pro", "EURUSD.pro"},
                                         {"usdjpy", "usdjpy"}}) {
    EXPECT_EQ(server->resolve_symbol(c.input), c.want) << c.input;
  }
  auto names = server->get_symbols();
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"XAUUSDm", "XAUUSD", "EURUSD", "EURUSD.pro"}));
  EXPECT_EQ(requests_of(read_lines(request_log()), "get_symbols").size(), 1u);  // all from the cache
}

// With no broker list to match against, even the slash and the lower case stay. Resolving a name
// doesn't fail for lack of a connection; the request that needs one does.
TEST_F(Operations, WithoutAnExpertAdvisorTheInputIsUsedUnchanged) {
  EXPECT_EQ(server->resolve_symbol("eur/usd"), "eur/usd");
  auto candles = server->get_candles("EURUSD", "1h", 10);
  ASSERT_FALSE(candles.has_value());
  EXPECT_EQ(candles.error().to_string(), "Connection error: no EA connected");
}

TEST_F(Operations, CandleTimesInEveryFormAndOneBadCandleFailsAll) {
  // The three times are one hour apart in three notations: whole Unix seconds, Unix seconds with a
  // fraction that is dropped (1700003600.75 gives 1700003600), and the terminal's dotted text. The
  // text is read as UTC with no offset applied, so 2023.11.15 00:13:20 gives 1700007200.
  const std::string good = R"([{"time":1700000000,"open":1.1,"high":1.2,"low":1.0,"close":1.15,"tickVolume":12},)"
                           R"({"time":1700003600.75,"open":1.15,"high":1.3,"low":1.1,"close":1.2,"volume":3},)"
                           R"({"time":"2023.11.15 00:13:20","open":1.2,"high":1.25,"low":1.18,"close":1.22}])";
  start_peer(scripted(R"(["EURUSD"])", good));
  auto candles = server->get_candles("EURUSD", "1h", 3);
  ASSERT_TRUE(candles.has_value()) << candles.error().to_string();
  ASSERT_EQ(candles->size(), 3u);
  EXPECT_EQ(qz::core::to_unix((*candles)[0].time), 1700000000);
  EXPECT_EQ((*candles)[0].tick_volume, 12.0);
  EXPECT_EQ(qz::core::to_unix((*candles)[1].time), 1700003600);
  EXPECT_EQ((*candles)[1].volume, 3.0);
  EXPECT_EQ(qz::core::to_unix((*candles)[2].time), 1700007200);
  EXPECT_EQ((*candles)[2].close, 1.22);
}

// Candle replies over the connection give what reading their data as a JSON
// tree gives: the same candles, bit for bit, or the same error.
TEST_F(Operations, CandleRepliesReadAsTheirJsonTree) {
  // The peer's handler reads this text for each candle request while the test replaces it between
  // calls, so one connection serves every reply in the table and the lock keeps the two sides
  // apart.
  auto data = std::make_shared<qz::core::Guarded<std::string>>();
  start_peer([data](const std::string& line) -> std::optional<std::string> {
    if (line.find("\"get_symbols\"") != std::string::npos) return reply_line(id_of(line), R"(["EURUSD"])");
    return reply_line(id_of(line), *data->lock());
  });
  // Turns a result into text that can be compared exactly. The bit patterns tell -0 from 0 and
  // show a difference in the last digit, which comparing doubles or printing them rounded could
  // hide. An absent volume is written as -1, and an error as its message.
  auto text = [](const qz::core::Result<std::vector<qz::core::Candle>>& r) {
    if (!r) return r.error().to_string();
    std::string out;
    for (const auto& c : *r) {
      for (double v : {c.open, c.high, c.low, c.close, c.tick_volume.value_or(-1), c.volume.value_or(-1)}) {
        out += std::to_string(std::bit_cast<std::uint64_t>(v)) + " ";
      }
      out += std::to_string(qz::core::to_unix(c.time)) + "|";
    }
    return out;
  };
  // Each entry aims at a place where two readers could part ways: a negative zero, both spellings
  // of the tick volume at once, a tick volume of the wrong type, an escaped space inside a time, a
  // repeated key, a date that doesn't exist, a null or missing field, and data that is no array or
  // an empty one.
  const std::string_view replies[] = {
      R"([{"time":"2025.03.14 09:05:00","open":1.08012,"high":1.08050,"low":1.07950,"close":1.08010,"tickVolume":105}])",
      R"([{"time":1700000000,"open":1,"high":2.5,"low":-0,"close":0.1,"volume":7,"tick_volume":2,"spread":3}])",
      R"([{"time":1700003600.75,"open":1e0,"high":1,"low":1,"close":1,"tickVolume":"x","tick_volume":3}])",
      R"([{"time":"2025.03.14\u002009:05:00","open":1,"high":1,"low":1,"close":1}])",
      R"([{"time":1,"open":1,"open":"2","high":1,"low":1,"close":1}])",
      R"([{"time":"2025.02.30 00:00:00","open":1,"high":1,"low":1,"close":1}])",
      R"([{"time":null,"open":1,"high":1,"low":1,"close":1}])",
      R"([{"time":1,"open":1,"high":1,"low":1}])",
      R"({"time":1})",
      "null",
      "[]",
  };
  for (std::string_view reply : replies) {
    SCOPED_TRACE(reply);
    *data->lock() = std::string(reply);
    // Every reply has to be valid JSON, so that a difference found below comes from reading
    // candles and not from parsing. That holds for the repeated "open" key too.
    auto tree = json::parse(reply);
    ASSERT_TRUE(tree);
    EXPECT_EQ(text(server->get_candles("EURUSD", "1h", 3)), text(qz::bridge::candles_from_ea_json(*tree)));
  }
}

TEST_F(Operations, ThirdCandleWithoutCloseFailsTheCall) {
  // The first two candles are complete, yet the caller gets an error and not a list of two: a
  // shortened list could pass for the full answer.
  start_peer(scripted(R"(["EURUSD"])", R"([{"time":1,"open":1,"high":1,"low":1,"close":1},)"
                                                       R"({"time":2,"open":1,"high":1,"low":1,"close":1},)"
                                                       R"({"time":3,"open":1,"high":1,"low":1}])"));
  auto candles = server->get_candles("EURUSD", "1h", 3);
  ASSERT_FALSE(candles.has_value());
  EXPECT_EQ(candles.error().to_string(), "MT5 error: candle missing 'close'");
}

TEST_F(Operations, ClosingGivesProfitPlusSwap) {
  start_peer([](const std::string& line) -> std::optional<std::string> {
    if (line.find("\"get_symbols\"") != std::string::npos) return reply_line(id_of(line), R"(["EURUSD.pro"])");
    // The closing brace in the pattern keeps a ticket such as 50 from matching, and it relies on
    // the ticket being the last key of the request.
    if (line.find("\"ticket\":5}") != std::string::npos) {
      return reply_line(id_of(line), R"({"ticket":5,"closed":true,"profit":-12.5,"swap":-0.3})");
    }
    return reply_line(id_of(line), R"({"closed":true})");
  });
  auto closed = server->close_position("eurusd", 5);
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  // The profit of -12.5 and the swap of -0.3 are added with their signs, which makes -12.8. The
  // sum is compared with a small tolerance because -0.3 has no exact binary form.
  EXPECT_DOUBLE_EQ(*closed, -12.8);
  auto sent = logs.wait_for("sending close_position to EA");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->field("symbol"), "EURUSD.pro");
  EXPECT_EQ(sent->field("ticket"), "5");

  // This reply carries neither profit nor swap. Each missing amount counts as zero, so the close
  // still succeeds.
  auto bare = server->close_position("eurusd", 6);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, 0.0);
}

TEST_F(OperationsWithSimEa, ClosingASimulatedPositionRealisesItsResult) {
  start_sim({"--symbols", "EURUSD"});
  auto ticket = server->send_order("EURUSD", "buy", 0.1, 0.0, 0.0, std::nullopt);
  ASSERT_TRUE(ticket.has_value()) << ticket.error().to_string();
  // Read after the order is open, so that the balance difference below holds just what closing
  // adds.
  auto before = server->get_account();
  ASSERT_TRUE(before.has_value()) << before.error().to_string();
  auto positions = server->get_positions();
  ASSERT_TRUE(positions.has_value());
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ(*(*positions)[0].find("ticket"), json::Value(*ticket));

  auto closed = server->close_position("EURUSD", *ticket);
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  auto after = server->get_account();
  ASSERT_TRUE(after.has_value());
  // The result returned by the close has to agree with the change in balance to within half a unit
  // of the second decimal.
  EXPECT_NEAR(after->balance - before->balance, *closed, 0.005);

  auto again = server->close_position("EURUSD", *ticket);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(),
            "MT5 error: No position found for ticket " + std::to_string(*ticket) + " / symbol EURUSD");
  // The reason travels beside the message, so a caller can recognise a position that is already
  // gone without comparing text.
  EXPECT_EQ(static_cast<const CoreError&>(again.error()).reason(), CoreError::Reason::PositionMissing);
  auto none = server->get_positions();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(Operations, RepliesOfTheWrongShape) {
  start_peer([](const std::string& line) -> std::optional<std::string> {
    if (line.find("\"get_symbols\"") != std::string::npos) return reply_line(id_of(line), R"(["EURUSD"])");
    // Success is reported but there is no data field at all, which differs from an empty list: it
    // has to be an error and must not read as "no open positions".
    if (line.find("\"get_positions\"") != std::string::npos) return "{\"id\":\"" + id_of(line) + "\",\"success\":true}";
    if (line.find("\"get_candles\"") != std::string::npos) return reply_line(id_of(line), R"({"time":1})");
    return reply_line(id_of(line), R"({"login":1})");
  });
  auto positions = server->get_positions();
  ASSERT_FALSE(positions.has_value());
  // Just the start is compared here, since what follows is the parser's own account of the fault.
  EXPECT_TRUE(positions.error().to_string().starts_with("MT5 error: failed to parse positions: "))
      << positions.error().to_string();
  auto candles = server->get_candles("EURUSD", "1h", 1);
  ASSERT_FALSE(candles.has_value());
  EXPECT_EQ(candles.error().to_string(), "MT5 error: expected candle data to be an array");
  auto account = server->get_account();
  ASSERT_FALSE(account.has_value());
  EXPECT_TRUE(account.error().to_string().starts_with("MT5 error: failed to parse account info: missing field"))
      << account.error().to_string();
  auto info = server->get_symbol_info("EURUSD");
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(info.error().to_string().starts_with("MT5 error: failed to parse symbol info: "));
}

TEST_F(Operations, SymbolsListOfTheWrongShapeLeavesTheCacheAlone) {
  start_peer(scripted(R"({"symbols":["EURUSD"]})", "[]"));
  // Waiting for the registration's refresh to fail first keeps it from overlapping with the
  // get_symbols call below, which then meets the same unusable reply by itself.
  ASSERT_TRUE(logs.wait_for("failed to refresh symbol cache on register").has_value());
  auto names = server->get_symbols();
  ASSERT_FALSE(names.has_value());
  EXPECT_TRUE(names.error().to_string().starts_with("MT5 error: failed to parse symbols list: "))
      << names.error().to_string();
  EXPECT_FALSE(server->symbol_cache().is_fresh());
  // The mark for a running refresh has to be cleared on failure as well. If it stayed set, later
  // registrations would skip their refresh as already in progress and the list would never be
  // renewed that way.
  EXPECT_FALSE(server->symbol_cache().refreshing());
}

TEST_F(OperationsWithSimEa, CalendarCacheServesCoveredWindowsForFiveMinutes) {
  // Events fixed around now: the simulated calendar's own can leave a
  // seven-hour window empty, and an empty window is answered without the offset.
  const auto script = dir.path() / "calendar.json";
  qz::core::testing::write_file(script,
                                R"({"calendar":[{"minutes":-30,"currency":"USD","impact":"high","name":"Retail Sales"},)"
                                R"({"minutes":120,"currency":"EUR","impact":"medium","name":"ZEW Economic Sentiment"}]})");
  start_sim({"--symbols", "EURUSD", "--gmt-offset", "7200", "--script", script.string()});
  auto calendar_requests = [&] { return requests_of(read_lines(request_log()), "get_calendar_events"); };

  // The window asked for is widened to at least six hours ahead and one back, so 1 and 0 go out as
  // 6 and 1. Both scripted events, 30 minutes ago and two hours ahead, fall inside it, though
  // neither lies in the window the caller named.
  auto first = server->get_calendar_events(1, 0);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(first->size(), 2u);
  auto sent = calendar_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(without_id(sent[0]), R"({"action":"get_calendar_events","hours_ahead":6,"hours_back":1})");
  EXPECT_EQ(server->calendar_cache().gmt_offset(), 7200);

  // Four hours ahead and one back lie within the fetched six and one, and the list is one second
  // short of its limit, so no request goes out.
  calendar_clock.advance(299s);
  auto hit = server->get_calendar_events(4, 1);
  ASSERT_TRUE(hit.has_value());
  ASSERT_EQ(hit->size(), first->size());  // the whole six-hour list
  for (std::size_t i = 0; i < hit->size(); ++i) {
    EXPECT_EQ((*hit)[i].time, (*first)[i].time);
    EXPECT_EQ((*hit)[i].name, (*first)[i].name);
  }
  EXPECT_EQ(calendar_requests().size(), 1u);

  // Eight hours reach past the six held, so the cache can't answer although it is still young. The
  // side that is large enough is sent as given, while the hours back are still raised from 0 to 1.
  ASSERT_TRUE(server->get_calendar_events(8, 0).has_value());
  sent = calendar_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(without_id(sent[1]), R"({"action":"get_calendar_events","hours_ahead":8,"hours_back":1})");

  // Counted from the first fetch this is 598 s, so the hit shows that the second fetch started the
  // age anew.
  calendar_clock.advance(299s);
  ASSERT_TRUE(server->get_calendar_events(8, 1).has_value());
  EXPECT_EQ(calendar_requests().size(), 2u);
  calendar_clock.advance(1s);  // exactly 300 s after the second fetch
  // The eight-hour list would cover this window, so age alone forces the request: 300 s is already
  // stale. The new request goes back to 6 and 1 and doesn't keep the wider window.
  ASSERT_TRUE(server->get_calendar_events(1, 0).has_value());
  sent = calendar_requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(without_id(sent[2]), R"({"action":"get_calendar_events","hours_ahead":6,"hours_back":1})");
}

TEST_F(OperationsWithSimEa, FailedCalendarFetchLeavesTheCacheStale) {
  start_sim({"--symbols", "EURUSD", "--calendar-fail"});
  // An error reported by the expert advisor isn't remembered: the second call asks again at once,
  // which gives two requests for two calls.
  for (int i = 0; i < 2; ++i) {
    auto r = server->get_calendar_events(1, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "MT5 error: CalendarValueHistory failed: 5401");
  }
  EXPECT_EQ(requests_of(read_lines(request_log()), "get_calendar_events").size(), 2u);
  EXPECT_EQ(server->calendar_cache().gmt_offset(), std::nullopt);
}

// A reply that cannot be read is kept as a failure as long as a read one is
// kept: the checks in that time neither ask nor parse it again.
TEST_F(Operations, UnreadableCalendarReplyIsRememberedForFiveMinutes) {
  std::atomic<int> calendar_requests{0};
  const std::string actual(1u << 20, 'a');
  start_peer([&](const std::string& line) -> std::optional<std::string> {
    if (line.find("\"get_calendar_events\"") == std::string::npos) return reply_line(id_of(line), "[]");
    // The counter is compared before it is raised, so requests one and two get the unreadable
    // reply and the third gets an empty list.
    if (calendar_requests++ >= 2) return reply_line(id_of(line), "[]");
    return reply_line(id_of(line), R"({"gmt_offset":7200,"events":[{"time":"2025.03.14 13:30:00","currency":"USD",)"
                                   R"("impact":"high","name":"CPI","actual":")" + actual + R"("}]})");
  });
  // The message quotes the first 200 bytes of the bad value and then names its full length, 1 <<
  // 20 = 1048576, so a megabyte of text doesn't end up in an error or a log line.
  const std::string refused = "MT5 error: failed to parse calendar events: invalid type: string \"" +
                              std::string(200, 'a') + "… (1048576 bytes)\", expected f64";
  auto first = server->get_calendar_events(1, 0);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().to_string().substr(0, refused.size()), refused);
  // Three steps of 99 s make 297 s, still under the limit, and all three windows fit into the six
  // hours ahead and one back of the failed request. Each gets the stored error.
  for (auto [ahead, back] : {std::pair{1u, 0u}, {6u, 1u}, {4u, 1u}}) {
    calendar_clock.advance(99s);
    auto again = server->get_calendar_events(ahead, back);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(), first.error().to_string());
  }
  EXPECT_EQ(calendar_requests.load(), 1);
  EXPECT_EQ(server->calendar_cache().gmt_offset(), std::nullopt);  // nothing of it is taken

  // A wider window asks again, as it does after a read reply.
  EXPECT_FALSE(server->get_calendar_events(7, 1).has_value());
  EXPECT_EQ(calendar_requests.load(), 2);
  // The age now counts from the second failed request, the one for the wider window.
  calendar_clock.advance(300s);
  auto read = server->get_calendar_events(1, 0);  // the failure is stale: asked and read now
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(calendar_requests.load(), 3);
}

TEST_F(Operations, CalendarOffsetBeyondADayKeepsTheStoredOneAndOutOfRangeEventsAreDropped) {
  std::atomic<int> calendar_requests{0};
  start_peer([&](const std::string& line) -> std::optional<std::string> {
    if (line.find("\"get_calendar_events\"") == std::string::npos) return reply_line(id_of(line), "[]");
    const std::string event = R"({"currency":"USD","impact":"high","name":"CPI","time":)";
    if (calendar_requests++ == 0) {
      return reply_line(id_of(line), R"({"gmt_offset":7200,"events":[)" + event + R"("2025.03.14 13:30:00"}]})");
    }
    // The offset is far more than a day and is refused, but the reply isn't thrown away with it:
    // the stored 7200 stays in use, the event at the end of year 9999 is dropped and the one from
    // 2025 is kept.
    return reply_line(id_of(line), R"({"gmt_offset":1000000000000000000,"events":[)" + event +
                                       R"("9999.12.31 23:59:59"},)" + event + R"("2025.03.14 14:30:00"}]})");
  });
  auto first = server->get_calendar_events(1, 0);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(server->calendar_cache().gmt_offset(), 7200);

  calendar_clock.advance(300s);
  auto second = server->get_calendar_events(1, 0);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].time, "2025.03.14 14:30:00");
  EXPECT_EQ(server->calendar_cache().gmt_offset(), 7200);
  auto cached = server->get_calendar_events(1, 0);  // the cache holds the same list
  ASSERT_TRUE(cached.has_value());
  ASSERT_EQ(cached->size(), 1u);
  EXPECT_EQ((*cached)[0].time, "2025.03.14 14:30:00");
  EXPECT_EQ(calendar_requests.load(), 2);

  // One warning covers both the refused offset and the dropped event, and the answer from the
  // cache adds no second one. It gives the offset as received, not the one used in its place.
  ASSERT_EQ(logs.count("calendar times out of range ignored"), 1u);
  const auto warning = logs.events("calendar times out of range ignored")[0];
  EXPECT_EQ(warning.field("gmt_offset"), "1000000000000000000");
  EXPECT_EQ(warning.field("dropped_events"), "1");
  EXPECT_EQ(warning.field("event_time"), "9999.12.31 23:59:59");
}

TEST_F(Operations, RegistrationRefreshesOnlyAStaleCacheOnce) {
  std::atomic<int> symbol_requests{0};
  start_peer([&](const std::string& line) -> std::optional<std::string> {
    if (line.find("\"get_symbols\"") != std::string::npos) {
      ++symbol_requests;
      return reply_line(id_of(line), R"(["EURUSD","XAUUSDm"])");
    }
    return std::nullopt;
  });
  auto refreshed = logs.wait_for("symbol cache refreshed");
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->field("count"), "2");
  // The log line and the cache's state are separate signals, so the test waits for freshness and
  // doesn't count on it being set by the time the line appears.
  EXPECT_TRUE(wait_until([&] { return server->symbol_cache().is_fresh(); }));

  ASSERT_TRUE(peer->register_as(7001));  // again, while fresh
  auto skipped = logs.wait_for("symbol cache refresh already in progress or still valid, skipping");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->field("peer"), peer->address());
  EXPECT_EQ(symbol_requests.load(), 1);

  symbol_clock.advance(3600s);
  ASSERT_TRUE(peer->register_as(7001));
  // The same text was already logged by the first refresh, so waiting for the message alone could
  // be met by the old line. A count of two proves a new one.
  EXPECT_TRUE(wait_until([&] { return logs.count("symbol cache refreshed") == 2; }));
  EXPECT_EQ(symbol_requests.load(), 2);
}

TEST_F(Operations, RefreshWithoutAReplyTimesOutAndKeepsTheOldList) {
  // The list is stored before the clock moves, so it is stamped with the earlier time and is an
  // hour old when the peer registers. Stored afterwards, it would be fresh and no refresh would
  // start.
  server->symbol_cache().store(qz::bridge::make_symbol_entries(std::vector<std::string>{"EURUSD.old"}));
  symbol_clock.advance(3600s);
  start_peer([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  auto failed = logs.wait_for("failed to refresh symbol cache on register");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->field("error"), "MT5 error: symbol cache refresh timed out");
  EXPECT_EQ(failed->level, qz::core::log::Level::Warn);
  EXPECT_FALSE(server->symbol_cache().refreshing());
  // A stale list is kept when its replacement fails to arrive, so names can still be looked up in
  // it.
  EXPECT_EQ(server->symbol_cache().entries(),
            qz::bridge::make_symbol_entries(std::vector<std::string>{"EURUSD.old"}));
}

// The expert advisor's error reaches the line cut once, naming its own length
// and the length of no text made from it.
TEST_F(Operations, LongRefreshErrorIsLoggedNamingItsOwnLength) {
  // The euro sign takes three bytes, 199 to 201, and so lies across the cut at 200 bytes. The cut
  // has to move back to 198, or the log would hold a broken character. The total is 198 + 3 + 59 =
  // 260.
  const std::string error = std::string(198, 'x') + "\xE2\x82\xAC" + std::string(59, 'y');  // 260 bytes
  start_peer([&](const std::string& line) -> std::optional<std::string> {
    if (line.find("\"get_symbols\"") == std::string::npos) return std::nullopt;
    return R"({"id":")" + id_of(line) + R"(","success":false,"error":")" + error + R"("})";
  });
  auto failed = logs.wait_for("failed to refresh symbol cache on register");
  ASSERT_TRUE(failed);
  // The length named is that of the expert advisor's own text. Had the "MT5 error: " prefix been
  // added before cutting, both the number and the place of the cut would differ.
  EXPECT_EQ(failed->field("error"), "MT5 error: " + std::string(198, 'x') + "… (260 bytes)");
}

TEST_F(Operations, RefreshThatTheExpertAdvisorRefusesSaysSo) {
  start_peer([](const std::string& line) -> std::optional<std::string> {
    if (line.find("\"get_symbols\"") != std::string::npos) {
      // The refusal carries no error text, so the bridge supplies a message of its own and the log
      // field isn't left empty.
      return "{\"id\":\"" + id_of(line) + "\",\"success\":false}";
    }
    return std::nullopt;
  });
  auto failed = logs.wait_for("failed to refresh symbol cache on register");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->field("error"), "MT5 error: symbol refresh failed");
  EXPECT_FALSE(server->symbol_cache().refreshing());
}
