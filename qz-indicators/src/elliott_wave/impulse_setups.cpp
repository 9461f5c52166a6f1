// S1 (end of wave 2), S2 (end of wave 4) and S3 (divergence at wave 5):
// the setups inside the impulse.

#include "elliott_wave/wave_position.hpp"
#include "qz_indicators/elliott_wave/fib_rules.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators::wave_position {

namespace {

// An absent value gives an empty string, so callers append the result without a check. The two
// helpers below work the same way.
std::string rsi_text(std::optional<double> rsi_now) {
  return rsi_now ? fmt::format(", RSI {:.1}", num(*rsi_now)) : std::string();
}

std::string delta_text(const DeltaVerdict& delta, std::string_view lead) {
  return delta.text.empty() ? std::string() : fmt::format("{}Δ {}", lead, delta.text);
}

std::string trigger_text(const std::optional<std::string>& trigger, std::string_view lead) {
  return trigger ? fmt::format("{}{}", lead, *trigger) : std::string();
}

// What S1 and S2 end with once their gates have passed.
struct PullbackEntry {
  std::string reason;  // up to the RSI text
  DeltaVerdict delta;
  std::optional<std::string> trigger;
  int confirmations = 0;
  double stop = 0.0;
  double take_profit = 0.0;
  double third_target = 0.0;
  double confidence = 0.0;
  std::string_view setup;
};

// The delta before the trigger, then the tier; ladder [1R, TP, TP3].
core::TradeSignal pullback_entry(const Setup& s, PullbackEntry e) {
  // S1 and S2 trade with the impulse, so a bullish count buys. S3 does the reverse.
  const bool sell = !s.bull();
  const char tier = tier_of(e.confirmations);
  e.reason += delta_text(e.delta, ", ");
  e.reason += trigger_text(e.trigger, ", ");
  e.reason += fmt::format(" [Tier {}]", tier);
  return enter(s, {.sell = sell,
                   .reason = std::move(e.reason),
                   .stop = e.stop,
                   .take_profit = e.take_profit,
                   .confidence = e.confidence,
                   .setup = e.setup,
                   .tier = tier,
                   .ladder = {one_r(sell, s.price, e.stop), e.take_profit, e.third_target}});
}

}  // namespace

