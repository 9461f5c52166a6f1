#pragma once

// The page's gold chart, polled every 5 s: candles from the terminal, one wave
// engine's signal (with the Elliott engine, the first gold setup that carries
// a whole trade takes its place), the chart levels around it and the newest
// 1,500 candles. Nothing is kept between calls; neither the database nor the
// running bots are touched.

#include "kavrix_desktop/host.hpp"

#include "qz_core/candle.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qz::bridge {
class BridgeServer;
}
namespace qz::engine {
class StrategyRegistry;
}

namespace kavrix::desktop {

struct GoldRequest {
  std::string symbol;
  std::optional<std::uint32_t> count;      // bars to fetch; 2000 when absent
  std::optional<std::string> timeframe;    // "1m" when absent or blank
  std::map<std::string, double> params{};  // the caller's parameter map
};

// One of the six timeframes the chart offers, with its bar length.
struct GoldTimeframe {
  std::string name;
  std::uint32_t minutes = 1;
};

// The text trimmed and ASCII lower-cased, blank meaning "1m"; any other
// value than "1m", "5m", "15m", "30m", "1h" or "4h" fails with the page's
// text naming the normalised value.
std::expected<GoldTimeframe, std::string> gold_timeframe(const std::optional<std::string>& text);

// The command's body: reads the timeframe, fetches the candles through the
// bridge and analyses them. Fails only on the timeframe or the fetch; no
// candles is a normal answer with "valid" false.
InvokeResult gold_analysis(qz::bridge::BridgeServer& bridge, const qz::engine::StrategyRegistry& registry,
                           const GoldRequest& request);

// The answer for fetched candles, oldest first: {"valid", "signal",
// "reason", "extra", "symbol", "timeframe", "candle_count",
// "last_candle_time", "last_candle_close", "params_applied", "candles",
// "candles_start_index"}; for none, {"valid": false, "reason", "symbol",
// "timeframe", "candle_count": 0}.
nlohmann::json analyze_gold_candles(const qz::engine::StrategyRegistry& registry, std::string_view symbol,
                                    const GoldTimeframe& timeframe, std::span<const qz::core::Candle> candles,
                                    const std::map<std::string, double>& params);

}  // namespace kavrix::desktop
