// S5 (end of wave B, trade wave C) and S6 (end of wave C, trade the resumed
// trend): the setups inside the correction after wave 5.

#include "elliott_wave/wave_position.hpp"
#include "qz_indicators/elliott_wave/fib_rules.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators::wave_position {

// Runs a chain of gates, each returning a hold with its reason, and builds the entry only when all
// have passed. The order decides which reason is reported when several gates would fail.
std::optional<core::TradeSignal> s5(const Setup& s) {
  const bool bull = s.bull();
  const bool sell = bull;  // trades the correction
  const auto& c = s.count.correction;
  if (!c || c->points.size() < 2) return s.hold(0.45, "S5 skipped: WB pivot not yet labeled");
  const double w5 = s.w(5), a = c->points[0].price, b = c->points[1].price;

  // The share of wave A that price has taken back. With w5 = 100, a = 90 and price 95 it is -5 /
  // -10 = 0.5. Price beyond the end of wave A gives a negative value, and a zero-length wave A
  // gives 0, so both fail the next test.
  const double retr = std::fabs(a - w5) < kEps ? 0.0 : (a - s.price) / (a - w5);
  if (retr < 0.3 || retr > 0.8) {
    return s.hold(0.45, fmt::format("S5 skipped: WB retrace {:.1}% outside [30, 80]", num(retr * 100.0)));
  }

  const auto rsi_now = s.rsi_now();
  bool half = false;
  bool rsi_shown = false;
  // A missing current RSI skips this gate instead of blocking, unlike the H1 gate below, which
  // holds when its value is absent.
  if (s.rsi.rsi_enabled && s.has_series() && rsi_now) {
    const RsiBand band = rsi_band(bull, s.rsi.rsi_wb_low, s.rsi.rsi_wb_high);
    const double r = *rsi_now;
    if (band.outside(r)) {
      return s.hold(0.45, fmt::format("S5 blocked: RSI {:.1} outside WB gate [{:.0}, {:.0}] ({})", num(r),
                                      num(band.lo), num(band.hi), s.direction()));
    }
    // RSI in the half of the band nearer the trade's favourable extreme, above the middle for a
    // sell, counts as one confirmation for the tier.
    half = bull ? r > band.mid() : r < band.mid();
    rsi_shown = true;
  }

  if (s.rsi.rsi_enabled && s.has_series()) {
    if (!s.rsi.h1_current) return s.hold(0.45, "S5 skipped: H1 RSI unavailable on current bar");
    const double h1 = *s.rsi.h1_current;
    // Written as a negated comparison so that a NaN also ends in a hold.
    if (!(bull ? h1 < s.rsi.rsi_h1_bear_max : h1 > s.rsi.rsi_h1_bull_min)) {
      return s.hold(0.45, fmt::format("S5 blocked: H1 RSI {:.1} does not confirm correction direction ({})", num(h1),
                                      direction_text(opposite(s.impulse.direction))));
    }
  }

  // Another optional confirmation: for a bullish impulse, price is below w5 while the H1 RSI
  // stands higher than it did at w5. Missing values leave it false and block nothing.
  bool h1_extra = false;
  if (s.rsi.h1_current && s.rsi.h1_at_w5) {
    h1_extra = bull ? s.price < w5 && *s.rsi.h1_current > *s.rsi.h1_at_w5
                    : s.price > w5 && *s.rsi.h1_current < *s.rsi.h1_at_w5;
  }

  const double tol = s.pocket_tol();
  if (!level_near(fib_retracements(w5, a), 0.37, 0.796, s.price, tol)) {
    return s.hold(0.45,
                  fmt::format("S5 skipped: price {:.2} outside adaptive WB pocket (tol={:.3})", num(s.price), num(tol)));
  }

  const auto trigger = s.trigger(sell);
  // Without require_trigger a missing candle pattern only costs a confirmation.
  if (s.settings.require_trigger && !trigger) return s.hold(0.45, "S5 blocked: no candle trigger on latest close");

  // The larger of 0.3 ATR and 0.12% of price. At price 4000 and ATR 10 these are 3 and 4.8, so the
  // stop sits 4.8 beyond the farther of WA and W5.
  const double buffer = std::max(0.3 * s.buffers.atr, 0.0012 * s.price);
  const double sl = bull ? std::max(a, w5) + buffer : std::min(a, w5) - buffer;
  // Has to precede the ratio below, which divides by this distance.
  if (std::fabs(s.price - sl) < kEps) return s.hold(0.45, "S5 skipped: zero risk distance");

  // Projects a wave C as long as wave A from the end of wave B: with w5 = 100, a = 90 and b = 96 a
  // sell aims at 86.
  const double tp = bull ? b - std::fabs(a - w5) : b + std::fabs(a - w5);
  const double rr = std::fabs((tp - s.price) / (s.price - sl));
  if (rr < 1.5) return s.hold(0.45, fmt::format("S5 skipped: R:R {:.2} < 1.5", num(rr)));

  const DeltaVerdict delta = s.delta_now(sell);
  const int confirmations = int{half} + int{trigger.has_value()} + int{delta.bonus > 0.0} + int{h1_extra};
  // The tier counts the confirmations and does not feed the confidence, which starts at 0.66 and
  // moves only with the delta bonus, up to 0.85.
  const char tier = confirmations >= 2 ? 'A' : confirmations == 1 ? 'B' : 'C';
  const double t1 = one_r(sell, s.price, sl);

  std::string reason = fmt::format("S5 {} WB→WC: retrace {:.1}% of WA", s.direction(), num(retr * 100.0));
  if (rsi_shown) reason += fmt::format(", RSI {:.1}", num(*rsi_now));
  if (trigger) reason += ", " + *trigger;
  if (!delta.text.empty()) reason += ", Δ " + delta.text;
  reason += fmt::format(" [Tier {}]", tier);

  // The ladder's middle target lies halfway between the first one and the take profit.
  return enter(s, {.sell = sell,
                   .reason = std::move(reason),
                   .stop = sl,
                   .take_profit = tp,
                   .confidence = std::min(delta.bonus + 0.66, 0.85),
                   .setup = "S5",
                   .tier = tier,
                   .ladder = {t1, (t1 + tp) / 2.0, tp}});
}

