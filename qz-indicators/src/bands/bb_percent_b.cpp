/*
 * Places the newest close on a scale where 0 is the lower Bollinger Band and 1 the upper, and
 * trades when it falls outside that range. analyze() takes the lines from bands::bollinger,
 * derives the scaled position and the band width from them, and returns both with the signal. A
 * narrow band is reported as a squeeze but does not change the action.
 */
#include "qz_indicators/bands.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "bands/band_lines.hpp"

namespace qz::indicators {

constexpr ParamTable kBbPercentBParams{{{"period", 20.0}, {"std_dev_multiplier", 2.0}, {"squeeze_threshold", 4.0}}};

core::ParamMap BbPercentBStrategy::default_params() const { return defaults_of(kBbPercentBParams); }

Signal BbPercentBStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kBbPercentBParams["period"]);
  const double multiplier = param(params, kBbPercentBParams["std_dev_multiplier"]);
  const double squeeze_threshold = param(params, kBbPercentBParams["squeeze_threshold"]);

  const std::size_t n = candles.size();
  // The doubled percent sign belongs to the message.
  if (n < period) return invalid("BB %%B requires at least {} candles, got {}", period, n);
  // Must precede bollinger(), which requires a period of at least 1. Together with the size check
  // it also guarantees that candles.back() exists, as an empty list with period 0 passes the first
  // test.
  if (period == 0) return Signal::invalid("Could not compute SMA for BB %B");

  const bands::BollingerLines b = bands::bollinger(candles, period, multiplier);
  const double c = candles.back().close;
  const double width = bands::bandwidth(b);
  // With bands at 90 and 110, a close of 115 gives 25 / 20 = 1.25, and one of 85 gives -0.25. A
  // band no wider than kEps yields the neutral 0.5 instead of a division by almost nothing, which
  // leads to a Hold.
  const double percent_b = b.upper - b.lower > kEps ? (c - b.lower) / (b.upper - b.lower) : 0.5;
  // Both values are percentages of the middle line: bands of 99 and 101 around 100 are 2 wide,
  // below the default 4.
  const bool squeeze = width < squeeze_threshold;

  TradeSignal t;
  // Strict, so a close exactly on a band holds.
  if (percent_b < 0.0) {
    t = trade(SignalAction::Buy, candles, fmt::format("BB %%B {:.3} below lower band (oversold)", num(percent_b)));
    t.confidence = 0.74;
  } else if (percent_b > 1.0) {
    t = trade(SignalAction::Sell, candles, fmt::format("BB %%B {:.3} above upper band (overbought)", num(percent_b)));
    t.confidence = 0.74;
  } else {
    t = trade(SignalAction::Hold, candles,
              squeeze ? fmt::format("BB %%B {:.3}, bandwidth {:.2} (squeeze — breakout pending)", num(percent_b),
                                    num(width))
                      : fmt::format("BB %%B {:.3}, bandwidth {:.2} — within bands", num(percent_b), num(width)));
    t.confidence = 0.5;
  }
  // Carries the ratio, not a price, on every outcome.
  t.level = percent_b;

  return valid(std::move(t), nlohmann::json{{"percent_b", number(percent_b)},
                                            {"bandwidth", number(width)},
                                            {"upper", number(b.upper)},
                                            {"middle", number(b.middle)},
                                            {"lower", number(b.lower)},
                                            {"is_squeeze", squeeze},
                                            {"price", number(c)}});
}

}  // namespace qz::indicators
