#pragma once

// Chart-pattern strategies.
// Sources in src/patterns/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {

// "double_top_bottom": the two newest three-bar peaks (troughs) at nearly
// the same price and a close beyond the neckline between them. Composite
// strategies call it directly with partial maps.
class DoubleTopBottomStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "double_top_bottom"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "head_and_shoulders": three consecutive swing highs with the highest in
// the middle (or swing lows with the lowest) and a close beyond the
// neckline through the swings between them. No answer carries metadata.
class HeadAndShouldersStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "head_and_shoulders"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "wedge_triangle": least-squares lines through the swing highs and the
// swing lows; converging lines are a wedge (both sloping one way) or a
// triangle.
class WedgeTriangleStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "wedge_triangle"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "harmonic_pattern": five closes X, A, B, C, D whose leg ratios fit the
// Gartley, Butterfly, Bat or Crab windows.
class HarmonicPatternStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "harmonic_pattern"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
