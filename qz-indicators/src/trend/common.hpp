#pragma once

// What the trend strategies share: averages fed one value at a time, the
// true range of one candle, and the crossing tests on the last two candles.
//
// The strategies rebuild their lines from the whole candle list on every
// call, so they stream: no series as long as the list is ever stored, which
// keeps a call on 50,000 candles as cheap per candle as one on 5,000. The
// averages do the same arithmetic, in the same order, as core::math's.
//
// Every comparison with not-a-number is false, so a NaN line never crosses.

#include "qz_core/candle.hpp"
#include "qz_indicators/crossings.hpp"

#include <cmath>
#include <cstddef>
#include <span>

namespace qz::indicators::trend {

// An average seeded by the mean of its first n inputs (summed in order), then
// stepped: EMA with alpha = 2 / (n + 1) as math::ema, or Wilder's average as
// math::wilder_smooth. With n = 0 it never has a value.
class SeededAverage {
public:
  enum class Kind { Ema, Wilder };

  SeededAverage(Kind kind, std::size_t n) : kind_(kind), n_(n), nf_(static_cast<double>(n)) {}

  void push(double v) {
    if (n_ == 0) return;
    if (seen_ < n_) {
      sum_ += v;
      if (++seen_ == n_) emit(sum_ / nf_);
      return;
    }
    emit(kind_ == Kind::Ema ? value_ + 2.0 / (nf_ + 1.0) * (v - value_) : value_ - value_ / nf_ + v / nf_);
  }

  // How many values it has given so far; value() is the newest, previous()
  // the one before it.
  std::size_t count() const { return count_; }
  double value() const { return value_; }
  double previous() const { return previous_; }

private:
  void emit(double v) {
    previous_ = value_;
    value_ = v;
    ++count_;
  }

  Kind kind_;
  std::size_t n_;
  double nf_;
  std::size_t seen_ = 0;
  std::size_t count_ = 0;
  double sum_ = 0.0;
  double value_ = std::nan("");
  double previous_ = std::nan("");
};

inline SeededAverage ema(std::size_t n) { return SeededAverage(SeededAverage::Kind::Ema, n); }
inline SeededAverage wilder(std::size_t n) { return SeededAverage(SeededAverage::Kind::Wilder, n); }

// std::fmax without the library call, whose branches follow the prices: the
// larger of the two, a NaN operand skipped.
inline double max_skipping_nan(double a, double b) {
  const bool take_b = (b > a) | std::isnan(a);
  return take_b ? b : a;
}

// The true range of candle i as math::true_range gives it: high - low for the
// first candle, else the largest of that and the two gaps to the previous
// close, a NaN operand skipped.
inline double true_range(std::span<const core::Candle> candles, std::size_t i) {
  const core::Candle& c = candles[i];
  if (i == 0) return c.high - c.low;
  const double prev_close = candles[i - 1].close;
  return max_skipping_nan(max_skipping_nan(c.high - c.low, std::fabs(c.high - prev_close)),
                          std::fabs(c.low - prev_close));
}

using indicators::crossed_above;
using indicators::crossed_below;

// Price against an average it may cross: up when the close is above it now
// and was not on the candle before.
inline bool price_crossed_above(double close, double average, double prev_close, double prev_average) {
  return prev_close <= prev_average && close > average;
}

inline bool price_crossed_below(double close, double average, double prev_close, double prev_average) {
  return prev_close >= prev_average && close < average;
}

// The side a hold reports: equal lines count as below.
inline const char* side(double fast, double slow) { return fast > slow ? "above" : "below"; }

}  // namespace qz::indicators::trend
