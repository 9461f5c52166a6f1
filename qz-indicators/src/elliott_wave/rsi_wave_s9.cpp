// S9: a motive leg a -> b, a pullback to c that held beyond a, and RSI
// turning back from the pullback; it enters with the motive leg.

#include "elliott_wave/rsi_wave_common.hpp"

#include "qz_indicators/elliott_wave/fib_rules.hpp"

#include <fmt/format.h>

namespace qz::indicators {

using namespace rsi_wave;

namespace {

// Looks for a pullback that ends inside a larger move and returns a trade in the direction of that
// move. The last three pivots a, b and c fix the side, and Side then mirrors the comparisons so
// that one set of checks serves buys and sells. Filters on older pivots, trend and RSI come first,
// then the retracement pocket and the confirmations, and last the stop and the targets. The first
// filter that fails returns a hold with its reason, while an empty result means that needed data
// was absent. The first target is one risk unit away, and the other two come from one of the two
// target functions, chosen by an option.
core::TradeSignal skip(std::span<const core::Candle> candles, std::string reason) {
  return setup_hold(HoldSetup::S9, candles, candles.size(), std::move(reason));
}

// The trade's side: the comparisons of a buy, mirrored for a sell.
struct Side {
  // The helpers below branch on this flag alone: beyond(5, 3) is true for a buy and false for a
  // sell, and along(-2) is -2 for a buy and 2 for a sell.
  bool sell;

