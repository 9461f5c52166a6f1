#pragma once

// The live chart's data straight from the connected terminal: candles and the
// current price. Nothing is cached or stored here.

#include "kavrix_desktop/host.hpp"

#include "qz_core/candle.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qz::bridge {
class BridgeServer;
}

namespace kavrix::desktop {

// A candle as the page reads it: "time" in RFC 3339 with "+00:00", prices,
// and the volumes (null when absent or not finite).
nlohmann::json candle_json(const qz::core::Candle& candle);

// Defaults: "1h", 200 bars.
InvokeResult get_candles(qz::bridge::BridgeServer& bridge, const std::string& symbol,
                         const std::optional<std::string>& timeframe, std::optional<std::uint32_t> count);
// The newest 1-minute close, else the middle of the symbol's bid and ask.
InvokeResult get_current_price(qz::bridge::BridgeServer& bridge, const std::string& symbol);

}  // namespace kavrix::desktop
