#pragma once

// The higher-timeframe wave picture S20 reads: from the keys a
// multi-timeframe caller wrote into the map, else from an hourly count of the
// candles themselves.

#include "qz_indicators/elliott_wave/s20_entries.hpp"

#include "qz_core/candle.hpp"
#include "qz_core/strategy.hpp"

#include <optional>
#include <span>

namespace qz::indicators {

// None when "s20_use_htf_zones" is off, or when neither the map nor at
// least 30 hourly bars with a counted impulse give a picture.
std::optional<HtfZones> htf_zones(std::span<const core::Candle> candles, const core::ParamMap& params);

}  // namespace qz::indicators
