/*
 * Turns double-valued parameters into counts and flags, does count arithmetic that saturates, and
 * builds the signals the strategies return. A strategy reads its settings, derives a minimum
 * candle count from them, and only past that check calls trade, whose result valid then wraps.
 * Non-finite numbers are kept out of the stop, the target and the JSON values made by number.
 */
#include "qz_indicators/toolkit.hpp"

#include <cmath>
#include <limits>

namespace qz::indicators {

double param(const ParamMap& params, std::string_view key, double fallback) {
  // ParamMap has no heterogeneous lookup; keys are short.
  auto it = params.find(std::string(key));
  return it == params.end() ? fallback : it->second;
}

std::size_t to_count(double value) {
  if (!(value > 0.0)) return 0;  // negative, zero and NaN
  constexpr double limit = static_cast<double>(std::numeric_limits<std::size_t>::max());
  // Where size_t has 64 bits the limit rounds up to 2^64 as a double, so a value equal to it is
  // already out of range and would make the cast below undefined.
  if (value >= limit) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(value);  // truncates toward zero
}

std::size_t count_param(const ParamMap& params, std::string_view key, double fallback) {
  return to_count(param(params, key, fallback));
}

bool flag_param(const ParamMap& params, std::string_view key, double fallback) {
  return param(params, key, fallback) > 0.5;
}

std::size_t add_counts(std::size_t a, std::size_t b) {
  std::size_t sum = 0;
  // Saturating keeps a huge period huge; a wrapped sum would be small and let a length check pass.
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::size_t>::max();
  return sum;
}

std::size_t mul_counts(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::size_t>::max();
  return product;
}

TradeSignal trade(SignalAction action, std::span<const Candle> candles, std::string reason) {
  // back() needs at least one candle, so the length check has to come first.
  return TradeSignal{.action = action, .price = candles.back().close, .reason = std::move(reason)};
}

Signal valid(TradeSignal trade, std::optional<nlohmann::json> metadata) {
  if (trade.stop_loss && !std::isfinite(*trade.stop_loss)) trade.stop_loss.reset();
  if (trade.take_profit && !std::isfinite(*trade.take_profit)) trade.take_profit.reset();
  return Signal{.signal = std::move(trade), .error = std::nullopt, .metadata = std::move(metadata), .valid = true};
}

double candle_volume(const Candle& candle) {
  if (candle.tick_volume) return *candle.tick_volume;
  if (candle.volume) return *candle.volume;
  return 1.0;
}

nlohmann::json number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

double rsi_from_averages(double gain, double loss) {
  if (loss == 0.0) return 100.0;
  // A gain of 2 and a loss of 1 give 100 - 100 / 3, about 66.7.
  return 100.0 - 100.0 / (gain / loss + 1.0);
}

}  // namespace qz::indicators
