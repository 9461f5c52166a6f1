// The bot task and the frame of its cycle over an in-memory broker: the cycle
// number, weight decay and refresh, the candle request, the skipped cycles,
// and how the task ends on a bot stop and on shutdown.

#include "qz_engine/trading/bot_loop.hpp"

#include "fake_broker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qz::engine {
namespace {

using namespace std::chrono_literals;
using core::CoreError;
using test_support::EventLog;
using test_support::FakeBroker;

// `n` one-minute EURUSD bars ending at `newest`, closes falling by 0.0001.
std::vector<core::Candle> falling(std::size_t n, std::chrono::sys_seconds newest) {
  // Oldest bar first. For n = 5 the closes run 1.1004, 1.1003, 1.1002, 1.1001, 1.1, and each bar
  // opens at the close of the one before.
  std::vector<core::Candle> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double close = 1.1 + 0.0001 * static_cast<double>(n - 1 - i);
    out.push_back({newest - std::chrono::minutes(n - 1 - i), close + 0.0001, close + 0.00055, close - 0.00045, close,
                   std::nullopt, std::nullopt});
  }
  return out;
}

// 2025-03-04 12:00 UTC: outside EURUSD's short-bar session, so a cycle ends
// at the entry path's first gate.
constexpr std::chrono::sys_seconds kNoon{std::chrono::seconds{1741089600}};

BotRuntime runtime_for(std::string_view strategy = "rsi") {
  BotRuntime rt;
  rt.config.symbol = "EURUSD";
  rt.config.lot_size = 0.1;
  rt.config.time_interval = 1;
  rt.config.timeframe = core::Timeframe::M1;
  rt.config.strategy = *core::StrategyType::parse(strategy);
  rt.config.source = "replay";
  rt.registry = std::make_shared<const StrategyRegistry>(StrategyRegistry::create());
  // Both risk objects read a clock fixed at noon, the same moment at which most tests end their
  // candles, so no result depends on when the tests run.
  rt.risk = RiskTracker::create([] { return core::Timestamp(kNoon); });
  rt.gold = GoldRisk::create(10000.0, [] { return core::Timestamp(kNoon); });
  // The flag must be up before the task starts, since clearing it is how the tests end the loop.
  rt.running->store(true);
  return rt;
}

// One fake stands behind all five handles, so its counters and call list see everything the bot
// does, in one sequence.
BotHandles handles_over(const std::shared_ptr<FakeBroker>& broker) {
  return {broker, broker, broker, broker, broker};
}

