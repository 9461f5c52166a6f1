/*
 * Splits a parent impulse count into its five legs, looks for a smaller count inside each, and
 * trades the pullbacks of those smaller counts. fractal_analysis builds the nested picture with a
 * finer pivot threshold, including up to two levels of movement after wave 5. s8_sub_pullback then
 * picks one child segment from that picture and passes it through a chain of gates, where the
 * first failure ends in a hold that names its reason. s7_gate and s8_may_replace decide how a
 * signal that is already running gives way. Bar indices in the results refer to the full candle
 * series, not to the slices that were searched.
 */
#include "qz_indicators/elliott_wave/fractal_legs.hpp"

#include "qz_indicators/elliott_wave/correction.hpp"
#include "qz_indicators/elliott_wave/fib_rules.hpp"
#include "qz_indicators/elliott_wave/setup_utils.hpp"
#include "qz_indicators/toolkit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace qz::indicators {

namespace {

void shift(std::span<WavePivot> points, std::size_t by) {
  for (auto& p : points) p.index += by;
}

// The sub-impulse of bars from .. n - 1 of the slice's owner, indices made
// absolute.
std::optional<ValidImpulse> sub_impulse_from(std::span<const core::Candle> candles, std::size_t from,
                                             std::size_t to, std::size_t lookback, double threshold) {
  // Both ends are included, so bars 20 to 35 make a slice of 16 candles.
  const std::size_t len = to - from + 1;
  auto sub = count_valid_impulse(candles.subspan(from, len), len, lookback, threshold);
  // The count was made on a slice that starts at zero; without the shift its pivots would point at
  // the wrong bars of the full series.
  if (sub) shift(sub->impulse.points, from);
  return sub;
}

struct LegName {
  std::string_view text;
  bool motive;
};

// Entry k describes the leg from parent point k to k + 1, so the order must match the pivot order.
constexpr std::array<LegName, 5> kLegs{{{"W0→W1", true},
                                        {"W1→W2", false},
                                        {"W2→W3", true},
                                        {"W3→W4", false},
                                        {"W4→W5", true}}};

std::optional<FractalLeg> parent_leg(std::span<const core::Candle> candles, const WaveCount& parent, std::size_t k,
                                     std::size_t lookback, double child) {
  const std::size_t n = candles.size();
  const auto& w = parent.impulse->points;
  // A leg may end after the newest candle, so its end is cut back to the last bar that exists.
  const std::size_t s = w[k].index, e = w[k + 1].index, u = std::min<std::size_t>(e, n - 1);
  // The leg needs at least nine bars after its start. This also stops a start beyond the data, or
  // an end before the start, from reaching the slice arithmetic below.
  if (u <= s + 8) return std::nullopt;
  // Progress and the current sub-wave mean something only while the newest bar lies inside this
  // leg; for finished legs they stay unset.
  const bool live = s <= n - 1 && n - 1 <= e;
  FractalLeg leg{.parent_leg = std::string(kLegs[k].text),
                 .parent_leg_is_motive = kLegs[k].motive,
                 .start_index = s,
                 .end_index = u};
  // Motive legs are searched for an impulse and the others for a correction. A motive leg without
  // a sub-impulse is still returned, so callers must check sub_impulse themselves.
  if (kLegs[k].motive) {
    if (auto sub = sub_impulse_from(candles, s, u, lookback, child)) {
      if (live) {
        leg.completion_pct = sub->completion_pct;
        leg.current_sub_wave = sub->current_wave;
      }
      leg.sub_impulse = std::move(sub->impulse);
    }
    return leg;
  }
  const std::size_t len = u - s + 1;
  const auto pivots = zigzag_pivots(candles.subspan(s, len), len, child);
  // Fewer than three pivots are not classified, and the leg is returned without a sub-correction.
  if (pivots.size() >= 3) {
    leg.sub_correction = classify_correction(pivots, parent.trend, std::nullopt, std::nullopt);
    shift(leg.sub_correction->points, s);
    if (live && !leg.sub_correction->points.empty()) {
      // A fixed figure, not a measured one: a live correction is reported as 90% complete whatever
      // its shape.
      leg.completion_pct = 0.9;
      leg.current_sub_wave = leg.sub_correction->points.back().label;
    }
  }
  return leg;
}

// The leg from bar m to the newest bar, when at least six bars follow m.
std::optional<FractalLeg> trailing_leg(std::span<const core::Candle> candles, std::uint64_t w5_index,
                                       std::string_view name, std::size_t lookback, double threshold) {
  const std::size_t last = candles.size() - 1;
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(last, w5_index));
  // Written as a sum because last - 5 would wrap around on a short series of unsigned indices.
  if (!(m + 5 < last)) return std::nullopt;
  auto sub = sub_impulse_from(candles, m, last, lookback, threshold);
  // Unlike parent_leg, this returns nothing when no sub-impulse is found. A trailing leg therefore
  // has its sub_impulse set, and fractal_analysis relies on that when it dereferences it.
  if (!sub) return std::nullopt;
  return FractalLeg{.parent_leg = std::string(name),
                    .parent_leg_is_motive = true,
                    .start_index = m,
                    .end_index = last,
                    .sub_impulse = std::move(sub->impulse),
                    .current_sub_wave = sub->current_wave,
                    .completion_pct = sub->completion_pct};
}