// Trades back in the direction of the impulse, so a bullish one buys. As in s5, each failed gate
// returns a hold with its reason, but here the RSI gates also hold when a value they need is
// missing.
std::optional<core::TradeSignal> s6(const Setup& s) {
  const bool bull = s.bull();
  const auto& c = s.count.correction;
  if (!c || c->points.size() < 3) return s.hold(0.4, "Correction incomplete");
  if (!s.settings.abc_reversal_enabled) {
    return s.hold(0.5, fmt::format("ABC {} complete — S6 reversal entry suspended (abc_reversal_enabled=false)",
                                   pattern_text(c->pattern)));
  }
  const double w0 = s.w(0), w5 = s.w(5);
  const double a = c->points[0].price, b = c->points[1].price, cc = c->points[2].price;

  const double tolc = s.confluence_tol();
  // Price has to be near two independent sets of levels at once: the projection of wave C from W5,
  // A and B, and the retracement of the whole move from W0 to W5.
  const bool ext_near = level_near(fib_expansions(w5, a, b), 0.999, 1.619, s.price, tolc);
  const auto retracements = fib_retracements(w0, w5);
  const bool retr_near = level_near(retracements, 0.499, 0.787, s.price, tolc);
  if (!ext_near || !retr_near) {
    return s.hold(0.45, fmt::format("S6 skipped: confluence not met (WC-ext near={}, 1-5 retrace near={})", ext_near,
                                    retr_near));
  }

  const auto rsi_now = s.rsi_now();
  const double wc_max = s.rsi.rsi_wc_max;
  bool rsi_confirmed = false;
  if (s.rsi.rsi_enabled && s.has_series()) {
    if (!rsi_now) return s.hold(0.45, "S6 skipped: RSI unavailable");
    const double r = *rsi_now;
    // The bearish limit mirrors the bullish one around 50. With rsi_wc_max = 35 a buy needs RSI
    // below 35 and a sell above 65; the H1 gate below is 10 points looser, 45 and 55.
    if (!(bull ? r < wc_max : r > 100.0 - wc_max)) {
      return s.hold(0.45,
                    fmt::format("S6 blocked: RSI {:.1} fails WC gate (wc_max={:.0}, {})", num(r), num(wc_max), s.direction()));
    }
    if (!s.rsi.h1_current) return s.hold(0.45, "S6 skipped: H1 RSI unavailable on current bar");
    const double h1 = *s.rsi.h1_current;
    if (!(bull ? h1 < wc_max + 10.0 : h1 > 100.0 - (wc_max + 10.0))) {
      return s.hold(0.45, fmt::format("S6 blocked: H1 RSI {:.1} fails S6 H1 gate (wc_max={:.0}, {})", num(h1),
                                      num(wc_max), s.direction()));
    }
    const auto rsi_a = s.rsi_at(c->points[0].index);
    if (!rsi_a) return s.hold(0.45, "S6 skipped: RSI missing at WA pivot or current bar");
    // Asks for divergence against the WA pivot: price has gone past the end of wave A while RSI is
    // less extreme than it was there.
    if (!(bull ? s.price < a && r > *rsi_a : s.price > a && r < *rsi_a)) {
      return s.hold(0.45, fmt::format("S6 blocked: no wave-pivot divergence (A={:.1}@RSI{:.1}, now={:.1}@RSI{:.1})",
                                      num(a), num(*rsi_a), num(s.price), num(r)));
    }
    rsi_confirmed = true;
  } else if (!s.rsi.rsi_enabled) {
    // With the RSI gates switched off, a present value is enough to count as confirmed. In both
    // branches a true rsi_confirmed means rsi_now holds a value, which the dereferences below rely
    // on.
    rsi_confirmed = rsi_now.has_value();
  }

  // Always required here: a reversal against the whole correction needs a
  // candle, whatever the analysis's switch says.
  const auto trigger = s.trigger(!bull);
  if (!trigger) return s.hold(0.45, "S6 blocked: no candle trigger on latest close");

  const double anchor = level_at(retracements, 0.786, 0.001).value_or(NAN);
  // When the 0.786 level is not found the anchor is NaN. std::min and std::max return their first
  // argument then, so the stop falls back to cc; swapping the arguments would make it NaN.
  const double sl = bull ? std::min(cc, anchor) - 0.3 * s.buffers.atr : std::max(cc, anchor) + 0.3 * s.buffers.atr;
  const double risk = std::fabs(s.price - sl);
  const double reward = std::fabs(w5 - s.price);
  // The risk test comes first so the ratio is not taken over zero; the message guards its own
  // division with 1e-9.
  if (risk < kEps || reward / risk < 2.0) {
    return s.hold(0.45, fmt::format("S6 skipped: R:R {:.2} below 2.0 floor (risk={:.2}, reward={:.2})",
                                    num(reward / std::max(risk, 1e-9)), num(risk), num(reward)));
  }

  double base = 0.78;
  if (rsi_confirmed) {
    // RSI points beyond the limit raise the base by 1/15 each, up to 0.07. With a limit of 35, RSI
    // 34.5 adds about 0.033, and the cap is reached a little over one point past the limit.
    const double room = bull ? wc_max - *rsi_now : *rsi_now - (100.0 - wc_max);
    base += std::min(std::max(room, 0.0) / 15.0, 0.07);
  }

  const DeltaVerdict delta = s.delta_now(!bull);
  // Matches words in the trigger's text, so rewording those texts would change the tier.
  const bool strong_candle = trigger->find("engulfing") != std::string::npos || trigger->find("pin") != std::string::npos;
  const bool deep_rsi =
      rsi_confirmed && (bull ? *rsi_now < 0.75 * wc_max : *rsi_now > 100.0 - 0.75 * wc_max);
  // The score starts at 2, so tier B means a weaker candle with neither delta support nor deep
  // RSI; any one of the three lifts it to A.
  const int score = (strong_candle ? 3 : 2) + int{delta.bonus > 0.0} + int{deep_rsi};
  const char tier = score == 2 ? 'B' : 'A';

  // The second target gives back 38.2% of the swing from b to cc: with b = 96 and cc = 84 a buy
  // gets 84 + 4.584 = 88.584, and the last target is w5.
  const double c_step = 0.382 * std::fabs(cc - b);
  std::string reason = fmt::format("S6 {} reversal: {} trigger; WC-ext + 1-5 retrace confluence; RSI {}", s.direction(),
                                   *trigger, rsi_confirmed ? fmt::format("{:.1}", num(*rsi_now)) : std::string("n/a"));
  if (!delta.text.empty()) reason += "; Δ " + delta.text;
  reason += fmt::format(" [Tier {}]", tier);

  return enter(s, {.sell = !bull,
                   .reason = std::move(reason),
                   .stop = sl,
                   .take_profit = w5,
                   .confidence = std::min(base + delta.bonus, 0.95),
                   .setup = "S6",
                   .tier = tier,
                   .ladder = {one_r(!bull, s.price, sl), bull ? cc + c_step : cc - c_step, w5}});
}

}  // namespace qz::indicators::wave_position
