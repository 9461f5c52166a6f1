/*
 * Builds exponential averages on prices pushed ahead by their recent change, which offsets the
 * delay of smoothing, and signals when the fast line crosses the slow one. One function returns
 * the whole series for arbitrary values; a streaming twin does the same for candle closes and
 * keeps only the end of the line, which is what the strategy uses. A change to the adjustment has
 * to be made in both.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "qz_core/math.hpp"
#include "trend/common.hpp"

namespace qz::indicators {

std::vector<double> zlema_series(std::span<const double> values, std::size_t period) {
  if (period == 0) return {};  // the lag (period - 1) / 2 would wrap
  const std::size_t lag = (period - 1) / 2;
  // No value has a partner lag places earlier, so there is nothing to adjust.
  if (lag >= values.size()) return {};
  std::vector<double> adjusted;
  adjusted.reserve(values.size() - lag);
  for (std::size_t i = 0; i + lag < values.size(); ++i) {
    // Adds the change over the lag to the newer value. For period 5 the lag is 2, so the values
    // 10, 11, 13 give one entry, 13 + (13 - 10) = 16.
    adjusted.push_back(values[i + lag] + (values[i + lag] - values[i]));
  }
  return core::math::ema(adjusted, period);
}

namespace {

// zlema_series of the closes, streamed: only its last two values are kept.
trend::SeededAverage zlema_of_closes(std::span<const Candle> candles, std::size_t period) {
  trend::SeededAverage line = trend::ema(period);
  // The line goes back without a single push, and the count test in analyze turns it down.
  if (period == 0) return line;
  const std::size_t lag = (period - 1) / 2;
  // Adding the lag to i, rather than subtracting it from the size, avoids an unsigned wrap when
  // the lag exceeds the number of candles.
  for (std::size_t i = 0; i + lag < candles.size(); ++i) {
    const double ahead = candles[i + lag].close;
    line.push(ahead + (ahead - candles[i].close));
  }
  return line;
}

}  // namespace

constexpr ParamTable kZeroLagEmaParams{{{"fast_period", 12.0}, {"slow_period", 26.0}}};

core::ParamMap ZeroLagEmaStrategy::default_params() const { return defaults_of(kZeroLagEmaParams); }

Signal ZeroLagEmaStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  // Each line uses its own period; a fast period above the slow one is allowed.
  const std::size_t fast_period = count_param(params, kZeroLagEmaParams["fast_period"]);
  const std::size_t slow_period = count_param(params, kZeroLagEmaParams["slow_period"]);
  const std::size_t n = candles.size();
  // One and a half slow periods plus 2, with the half rounded down: 26 + 13 + 2 = 41 by default.
  const std::size_t minimum = add_counts(add_counts(slow_period, slow_period / 2), 2);
  if (n < minimum) return invalid("Zero-Lag EMA requires at least {} candles, got {}", minimum, n);

  const trend::SeededAverage fast = zlema_of_closes(candles, fast_period);
  const trend::SeededAverage slow = zlema_of_closes(candles, slow_period);
  // The minimum above covers only the slow period, so a much longer fast period can still end up
  // short of two values here.
  if (fast.count() < 2 || slow.count() < 2) return Signal::invalid("Not enough data for ZLEMA crossover");
  const double f = fast.value(), f_prev = fast.previous();
  const double s = slow.value(), s_prev = slow.previous();

  TradeSignal t;
  if (trend::crossed_above(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Buy, candles, fmt::format("ZLEMA fast {:.5} crossed above slow {:.5}", num(f), num(s)));
    t.confidence = 0.74;
  } else if (trend::crossed_below(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Sell, candles, fmt::format("ZLEMA fast {:.5} crossed below slow {:.5}", num(f), num(s)));
    t.confidence = 0.74;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("ZLEMA fast {} slow — no crossover", trend::side(f, s)));
    t.confidence = 0.5;
  }
  return valid(std::move(t), nlohmann::json{
                                 {"fast_zlema", number(f)}, {"slow_zlema", number(s)}, {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
