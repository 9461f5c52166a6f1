#pragma once

// Chart levels the gold analysis adds to its signal's chart data: the
// one-hour wave count (for charts under an hour), round numbers every 50 and
// the ranges of the last completed Asian, London and New York sessions.

#include "qz_core/candle.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>

namespace qz::engine {
class StrategyRegistry;
}

namespace kavrix::desktop {

// Extends `chart_data` in place with "htf", "round_number_levels" and
// "session_levels"; does nothing unless it is an object. `candles` are oldest
// first, each `minutes` long.
void gold_levels(const qz::engine::StrategyRegistry& registry, std::span<const qz::core::Candle> candles,
                 std::uint32_t minutes, nlohmann::json& chart_data);

// One-hour wave points moved onto the base candles: each point whose "index"
// names an hourly bar gets the position of the first base candle with the
// highest high ("is_high" true) or else the lowest low in the 60 minutes from
// that bar's time. Points without such an index or such a candle are dropped;
// every other key stays.
nlohmann::json remap_htf_points(const nlohmann::json& points, std::span<const qz::core::Candle> hourly,
                                std::span<const qz::core::Candle> base);

}  // namespace kavrix::desktop
