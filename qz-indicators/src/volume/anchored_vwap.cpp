/*
 * Averages price by volume from the lowest low of the lookback window onwards and trades when the
 * last close reaches a band around that average. It finds the anchor first, then accumulates from
 * there to the newest candle while collecting how far each typical price lies from the average so
 * far. The spread of those distances sets the band width, and the average itself is the target of
 * both trades.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/volume.hpp"

#include "window_stats.hpp"

namespace qz::indicators {

constexpr ParamTable kAnchoredVwapParams{{{"lookback", 50.0}, {"band_multiplier", 2.0}}};

core::ParamMap AnchoredVwapStrategy::default_params() const { return defaults_of(kAnchoredVwapParams); }

Signal AnchoredVwapStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kAnchoredVwapParams["lookback"]);
  const double multiplier = param(params, kAnchoredVwapParams["band_multiplier"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(lookback, 1);
  if (n < minimum) return invalid("Anchored VWAP requires at least {} candles, got {}", minimum, n);
  // No window to anchor in.
  if (lookback == 0) return Signal::invalid("lookback must be > 0");

  // The oldest of the lowest lows.
  const auto window = candles.last(lookback);
  // An index into the window, not into candles.
  std::size_t anchor = 0;
  for (std::size_t i = 1; i < window.size(); ++i) {
    if (window[i].low < window[anchor].low) anchor = i;
  }

  double price_volume = 0.0, volume = 0.0;
  std::vector<double> devs;
  devs.reserve(window.size() - anchor);
  for (const Candle& c : window.subspan(anchor)) {
    const double tp = (c.high + c.low + c.close) / 3.0;
    const double v = candle_volume(c);
    price_volume += tp * v;
    volume += v;
    // Measured against the average up to this candle, not the final one. Typical prices 10 and 13
    // with volumes 1 and 2 give an average of 36 / 3 = 12 at the second candle, so the deviations
    // are 0 and 1.
    devs.push_back(tp - price_volume / volume);
  }
  const double c = candles.back().close;
  // Without volume there is no average to form, so the close stands in for it.
  const double vwap = volume > 0.0 ? price_volume / volume : c;
  const double sd = window_stats::population_sd(devs, window_stats::mean(devs));
  // With a VWAP of 100, sd 1.5 and multiplier 2 the bands are 97 and 103. A Buy then has its stop
  // at 95.5, one more sd out, and its target at 100.
  const double upper = vwap + multiplier * sd, lower = vwap - multiplier * sd;

  TradeSignal t;
  // Touching a band is enough. When sd is 0 both bands fall on the VWAP, and a close equal to it
  // buys because this test comes first.
  if (c <= lower) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Anchored VWAP: price {:.5} at/below lower band {:.5}", num(c), num(lower)));
    t.stop_loss = lower - sd;
    t.take_profit = vwap;
    t.level = vwap;
    t.confidence = 0.72;
  } else if (c >= upper) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Anchored VWAP: price {:.5} at/above upper band {:.5}", num(c), num(upper)));
    t.stop_loss = upper + sd;
    t.take_profit = vwap;
    t.level = vwap;
    t.confidence = 0.72;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("Anchored VWAP {:.5} — price within bands", num(vwap)));
    t.confidence = 0.5;
  }

  // anchor_idx counts from the start of the lookback window; add candles.size() - lookback to get
  // the position in the full history.
  return valid(std::move(t), nlohmann::json{{"vwap", number(vwap)},
                                            {"upper", number(upper)},
                                            {"lower", number(lower)},
                                            {"std_dev", number(sd)},
                                            {"anchor_idx", anchor},
                                            {"price", number(c)}});
}

}  // namespace qz::indicators
