/*
 * Checks the path of a command call from its name and JSON arguments to its single answer.
 * Dispatch looks the name up in the command table, reads the arguments the command declares, runs
 * its work on the TaskRunner and hands the result to a callback. Some tests use the real table to
 * fix its names and the exact error texts; others use small tables of their own to show
 * concurrency and exception handling. The state is null throughout, so no work that needs it may
 * run here.
 */
#include "kavrix_desktop/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace kavrix::desktop {
namespace {

namespace json = qz::core::json;

// Bad JSON in a test is recorded as a failure and replaced by a default value, so the caller can
// carry on.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

// Calls the dispatch and waits for its one answer.
InvokeResult call(Dispatch& d, std::string name, std::string_view args) {
  std::promise<InvokeResult> answer;
  auto f = answer.get_future();
  d.invoke(std::move(name), parse(args), [&](InvokeResult r) { answer.set_value(std::move(r)); });
  // The limit turns an answer that never comes into an ordinary error, so a lost callback fails
  // the test instead of hanging it.
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::unexpected(std::string("no answer"));
  return f.get();
}

// The result refers into the table, which must outlive it. An unknown name throws, which ends the
// calling test as a failure.
const Command& command(const std::vector<Command>& table, std::string_view name) {
  for (const auto& c : table) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no command " + std::string(name));
}

TEST(CommandTable, FortyCommandsByName) {
  const std::set<std::string_view> expected = {
      "mt5_connect", "mt5_disconnect", "mt5_get_status", "mt5_get_account", "mt5_get_symbols", "mt5_retry",
      "bot_start", "bot_stop", "bot_stop_all", "bot_get_status", "bot_get_live_market", "bot_get_activity",
      "bot_get_risk_status", "bot_close_all_positions", "bots_start_all_wave", "get_volatility_regime",
      "get_calendar_events", "get_candles", "get_current_price", "trades_get_all", "trades_get_open",
      "trades_reset_history", "commission_get_balance", "commission_get_history", "analytics_overall",
      "analytics_by_strategy", "strategies_list", "strategy_info", "gold_get_analysis", "cache_pull_history",
      "cache_get_summary", "telemetry_report_today", "plugins_check_updates", "plugins_download",
      "get_ea_source", "check_ea_installed", "install_ea", "download_ea", "bundle_get", "bundle_get_version"};
  auto table = command_table();
  // A set hides duplicates, so the size of the table is compared separately: a name listed twice
  // would leave the set equal to the expected one but make the table 41 long.
  std::set<std::string_view> names;
  for (const auto& c : table) {
    names.insert(c.name);
    // An empty function would only show up when the command is called, so every entry is checked
    // for one here.
    EXPECT_TRUE(c.work) << c.name << " has no work";
  }
  EXPECT_EQ(table.size(), 40u);
  EXPECT_EQ(names, expected);
}

// None of these reaches the state: they fail in the dispatch's own reading.
TEST(Dispatch, AnswersOfTheDispatchItself) {
  struct Case {
    std::string command;
    std::string_view args;
    std::string error;
  };
  // Names and keys match exactly, including case and spaces, and arguments that are not an object
  // count as having no keys. Keys are checked in the command's own order, so a missing symbol is
  // reported even when count is bad as well. The numbers sit on the limits: 4294967296 is one
  // above the largest u32 and 9223372036854775808 one above the largest i64, while a limit of -1
  // passes and the error falls on skip.
  const std::vector<Case> cases = {
      {"BOT_STOP", R"({"botId":"b"})", "Command BOT_STOP not found"},
      {"bot_stop ", R"({})", "Command bot_stop  not found"},
      {"bot_stop", R"({})", "command bot_stop missing required key botId"},
      {"bot_stop", R"({"botid":"b"})", "command bot_stop missing required key botId"},
      {"bot_stop", R"([])", "command bot_stop missing required key botId"},
      {"bot_stop", R"({"botId":null})", "invalid args `botId` for command `bot_stop`: invalid type: null, expected a string"},
      {"bot_stop", R"({"botId":7})", "invalid args `botId` for command `bot_stop`: invalid type: integer `7`, expected a string"},
      {"get_candles", R"({"symbol":"EURUSD","count":-5})",
       "invalid args `count` for command `get_candles`: invalid value: integer `-5`, expected u32"},
      {"get_candles", R"({"symbol":"EURUSD","count":12.5})",
       "invalid args `count` for command `get_candles`: invalid type: floating point `12.5`, expected u32"},
      {"get_candles", R"({"symbol":"EURUSD","count":5000000000})",
       "invalid args `count` for command `get_candles`: invalid value: integer `5000000000`, expected u32"},
      {"get_candles", R"({"count":-5})", "command get_candles missing required key symbol"},
      {"gold_get_analysis", R"({"symbol":"XAUUSD","count":4294967296})",
       "invalid args `count` for command `gold_get_analysis`: invalid value: integer `4294967296`, expected u32"},
      {"gold_get_analysis", R"({"count":2000,"timeframe":"1m"})", "command gold_get_analysis missing required key symbol"},
      {"gold_get_analysis", R"({"symbol":"XAUUSD","timeframe":15})",
       "invalid args `timeframe` for command `gold_get_analysis`: invalid type: integer `15`, expected a string"},
      {"trades_get_all", R"({"limit":-1,"skip":9223372036854775808})",
       "invalid args `skip` for command `trades_get_all`: invalid value: integer `9223372036854775808`, expected i64"},
      {"gold_get_analysis", R"({"symbol":"XAUUSD","params":{"a":1,"b":"x"}})",
       "invalid args `params` for command `gold_get_analysis`: invalid type: string \"x\", expected f64"},
      {"gold_get_analysis", R"({"symbol":"XAUUSD","params":[1]})",
       "invalid args `params` for command `gold_get_analysis`: invalid type: sequence, expected a map"},
      {"cache_pull_history", R"({"symbol":"XAUUSD","timeframes":["1m",5]})",
       "invalid args `timeframes` for command `cache_pull_history`: invalid type: integer `5`, expected a string"},
      {"cache_pull_history", R"({"symbol":"XAUUSD","incremental":"yes"})",
       "invalid args `incremental` for command `cache_pull_history`: invalid type: string \"yes\", expected a boolean"},
      {"bot_start", R"({})", "command bot_start missing required key config"},
      {"plugins_download", R"({"Name":"a"})", "command plugins_download missing required key name"},
      {"plugins_download", R"({"name":null})",
       "invalid args `name` for command `plugins_download`: invalid type: null, expected a string"},
  };
  // A case that got past the argument reading would run its real work with this null state, so add
  // only cases that are refused before that.
  Dispatch d(nullptr, command_table(), std::make_shared<TaskRunner>());
  for (const auto& c : cases) {
    auto r = call(d, c.command, c.args);
    // Stops at the first unexpected success, since there would be no error text to compare.
    ASSERT_FALSE(r) << c.command << " " << c.args;
    EXPECT_EQ(r.error(), c.error) << c.command << " " << c.args;
  }
  EXPECT_TRUE(d.handles("bot_stop"));
  EXPECT_FALSE(d.handles("BOT_STOP"));
}

TEST(Dispatch, OptionalArgumentsNullOrMissingAreAbsent) {
  auto table = command_table();
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view key;
  };
  // Null and missing both read as absent, without an error. The snake_case keys show that no alias
  // is accepted: hours_ahead does not fill hoursAhead and is silently ignored. A bare string in
  // place of the object passes too, because this command has no required key.
  const std::vector<Case> absent = {
      {"bot_get_status", R"({"botId":null})", "botId"},
      {"bot_get_status", R"({})", "botId"},
      {"get_calendar_events", R"({"hours_ahead":5,"hours_back":2})", "hoursAhead"},
      {"get_calendar_events", R"({"hours_ahead":5,"hours_back":2})", "hoursBack"},
      {"bot_get_status", R"("not an object")", "botId"},
  };
  for (const auto& c : absent) {
    auto args = read_args(command(table, c.command), parse(c.args));
    ASSERT_TRUE(args) << args.error();
    EXPECT_FALSE(args->has(c.key)) << c.command << " " << c.args;
  }
  auto trades = read_args(command(table, "trades_get_all"), parse(R"({"limit":-3,"status":"open"})"));
  ASSERT_TRUE(trades) << trades.error();
  // Reading checks the type and not the meaning, so a negative limit gets through to the command.
  EXPECT_EQ(trades->optional<std::int64_t>("limit"), -3);
  EXPECT_EQ(trades->optional<std::string>("status"), "open");
  EXPECT_FALSE(trades->has("skip"));

