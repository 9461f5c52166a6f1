#pragma once

// The candle-cache pull: fetches history from the expert advisor into the
// candle cache.

#include "kavrix_desktop/host.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavrix::desktop {

struct AppState;

struct PullHistoryArgs {
  std::string symbols;                                  // comma-separated
  std::optional<std::vector<std::string>> timeframes;   // absent: 1m, 5m, 15m, 30m, 1h
  std::optional<std::uint32_t> candles;                 // per timeframe; absent: 20000
  std::optional<bool> incremental;                      // absent: on
};

// The result object ("total_inserted", "incremental", "results") or the
// error text.
InvokeResult pull_history(const std::shared_ptr<AppState>& state, const PullHistoryArgs& args);

}  // namespace kavrix::desktop
