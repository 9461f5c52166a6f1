// The bot commands through the headless host's /ipc/ endpoint, with the
// simulated expert advisor as the terminal, a real database file and a
// strategy bundle signed by a key made for the run.

#include "kavrix_desktop/services/bundle.hpp"

#include "qz_core/testing/bundle_signer.hpp"
#include "qz_core/testing/wait.hpp"
#include "cycle_sim_ea_fixture.hpp"
#include "sim_ea_host.hpp"
#include "stand_in_backend.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <tuple>

namespace kavrix::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::LogCapture;

// The application behind its headless host, with a bundle key made for the run.
class BotCommands : public testing::SimEaHost {
protected:
  void SetUp() override {
    SimEaHost::SetUp();
    // A fatal assertion in the base class ends only that function. Without this check the code
    // would go on to use an application that was never built.
    if (HasFatalFailure()) return;
    app.state->bundle_key = signer.public_key();
  }

  // The validity runs to 2100, so the date of the test run does not make the bundle expire. The
  // version is left to the caller, since tests that go through the refresher must match the
  // announced one.
  static qz::core::BundleBody lasting_body(std::uint64_t version) {
    qz::core::BundleBody body;
    body.schema_version = 1;
    body.min_binary_version = "0.1.0";
    body.bundle_version = version;
    body.generated_at = qz::core::parse_rfc3339("2026-01-01T00:00:00Z").value();
    body.expires_at = qz::core::parse_rfc3339("2100-01-01T00:00:00Z").value();
    return body;
  }

  // Writes the signed bundle straight to the place where the application looks for it, without the
  // refresher. Until a test calls this, bot_start is refused.
  void store_bundle() {
    testing::write_file(bundle_path(app.state->data_dir), pretty_bundle(signer.sign(lasting_body(1))));
  }

  // Reports a failure without ending the test and returns a null value, so the caller's own
  // comparison fails next with the command and its arguments already printed.
  json started(const std::string& command, const json& args) {
    auto r = ipc(command, args);
    EXPECT_TRUE(r) << command << " " << args.dump() << ": " << (r ? "" : r.error());
    return r ? *r : json();
  }

  json risk() { return started("bot_get_risk_status", json::object()); }

  // Reads the rows through a lock held only for that one statement. An empty result means that no
  // state was stored for the bot, which the tests use to prove that a refused start left nothing
  // behind.
  std::optional<qz::core::BotStateRow> row(const std::string& bot_id) {
    auto rows = app.state->db->lock()->list_bot_states();
    EXPECT_TRUE(rows);
    for (auto& r : *rows) {
      if (r.bot_id == bot_id) return r;
    }
    return std::nullopt;
  }

  // An empty ticket describes a trade without a position at the terminal. The entry time is the
  // current one; tests that depend on the order of trades overwrite it.
  qz::core::TradeRecord open_trade(std::string id, std::string symbol, std::optional<std::int64_t> ticket) {
    qz::core::TradeRecord t;
    t.trade_id = std::move(id);
    t.symbol = std::move(symbol);
    t.order_type = "buy";
    t.entry_price = 1.1;
    t.lot_size = 0.1;
    t.entry_time = qz::core::format_db_time(qz::core::now_utc());
    t.strategy = "rsi";
    t.mt5_order_id = ticket;
    return t;
  }
  // The assertion returns from this helper only, so a failed insert is recorded and the test goes
  // on. The database lock is released at the end of the statement, before a command needs it.
  void insert(const qz::core::TradeRecord& t) { ASSERT_TRUE(app.state->db->lock()->insert_trade(t)); }

  qz::core::testing::BundleSigner signer;
};

json config(std::string symbol, std::string strategy, json extra = json::object()) {
  json c = {{"symbol", symbol}, {"strategy", strategy}, {"lot_size", 0.01}, {"time_interval", 60}, {"timeframe", "1m"}};
  // Members of extra replace defaults of the same name: passing a timeframe of "5m" overrides the
  // "1m" above, and other names are added.
  c.update(extra);
  return c;
}

// Bars whose true range is `range`, for every timeframe of the symbol.
json repeat_bar(double low, double range) {
  // Identical bars keep the previous close inside the next bar, so the true range is just high
  // minus low. For a low of 1.1 and a range of 0.0002, the high is 1.1002 and the close 1.1001.
  return {{"repeat", {{"high", low + range}, {"low", low}, {"close", low + range / 2}}}, {"history", 2000}};
}

// Logged fields are kept as text, so numbers have to be parsed before they are compared.
double number_field(const qz::core::testing::LoggedEvent& e, std::string_view name) {
  return std::stod(e.field(name));
}

