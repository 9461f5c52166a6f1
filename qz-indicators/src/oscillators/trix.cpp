#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/math.hpp"

#include <cmath>

namespace qz::indicators {

core::ParamMap TrixStrategy::default_params() const { return {{"period", 15.0}, {"signal_period", 9.0}}; }

Signal TrixStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, "period", 15.0);
  const std::size_t signal_period = count_param(params, "signal_period", 9.0);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(mul_counts(3, period), signal_period);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  const auto e1 = core::math::ema(closes(candles), period);
  if (e1.size() < period) return Signal::invalid("Not enough data for EMA1");
  const auto e2 = core::math::ema(e1, period);
  if (e2.size() < period) return Signal::invalid("Not enough data for EMA2");
  const auto e3 = core::math::ema(e2, period);
  if (e3.size() < 2) return Signal::invalid("Not enough data for EMA3");

  std::vector<double> trix;
  trix.reserve(e3.size() - 1);
  for (std::size_t i = 0; i + 1 < e3.size(); ++i) {
    trix.push_back(std::fabs(e3[i]) > kEps ? (e3[i + 1] - e3[i]) / e3[i] * 100.0 : 0.0);
  }
  if (trix.size() < signal_period) return Signal::invalid("Not enough TRIX values for signal line");
  const auto signal = core::math::ema(trix, signal_period);
  if (signal.size() < 2) return Signal::invalid("Not enough signal line values");

  const double x = trix.back();
  const double x_prev = trix[trix.size() - 2];
  const double g = signal.back();
  const double g_prev = signal[signal.size() - 2];
  TradeSignal t;
  if (x > g && x_prev <= g_prev) {
    t = trade(SignalAction::Buy, candles, fmt::format("TRIX {:.4} crossed above signal {:.4}", num(x), num(g)));
    t.confidence = 0.7;
  } else if (x < g && x_prev >= g_prev) {
    t = trade(SignalAction::Sell, candles, fmt::format("TRIX {:.4} crossed below signal {:.4}", num(x), num(g)));
    t.confidence = 0.7;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("TRIX={:.4}, signal={:.4}, no crossover", num(x), num(g)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"trix", number(x)},
                                            {"signal", number(g)},
                                            {"trix_prev", number(x_prev)},
                                            {"signal_prev", number(g_prev)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
