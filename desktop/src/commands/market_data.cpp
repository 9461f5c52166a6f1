/*
 * Fetches candles and the current price from the bridge on each request and shapes them as JSON,
 * without using the cache. A price comes from the newest one-minute bar, with the symbol's own
 * quote as the fallback.
 */
#include "kavrix_desktop/commands/market_data.hpp"

#include "kavrix_desktop/commands/values.hpp"
#include "qz_bridge/server.hpp"
#include "qz_core/time.hpp"

#include <cmath>

namespace kavrix::desktop {
nlohmann::json candle_json(const qz::core::Candle& c) {
  return nlohmann::json{{"time", qz::core::format_db_time(c.time)},
                        {"open", c.open},
                        {"high", c.high},
                        {"low", c.low},
                        {"close", c.close},
                        {"tick_volume", number_or_null(c.tick_volume)},
                        {"volume", number_or_null(c.volume)}};
}

InvokeResult get_candles(qz::bridge::BridgeServer& bridge, const std::string& symbol,
                         const std::optional<std::string>& timeframe, std::optional<std::uint32_t> count) {
  const std::string tf = timeframe.value_or("1h");
  auto candles = bridge.get_candles(symbol, tf, count.value_or(200));
  if (!candles) return std::unexpected("Failed to fetch candles: " + candles.error().to_string());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : *candles) list.push_back(candle_json(c));
  // The count is the number of candles received, which can be lower than the number asked for.
  return nlohmann::json{{"symbol", symbol}, {"timeframe", tf}, {"count", candles->size()}, {"candles", std::move(list)}};
}

// The answer has two shapes: one from a bar carries high, low and time, one from a quote carries
// the spread instead. Callers cannot rely on those fields being there.
InvokeResult get_current_price(qz::bridge::BridgeServer& bridge, const std::string& symbol) {
  auto candles = bridge.get_candles(symbol, "1m", 1);
  // A failed fetch ends the call here; only a successful but empty answer leads on to the quote.
  if (!candles) return std::unexpected("Failed to fetch price data: " + candles.error().to_string());
  if (!candles->empty()) {
    const auto& bar = candles->back();
    // The bar gives one closing price, so price, bid and ask are all equal in this answer.
    return nlohmann::json{{"symbol", symbol},
                          {"price", bar.close},
                          {"bid", bar.close},
                          {"ask", bar.close},
                          {"high", bar.high},
                          {"low", bar.low},
                          {"time", qz::core::format_db_time(bar.time)}};
  }
  auto info = bridge.get_symbol_info(symbol);
  if (!info) return std::unexpected("No price data available for " + symbol + ": " + info.error().to_string());
  // The price is the midpoint: a bid of 10.0 and an ask of 10.5 give 10.25.
  return nlohmann::json{{"symbol", symbol},
                        {"bid", info->bid},
                        {"ask", info->ask},
                        {"price", (info->bid + info->ask) / 2.0},
                        {"spread", number_or_null(info->spread)}};
}

}  // namespace kavrix::desktop
