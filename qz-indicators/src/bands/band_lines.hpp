#pragma once

// The envelopes the band strategies share.

#include "qz_core/candle.hpp"
#include "window_stats.hpp"

#include <cstddef>
#include <span>

namespace qz::indicators::bands {

struct BollingerLines {
  double middle, sd, upper, lower;
};

// The moving average of the closes (math::sma's last value; period >= 1, at
// least that many candles) plus and minus `multiplier` population deviations
// of the last `period` closes.
inline BollingerLines bollinger(std::span<const core::Candle> candles, std::size_t period, double multiplier) {
  const std::vector<double> window = window_stats::closes(candles.last(period));
  const double middle = window_stats::sma_last_close(candles, period);
  const double sd = window_stats::population_sd(window, window_stats::mean(window));
  return {middle, sd, middle + multiplier * sd, middle - multiplier * sd};
}

// Band width in percent of the middle line; 0 when the middle is 0.
inline double bandwidth(const BollingerLines& b) { return b.middle == 0.0 ? 0.0 : (b.upper - b.lower) / b.middle * 100.0; }

}  // namespace qz::indicators::bands
