#pragma once

// Series steps that several strategies share beyond core::math. The
// strategies follow every candle from the first (their averages carry the
// whole history) but keep only what a window needs: the streaming forms below
// give core::math's values with the same arithmetic, one input at a time, so
// a call costs time linear in the candles and memory bounded by its periods.

#include <cstddef>
#include <vector>

namespace qz::indicators {

// core::math::ema fed one value at a time: seeded with the mean of the first
// n values, then previous + 2 / (n + 1) x (value - previous).
class EmaStream {
public:
  explicit EmaStream(std::size_t n);
  // True when the value fed produced an average (from the n-th value on).
  bool push(double x);
  double value() const { return value_; }
  // Averages produced so far.
  std::size_t count() const { return count_; }

private:
  std::size_t n_;
  double alpha_;
  std::size_t seen_ = 0;
  double sum_ = 0.0;
  double value_ = 0.0;
  std::size_t count_ = 0;
};

// core::math::sma fed one value at a time (the same running sum).
class SmaStream {
public:
  explicit SmaStream(std::size_t n) : n_(n) {}
  bool push(double x);
  double value() const { return value_; }
  // The running sum itself (the window's sum, kept the same way).
  double sum() const { return sum_; }
  std::size_t count() const { return count_; }

private:
  std::size_t n_;
  std::vector<double> window_;  // ring of the last n values, grown as they come
  std::size_t next_ = 0;
  double sum_ = 0.0;
  double value_ = 0.0;
  std::size_t count_ = 0;
};

// core::math::wilder_smooth fed one value at a time.
class WilderStream {
public:
  explicit WilderStream(std::size_t n) : n_(n) {}
  bool push(double x);
  double value() const { return value_; }
  std::size_t count() const { return count_; }

private:
  std::size_t n_;
  std::size_t seen_ = 0;
  double sum_ = 0.0;
  double value_ = 0.0;
  std::size_t count_ = 0;
};

// The largest (smallest) of the last `window` values pushed, fewer at the
// start; a window of 0 is empty: -inf (+inf). Not-a-number values are
// skipped. Blocks of `window` values (van Herk / Gil-Werman): each answer is
// the larger of the previous block's suffix extreme and the current block's
// prefix extreme, so a value costs a constant number of comparisons and
// almost no branches whatever the window or the data; memory is two blocks.
class RollingExtreme {
public:
  enum class Kind { Max, Min };
  RollingExtreme(Kind kind, std::size_t window);
  // Feeds the next value and answers the extreme of the window ending there.
  double push(double x);

private:
  double pick(double a, double b) const;

  Kind kind_;
  std::size_t window_;
  double empty_;
  std::vector<double> block_;        // the current block's values so far
  std::vector<double> prev_suffix_;  // extremes of the previous block from each position on
  double prefix_;
};

// The last `size` values pushed (size at least 1); back(0) is the newest.
class Recent {
public:
  explicit Recent(std::size_t size) : size_(size) {}
  void push(double x);
  std::size_t count() const { return count_; }
  double back(std::size_t k) const;

private:
  std::size_t size_;
  std::vector<double> ring_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

// The Wilder RSI of the closes, fed one close change at a time: gains and
// losses (an unchanged close is a loss of 0) smoothed as
// core::math::wilder_smooth; 100 when the average loss is below kEps. The
// first value comes with the change into candle `period`; none for period 0.
class WilderRsiStream {
public:
  explicit WilderRsiStream(std::size_t period) : gain_(period), loss_(period) {}
  // Feeds the change into the next candle; true when it produced an RSI.
  bool push(double change);
  double value() const { return value_; }
  std::size_t count() const { return gain_.count(); }

private:
  WilderStream gain_, loss_;
  double value_ = 0.0;
};

}  // namespace qz::indicators
