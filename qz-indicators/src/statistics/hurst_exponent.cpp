/*
 * Estimates from log returns whether price moves tend to continue or to reverse, and trades
 * accordingly. hurst_rs does the estimate by rescaled-range analysis, and analyze turns closes
 * into returns, calls it on the whole window and again on the newest part, and picks the regime. A
 * high exponent follows the direction of the recent closes, a low one trades against it, and the
 * values between give a Hold. The short estimate is only reported and doesn't affect the signal.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/statistics.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

// Cuts the values into blocks of several sizes, averages range over deviation for each size, and
// takes the slope of the log-log line through these points. There is no result when a value is not
// finite or fewer than three sizes are usable. As the third size is 20 and sizes stop at half the
// length, it takes at least 40 values to get one.
std::optional<double> hurst_rs(std::span<const double> values) {
  const std::size_t len = values.size();
  if (len < 20) return std::nullopt;
  for (double v : values) {
    if (!std::isfinite(v)) return std::nullopt;
  }

  std::vector<double> xs, ys;  // (ln size, ln mean R/S) per usable size
  // For 200 values the sizes are 10, 14, 20, 28, 40, 56 and 79; the next, 111, is over half the
  // length. Rounding up keeps each size a whole number above the last.
  for (std::size_t size = 10; size <= len / 2;
       size = static_cast<std::size_t>(std::ceil(1.4 * static_cast<double>(size)))) {
    const auto s = static_cast<double>(size);
    double sum_rs = 0.0;
    std::size_t blocks = 0;
    // The blocks don't overlap, and a remainder is left out: size 79 in 200 values gives two
    // blocks and ignores the last 42 values.
    for (std::size_t start = 0; start + size <= len; start += size) {
      const auto block = values.subspan(start, size);
      double mean = 0.0;
      for (double v : block) mean += v;
      mean /= s;
      double squares = 0.0;
      for (double v : block) squares += (v - mean) * (v - mean);
      const double sd = std::sqrt(squares / s);
      // A flat block has no deviation to divide by. It is left out of the count as well, so it
      // doesn't pull the mean down.
      if (sd < kEps) continue;
      double y = 0.0, lo = 0.0, hi = 0.0;
      bool first = true;
      for (double v : block) {
        // Running sum of the deviations from the block mean; the distance between its highest and
        // lowest point is the range that gets rescaled.
        y += v - mean;
        if (first || y < lo) lo = y;
        if (first || y > hi) hi = y;
        first = false;
      }
      sum_rs += (hi - lo) / sd;
      ++blocks;
    }
    if (blocks == 0) continue;
    const double mean_rs = sum_rs / static_cast<double>(blocks);
    // Written as a negation so that a not-a-number mean is dropped too, before its logarithm is
    // taken.
    if (!(mean_rs > 0.0)) continue;
    xs.push_back(std::log(s));
    ys.push_back(std::log(mean_rs));
  }
  if (xs.size() < 3) return std::nullopt;

  const auto k = static_cast<double>(xs.size());
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sx += xs[i];
    sy += ys[i];
    sxx += xs[i] * xs[i];
    sxy += xs[i] * ys[i];
  }
  const double denominator = k * sxx - sx * sx;
  // Least-squares slope. If the rescaled range doubles each time the size grows fourfold, the
  // slope is ln 2 / ln 4 = 0.5, which is also the neutral value used when the sizes can't define a
  // line.
  const double slope = std::fabs(denominator) < kEps ? 0.5 : (k * sxy - sx * sy) / denominator;
  return std::clamp(slope, 0.0, 1.0);
}

constexpr ParamTable kHurstExponentParams{{
    {"window", 200.0}, {"trend_threshold", 0.55}, {"random_upper", 0.55}, {"random_lower", 0.45},
    {"mean_revert_threshold", 0.45}
}};

core::ParamMap HurstExponentStrategy::default_params() const { return defaults_of(kHurstExponentParams); }

Signal HurstExponentStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t window = count_param(params, kHurstExponentParams["window"]);
  const double trend_threshold = param(params, kHurstExponentParams["trend_threshold"]);
  const double random_upper = param(params, kHurstExponentParams["random_upper"]);
  const double random_lower = param(params, kHurstExponentParams["random_lower"]);

  const std::size_t n = candles.size();
  // One more candle than the window, because each return needs two closes.
  const std::size_t minimum = add_counts(window, 1);
  if (n < minimum) return invalid("Hurst Exponent requires at least {} candles, got {}", minimum, n);

  // Log returns need positive closes; a zero, negative or missing price in
  // the window makes the estimate meaningless rather than extreme.
  const auto closes = candles.subspan(n - minimum);
  std::vector<double> returns;
  returns.reserve(window);
  for (std::size_t i = 1; i < closes.size(); ++i) {
    const double earlier = closes[i - 1].close, later = closes[i].close;
    // The negated comparisons also catch not-a-number closes, which would pass a plain <= 0 test.
    if (!(earlier > 0.0) || !(later > 0.0) || !std::isfinite(earlier) || !std::isfinite(later)) {
      return Signal::invalid("Could not compute Hurst exponent");
    }
    returns.push_back(std::log(later / earlier));
  }

  const std::optional<double> hurst = hurst_rs(returns);
  if (!hurst) return Signal::invalid("Could not compute Hurst exponent");
  const double h = *hurst;
  // At most the newest 50 returns. These give just the three sizes 10, 14 and 20, so a single
  // unusable size makes the short estimate fall back to 0.5.
  const std::size_t short_len = std::min<std::size_t>(50, window);
  const double hurst_short =
      hurst_rs(std::span<const double>(returns).subspan(returns.size() - short_len)).value_or(0.5);

  const double last = candles[n - 1].close;
  // The close 19 candles before the newest, or the first one on shorter lists. An unchanged close
  // counts as down.
  const double past = candles[n >= 20 ? n - 20 : 0].close;
  const bool rising = last > past;
  const char* direction = past < last ? "up" : "down";

  const char* regime = "random";
  TradeSignal t;
  if (h > trend_threshold) {
    regime = "trending";
    t = rising ? trade(SignalAction::Buy, candles,
                       fmt::format("Hurst {:.3} > {:.2}: trending regime (up), momentum strategies favored", num(h),
                                   num(trend_threshold)))
               : trade(SignalAction::Sell, candles,
                       fmt::format("Hurst {:.3} > {:.2}: trending regime (down), momentum strategies favored", num(h),
                                   num(trend_threshold)));
    // Confidence grows with the distance from 0.5: an exponent of 0.7 gives 0.2 * 0.8 + 0.6 =
    // 0.76, and from 0.875 up it stays at 0.9. The mean-reverting branch mirrors this, so 0.3
    // gives 0.76 too.
    t.confidence = std::clamp((h - 0.5) * 0.8 + 0.6, 0.5, 0.9);
  } else if (h < random_lower) {
    regime = "mean_reverting";
    t = rising ? trade(SignalAction::Sell, candles,
                       fmt::format("Hurst {:.3} < {:.2}: mean-reverting regime, fading up-move", num(h),
                                   num(random_lower)))
               : trade(SignalAction::Buy, candles,
                       fmt::format("Hurst {:.3} < {:.2}: mean-reverting regime, fading down-move", num(h),
                                   num(random_lower)));
    t.confidence = std::clamp((0.5 - h) * 0.8 + 0.6, 0.5, 0.9);
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Hurst {:.3} in random zone [{:.2}, {:.2}]: no strategy edge", num(h), num(random_lower),
                          num(random_upper)));
    t.confidence = 0.3;
  }
  // The level holds the exponent here, not a price, so it must not be drawn or compared as one.
  t.level = h;

  return valid(std::move(t), nlohmann::json{{"hurst", number(h)},
                                            {"hurst_short", number(hurst_short)},
                                            {"window", window},
                                            {"trend_direction", direction},
                                            {"regime", regime}});
}

}  // namespace qz::indicators
