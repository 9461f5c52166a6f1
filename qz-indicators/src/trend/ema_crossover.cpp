/*
 * Signals when a fast EMA of the closes crosses a slow one on the newest candle. Both averages are
 * fed the same closes in one pass, so their newest and previous values belong to the same two
 * candles and need no index alignment. Those four numbers go to the crossing tests; without a
 * cross the result is a hold that reports the side the fast line is on.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

namespace qz::indicators {

// The composites call with partial maps and get 9 / 21, not the registry's 5 / 13.
constexpr ParamTable kEmaCrossoverParams{{{"fast_period", 5.0, 9.0}, {"slow_period", 13.0, 21.0}}};

core::ParamMap EmaCrossoverStrategy::default_params() const { return defaults_of(kEmaCrossoverParams); }

Signal EmaCrossoverStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t fast_period = count_param(params, kEmaCrossoverParams["fast_period"]);
  const std::size_t slow_period = count_param(params, kEmaCrossoverParams["slow_period"]);

  // The periods are already truncated here, so 9.2 and 9.9 both become 9 and are rejected. A
  // shorter fast period also means the length check on the slow one covers both.
  if (fast_period >= slow_period) return Signal::invalid("fast_period must be less than slow_period");
  const std::size_t n = candles.size();
  // The slow average gives its first value at candle slow_period and needs one more for a previous
  // value: a period of 21 asks for 22 candles.
  const std::size_t minimum = add_counts(slow_period, 1);
  if (n < minimum) return invalid("EMA crossover requires at least {} candles, got {}", minimum, n);

  trend::SeededAverage fast = trend::ema(fast_period), slow = trend::ema(slow_period);
  for (const Candle& c : candles) {
    fast.push(c.close);
    slow.push(c.close);
  }
  if (slow.count() < 2) return Signal::invalid("Not enough EMA data for crossover detection");
  // Stops a fast period of zero, which passes the checks above but never gives a value.
  if (fast.count() < 2) return Signal::invalid("Fast EMA too short after alignment");
  const double f = fast.value(), f_prev = fast.previous();
  const double s = slow.value(), s_prev = slow.previous();

  TradeSignal t;
  // The newest pair comes first, then the previous pair, with fast before slow in each; all four
  // are doubles, so a swapped order would still compile.
  if (trend::crossed_above(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("EMA bullish crossover: fast ({}) {:.5} crossed above slow ({}) {:.5}", fast_period, num(f),
                          slow_period, num(s)));
  } else if (trend::crossed_below(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("EMA bearish crossover: fast ({}) {:.5} crossed below slow ({}) {:.5}", fast_period, num(f),
                          slow_period, num(s)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("EMA fast ({}) is {} slow ({}), no crossover", fast_period, trend::side(f, s), slow_period));
  }
  return valid(std::move(t), nlohmann::json{{"fast_ema", number(f)},
                                            {"slow_ema", number(s)},
                                            {"fast_period", fast_period},
                                            {"slow_period", slow_period}});
}

}  // namespace qz::indicators
