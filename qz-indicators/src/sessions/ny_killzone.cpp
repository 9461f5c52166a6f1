/*
 * Compares the newest close with the range of the candles before it, and weighs that against
 * momentum, the difference between a short and a long average of closes. A close at an edge with
 * momentum pointing back into the range is a reversal trade with its own stop and target. Failing
 * that, a close on the side of the midpoint that momentum favours gives a weaker trade in its
 * direction, and the rest is a Hold.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/sessions.hpp"
#include "qz_indicators/toolkit.hpp"

#include "sessions/session_range.hpp"

#include <optional>

namespace qz::indicators {

namespace {

// The last value of math::sma over the closes, with its running window sum
// carried from the first candle so the value matches bit for bit; none when
// the period is 0 or longer than the list.
std::optional<double> last_sma_of_closes(std::span<const Candle> candles, std::size_t period) {
  if (period == 0 || period > candles.size()) return std::nullopt;
  double sum = 0.0;
  for (std::size_t i = 0; i < candles.size(); ++i) {
    sum += candles[i].close;
    // From index period on, the candle that has just left the window is taken out, so the sum
    // covers the last period closes.
    if (i >= period) sum -= candles[i - period].close;
  }
  return sum / static_cast<double>(period);
}

}  // namespace

constexpr ParamTable kNyKillzoneParams{{{"lookback", 20.0}, {"momentum_period", 5.0}}};

core::ParamMap NyKillzoneStrategy::default_params() const { return defaults_of(kNyKillzoneParams); }

Signal NyKillzoneStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kNyKillzoneParams["lookback"]);
  const std::size_t momentum_period = count_param(params, kNyKillzoneParams["momentum_period"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(lookback, 2);
  if (n < minimum) return invalid("NY Killzone requires at least {} candles, got {}", minimum, n);
  // The session leaves the newest candle out, so a lookback of 1 holds none.
  if (lookback < 2) return Signal::invalid("NY Killzone lookback must be at least 2");

  // With a lookback of 20 this is the 19 candles from n - 20 to n - 2. Were the newest included,
  // its own low and high would stretch the edges it is tested against.
  const CandleRange session = candle_range(candles.subspan(n - lookback, lookback - 1));
  const double shi = session.high, slo = session.low;
  const double mid = (shi + slo) * 0.5;
  const std::optional<double> fast = last_sma_of_closes(candles, momentum_period);
  const std::optional<double> slow = last_sma_of_closes(candles, lookback);
  // The slow average is present here because lookback is at least 2 and below n. The fast one is
  // missing when momentum_period is 0 or above n; momentum is then 0 and the result a Hold.
  const double mom = fast && slow ? *fast - *slow : 0.0;
  const double p = candles[n - 1].close;

  TradeSignal t;
  // The edge cases are tested before the midpoint ones. A close above the session high with
  // positive momentum fails both edge tests and ends in the midpoint Buy.
  if (p <= slo && mom > 0.0) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("NY Killzone: price {:.5} at session low {:.5} with bullish momentum", num(p), num(slo)));
    // For a session of 1.1000 to 1.1050 the stop is 1.0995, a tenth of the width below the low,
    // and the target is 1.1025.
    t.stop_loss = slo - 0.1 * (shi - slo);
    t.take_profit = mid;
    t.confidence = 0.72;
  } else if (p >= shi && mom < 0.0) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("NY Killzone: price {:.5} at session high {:.5} with bearish momentum", num(p), num(shi)));
    t.stop_loss = shi + 0.1 * (shi - slo);
    t.take_profit = mid;
    t.confidence = 0.72;
  } else if (mom > 0.0 && p > mid) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("NY Killzone: bullish momentum above session mid {:.5}", num(mid)));
    // The midpoint trades set no stop or target of their own here, only a lower confidence.
    t.confidence = 0.62;
  } else if (mom < 0.0 && p < mid) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("NY Killzone: bearish momentum below session mid {:.5}", num(mid)));
    t.confidence = 0.62;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("NY Killzone: no clear setup (mom {:.5})", num(mom)));
    t.confidence = 0.45;
  }

  return valid(std::move(t), nlohmann::json{{"session_high", number(shi)},
                                            {"session_low", number(slo)},
                                            {"mid", number(mid)},
                                            {"momentum", number(mom)},
                                            {"price", number(p)}});
}

}  // namespace qz::indicators
