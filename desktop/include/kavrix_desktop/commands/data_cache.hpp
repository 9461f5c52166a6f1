#pragma once

// The candle cache: copying bar history from the terminal into the cache
// table, and what the cache holds per symbol and timeframe.
//
// The cache connection's lock is taken around each database step only, never
// while a bridge request is awaited, so pulls and summaries interleave with
// each other and with the bot tasks.

#include "qz_core/guarded.hpp"
#include "kavrix_desktop/host.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::bridge {
class BridgeServer;
}
namespace qz::core {
class Database;
}

namespace kavrix::desktop {

struct AppState;

// The timeframes a pull takes by default and the summary reports.
inline constexpr std::array<std::string_view, 5> kCacheTimeframes = {"1m", "5m", "15m", "30m", "1h"};
// The most bars asked of the terminal in one request.
inline constexpr std::uint32_t kPullPageSize = 10'000;

struct PullOptions {
  std::string symbol;                                  // comma-separated symbols
  std::optional<std::vector<std::string>> timeframes;  // absent or empty: kCacheTimeframes
  std::optional<std::uint32_t> candles;                // bars wanted per pair; default 20000
  std::optional<bool> incremental;                     // default true
};

// Pages backwards through the terminal's history of every (symbol, timeframe)
// pair and stores each page in one transaction. An incremental pull stops at
// the newest bar already cached. A pair that fails reports its error and the
// next pair goes on; only an empty symbol list fails the whole call.
// Gives {"incremental", "results": [{"symbol", "timeframe", "inserted"[, "error"]}], "total_inserted"}.
InvokeResult pull_history(qz::bridge::BridgeServer& bridge, qz::core::Guarded<qz::core::Database>& cache,
                          const PullOptions& options);
// The same on the application's bridge and cache connection (the tray's refresh).
InvokeResult pull_history(AppState& state, const PullOptions& options);

// {"summary": {"SYMBOL|tf": {"bars", "last"}}} for every listed symbol and cache timeframe.
InvokeResult cache_get_summary(qz::core::Guarded<qz::core::Database>& cache, const std::string& symbol);

}  // namespace kavrix::desktop
