#pragma once

// Statistical regime and mean-reversion strategies. Sources in
// src/statistics/<registry key>.cpp.

#include "qz_core/strategy.hpp"

#include <cstddef>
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

// Lag autocorrelation of the values about their mean, within [-1, 1]. Absent
// when lag + 5 exceeds the count or the values have no spread.
std::optional<double> autocorrelation(std::span<const double> values, std::size_t lag);

// "regime_detection_hmm": volatile, trending or ranging by the last ATR against its mean
// and the efficiency of the recent path.
class RegimeDetectionHmmStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "regime_detection_hmm"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "serial_autocorrelation": momentum, efficient or mean-reverting by the lag-1
// autocorrelation of the last window log returns.
class SerialAutocorrelationStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "serial_autocorrelation"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "mean_reversion": z-score of the last close against the moving average.
class MeanReversionStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "mean_reversion"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "z_score_mean_reversion": the same z-score with its own texts, confidence and level.
class ZScoreMeanReversionStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "z_score_mean_reversion"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "cointegration_pairs": z-score of the last spread of the closes against their own
// moving average, within the recent spreads.
class CointegrationPairsStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "cointegration_pairs"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "ou_half_life": Ornstein-Uhlenbeck half-life of the spread from an AR(1) fit,
// traded when the spread is large in ATRs.
class OuHalfLifeStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "ou_half_life"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
