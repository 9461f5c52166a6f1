/*
 * Trades a fresh breakout from the high-low range of the preceding bars. analyze() builds two
 * channels with channel_of, one for the newest close and one shifted back a bar for the close
 * before it. Comparing each close with its own channel separates a new break from one already
 * under way.
 */
#include "qz_indicators/bands.hpp"
#include "qz_indicators/toolkit.hpp"

#include "shared_params.hpp"

#include <algorithm>
#include <limits>

namespace qz::indicators {

namespace {

struct Channel {
  // The infinities let the first bar set both edges. An empty span leaves them in place, so period
  // 0 passes neither breakout test and holds.
  double upper = -std::numeric_limits<double>::infinity();
  double lower = std::numeric_limits<double>::infinity();
};

Channel channel_of(std::span<const Candle> bars) {
  Channel ch;
  for (const Candle& c : bars) {
    ch.upper = std::max(ch.upper, c.high);
    ch.lower = std::min(ch.lower, c.low);
  }
  return ch;
}

}  // namespace

// Reads the same table as the member below, so a change there moves both.
core::ParamMap period_20_defaults() { return defaults_of(kPeriod20Params); }

core::ParamMap DonchianChannelStrategy::default_params() const { return defaults_of(kPeriod20Params); }

Signal DonchianChannelStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kPeriod20Params["period"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(period, 2);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  // The channel is drawn from the bars before the one being tested.
  const Channel now = channel_of(candles.subspan(n - 1 - period, period));
  // With 22 candles and period 20, the newest bar 21 is tested against bars 1 to 20, and bar 20
  // against bars 0 to 19. This shifted window is why the minimum is period + 2.
  const Channel before = channel_of(candles.subspan(n - 2 - period, period));
  const double middle = (now.upper + now.lower) / 2.0;
  const double c = candles[n - 1].close, c1 = candles[n - 2].close;

  TradeSignal t;
  // The previous close must not have been above its own channel, so a run of closes above it
  // trades only at its start. Merely touching the upper edge does not count.
  if (c1 <= before.upper && c > now.upper) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Price {:.5} broke above Donchian upper {:.5}", num(c), num(now.upper)));
    // For a channel of 90 to 110 and a close of 112, the stop is the middle, 100, and the target
    // is 112 + 20 = 132, one channel height beyond the close.
    t.stop_loss = middle;
    t.take_profit = c + (now.upper - now.lower);
    t.confidence = 0.7;
  } else if (c1 >= before.lower && c < now.lower) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Price {:.5} broke below Donchian lower {:.5}", num(c), num(now.lower)));
    t.stop_loss = middle;
    t.take_profit = c - (now.upper - now.lower);
    t.confidence = 0.7;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} within Donchian channel [{:.5}, {:.5}]", num(c), num(now.lower), num(now.upper)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"upper", number(now.upper)},
                                            {"lower", number(now.lower)},
                                            {"middle", number(middle)},
                                            {"price", number(c)}});
}

}  // namespace qz::indicators
