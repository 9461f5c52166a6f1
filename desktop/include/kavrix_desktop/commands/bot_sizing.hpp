#pragma once

// The lot, stop and target a bot starts with: from the broker's volume
// limits, a budget derived from the loss limit, and the ATR(14) of the
// latest 50 bars. Never fails: a broker that cannot answer gives fixed
// fallbacks.

#include "qz_core/bot_config.hpp"
#include "qz_core/candle.hpp"
#include "qz_core/mt5_records.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace qz::bridge {
class BridgeServer;
}

namespace kavrix::desktop {

// The broker's record of the symbol, or none when it cannot be had.
using SymbolInfoSource = std::function<std::optional<qz::core::MT5SymbolInfo>()>;
// The latest bars of the configured symbol and timeframe, oldest first, or
// none when they cannot be had.
using CandleSource = std::function<std::optional<std::vector<qz::core::Candle>>()>;

// "max_loss_limit" × 10, else 10000.
double bot_budget(const qz::core::BotConfig& config);

// Overwrites lot_size, stop_loss, take_profit (price distances) and both
// types ("amount"), and writes the sizing log lines. Asks `info`, then
// `candles`, then `info` again (only when a lot is computed).
void size_bot(qz::core::BotConfig& config, const SymbolInfoSource& info, const CandleSource& candles);

// The same with the symbol information and the latest 50 bars asked of the
// bridge.
void size_bot(qz::core::BotConfig& config, qz::bridge::BridgeServer& bridge);

}  // namespace kavrix::desktop