bool is_pullback(const std::optional<FractalLeg>& leg) {
  return leg && (leg->current_sub_wave == ElliottLabel::W2 || leg->current_sub_wave == ElliottLabel::W4);
}

}  // namespace

FractalAnalysis fractal_analysis(std::span<const core::Candle> candles, std::optional<WaveCount> parent,
                                 std::size_t lookback_pivots, double threshold, double child_ratio) {
  // The child threshold never drops below 0.0005: 0.002 with a ratio of 0.2 would give 0.0004 and
  // is raised to the floor.
  FractalAnalysis out{.parent = std::move(parent), .child_threshold = std::max(threshold * child_ratio, 0.0005)};
  if (!out.parent || !out.parent->impulse || candles.empty()) return out;
  for (std::size_t k = 0; k < kLegs.size(); ++k) {
    // Missing legs are stored as empty entries, which keeps position k equal to leg k.
    // s8_sub_pullback picks legs 2 and 4 by that position.
    out.legs.push_back(parent_leg(candles, *out.parent, k, lookback_pivots, out.child_threshold));
  }
  out.trailing =
      trailing_leg(candles, out.parent->impulse->points[5].index, "post-W5", lookback_pivots, out.child_threshold);
  if (out.trailing && out.trailing->current_sub_wave) {
    const ElliottLabel w = *out.trailing->current_sub_wave;
    // Only when the trailing sub-impulse has reached its fifth wave or the correction after it is
    // there a stretch behind its own W5 to search. That second search uses a threshold 30% finer
    // again.
    if (w == ElliottLabel::W5 || w == ElliottLabel::WA || w == ElliottLabel::WB || w == ElliottLabel::WC) {
      out.sub_trailing = trailing_leg(candles, out.trailing->sub_impulse->points[5].index, "sub-post-W5",
                                      lookback_pivots, 0.7 * out.child_threshold);
    }
  }
  return out;
}

// Only an S7 entry is turned into a hold, and only while the switch is off. The new hold carries
// no setup name or levels, and s8_may_replace accepts it because it is a hold.
core::TradeSignal s7_gate(core::TradeSignal running, bool layer2_s7_enabled) {
  if (running.action == core::SignalAction::Hold || running.setup != "S7" || layer2_s7_enabled) return running;
  return core::TradeSignal{.action = core::SignalAction::Hold,
                           .price = running.price,
                           .reason = "S7 fib-bounce suppressed (layer2_s7_enabled=0); trying S8",
                           .confidence = 0.4};
}

// Holds, unnamed signals and setups outside the list may be replaced. A live S1, S2, S3, S5 or S6
// entry keeps its place.
bool s8_may_replace(const core::TradeSignal& running) {
  if (running.action == core::SignalAction::Hold || !running.setup) return true;
  static constexpr std::string_view kCorrectionSetups[] = {"S1", "S2", "S3", "S5", "S6"};
  return std::find(std::begin(kCorrectionSetups), std::end(kCorrectionSetups), *running.setup) ==
         std::end(kCorrectionSetups);
}

