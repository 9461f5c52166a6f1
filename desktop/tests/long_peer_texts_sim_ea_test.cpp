// A registered expert advisor that answers with megabyte texts where numbers
// and short names belong, while a bot cycles with the news filter on: the log
// carries excerpts of them, and a calendar that cannot be read is asked for
// once while it is remembered.

#include "qz_bridge/calendar_cache.hpp"
#include "qz_core/json.hpp"
#include "qz_core/log.hpp"
#include "qz_core/testing/temp_dir.hpp"
#include "qz_engine/trading/bot_loop.hpp"

#include "cycle_sim_ea_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using kavrix::desktop::testing::cycle::CycleOverBridge;
using kavrix::desktop::testing::cycle::k1619;
using kavrix::desktop::testing::cycle::requests;
namespace core = qz::core;
namespace engine = qz::engine;
namespace json = qz::core::json;

namespace {

namespace log = qz::core::log;

constexpr std::size_t kMiB = 1u << 20;

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

std::string cut(const std::string& text, std::size_t kept) {
  return text.substr(0, kept) + "… (" + std::to_string(text.size()) + " bytes)";
}

class LongPeerTexts : public CycleOverBridge {
protected:
  // The simulator answers these actions with these data texts, whatever the request.
  void replies(const std::map<std::string, std::string>& data) {
    std::string text = R"({"replies":{)";
    for (const auto& [action, reply] : data) {
      if (text.back() != '{') text += ',';
      text += json::to_string(json::Value(action)) + ":" + json::to_string(json::Value(reply));
    }
    text += "}}";
    // Replaced whole: the simulator reads it again when it changes.
    core::testing::write_file(script_dir.path() / "script.tmp", text);
    std::filesystem::rename(script_dir.path() / "script.tmp", script_dir.path() / "script.json");
  }

  // Bytes of the lines logged since the last call, as the log file would hold them.
  std::size_t bytes_since_last() {
    const auto all = logs.events();
    std::size_t bytes = 0;
    for (; counted < all.size(); ++counted) {
      const auto& e = all[counted];
      bytes += log::format_line(log::Event{e.level, e.target, e.message, e.fields}, log::Color::Plain).size() + 1;
    }
    return bytes;
  }

  core::testing::TempDir script_dir;
  std::size_t counted = 0;
};

TEST_F(LongPeerTexts, LogGrowsByABoundedAmountPerCycleAndAnUnreadableCalendarIsAskedOncePerFiveMinutes) {
  const std::string candle_time(kMiB, '7');
  replies({{"get_candles", R"([{"time":")" + candle_time + R"(","open":1.1,"high":1.1,"low":1.1,"close":1.1}])"}});
  start(k1619, R"(,"news_filter_enabled":true)", {"--script", script_dir.file("script.json")});
  ASSERT_FALSE(HasFatalFailure());
  // Each cycle is a minute on the calendar's clock.
  auto calendar_now = std::make_shared<std::atomic<std::int64_t>>(0);
  server->calendar_cache().set_clock(
      [calendar_now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(calendar_now->load())); });

  const std::string ticket(kMiB, '8');
  const std::string actual(kMiB, 'a');
  const std::string order = R"({"ticket":")" + ticket + R"(","order_id":"1","price":1.1,"volume":1})";
  const std::string unreadable_calendar = R"({"gmt_offset":7200,"events":[{"time":"2025.03.04 18:19:00",)"
                                          R"("currency":"USD","impact":"high","name":"CPI","actual":")" +
                                          actual + R"(","forecast":null,"previous":null}]})";
  const std::string name = repeated("\xE2\x82\xAC", kMiB);  // "€": the mark falls inside one
  const std::string event_time(kMiB, '5');
  const std::string blocking_calendar = R"({"gmt_offset":7200,"events":[{"time":")" + event_time +
                                        R"(","currency":"USD","impact":"high","name":")" + name +
                                        R"(","actual":null,"forecast":null,"previous":null}]})";

  // Cycles 1-3: unreadable candles; 4-15: readable candles, an unreadable
  // calendar and order; 16-18: a calendar event that blocks the entry.
  constexpr std::size_t kCycles = 18;
  std::vector<std::size_t> bytes;
  std::size_t calendar_asks_before_blocking = 0;
  bytes_since_last();
  const auto running = rt.running;
  running->store(true);
  auto sleep = [&](std::chrono::seconds, std::stop_token) {
    bytes.push_back(bytes_since_last());
    const std::size_t done = bytes.size();
    if (done == 3) replies({{"get_calendar_events", unreadable_calendar}, {"send_order", order}});
    if (done == 15) {
      calendar_asks_before_blocking = requests(dir / "requests.log", "get_calendar_events").size();
      replies({{"get_calendar_events", blocking_calendar}, {"send_order", order}});
      *calendar_now += 300;  // the remembered failure is stale
    }
    *calendar_now += 60;
    if (done == kCycles) running->store(false);
  };
  engine::run_bot_task(rt, handles, "EURUSD:rsi", "EURUSD", {}, sleep);
  ASSERT_EQ(bytes.size(), kCycles);

  // A cycle's lines stay within a few of the longest a line can carry
  // (each was over a megabyte before).
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_LT(bytes[i], 4 * log::kMaxTextBytes) << "cycle " << i + 1;
  }

  const auto cycle_errors = logs.events("cycle error");
  ASSERT_EQ(cycle_errors.size(), 3u);
  EXPECT_EQ(cycle_errors[0].field("error"),
            "MT5 error: invalid time string '" + cut(candle_time, 200) + "': input contains invalid characters");

  const auto news_failed = logs.events("news filter check failed, proceeding with trade");
  ASSERT_EQ(news_failed.size(), 12u);
  for (const auto& e : news_failed) {
    EXPECT_TRUE(e.field("error").starts_with("MT5 error: failed to parse calendar events: invalid type: string \"" +
                                             cut(actual, 200) + "\", expected f64"))
        << e.field("error").substr(0, 400);
  }
  const auto order_failed = logs.events("order placement failed");
  ASSERT_EQ(order_failed.size(), 12u);  // a failed news check lets the entry pass
  EXPECT_TRUE(order_failed[0].field("error").starts_with("MT5 error: failed to parse order result: invalid type: string \"" +
                                                         cut(ticket, 200) + "\""))
      << order_failed[0].field("error").substr(0, 400);

  // Twelve minutes of checks (two calendar reads each) asked at 0, 5 and 10 minutes.
  EXPECT_EQ(calendar_asks_before_blocking, 3u);
  EXPECT_EQ(requests(dir / "requests.log", "send_order").size(), 12u);

  const auto blocked = logs.events("news event within buffer window — blocking trade");
  ASSERT_EQ(blocked.size(), 3u);
  EXPECT_EQ(blocked[0].field("event_name"), cut(name, 4095));
  EXPECT_EQ(blocked[0].field("event_time"), cut(event_time, 4096));
  EXPECT_EQ(blocked[0].field("minutes_away"), "<absent>");
  EXPECT_EQ(requests(dir / "requests.log", "get_calendar_events").size(), 4u);
}

}  // namespace
