#include "patterns/swing_points.hpp"

#include <cmath>
#include <deque>

namespace qz::indicators::patterns {

namespace {

// The extreme of a sliding window of 2s + 1 values by a monotonic deque of
// indices, with a count of the not-a-number values in the window: the deque
// cannot hold them (they compare with nothing), yet any one of them fails
// the swing test of every candle whose window holds it.
template <class Price, class Beats>
std::vector<SwingPoint> swings(std::span<const core::Candle> window, std::size_t s, Price price, Beats beats) {
  std::vector<SwingPoint> out;
  const std::size_t width = 2 * s + 1;  // s < size / 2, so this cannot wrap
  std::deque<std::size_t> best;        // front: the extreme of the window
  std::size_t nans = 0;
  for (std::size_t j = 0; j < window.size(); ++j) {
    const double v = price(window[j]);
    if (std::isnan(v)) {
      ++nans;
    } else {
      while (!best.empty() && !beats(price(window[best.back()]), v)) best.pop_back();
      best.push_back(j);
    }
    if (j + 1 > width && std::isnan(price(window[j - width]))) --nans;
    while (!best.empty() && best.front() + width <= j) best.pop_front();
    if (j + 1 < width) continue;
    const std::size_t k = j - s;
    // Holding the window's extreme means no neighbour beats the candle.
    if (nans == 0 && price(window[k]) == price(window[best.front()])) out.push_back({k, price(window[k])});
  }
  return out;
}

}  // namespace

SwingPoints window_swing_points(std::span<const core::Candle> window, std::size_t s) {
  const std::size_t size = window.size();
  SwingPoints out;
  if (s >= size || s >= size - s) return out;
  if (s == 0) {
    // No neighbour to compare with: every candle is both, whatever its prices.
    for (std::size_t k = 0; k < size; ++k) {
      out.highs.push_back({k, window[k].high});
      out.lows.push_back({k, window[k].low});
    }
    return out;
  }
  const auto high = [](const core::Candle& c) { return c.high; };
  const auto low = [](const core::Candle& c) { return c.low; };
  // A kept value that does not beat the newcomer can never be a window's extreme again.
  out.highs = swings(window, s, high, [](double kept, double v) { return kept > v; });
  out.lows = swings(window, s, low, [](double kept, double v) { return kept < v; });
  return out;
}

}  // namespace qz::indicators::patterns
