/*
 * Builds a zigzag on the RSI line: the current leg's extreme becomes a pivot once RSI moves back
 * from it by the threshold in points, and only then are the wave templates matched.
 */
#include "qz_indicators/canonical_rsi_wave/rsi_wave_state.hpp"

namespace qz::indicators {

std::vector<RsiWaveStateEvent> RsiWaveState::on_bar(const RsiWavePoint& point) {
  const double v = point.rsi;
  if (!started_) {
    // The RSI line always starts on a rising leg.
    tracking_low_ = false;
    extreme_ = point;
    started_ = true;
    return {};
  }
  if (tracking_low_) {
    if (v < extreme_.rsi) extreme_ = point;
    if (v - extreme_.rsi < threshold_) return {};
    pivots_.push({extreme_.index, extreme_.rsi, extreme_.price, true});
    tracking_low_ = false;
  } else {
    if (v > extreme_.rsi) extreme_ = point;
    if (extreme_.rsi - v < threshold_) return {};
    pivots_.push({extreme_.index, extreme_.rsi, extreme_.price, false});
    tracking_low_ = true;
  }
  // Both branches start the new leg at the confirming point, not at the pivot just stored.
  extreme_ = point;
  return match_wave_templates(pivots_);
}

}  // namespace qz::indicators
