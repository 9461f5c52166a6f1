#pragma once

// The canonical wave state machine on the RSI line: the zigzag threshold is
// in RSI points and the templates read RSI values.

#include "qz_indicators/canonical/wave_templates.hpp"

#include <cstdint>
#include <vector>

namespace qz::indicators {

// One input: the bar's position, its close and its RSI.
struct RsiWavePoint {
  std::uint64_t index = 0;
  double price = 0.0;
  double rsi = 0.0;
  bool operator==(const RsiWavePoint&) const = default;
};

using RsiWaveStateEvent = BasicWaveStateEvent<RsiWavePivot>;

class RsiWaveState {
public:
  explicit RsiWaveState(double threshold) : threshold_(threshold) {}

  std::vector<RsiWaveStateEvent> on_bar(const RsiWavePoint& point);

  const PivotRing<RsiWavePivot>& pivots() const { return pivots_; }

private:
  PivotRing<RsiWavePivot> pivots_{};
  double threshold_;
  RsiWavePoint extreme_{};
  bool tracking_low_ = false;
  bool started_ = false;
};

}  // namespace qz::indicators
