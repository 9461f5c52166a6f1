#pragma once

// The cycle's steps over the positions a bot already holds: reconciliation
// with the terminal's tickets (after the candle fetch) and the management of
// each open position with news protection (after the weight refresh).
//
// Every way out of a position ends in one finalisation: the trade row, the
// risk it held, the account's result and counts, the gold ladder, the bot's
// rolling statistics, the re-entry cooldown after a loss, the tracked list
// and the chart. A close the terminal carried out is never lost: when its
// row cannot be written the position keeps the close and later cycles write
// exactly that.

#include "qz_core/error.hpp"
#include "qz_core/time.hpp"
#include "qz_core/timeframe.hpp"
#include "qz_engine/trading/bot_runtime.hpp"

#include <cstdint>

namespace qz::engine {

// Finalises the tracked positions the terminal no longer lists.
core::Result<void> reconcile_positions(BotRuntime& runtime, BrokerBridge& orders, BrokerBridge& trade_store,
                                       double price, core::Timestamp now);

// Exit rules or the gold ladder for every tracked position, then news
// protection.
core::Result<void> manage_open_positions(BotRuntime& runtime, const BotHandles& handles, const CycleValues& cycle);

// How long a position may stay open on this bar length, in minutes.
std::uint32_t max_hold_minutes(core::Timeframe tf);

// The lots a gold partial close of `fraction` takes: whole hundredths, at
// least 0.01, never more than the position holds.
double gold_close_lots(double fraction, double lot);

}  // namespace qz::engine
