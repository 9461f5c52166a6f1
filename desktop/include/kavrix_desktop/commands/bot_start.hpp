#pragma once

// Starting bots: the page's "bot_start" (bundle check, strategy ids to
// names, the configuration read and adjusted, initial sizing, then the bot's
// runtime assembled, registered and its task spawned) and the restart of
// every stored wave-strategy bot.

#include "kavrix_desktop/host.hpp"
#include "qz_core/bot_config.hpp"
#include "qz_core/db/records.hpp"
#include "qz_core/json.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/trading/position_manager.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace kavrix::desktop {

struct AppState;

// {"bot_id", "message", "status": "running", "symbol"}, or why nothing was
// started (then nothing is registered, stored, logged or seeded).
InvokeResult bot_start(const std::shared_ptr<AppState>& state, qz::core::json::Value config);

// Starts again every "bot_states" row whose stored strategy is a wave kind,
// one after another in bot id order.
InvokeResult bots_start_all_wave(const std::shared_ptr<AppState>& state);

// An opaque strategy id becomes the kind's name; anything else is dropped.
std::optional<qz::core::json::Value> strategy_name_from_id(const qz::core::json::Value& element);

// "strategy" and "top_strategies" with opaque ids replaced by names; a value
// that is not an object is left as it is.
qz::core::json::Value normalize_bot_config(qz::core::json::Value raw);

// The position a trade left open by a previous run restores for this bot,
// or none when the trade is not the bot's. `now` opens a trade whose entry
// time does not read.
std::optional<qz::engine::OpenPosition> match_bot_position(const qz::core::TradeRecord& trade,
                                                           std::string_view bot_id, std::string_view symbol,
                                                           const qz::core::BotConfig& config,
                                                           qz::core::Timestamp now);

}  // namespace kavrix::desktop
