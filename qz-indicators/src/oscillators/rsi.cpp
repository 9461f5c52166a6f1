/*
 * Computes RSI in two separate ways. The series function smooths the average gain and loss through
 * all candles, while the strategy takes plain means over just the newest window and the window one
 * candle earlier. The strategy then either looks for a cross of the 50 level or compares the
 * newest value with the two bounds, depending on momentum_mode. Because of the different
 * averaging, the two can give different values for the same candle.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>

namespace qz::indicators {

// One slot per candle. The first `period` slots stay empty, since that many changes need one
// candle more: with period 14 the first value is in slot 14.
std::vector<std::optional<double>> rsi_series(std::span<const Candle> candles, std::size_t period) {
  const std::size_t n = candles.size();
  std::vector<std::optional<double>> out(n);
  // Also covers empty input, where any period is >= n.
  if (period == 0 || period >= n) return out;
  const auto p = static_cast<double>(period);
  double gain = 0.0, loss = 0.0;
  for (std::size_t k = 0; k < period; ++k) {
    const double d = candles[k + 1].close - candles[k].close;
    if (d > 0.0) gain += d;
    if (d < 0.0) loss += -d;
  }
  gain /= p;
  loss /= p;
  out[period] = rsi_from_averages(gain, loss);
  // The seed used up the changes into candles 1 to period, so smoothing goes on with the change
  // into candle period + 1.
  for (std::size_t k = period; k + 1 < n; ++k) {
    const double d = candles[k + 1].close - candles[k].close;
    const double g = d > 0.0 ? d : 0.0;
    const double l = d < 0.0 ? -d : 0.0;
    // The old average keeps (p - 1) / p of its weight: with p 14, an average of 1.0 followed by no
    // gain becomes 13 / 14, about 0.93.
    gain = ((p - 1.0) * gain + g) / p;
    loss = ((p - 1.0) * loss + l) / p;
    out[k + 1] = rsi_from_averages(gain, loss);
  }
  return out;
}

namespace {

// Plain means of the gains and losses of the `period` changes ending with
// the change into candle `last` (no smoothing from earlier bars).
double window_rsi(std::span<const Candle> candles, std::size_t last, std::size_t period) {
  double gain = 0.0, loss = 0.0;
  // Needs last >= period, or candles[i - 1] would reach before the first candle. With last 15 and
  // period 14, i runs from 2 to 15 and the oldest close read is candles[1].
  for (std::size_t i = last + 1 - period; i <= last; ++i) {
    const double d = candles[i].close - candles[i - 1].close;
    if (d > 0.0) gain += d;
    if (d < 0.0) loss += -d;
  }
  const auto p = static_cast<double>(period);
  return rsi_from_averages(gain / p, loss / p);
}

}  // namespace

constexpr ParamTable kRsiParams{{{"period", 14.0}, {"overbought", 70.0}, {"oversold", 30.0}, {"momentum_mode", 0.0}}};

core::ParamMap RsiStrategy::default_params() const { return defaults_of(kRsiParams); }

Signal RsiStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kRsiParams["period"]);
  const double overbought = param(params, kRsiParams["overbought"]);
  const double oversold = param(params, kRsiParams["oversold"]);
  const bool momentum_mode = flag_param(params, kRsiParams["momentum_mode"]);

  // One candle more than a single window needs, because the previous window ends a candle earlier:
  // with period 14 and 16 candles it starts exactly at candles[0].
  const std::size_t minimum = add_counts(period, 2);
  if (candles.size() < minimum) return invalid("RSI requires at least {} candles, got {}", minimum, candles.size());

  const std::size_t last = candles.size() - 1;
  // With period 0 both means are 0 / 0: the RSI is NaN and every rule but
  // the neutral one fails.
  const double current = period == 0 ? std::nan("") : window_rsi(candles, last, period);
  const double previous = period == 0 ? std::nan("") : window_rsi(candles, last - 1, period);

  TradeSignal t;
  if (momentum_mode) {
    // A previous value of exactly 50 counts as not yet crossed, so leaving 50 in either direction
    // is a cross.
    if (current > 50.0 && previous <= 50.0) {
      t = trade(SignalAction::Buy, candles,
                fmt::format("RSI momentum: crossed above 50 ({:.2} from {:.2})", num(current), num(previous)));
      // Grows with the distance from 50: an RSI of 60 gives 0.1 + 0.6 = 0.7.
      t.confidence = (current - 50.0) / 100.0 + 0.6;
    } else if (current < 50.0 && previous >= 50.0) {
      t = trade(SignalAction::Sell, candles,
                fmt::format("RSI momentum: crossed below 50 ({:.2} from {:.2})", num(current), num(previous)));
      t.confidence = (50.0 - current) / 100.0 + 0.6;
    } else {
      t = trade(SignalAction::Hold, candles,
                fmt::format("RSI {:.2} — no 50-level cross (prev {:.2})", num(current), num(previous)));
    }
  } else if (current < oversold) {
    // Outside momentum mode the previous value plays no part, so the signal repeats on each candle
    // that stays beyond the bound.
    t = trade(SignalAction::Buy, candles,
              fmt::format("RSI {:.2} is below oversold level {:.0}", num(current), num(oversold)));
  } else if (current > overbought) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("RSI {:.2} is above overbought level {:.0}", num(current), num(overbought)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("RSI {:.2} is neutral (between {:.0} and {:.0})", num(current), num(oversold),
                          num(overbought)));
  }
  t.level = current;

  return valid(std::move(t), nlohmann::json{{"rsi", number(current)},
                                            {"prev_rsi", number(previous)},
                                            {"period", period},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)},
                                            {"momentum_mode", momentum_mode}});
}

}  // namespace qz::indicators
