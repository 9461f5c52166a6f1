#pragma once

// Statistical regime and mean-reversion strategies. Sources in
// src/statistics/<registry key>.cpp.

#include "qz_core/strategy.hpp"

#include <optional>
#include <span>

namespace qz::indicators {

// Rescaled-range estimate of the Hurst exponent, within [0, 1]. Absent with
// fewer than 20 values, fewer than three usable block sizes, or any value
// that is not finite.
std::optional<double> hurst_rs(std::span<const double> values);

// "hurst_exponent": trending, random or mean-reverting by the Hurst exponent
// of the last window log returns. The bot cycle's regime gate reads its
// metadata "regime".
class HurstExponentStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "hurst_exponent"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
