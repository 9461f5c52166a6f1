#include "qz_indicators/waves/zigzag_pivots.hpp"

#include <algorithm>

namespace qz::indicators {

std::vector<ZigzagPivot> zigzag_pivots(std::span<const core::Candle> candles, std::size_t n, double threshold) {
  n = std::min(n, candles.size());
  std::vector<ZigzagPivot> pivots;
  if (n < 2) return pivots;

  // A first bar that closes down starts by looking for the low of the leg.
  bool tracking_low = candles[0].close <= candles[0].open;
  ZigzagPivot low{0, candles[0].low, false};
  ZigzagPivot high{0, candles[0].high, true};
  for (std::size_t i = 1; i < n; ++i) {
    const core::Candle& c = candles[i];
    if (tracking_low) {
      if (c.low < low.price) low = {i, c.low, false};
      // A ratio that is not a number fails the comparison: no reversal.
      if ((c.high - low.price) / low.price >= threshold) {
        pivots.push_back(low);
        tracking_low = false;
        high = {i, c.high, true};
      }
    } else {
      if (c.high > high.price) high = {i, c.high, true};
      if ((high.price - c.low) / high.price >= threshold) {
        pivots.push_back(high);
        tracking_low = true;
        low = {i, c.low, false};
      }
    }
  }
  pivots.push_back(tracking_low ? low : high);
  return pivots;
}

}  // namespace qz::indicators
