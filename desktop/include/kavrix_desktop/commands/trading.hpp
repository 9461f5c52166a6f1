#pragma once

// The trading view's market probes: the volatility regime of a symbol and the
// economic calendar around now.

#include "kavrix_desktop/host.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qz::bridge {
class BridgeServer;
}

namespace kavrix::desktop {

// Defaults: "1m", period 14 (below 2 counts as 2). Fetches period + 30 bars
// and classifies Wilder's ATR over the newest close.
InvokeResult get_volatility_regime(qz::bridge::BridgeServer& bridge, const std::string& symbol,
                                   const std::optional<std::string>& timeframe,
                                   std::optional<std::uint32_t> period);
// Defaults: 4 hours ahead, 1 back. `impact` must match exactly, `currency`
// ignoring ASCII case.
InvokeResult get_calendar_events(qz::bridge::BridgeServer& bridge, std::optional<std::uint32_t> hours_ahead,
                                 std::optional<std::uint32_t> hours_back, const std::optional<std::string>& impact,
                                 const std::optional<std::string>& currency);

}  // namespace kavrix::desktop
