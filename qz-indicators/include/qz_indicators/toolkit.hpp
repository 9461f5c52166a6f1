#pragma once

// What every strategy shares: reading its parameters, the minimum-candle
// check, the shape of a valid result and the RSI series. A strategy file
// reads like this:
//
//   const std::size_t period = count_param(params, "period", 14);
//   const std::size_t minimum = add_counts(period, 2);
//   if (candles.size() < minimum)
//     return invalid("RSI requires at least {} candles, got {}", minimum, candles.size());
//   ...
//   return valid(trade(SignalAction::Buy, candles, fmt::format("RSI {:.2} ...", num(rsi))),
//                nlohmann::json{{"rsi", number(rsi)}, {"period", period}});
//
// Numbers inside reasons go through core::num (qz_core/num_format.hpp).

#include "qz_core/candle.hpp"
#include "qz_core/num_format.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/strategy.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::indicators {

using core::Candle;
using core::num;
using core::ParamMap;
using core::Signal;
using core::SignalAction;
using core::TradeSignal;

// 2^-52, the near-zero bound of every "is it zero" test.
inline constexpr double kEps = 2.220446049250313e-16;

// The map's value for the key, else the strategy's own fallback.
double param(const ParamMap& params, std::string_view key, double fallback);

// A number used as a count: truncated toward zero; negative or not-a-number
// gives 0; beyond the largest count it saturates.
std::size_t to_count(double value);
std::size_t count_param(const ParamMap& params, std::string_view key, double fallback);

// A switch is on above 0.5.
bool flag_param(const ParamMap& params, std::string_view key, double fallback);

// Minimums are computed from counts that callers control, so they saturate
// instead of wrapping: a huge period asks for more candles than any list has.
std::size_t add_counts(std::size_t a, std::size_t b);
std::size_t mul_counts(std::size_t a, std::size_t b);

// The invalid result with its message formatted from the template.
template <class... Args>
Signal invalid(fmt::format_string<Args...> message, Args&&... args) {
  return Signal::invalid(fmt::format(message, std::forward<Args>(args)...));
}

// A trade part priced at the newest close (the list must not be empty).
TradeSignal trade(SignalAction action, std::span<const Candle> candles, std::string reason);

// The valid result around a trade part. A stop loss or take profit that is
// not finite is dropped: an order must never carry one.
Signal valid(TradeSignal trade, std::optional<nlohmann::json> metadata);

// The volume a strategy weighs a candle by: its tick volume when present,
// else its volume when present, else 1.
double candle_volume(const Candle& candle);

// A metadata number: null when not finite.
nlohmann::json number(double value);

// The Wilder RSI of every candle's close: one entry per candle, absent
// during the warm-up (entries 0 .. period - 1) and for all of them when the
// period is 0 or not below the candle count. Lives with the "rsi" strategy.
std::vector<std::optional<double>> rsi_series(std::span<const Candle> candles, std::size_t period);

// RSI from average gain and loss: 100 when the loss is exactly 0.
double rsi_from_averages(double gain, double loss);

}  // namespace qz::indicators
