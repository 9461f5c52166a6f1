/*
 * Trades the release of a volatility squeeze, the bar on which the Bollinger Bands stop lying
 * inside the Keltner channel. analyze() validates the counts, builds one SqueezeBands for the
 * newest bar and one for the bar before, and compares their squeeze() results. The sign of a
 * momentum value then picks the side. Both bars are rebuilt from the candles on each call, so no
 * squeeze state is carried from one call to the next.
 */
#include "qz_indicators/bands.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "bands/band_lines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz::indicators {

namespace {

struct SqueezeBands {
  bands::BollingerLines bb;
  double kc_upper, kc_lower;
  // Both sides must lie strictly inside. With both middles at 100, a Keltner channel of 97 to 103
  // and Bollinger Bands of 98 to 102 make a squeeze; bands of 96 to 104, or ones that just touch
  // the channel, do not.
  bool squeeze() const { return bb.lower > kc_lower && bb.upper < kc_upper; }
};

}  // namespace

constexpr ParamTable kBbKcSqueezeParams{{
    {"bb_period", 20.0}, {"bb_mult", 2.0}, {"kc_period", 20.0}, {"kc_mult", 1.5}, {"atr_period", 10.0},
    {"mom_period", 12.0}
}};

core::ParamMap BbKcSqueezeStrategy::default_params() const { return defaults_of(kBbKcSqueezeParams); }

Signal BbKcSqueezeStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t bb_period = count_param(params, kBbKcSqueezeParams["bb_period"]);
  const double bb_mult = param(params, kBbKcSqueezeParams["bb_mult"]);
  const std::size_t kc_period = count_param(params, kBbKcSqueezeParams["kc_period"]);
  const double kc_mult = param(params, kBbKcSqueezeParams["kc_mult"]);
  const std::size_t atr_period = count_param(params, kBbKcSqueezeParams["atr_period"]);
  const std::size_t mom_period = count_param(params, kBbKcSqueezeParams["mom_period"]);

  const std::size_t n = candles.size();
  // The margin leaves the previous bar's Bollinger window full: candles.first(n - 1) below still
  // holds more than bb_period closes.
  const std::size_t need = add_counts(std::max({bb_period, kc_period, atr_period, mom_period}), 2);
  if (n < need) return invalid("BB/KC Squeeze requires at least {} candles, got {}", need, n);
  // mom_period is left out on purpose of this test: zero is accepted there and handled at the
  // momentum step.
  if (bb_period == 0 || kc_period == 0 || atr_period == 0) {
    return Signal::invalid("bb_period, kc_period and atr_period must be > 0");
  }

  // One EMA and one ATR series serve both bars: the previous bar's bands are
  // their second-to-last values.
  const auto [prev_mid, mid] =
      window_stats::ema_last_two(n, kc_period, [&](std::size_t i) { return candles[i].close; });
  const auto [prev_atr, atr] =
      window_stats::ema_last_two(n, atr_period, [&](std::size_t i) { return window_stats::true_range_at(candles, i); });
  const SqueezeBands now{bands::bollinger(candles, bb_period, bb_mult), mid + kc_mult * atr, mid - kc_mult * atr};
  const SqueezeBands before{bands::bollinger(candles.first(n - 1), bb_period, bb_mult), prev_mid + kc_mult * prev_atr,
                            prev_mid - kc_mult * prev_atr};
  const bool squeeze_on = now.squeeze(), prev_squeeze_on = before.squeeze();

  // Stays NaN when mom_period is 0. Momentum is then NaN too, both signed comparisons below fail,
  // and the result can only be a Hold.
  double mid_range = std::numeric_limits<double>::quiet_NaN();
  if (mom_period > 0) {
    double highest = -std::numeric_limits<double>::infinity(), lowest = std::numeric_limits<double>::infinity();
    for (const Candle& c : candles.last(mom_period)) {
      highest = std::max(highest, c.high);
      lowest = std::min(lowest, c.low);
    }
    mid_range = (highest + lowest) / 2.0;
  }
  const double c = candles.back().close;
  // Distance of the close from the average of two centres. With a middle line of 100 and a
  // high-low midpoint of 102, the reference is 101, so a close of 105 gives a momentum of 4.
  const double momentum = c - (now.bb.middle + mid_range) / 2.0;

  TradeSignal t;
  // Needs the change from on to off, so a release trades on that one bar; on the next,
  // prev_squeeze_on is already false.
  if (prev_squeeze_on && !squeeze_on && momentum > 0.0) {
    t = trade(SignalAction::Buy, candles, fmt::format("BB/KC squeeze fired bullish (momentum {:.5})", num(momentum)));
    t.confidence = 0.82;
  } else if (prev_squeeze_on && !squeeze_on && momentum < 0.0) {
    t = trade(SignalAction::Sell, candles, fmt::format("BB/KC squeeze fired bearish (momentum {:.5})", num(momentum)));
    t.confidence = 0.82;
  } else if (squeeze_on) {
    t = trade(SignalAction::Hold, candles, "BB/KC squeeze ON — volatility compressed, breakout pending");
    t.confidence = 0.55;
  } else {
    // Also reached on a release whose momentum is exactly 0 or NaN, since neither side can be
    // chosen.
    t = trade(SignalAction::Hold, candles, fmt::format("No squeeze (BB outside KC), momentum {:.5}", num(momentum)));
    t.confidence = 0.45;
  }

  return valid(std::move(t), nlohmann::json{{"squeeze_on", squeeze_on},
                                            {"prev_squeeze_on", prev_squeeze_on},
                                            {"momentum", number(momentum)},
                                            {"bb_upper", number(now.bb.upper)},
                                            {"bb_lower", number(now.bb.lower)},
                                            {"kc_upper", number(now.kc_upper)},
                                            {"kc_lower", number(now.kc_lower)},
                                            {"price", number(c)}});
}

}  // namespace qz::indicators
