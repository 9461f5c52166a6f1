#pragma once

// The cycle's steps over the positions a bot already holds: reconciliation
// with the terminal's tickets (after the candle fetch) and the management of
// each open position with news protection (after the weight refresh).

#include "qz_core/error.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/trading/bot_loop.hpp"

namespace qz::engine {

// Finalises the tracked positions the terminal no longer lists.
core::Result<void> reconcile_positions(BotRuntime& runtime, BrokerBridge& orders, BrokerBridge& trade_store,
                                       double price, core::Timestamp now);

// Exit rules for every tracked position, then news protection.
core::Result<void> manage_open_positions(BotRuntime& runtime, const BotHandles& handles, const CycleValues& cycle);

}  // namespace qz::engine
