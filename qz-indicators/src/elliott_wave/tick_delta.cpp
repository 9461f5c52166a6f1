/*
 * Estimates buying or selling pressure per candle from its body, range and tick volume, relative
 * to the volume's EMA. Entries stay aligned with the candles, and absorption_class reduces one
 * entry to a small code.
 */
#include "qz_indicators/elliott_wave/tick_delta.hpp"

#include "qz_indicators/toolkit.hpp"

#include "qz_core/math.hpp"

#include <algorithm>

namespace qz::indicators {

std::vector<std::optional<DeltaPoint>> tick_delta_entries(std::span<const core::Candle> candles, std::size_t period) {
  const std::size_t n = candles.size();
  const std::size_t p = std::max<std::size_t>(period, 2);
  std::vector<std::optional<DeltaPoint>> out(n);
  if (p - 1 >= n) return out;
  std::vector<double> vol(n);
  for (std::size_t i = 0; i < n; ++i) vol[i] = candles[i].tick_volume.value_or(0.0);
  const std::vector<double> avg = core::math::ema(vol, p);
  for (std::size_t k = 0; k < avg.size(); ++k) {
    // The first average belongs to candle p - 1, hence the shift; earlier entries stay empty.
    const std::size_t i = p - 1 + k;
    const double e = avg[k];
    const auto& v = candles[i].tick_volume;
    if (!(e > kEps) || !v || !(*v > 0.0) || !(*v >= 0.5 * e)) continue;
    const core::Candle& c = candles[i];
    const double range = std::max(c.high - c.low, 1e-9);
    const double pressure = (c.close - c.open) / range;
    // Open 100, close 101, low 100, high 102 give pressure 0.5. Volume 300 against an average of
    // 200 yields normalized 0.75, and 300 just reaches the absorption limit.
    DeltaPoint point{.normalized = pressure * *v / e, .raw_delta = pressure * *v, .ema_volume = e};
    if (*v >= 1.5 * e) point.absorption = pressure > 0.0 ? Absorption::Bullish : Absorption::Bearish;
    out[i] = point;
  }
  return out;
}

std::uint8_t absorption_class(const std::optional<DeltaPoint>& entry) {
  if (!entry) return 3;
  if (!entry->absorption) return 2;
  return *entry->absorption == Absorption::Bullish ? 1 : 0;
}

}  // namespace qz::indicators
