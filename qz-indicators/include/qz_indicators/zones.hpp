#pragma once

// Zone strategies: price zones left behind by strong moves, traded when the
// close returns to one. Zones are collected oldest first and the first one
// the close qualifies for decides; nothing ranks them by distance.
// Sources in src/zones/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {

// "order_blocks": the body of the last opposite-coloured candle before an
// impulse candle whose body is more than impulse_multiplier times larger.
class OrderBlocksStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "order_blocks"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "fair_value_gap": the gap between the candles two apart of a three-candle
// run; the close must lie inside it.
class FairValueGapStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "fair_value_gap"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "supply_demand_zones": the range of the candle before one whose body
// exceeds a multiple of the lookback's average body; demand zones first.
class SupplyDemandZonesStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "supply_demand_zones"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
