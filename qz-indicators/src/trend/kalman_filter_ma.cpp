/*
 * Smooths the closes with a one-dimensional Kalman filter and signals when the price crosses the
 * filtered line on the newest candle. The estimate starts at the first close, and each later
 * candle pulls it towards its own close by a gain taken from the running error variance. The last
 * two estimates are then set against the last two closes.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

namespace qz::indicators {

constexpr ParamTable kKalmanFilterMaParams{{{"process_noise", 0.01}, {"measurement_noise", 1.0}}};

core::ParamMap KalmanFilterMaStrategy::default_params() const { return defaults_of(kKalmanFilterMaParams); }

Signal KalmanFilterMaStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const double q = param(params, kKalmanFilterMaParams["process_noise"]);
  const double r = param(params, kKalmanFilterMaParams["measurement_noise"]);
  const std::size_t n = candles.size();
  if (n < 5) return invalid("Kalman Filter requires at least 5 candles, got {}", n);

  double estimate = candles[0].close, previous = estimate;
  double p = 1.0;
  for (std::size_t i = 1; i < n; ++i) {
    // The variance must grow by the process noise before the gain is taken. With the defaults the
    // first pass gives p 1.01, a gain of 1.01 / 2.01, about 0.502, and p then shrinks to about
    // 0.502.
    p += q;
    const double gain = p / (p + r);
    // Saved before the update, so that after the loop it belongs to the second newest candle, like
    // prev_close.
    previous = estimate;
    estimate += gain * (candles[i].close - estimate);
    p *= 1.0 - gain;
  }

  const double close = candles[n - 1].close, prev_close = candles[n - 2].close;
  TradeSignal t;
  if (trend::price_crossed_above(close, estimate, prev_close, previous)) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Kalman: price {:.5} crossed above filter {:.5}", num(close), num(estimate)));
    // Set after the assignment from trade, which replaces the whole of t.
    t.confidence = 0.7;
  } else if (trend::price_crossed_below(close, estimate, prev_close, previous)) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Kalman: price {:.5} crossed below filter {:.5}", num(close), num(estimate)));
    t.confidence = 0.7;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Kalman filter {:.5} — price {} filter", num(estimate), trend::side(close, estimate)));
    t.confidence = 0.5;
  }
  return valid(std::move(t), nlohmann::json{{"kalman", number(estimate)},
                                            {"prev_kalman", number(previous)},
                                            {"error_covariance", number(p)},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