// In the first case the wins average 15 and the losses 10, which gives 1.5. A zero counts on
// neither side: in the last case counting the two zeros as wins would pull the ratio below 1. With
// no wins or no losses the result is 0, so there is no division by zero.
TEST(RollingRewardRisk, MeanWinOverMeanLoss) {
  struct Case {
    std::deque<double> history;
    double expected;
  };
  const std::vector<Case> cases = {
      {{10, -5, 20, -15, 0}, 1.5},
      {{10, 20}, 0.0},
      {{-10, -20}, 0.0},
      {{}, 0.0},
      {{0, 0, 5, -5}, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(rolling_reward_risk(c.history), c.expected, 1e-12)
        << "history of " << c.history.size() << " entries, expected " << c.expected;
  }
}

TEST(RollingStats, KeepsFiftyResultsAndCountsReasonsExactly) {
  RollingStats s;
  // Odd numbers are losses and even ones wins, so 51 records make 26 stop losses and 25 take
  // profits. The 51st pushes out the first, -1, while the totals go on counting it.
  for (int i = 1; i <= 51; ++i) s.record(i % 2 ? "stop_loss" : "take_profit", i % 2 ? -1.0 * i : 1.0 * i);
  EXPECT_EQ(s.total, 51u);
  EXPECT_EQ(s.wins, 25u);
  ASSERT_EQ(s.history.size(), 50u);
  EXPECT_EQ(s.history.front(), 2.0);  // the first result is gone
  EXPECT_EQ(s.history.back(), -51.0);
  EXPECT_EQ(s.stop_losses, 26u);
  EXPECT_EQ(s.take_profits, 25u);
  // Two different reasons feed the one timeout counter. "Stop_loss" with a capital matches no
  // counter, and record_result takes no reason at all, yet all four add to the total: 51 + 4 = 55.
  // Only the 3.0 is a new win, as a profit of zero is not one.
  s.record("smart_timeout", 0.0);
  s.record("max_hold_time", 0.0);
  s.record("Stop_loss", 0.0);
  s.record_result(3.0);
  EXPECT_EQ(s.timeouts, 2u);
  EXPECT_EQ(s.stop_losses, 26u);
  EXPECT_EQ(s.total, 55u);
  EXPECT_EQ(s.wins, 26u);
}

TEST(BotCycle, RefreshesEveryThirtiethCycleAndDecaysEveryHundredTwentiethFirst) {
  EventLog log;
  auto broker = std::make_shared<FakeBroker>();
  broker->candles = falling(30, kNoon);
  BotRuntime rt = runtime_for();
  rt.weights = {{"rsi", 2.0}, {"macd", 0.8}};
  const BotHandles h = handles_over(broker);

  // The runtime carries the cycle number from call to call, so the calls up to the 29th must not
  // ask for new weights and the 30th must.
  for (int i = 1; i <= 29; ++i) ASSERT_TRUE(run_bot_cycle(rt, h).has_value());
  EXPECT_EQ(broker->count("best_strategies_for"), 0u);
  ASSERT_TRUE(run_bot_cycle(rt, h).has_value());
  EXPECT_EQ(broker->count("best_strategies_for"), 1u);

  // This stretch passes cycles 60 and 90, hence three requests in all. The weights are still
  // untouched, as decay is first due at 120.
  for (int i = 31; i <= 119; ++i) ASSERT_TRUE(run_bot_cycle(rt, h).has_value());
  EXPECT_EQ(broker->count("best_strategies_for"), 3u);
  EXPECT_EQ(rt.weights.at("rsi"), 2.0);
  ASSERT_TRUE(run_bot_cycle(rt, h).has_value());  // 120: decay, then an empty refresh keeps it
  EXPECT_EQ(rt.cycle, 120u);
  EXPECT_EQ(broker->count("best_strategies_for"), 4u);
  // Decay moves a weight 5% of the way towards 1, from either side: 2.0 loses 0.05 and 0.8 gains
  // 0.01.
  EXPECT_NEAR(rt.weights.at("rsi"), 1.95, 1e-12);
  EXPECT_NEAR(rt.weights.at("macd"), 0.81, 1e-12);
  EXPECT_EQ(log.count("refreshed strategy weights from live performance"), 0u);

  // The refresh at cycle 150 replaces the whole map and does not merge into it: "rsi" and "macd"
  // are gone afterwards.
  broker->weights = {{"vwap", 1.2}};
  for (int i = 121; i <= 150; ++i) ASSERT_TRUE(run_bot_cycle(rt, h).has_value());
  EXPECT_EQ(rt.weights, (StrategyWeights{{"vwap", 1.2}}));
  auto refreshed = log.find("refreshed strategy weights from live performance");
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->field("count"), "1");
  EXPECT_EQ(refreshed->field("symbol"), "EURUSD");

  // Every cycle reached the entry path's session gate, with the replay
  // clock at the newest candle.
  auto outside = log.find("outside liquid trading session, skipping new entries");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->field("hour"), "12");
  EXPECT_EQ(log.count("outside liquid trading session, skipping new entries"), 150u);
  auto received = log.find("[REPLAY] candles received");
  ASSERT_TRUE(received);
  EXPECT_EQ(received->field("candles"), "30");
  EXPECT_EQ(received->field("tf"), "1m");
}

