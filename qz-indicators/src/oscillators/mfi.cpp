/*
 * Weighs each candle's typical price by its volume, splits the sums into rising and falling flow
 * over the last period, and maps their ratio to a reading from 0 to 100. High readings sell and
 * low ones buy, as the move is treated as overstretched. The raw sums go into the JSON beside the
 * reading.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

namespace qz::indicators {

constexpr ParamTable kMfiParams{{{"period", 14.0}, {"overbought", 80.0}, {"oversold", 20.0}}};

core::ParamMap MfiStrategy::default_params() const { return defaults_of(kMfiParams); }

Signal MfiStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kMfiParams["period"]);
  const double overbought = param(params, kMfiParams["overbought"]);
  const double oversold = param(params, kMfiParams["oversold"]);

  const std::size_t n = candles.size();
  // The additional candle gives the oldest step in the window a predecessor, so typical(i - 1)
  // stays in range.
  const std::size_t minimum = add_counts(period, 1);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  const auto typical = [&](std::size_t i) { return (candles[i].high + candles[i].low + candles[i].close) / 3.0; };
  double positive = 0.0, negative = 0.0;
  for (std::size_t i = n - period; i < n; ++i) {
    const double tp = typical(i);
    const double previous = typical(i - 1);
    const double flow = candle_volume(candles[i]) * tp;
    // Two separate tests, so that a candle with an unchanged typical price adds to neither side.
    if (tp > previous) positive += flow;
    if (tp < previous) negative += flow;
  }
  // Flows of 900 and 100 give 100 - 100 / (9 + 1) = 90, a Sell at the default 80, while 300 and
  // 100 give 75, a Hold. With next to no falling flow the ratio would divide by zero, so the
  // reading is set to its top value.
  const double mfi = negative < kEps ? 100.0 : 100.0 - 100.0 / (positive / negative + 1.0);

  TradeSignal t;
  if (mfi < oversold) {
    t = trade(SignalAction::Buy, candles, fmt::format("MFI {:.1} below oversold level {:.0}", num(mfi), num(oversold)));
    t.confidence = 0.72;
  } else if (mfi > overbought) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("MFI {:.1} above overbought level {:.0}", num(mfi), num(overbought)));
    t.confidence = 0.72;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("MFI {:.1} in neutral zone [{:.0}, {:.0}]", num(mfi), num(oversold), num(overbought)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"mfi", number(mfi)},
                                            {"positive_flow", number(positive)},
                                            {"negative_flow", number(negative)},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
