#pragma once

// Turns the chart data a wave strategy leaves in its signal's metadata into
// the overlay the expert advisor draws: wave labels, Fibonacci lines, trend
// lines between consecutive labels and the golden zone.

#include "qz_core/candle.hpp"
#include "qz_engine/trading/chart.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string_view>

namespace qz::engine {

// `candles` are the very candles the strategy analysed: label indices refer
// to them. Absent when the metadata is not an object, when any primary point
// is malformed, or when no wave label results. Pure; never fails otherwise.
std::optional<WaveOverlay> build_wave_overlay(std::string_view symbol, const nlohmann::json& metadata,
                                              std::span<const core::Candle> candles);

}  // namespace qz::engine
