/*
 * Running indicators that take one number at a time, so a series can be followed without
 * recomputing its window. The averages return false until n_ values have come in, and value_ is
 * meaningful only once push has returned true. WilderRsiStream feeds each price change into two
 * Wilder averages, one for gains and one for losses, and combines them when both are ready.
 */
#include "qz_indicators/series.hpp"

#include "qz_indicators/toolkit.hpp"

#include <cmath>
#include <limits>

namespace qz::indicators {

EmaStream::EmaStream(std::size_t n) : n_(n), alpha_(2.0 / (static_cast<double>(n) + 1.0)) {}

bool EmaStream::push(double x) {
  if (n_ == 0) return false;
  if (seen_ < n_) {
    sum_ += x;
    if (++seen_ < n_) return false;
    value_ = sum_ / static_cast<double>(n_);
  } else {
    value_ = value_ + alpha_ * (x - value_);
  }
  ++count_;
  return true;
}

bool SmaStream::push(double x) {
  if (n_ == 0) return false;
  if (window_.size() < n_) {
    window_.push_back(x);
    sum_ += x;
    if (window_.size() < n_) return false;
  } else {
    // Once the window is full, next_ points at its oldest value, which must leave the sum before
    // it is overwritten.
    sum_ += x;
    sum_ -= window_[next_];
    window_[next_] = x;
    next_ = next_ + 1 == n_ ? 0 : next_ + 1;
  }
  value_ = sum_ / static_cast<double>(n_);
  ++count_;
  return true;
}

bool WilderStream::push(double x) {
  if (n_ == 0) return false;
  const auto nf = static_cast<double>(n_);
  if (seen_ < n_) {
    sum_ += x;
    if (++seen_ < n_) return false;
    value_ = sum_ / nf;
  } else {
    value_ = value_ - value_ / nf + x / nf;
  }
  ++count_;
  return true;
}

RollingExtreme::RollingExtreme(Kind kind, std::size_t window)
    : kind_(kind),
      window_(window),
      empty_(kind == Kind::Max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity()),
      prefix_(empty_) {}

// `a` is never NaN (it starts infinite and only takes numbers), so a NaN `b`
// loses every comparison and is skipped.
double RollingExtreme::pick(double a, double b) const {
  if (kind_ == Kind::Max) return b > a ? b : a;
  return b < a ? b : a;
}

// Costs constant time per push on average. For a maximum over 3 values, the block 5, 1, 2 leaves
// the suffixes 5, 2, 2; pushing 4 then compares suffix 1, which is 2, with the prefix 4 and gives
// 4, the maximum of 1, 2, 4.
double RollingExtreme::push(double x) {
  if (window_ == 0) return empty_;
  const std::size_t j = block_.size();  // position of x in its block
  block_.push_back(x);
  prefix_ = pick(prefix_, x);
  // The window reaches back into the previous block from position j + 1 on.
  const double out = j + 1 < prev_suffix_.size() ? pick(prev_suffix_[j + 1], prefix_) : prefix_;
  if (block_.size() == window_) {
    prev_suffix_.resize(block_.size());
    double run = empty_;
    for (std::size_t k = block_.size(); k-- > 0;) prev_suffix_[k] = run = pick(run, block_[k]);
    block_.clear();
    prefix_ = empty_;
  }
  return out;
}

void Recent::push(double x) {
  if (ring_.size() < size_) {
    ring_.push_back(x);
  } else {
    ring_[next_] = x;
  }
  next_ = next_ + 1 == size_ ? 0 : next_ + 1;
  ++count_;
}

// Until the ring is full, k must also be below the number of values pushed.
double Recent::back(std::size_t k) const {
  // The newest sits just before next_; k is below the size.
  const std::size_t newest = next_ == 0 ? size_ - 1 : next_ - 1;
  return ring_[newest >= k ? newest - k : newest + size_ - k];
}

bool WilderRsiStream::push(double change) {
  const bool gain_ready = gain_.push(change > 0.0 ? change : 0.0);
  const bool loss_ready = loss_.push(change > 0.0 ? 0.0 : -change);
  if (!gain_ready || !loss_ready) return false;
  const double avg_gain = gain_.value();
  const double avg_loss = loss_.value();
  // Without losses the ratio has no divisor, so the result is 100, on a flat series too.
  value_ = avg_loss < kEps ? 100.0 : 100.0 - 100.0 / (avg_gain / avg_loss + 1.0);
  return true;
}

}  // namespace qz::indicators
