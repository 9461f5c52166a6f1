#pragma once

// What a cycle measures on its candles alone: the regime measures (ATR14
// among them) and the Hurst factor. Most cycles see the same closed bars as
// the one before (on M1 with a 15 s interval, three in four), so the figures
// are kept while the candles are the same bits and recomputed as soon as one
// bit of one candle differs. Owned by one bot; not thread-safe.

#include "qz_core/candle.hpp"
#include "qz_engine/registry.hpp"
#include "qz_engine/trading/regime.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <vector>

namespace qz::engine {

class CycleMeasures {
public:
  // Starts a cycle: keeps the figures if `candles` equal the last cycle's bit
  // for bit, else forgets them. Returns the cycle's candles, held here.
  const std::vector<core::Candle>& begin(std::vector<core::Candle> candles);

  // The figures of `candles`: kept ones when `candles` are the ones held
  // here, otherwise computed afresh and not kept.
  RegimeMeasures regime(std::span<const core::Candle> candles);
  double hurst_factor(const StrategyRegistry& registry, std::span<const core::Candle> candles);

private:
  bool held(std::span<const core::Candle> candles) const;

  std::vector<core::Candle> candles_{};
  std::optional<RegimeMeasures> regime_{};
  std::optional<double> hurst_factor_{};
};

// From the "regime" of a "hurst_exponent" signal's metadata: trending 1.15,
// mean-reverting 1.1, anything else 0.85; no metadata at all 1.0.
double hurst_factor(const std::optional<nlohmann::json>& metadata);

// True when every field of every candle has the same bits (so 0.0 and -0.0
// differ, and a NaN equals the same NaN).
bool same_bits(std::span<const core::Candle> a, std::span<const core::Candle> b);

}  // namespace qz::engine