TEST_F(BotCommands, IntakeBundleIdsTimeframeAndLossLimit) {
  LogCapture log;
  // No bundle is stored yet, so the start has to be refused before the config is logged, a bot is
  // listed or a row is written. The checks below cover all three.
  auto refused = ipc("bot_start", {{"config", config("EURUSD", "rsi")}});
  ASSERT_FALSE(refused);
  // The message has a reason in its middle that depends on how reading the bundle failed, so only
  // its beginning and its end are compared.
  const std::string missing = "Strategy bundle not yet available: bundle not available: ";
  EXPECT_EQ(refused.error().substr(0, missing.size()), missing) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(
      ". Wait for the next bundle fetch cycle (5 min) or check your network connection."))
      << refused.error();
  EXPECT_EQ(log.count("bot_start raw config"), 0u);
  EXPECT_EQ(started("bot_get_status", json::object()), json::parse(R"({"bots":[]})"));
  EXPECT_FALSE(row("EURUSD:rsi"));

  store_bundle();
  // The strategy is given by an id that the bundle's intake turns into a name: the bot id and the
  // status below both say "rsi". Of the three top_strategies entries, only the first survives, as
  // "macd".
  auto first = started("bot_start", {{"config", config("EURUSD", "s_5ce506592de996e2",
                                                        {{"top_strategies", {"s_2d8e535fa375f455", "rsi", 5}}})}});
  EXPECT_EQ(first, json::parse(R"x({"bot_id":"EURUSD:rsi","message":"Bot started for EURUSD (EURUSD:rsi)",)x"
                               R"("status":"running","symbol":"EURUSD"})"));
  auto status = started("bot_get_status", {{"botId", "EURUSD:rsi"}});
  EXPECT_EQ(status["config"]["strategy"], "rsi");
  EXPECT_EQ(status["config"]["top_strategies"], json::parse(R"(["macd"])"));
  EXPECT_EQ(status["running"], true);
  auto raw_line = log.events("bot_start raw config");
  ASSERT_EQ(raw_line.size(), 1u);
  EXPECT_EQ(raw_line[0].field("raw_symbol"), "EURUSD");
  EXPECT_EQ(raw_line[0].field("raw_lot_size"), "0.01");

  EXPECT_EQ(started("bot_start", {{"config", config("EURUSD", "rsi", {{"tag", "m5"}})}})["bot_id"], "EURUSD:rsi:m5");
  // An empty bot_id counts as none given, so the id is again put together from symbol, strategy
  // and tag. This restarts the bot of the previous statement and does not add another.
  EXPECT_EQ(started("bot_start", {{"config", config("EURUSD", "rsi", {{"tag", "m5"}, {"bot_id", ""}})}})["bot_id"],
            "EURUSD:rsi:m5");

  auto wave = started("bot_start", {{"config", config("XAUUSD", "canonical_ewrsi", {{"timeframe", "5m"}})}});
  auto forced = log.events("wave-theory strategy received on non-M1 timeframe, forcing M1");
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0].field("received_tf"), "5m");
  EXPECT_EQ(forced[0].field("strategy"), "canonical_ewrsi");
  // The stored config keeps the timeframe as received, while the config line in the log shows the
  // one in use, 1m. Both are checked so that the forced value does not leak into what the user
  // saved.
  EXPECT_EQ(started("bot_get_status", {{"botId", wave["bot_id"]}})["config"]["timeframe"], "5m");
  auto config_lines = log.events("bot_start config");
  ASSERT_FALSE(config_lines.empty());
  EXPECT_EQ(config_lines.back().field("timeframe"), "1m");

  // Taken before the refused starts, so that the comparison afterwards proves they did not touch
  // the shared risk tracker.
  const json before = risk();
  for (double limit : {0.0, -5.0}) {
    auto bad = ipc("bot_start", {{"config", config("GBPUSD", "rsi", {{"max_loss_limit", limit}})}});
    ASSERT_FALSE(bad) << limit;
    EXPECT_EQ(bad.error(), "Invalid bot config: max_loss_limit must be greater than 0");
  }
  // A budget of 1e308 would size every order to the broker's largest lot.
  auto huge = ipc("bot_start", {{"config", config("GBPUSD", "rsi", {{"max_loss_limit", 1e308}})}});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "Invalid bot config: max_loss_limit must be between 0 and 1000000000");
  EXPECT_EQ(risk(), before);
  // The three bots are EURUSD:rsi, EURUSD:rsi:m5 and the XAUUSD one; neither the repeated start
  // nor the refused ones added to them.
  EXPECT_EQ(started("bot_get_status", json::object())["bots"].size(), 3u);
  EXPECT_FALSE(row("GBPUSD:rsi"));

  const std::size_t raw_lines = log.count("bot_start raw config");
  // The first value is an object whose strategy id stands for nothing known, the second is a plain
  // string. Both get the same error prefix, but they differ in whether a raw config line is
  // logged.
  for (const json& bad : {config("EURUSD", "s_0000000000000000"), json("EURUSD:rsi")}) {
    auto unparsed = ipc("bot_start", {{"config", bad}});
    ASSERT_FALSE(unparsed) << bad.dump();
    EXPECT_TRUE(unparsed.error().starts_with("Invalid bot config: ")) << unparsed.error();
  }
  // Only the object is logged as received.
  EXPECT_EQ(log.count("bot_start raw config"), raw_lines + 1);
}

// A bundle served near the size cap is stored in a pretty form larger than
// the cap; read from the file as after a restart, it starts bots, and callers
// at once all get the same answer.
TEST_F(BotCommands, ABundleStoredAboveTheServedCapStartsBots) {
  qz::core::BundleBody body = lasting_body(5);
  char name[32];
  // The number of cells is chosen so that the compact text stays below the cap while the stored
  // form exceeds it. Each name is different, because equal keys would collapse in the map and
  // shrink the bundle.
  for (int i = 0; i < 110'000; ++i) {
    std::snprintf(name, sizeof name, "C%07d:1h", i);
    body.cell_params.emplace(name, qz::core::RsiWaveCellParams{30.0, 2.5, 0.6, 3, 1.2, 0.0, std::string("strict")});
  }
  const qz::core::StrategyBundle bundle = signer.sign(std::move(body));
  const std::string served = qz::core::json::to_string(bundle.to_value());
  // This check and the one on the file size pin both sides of the case. If the cap or the layout
  // changes, they fail first and show that the cell count has to be adjusted.
  ASSERT_LT(served.size(), kMaxBundleBytes);
  testing::StandInBackend backend;
  backend.set("GET", "/api/v1/strategy-bundle/version", 200, R"({"bundle_version":5})");
  backend.set("GET", "/api/v1/strategy-bundle", 200, served);
  const auto path = bundle_path(app.state->data_dir);
  // Runs a single refresh on this thread, so the file is complete when pass returns and no waiting
  // is needed.
  ASSERT_TRUE(BundleRefresher({backend.base(), path, signer.public_key()}).pass(qz::core::now_utc()));
  ASSERT_GT(std::filesystem::file_size(path), kMaxBundleBytes);

  // Through the dispatch: reading a bundle this size takes longer than the
  // HTTP helper waits under the sanitizers.
  auto bot = call("bot_start", json{{"config", config("EURUSD", "rsi")}}.dump());
  ASSERT_TRUE(bot) << bot.error();
  EXPECT_EQ((*bot)["bot_id"], "EURUSD:rsi");

  // One slot per caller, sized in advance: each thread writes its own element and the vector never
  // grows, so no lock is needed.
  std::vector<std::string> answers(16);
  {
    const std::string request = testing::request_text(
        "POST", "/ipc/bundle_get", host->port(),
        {{"Origin", "http://127.0.0.1:" + std::to_string(host->port())},
         {"X-Kavrix-Key", host->invoke_key()},
         {"Content-Type", "application/json"}},
        "{}");
    // The threads join when this block ends, which is why the answers can be read right after it.
    std::vector<std::jthread> callers;
    for (auto& answer : answers) {
      callers.emplace_back([&] {
        testing::Connection c(host->port(), 300s);
        c.send(request);
        // A caller that gets no response leaves its slot empty, and the comparison below then
        // fails for that slot.
        if (auto res = c.read_response()) answer = res->body;
      });
    }
  }
  const std::string expected =
      R"({"ok":true,"value":)" + qz::core::json::to_string(qz::core::json::to_nlohmann(bundle.to_value())) + "}";
  // Compared as a plain condition because a failing EXPECT_EQ would print two strings of bundle
  // size; the first 200 characters are enough to recognise the answer.
  for (const auto& answer : answers) EXPECT_TRUE(answer == expected) << answer.substr(0, 200);
}