TEST(BotCycle, WithoutExpertAdvisorSkipsButStillCountsAndDecays) {
  EventLog log;
  auto broker = std::make_shared<FakeBroker>();
  // A connection error is treated as a pause: the cycle returns success. Decay comes before the
  // candle request and so still happens at 120, while the weight refresh comes after it and is not
  // reached.
  broker->candles_error = CoreError::connection("no EA connected");
  BotRuntime rt = runtime_for();
  rt.weights = {{"rsi", 2.0}};
  const BotHandles h = handles_over(broker);
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(run_bot_cycle(rt, h).has_value());
  EXPECT_EQ(rt.cycle, 120u);
  EXPECT_EQ(log.count("EA not connected, skipping cycle"), 120u);
  EXPECT_NEAR(rt.weights.at("rsi"), 1.95, 1e-12);
  EXPECT_EQ(broker->count("best_strategies_for"), 0u);

  // Any other kind of broker error is handed to the caller, but the cycle has already been counted
  // by then.
  broker->candles_error = CoreError::mt5("Failed to get candles for EURUSD");
  auto failed = run_bot_cycle(rt, h);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "MT5 error: Failed to get candles for EURUSD");
  EXPECT_EQ(rt.cycle, 121u);

  broker->candles_error.reset();
  // An empty answer is no error either; the cycle ends early with a log line.
  broker->candles.clear();
  ASSERT_TRUE(run_bot_cycle(rt, h).has_value());
  EXPECT_EQ(log.count("no candles received"), 1u);
}

// Without a window the request is 200 candles, or 1500 for the wave strategies listed. A
// configured window wins even when it is smaller, as 300 does over 1500.
TEST(BotCycle, CandleCountFollowsTheStrategyAndItsWindow) {
  struct Case {
    std::string_view strategy;
    std::optional<std::uint32_t> window;
    std::uint32_t count;
  };
  const std::vector<Case> cases = {
      {"rsi", std::nullopt, 200},          {"canonical_rsi_wave", std::nullopt, 1500},
      {"canonical_rsi_wave", 300, 300},    {"elliott_wave", std::nullopt, 1500},
      {"canonical_ewrsi", std::nullopt, 1500}, {"hurst_exponent", 50, 50},
  };
  for (const auto& c : cases) {
    auto broker = std::make_shared<FakeBroker>();
    // The fake holds five bars whatever is asked for; only the requested number is checked.
    broker->candles = falling(5, kNoon);
    BotRuntime rt = runtime_for(c.strategy);
    rt.config.strategy_window = c.window;
    ASSERT_TRUE(run_bot_cycle(rt, handles_over(broker)).has_value());
    EXPECT_EQ(broker->candle_counts, std::vector<std::uint32_t>{c.count}) << c.strategy;
  }
}

TEST(BotTask, StopDuringTheSleepRunsNoFurtherCycle) {
  EventLog log;
  auto broker = std::make_shared<FakeBroker>();
  broker->candles = falling(5, kNoon);
  BotRuntime rt = runtime_for();
  // The shared flag is copied out first, because rt is moved into the task and must not be used
  // after that.
  auto running = rt.running;
  std::vector<std::chrono::seconds> slept;
  run_bot_task(std::move(rt), handles_over(broker), "EURUSD:rsi", "EURUSD", {},
               [&](std::chrono::seconds interval, std::stop_token) {
                 slept.push_back(interval);
                 if (slept.size() == 2) running->store(false);
               });
  EXPECT_EQ(slept, (std::vector<std::chrono::seconds>{1s, 1s}));
  EXPECT_EQ(broker->candle_counts.size(), 2u);
  // The task's last call to the broker removes the waves from the chart.
  EXPECT_EQ(broker->calls.back(), "clear_waves");
  const auto messages = log.messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), "trading bot started");
  EXPECT_EQ(messages[messages.size() - 2], "trading bot stopped");
  EXPECT_EQ(messages.back(), "trading bot loop exited");
  auto exited = log.find("trading bot loop exited");
  EXPECT_EQ(exited->field("bot_id"), "EURUSD:rsi");
  EXPECT_EQ(exited->field("symbol"), "EURUSD");
}