  auto gold = read_args(command(table, "gold_get_analysis"),
                        parse(R"({"symbol":"XAUUSD","count":4294967295,"params":{"period":14,"mult":1.5,"period":21}})"));
  ASSERT_TRUE(gold) << gold.error();
  // The largest u32 is still accepted; one more is refused in the error cases above.
  EXPECT_EQ(gold->optional<std::uint32_t>("count"), 4294967295u);
  auto params = gold->optional<std::map<std::string, double>>("params");
  ASSERT_TRUE(params);
  // The key period is given twice, as 14 and then 21, and the last one wins. Whole numbers are
  // accepted where a double is wanted, so 21 reads as 21.0.
  EXPECT_EQ(*params, (std::map<std::string, double>{{"mult", 1.5}, {"period", 21.0}}));

  auto start = read_args(command(table, "bot_start"), parse(R"({"config":{"symbol":"EURUSD"}})"));
  ASSERT_TRUE(start);
  // The config is kept as a raw JSON value; the dispatch does not look at its fields, so even an
  // incomplete config passes this stage.
  ASSERT_NE(start->find<json::Value>("config"), nullptr);
  EXPECT_EQ(*start->find<json::Value>("config"), parse(R"({"symbol":"EURUSD"})"));
}

TEST(Dispatch, ASlowCommandDoesNotHoldAFastOne) {
  std::promise<void> fast_answered;
  // The future is shared because the lambda holding it is stored in a copyable function, and a
  // plain future can't be copied.
  auto fast_done = fast_answered.get_future().share();
  std::vector<Command> table = {
      {"slow", {}, [fast_done](const std::shared_ptr<AppState>&, const CommandArgs&) -> InvokeResult {
         // Slow can finish well only after fast has been answered. If the dispatch ran commands
         // one after another, this wait would run out and slow would return the error instead.
         if (fast_done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
           return std::unexpected(std::string("fast was held up"));
         }
         return nlohmann::json("slow");
       }},
      {"fast", {}, [](const std::shared_ptr<AppState>&, const CommandArgs&) -> InvokeResult {
         return nlohmann::json("fast");
       }},
  };
  auto runner = std::make_shared<TaskRunner>();
  Dispatch d(nullptr, std::move(table), runner);
  std::promise<InvokeResult> slow_answer;
  // Slow has to be invoked first, so that it is already in the way when fast arrives.
  d.invoke("slow", json::Value(json::Object{}), [&](InvokeResult r) { slow_answer.set_value(std::move(r)); });
  d.invoke("fast", json::Value(json::Object{}), [&](InvokeResult r) {
    EXPECT_EQ(r, InvokeResult(nlohmann::json("fast")));
    fast_answered.set_value();
  });
  // This wait has no limit of its own; it relies on slow giving up after ten seconds.
  auto slow = slow_answer.get_future().get();
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(*slow, nlohmann::json("slow"));
  // The callbacks hold references to the promises in this function, so the runner must be done
  // with them before they are destroyed.
  runner->wait_idle();
}

TEST(Dispatch, ACommandThatThrowsStillAnswersOnce) {
  std::vector<Command> table = {
      {"boom", {}, [](const std::shared_ptr<AppState>&, const CommandArgs&) -> InvokeResult {
         // The exception must be caught around the work and turned into an answer made of the
         // command name and the exception text. Otherwise the caller would wait for a reply that
         // never comes.
         throw std::runtime_error("bad state");
       }},
  };
  Dispatch d(nullptr, std::move(table), std::make_shared<TaskRunner>());
  auto r = call(d, "boom", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "boom failed: bad state");
}

}  // namespace
}  // namespace kavrix::desktop