  // x lies beyond y in the trade's direction (above for a buy).
  bool beyond(double x, double y) const { return sell ? x < y : x > y; }
  // A move in the trade's direction counts positive.
  double along(double move) const { return sell ? -move : move; }
  // `distance` from `price` in the trade's direction.
  double toward(double price, double distance) const { return sell ? price - distance : price + distance; }
  // The further of two levels in the trade's direction.
  double furthest(double x, double y) const { return sell ? std::min(x, y) : std::max(x, y); }
  // A buy's RSI level, mirrored about 50 for a sell.
  double rsi(double buy_level) const { return sell ? 100.0 - buy_level : buy_level; }
};

// The second and third rungs of the ladder; the caller works out the first. The suffix is appended
// to the trade's reason and stays empty when the legacy targets are chosen directly.
struct Targets {
  double tp2 = 0.0;
  double tp3 = 0.0;
  std::string suffix{};
};

// Projects multiples of the motive leg from the current price and keeps the second target at least
// 1.5 r away. For a buy at 100 with a motive of 10 and r of 2, the second target is the further of
// 116.18 and 103, so 116.18, and the third is 126.18.
Targets legacy_targets(Side side, double price, double motive, double r) {
  return {side.furthest(side.toward(price, 1.618 * motive), side.toward(price, 1.5 * r)),
          side.toward(price, 2.618 * motive), {}};
}

// The pivots read as W0 = w0, W1 = q, W2 = a, W3 = b, W4 = c: the second
// target projects the W0 -> W4 leg from W4, shortened as wave 3 extends.
Targets geometry_targets(std::span<const ZigzagPivot> pivots, Side side, double price, double motive, double r) {
  // When the pivots don't fit the geometry the trade still goes ahead on the legacy targets, and
  // the suffix records why.
  const auto legacy = [&](std::string_view why) {
    Targets t = legacy_targets(side, price, motive, r);
    t.suffix = fmt::format(", legacy TP (spec rejected: {})", why);
    return t;
  };
  if (pivots.size() < 5) return legacy("n<5 pivots");
  const double w0 = from_end(pivots, 5).price, w1 = from_end(pivots, 4).price, w4 = from_end(pivots, 1).price;
  // W4 must lie beyond W0 in the trade's direction, or the projection would point against the
  // trade.
  if (side.along(w4 - w0) <= 0) return legacy("leg flipped");
  // The first leg is the divisor of the extension, so a leg of nearly no length falls back as
  // well.
  if (std::fabs(w1 - w0) < kEps) return legacy("w1 leg zero");
  const double ext = motive / std::fabs(w1 - w0);
  // The multiplier slides from 1 at an extension of 1 or less down to 0.618 at 1.618 or more. An
  // extension of 1.309 lies halfway and gives 1 - 0.382 * 0.5 = 0.809.
  const double m = 1 - 0.382 * std::clamp((ext - 1) / 0.618, 0.0, 1.0);
  const double projection = w4 + (w4 - w0) * m;
  const double floor = side.toward(price, 1.5 * r);
  const double tp2 = side.furthest(projection, floor);
  // An exact comparison works here because furthest returns one of its two arguments unchanged.
  const bool floored = tp2 != projection;
  // The third target repeats the full leg without the multiplier. For a buy with W0 at 100, W4 at
  // 120 and a multiplier of 0.809, the projection is 136.18 and the third target 140.
  return {tp2, w4 + (w4 - w0),
          fmt::format(", W0→W4×{:.3}{} (W3 ext {:.2}×W1)", num(m), floored ? " floored→min-RR" : "", num(ext))};
}

}  // namespace

// The order of the checks decides which reason is reported when several would fail. The two
// options act at separate points: w2_only adds a filter among the five-pivot checks, and
// w0_w4_geometry only changes the targets of a setup that has already passed.
std::optional<core::TradeSignal> rsi_wave_entry_s9(const RsiWaveInputs& in, S9Options options) {
  if (!in.rsi) return std::nullopt;
  const RsiSeries rsi = *in.rsi;
  const auto candles = in.candles;
  const std::size_t n = candles.size();
  const auto pivots = in.pivots;
  const std::size_t count = pivots.size();
  if (count < 3) return skip(candles, fmt::format("S9 skip: only {} price pivots — need ≥3", count));

  const ZigzagPivot& a = from_end(pivots, 3);
  const ZigzagPivot& b = from_end(pivots, 2);
  const ZigzagPivot& c = from_end(pivots, 1);
  const auto rsi_a = rsi_at(rsi, a.index), rsi_b = rsi_at(rsi, b.index), rsi_c = rsi_at(rsi, c.index);
  if (!rsi_a || !rsi_b || !rsi_c) return std::nullopt;

  if (const std::size_t age = bars_since(n, c.index); age > 200) {
    return skip(candles, fmt::format("S9 skip: last pivot {} bars old (> {})", age, 200));
  }
  if (a.is_high != c.is_high || b.is_high == a.is_high) {
    return skip(candles, "S9 skip: malformed pivot sequence (polarity)");
  }
  // A pivot sequence high-low-high is a sell.
  const Side side{a.is_high};
  const bool sell = side.sell;
  const WaveDirection direction = sell ? WaveDirection::Bearish : WaveDirection::Bullish;
  const auto dir = direction_text(direction);
  // The comparison is strict, so a pullback that ends exactly at a is refused too.
  if (!side.beyond(c.price, a.price)) {
    return skip(candles, fmt::format("S9 skip: last pivot price {:.2} continues motive (need {} vs prior {:.2})",
                                     num(c.price), sell ? "lower high" : "higher low", num(a.price)));
  }

  if (count >= 5) {
    const ZigzagPivot& w0 = from_end(pivots, 5);
    const ZigzagPivot& q = from_end(pivots, 4);
    // With the check on a, b and c above, this makes all five pivots alternate between high and
    // low.
    if (w0.is_high != a.is_high || q.is_high != b.is_high) {
      return skip(candles, "S9 skip: 5-pivot sequence polarity broken");
    }
    // Both ends of the move must have advanced: a buy needs a higher low than w0 and a higher high
    // than q.
    if (!(side.beyond(a.price, w0.price) && side.beyond(b.price, q.price))) {
      return skip(candles,
                  fmt::format("S9 skip: broken 5-pivot impulse progression — prior {:.2}/{:.2}, current {:.2}/{:.2} ({})",
                              num(w0.price), num(q.price), num(a.price), num(b.price), dir));
    }
    if (options.w2_only) {
      const double latest = std::fabs(b.price - a.price), prior = std::fabs(q.price - w0.price);
      // After a prior leg of 10, a latest leg of 14 is refused because it exceeds 13, while 12
      // passes. A prior leg of nearly zero gives no measure, so the filter is passed over.
      if (prior > kEps && latest > 1.3 * prior) {
        return skip(candles,
                    fmt::format("S9 skip: W2-only filter — latest motive {:.2} > {:.1}× prior {:.2} (post-W3 = W4 entry)",
                                num(latest), num(1.3), num(prior)));
      }
    }
  }

  if (count >= 4) {
    const ZigzagPivot& q = from_end(pivots, 4);
    // With exactly four pivots the polarity of q is not yet checked; a q that doesn't match b
    // yields no RSI and the divergence test is passed over.
    const auto rsi_q = q.is_high == b.is_high ? rsi_at(rsi, q.index) : std::nullopt;
    // For a buy, b is a higher high than q but RSI at b is lower, so the motive leg lost momentum.
    if (rsi_q && side.beyond(b.price, q.price) && side.beyond(*rsi_q, *rsi_b)) {
      return skip(candles,
                  fmt::format("S9 skip: PRICE/RSI divergence at motive end — b {:.2}/{:.1} vs prior {:.2}/{:.1} ({})",
                              num(b.price), num(*rsi_b), num(q.price), num(*rsi_q), dir));
    }
  }

  // The reference close lies 200 bars before the newest one. With a shorter series, or a close
  // that cannot serve as a divisor, the trend filter is passed over.
  if (n > 200 && candles[n - 201].close > 0) {
    const double change = (candles[n - 1].close - candles[n - 201].close) / candles[n - 201].close;
    // Only a trend of more than 0.3 % against the trade refuses it: a fall from 2000 to 1993 is
    // -0.35 % and stops a buy, a fall to 1995 is -0.25 % and does not.
    if (side.along(change) < -0.003) {
      return skip(candles, fmt::format("S9 skip: {} trade rejected — {}-bar trend {} ({:+.2}%)", dir, 200,
                                       change > 0.003 ? "bullish" : "bearish", num(change * 100)));
    }
  }

  if (count >= 4) {
    // The reference is the sixth pivot from the end, or the oldest one when there are only four or
    // five.
    const std::size_t k = std::min<std::size_t>(count, 6);
    const double p = from_end(pivots, k).price;
    if (p > 0) {
      const double change = (c.price - p) / p;
      if (std::fabs(change) > 0.0015 && side.along(change) < 0) {
        return skip(candles, fmt::format("S9 skip: {} trade rejected — {}-pivot tail regime {} ({:+.2}%)", dir, k,
                                         change > 0 ? "bullish" : "bearish", num(change * 100)));
      }
    }
  }

  // A buy is refused when the mean is below 48 and a sell when it is above 52. Without a mean the
  // filter is passed over.
  if (const auto mean = h1_proxy_rsi(rsi, n); mean && side.beyond(side.rsi(48), *mean)) {
    return skip(candles, fmt::format("S9 skip: {} trade against H1-proxy RSI {:.1} (bias {})", dir, num(*mean),
                                     *mean > 52 ? "bullish" : "bearish"));
  }

  // The pullback pivot's RSI at 45 or below (55 or above for a sell).
  if (!(side.along(*rsi_c - side.rsi(45)) <= 0)) {
    return skip(candles, fmt::format("S9 skip: pullback-pivot RSI {:.1} too shallow for {} trade", num(*rsi_c), dir));
  }
  const double motive = std::fabs(b.price - a.price);
  if (motive < in.atr) {
    return skip(candles,
                fmt::format("S9 skip: motive leg only {:.2} pts (< 1 ATR = {:.2})", num(motive), num(in.atr)));
  }

  const auto now = rsi_now(rsi, n);
  if (!now) return std::nullopt;
  // The band is 25 to 55 around 40 for a buy and 45 to 75 around 60 for a sell.
  const double centre = side.rsi(40.0);
  if (*now < centre - 15 || *now > centre + 15) {
    return skip(candles, fmt::format("S9 skip: RSI {:.1} outside pullback band [{:.0}, {:.0}] ({})", num(*now),
                                     num(centre - 15), num(centre + 15), dir));
  }
  // RSI must have moved at least three points in the trade's direction since c: for a buy, from 38
  // to 41 or more.
  if (!(side.along(*now - *rsi_c) >= 3)) {
    return skip(candles, fmt::format("S9 skip: RSI {:.1} hasn't resumed from pullback-pivot RSI {:.1}", num(*now),
                                     num(*rsi_c)));
  }
  if (!side.beyond(b.price, a.price)) {
    return skip(candles, fmt::format("S9 skip: motive leg {:.2} → {:.2} disagrees with {}", num(a.price),
                                     num(b.price), dir));
  }

  if (n == 0) return std::nullopt;
  const double price = candles[n - 1].close;
  const double leg = b.price - a.price;
  // Leg and numerator are both signed, so one formula serves both sides. A buy with a 100, b 110
  // and price 104 gives 6 / 10 = 0.6; a sell with a 110, b 100 and price 106 gives -6 / -10, also
  // 0.6.
  const double retrace = std::fabs(leg) < kEps ? 0.0 : (b.price - price) / leg;
  // The accepted range is five points wider at each end than the pocket named in the message. The
  // tolerance test further down judges the price against the levels again.
  if (retrace < 0.45 || retrace > 0.836) {
    return skip(candles, fmt::format("S9 skip: price retrace {:.1}% outside pocket [{:.0}%, {:.0}%]",
                                     num(retrace * 100), num(50.0), num(78.6)));
  }

  // The tolerance is the wider of an ATR multiple and a share of the price, and the zero keeps it
  // from going negative.
  const double tol = std::max({in.atr * in.fib_buffer_atr_k, std::fabs(price) * in.fib_buffer_static_pct, 0.0});
  const auto levels = fib_retracements(a.price, b.price);
  // A price close to the level near 0.618 is not required; it only counts as one of the four
  // confirmations.
  const bool golden = std::any_of(levels.begin(), levels.end(), [&](const WaveFibLevel& l) {
    return std::fabs(l.ratio - 0.618) < 0.04 && std::fabs(price - l.price) <= tol;
  });
  std::span<const WaveFibLevel> pocket(levels);
  if (!level_in_pocket(pocket, 0.5, 0.786, price, tol)) {
    return skip(candles,
                fmt::format("S9 skip: price {:.2} not within ATR-adaptive pocket (tol {:.3})", num(price), num(tol)));
  }

  const bool trigger = candle_trigger(candles, n, sell).has_value();
  if (in.require_candle_confirmation && !trigger) return skip(candles, "S9 skip: no candle trigger on latest close");

  const double bonus = delta_gate(in.delta, n - 1, sell).bonus;
  const int confirmations = int{golden} + int{std::fabs(*now - centre) <= 5} + int{trigger} + int{bonus > 0};
  if (confirmations < 2) {
    return skip(candles, fmt::format("S9 skip: tier C ({}/4 confirmations) — need 2+ for B", confirmations));
  }

  // Guards the read of the candle at c, whose high or low carries the stop.
  if (c.index >= n) return std::nullopt;
  const double buffer = std::max(0.3 * in.atr, in.fib_buffer_static_pct * price);
  const double stop_level = sell ? candles[c.index].high + buffer : candles[c.index].low - buffer;
  const StopRisk sr = stop_risk(price, stop_level, 0.005, in.atr);
  if (sr.beyond_cap) return stop_cap_skip(HoldSetup::S9, candles, sr.distance, 0.005);
  const double risk = sr.risk;
  // The lift to kEps keeps the target distances above zero, as risk_ladder does for the setups
  // that use it.
  const double r = std::max(risk, kEps);

  Targets targets = options.w0_w4_geometry ? geometry_targets(pivots, side, price, motive, r)
                                           : legacy_targets(side, price, motive, r);
  const double tp1 = side.toward(price, r);
  return setup_trade(
      HoldSetup::S9,
      TradeTerms{.sell = sell,
                 .price = price,
                 .risk = risk,
                 .ladder = {tp1, targets.tp2, targets.tp3},
                 .confidence = std::min(bonus + (confirmations == 2 ? 0.72 : 0.82), 0.95),
                 .tier = confirmations == 2 ? U'B' : U'A',
                 .reason = fmt::format("S9 pullback resumption: {} — motive {:.2}→{:.2}, pullback to {:.2}, RSI pivot "
                                       "{:.1}/now {:.1}, retrace {:.1}%{}",
                                       dir, num(a.price), num(b.price), num(c.price), num(*rsi_c), num(*now),
                                       num(retrace * 100), targets.suffix)});
}

}  // namespace qz::indicators