TEST_F(BotCommands, SizingFromTheTerminalsBarsAndTheLiveMarket) {
  store_bundle();
  // Candle entries are keyed by symbol and timeframe, or by the symbol alone for all its
  // timeframes. The 5m series fails on purpose, to show how a bot is sized when its bars cannot be
  // had.
  write_script({{"candles",
                 {{"EURUSD|1m", repeat_bar(1.1, 0.0002)},
                  {"EURUSD|5m", {{"fail", "no rates"}}},
                  {"XAUUSD|1m", repeat_bar(1999.0, 2.0)}}}});
  connect_ea();
  LogCapture log;
  struct Case {
    json config;
    double sl_pips, tp_pips, sl_price_dist, tp_price_dist;
  };
  // In the first row the bars span 0.0002, which is two pips of 0.0001; the stop comes out at 4
  // pips and the target at 6. The second row has no bars to measure and gets far wider distances.
  // In the gold row a pip is 0.1, so 50 pips are a price distance of 5.0.
  const Case cases[] = {
      {config("EURUSD", "rsi"), 4.0, 6.0, 0.0004, 0.0006},
      {config("EURUSD", "rsi", {{"timeframe", "5m"}, {"tag", "5m"}}), 1000.0, 1200.0, 0.1, 0.12},
      {config("XAUUSD", "rsi"), 50.0, 100.0, 5.0, 10.0},
  };
  for (const auto& c : cases) {
    const std::size_t before = log.count("SL/TP calculated (ATR + learning + budget)");
    started("bot_start", {{"config", c.config}});
    auto lines = log.events("SL/TP calculated (ATR + learning + budget)");
    // Each start must add exactly one sizing line. Counting from before the start ensures that the
    // last line belongs to this case and not to the previous one.
    ASSERT_EQ(lines.size(), before + 1) << c.config.dump();
    const auto& l = lines.back();
    EXPECT_EQ(number_field(l, "sl_pips"), c.sl_pips) << c.config.dump();
    EXPECT_EQ(number_field(l, "tp_pips"), c.tp_pips) << c.config.dump();
    EXPECT_EQ(number_field(l, "sl_price_dist"), c.sl_price_dist) << c.config.dump();
    EXPECT_EQ(number_field(l, "tp_price_dist"), c.tp_price_dist) << c.config.dump();
  }
  for (const auto& r : requests("get_candles")) {
    // Bots that are already running ask for candles as well. The filter on the count keeps to
    // requests for 50 bars and leaves out the 200-bar requests of the trading cycles.
    if (r.value("count", 0) == 50) {
      EXPECT_TRUE(r["timeframe"] == "1m" || r["timeframe"] == "5m") << r.dump();
    }
  }

  auto market = started("bot_get_live_market", {{"symbol", "XAUUSD"}})["market"];
  ASSERT_EQ(market.size(), 1u);
  EXPECT_EQ(market[0]["symbol"], "XAUUSD");
  // The price is the close of the scripted bar: low 1999 plus half the range of 2 gives 2000, and
  // the high is 2001.
  EXPECT_EQ(market[0]["price"], 2000.0);
  EXPECT_EQ(market[0]["high"], 2001.0);
  EXPECT_TRUE(market[0]["time"].get<std::string>().ends_with(":00+00:00")) << market[0].dump();
  // Both symbols of the running bots, each once; the failing series is EURUSD 5m only.
  auto all = started("bot_get_live_market", json::object())["market"];
  // Three bots are running on two symbols, so the answer is built per symbol and not per bot.
  ASSERT_EQ(all.size(), 2u) << all.dump();
}

TEST_F(BotCommands, LaunchSeedsTheRiskTrackerOncePerSymbolAndRestoresPositions) {
  store_bundle();
  // The restored sell: its ticket listed, so the first cycle keeps it.
  auto sell = open_trade("t-restored", "EURUSD", 555);
  sell.order_type = "sell";
  sell.bot_id = "EURUSD:rsi";
  // The stop travels as JSON in the trade's comment. The restore needs it to work out how much
  // risk the position carries.
  sell.comment = R"({"sl":1.1050})";
  sell.entry_price = 1.1000;
  insert(sell);
  write_script({{"positions", {{{"ticket", 555}, {"symbol", "EURUSD"}, {"type", "sell"}, {"price", 1.1},
                                {"volume", 0.1}, {"sl", 1.105}, {"profit", 0}}}},
                {"candles", {{"EURUSD", repeat_bar(1.1, 0.0002)}}}});
  connect_ea();
  LogCapture log;

  // This first bot on the symbol seeds the tracker: the limit of 100 gives a budget of 1000 and a
  // daily loss limit of 30, and two positions become the global maximum. The profit target is
  // passed as a string and is therefore not taken.
  started("bot_start", {{"config", config("EURUSD", "rsi",
                                          {{"max_loss_limit", 100}, {"max_open_positions", 2},
                                           {"profitTarget", "150"}})}});
  json r = risk();
  EXPECT_EQ(r["budget"], 1000.0);
  EXPECT_EQ(r["daily_loss_limit"], 30.0);
  EXPECT_EQ(r["max_global_positions"], 2);
  EXPECT_EQ(r["profit_target"], nullptr);
  // The stop is 1.1050 - 1.1000 = 0.0050 away, or 50 pips; at 10 per pip and lot, 0.1 lots risk
  // 50. The odd digits are the floating-point result of that subtraction, so a change in the order
  // of the arithmetic would show here.
  EXPECT_EQ(r["current_risk"].get<double>(), 49.999999999998934);
  EXPECT_EQ(log.count("restored position from previous session"), 1u);

  auto stored = row("EURUSD:rsi");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->running, 1);
  // The row keeps the limit as the user sent it, not the budget derived from it.
  EXPECT_EQ(json::parse(stored->config_json)["max_loss_limit"], 100);
  auto activity = started("bot_get_activity", {{"botId", "EURUSD:rsi"}})["logs"];
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0]["message"], "Trading bot started for EURUSD (EURUSD:rsi)");
  EXPECT_EQ(activity[0]["log_type"], "bot");
  EXPECT_EQ(activity[0]["data"]["symbol"], "EURUSD");

  // Every limit differs from the first bot's, so a second seeding would change at least one of the
  // four values compared below.
  started("bot_start", {{"config", config("EURUSD", "macd", {{"max_loss_limit", 5}, {"max_open_positions", 9},
                                                             {"profitTarget", 150}})}});
  auto additional = log.events("additional bot for symbol — inheriting existing global risk-tracker settings");
  ASSERT_EQ(additional.size(), 1u);
  EXPECT_EQ(additional[0].field("bot_id"), "EURUSD:macd");
  json after = risk();
  for (const char* key : {"budget", "daily_loss_limit", "max_global_positions", "profit_target"}) {
    EXPECT_EQ(after[key], r[key]) << key;
  }

  started("bot_start", {{"config", config("GBPUSD", "rsi", {{"profitTarget", 150}})}});
  // The first bot on another symbol seeds the tracker anew. The target is now a number and is
  // accepted; without a max_loss_limit the budget comes out as 10000.
  EXPECT_EQ(risk()["profit_target"], 150.0);
  EXPECT_EQ(risk()["budget"], 10000.0);
}

