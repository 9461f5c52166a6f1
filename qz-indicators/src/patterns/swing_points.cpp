#include "patterns/swing_points.hpp"

#include <cmath>
#include <limits>

namespace qz::indicators::patterns {

SwingTest::SwingTest(std::span<const core::Candle> window, std::size_t s, Kind kind)
    : window_(window),
      s_(s),
      width_(2 * s + 1),
      kind_(kind),
      empty_(kind == Kind::High ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity()),
      running_(empty_) {}

bool SwingTest::push(std::size_t j) {
  const double v = price(j);
  running_ = beats(v, running_) ? v : running_;
  nans_ += std::isnan(v);
  if (j >= width_) nans_ -= std::isnan(price(j - width_));

  double extreme = running_;
  if (position_ + 1 == width_) {
    // The window is this block. Its suffix extremes serve the next one.
    const std::size_t start = j + 1 - width_;
    steps_.clear();
    double run = empty_;
    for (std::size_t p = width_; p-- > 0;) {
      const double x = price(start + p);
      if (beats(x, run)) {
        run = x;
        steps_.push_back({p, run});
      }
    }
    live_ = steps_.size();
    position_ = 0;
    running_ = empty_;
  } else {
    // The window starts in the previous block at position_ + 1.
    ++position_;
    while (live_ > 0 && steps_[live_ - 1].position < position_) --live_;
    const double tail = live_ > 0 ? steps_[live_ - 1].extreme : empty_;
    extreme = beats(tail, extreme) ? tail : extreme;
  }
  if (j + 1 < width_) return false;
  // Holding the window's extreme means no neighbour beats candle k.
  return nans_ == 0 && price(j - s_) == extreme;
}

}  // namespace qz::indicators::patterns