// The gates run in order: retrace, pocket, pullback shape, RSI, candle trigger. Each failure
// returns a hold with its reason; the later steps only adjust confidence and tier.
std::optional<core::TradeSignal> s1(const Setup& s) {
  const bool bull = s.bull();
  const double w0 = s.w(0), w1 = s.w(1), w2 = s.w(2);
  const double l1 = std::fabs(w1 - w0);
  const double zone_low = s.settings.zone_low, zone_high = s.settings.zone_high;

  // Measured from the current price, not from the W2 pivot: with W0 at 100, W1 at 110 and price at
  // 104 it is 0.6. A wave 1 of no length gives 0.0 and avoids a division by zero.
  const double retr = l1 < kEps ? 0.0 : (w1 - s.price) / (w1 - w0);
  if (retr < zone_low || retr > zone_high + 0.05) {
    return s.hold(0.5, fmt::format("W2 at {:.1}% retrace, outside {:.1}-{:.1} zone", num(retr * 100.0),
                                   num(zone_low * 100.0), num(zone_high * 100.0)));
  }

  const double tol = s.pocket_tol();
  if (!level_near(fib_retracements(w0, w1), zone_low - 0.01, zone_high + 0.01, s.price, tol)) {
    return s.hold(0.45,
                  fmt::format("S1 skipped: price {:.2} outside adaptive Fib pocket (tol={:.3})", num(s.price), num(tol)));
  }

  const auto shape = classify_pullback(s.candles, s.n, s.bar(1), s.bar(2));
  if (!shape) {
    return s.hold(0.5, fmt::format("W2 at {:.1}% retrace but no zigzag pattern detected ({})", num(retr * 100.0),
                                   "unknown"));
  }

  const auto rsi_now = s.rsi_now();
  double rsi_bonus = 0.0;
  bool half = false;
  // Without an RSI value the band and turn checks are passed over, but the RSI bonus and the
  // half-band confirmation are lost as well.
  if (s.rsi.rsi_enabled && rsi_now) {
    const RsiBand band = rsi_band(bull, s.rsi.rsi_w2_low, s.rsi.rsi_w2_high);
    const double r = *rsi_now, lo = band.lo, hi = band.hi;
    if (band.outside(r)) {
      return s.hold(0.45, fmt::format("W3 blocked: RSI {:.1} outside W2 gate [{:.0}, {:.0}] ({})", num(r), num(lo),
                                      num(hi), s.direction()));
    }
    // Being inside the band is not enough: a NotTurned result blocks the entry, and any other
    // result goes on.
    if (rsi_turned(*s.rsi.rsi, s.n - 1, !bull) == RsiTurn::NotTurned) {
      return s.hold(0.45, fmt::format("S1 skipped: RSI {:.1} still descending through the W2 band", num(r)));
    }
    // The bonus grows towards the far edge of the band: for a bullish count with a band of 30 to
    // 50, an RSI of 35 earns 15 / 20 * 0.05 = 0.0375. The floor on the divisor covers a band of no
    // width.
    rsi_bonus = std::clamp((bull ? hi - r : r - lo) / std::max(hi - lo, 1e-6) * 0.05, 0.0, 0.05);
    half = bull ? r < band.mid() : r > band.mid();
  }

  const auto trigger = s.trigger(!bull);
  if (s.settings.require_trigger && !trigger) {
    return s.hold(0.45, "S1 blocked: no candle trigger on latest close");
  }

  bool divergence = false;
  const auto rsi_w0 = s.rsi_at(s.bar(0));
  if (s.rsi.rsi_enabled && rsi_now && rsi_w0) {
    // Price must have come back to within 0.5% of W0, or gone past it, while RSI is better than it
    // was there. For a bullish count with W0 at 2000 that means 2010 or lower.
    divergence = bull ? s.price <= w0 * 1.005 && *rsi_w0 < *rsi_now : s.price >= w0 * 0.995 && *rsi_now < *rsi_w0;
  }

  const bool sweep = has_liquidity_sweep(s.candles, s.n);
  const DeltaVerdict delta = s.delta_now(!bull);
  const double confidence = std::min(0.95, delta.bonus + rsi_bonus + (sweep ? 0.88 : 0.80) + pullback_bonus(*shape));
  // Four votes decide the tier here: trigger, divergence, RSI in the favourable half, and a
  // positive delta bonus.
  const int confirmations = int{trigger.has_value()} + int{divergence} + int{half} + int{delta.bonus > 0.0};

  const double ratio = tp_ratio_value(s.settings.tp_ratio);
  const auto expansions = fib_expansions(w0, w1, w2);
  // If no expansion matches the configured ratio the target is NaN, and it is passed on in that
  // state.
  const double tp = level_at(expansions, ratio, 0.01).value_or(NAN);
  const double tp3 = level_at(expansions, 2.618, 0.01).value_or(NAN);
  // The stop sits 3% of wave 1 beyond W0: with W0 at 100 and a length of 10, a buy stops at 99.7.
  const double sl = bull ? w0 - 0.03 * l1 : w0 + 0.03 * l1;

  std::string reason = fmt::format("EW W3 entry: W2 {} at {:.1}% retrace, TP {:.0}%", pullback_text(*shape),
                                   num(retr * 100.0), num(ratio * 100.0));
  reason += rsi_text(rsi_now);
  return pullback_entry(s, {std::move(reason), delta, trigger, confirmations, sl, tp, tp3, confidence, "S1"});
}

