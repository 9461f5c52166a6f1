/*
 * Runs one bot: run_bot_task repeats run_bot_cycle until a stop is requested or the running flag
 * drops, sleeping between cycles. A cycle fetches candles, reconciles and manages the positions
 * already open, and only then looks for an entry, which must pass signal, filters and sizing
 * before it is placed. BotRuntime carries the state from one cycle to the next, and CycleValues
 * holds what belongs to one cycle.
 */
#include "qz_engine/trading/bot_loop.hpp"

#include "cycle_log.hpp"
#include "qz_engine/trading/entry_filters.hpp"
#include "qz_engine/trading/entry_signal.hpp"
#include "qz_engine/trading/entry_sizing.hpp"
#include "qz_engine/trading/order_placement.hpp"
#include "qz_engine/trading/position_lifecycle.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace qz::engine {

namespace log = core::log;
using cycle_log::kTarget;

std::uint32_t cycle_candle_count(const core::BotConfig& config) {
  if (config.strategy_window) return *config.strategy_window;
  return is_wave_strategy(config.strategy) ? 1500 : 200;
}

core::Result<void> run_bot_cycle(BotRuntime& rt, const BotHandles& handles) {
  const core::BotConfig& config = rt.config;
  const std::string& symbol = config.symbol;

  CycleValues cycle;
  cycle.replay = config.source == "replay";
  cycle.prefix = cycle.replay ? "[REPLAY] " : "";
  // Counted before the fetch, so skipped and failed cycles advance the schedules below as well.
  cycle.cycle = ++rt.cycle;

  if (rt.cycle % 120 == 0) {
    // Pulls each weight 5% closer to the neutral 1.0: 1.4 becomes 1.38 and 0.6 becomes 0.62.
    for (auto& [name, w] : rt.weights) w = 1.0 + 0.95 * (w - 1.0);
  }

  auto fetched = handles.market_data->get_candles(symbol, config.timeframe.name(), cycle_candle_count(config));
  if (!fetched) {
    if (fetched.error().kind() == core::CoreError::Kind::Connection) {
      log::warn(kTarget, "EA not connected, skipping cycle", {log::field("symbol", symbol)});
      // A missing connection counts as a successful, empty cycle, so the task logs no cycle error;
      // other fetch errors are passed up.
      return {};
    }
    return std::unexpected(std::move(fetched).error());
  }
  const std::vector<core::Candle>& candles = rt.measures.begin(std::move(*fetched));
  if (candles.empty()) {
    log::warn(kTarget, "no candles received", {log::field("symbol", symbol)});
    return {};
  }
  log::info(kTarget, cycle_log::prefixed(cycle.prefix, "candles received"),
            {log::field("symbol", symbol), log::field("candles", candles.size()),
             log::field("tf", config.timeframe.name())});

  const core::Candle& newest = candles.back();
  cycle.candles = candles;
  cycle.price = newest.close;
  cycle.high = newest.high;
  cycle.low = newest.low;
  // A replay takes its time from the newest candle, so time-based rules follow the replayed market
  // and not the wall clock.
  cycle.now = cycle.replay ? core::Timestamp(newest.time) : rt.clock();

  QZ_TRY(reconcile_positions(rt, *handles.orders, *handles.trade_store, cycle.price, cycle.now));

  if (rt.cycle % 30 == 0) {
    const auto day = std::chrono::floor<std::chrono::days>(cycle.now);
    const auto weekday = std::chrono::weekday(day).c_encoding();
    StrategyWeights fresh = handles.trade_store->best_strategies_for(symbol, utc_hour(cycle.now), weekday);
    // An empty answer keeps the current weights. Since 120 is a multiple of 30, a non-empty one
    // also overwrites the decay done in the same cycle.
    if (!fresh.empty()) {
      rt.weights = std::move(fresh);
      log::info(kTarget, "refreshed strategy weights from live performance",
                {log::field("symbol", symbol), log::field("count", rt.weights.size())});
    }
  }

  QZ_TRY(manage_open_positions(rt, handles, cycle));

  std::optional<EntryCandidate> entry = entry_signal(rt, handles, cycle);
  if (!entry) return {};
  if (!entry_filters(rt, handles, cycle, *entry)) return {};
  if (!size_entry(rt.config, rt.symbol_class(), *rt.risk, rt.positions, rt.rolling, rt.measures, rt.skip_cycles,
                  *handles.orders, cycle, *entry)) {
    return {};
  }
  return place_entry(rt, handles, cycle, *entry);
}

void sleep_between_cycles(std::chrono::seconds interval, std::stop_token shutdown) {
  if (interval <= std::chrono::seconds::zero()) {
    std::this_thread::yield();
    return;
  }
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is constantly false, so a spurious wake-up keeps waiting; only the timeout or a
  // stop request ends the sleep.
  cv.wait_for(lock, shutdown, interval, [] { return false; });
}

namespace {

// Longer intervals would overflow the wait's deadline.
constexpr std::uint64_t kLongestInterval = 100ull * 365 * 24 * 3600;

}  // namespace

void run_bot_task(BotRuntime runtime, BotHandles handles, std::string bot_id, std::string symbol,
                  std::stop_token shutdown, const CycleSleep& sleep) {
  log::info(kTarget, "trading bot started", {log::field("symbol", symbol)});
  {
    // Moved into this inner scope so that the runtime and handles are destroyed before the final
    // "loop exited" line is logged.
    BotRuntime rt = std::move(runtime);
    BotHandles h = std::move(handles);
    const std::shared_ptr<std::atomic<bool>> running = rt.running;
    const std::chrono::seconds interval(std::min(rt.config.time_interval, kLongestInterval));
    const std::shared_ptr<std::mutex> gate = rt.cycle_gate;
    while (!shutdown.stop_requested()) {
      // The flag is read with the gate held, so whoever clears it under the same gate knows that
      // no further cycle will start.
      std::unique_lock held(*gate);
      if (!running->load(std::memory_order_acquire)) break;
      // One bot's failure never ends the process or the other bots.
      try {
        if (auto done = run_bot_cycle(rt, h); !done) {
          log::error(kTarget, "cycle error", {log::field("symbol", symbol), log::field("error", done.error())});
        }
      } catch (const std::exception& e) {
        log::error(kTarget, "cycle error", {log::field("symbol", symbol), log::field("error", e.what())});
      } catch (...) {
        log::error(kTarget, "cycle error", {log::field("symbol", symbol), log::field("error", "unknown exception")});
      }
      // Released before sleeping; otherwise the gate would stay locked for the whole interval.
      held.unlock();
      sleep(interval, shutdown);
    }
    if (auto cleared = h.chart_overlay->clear_waves(); !cleared) {
      log::warn(kTarget, "failed to clear wave objects on stop",
                {log::field("symbol", symbol), log::field("error", cleared.error())});
    }
    log::info(kTarget, "trading bot stopped", {log::field("symbol", symbol)});
  }
  log::info(kTarget, "trading bot loop exited", {log::field("symbol", symbol), log::field("bot_id", bot_id)});
}

}  // namespace qz::engine