TEST_F(BotCommands, ARestoredPositionReleasesTheRiskItsRestoreAdded) {
  store_bundle();
  // Its ticket is gone from the terminal: the first cycle books it as an orphan.
  auto sell = open_trade("t-gone", "EURUSD", 556);
  sell.order_type = "sell";
  sell.bot_id = "EURUSD:rsi";
  sell.comment = R"({"sl":1.1050})";
  sell.entry_price = 1.1000;
  insert(sell);
  // The script has candles but no positions, so the terminal does not know ticket 556 and the
  // restored trade cannot be matched.
  write_script({{"candles", {{"EURUSD", repeat_bar(1.1, 0.0002)}}}});
  connect_ea();

  started("bot_start", {{"config", config("EURUSD", "rsi", {{"max_loss_limit", 100}})}});
  ASSERT_TRUE(qz::core::testing::wait_until(
      [&] { return app.state->db->lock()->get_trade("t-gone").value()->status == "closed"; }, 30s));
  // Waited for separately, because the trade's row may already say closed before the tracker has
  // been updated. The risk has to come back to exactly 0, so the amount released must equal the
  // amount the restore added.
  ASSERT_TRUE(qz::core::testing::wait_until([&] { return risk()["current_risk"].get<double>() == 0.0; }, 10s))
      << risk().dump();
  started("bot_stop_all", json::object());
}

TEST_F(BotCommands, ARestartWaitsForTheCycleInProgressAndTheOldTaskRunsNoOther) {
  store_bundle();
  // The delay applies to requests for 200 bars alone. Those of the trading cycle hang for two
  // seconds while the sizing request of bot_start returns at once, which leaves time to restart
  // the bot in mid-cycle.
  write_script({{"delays", {{{"action", "get_candles"}, {"count", 200}, {"seconds", 2}}}},
                {"candles", {{"EURUSD", repeat_bar(1.1, 0.0002)}}}});
  connect_ea();
  LogCapture log;
  const json start = {{"config", config("EURUSD", "rsi", {{"time_interval", 1}})}};
  started("bot_start", start);
  // Counts cycles by their request size: 200 bars belong to a trading cycle, other counts to
  // sizing and the like.
  auto cycle_requests = [&] {
    auto all = requests("get_candles");
    return std::ranges::count_if(all, [](const json& r) { return r.value("count", 0) == 200; });
  };
  ASSERT_TRUE(qz::core::testing::wait_until([&] { return cycle_requests() == 1; }, 10s));
  // The first cycle has asked for its bars but not received them, so the restart below really does
  // fall inside a cycle.
  EXPECT_EQ(log.count("candles received"), 0u);

  // The same bot again, with a longer pause: its second cycle comes well
  // after the old task's last flag check.
  started("bot_start", {{"config", config("EURUSD", "rsi", {{"time_interval", 3}})}});
  // The new task logs its start on its own thread, which a busy machine may start late.
  ASSERT_TRUE(qz::core::testing::wait_until([&] { return log.count("trading bot started") >= 2; }, 10s));
  const auto events = log.events();
  // Finds the position of the nth logged message with this text, counted from 0, or -1 if there
  // are not that many. The test needs positions because it is about order, not about presence.
  auto index_of = [&](std::string_view message, std::size_t nth) -> std::ptrdiff_t {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].message == message && seen++ == nth) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  };
  const auto old_cycle = index_of("candles received", 0);
  const auto restarted = index_of("trading bot started", 1);
  ASSERT_GE(old_cycle, 0);
  ASSERT_GE(restarted, 0);
  // The old cycle's bars were received before the new task announced itself, so the restart waited
  // for that cycle and the two tasks never worked on the symbol at once.
  EXPECT_LT(old_cycle, restarted);
  EXPECT_LT(index_of("stopped existing bot before restart", 0), restarted);

  // The old task leaves at its next flag check; by then only the new task's
  // first cycle has asked for bars beside its own one.
  ASSERT_TRUE(log.wait_for("trading bot loop exited", 15s).has_value());
  EXPECT_EQ(cycle_requests(), 2);
  // The restart replaced the entry under the same id and did not add a second bot.
  EXPECT_EQ(started("bot_get_status", json::object())["bots"].size(), 1u);
}