// Follows the same path as S1, but on the pullback from W3, with an added bias check on the H1 RSI
// and a second way to set targets.
std::optional<core::TradeSignal> s2(const Setup& s) {
  const bool bull = s.bull();
  const double w0 = s.w(0), w1 = s.w(1), w2 = s.w(2), w3 = s.w(3), w4 = s.w(4);
  const double l3 = std::fabs(w3 - w2);

  const double retr = l3 < kEps ? 0.0 : (w3 - s.price) / (w3 - w2);
  if (retr < 0.2 || retr > 0.62) {
    return s.hold(0.45, fmt::format("W4 at {:.1}% retrace, outside 23.6-61.8 zone", num(retr * 100.0)));
  }

  const double tol = s.pocket_tol();
  // Narrower at the low end than the retrace gate above, so passing that gate alone does not lead
  // to an entry.
  if (!level_near(fib_retracements(w2, w3), 0.37, 0.628, s.price, tol)) {
    return s.hold(0.45,
                  fmt::format("S2 skipped: price {:.2} outside adaptive W4 pocket (tol={:.3})", num(s.price), num(tol)));
  }

  const auto shape = classify_pullback(s.candles, s.n, s.bar(3), s.bar(4));
  if (!shape) {
    return s.hold(0.45,
                  fmt::format("W4 at {:.1}% retrace but no zigzag pattern ({})", num(retr * 100.0), "unknown"));
  }

  const auto rsi_now = s.rsi_now();
  bool half = false;
  if (s.rsi.rsi_enabled && rsi_now) {
    const RsiBand band = rsi_band(bull, s.rsi.rsi_w4_low, s.rsi.rsi_w4_high);
    const double r = *rsi_now;
    if (band.outside(r)) {
      return s.hold(0.45, fmt::format("W5 blocked: RSI {:.1} outside W4 gate [{:.0}, {:.0}] ({})", num(r),
                                      num(band.lo), num(band.hi), s.direction()));
    }
    half = bull ? r < band.mid() : r > band.mid();
  }

  // The bias check applies only with RSI enabled and a series present. Once it applies, a missing
  // H1 value blocks the trade and does not count as a pass.
  const bool bias_gate = s.rsi.rsi_enabled && s.has_series();
  if (bias_gate) {
    if (!s.rsi.h1_current) return s.hold(0.45, "S2 skipped: H1 RSI unavailable on current bar");
    const double h1 = *s.rsi.h1_current;
    if (!(bull ? h1 > s.rsi.rsi_h1_bull_min : h1 < s.rsi.rsi_h1_bear_max)) {
      return s.hold(0.45, fmt::format("S2 blocked: H1 RSI {:.1} fails bias gate (bull>{:.0}/bear<{:.0}, {})", num(h1),
                                      num(s.rsi.rsi_h1_bull_min), num(s.rsi.rsi_h1_bear_max), s.direction()));
    }
  }

  const auto trigger = s.trigger(!bull);
  if (s.settings.require_trigger && !trigger) {
    return s.hold(0.45, "S2 blocked: no candle trigger on latest close");
  }

  bool hidden = false;
  const auto rsi_w2 = s.rsi_at(s.bar(2));
  if (bias_gate && rsi_now && rsi_w2) {
    // For a bullish count, price holds above W2 while RSI is below its value at W2; a bearish
    // count mirrors this.
    hidden = bull ? s.price > w2 && *rsi_now < *rsi_w2 : s.price < w2 && *rsi_w2 < *rsi_now;
  }

  std::string zone;
  // Retraces within four points of a level take its name: 41% is reported as 38.2%, while 45% is
  // near none of the three and is printed as it is.
  if (std::fabs(retr - 0.5) <= 0.04) {
    zone = "50.0%";
  } else if (std::fabs(retr - 0.382) <= 0.04) {
    zone = "38.2%";
  } else if (std::fabs(retr - 0.236) <= 0.04) {
    zone = "23.6%";
  } else {
    zone = fmt::format("{:.1}%", num(retr * 100.0));
  }
  // A retrace near 50% or 38.2% starts at 0.78 and others at 0.72. A missing liquidity sweep costs
  // 0.10, whereas in S1 a sweep adds 0.08.
  double base = std::fabs(retr - 0.5) <= 0.04 || std::fabs(retr - 0.382) <= 0.04 ? 0.78 : 0.72;
  if (!has_liquidity_sweep(s.candles, s.n)) base -= 0.10;

  double penalty = 0.0;
  const auto rsi_w3 = s.rsi_at(s.bar(3));
  if (bias_gate && rsi_now && rsi_w3) {
    const bool diverges = bull ? *rsi_now < *rsi_w3 && s.price > w3 : *rsi_w3 < *rsi_now && s.price < w3;
    if (diverges) penalty = 0.20;
  }

  const DeltaVerdict delta = s.delta_now(!bull);
  const double confidence = std::clamp(delta.bonus + base + pullback_bonus(*shape) - penalty, 0.0, 0.95);
  const int confirmations = int{trigger.has_value()} + int{hidden} + int{half} + int{delta.bonus > 0.0};

  double tp = 0.0, tp3 = 0.0;
  std::string tp_text;
  if (!s.settings.geometry) {
    const double ratio = tp_ratio_value(s.settings.tp_ratio);
    const auto expansions = fib_expansions(w2, w3, w4);
    tp = level_at(expansions, ratio, 0.01).value_or(NAN);
    tp3 = level_at(expansions, 2.618, 0.01).value_or(NAN);
    tp_text = fmt::format(", TP {:.0}%", num(ratio * 100.0));
  } else {
    // A long third wave leaves less for the fifth: the W0 -> W4 projection
    // shrinks towards 0.618 of itself as wave 3 stretches to 1.618 x wave 1.
    const double g = std::fabs(w1 - w0) <= kEps ? 1.0 : std::fabs((w3 - w2) / (w1 - w0));
    // With points at 100, 110, 105, 120 and 114, g is 1.5 and m about 0.691, so the target is 114
    // + 14 * 0.691, about 123.67, and the third target is 128. A wave 1 of no length sets g to 1
    // and leaves the projection whole.
    const double m = 1.0 - 0.382 * std::clamp((g - 1.0) / 0.618, 0.0, 1.0);
    tp = w4 + (w4 - w0) * m;
    tp3 = w4 + (w4 - w0);
    tp_text = fmt::format(", W0→W4×{:.3} (W3 ext {:.2}×W1)", num(m), num(g));
  }
  // The stop lies just past W1, since a fourth wave reaching into wave 1 breaks the count. With W1
  // at 110 and a wave 3 of 15, a buy stops at 109.7.
  const double sl = bull ? w1 - 0.02 * l3 : w1 + 0.02 * l3;

  std::string reason = fmt::format("EW W5 entry: W4 {} at {} retrace{}", pullback_text(*shape), zone, tp_text);
  if (penalty > 0.0) {
    reason += fmt::format(", RSI divergence -{:.0}%", num(penalty * 100.0));
  } else {
    reason += rsi_text(rsi_now);
  }
  return pullback_entry(s, {std::move(reason), delta, trigger, confirmations, sl, tp, tp3, confidence, "S2"});
}

