#include "qz_indicators/series.hpp"

#include "qz_core/math.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>
#include <functional>
#include <limits>

namespace qz::indicators {

std::vector<double> closes(std::span<const core::Candle> candles) {
  std::vector<double> out;
  out.reserve(candles.size());
  for (const auto& c : candles) out.push_back(c.close);
  return out;
}

namespace {

// `keeps(a, b)`: a stays in front of a newer b (a is at least as extreme).
template <class Keeps>
std::vector<double> rolling_extreme(std::span<const double> values, std::size_t window, double empty, Keeps keeps) {
  std::vector<double> out(values.size(), empty);
  if (window == 0) return out;
  // Indices whose values can still be the extreme of a later window, oldest
  // first; held in a vector with a moving front since indices only grow.
  std::vector<std::size_t> queue;
  queue.reserve(values.size());
  std::size_t front = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isnan(values[i])) {
      while (queue.size() > front && !keeps(values[queue.back()], values[i])) queue.pop_back();
      queue.push_back(i);
    }
    while (queue.size() > front && i - queue[front] >= window) ++front;
    if (queue.size() > front) out[i] = values[queue[front]];
  }
  return out;
}

}  // namespace

std::vector<double> rolling_max(std::span<const double> values, std::size_t window) {
  return rolling_extreme(values, window, -std::numeric_limits<double>::infinity(), std::greater<>{});
}

std::vector<double> rolling_min(std::span<const double> values, std::size_t window) {
  return rolling_extreme(values, window, std::numeric_limits<double>::infinity(), std::less<>{});
}

std::vector<double> difference_by_candle(std::span<const double> a, std::span<const double> b) {
  const std::size_t len = std::min(a.size(), b.size());
  const auto a_tail = a.subspan(a.size() - len);
  const auto b_tail = b.subspan(b.size() - len);
  std::vector<double> out;
  out.reserve(len);
  for (std::size_t j = 0; j < len; ++j) out.push_back(a_tail[j] - b_tail[j]);
  return out;
}

std::vector<double> wilder_rsi(std::span<const core::Candle> candles, std::size_t period) {
  std::vector<double> gains, losses;
  for (std::size_t k = 0; k + 1 < candles.size(); ++k) {
    const double d = candles[k + 1].close - candles[k].close;
    gains.push_back(d > 0.0 ? d : 0.0);
    losses.push_back(d > 0.0 ? 0.0 : -d);
  }
  const auto avg_gain = core::math::wilder_smooth(gains, period);
  const auto avg_loss = core::math::wilder_smooth(losses, period);
  const std::size_t len = std::min(avg_gain.size(), avg_loss.size());
  std::vector<double> out;
  out.reserve(len);
  for (std::size_t j = 0; j < len; ++j) {
    out.push_back(avg_loss[j] < kEps ? 100.0 : 100.0 - 100.0 / (avg_gain[j] / avg_loss[j] + 1.0));
  }
  return out;
}

}  // namespace qz::indicators