TEST_F(BotCommands, WaveRestartStartsOnlyStoredWaveBotsInIdOrder) {
  store_bundle();
  {
    // The guard has to be released at the end of this block, because the command below needs the
    // same database lock.
    auto db = app.state->db->lock();
    auto save = [&](const std::string& id, const std::string& config_json) {
      ASSERT_TRUE(db->save_bot_state("EURUSD", id, 0, config_json, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt));
    };
    // B is saved before A, so the order expected in the answer can only come from sorting by id
    // and not from the order of insertion.
    save("B", config("EURUSD", "elliott_wave", {{"bot_id", "B"}}).dump());
    save("A", config("XAUUSD", "canonical_rsi_wave", {{"bot_id", "A"}}).dump());
    save("C", config("EURUSD", "rsi", {{"bot_id", "C"}}).dump());
    save("D", config("EURUSD", "s_4e978e499151ba99", {{"bot_id", "D"}}).dump());
    // A config that cannot be parsed must cost only its own bot: it is listed as skipped with the
    // parse error, and the others still start.
    save("E", "{bad json");
  }
  LogCapture log;
  auto r = started("bots_start_all_wave", json::object());
  EXPECT_EQ(r["started"], json::parse(R"(["A","B"])"));
  EXPECT_EQ(r["started_count"], 2);
  EXPECT_EQ(r["skipped_count"], 3);
  EXPECT_EQ(r["message"], "Started 2 wave bots (3 skipped)");
  ASSERT_EQ(r["skipped"].size(), 3u);
  EXPECT_EQ(r["skipped"][0], json::parse(R"(["C","non-wave strategy 'rsi'"])"));
  // The reason quotes the strategy as it is stored, so an id is shown unchanged and not as the
  // name behind it.
  EXPECT_EQ(r["skipped"][1], json::parse(R"(["D","non-wave strategy 's_4e978e499151ba99'"])"));
  EXPECT_EQ(r["skipped"][2][0], "E");
  EXPECT_TRUE(r["skipped"][2][1].get<std::string>().starts_with("config parse: ")) << r.dump();
  // Each row was saved with running set to 0. Those of the started bots change to 1, while a
  // skipped bot's row is left alone.
  EXPECT_EQ(row("A")->running, 1);
  EXPECT_EQ(row("C")->running, 0);
  auto done = log.events("bots_start_all_wave: complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].field("started"), "2");
}

TEST_F(BotCommands, StopStopAllStatusAndLiveMarketWithoutAnExpertAdvisor) {
  store_bundle();
  // Stopping an unknown bot is an error, while asking for its activity or status is not: those
  // answer with an empty list and with null members.
  auto unknown = ipc("bot_stop", {{"botId", "X"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No running bot found for bot_id: X");
  EXPECT_EQ(started("bot_get_activity", {{"botId", "X"}}), json::parse(R"({"bot_id":"X","logs":[]})"));
  EXPECT_EQ(started("bot_get_status", {{"botId", "X"}}),
            json::parse(R"({"bot_id":"X","config":null,"running":false,"symbol":null})"));

  EXPECT_EQ(started("bot_stop_all", json::object()),
            json::parse(R"({"count":0,"message":"Stopped 0 bots","stopped":[]})"));
  // Actions on all bots are noted under a key of their own, and this happens even when nothing was
  // running.
  auto system = started("bot_get_activity", {{"botId", "system:bots"}})["logs"];
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0]["message"], "All bots stopped (0)");
  EXPECT_EQ(system[0]["log_type"], "bot");
  // A note without data leaves the member out altogether, unlike one whose data is an explicit
  // null.
  EXPECT_FALSE(system[0].contains("data"));

  started("bot_start", {{"config", config("EURUSD", "rsi")}});
  started("bot_start", {{"config", config("EURUSD", "macd")}});
  started("bot_start", {{"config", config("XAUUSD", "rsi")}});
  // With no terminal connected the command still succeeds and reports the failure per symbol. Two
  // bots share EURUSD, yet it is listed once.
  EXPECT_EQ(started("bot_get_live_market", json::object()),
            json::parse(R"({"market":[{"error":"Connection error: no EA connected","symbol":"EURUSD"},)"
                        R"({"error":"Connection error: no EA connected","symbol":"XAUUSD"}]})"));

  EXPECT_EQ(started("bot_stop", {{"botId", "EURUSD:macd"}}),
            json::parse(R"x({"bot_id":"EURUSD:macd","message":"Bot stopped for EURUSD (EURUSD:macd)",)x"
                        R"("status":"stopped","symbol":"EURUSD"})"));
  EXPECT_EQ(row("EURUSD:macd")->running, 0);
  EXPECT_EQ(started("bot_get_activity", {{"botId", "EURUSD:macd"}})["logs"].back()["message"],
            "Trading bot stopped for EURUSD (EURUSD:macd)");
  EXPECT_EQ(started("bot_get_status", {{"botId", "EURUSD:rsi"}})["running"], true);
  // A stopped bot is no longer known to the command, so a second stop is refused and not repeated
  // quietly.
  EXPECT_FALSE(ipc("bot_stop", {{"botId", "EURUSD:macd"}}));

  started("bot_start", {{"config", config("GBPUSD", "rsi")}});
  auto all = started("bot_stop_all", json::object());
  // EURUSD:macd was stopped above, which leaves three. The ids come back sorted, not in the order
  // the bots were started.
  EXPECT_EQ(all["count"], 3);
  EXPECT_EQ(all["stopped"], json::parse(R"(["EURUSD:rsi","GBPUSD:rsi","XAUUSD:rsi"])"));
  for (const char* id : {"EURUSD:rsi", "GBPUSD:rsi", "XAUUSD:rsi"}) EXPECT_EQ(row(id)->running, 0) << id;
  EXPECT_EQ(started("bot_get_status", json::object()), json::parse(R"({"bots":[]})"));
  EXPECT_EQ(started("bot_get_activity", {{"botId", "system:bots"}})["logs"].back()["message"], "All bots stopped (3)");
}

TEST_F(BotCommands, CloseAllThroughTheDatabaseAndTheTerminal) {
  store_bundle();
  for (auto [id, ticket] : {std::pair{"e1", 11}, std::pair{"e2", 12}}) insert(open_trade(id, "EURUSD", ticket));
  for (auto [id, ticket] : {std::pair{"x1", 21}, std::pair{"x2", 22}, std::pair{"x3", 23}}) {
    insert(open_trade(id, "XAUUSD", ticket));
  }
  // This trade has no ticket, so there is nothing to close at the terminal and only its row can be
  // updated.
  insert(open_trade("g1", "GBPUSD", std::nullopt));

  // With no expert advisor and no trade of the symbol, the failure shows.
  auto none = started("bot_close_all_positions", {{"symbol", "USDJPY"}});
  EXPECT_EQ(none, json::parse(R"({"closed":0,"errors":["Failed to get positions: Connection error: no EA connected"],)"
                              R"("symbol":"USDJPY","total_open":0,"unrecorded":[]})"));

  // Results are scripted per ticket. Ticket 12 also carries a swap, so its booked result must be
  // -2 - 0.5 = -2.5. Ticket 7 is known to the terminal alone, and ticket 0 is there to show that
  // such a position is skipped.
  write_script({{"closes",
                 {{"11", {{"profit", 5}}},
                  {"12", {{"profit", -2}, {"swap", -0.5}}},
                  {"21", {{"profit", 1}}},
                  {"22", {{"fail", "Close failed: market closed"}}},
                  {"23", {{"profit", 1}}},
                  {"7", {{"fail", "Close failed: requote"}}}}},
                {"positions", {{{"ticket", 7}, {"symbol", "XAUUSD"}, {"type", "buy"}, {"price", 2000}, {"profit", 0}},
                               {{"ticket", 0}, {"symbol", "USDJPY"}, {"type", "buy"}, {"price", 150}, {"profit", 0}}}}});
  connect_ea();

  EXPECT_EQ(started("bot_close_all_positions", {{"symbol", "EURUSD"}}),
            json::parse(R"({"closed":2,"errors":[],"symbol":"EURUSD","total_open":2,"unrecorded":[]})"));
  for (auto [id, pnl] : {std::pair{"e1", 5.0}, std::pair{"e2", -2.5}}) {
    auto t = app.state->db->lock()->get_trade(id).value();
    ASSERT_TRUE(t) << id;
    EXPECT_EQ(t->status, "closed") << id;
    EXPECT_EQ(t->exit_price, 0.0) << id;
    EXPECT_EQ(t->profit_loss, pnl) << id;
    // The percentage relates the result to the value of the position: 1.1 * 0.1 * 100000 = 11000,
    // so a profit of 5 is about 0.045 percent. The tolerance allows for a different order of
    // multiplication.
    EXPECT_NEAR(*t->profit_loss_pct, pnl / (1.1 * 0.1 * 100000) * 100, 1e-12) << id;
  }
  EXPECT_EQ(started("bot_get_activity", {{"botId", "system:trades:EURUSD"}})["logs"].back()["message"],
            "Closed 2/2 positions for EURUSD");

  auto gold = started("bot_close_all_positions", {{"symbol", "XAUUSD"}});
  // Tickets 21 and 23 close although 22, which lies between them, fails. One refusal does not end
  // the run, and the refused trade stays open in the database.
  EXPECT_EQ(gold["closed"], 2);
  EXPECT_EQ(gold["total_open"], 3);
  EXPECT_EQ(gold["errors"], json::parse(R"(["Order x2 (ticket 22): MT5 error: Close failed: market closed"])"));
  EXPECT_EQ(app.state->db->lock()->get_trade("x2").value()->status, "open");

  const auto closes_before = requests("close_position").size();
  EXPECT_EQ(started("bot_close_all_positions", {{"symbol", "GBPUSD"}})["closed"], 1);
  // The terminal must not be asked about a trade without a ticket. It is counted as closed and
  // booked with a result of zero.
  EXPECT_EQ(requests("close_position").size(), closes_before);
  auto g1 = app.state->db->lock()->get_trade("g1").value();
  EXPECT_EQ(g1->profit_loss, 0.0);
  EXPECT_EQ(g1->profit_loss_pct, 0.0);

  // The terminal's own positions: ticket 0 skipped, ticket 7's failure reported and not counted.
  EXPECT_EQ(started("bot_close_all_positions", {{"symbol", "USDJPY"}}),
            json::parse(R"({"closed":0,"errors":[],"symbol":"USDJPY","total_open":0,"unrecorded":[]})"));
  // Closes the last open row by hand, so the empty symbol below finds no recorded trades and the
  // command turns to the positions the terminal itself reports.
  app.state->db->lock()->close_trade("x2", 0.0, "2026-01-01T00:00:00+00:00", 0.0, 0.0).value();
  EXPECT_EQ(started("bot_close_all_positions", {{"symbol", ""}}),
            json::parse(R"({"closed":0,"errors":["Position XAUUSD (ticket 7): MT5 error: Close failed: requote"],)"
                        R"("symbol":"","total_open":0,"unrecorded":[]})"));
  EXPECT_EQ(started("bot_get_activity", {{"botId", "system:trades"}})["logs"].back()["message"],
            "Closed 0 MT5 positions for all symbols");
}

TEST_F(BotCommands, ARowThatMissedTheCloseIsListedAsUnrecordedNotAsAFailure) {
  store_bundle();
  // Entered one second apart, so the newest-first order is e1, e2, e3, e4.
  int second = 9;
  for (auto [id, ticket] : {std::pair<const char*, std::optional<std::int64_t>>{"e1", 11}, {"e2", 12}, {"e3", 13},
                            {"e4", std::nullopt}}) {
    auto t = open_trade(id, "EURUSD", ticket);
    // Yields the seconds 09, 08, 07 and 06, so e1 is the newest. The format has room for a single
    // digit after the zero.
    t.entry_time = fmt::format("2026-01-01T00:00:0{}+00:00", second--);
    insert(t);
  }
  write_script(
      {{"closes", {{"11", {{"profit", 5}}}, {"12", {{"profit", 7}}}, {"13", {{"fail", "Close failed: requote"}}}}}});
  connect_ea();
  // The trigger makes the update fail for e2 and e4 only. The other rows stay writable and reads
  // still work, which splits a close at the terminal from the record of it.
  ASSERT_TRUE(app.state->db->lock()->connection().execute_batch(
      "CREATE TRIGGER refuse_rows BEFORE UPDATE ON trades WHEN OLD.trade_id IN ('e2', 'e4') "
      "BEGIN SELECT RAISE(ABORT, 'trades are read-only'); END;"));

  LogCapture log;
  auto r = started("bot_close_all_positions", {{"symbol", "EURUSD"}});
  // e1 and e2 are closed at the terminal and e4 has no position there; the
  // history misses e2 and e4. Only e3 failed to close.
  EXPECT_EQ(r["closed"], 3);
  EXPECT_EQ(r["total_open"], 4);
  EXPECT_EQ(r["errors"], json::parse(R"(["Order e3 (ticket 13): MT5 error: Close failed: requote"])"));
  // Trades that were dealt with but could not be recorded go in a list of their own, so the user
  // does not try to close them again. A trade without a ticket is shown with ticket 0.
  EXPECT_EQ(r["unrecorded"], json::parse(R"(["Order e2 (ticket 12): Database error: trades are read-only",)"
                                         R"("Order e4 (ticket 0): Database error: trades are read-only"])"));
  auto logged = log.events("position closed but its trade row was not updated");
  ASSERT_EQ(logged.size(), 2u);
  for (const auto& [event, id, ticket] : {std::tuple{logged[0], "e2", "12"}, std::tuple{logged[1], "e4", "0"}}) {
    EXPECT_EQ(event.level, qz::core::log::Level::Error) << id;
    EXPECT_EQ(event.field("trade_id"), id);
    EXPECT_EQ(event.field("ticket"), ticket) << id;
    EXPECT_EQ(event.field("error"), "Database error: trades are read-only") << id;
  }
  for (auto [id, status] : {std::pair{"e1", "closed"}, std::pair{"e2", "open"}, std::pair{"e3", "open"},
                            std::pair{"e4", "open"}}) {
    // The rows of e2 and e4 still say open because their update was refused, although neither has
    // a position left; e3 says open because it really is.
    EXPECT_EQ(app.state->db->lock()->get_trade(id).value()->status, status) << id;
  }
  EXPECT_EQ(started("bot_get_activity", {{"botId", "system:trades:EURUSD"}})["logs"].back()["message"],
            "Closed 3/4 positions for EURUSD");
}

TEST_F(BotCommands, AFailedBotStateWriteIsLoggedAndTheAnswerStands) {
  store_bundle();
  started("bot_start", {{"config", config("EURUSD", "rsi")}});
  // Removes the row behind the application's back. The bot itself is still running, so the stop
  // has work to do and only its final write finds nothing to update.
  ASSERT_TRUE(app.state->db->lock()->connection().execute_batch("DELETE FROM bot_states"));
  LogCapture log;
  // The stop itself worked, so the answer says so; the lost write is visible in the log alone.
  EXPECT_EQ(started("bot_stop", {{"botId", "EURUSD:rsi"}})["status"], "stopped");
  auto failed = log.events("failed to write bot state");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, qz::core::log::Level::Error);
  EXPECT_EQ(failed[0].field("bot_id"), "EURUSD:rsi");
  EXPECT_EQ(failed[0].field("error"), "Database error: Bot state not found for bot_id: EURUSD:rsi");
}

TEST_F(BotCommands, OfTwoStartsOnOneSymbolAtOnceExactlyOneSeedsTheTracker) {
  store_bundle();
  LogCapture log;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    // The two ranges, 100 to 107 and 200 to 207, do not overlap, so the budget read afterwards
    // shows which start seeded the tracker in this round.
    const double limits[] = {100.0 + round, 200.0 + round};
    std::vector<std::jthread> starts;
    for (int i = 0; i < 2; ++i) {
      starts.emplace_back([&, i] {
        // The bots have different ids on the same symbol, so neither replaces the other and both
        // compete for being the first.
        started("bot_start", {{"config", config("EURUSD", i == 0 ? "rsi" : "macd", {{"max_loss_limit", limits[i]}})}});
      });
    }
    starts.clear();  // joined
    const double budget = risk()["budget"].get<double>();
    // The budget is ten times the winner's limit: in round 0 either 1000 or 2000. A third value
    // would mean that the two starts had mixed their settings.
    EXPECT_TRUE(budget == limits[0] * 10.0 || budget == limits[1] * 10.0) << "round " << round << ": " << budget;
    // The daily limit must come from the same start as the budget, at 3 percent of it: 1010 gives
    // 30.3. The tolerance leaves room for rounding to two decimals.
    EXPECT_NEAR(risk()["daily_loss_limit"].get<double>(), 0.03 * budget, 0.005) << "round " << round;
    // Stopping both bots makes the next round's first start the first on the symbol again, so it
    // seeds the tracker anew.
    EXPECT_EQ(started("bot_stop_all", json::object())["count"], 2) << "round " << round;
  }
  // If both starts had seeded, one after the other, the budget would still look right. One
  // inheriting line per round rules that out.
  EXPECT_EQ(log.count("additional bot for symbol — inheriting existing global risk-tracker settings"),
            static_cast<std::size_t>(kRounds));
}

