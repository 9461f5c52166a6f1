#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

std::vector<double> rvi_symmetric_weight(std::span<const double> v) {
  std::vector<double> out;
  if (v.size() < 4) return out;
  out.reserve(v.size() - 3);
  for (std::size_t i = 0; i + 3 < v.size(); ++i) out.push_back((v[i] + 2.0 * v[i + 1] + 2.0 * v[i + 2] + v[i + 3]) / 6.0);
  return out;
}

std::vector<double> rvi_rolling_sum(std::span<const double> values, std::size_t n) {
  std::vector<double> out;
  if (n == 0 || n > values.size()) return out;
  out.reserve(values.size() - n + 1);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += values[i];
  out.push_back(sum);
  for (std::size_t i = n; i < values.size(); ++i) {
    sum += values[i];
    sum -= values[i - n];
    out.push_back(sum);
  }
  return out;
}

core::ParamMap RelativeVigorIndexStrategy::default_params() const { return {{"period", 10.0}}; }

Signal RelativeVigorIndexStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, "period", 10.0);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(period, 5);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  std::vector<double> numerator, denominator;
  numerator.reserve(n);
  denominator.reserve(n);
  for (const auto& c : candles) {
    numerator.push_back(c.close - c.open);
    const double range = c.high - c.low;
    denominator.push_back(std::fabs(range) > kEps ? range : kEps);
  }
  const auto nw = rvi_symmetric_weight(numerator);
  const auto dw = rvi_symmetric_weight(denominator);
  if (nw.size() < period || dw.size() < period) return Signal::invalid("Not enough data for symmetric WMA smoothing");
  const auto ns = rvi_rolling_sum(nw, period);
  const auto ds = rvi_rolling_sum(dw, period);
  if (ns.size() < 4 || ds.size() < 4) return Signal::invalid("Not enough data for RVI SMA computation");

  const std::size_t len = std::min(ns.size(), ds.size());
  std::vector<double> rvi;
  rvi.reserve(len);
  for (std::size_t j = 0; j < len; ++j) rvi.push_back(std::fabs(ds[j]) > kEps ? ns[j] / ds[j] : 0.0);
  if (rvi.size() < 4) return Signal::invalid("Not enough RVI values for signal line");
  const auto signal = rvi_symmetric_weight(rvi);
  if (signal.size() < 2) return Signal::invalid("Not enough signal line values");
  // Signal entry j belongs to RVI entry j + 3.
  const std::size_t last = signal.size() - 1 + 3;
  if (last >= rvi.size()) return Signal::invalid("RVI alignment out of bounds");

  const double r = rvi[last];
  const double r_prev = rvi[last - 1];
  const double g = signal.back();
  const double g_prev = signal[signal.size() - 2];
  TradeSignal t;
  if (r > g && r_prev <= g_prev) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("RVI {:.4} crossed above signal {:.4} (bullish vigor)", num(r), num(g)));
    t.confidence = 0.68;
  } else if (r < g && r_prev >= g_prev) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("RVI {:.4} crossed below signal {:.4} (bearish vigor)", num(r), num(g)));
    t.confidence = 0.68;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("RVI={:.4}, signal={:.4}, no crossover", num(r), num(g)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"rvi", number(r)},
                                            {"rvi_prev", number(r_prev)},
                                            {"signal", number(g)},
                                            {"signal_prev", number(g_prev)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
