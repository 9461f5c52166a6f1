/*
 * Supplies the six wave prices, the direction and the current wave of a higher timeframe count. A
 * complete set of values in the parameter map takes priority; otherwise the candles are resampled
 * and an impulse is counted on the result. Callers get nothing when the feature is switched off or
 * when neither source yields a count.
 */
#include "qz_indicators/elliott_wave/htf_zones.hpp"

#include "qz_indicators/elliott_wave/impulse_counter.hpp"
#include "qz_indicators/resample.hpp"

#include <fmt/format.h>

#include <cmath>

namespace qz::indicators {

namespace {

std::optional<double> lookup(const core::ParamMap& params, const std::string& key) {
  const auto it = params.find(key);
  return it == params.end() ? std::nullopt : std::optional<double>(it->second);
}

// All or nothing: one missing key discards the whole set, so supplied prices are never mixed with
// counted ones.
std::optional<HtfZones> zones_from_map(const core::ParamMap& params) {
  HtfZones zones;
  for (std::size_t i = 0; i < zones.prices.size(); ++i) {
    const auto price = lookup(params, fmt::format("htf_w{}_price", i));
    if (!price) return std::nullopt;
    zones.prices[i] = *price;
  }
  const auto direction = lookup(params, "htf_direction");
  if (!direction) return std::nullopt;
  const auto wave = lookup(params, "htf_current_wave");
  if (!wave) return std::nullopt;
  // Compared as doubles: a NaN reads as Bearish and WX without a cast.
  zones.direction = std::trunc(*direction) != 0.0 ? WaveDirection::Bearish : WaveDirection::Bullish;
  const double w = std::trunc(*wave);
  // The range test comes before the cast because converting a double that does not fit an int is
  // undefined. An input of 3.9 becomes 3 and reads as W3, while 9 or -1 reads as WX.
  zones.current_wave = w >= 0.0 && w <= 8.0 ? static_cast<ElliottLabel>(static_cast<int>(w)) : ElliottLabel::WX;
  return zones;
}

std::optional<HtfZones> zones_from_candles(std::span<const core::Candle> candles) {
  const auto hourly = resample_candles(candles, 60);
  // At least 30 resampled bars are needed before a count is tried.
  if (hourly.size() < 30) return std::nullopt;
  const auto count = count_impulse(hourly, hourly.size(), 30, 0.005);
  if (!count || !count->impulse) return std::nullopt;
  HtfZones zones{.current_wave = count->current_wave, .direction = count->impulse->direction};
  for (std::size_t i = 0; i < zones.prices.size(); ++i) zones.prices[i] = count->impulse->points[i].price;
  return zones;
}

}  // namespace

std::optional<HtfZones> htf_zones(std::span<const core::Candle> candles, const core::ParamMap& params) {
  const auto use = lookup(params, "s20_use_htf_zones");
  // A missing switch counts as on. The negated comparison makes a NaN count as off.
  if (!(use.value_or(1.0) > 0.5)) return std::nullopt;
  if (auto zones = zones_from_map(params)) return zones;
  return zones_from_candles(candles);
}

}  // namespace qz::indicators
