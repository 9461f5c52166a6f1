#pragma once

// Swing highs and lows of a window of candles, shared by the head-and-
// shoulders and wedge/triangle strategies.
//
// Index k (s <= k < size - s) is a swing high when its high is at least the
// high of each of the s candles either side, a swing low when its low is at
// most each of their lows; equal neighbours do not disqualify and a candle
// can be both. A not-a-number price among them fails the comparison, as it
// would one by one. With s = 0 every candle is both. The last s candles of
// the window are never swing points.

#include "qz_core/candle.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace qz::indicators::patterns {

// Whether candle j - s is a swing high (low), fed candle j after candle j:
// candle k is one when it holds the extreme of the 2s + 1 candles around it
// and none of them has a not-a-number price (which would fail its
// comparison). The extreme comes from blocks of 2s + 1 candles (van Herk /
// Gil-Werman): a window is the tail of one block and the head of the next,
// so each answer is the larger of the previous block's suffix extreme and
// the running extreme of the current block. A block's suffix extremes are
// kept as the steps where they change, few on market data, so memory stays
// small for any s; the prices themselves are read from the candles.
// Constant time a candle on average, and no branch on each price's value:
// on market data such branches are coin tosses that cost more than the
// comparisons.
class SwingTest {
public:
  enum class Kind { High, Low };
  SwingTest(std::span<const core::Candle> window, std::size_t s, Kind kind);

  // Feeds candle j (0, 1, 2, ... in turn); from j = 2s on, answers for j - s.
  bool push(std::size_t j);

private:
  struct Step {
    std::size_t position;  // in the block
    double extreme;        // of the block from here to its end
  };

  double price(std::size_t i) const { return kind_ == Kind::High ? window_[i].high : window_[i].low; }
  // Whether `b` beats `a`; a not-a-number `b` never does.
  bool beats(double b, double a) const { return kind_ == Kind::High ? b > a : b < a; }

  std::span<const core::Candle> window_;
  std::size_t s_;
  std::size_t width_;
  Kind kind_;
  double empty_;                // the extreme of no prices: -inf (+inf)
  std::vector<Step> steps_;     // the previous block's, from its end backwards
  std::size_t live_ = 0;        // steps_[0 .. live_) still cover the window
  std::size_t position_ = 0;    // of candle j in its block
  double running_;              // extreme of the current block up to candle j
  std::size_t nans_ = 0;        // not-a-number prices among the last 2s + 1 candles
};

// Calls visit(k, high, low) for every swing point, oldest first, with what
// candle k is: a swing high, a swing low or both. Nothing is kept, so a
// window of any length costs no more memory than the deques.
template <class Visit>
void scan_swing_points(std::span<const core::Candle> window, std::size_t s, Visit&& visit) {
  const std::size_t size = window.size();
  if (s >= size || s >= size - s) return;
  if (s == 0) {
    // No neighbour to compare with: every candle is both, whatever its prices.
    for (std::size_t k = 0; k < size; ++k) visit(k, true, true);
    return;
  }
  SwingTest highs(window, s, SwingTest::Kind::High);
  SwingTest lows(window, s, SwingTest::Kind::Low);
  for (std::size_t j = 0; j < size; ++j) {
    const bool high = highs.push(j);
    const bool low = lows.push(j);
    if (high || low) visit(j - s, high, low);
  }
}

}  // namespace qz::indicators::patterns