// A cap of one position is what makes a leaked place visible: if a closed position were still
// counted, the bot could not open the next one. The interval of one second keeps the cycles short.
const json kBuyer = config("EURUSD", "rsi", {{"lot_size", 0.1}, {"time_interval", 1}, {"source", "replay"},
                                             {"max_open_positions", 1}});

// The terminal trades a falling EURUSD series on which an "rsi" replay bot
// buys at once, with its stops left to the engine.
class BotsOverTheTerminal : public BotCommands {
protected:
  void SetUp() override {
    BotCommands::SetUp();
    if (HasFatalFailure()) return;
    store_bundle();
    const auto candles = tmp.path() / "candles.json";
    // The candle file has to be written before the expert advisor connects, because its path is
    // passed on the command line. The second option keeps the terminal from closing positions by
    // itself, so only the tests and the bots do.
    testing::write_file(candles, testing::cycle::falling_file(testing::cycle::k1619));
    connect_ea({"--candles", candles.string(), "--no-auto-close"});
  }

  // Waits until `message` has been logged `n` times in all.
  bool logged(std::string_view message, std::size_t n, std::chrono::seconds timeout = 30s) {
    // The count runs from the start of the log, so callers pass a running total and not the number
    // of new lines they expect.
    return qz::core::testing::wait_until([&] { return log.count(message) >= n; }, timeout);
  }
  // Notes how many loops had already ended, then waits for one more exit per stopped bot. The
  // command can answer before the loops have left, and a leftover loop would disturb the checks
  // that follow.
  void stop_all() {
    const std::size_t exited = log.count("trading bot loop exited");
    const std::size_t running = started("bot_stop_all", json::object())["count"].get<std::size_t>();
    ASSERT_TRUE(logged("trading bot loop exited", exited + running, 15s));
  }
  std::uint64_t open_count() { return risk()["total_open_positions"].get<std::uint64_t>(); }

