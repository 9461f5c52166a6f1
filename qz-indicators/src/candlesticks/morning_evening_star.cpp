/*
 * Looks for a three-candle reversal at the end of the run: a large body, a small one, then a
 * candle that closes back past the middle of the first body. Large and small are measured against
 * the average body of the candles before the pattern, so the limits follow the market's recent
 * movement. The measured bodies go into the metadata whether or not a pattern is found.
 */
#include "qz_indicators/candlesticks.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candlesticks/candle_shape.hpp"

namespace qz::indicators {

constexpr ParamTable kMorningEveningStarParams{{{"body_ratio", 0.3}, {"min_bar1_body", 1.5}}};

core::ParamMap MorningEveningStarStrategy::default_params() const { return defaults_of(kMorningEveningStarParams); }

Signal MorningEveningStarStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const double body_ratio = param(params, kMorningEveningStarParams["body_ratio"]);
  const double min_bar1_body = param(params, kMorningEveningStarParams["min_bar1_body"]);

  const std::size_t n = candles.size();
  // Five candles leave at least two for the average, so its divisor is never 0.
  if (n < 5) return invalid("Morning/Evening Star requires at least 5 candles, got {}", n);

  // The bodies are judged against the (up to) 17 candles before the pattern.
  const std::size_t first = n > 20 ? n - 20 : 0;
  double sum = 0.0;
  // The three pattern candles stay out of their own yardstick: with 30 candles, i runs from 10 to
  // 26, and the divisor is 30 - 3 - 10 = 17.
  for (std::size_t i = first; i + 3 < n; ++i) sum += candlesticks::body(candles[i]);
  const double avg_body = sum / static_cast<double>(n - 3 - first);

  const Candle& bar1 = candles[n - 3];
  const Candle& bar2 = candles[n - 2];
  const Candle& bar3 = candles[n - 1];
  const double body1 = candlesticks::body(bar1), body2 = candlesticks::body(bar2), body3 = candlesticks::body(bar3);
  // With the defaults and an average body of 2, bar1 needs a body of at least 3 and bar2 at most
  // 0.6. The body of bar3 has no size limit.
  const bool shape = body1 >= min_bar1_body * avg_body && body2 <= body_ratio * avg_body;
  // A bar1 falling from 10 to 6 has its middle at 8, which a rising bar3 must close above. A close
  // exactly on it gives no signal.
  const double mid1 = (bar1.open + bar1.close) / 2.0;
  const double p = bar3.close;

  TradeSignal t;
  if (bar1.close < bar1.open && shape && bar3.close >= bar3.open && bar3.close > mid1) {
    t = trade(SignalAction::Buy, candles, fmt::format("Morning star at {:.5}", num(p)));
    t.confidence = 0.76;
  } else if (bar1.close >= bar1.open && shape && bar3.close < bar3.open && bar3.close < mid1) {
    t = trade(SignalAction::Sell, candles, fmt::format("Evening star at {:.5}", num(p)));
    t.confidence = 0.76;
  } else {
    t = trade(SignalAction::Hold, candles, "No morning/evening star pattern");
    t.confidence = 0.4;
  }

  return valid(std::move(t), nlohmann::json{{"bar1_body", number(body1)},
                                            {"bar2_body", number(body2)},
                                            {"bar3_body", number(body3)},
                                            {"avg_body", number(avg_body)},
                                            {"price", number(p)}});
}

}  // namespace qz::indicators
