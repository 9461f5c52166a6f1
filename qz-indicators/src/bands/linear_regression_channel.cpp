/*
 * Fits a least-squares line to the last closes and trades when the newest one reaches the edge of
 * a channel around it. analyze() accumulates the sums, solves for slope and intercept, then
 * measures how far the closes scatter around the line to set the channel's width. The line's value
 * at the newest bar serves as both centre and target. The slope is reported but does not influence
 * the action.
 */
#include "qz_indicators/bands.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "window_stats.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kLinearRegressionChannelParams{{{"period", 20.0}, {"channel_width", 2.0}}};

core::ParamMap LinearRegressionChannelStrategy::default_params() const { return defaults_of(kLinearRegressionChannelParams); }

Signal LinearRegressionChannelStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kLinearRegressionChannelParams["period"]);
  const double width = param(params, kLinearRegressionChannelParams["channel_width"]);

  const std::size_t n = candles.size();
  if (n < period) return invalid("Linear Regression Channel requires at least {} candles, got {}", period, n);

  const std::vector<double> ys = window_stats::closes(candles.last(period));
  const auto p = static_cast<double>(period);
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < ys.size(); ++i) {
    // x counts bars from 0 at the oldest close of the window to period - 1 at the newest.
    const auto x = static_cast<double>(i);
    sx += x;
    sy += ys[i];
    sxx += x * x;
    sxy += x * ys[i];
  }
  const double denominator = p * sxx - sx * sx;
  // Period 3 gives 3 * 5 - 3 * 3 = 6. Periods 0 and 1 give 0, as no line is defined, and return
  // here; this also keeps an empty list from reaching candles.back().
  if (std::fabs(denominator) < kEps) return Signal::invalid("Degenerate regression (zero denominator)");
  // Closes 10, 12, 11 have sy = 33 and sxy = 34, so the slope is (102 - 99) / 6 = 0.5 and the
  // intercept (33 - 1.5) / 3 = 10.5.
  const double slope = (p * sxy - sx * sy) / denominator;
  const double intercept = (sy - sx * slope) / p;

  std::vector<double> residuals;
  residuals.reserve(ys.size());
  for (std::size_t i = 0; i < ys.size(); ++i) residuals.push_back(ys[i] - (intercept + slope * static_cast<double>(i)));
  // The scatter is taken around the sloped line, not around the average close, so a steady trend
  // alone does not widen the channel. With period 2 the line meets both closes and the width
  // shrinks to about 0.
  const double sd = window_stats::population_sd(residuals, window_stats::mean(residuals));
  // The line at the newest bar, x = period - 1: in the example 10.5 + 0.5 * 2 = 11.5.
  const double regression = intercept + slope * (p - 1.0);
  const double upper = regression + width * sd, lower = regression - width * sd;
  const double c = candles.back().close;

  TradeSignal t;
  if (c <= lower) {
    t = trade(SignalAction::Buy, candles, fmt::format("LinReg Channel: price {:.5} at/below lower {:.5}", num(c), num(lower)));
    // Only a target is set here; this strategy assigns no stop of its own.
    t.take_profit = regression;
    t.confidence = 0.72;
  } else if (c >= upper) {
    t = trade(SignalAction::Sell, candles, fmt::format("LinReg Channel: price {:.5} at/above upper {:.5}", num(c), num(upper)));
    t.take_profit = regression;
    t.confidence = 0.72;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("LinReg Channel: price {:.5} within [{:.5}, {:.5}], slope {:.6}", num(c), num(lower), num(upper),
                          num(slope)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"regression", number(regression)},
                                            {"slope", number(slope)},
                                            {"upper", number(upper)},
                                            {"lower", number(lower)},
                                            {"std_dev", number(sd)},
                                            {"price", number(c)}});
}

}  // namespace qz::indicators
