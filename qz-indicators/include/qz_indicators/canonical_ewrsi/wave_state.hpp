#pragma once

// The canonical wave state machine on prices: a zigzag that keeps its
// newest twelve swing points and, whenever it confirms one, tests them
// against the wave templates (canonical/wave_templates.hpp).

#include "qz_core/candle.hpp"
#include "qz_indicators/canonical/wave_templates.hpp"

#include <cstdint>
#include <vector>

namespace qz::indicators {

using WaveStateEvent = BasicWaveStateEvent<CanonicalPivot>;

class WaveState {
public:
  // threshold: the relative reversal that confirms a swing (0.0006 = 0.06 %).
  explicit WaveState(double threshold) : threshold_(threshold) {}

  std::vector<WaveStateEvent> on_bar(const core::Candle& candle);

  const PivotRing<CanonicalPivot>& pivots() const { return pivots_; }

private:
  PivotRing<CanonicalPivot> pivots_{};
  double threshold_;
  std::uint64_t extreme_index_ = 0;
  double extreme_price_ = 0.0;
  std::uint64_t bar_count_ = 0;
  bool tracking_low_ = false;
  bool started_ = false;
};

}  // namespace qz::indicators