TEST(BotTask, AStartHoldingTheGateKeepsTheNextCycleWaitingAndItsClearedFlagEndsTheTask) {
  EventLog log;
  auto broker = std::make_shared<FakeBroker>();
  broker->candles = falling(5, kNoon);
  BotRuntime rt = runtime_for();
  auto running = rt.running;
  auto gate = rt.cycle_gate;
  std::atomic<bool> released{false};
  // Declared after the flag, the gate and the atomic that its lambda uses, so it is destroyed, and
  // thereby joined, before they are.
  std::jthread start;
  run_bot_task(std::move(rt), handles_over(broker), "b", "EURUSD", {}, [&](std::chrono::seconds, std::stop_token) {
    // Between cycles the gate is free: a restart takes it, clears the old
    // flag and registers its own bot before letting go.
    std::promise<void> taken;
    start = std::jthread([&, done = &taken] {
      std::lock_guard held(*gate);
      done->set_value();
      running->store(false);
      // The lock is held well past the clearing of the flag. If the task looked at the flag
      // without waiting for the gate, it would end while "released" is still false.
      std::this_thread::sleep_for(50ms);
      released = true;
    });
    // Waits until the other thread really has the lock; otherwise the task could take the gate
    // first and run a second cycle.
    taken.get_future().wait();
  });
  EXPECT_TRUE(released.load());
  EXPECT_EQ(broker->candle_counts.size(), 1u);
  EXPECT_EQ(log.messages().back(), "trading bot loop exited");
}

TEST(BotTask, CycleErrorsAreLoggedAndTheLoopGoesOn) {
  EventLog log;
  auto broker = std::make_shared<FakeBroker>();
  broker->candles_error = CoreError::mt5("boom");
  BotRuntime rt = runtime_for();
  auto running = rt.running;
  int sleeps = 0;
  run_bot_task(std::move(rt), handles_over(broker), "b", "EURUSD", {}, [&](std::chrono::seconds, std::stop_token) {
    // The sleep also follows a failed cycle, so three sleeps mean three failures, each logged
    // once.
    if (++sleeps == 3) running->store(false);
  });
  EXPECT_EQ(log.count("cycle error"), 3u);
  EXPECT_EQ(log.find("cycle error")->field("error"), "MT5 error: boom");
}

TEST(BotTask, AFailedRandomSourceIsACycleErrorAndTheNextCycleTrades) {
  EventLog log;
  // 16:19 UTC on the same day as kNoon. At this hour the cycle gets past the session gate and as
  // far as placing an order.
  constexpr std::chrono::sys_seconds k1619{std::chrono::seconds{1741105140}};
  auto broker = std::make_shared<FakeBroker>();
  broker->candles = falling(200, k1619);
  BotRuntime rt = runtime_for();
  // The noon clocks are replaced so that the risk objects and the candles agree on the time.
  rt.risk = RiskTracker::create([=] { return core::Timestamp(k1619); });
  rt.gold = GoldRisk::create(10000.0, [=] { return core::Timestamp(k1619); });
  int draws = 0;
  // The first draw fails without touching the buffer; from the second on, the system's source
  // fills it.
  rt.random_bytes = [&](std::span<unsigned char> out) { return ++draws > 1 && system_random_bytes(out); };
  auto running = rt.running;
  int sleeps = 0;
  run_bot_task(std::move(rt), handles_over(broker), "b", "EURUSD", {}, [&](std::chrono::seconds, std::stop_token) {
    if (++sleeps == 2) running->store(false);
  });
  ASSERT_EQ(log.count("cycle error"), 1u);
  EXPECT_EQ(log.find("cycle error")->field("error"), "IO error: random source failed: no trade id");
  // No order went out without an id; the next cycle's did, with one.
  ASSERT_EQ(broker->orders.size(), 1u);
  ASSERT_EQ(broker->inserted.size(), 1u);
  EXPECT_EQ(broker->inserted[0].trade_id.size(), 36u);
}

