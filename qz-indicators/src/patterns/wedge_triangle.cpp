/*
 * Fits one straight line through the swing highs and another through the swing lows of the last
 * `lookback` candles, then classifies the pair by their slopes. scan_swing_points feeds both Line
 * objects in a single pass, so only running sums are held, not the points. Slopes that pass a
 * convergence test and share a sign give a sell when rising and a buy when falling; the remaining
 * outcomes are holds with differing confidence.
 */
#include "patterns/swing_points.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/patterns.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

namespace {

// Least-squares line through swing points fed oldest first (x = window
// index, y = price): the sums it needs and the newest price.
class Line {
public:
  // Points must arrive oldest first for newest_ to be the latest price; the sums themselves do not
  // depend on order.
  void add(std::size_t index, double price) {
    const double x = static_cast<double>(index);
    ++count_;
    sx_ += x;
    sy_ += price;
    sxy_ += x * price;
    sxx_ += x * x;
    newest_ = price;
  }

  std::size_t count() const { return count_; }
  double newest() const { return newest_; }

  // 0 when the points leave the denominator at zero.
  double slope() const {
    // Points (2, 10) and (6, 12) give sums 8, 22, 92 and 40, so the slope is (184 - 176) / (80 -
    // 64) = 0.5 price units a candle. With no point or a single one the denominator is zero.
    const double p = static_cast<double>(count_);
    const double denominator = p * sxx_ - sx_ * sx_;
    if (std::fabs(denominator) < kEps) return 0.0;
    return (p * sxy_ - sx_ * sy_) / denominator;
  }

private:
  std::size_t count_ = 0;
  double sx_ = 0.0, sy_ = 0.0, sxy_ = 0.0, sxx_ = 0.0;
  double newest_ = 0.0;
};

}  // namespace

constexpr ParamTable kWedgeTriangleParams{{{"lookback", 30.0}, {"swing_size", 5.0}, {"convergence_threshold", 0.3}}};

core::ParamMap WedgeTriangleStrategy::default_params() const { return defaults_of(kWedgeTriangleParams); }

Signal WedgeTriangleStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kWedgeTriangleParams["lookback"]);
  const std::size_t swing_size = count_param(params, kWedgeTriangleParams["swing_size"]);
  const double ct = param(params, kWedgeTriangleParams["convergence_threshold"]);

  // A lookback of 0 still needs a candle to price the answer.
  const std::size_t minimum = std::max<std::size_t>(lookback, 1);
  const std::size_t n = candles.size();
  if (n < minimum) return invalid("Wedge/Triangle requires at least {} candles, got {}", minimum, n);

  // The check above ensures lookback <= n, as last() requires. A lookback of 0 gives an empty
  // window, no swings and the hold below.
  const auto window = candles.last(lookback);
  Line highs, lows;
  patterns::scan_swing_points(window, swing_size, [&](std::size_t k, bool high, bool low) {
    if (high) highs.add(k, window[k].high);
    if (low) lows.add(k, window[k].low);
  });
  // A slope needs two points on each side. This return also keeps a lookback of 0 from reaching
  // the division by lookback further down.
  if (highs.count() < 2 || lows.count() < 2) {
    TradeSignal t = trade(SignalAction::Hold, candles, "Not enough swings for pattern detection");
    t.confidence = 0.4;
    return valid(std::move(t), std::nullopt);
  }

  const double high_slope = highs.slope();
  const double low_slope = lows.slope();
  const double spread = highs.newest() - lows.newest();
  // Any one of three tests is enough: highs falling while lows rise, slopes of opposite sign that
  // are both smaller than ct, or slopes nearly equal for the spread. In the last, ct 0.3, spread
  // 10 and lookback 30 allow a difference below 0.1, so slopes of 0.25 and 0.20 pass and become a
  // rising wedge. The last test cannot pass when the spread is zero or negative and ct is
  // positive.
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
    // Reached when the slopes have opposite signs or at least one is exactly zero, since both
    // wedge cases need strict signs.
    t = trade(SignalAction::Hold, candles, "Symmetric triangle — awaiting breakout direction");
    t.confidence = 0.55;
  }
  const double close = candles.back().close;
  return valid(std::move(t), nlohmann::json{{"high_slope", number(high_slope)},
                                            {"low_slope", number(low_slope)},
                                            {"converging", converging},
                                            {"swing_highs", highs.count()},
                                            {"swing_lows", lows.count()},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
