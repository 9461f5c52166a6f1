#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/math.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

core::ParamMap TrueStrengthIndexStrategy::default_params() const {
  return {{"r_period", 25.0}, {"s_period", 13.0}, {"signal_period", 7.0}};
}

Signal TrueStrengthIndexStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t r_period = count_param(params, "r_period", 25.0);
  const std::size_t s_period = count_param(params, "s_period", 13.0);
  const std::size_t signal_period = count_param(params, "signal_period", 7.0);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(add_counts(add_counts(r_period, s_period), signal_period), 2);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  std::vector<double> change, magnitude;
  change.reserve(n - 1);
  magnitude.reserve(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    change.push_back(candles[k + 1].close - candles[k].close);
    magnitude.push_back(std::fabs(change.back()));
  }

  const auto e1 = core::math::ema(change, r_period);
  if (e1.size() < s_period) return Signal::invalid("Not enough data for first EMA of price change");
  const auto e2 = core::math::ema(e1, s_period);
  if (e2.empty()) return Signal::invalid("Not enough data for double-smoothed price change");
  const auto a1 = core::math::ema(magnitude, r_period);
  if (a1.size() < s_period) return Signal::invalid("Not enough data for first EMA of abs price change");
  const auto a2 = core::math::ema(a1, s_period);
  if (a2.empty()) return Signal::invalid("Not enough data for double-smoothed abs price change");

  const std::size_t len = std::min(e2.size(), a2.size());
  std::vector<double> tsi;
  tsi.reserve(len);
  for (std::size_t j = 0; j < len; ++j) tsi.push_back(std::fabs(a2[j]) > kEps ? e2[j] * 100.0 / a2[j] : 0.0);
  if (tsi.size() < add_counts(signal_period, 1)) return Signal::invalid("Not enough TSI values for signal line");
  const auto signal = core::math::ema(tsi, signal_period);
  if (signal.size() < 2) return Signal::invalid("Not enough signal line values for crossover detection");

  const double x = tsi.back();
  const double x_prev = tsi[tsi.size() - 2];
  const double g = signal.back();
  const double g_prev = signal[signal.size() - 2];
  const bool up = x > g && x_prev <= g_prev;
  const bool down = x < g && x_prev >= g_prev;
  TradeSignal t;
  if (x < 0.0 && up) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("TSI {:.2} crossed above signal {:.2} in negative territory (bullish)", num(x), num(g)));
    t.confidence = 0.72;
  } else if (down && x > 0.0) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("TSI {:.2} crossed below signal {:.2} in positive territory (bearish)", num(x), num(g)));
    t.confidence = 0.72;
  } else if (up) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("TSI {:.2} crossed above signal {:.2} (bullish crossover)", num(x), num(g)));
    t.confidence = 0.6;
  } else if (down) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("TSI {:.2} crossed below signal {:.2} (bearish crossover)", num(x), num(g)));
    t.confidence = 0.6;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("TSI={:.2}, signal={:.2}, no crossover", num(x), num(g)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"tsi", number(x)},
                                            {"tsi_prev", number(x_prev)},
                                            {"signal", number(g)},
                                            {"signal_prev", number(g_prev)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
