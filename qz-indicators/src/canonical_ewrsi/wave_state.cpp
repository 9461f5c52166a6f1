/*
 * Builds a price zigzag one bar at a time by following the extreme of the current leg. When price
 * moves back from that extreme by the threshold fraction, the extreme becomes a pivot, the leg
 * flips and the wave templates are matched; other bars return nothing.
 */
#include "qz_indicators/canonical_ewrsi/wave_state.hpp"

#include "qz_indicators/toolkit.hpp"

#include <algorithm>

namespace qz::indicators {

std::vector<WaveStateEvent> WaveState::on_bar(const core::Candle& candle) {
  const std::uint64_t n = bar_count_++;
  if (!started_) {
    // A flat first bar starts a rising leg.
    tracking_low_ = candle.close < candle.open;
    extreme_index_ = n;
    extreme_price_ = tracking_low_ ? candle.low : candle.high;
    started_ = true;
    return {};
  }
  if (tracking_low_) {
    if (candle.low < extreme_price_) {
      extreme_index_ = n;
      extreme_price_ = candle.low;
    }
    // The low was updated just above, so a wide bar can set a new low and confirm it with its own
    // high. With a low of 1.1000 and a threshold of 0.0006, a high of 1.1007 gives about 0.00064
    // and confirms.
    if ((candle.high - extreme_price_) / std::max(extreme_price_, kEps) < threshold_) return {};
    pivots_.push({extreme_index_, extreme_price_, true});
    tracking_low_ = false;
    extreme_index_ = n;
    extreme_price_ = candle.high;
  } else {
    if (candle.high > extreme_price_) {
      extreme_index_ = n;
      extreme_price_ = candle.high;
    }
    if ((extreme_price_ - candle.low) / extreme_price_ < threshold_) return {};
    pivots_.push({extreme_index_, extreme_price_, false});
    tracking_low_ = true;
    extreme_index_ = n;
    extreme_price_ = candle.low;
  }
  return match_wave_templates(pivots_);
}

}  // namespace qz::indicators
