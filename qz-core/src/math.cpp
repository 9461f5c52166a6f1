/*
 * Computes true range and moving averages over price series held in memory. The four averages
 * share one window rule: the first output belongs to input n - 1, there are size - n + 1 outputs,
 * and the result is empty when n is 0 or exceeds the input.
 */
#include "qz_core/math.hpp"

#include <cmath>

namespace qz::core::math {
namespace {

// Mean of the first n values, summed in index order.
double seed(std::span<const double> values, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += values[i];
  return sum / static_cast<double>(n);
}

// Keeps the unsigned size - n from wrapping and seed from dividing by zero.
bool no_window(std::span<const double> values, std::size_t n) { return n == 0 || n > values.size(); }

}  // namespace

// Gives one value per candle; the first has no previous close, so it is just high minus low. With
// high 12, low 10 and previous close 7, the distances are 2, 5 and 3, so the result is 5.
std::vector<double> true_range(std::span<const Candle> candles) {
  std::vector<double> out;
  if (candles.empty()) return out;
  out.reserve(candles.size());
  out.push_back(candles[0].high - candles[0].low);
  for (std::size_t i = 1; i < candles.size(); ++i) {
    const Candle& c = candles[i];
    const double prev_close = candles[i - 1].close;
    // fmax drops a NaN operand in favour of the other one.
    double tr = std::fmax(c.high - c.low, std::fabs(c.high - prev_close));
    tr = std::fmax(tr, std::fabs(c.low - prev_close));
    out.push_back(tr);
  }
  return out;
}

// Each new value gets weight 1/n. With n = 4, a state of 8 and a new value of 12 give 8 - 2 + 3 =
// 9. A NaN stays in the state for all later outputs.
std::vector<double> wilder_smooth(std::span<const double> values, std::size_t n) {
  std::vector<double> out;
  if (no_window(values, n)) return out;
  out.reserve(values.size() - n + 1);
  const double nf = static_cast<double>(n);
  double s = seed(values, n);
  out.push_back(s);
  for (std::size_t i = n; i < values.size(); ++i) {
    s = s - s / nf + values[i] / nf;
    out.push_back(s);
  }
  return out;
}

std::vector<double> ema(std::span<const double> values, std::size_t n) {
  std::vector<double> out;
  if (no_window(values, n)) return out;
  out.reserve(values.size() - n + 1);
  // n = 3 gives alpha 0.5, so each step moves halfway to the new value.
  const double alpha = 2.0 / (static_cast<double>(n) + 1.0);
  double e = seed(values, n);
  out.push_back(e);
  for (std::size_t i = n; i < values.size(); ++i) {
    e = e + alpha * (values[i] - e);
    out.push_back(e);
  }
  return out;
}

std::vector<double> sma(std::span<const double> values, std::size_t n) {
  std::vector<double> out;
  if (no_window(values, n)) return out;
  out.reserve(values.size() - n + 1);
  const double nf = static_cast<double>(n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += values[i];
  out.push_back(sum / nf);
  for (std::size_t i = n; i < values.size(); ++i) {
    // Slides the sum rather than adding up each window: for 1, 2, 3, 4 and n = 3 it goes from 6 to
    // 6 + 4 - 1 = 9, and the mean from 2 to 3.
    sum += values[i];
    sum -= values[i - n];
    out.push_back(sum / nf);
  }
  return out;
}

// The newest value weighs n and the oldest 1. For 1, 2, 3 the sum is 14 and the weights total 6.
// Each window is summed afresh, so a NaN affects only windows that contain it.
std::vector<double> wma(std::span<const double> values, std::size_t n) {
  std::vector<double> out;
  if (no_window(values, n)) return out;
  out.reserve(values.size() - n + 1);
  const double nf = static_cast<double>(n);
  const double weight_sum = (nf + nf * nf) * 0.5;
  for (std::size_t end = n; end <= values.size(); ++end) {
    const std::size_t start = end - n;
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) sum += values[start + j] * static_cast<double>(j + 1);
    out.push_back(sum / weight_sum);
  }
  return out;
}

}  // namespace qz::core::math
