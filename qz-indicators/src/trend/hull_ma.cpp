#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

#include <cmath>
#include <vector>

namespace qz::indicators {

namespace {

// The linearly weighted average (weights 1 oldest .. k newest) of windows
// ending at consecutive positions, as math::wma gives it, but with the
// window's plain and weighted sums carried from one window to the next; both
// are re-summed every k windows so rounding cannot build up. Linear in the
// input whatever k is. `at` reads the input at a position.
class SlidingWma {
public:
  explicit SlidingWma(std::size_t k) : k_(k), kf_(static_cast<double>(k)), weights_((kf_ + kf_ * kf_) * 0.5) {}

  template <class At>
  double next(const At& at, std::size_t end) {
    if (windows_ % k_ == 0) {
      plain_ = weighted_ = 0.0;
      for (std::size_t j = 0; j < k_; ++j) {
        const double v = at(end + 1 - k_ + j);
        plain_ += v;
        weighted_ += v * static_cast<double>(j + 1);
      }
    } else {
      // Every weight drops by one as the oldest value leaves; the new value
      // comes in with weight k.
      const double leaving = at(end - k_);
      const double entering = at(end);
      weighted_ = weighted_ - plain_ + kf_ * entering;
      plain_ = plain_ - leaving + entering;
    }
    ++windows_;
    return weighted_ / weights_;
  }

private:
  std::size_t k_;
  double kf_, weights_;
  double plain_ = 0.0, weighted_ = 0.0;
  std::size_t windows_ = 0;
};

// The whole square root, exact for every count (the double may round up).
std::size_t whole_sqrt(std::size_t p) {
  auto q = static_cast<std::size_t>(std::sqrt(static_cast<double>(p)));
  while (q > 0 && q > p / q) --q;
  while (q + 1 <= p / (q + 1)) ++q;
  return q;
}

}  // namespace

constexpr ParamTable kHullMaParams{{{"period", 9.0}}};

core::ParamMap HullMaStrategy::default_params() const { return defaults_of(kHullMaParams); }

Signal HullMaStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kHullMaParams["period"]);
  if (period < 2) return Signal::invalid("Period must be at least 2");
  const std::size_t q = whole_sqrt(period);
  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(period, q);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  const std::size_t half_period = period / 2;
  if (half_period == 0 || period > n) return Signal::invalid("Not enough data for WMA calculation");

  // Diff = 2 x WMA(half) - WMA(full) from candle period - 1 on; the Hull
  // average is the WMA of the last q diffs, kept in a ring one longer than q
  // so the diff leaving the window is still there.
  const auto close_at = [&](std::size_t i) { return candles[i].close; };
  std::vector<double> ring(q + 1);
  const auto diff_at = [&](std::size_t j) { return ring[j % ring.size()]; };
  SlidingWma half(half_period), full(period), hull(q);
  std::size_t diffs = 0, hulls = 0;
  double h = std::nan(""), h_prev = std::nan("");
  for (std::size_t i = half_period - 1; i < n; ++i) {
    const double half_value = half.next(close_at, i);
    if (i + 1 < period) continue;
    ring[diffs % ring.size()] = 2.0 * half_value - full.next(close_at, i);
    if (diffs + 1 >= q) {
      h_prev = h;
      h = hull.next(diff_at, diffs);
      ++hulls;
    }
    ++diffs;
  }
  if (diffs == 0) return Signal::invalid("No diff values computed");
  if (hulls < 2) return Signal::invalid("Not enough HMA values for trend detection");
  const bool rising = h > h_prev;

  // No hold: a flat or NaN step counts as falling.
  TradeSignal t =
      rising ? trade(SignalAction::Buy, candles,
                     fmt::format("HMA rising: {:.5} > {:.5} (bullish momentum)", num(h), num(h_prev)))
             : trade(SignalAction::Sell, candles,
                     fmt::format("HMA falling: {:.5} < {:.5} (bearish momentum)", num(h), num(h_prev)));
  t.confidence = 0.68;
  return valid(std::move(t), nlohmann::json{{"hma", number(h)},
                                            {"hma_prev", number(h_prev)},
                                            {"rising", rising},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
