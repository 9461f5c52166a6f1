/*
 * Chains three exponential averages of the closes, combines them into a triple and a double
 * average, and signals when the triple crosses the double on the newest candle. Only the last two
 * values of each stage are kept, which is enough to compare the lines now and one candle earlier.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

namespace qz::indicators {

constexpr ParamTable kTemaDemaParams{{{"period", 20.0}}};

core::ParamMap TemaDemaStrategy::default_params() const { return defaults_of(kTemaDemaParams); }

Signal TemaDemaStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kTemaDemaParams["period"]);
  const std::size_t n = candles.size();
  // With the default period of 20 this asks for 62 candles.
  const std::size_t minimum = add_counts(mul_counts(period, 3), 2);
  if (n < minimum) return invalid("TEMA/DEMA requires at least {} candles, got {}", minimum, n);

  // Each pass feeds on the one before it; all three end on the last candle.
  trend::SeededAverage e1 = trend::ema(period), e2 = trend::ema(period), e3 = trend::ema(period);
  for (const Candle& c : candles) {
    // A stage passes a value on only when its count has grown. Without this test the next stage
    // would be fed during the warm-up, before there is a real average.
    const std::size_t before = e1.count();
    e1.push(c.close);
    if (e1.count() == before) continue;
    const std::size_t before2 = e2.count();
    e2.push(e1.value());
    if (e2.count() > before2) e3.push(e2.value());
  }
  // e1 needs no test of its own, as e2 is fed only when e1 has grown.
  if (e2.count() < 2 || e3.count() < 2) return Signal::invalid("Not enough data for TEMA/DEMA");
  // With e1 10, e2 9 and e3 8.5 the triple average is 30 - 27 + 8.5 = 11.5, and the double one
  // below is 20 - 9 = 11.
  const double f = 3.0 * e1.value() - 3.0 * e2.value() + e3.value();
  // The previous values can be mixed freely because they all belong to the second newest candle.
  const double f_prev = 3.0 * e1.previous() - 3.0 * e2.previous() + e3.previous();
  const double s = 2.0 * e1.value() - e2.value();
  const double s_prev = 2.0 * e1.previous() - e2.previous();

  TradeSignal t;
  if (trend::crossed_above(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Buy, candles, fmt::format("TEMA {:.5} crossed above DEMA {:.5}", num(f), num(s)));
    t.confidence = 0.73;
  } else if (trend::crossed_below(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Sell, candles, fmt::format("TEMA {:.5} crossed below DEMA {:.5}", num(f), num(s)));
    t.confidence = 0.73;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("TEMA {:.5} {} DEMA {:.5} — no crossover", num(f), trend::side(f, s), num(s)));
    t.confidence = 0.5;
  }
  return valid(std::move(t), nlohmann::json{{"tema", number(f)},
                                            {"dema", number(s)},
                                            {"price", number(candles.back().close)},
                                            {"period", period}});
}

}  // namespace qz::indicators