// The candles must not be empty, because the last close is read before the first gate. The gates
// run in order: segment, direction, sub-wave, retrace, pocket, RSI, trigger, confirmations, stop
// distance. The entry is built only after the last of them.
core::TradeSignal s8_sub_pullback(const S8Inputs& in) {
  const std::size_t n = in.candles.size();
  const double price = in.candles.back().close;
  const auto skip = [&](std::string reason) { return hold_signal("S8", in.candles, n, std::move(reason)); };
  const FractalAnalysis& f = in.fractal;
  if (!f.parent || !f.parent->impulse) return skip("S8 skip: no parent impulse");
  const WaveCount& parent = *f.parent;
  const ElliottLabel wave = parent.current_wave;

  std::optional<FractalLeg> named;
  // The leg list is empty when the analysis stopped early, so the position is checked before it is
  // read.
  auto present_leg = [&](std::size_t k) { return k < f.legs.size() ? f.legs[k] : std::nullopt; };
  switch (wave) {
    // Position 2 is the W2→W3 leg and position 4 the W4→W5 leg, the motive leg the parent is in
    // now.
    case ElliottLabel::W3: named = present_leg(2); break;
    case ElliottLabel::W5: named = present_leg(4); break;
    case ElliottLabel::WA:
    case ElliottLabel::WB:
    case ElliottLabel::WC:
      if (!in.trailing_enabled) {
        return skip(fmt::format(
            "S8 skip: parent {} (trailing-based S8 disabled — set s8_trailing_enabled=1 to enable)", label_text(wave)));
      }
      named = f.trailing;
      break;
    default: break;
  }
  std::optional<FractalLeg> child = named;
  if (in.trailing_enabled) {
    // A deeper trailing leg that is itself in W2 or W4 wins over the segment chosen above.
    // Otherwise it serves only as a fallback when no segment was chosen.
    if (is_pullback(f.sub_trailing)) child = f.sub_trailing;
    else if (!named) child = f.sub_trailing;
  }
  if (!child) {
    return skip(fmt::format("S8 skip: no child segment available (parent {}, trailing={}, sub_trailing={})",
                            label_text(wave), f.trailing.has_value(), f.sub_trailing.has_value()));
  }
  if (!child->sub_impulse) {
    return skip(fmt::format("S8 skip: child segment ({}) has no validated sub-impulse", child->parent_leg));
  }
  const ImpulseValidation& sub = *child->sub_impulse;
  // Recognised by name, so these strings must match the ones fractal_analysis passes to
  // trailing_leg.
  const bool trailing = child->parent_leg == "post-W5" || child->parent_leg == "sub-post-W5";
  // After the parent's W5 the trade follows the move against the parent, so a trailing sub-impulse
  // must run the other way. Inside a motive leg the next check asks for the opposite: the same
  // direction as the parent.
  if (trailing && sub.direction == parent.trend) {
    return skip(fmt::format("S8 skip: trailing sub-impulse {} matches parent {} — want counter-direction "
                            "(correction continuation)",
                            direction_text(sub.direction), direction_text(parent.trend)));
  }
  if (!trailing && sub.direction != parent.trend) {
    return skip(fmt::format("S8 skip: motive-leg sub-impulse {} doesn't match parent {}",
                            direction_text(sub.direction), direction_text(parent.trend)));
  }
  if (!child->current_sub_wave) {
    return skip(fmt::format("S8 skip: child segment ({}) has no current sub-wave label", child->parent_leg));
  }
  const ElliottLabel sub_wave = *child->current_sub_wave;
  if (sub_wave != ElliottLabel::W2 && sub_wave != ElliottLabel::W4) {
    return skip(fmt::format("S8 skip: current sub-wave {} is not W2/W4 (no pullback to buy)", label_text(sub_wave)));
  }
  const bool w4 = sub_wave == ElliottLabel::W4;
  // Sub-W4 is measured against the leg W2 to W3, and sub-W2 against W0 to W1.
  const double start = sub.points[w4 ? 2 : 0].price, end = sub.points[w4 ? 3 : 1].price;
  const double lo = w4 ? 0.382 : 0.5, hi = w4 ? 0.618 : 0.786;
  // The signed division works both ways: a leg from 100 to 110 with price at 104 gives 0.6, and so
  // does one from 110 to 100 with price at 106. A leg of no length gives 0.0, which the next gate
  // refuses.
  const double retrace = std::fabs(end - start) < kEps ? 0.0 : (end - price) / (end - start);
  // With five points of slack on each side, sub-W2 accepts 45% to 83.6% and sub-W4 accepts 33.2%
  // to 66.8%. The negated form also refuses a NaN.
  if (!(retrace >= lo - 0.05 && retrace <= hi + 0.05)) {
    return skip(fmt::format("S8 skip: retrace {:.1}% outside sub-{} pocket [{:.0}%, {:.0}%]", num(retrace * 100.0),
                            label_text(sub_wave), num(lo * 100.0), num(hi * 100.0)));
  }
  // The wider of the ATR-based and price-based tolerance is used, and the 0.0 keeps it from going
  // negative.
  const double tol =
      std::max({in.fib_buffer_atr_k * in.atr, in.fib_buffer_static_pct * std::fabs(price), 0.0});
  const auto levels = fib_retracements(start, end);
  std::span<const WaveFibLevel> rest(levels);
  if (!level_in_pocket(rest, lo, hi, price, tol)) {
    return skip(fmt::format("S8 skip: price {:.2} not within ATR-adaptive pocket (tol {:.3})", num(price), num(tol)));
  }
  if (!in.rsi) return skip("S8 skip: RSI disabled at caller config");
  // The series must reach the newest bar and hold a value there. An absent RSI stops this setup,
  // whereas S1 lets it pass.
  if (in.rsi->size() < n || !(*in.rsi)[n - 1]) return skip("S8 skip: RSI unavailable on current bar");
  const double rsi = *(*in.rsi)[n - 1];
  const bool bearish = sub.direction == WaveDirection::Bearish;
  const double band_lo = w4 ? in.rsi_w4_low : in.rsi_w2_low, band_hi = w4 ? in.rsi_w4_high : in.rsi_w2_high;
  // For a bearish sub-impulse the band is mirrored around 50: a configured 35 to 55 becomes 45 to
  // 65.
  const double low = bearish ? 100.0 - band_hi : band_lo, high = bearish ? 100.0 - band_lo : band_hi;
  if (!(rsi >= low && rsi <= high)) {
    return skip(fmt::format("S8 skip: RSI {:.1} outside sub-{} band [{:.0}, {:.0}] ({})", num(rsi),
                            label_text(sub_wave), num(low), num(high), direction_text(sub.direction)));
  }
  const auto trigger = candle_trigger(in.candles, n, bearish);
  if (in.require_candle_confirmation && !trigger) return skip("S8 skip: no candle trigger on latest close");
  const double mid = (low + high) / 2.0;
  const DeltaVerdict delta = delta_gate(in.delta, n - 1, bearish);
  // Three votes are counted: RSI on the pullback side of the band's middle, a candle trigger, and
  // a positive delta bonus. Two are enough to enter and three raise the tier.
  const int confirmations = int(bearish ? rsi > mid : rsi < mid) + int(trigger.has_value()) + int(delta.bonus > 0.0);
  if (confirmations < 2) {
    return skip(fmt::format("S8 skip: tier C ({}/3 confirmations) — need 2+ for B", confirmations));
  }
  // The stop is anchored at sub-W1 for a W4 entry and at sub-W0 for a W2 entry, the prices those
  // pullbacks should not cross.
  const double pivot = sub.points[w4 ? 1 : 0].price;
  const double buffer = std::max(0.3 * in.atr, in.fib_buffer_static_pct * price);
  const double level = bearish ? pivot + buffer : pivot - buffer;
  const double distance = std::fabs(price - level);
  // The cap is 0.5% of price, so 10 at a price of 2000. The message prints its own 0.5 and has to
  // be changed along with this factor.
  if (distance > 0.005 * price) {
    return skip(fmt::format("S8 skip: structural SL distance {:.2} exceeds {:.2}% of price cap — sub-impulse likely "
                            "mislabeled",
                            num(distance), num(0.5)));
  }
  // The risk is widened only after the cap was tested, so it can exceed the cap: at price 2000
  // with a distance of 6 and an ATR of 12 the risk is 12. The final stop is then farther away than
  // the structural level.
  const double risk = std::max({distance, 0.002 * price, in.atr});
  const double r = std::max(risk, kEps);
  const double sign = bearish ? -1.0 : 1.0;
  const double target = bearish ? leg_extension_down(sub.points, w4, price) : leg_extension_up(sub.points, w4, price);
  // The second target is at least 1.5 times the risk away, even when the wave extension falls
  // short. With price 2000 and risk 4 a buy gets 2006 or more.
  const double tp2 = bearish ? std::min(target, price - 1.5 * r) : std::max(target, price + 1.5 * r);
  const double tp3 = price + (tp2 - price) * 1.6180469715698391;
  const bool three = confirmations == 3;
  return core::TradeSignal{
      .action = bearish ? core::SignalAction::Sell : core::SignalAction::Buy,
      .price = price,
      .reason = fmt::format("S8 sub-pullback: parent {} {}, child sub-{} at {:.1}% retrace, RSI {:.1}",
                            direction_text(parent.trend), label_text(wave), label_text(sub_wave),
                            num(retrace * 100.0), num(rsi)),
      .stop_loss = price - sign * risk,
      .take_profit = price + sign * r,
      .confidence = std::min(delta.bonus + (three ? 0.82 : 0.72), 0.95),
      .tp_ladder = std::vector<double>{price + sign * r, tp2, tp3}}
      .with_setup("S8")
      .with_tier(three ? U'A' : U'B');
}

}  // namespace qz::indicators
