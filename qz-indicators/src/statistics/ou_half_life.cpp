/*
 * Estimates how quickly the close returns to its moving average and trades towards that average
 * when the return is fast and the distance is large. One pass over the candles slides the mean,
 * forms the spread from it and gathers the sums for regressing each spread on the one before. The
 * slope gives the half-life, which decides whether a trade is considered at all; the last spread,
 * measured in ATR, then decides whether it is worth taking. The final spread and mean left by the
 * loop feed the direction, the target and the reported values.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/statistics.hpp"
#include "qz_indicators/toolkit.hpp"


#include <algorithm>
#include <cmath>
#include <numbers>

namespace qz::indicators {

namespace {

// Mean of the last 14 true ranges against the previous close, from the
// second candle on.
double recent_atr(std::span<const Candle> candles) {
  // Needs at least two candles: with one, count would be 0 and the division below meaningless, and
  // with none, n - 1 would wrap round. The caller's minimum of 20 or more rules both out, and i -
  // 1 stays a valid index.
  const std::size_t n = candles.size();
  const std::size_t count = std::min<std::size_t>(14, n - 1);
  double sum = 0.0;
  for (std::size_t i = n - count; i < n; ++i) {
    const double prev_close = candles[i - 1].close;
    sum += std::max({candles[i].high - candles[i].low, std::fabs(candles[i].high - prev_close),
                     std::fabs(candles[i].low - prev_close)});
  }
  return sum / static_cast<double>(count);
}

}  // namespace

constexpr ParamTable kOuHalfLifeParams{{{"mean_window", 50.0}, {"max_half_life", 30.0}, {"min_spread_atr", 1.0}}};

core::ParamMap OuHalfLifeStrategy::default_params() const { return defaults_of(kOuHalfLifeParams); }

Signal OuHalfLifeStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t mean_window = count_param(params, kOuHalfLifeParams["mean_window"]);
  const double max_half_life = param(params, kOuHalfLifeParams["max_half_life"]);
  const double min_spread_atr = param(params, kOuHalfLifeParams["min_spread_atr"]);

  const std::size_t n = candles.size();
  // The 20 candles beyond the first window give the regression at least 20 pairs.
  const std::size_t minimum = add_counts(mean_window, 20);
  if (n < minimum) return invalid("OU Half-Life requires at least {} candles, got {}", minimum, n);

  // This must come before the window is seeded, since a window of 0 would divide by zero and make
  // mean_window - 1 wrap to a huge index.
  if (mean_window == 0) return Signal::invalid("Could not compute OU half-life");

  // The spreads of every window against math::sma's running mean (same
  // arithmetic), fitted as AR(1) pairs on the fly.
  const auto w = static_cast<double>(mean_window);
  double window_sum = 0.0;
  for (std::size_t i = 0; i < mean_window; ++i) window_sum += candles[i].close;
  double mean_price = window_sum / w;
  // The first full window supplies only the starting spread, which becomes the x of the first
  // pair.
  double spread = candles[mean_window - 1].close - mean_price;
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  // Each turn moves the window on by one candle and pairs the previous spread with the new one.
  // With a window of 50 and 70 candles, i runs from 50 to 69 and yields 20 pairs, the q used
  // below.
  for (std::size_t i = mean_window; i < n; ++i) {
    window_sum += candles[i].close;
    window_sum -= candles[i - mean_window].close;
    mean_price = window_sum / w;
    const double x = spread, y = candles[i].close - mean_price;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    // The new spread is the next pair's x. After the last turn, spread and mean_price both belong
    // to the newest candle, and the trade logic relies on that.
    spread = y;
  }
  const auto q = static_cast<double>(n - mean_window);
  // This is q squared times the variance of x. It vanishes when the earlier spreads are all alike,
  // as with flat prices, and then no slope can be fitted.
  const double denominator = q * sxx - sx * sx;
  if (std::fabs(denominator) < kEps) return Signal::invalid("Could not compute OU half-life");
  const double beta = (q * sxy - sx * sy) / denominator;
  // Only a slope strictly between 0 and 1 shrinks the spread without flipping its sign, and only
  // there is the logarithm negative and the half-life positive. A beta of 0.9 gives 0.693 / 0.105,
  // about 6.6 bars.
  const bool decays = beta > 0.0 && beta < 1.0;
  const double half_life = decays ? -std::numbers::ln2 / std::log(beta) : 999.0;

  const double atr = recent_atr(candles);
  const double spread_atr = atr > kEps ? std::fabs(spread) / atr : 0.0;
  // Testing decays as well keeps the 999.0 placeholder from passing when max_half_life is set
  // above it.
  const bool mean_reverting = decays && half_life < max_half_life;
  const double price = candles.back().close;

  TradeSignal t;
  if (mean_reverting && spread_atr >= min_spread_atr) {
    // Faster reversion earns a higher base: below 10 bars 0.8, below 20 bars 0.7, otherwise 0.6.
    const double base = half_life < 10.0 ? 0.8 : half_life < 20.0 ? 0.7 : 0.6;
    if (spread > 0.0) {
      t = trade(SignalAction::Sell, candles,
                fmt::format("OU half-life {:.1} bars: price {:.1}× ATR above mean, fast reversion expected",
                            num(half_life), num(spread_atr)));
      t.stop_loss = price + 2.0 * atr;
    } else {
      t = trade(SignalAction::Buy, candles,
                fmt::format("OU half-life {:.1} bars: price {:.1}× ATR below mean, fast reversion expected",
                            num(half_life), num(spread_atr)));
      t.stop_loss = price - 2.0 * atr;
    }
    t.take_profit = mean_price;
    // Distance beyond 1 ATR adds up to 0.1. A base of 0.8 with a spread of 1.5 ATR gives 0.85, and
    // 2 ATR or more gives 0.9. If min_spread_atr is set below 1, a spread of 0.5 ATR lowers the
    // base by 0.05 instead.
    t.confidence = std::min(base + std::min(spread_atr - 1.0, 1.0) * 0.1, 0.9);
  } else if (mean_reverting) {
    t = trade(SignalAction::Hold, candles,
              fmt::format("OU half-life {:.1} bars: mean-reverting but spread only {:.1}× ATR (need {:.1}×)",
                          num(half_life), num(spread_atr), num(min_spread_atr)));
    t.confidence = 0.4;
  } else {
    // {:.0} rounds a tie to the even whole number, as fixed formatting does.
    t = trade(SignalAction::Hold, candles,
              fmt::format("OU: not mean-reverting (β={:.3}, half-life={:.0}), use trend strategies", num(beta),
                          num(half_life)));
    t.confidence = 0.35;
  }
  t.level = mean_price;

  return valid(std::move(t), nlohmann::json{{"half_life", number(half_life)},
                                            {"beta", number(beta)},
                                            {"spread", number(spread)},
                                            {"spread_atr", number(spread_atr)},
                                            {"mean_price", number(mean_price)},
                                            {"atr", number(atr)},
                                            {"is_mean_reverting", mean_reverting},
                                            {"price", number(price)}});
}

}  // namespace qz::indicators