  // Built together with the fixture, so it is already capturing when SetUp starts the application
  // and its bots.
  LogCapture log;
};

// Both texts must equal the logged messages to the letter. Above all, the checks on kLimit expect
// a count of zero, which a changed wording would satisfy without proving anything.
constexpr std::string_view kOpened = "[REPLAY] new position opened";
constexpr std::string_view kLimit = "global position limit or per-symbol limit reached, skipping";

// The page's close-all and trade-mode switch: bots stopped, positions closed,
// bots started again; and a close-all while the bot still runs.
TEST_F(BotsOverTheTerminal, AfterACloseAllTheBotsTradeAgain) {
  started("bot_start", {{"config", kBuyer}});
  ASSERT_TRUE(logged(kOpened, 1));
  EXPECT_EQ(open_count(), 1u);
  EXPECT_GT(risk()["current_risk"].get<double>(), 0.0);

  std::size_t opened = 1;
  // The empty symbol means all symbols, the second value just the bot's own. Each way of closing
  // has to free the place and the risk that the position took up.
  for (const std::string symbol : {"", "EURUSD"}) {
    stop_all();
    EXPECT_EQ(started("bot_close_all_positions", {{"symbol", symbol}})["closed"], 1) << symbol;
    EXPECT_EQ(open_count(), 0u) << symbol;
    EXPECT_EQ(risk()["current_risk"], 0.0) << symbol;
    started("bot_start", {{"config", kBuyer}});
    // The bot may hold one position, so a further opening is possible only if the close gave the
    // place back. On a timeout, the number of skips shows whether the limit was the cause.
    ASSERT_TRUE(logged(kOpened, ++opened)) << symbol << ": " << log.count(kLimit) << " skipped at the limit";
    EXPECT_EQ(log.count(kLimit), 0u) << symbol;
    EXPECT_EQ(open_count(), 1u) << symbol;
  }

  // The running bot finds its position gone and books it; the place it held
  // is released once, not twice.
  EXPECT_EQ(started("bot_close_all_positions", {{"symbol", ""}})["closed"], 1);
  // The command releases the place itself, before the running bot has noticed that its position is
  // gone.
  EXPECT_EQ(open_count(), 0u);
  ASSERT_TRUE(logged("reconcile: broker has no record of this ticket, finalising local", 1, 15s));
  ASSERT_TRUE(logged(kOpened, ++opened));
  EXPECT_EQ(log.count(kLimit), 0u);
  EXPECT_EQ(open_count(), 1u);
  stop_all();
}

