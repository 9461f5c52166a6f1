/*
 * Hangs a long stop below the highest high and a short stop above the lowest low of the last
 * period candles, each a multiple of the ATR away, and signals when the close crosses one of them.
 * The stops are computed for the newest candle and for the one before it, each from its own window
 * and ATR, so that a close is compared with the stop of its own candle. The long stop is tested
 * first and wins if both tests hold.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

#include <cmath>
#include <limits>

namespace qz::indicators {

constexpr ParamTable kChandelierExitParams{{{"period", 22.0}, {"multiplier", 3.0}}};

core::ParamMap ChandelierExitStrategy::default_params() const { return defaults_of(kChandelierExitParams); }

Signal ChandelierExitStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kChandelierExitParams["period"]);
  const double m = param(params, kChandelierExitParams["multiplier"]);
  const std::size_t n = candles.size();
  // Two windows one candle apart and a previous ATR value are needed below; period + 2 candles
  // cover both.
  const std::size_t minimum = add_counts(period, 2);
  if (n < minimum) return invalid("Chandelier Exit requires at least {} candles, got {}", minimum, n);

  // A zero period would leave the ATR at NaN and both windows empty.
  if (period == 0) return Signal::invalid("Could not compute ATR");
  trend::SeededAverage atr = trend::wilder(period);
  for (std::size_t j = 0; j < n; ++j) atr.push(trend::true_range(candles, j));
  const double a = atr.value();
  const double a_prev = atr.previous();

  // Channel of the `period` candles ending at `last` (NaN prices skipped).
  const auto channel = [&](std::size_t last) {
    double hh = -std::numeric_limits<double>::infinity();
    double ll = std::numeric_limits<double>::infinity();
    // The start index is unsigned and relies on the length check not to wrap: 24 candles with a
    // period of 22 give windows starting at 2 and 1.
    for (std::size_t i = last + 1 - period; i <= last; ++i) {
      hh = std::fmax(hh, candles[i].high);
      ll = std::fmin(ll, candles[i].low);
    }
    return std::pair{hh, ll};
  };
  const auto [hh, ll] = channel(n - 1);
  const auto [hh_prev, ll_prev] = channel(n - 2);
  const double long_stop = hh - m * a;
  const double short_stop = ll + m * a;
  const double long_stop_prev = hh_prev - m * a_prev;
  const double short_stop_prev = ll_prev + m * a_prev;
  const double close = candles[n - 1].close;
  const double prev = candles[n - 2].close;

  TradeSignal t;
  // A previous close exactly on its stop counts as not yet across, while the newest close must lie
  // strictly beyond.
  if (prev <= long_stop_prev && close > long_stop) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Chandelier: price {:.5} crossed above long stop {:.5}", num(close), num(long_stop)));
    t.confidence = 0.74;
    t.stop_loss = long_stop;
    // The target lies one ATR past the extreme: a high of 110, an ATR of 2 and a multiplier of 3
    // give a stop of 104 and a target of 112.
    t.take_profit = hh + a;
  } else if (prev >= short_stop_prev && close < short_stop) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Chandelier: price {:.5} crossed below short stop {:.5}", num(close), num(short_stop)));
    t.confidence = 0.74;
    t.stop_loss = short_stop;
    t.take_profit = ll - a;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Chandelier: price {:.5} {} — no flip", num(close),
                          close > long_stop ? "above long stop" : "below short stop"));
    t.confidence = 0.5;
  }
  return valid(std::move(t), nlohmann::json{{"long_stop", number(long_stop)},
                                            {"short_stop", number(short_stop)},
                                            {"atr", number(a)},
                                            {"highest_high", number(hh)},
                                            {"lowest_low", number(ll)},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