// A cycle that throws, as a strategy's failure or a lack of memory would.
class ThrowingOnce final : public BrokerBridge {
public:
  explicit ThrowingOnce(std::shared_ptr<FakeBroker> inner) : inner_(std::move(inner)) {}
  core::Result<std::vector<core::Candle>> get_candles(std::string_view s, std::string_view tf,
                                                      std::uint32_t n) override {
    // The flag is set before the throw, so only the first call fails. That call never reaches the
    // inner broker, which therefore records one request for two cycles.
    if (!thrown_) {
      thrown_ = true;
      throw std::runtime_error("strategy failed");
    }
    return inner_->get_candles(s, tf, n);
  }
  core::Result<std::int64_t> send_order(core::SignalAction a, std::string_view s, double v, double sl,
                                        double tp) override {
    return inner_->send_order(a, s, v, sl, tp);
  }
  core::Result<double> close_position(std::string_view s, std::int64_t t) override {
    return inner_->close_position(s, t);
  }
  std::optional<AccountSnapshot> get_account() override { return inner_->get_account(); }
  core::Result<std::vector<std::int64_t>> get_positions() override { return inner_->get_positions(); }
  core::Result<void> insert_trade(const OpenedTrade& t) override { return inner_->insert_trade(t); }
  core::Result<void> record_trade(std::string_view id, std::string_view r, double x, double p, double pct) override {
    return inner_->record_trade(id, r, x, p, pct);
  }
  StrategyWeights best_strategies_for(std::string_view s, std::uint32_t h, std::uint32_t d) override {
    return inner_->best_strategies_for(s, h, d);
  }
  core::Result<void> draw_waves(const WaveOverlay& o) override { return inner_->draw_waves(o); }
  core::Result<void> clear_waves() override { return inner_->clear_waves(); }

private:
  std::shared_ptr<FakeBroker> inner_;
  bool thrown_ = false;
};

TEST(BotTask, ACycleThatThrowsIsACycleErrorAndTheTaskGoesOn) {
  EventLog log;
  auto broker = std::make_shared<FakeBroker>();
  broker->candles = falling(5, kNoon);
  BotRuntime rt = runtime_for();
  auto running = rt.running;
  int sleeps = 0;
  BotHandles handles = handles_over(broker);
  // Only the candle source is swapped; the other handles still lead straight to the fake.
  handles.market_data = std::make_shared<ThrowingOnce>(broker);
  run_bot_task(std::move(rt), handles, "b", "EURUSD", {}, [&](std::chrono::seconds, std::stop_token) {
    if (++sleeps == 2) running->store(false);
  });
  ASSERT_EQ(log.count("cycle error"), 1u);
  // The text of the exception stands alone here, without a category prefix such as the "MT5
  // error:" of a returned error.
  EXPECT_EQ(log.find("cycle error")->field("error"), "strategy failed");
  EXPECT_EQ(broker->candle_counts.size(), 1u);  // the second cycle ran
  EXPECT_EQ(log.messages().back(), "trading bot loop exited");
}

TEST(BotTask, ShutdownEndsALongSleepAtOnce) {
  EventLog log;
  auto broker = std::make_shared<FakeBroker>();
  broker->candles = falling(5, kNoon);
  BotRuntime rt = runtime_for();
  rt.config.time_interval = 3600;
  {
    std::jthread task([&rt, &broker](std::stop_token shutdown) {
      // No sleep function is passed, so the task uses its own. With an interval of 3600 seconds,
      // only the stop token can end that sleep in time.
      run_bot_task(std::move(rt), handles_over(broker), "b", "EURUSD", std::move(shutdown));
    });
    // Waits up to 5 seconds for the first cycle to reach the session gate, so that the stop does
    // not arrive before any cycle has run.
    for (int i = 0; i < 1000 && log.count("outside liquid trading session, skipping new entries") == 0; ++i) {
      std::this_thread::sleep_for(5ms);
    }
  }  // request_stop and join: returns only because the sleep ended early
  EXPECT_EQ(log.count("trading bot loop exited"), 1u);
  EXPECT_EQ(broker->candle_counts.size(), 1u);
}

TEST(BotTask, ZeroIntervalRunsCyclesBackToBack) {
  EventLog log;
  auto broker = std::make_shared<FakeBroker>();
  broker->candles = falling(5, kNoon);
  BotRuntime rt = runtime_for();
  rt.config.time_interval = 0;
  // Taken before the thread starts, since the thread moves rt away.
  auto running = rt.running;
  std::jthread task([&rt, &broker](std::stop_token shutdown) {
    run_bot_task(std::move(rt), handles_over(broker), "b", "EURUSD", std::move(shutdown));
  });
  for (int i = 0; i < 2000 && log.count("outside liquid trading session, skipping new entries") < 3; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  running->store(false);
  // The join must come before the count is read, because the task's thread appends to that vector.
  task.join();
  EXPECT_GE(broker->candle_counts.size(), 3u);
}

}  // namespace
}  // namespace qz::engine
