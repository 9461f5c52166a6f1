/*
 * Fills the candle cache from the bridge and reports what the cache holds. A pull takes each pair
 * of symbol and timeframe in turn, walks back page by page from the newest bar and stores the
 * pages as they come. The cache is locked for single reads and writes, not while the bridge is
 * fetching. One pair's failure goes into its own result entry and does not stop the others.
 */
#include "kavrix_desktop/commands/data_cache.hpp"

#include "kavrix_desktop/commands/symbol_list.hpp"
#include "kavrix_desktop/state.hpp"
#include "qz_bridge/server.hpp"
#include "qz_core/db/database.hpp"
#include "qz_core/text.hpp"
#include "qz_core/time.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>

namespace kavrix::desktop {
namespace {

constexpr std::string_view kEmptySymbols = "symbol must be a non-empty (comma-separated) list";

// Only a missing or empty list selects the default timeframes. A list of nothing but blanks comes
// out empty, so the pull then has no pairs to work on. For example, {" H1 ", ""} gives {"h1"};
// duplicates are kept.
std::vector<std::string> timeframe_list(const std::optional<std::vector<std::string>>& given) {
  std::vector<std::string> out;
  if (!given || given->empty()) {
    for (auto tf : kCacheTimeframes) out.emplace_back(tf);
    return out;
  }
  for (const auto& tf : *given) {
    auto trimmed = qz::core::trim_space(tf);
    if (!trimmed.empty()) out.push_back(qz::core::lower_case(trimmed));
  }
  return out;
}

std::optional<std::chrono::sys_seconds> newest_cached(qz::core::Guarded<qz::core::Database>& cache, std::string_view symbol,
                                                      std::string_view timeframe) {
  auto bars = cache.lock()->cached_candles(symbol, timeframe, 1);
  if (!bars || bars->empty()) return std::nullopt;  // unreadable counts as nothing cached
  return bars->back().time;
}

struct PairOutcome {
  std::uint64_t stored = 0;
  std::optional<std::string> error;
};

// Stores up to target bars for one pair, newest page first. It ends at the target, on an empty
// page, on a page that reaches the cached bars, on a repeated page or on an error. A page shorter
// than asked for does not end it.
PairOutcome pull_pair(qz::bridge::BridgeServer& bridge, qz::core::Guarded<qz::core::Database>& cache,
                      const std::string& symbol, const std::string& timeframe, std::uint32_t target,
                      bool incremental) {
  std::optional<std::chrono::sys_seconds> last;
  if (incremental) last = newest_cached(cache, symbol, timeframe);

  PairOutcome out;
  std::uint32_t start_pos = 0;
  std::optional<std::chrono::sys_seconds> previous_first;
  while (out.stored < target) {
    // The loop condition keeps this difference above zero, so the unsigned subtraction cannot
    // wrap.
    const auto page_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - out.stored, kPullPageSize));
    auto page = bridge.get_candles_from(symbol, timeframe, page_size, start_pos);
    if (!page) {
      out.error = "bridge fetch failed: " + page.error().to_string();
      return out;
    }
    if (page->empty()) return out;

    const auto first = page->front().time;
    bool stop_after_page = false;
    std::span<const qz::core::Candle> kept(*page);
    if (last) {
      // Pages come oldest first: the bars past the cache's newest are a tail.
      auto newer = std::ranges::find_if(*page, [&](const qz::core::Candle& c) { return c.time > *last; });
      kept = std::span<const qz::core::Candle>(newer, page->end());
      // A page that starts at or before the newest cached bar closes the gap, and older pages
      // could add nothing newer. With 10:00 cached, a page from 09:58 to 10:03 keeps the bars
      // after 10:00 and is the last one fetched.
      stop_after_page = first <= *last;
      if (kept.empty() && stop_after_page) return out;
    }

    auto written = cache.lock()->store_candles(symbol, timeframe, kept);
    if (!written) {
      out.error = "upsert failed: " + written.error().to_string();
      return out;
    }
    out.stored += *written;
    // The terminal gave the same page again: its history ends here.
    if (stop_after_page || (previous_first && *previous_first == first)) return out;
    previous_first = first;
    // Added in 64 bits and capped, because a wrapped position would start again at the newest
    // bars.
    start_pos = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{start_pos} + page_size, std::numeric_limits<std::uint32_t>::max()));
  }
  return out;
}

}  // namespace

// Without options each pair aims for 20,000 bars and fetches only what is newer than the cache. An
// empty symbol list is the one case that fails the whole call.
InvokeResult pull_history(qz::bridge::BridgeServer& bridge, qz::core::Guarded<qz::core::Database>& cache,
                          const PullOptions& options) {
  const auto symbols = parse_symbol_list(options.symbol);
  if (symbols.empty()) return std::unexpected(std::string(kEmptySymbols));
  const auto timeframes = timeframe_list(options.timeframes);
  const std::uint32_t target = options.candles.value_or(20'000);
  const bool incremental = options.incremental.value_or(true);

  nlohmann::json results = nlohmann::json::array();
  std::uint64_t total = 0;
  for (const auto& symbol : symbols) {
    for (const auto& timeframe : timeframes) {
      auto outcome = pull_pair(bridge, cache, symbol, timeframe, target, incremental);
      nlohmann::json pair{{"symbol", symbol}, {"timeframe", timeframe}};
      if (outcome.error) {
        // A failed pair reports 0 and stays out of the total, whatever pages it had stored before
        // the error.
        pair["inserted"] = 0;
        pair["error"] = *outcome.error;
      } else {
        pair["inserted"] = outcome.stored;
        total += outcome.stored;
      }
      results.push_back(std::move(pair));
    }
  }
  return nlohmann::json{{"incremental", incremental}, {"results", std::move(results)}, {"total_inserted", total}};
}

InvokeResult pull_history(AppState& state, const PullOptions& options) {
  return pull_history(*state.bridge, *state.cache_db, options);
}

InvokeResult cache_get_summary(qz::core::Guarded<qz::core::Database>& cache, const std::string& symbol) {
  const auto symbols = parse_symbol_list(symbol);
  if (symbols.empty()) return std::unexpected(std::string(kEmptySymbols));
  nlohmann::json summary = nlohmann::json::object();
  for (const auto& s : symbols) {
    for (auto tf : kCacheTimeframes) {
      // Taken anew for each pair, so that count and newest bar agree while other cache users get
      // their turn in between. A failed read shows as 0 bars or a null time, just as an empty
      // cache does.
      auto db = cache.lock();
      auto bars = db->count_cached_candles(s, tf);
      auto newest = db->cached_candles(s, tf, 1);
      nlohmann::json last = nullptr;
      if (newest && !newest->empty()) last = qz::core::format_db_time(newest->back().time);
      summary[s + "|" + std::string(tf)] = nlohmann::json{{"bars", bars.value_or(0)}, {"last", std::move(last)}};
    }
  }
  return nlohmann::json{{"summary", std::move(summary)}};
}

}  // namespace kavrix::desktop
