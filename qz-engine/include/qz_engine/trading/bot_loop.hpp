#pragma once

// The loop of one running bot: one cycle after another until the bot's
// running flag is cleared. What the bot owns is in bot_runtime.hpp.
//
// Threading: each bot task is a thread of its own (std::jthread) that owns
// its BotRuntime alone; no lock guards it. The running flag is shared with the
// running-bot map and read with acquire ordering between cycles only, so a bot
// stop takes effect once the current cycle and sleep are over. The sleep is a
// timed wait on the thread's stop token: the application's shutdown ends it
// at once. The risk tracker and the gold risk lock themselves per operation.

#include "qz_core/bot_config.hpp"
#include "qz_core/error.hpp"
#include "qz_engine/trading/bot_runtime.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace qz::engine {

// How many candles a cycle asks for.
std::uint32_t cycle_candle_count(const core::BotConfig& config);

// One cycle. An error is always one a broker or store operation gave.
core::Result<void> run_bot_cycle(BotRuntime& runtime, const BotHandles& handles);

// The wait between two cycles: `interval` unless `shutdown` is requested first.
using CycleSleep = std::function<void(std::chrono::seconds interval, std::stop_token shutdown)>;

// A timed wait that a stop request ends at once; 0 s only yields.
void sleep_between_cycles(std::chrono::seconds interval, std::stop_token shutdown);

// The task body: cycles while the running flag is set and no shutdown is
// requested, then clears the wave objects and releases everything. Each
// cycle holds the runtime's cycle gate from its flag check to its end.
void run_bot_task(BotRuntime runtime, BotHandles handles, std::string bot_id, std::string symbol,
                  std::stop_token shutdown = {}, const CycleSleep& sleep = sleep_between_cycles);

}  // namespace qz::engine