// At bot start the tracker counts what the terminal holds: a restart over
// an open position counts it once, a position the terminal closed while no
// bot owned it is released, and one the tracker never held is counted with
// the risk of its own stop.
TEST_F(BotsOverTheTerminal, BotStartCountsThePositionsTheTerminalHolds) {
  started("bot_start", {{"config", kBuyer}});
  ASSERT_TRUE(logged(kOpened, 1));
  // The figure each restart must reproduce exactly: counting the position twice would double it,
  // and losing it would give 0.
  const double held_risk = risk()["current_risk"].get<double>();
  EXPECT_GT(held_risk, 0.0);
  // Runs twice so that an error which adds up from one restart to the next would show as well.
  for (int restart = 0; restart < 2; ++restart) {
    stop_all();
    started("bot_start", {{"config", kBuyer}});
    ASSERT_TRUE(logged("restored position from previous session", restart + 1u));
    EXPECT_EQ(open_count(), 1u);
    EXPECT_EQ(risk()["current_risk"], held_risk);
  }
  stop_all();

  // The terminal closes it (its stop, say) and holds a sell of 0.2 GBPUSD
  // that kavrix never opened.
  auto trades = app.state->db->lock()->list_trades(std::string("open"), std::nullopt, 10, 0).value();
  ASSERT_EQ(trades.size(), 1u);
  // Goes straight to the bridge and not through the close command, so neither the database nor the
  // tracker learns of it. The unchanged count and risk below confirm that the tracker is now out
  // of date.
  ASSERT_TRUE(app.state->bridge->close_position("EURUSD", trades[0].mt5_order_id.value()));
  const double bid = app.state->bridge->get_candles("GBPUSD", "1m", 1).value().at(0).close;
  // A sell needs its stop above the market, so it is set 0.05 over the last close. The order
  // bypasses the bots, so no trade row exists for it.
  ASSERT_TRUE(app.state->bridge->send_order("GBPUSD", "sell", 0.2, bid + 0.05, 0.0, std::nullopt));
  EXPECT_EQ(open_count(), 1u);
  EXPECT_EQ(risk()["current_risk"], held_risk);

  // A bot that owns neither: capped at one position, it finds the one place taken.
  started("bot_start", {{"config", config("USDJPY", "rsi", {{"max_open_positions", 1}})}});
  auto held = app.state->bridge->get_positions().value();
  ASSERT_EQ(held.size(), 1u);
  // Read from what the terminal reports, because the order may have been filled at another price
  // than the close used above. For a sell, stop minus price is positive.
  const double stop_distance = held[0].find("sl")->as_double() - held[0].find("price")->as_double();
  // The count is still one but stands for a different position: the closed one was released and
  // the GBPUSD sell was added.
  EXPECT_EQ(open_count(), 1u);
  // Risk is 10 per pip and lot, times 0.2 lots, times the distance in pips. For a distance of
  // exactly 0.05 that is 10 * 0.2 * 500 = 1000.
  EXPECT_NEAR(risk()["current_risk"].get<double>(), 10.0 * 0.2 * stop_distance / 0.0001, 1e-6);
  started("bot_stop_all", json::object());
}

TEST_F(BotCommands, RiskStatusAtStartUp) {
  // Compares the entire status before any bot has seeded the tracker, so a member that is added,
  // dropped or given another default fails here. The daily loss limit is 3 percent of the budget
  // from the beginning.
  EXPECT_EQ(risk(), json::parse(R"({"budget":1000.0,"consecutive_losses":0,"current_equity":1000.0,"current_risk":0.0,)"
                                R"("daily_loss":0.0,"daily_loss_limit":30.0,"drawdown_pct":0.0,"halt_until":null,)"
                                R"("is_halted":false,"is_killed":false,"loss_target":null,"max_global_positions":5,)"
                                R"("peak_equity":1000.0,"profit_target":null,"session_pnl":0.0,"target_hit":false,)"
                                R"("total_open_positions":0})"));
}

}  // namespace
}  // namespace kavrix::desktop
