#pragma once

// "elliott_wave": finds the swings, counts the best five-wave impulse, judges
// where price stands in it and runs the entry setups in a fixed order, each
// of which may replace the signal built so far. The answer's metadata is the
// Elliott-wave metadata. Composite strategies call it with partial maps, so
// every key has a fallback of its own (often not its default).

#include "qz_core/strategy.hpp"

#include <span>
#include <string_view>

namespace qz::indicators {

struct ElliottParam {
  std::string_view key;
  double value;
};

// The parameters in the order default_params offers them, with their
// defaults.
std::span<const ElliottParam> elliott_wave_defaults();

class ElliottWaveStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "elliott_wave"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
