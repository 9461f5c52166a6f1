#pragma once

// Wave strategies and their swing and wave records.
// Sources in src/waves/<registry key>.cpp; the registration table includes this header.
// The canonical wave strategies live in src/canonical_ewrsi/ and
// src/canonical_rsi_wave/ with their state machines.

#include "qz_core/strategy.hpp"

namespace qz::indicators {

// "canonical_ewrsi": replays every bar through the price zigzag of
// WaveState, grades each wave setup it reports with Fibonacci-ratio and RSI
// windows and motion gates, and trades the newest fresh entry of the last
// four bars (by default only W3 fades).
class CanonicalEwrsiStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "canonical_ewrsi"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "canonical_rsi_wave": the same family on the RSI line (RsiWaveState), with
// ATR stops and reward-to-risk targets.
class CanonicalRsiWaveStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "canonical_rsi_wave"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
