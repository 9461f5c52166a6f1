/*
 * Keeps a running total that adds a candle's volume when the close rises and subtracts it when the
 * close falls, and signals when the total crosses its own moving average. The total and the
 * average advance together, one step per candle, with the last two values of each kept. The
 * starting point of the total does not affect crossings, as it shifts both lines equally.
 */
#include "qz_indicators/crossings.hpp"
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_indicators/series.hpp"

namespace qz::indicators {

constexpr ParamTable kObvParams{{{"sma_period", 20.0}}};

core::ParamMap ObvStrategy::default_params() const { return defaults_of(kObvParams); }

Signal ObvStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t sma_period = count_param(params, kObvParams["sma_period"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(sma_period, 1);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  SmaStream average(sma_period);
  Recent obv(2), sma(2);
  obv.push(0.0);
  // The opening zero goes into the average as well, so that both lines cover the same candles and
  // the minimum of sma_period + 1 yields two averages.
  if (average.push(0.0)) sma.push(average.value());
  for (std::size_t i = 1; i < n; ++i) {
    const double close = candles[i].close;
    const double prior = candles[i - 1].close;
    const double volume = candle_volume(candles[i]);
    const double previous = obv.back(0);
    // Closes of 10, 11, 11 and 9 with volumes of 100, 50 and 70 after the first candle give totals
    // of 0, 100, 100 and 30.
    obv.push(close > prior ? previous + volume : close < prior ? previous - volume : previous);
    if (average.push(obv.back(0))) sma.push(average.value());
  }
  if (sma.count() < 2) return Signal::invalid("Not enough OBV data for SMA crossover");

  const double o = obv.back(0);
  const double o_prev = obv.back(1);
  const double m = sma.back(0);
  const double m_prev = sma.back(1);
  TradeSignal t;
  // The current pair is passed first and the previous pair second.
  if (crossed_above(o, m, o_prev, m_prev)) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("OBV {:.0} crossed above SMA {:.0} (volume confirmation bullish)", num(o), num(m)));
    t.confidence = 0.7;
  } else if (crossed_below(o, m, o_prev, m_prev)) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("OBV {:.0} crossed below SMA {:.0} (volume confirmation bearish)", num(o), num(m)));
    t.confidence = 0.7;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("OBV {:.0}, SMA {:.0}, no crossover", num(o), num(m)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"obv", number(o)},
                                            {"obv_sma", number(m)},
                                            {"obv_prev", number(o_prev)},
                                            {"obv_sma_prev", number(m_prev)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
