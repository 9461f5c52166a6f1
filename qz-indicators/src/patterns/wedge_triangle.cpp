#include "patterns/swing_points.hpp"
#include "qz_indicators/patterns.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

namespace {

// Least-squares slope of price over window index; 0 when the points leave
// the denominator at zero.
double slope(const std::vector<patterns::SwingPoint>& points) {
  double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
  for (const auto& p : points) {
    const double x = static_cast<double>(p.index);
    sx += x;
    sy += p.price;
    sxy += x * p.price;
    sxx += x * x;
  }
  const double count = static_cast<double>(points.size());
  const double denominator = count * sxx - sx * sx;
  if (std::fabs(denominator) < kEps) return 0.0;
  return (count * sxy - sx * sy) / denominator;
}

}  // namespace

core::ParamMap WedgeTriangleStrategy::default_params() const {
  return {{"lookback", 30.0}, {"swing_size", 5.0}, {"convergence_threshold", 0.3}};
}

Signal WedgeTriangleStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, "lookback", 30.0);
  const std::size_t swing_size = count_param(params, "swing_size", 5.0);
  const double ct = param(params, "convergence_threshold", 0.3);

  // A lookback of 0 still needs a candle to price the answer.
  const std::size_t minimum = std::max<std::size_t>(lookback, 1);
  const std::size_t n = candles.size();
  if (n < minimum) return invalid("Wedge/Triangle requires at least {} candles, got {}", minimum, n);

  const patterns::SwingPoints swings = patterns::window_swing_points(candles.last(lookback), swing_size);
  if (swings.highs.size() < 2 || swings.lows.size() < 2) {
    TradeSignal t = trade(SignalAction::Hold, candles, "Not enough swings for pattern detection");
    t.confidence = 0.4;
    return valid(std::move(t), std::nullopt);
  }

  const double high_slope = slope(swings.highs);
  const double low_slope = slope(swings.lows);
  const double spread = swings.highs.back().price - swings.lows.back().price;
  const bool converging =
      (high_slope < 0.0 && low_slope > 0.0) ||
      (high_slope * low_slope < 0.0 && std::fabs(high_slope) < ct && std::fabs(low_slope) < ct) ||
      std::fabs(high_slope - low_slope) < ct * spread / static_cast<double>(lookback);

  TradeSignal t;
  if (!converging) {
    t = trade(SignalAction::Hold, candles, "No wedge/triangle pattern detected");
    t.confidence = 0.4;
  } else if (high_slope > 0.0 && low_slope > 0.0) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Rising wedge detected (bearish) — high slope {:.6}, low slope {:.6}", num(high_slope),
                          num(low_slope)));
    t.confidence = 0.72;
  } else if (high_slope < 0.0 && low_slope < 0.0) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Falling wedge detected (bullish) — high slope {:.6}, low slope {:.6}", num(high_slope),
                          num(low_slope)));
    t.confidence = 0.72;
  } else {
    t = trade(SignalAction::Hold, candles, "Symmetric triangle — awaiting breakout direction");
    t.confidence = 0.55;
  }
  const double close = candles.back().close;
  return valid(std::move(t), nlohmann::json{{"high_slope", number(high_slope)},
                                            {"low_slope", number(low_slope)},
                                            {"converging", converging},
                                            {"swing_highs", swings.highs.size()},
                                            {"swing_lows", swings.lows.size()},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