// Returns nothing when there is no divergence at all, and a hold once divergence is seen but a
// later gate fails.
std::optional<core::TradeSignal> s3(const Setup& s) {
  const bool bull = s.bull();
  const bool sell = bull;  // fades the impulse
  const double w1 = s.w(1), w3 = s.w(3), w4 = s.w(4), w5 = s.w(5);

  const auto rsi_now = s.rsi_now();
  const auto rsi_w3 = s.rsi_at(s.bar(3));
  // Price has to be beyond W3, because the divergence compares RSI now with RSI at that pivot.
  const bool beyond = bull ? s.price > w3 : s.price < w3;
  if (!beyond || !s.rsi.rsi_enabled || !rsi_now || !rsi_w3) return std::nullopt;
  if (!(bull ? *rsi_now < *rsi_w3 : *rsi_now > *rsi_w3)) return std::nullopt;

  // The chart's own divergence is not enough: both H1 readings must exist, and the next check
  // requires them to diverge in the same direction.
  if (!s.rsi.h1_current || !s.rsi.h1_at_w3) {
    return s.hold(0.45, "S3 skipped: H1 RSI unavailable; closed-H1-bar divergence required", "S3");
  }
  if (!(bull ? *s.rsi.h1_current < *s.rsi.h1_at_w3 : *s.rsi.h1_current > *s.rsi.h1_at_w3)) {
    return s.hold(0.45, "S3 skipped: M5 divergence present but H1 RSI disagrees", "S3");
  }

  const auto trigger = s.trigger(sell);
  if (s.settings.require_trigger && !trigger) return s.hold(0.45, "S3 skipped: divergence but no reversal candle");

  const DeltaVerdict delta = s.delta_now(sell);
  // Fixed factors: the stop sits beyond the extreme, not inside a pocket.
  const double buffer = std::max(0.3 * s.buffers.atr, 0.0012 * s.price);
  // The farther of W5 and the current price is used, so the stop stays beyond the extreme even
  // after price has passed W5.
  const double sl = bull ? std::max(s.price, w5) + buffer : std::min(s.price, w5) - buffer;
  // Keeps the reward-to-risk division below from dividing by nearly zero.
  if (std::fabs(s.price - sl) < kEps) return std::nullopt;

  const double tp = w4;
  // Reward runs to W4: a sell at 2000 with the stop at 2004 and W4 at 1990 gives 10 / 4 = 2.5.
  // Anything under 1.5 is held.
  const double rr = std::fabs((w4 - s.price) / (s.price - sl));
  if (rr < 1.5) return s.hold(0.45, fmt::format("S3 skipped: R:R {:.2} < 1.5", num(rr)));

  // The best tier here is B, reached by a trigger or a positive delta bonus. Tier C still enters;
  // it does not turn into a hold as in S8.
  const char tier = trigger || delta.bonus > 0.0 ? 'B' : 'C';
  const std::string reason =
      fmt::format("S3 {} W5 divergence (RSI@W3={:.1} → now={:.1}){}{} [Tier {}]", s.direction(), num(*rsi_w3),
                  num(*rsi_now), trigger ? "; " + *trigger : std::string("; no candle"), delta_text(delta, "; "), tier);

  // The take-profit is W4, which is also the last rung of the ladder; in S1 and S2 it is the
  // middle rung. Confidence is capped at 0.85, lower than the 0.95 of those two.
  return enter(s, {.sell = sell,
                   .reason = reason,
                   .stop = sl,
                   .take_profit = tp,
                   .confidence = std::min(delta.bonus + 0.62, 0.85),
                   .setup = "S3",
                   .tier = tier,
                   .ladder = {one_r(sell, s.price, sl), (w1 + w3) / 2.0, w4}});
}

}  // namespace qz::indicators::wave_position
