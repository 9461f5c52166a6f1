/*
 * Decides for each tradable wave position whether the current price makes an S20 entry. Every rule
 * binds its inputs to a Rule object, passes through a chain of gates and returns the hold of the
 * first gate that fails. Once through, it counts four confirming facts, picks targets if the
 * geometry switch is on, and hands all of it to s20_finalize, which may still refuse. W2 and W4
 * share one routine driven by constants and trade with the impulse; W3, W5, WA and WB trade
 * against it. The order of the gates decides which reason a hold reports.
 */
#include "qz_indicators/elliott_wave/correction.hpp"
#include "qz_indicators/elliott_wave/s20_entries.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace qz::indicators {

namespace {

// Written as two comparisons so that a NaN fails the gate.
bool inside(double value, double lo, double hi) { return lo <= value && value <= hi; }

// A ratio over a reference leg; a leg of (nearly) no length gives 0.
double ratio_over(double part, double leg) { return std::fabs(leg) < kEps ? 0.0 : part / leg; }

S20Side with_impulse(WaveDirection direction) {
  return direction == WaveDirection::Bullish ? S20Side::Buy : S20Side::Sell;
}

S20Side against_impulse(WaveDirection direction) {
  return direction == WaveDirection::Bullish ? S20Side::Sell : S20Side::Buy;
}

// "Some(68.5)" or "None".
std::string optional_text(std::optional<double> value) {
  return value ? fmt::format("Some({})", num(*value)) : std::string("None");
}

// Empty both for a bar past the series and for a bar without a value; the W5 rule treats either as
// no divergence.
std::optional<double> rsi_at(std::span<const std::optional<double>> series, std::uint64_t bar) {
  return bar < series.size() ? series[bar] : std::nullopt;
}

struct Band {
  double lo, hi;
};

// The gates the six rules share, bound to one rule's inputs and side.
class Rule {
 public:
  Rule(const S20Inputs& in, std::string_view tag, S20Side side)
      : in_(in), tag_(tag), side_(side), n_(std::min(in.n, in.candles.size())) {}

  bool sell() const { return side_ == S20Side::Sell; }
  // Names the side of the trade, not of the impulse: fading a Bullish impulse is reported as
  // Bearish.
  std::string_view side_text() const { return sell() ? "Bearish" : "Bullish"; }
  double price() const { return in_.price; }
  double rsi() const { return in_.rsi; }
  // k is not checked; a count has six points, so it must be 0 to 5.
  double w(std::size_t k) const { return in_.pivots[k].price; }
  std::uint64_t bar(std::size_t k) const { return in_.pivots[k].index; }

  core::TradeSignal hold(std::string_view text) const {
    return s20_skip_signal(in_.candles, n_, fmt::format("S20 {} skip: {}", tag_, text));
  }

  std::optional<core::TradeSignal> leg(double length, std::string_view name) const {
    // A leg of exactly one ATR passes.
    if (!(in_.buffers.atr > length)) return std::nullopt;
    return hold(fmt::format("{} leg {:.2} < 1 ATR ({:.2})", name, num(length), num(in_.buffers.atr)));
  }

  // Only with the switch and more than 200 bars: a buy against a fall of
  // more than 0.3 % over 200 bars, or a sell against such a rise.
  std::optional<core::TradeSignal> trend() const {
    if (!in_.switches.trend || n_ <= 200) return std::nullopt;
    // The last bar is n_ - 1, so this is the close 200 bars before it; the test above keeps n_ -
    // 201 from wrapping.
    const double c0 = in_.candles[n_ - 201].close;
    // A zero, negative or NaN close cannot serve as the base of a percentage, so the gate lets the
    // trade pass.
    if (!(c0 > 0.0)) return std::nullopt;
    // From a close of 100 to a price of 99.6 the change is -0.004, which holds a buy and lets a
    // sell through.
    const double change = (price() - c0) / c0;
    if (sell() ? !(change > 0.003) : !(change < -0.003)) return std::nullopt;
    return hold(fmt::format("{} trade rejected — {}-bar trend {} ({:+.2}%)", side_text(), 200,
                            change > 0.003 ? "bullish" : "bearish", num(change * 100.0)));
  }

  std::optional<core::TradeSignal> band(Band buy, Band sell_band, std::string_view tail) const {
    const Band b = sell() ? sell_band : buy;
    // Both bounds belong to the band, and a NaN RSI counts as outside.
    if (inside(rsi(), b.lo, b.hi)) return std::nullopt;
    return hold(fmt::format("RSI {:.1} outside [{}, {}]{}", num(rsi()), num(b.lo), num(b.hi), tail));
  }

  // A buy waits for the price to climb back above the fade's extreme, a sell
  // for it to drop below.
  std::optional<core::TradeSignal> rolled_over(std::string_view wave, double extreme) const {
    // A price equal to the extreme has not turned yet and is held.
    if (sell() ? price() < extreme : price() > extreme) return std::nullopt;
    return hold(fmt::format("price {:.2} hasn't rolled over from {} {:.2}", num(price()), wave, num(extreme)));
  }

  // Rules ask for the trigger even when the candle switch is off, because it still counts as a
  // confirmation.
  std::optional<std::string> trigger() const { return candle_trigger(in_.candles, n_, sell()); }

  bool needs_trigger(const std::optional<std::string>& trigger) const { return in_.switches.candle && !trigger; }

  // The swing count of a leg when it is long enough to tell (more than four
  // bars, inside the candles); 1 to 3 swings is not an impulsive leg.
  std::optional<std::size_t> corrective_leg(std::size_t from, std::size_t to) const {
    const std::uint64_t a = bar(from), b = bar(to);
    // b > a is tested first because the bars are unsigned and b - a would wrap for reversed
    // pivots. Too short a leg yields nothing, which lets the rule go on.
    if (!(b > a && b - a > 4 && b < n_)) return std::nullopt;
    const std::size_t count = count_sub_pivots(in_.candles, n_, a, b);
    if (count >= 1 && count <= 3) return count;
    return std::nullopt;
  }

  std::size_t sub_pivots(std::uint64_t from, std::uint64_t to) const {
    return count_sub_pivots(in_.candles, n_, from, to);
  }

  // With the switch, a sweep of the level is required (missing when there is
  // none); its extreme anchors the stop. Without, none is sought.
  struct Sweep {
    bool missing = false;
    std::optional<double> extreme{};
  };
  Sweep sweep(double level) const {
    if (!in_.switches.sweep) return {};
    const auto found = level_sweep(in_.candles, n_, sell(), level);
    if (!found) return {.missing = true};
    return {.extreme = found->sweep_extreme};
  }

  // With no candles n_ - 1 would wrap, so an empty verdict is returned instead.
  DeltaVerdict delta() const { return n_ == 0 ? DeltaVerdict{} : delta_gate(in_.delta, n_ - 1, sell()); }

  // How near a price must be to a target ratio to count as a hit. With ATR 2, pocket_atr_k 0.25,
  // price 1000 and static_pct 0.001 the candidates are 0.5 and 1, giving 1. The final 0.0 covers
  // negative settings and NaN.
  double pocket() const {
    return std::fmax(std::fmax(in_.buffers.atr * in_.buffers.pocket_atr_k, std::fabs(price()) * in_.buffers.static_pct),
                     0.0);
  }

  bool geometry() const { return in_.switches.geometry; }

  // A rule that reaches this point has passed its gates, but the result can still be a hold:
  // s20_finalize rejects fewer than two confirmations and stops that are too far away.
  core::TradeSignal finish(std::uint64_t anchor_bar, std::string reason, unsigned confirmations,
                           std::optional<double> sweep_extreme, double bonus, std::optional<TpLevels> levels) const {
    const S20Entry entry{.side = side_,
                         .anchor_bar = anchor_bar,
                         .reason = std::move(reason),
                         .confirmations = confirmations,
                         .sweep_extreme = sweep_extreme,
                         .delta_bonus = bonus,
                         .levels = levels};
    return s20_finalize(in_.candles, n_, entry, price(), in_.buffers.atr, in_.buffers.static_pct);
  }

 private:
  const S20Inputs& in_;
  std::string_view tag_;
  S20Side side_;
  std::size_t n_;
};

std::string suffix(const std::optional<double>& sweep_extreme) {
  return sweep_suffix(sweep_extreme.has_value(), sweep_extreme.value_or(0.0), "");
}

// Rules pass four facts, so the count runs from 0 to 4; 2 makes tier B and 3 or more tier A in
// s20_finalize.
unsigned count_true(std::initializer_list<bool> facts) {
  return static_cast<unsigned>(std::count(facts.begin(), facts.end(), true));
}

// The sign of d sets the direction: origin 104 with d = 10 and ratios 1.0, 1.618, 2.618 gives 114,
// 120.18 and 130.18, while a negative d steps downwards.
TpLevels from(double origin, double d, std::array<double, 3> ratios) {
  return {origin + d * ratios[0], origin + d * ratios[1], origin + d * ratios[2]};
}

// W4's targets projected from the whole W0 -> W4 move, scaled by how far
// wave 3 outgrew wave 1; none when that move points against the trade.
std::optional<TpLevels> w0_w4_projection(const Rule& r) {
  const double d4 = r.w(4) - r.w(0);
  const double d1 = r.w(1) - r.w(0);
  // The second test keeps a first wave of no length out of the division below; the negated form
  // also rejects NaN.
  if (!(r.sell() ? d4 < 0.0 : d4 > 0.0) || !(std::fabs(d1) >= kEps)) return std::nullopt;
  // k slides the middle target between the outer two. A wave 3 no longer than wave 1 gives k = 0
  // and factor 1.0, the last target; at 1.618 times or more k = 1 and the factor is 0.618, the
  // first target.
  const double k = std::clamp((std::fabs((r.w(3) - r.w(2)) / d1) - 1.0) / (1.618 - 1.0), 0.0, 1.0);
  return TpLevels{r.w(4) + 0.618 * d4, r.w(4) + (1.0 - 0.382 * k) * d4, r.w(4) + d4};
}

// The constants of a rule that trades with the impulse at the end of a
// pullback: W2 measured on W0 -> W1, W4 on W2 -> W3.
struct PullbackRule {
  std::string_view tag;
  std::size_t from;  // the measured leg runs from pivot `from` to from + 1
  std::string_view leg_name;
  Band ratio;
  Band ratio_text;  // the bounds as the hold writes them, in percent
  Band buy_band, sell_band;
  double buy_rsi_confirms, sell_rsi_confirms;  // at or beyond
  double pocket_ratio;
  std::string_view sweep_tail;
};

constexpr PullbackRule kW2{"W2", 0, "W0→W1", {0.5, 0.78}, {50, 78}, {0, 30}, {70, 100}, 25, 75, 0.618, " (lookback 5)"};
constexpr PullbackRule kW4{"W4", 2, "W2→W3", {0.382, 0.618}, {38.2, 61.8}, {40, 50}, {50, 60}, 43, 57, 0.5, ""};

// Shared routine of W2 and W4. A pullback is measured as a share of the preceding leg, and the
// entry needs that share, RSI and the optional gates to agree.
core::TradeSignal pullback_entry(const S20Inputs& in, const PullbackRule& rule) {
  const Rule r(in, rule.tag, with_impulse(in.direction));
  const double start = r.w(rule.from), end = r.w(rule.from + 1), d = end - start;
  if (auto hold = r.leg(std::fabs(d), rule.leg_name)) return *hold;
  if (auto hold = r.trend()) return *hold;
  // Dividing by the signed leg makes one formula serve both directions. W0 100, W1 110 and price
  // 104 give 6 / 10 = 0.6; the mirrored fall from 110 to 100 with price 106 gives -6 / -10 = 0.6
  // as well.
  const double ratio = ratio_over(end - r.price(), d);
  if (!inside(ratio, rule.ratio.lo, rule.ratio.hi)) {
    return r.hold(fmt::format("retrace {:.1}% outside [{}%, {}%]", num(ratio * 100.0), num(rule.ratio_text.lo),
                              num(rule.ratio_text.hi)));
  }
  if (auto hold = r.band(rule.buy_band, rule.sell_band, fmt::format(" for {}", r.side_text()))) return *hold;
  const auto trigger = r.trigger();
  if (r.needs_trigger(trigger)) return r.hold("no candle trigger");
  // 70 % of the leg given back: for a leg from 100 to 110 the level is 103.
  const double level = end - 0.7 * d;
  const auto swept = r.sweep(level);
  if (swept.missing) return r.hold(fmt::format("no sweep+recovery at 70% level {:.2}{}", num(level), rule.sweep_tail));
  const DeltaVerdict delta = r.delta();
  const bool rsi_fact = r.sell() ? r.rsi() >= rule.sell_rsi_confirms : r.rsi() <= rule.buy_rsi_confirms;
  // The last fact looks for the price near the pocket ratio. For W2 on a leg from 100 to 110 the
  // centre is 110 - 6.18 = 103.82.
  const unsigned confirmations = count_true({trigger.has_value(), rsi_fact, delta.bonus > 0.0,
                                             std::fabs(r.price() - (end - rule.pocket_ratio * d)) <= r.pocket()});
  auto reason = fmt::format("S20 {} entry: {} — {} {:.2} {} {:.2}, retrace {:.1}%, RSI {:.1}{}", rule.tag,
                            r.side_text(), label_text(static_cast<ElliottLabel>(rule.from)), num(start),
                            label_text(static_cast<ElliottLabel>(rule.from + 1)), num(end), num(ratio * 100.0),
                            num(r.rsi()), suffix(swept.extreme));
  const std::size_t entry = rule.from + 2;  // the pullback's own pivot, W2 or W4
  std::optional<TpLevels> levels;
  if (r.geometry()) {
    // The projection from W0 applies to W4 alone. When it is switched off or yields nothing, the
    // measured leg is projected from the pullback's pivot. Without the geometry switch levels
    // stays empty and s20_finalize uses multiples of the risk.
    if (entry == 4 && in.switches.w0w4) levels = w0_w4_projection(r);
    if (!levels) levels = from(r.w(entry), d, {1.0, 1.618, 2.618});
  }
  return r.finish(r.bar(entry), std::move(reason), confirmations, swept.extreme, delta.bonus, levels);
}

}  // namespace

core::TradeSignal s20_entry_w2(const S20Inputs& in) { return pullback_entry(in, kW2); }

core::TradeSignal s20_entry_w4(const S20Inputs& in) { return pullback_entry(in, kW4); }

// Fades a stretched third wave: the trade goes against the impulse once the price has turned away
// from W3.
core::TradeSignal s20_entry_w3(const S20Inputs& in) {
  const Rule r(in, "W3", against_impulse(in.direction));
  const double w0 = r.w(0), w1 = r.w(1), w3 = r.w(3);
  const double leg = std::fabs(w1 - w0);
  if (auto hold = r.leg(leg, "W0→W1")) return *hold;
  // Measured from W0, not from W2: W0 100, W1 110 and W3 117 give 17 / 10 = 1.7, which passes.
  const double extension = std::fabs(w3 - w0) / std::max(leg, kEps);
  if (!(extension >= 1.618)) return r.hold(fmt::format("extension {:.2}× < {:.2}×", num(extension), num(1.618)));
  if (auto hold = r.trend()) return *hold;
  // The band has an outer limit too, so a sell with RSI above 80 is held just like one below 70.
  if (auto hold = r.band({20, 30}, {70, 80}, fmt::format(" for {} fade", r.side_text()))) return *hold;
  if (auto hold = r.rolled_over("W3", w3)) return *hold;
  const auto trigger = r.trigger();
  if (r.needs_trigger(trigger)) return r.hold("no candle trigger");
  if (in.switches.substructure) {
    if (auto count = r.corrective_leg(0, 1)) {
      return r.hold(fmt::format("W0→W1 leg sub-structure not impulsive ({} sub-pivots)", *count));
    }
  }
  const auto swept = r.sweep(w3);
  if (swept.missing) return r.hold(fmt::format("no sweep+recovery at W3 {:.2}", num(w3)));
  const DeltaVerdict delta = r.delta();
  // The last fact tests the W3 pivot, not the current price, against the 1.618 extension; with W0
  // 100 and W1 110 that is 116.18.
  const unsigned confirmations =
      count_true({trigger.has_value(), r.sell() ? r.rsi() >= 75.0 : r.rsi() <= 25.0, delta.bonus > 0.0,
                  std::fabs(w3 - (w0 + 1.618 * (w1 - w0))) <= r.pocket()});
  auto reason = fmt::format("S20 W3 fade: {} — extension {:.2}×, W3 {:.2}, RSI {:.1}{}", r.side_text(), num(extension),
                            num(w3), num(r.rsi()), suffix(swept.extreme));
  std::optional<TpLevels> levels;
  // Targets walk back from W3 to W2: W2 104 and W3 117 give about 112.03, 108.97 and 104.
  if (r.geometry()) levels = from(w3, -(w3 - r.w(2)), {0.382, 0.618, 1.0});
  return r.finish(r.bar(3), std::move(reason), confirmations, swept.extreme, delta.bonus, levels);
}

// Fades the end of the impulse. Either an extreme RSI or a divergence against W3 opens the way,
// but only the divergence counts as a confirmation later.
core::TradeSignal s20_entry_w5(const S20Inputs& in) {
  const Rule r(in, "W5", against_impulse(in.direction));
  const double w3 = r.w(3), w4 = r.w(4), w5 = r.w(5);
  const double leg = std::fabs(r.w(1) - r.w(0));
  if (auto hold = r.leg(leg, "W0→W1")) return *hold;
  // Wave 5 is compared with the length of wave 1: W0 100, W1 110, W4 116 and W5 124 give 0.8,
  // inside the range.
  const double expansion = std::fabs(w5 - w4) / std::max(leg, kEps);
  if (!inside(expansion, 0.618, 1.0)) {
    return r.hold(fmt::format("expansion {:.2}× outside [{:.2}, {:.2}]", num(expansion), num(0.618), num(1.0)));
  }
  const bool extreme = r.sell() ? inside(r.rsi(), 70.0, 100.0) : inside(r.rsi(), 0.0, 30.0);
  const auto rsi3 = rsi_at(in.rsi_series, r.bar(3));
  const auto rsi5 = rsi_at(in.rsi_series, r.bar(5));
  // The price goes beyond W3 while RSI falls short of it: in a Bullish impulse W3 at 120 with RSI
  // 75 and W5 at 124 with RSI 68 diverge. Both pivot bars need an RSI value.
  const bool divergence =
      rsi3 && rsi5 && (in.direction == WaveDirection::Bullish ? w5 > w3 && *rsi5 < *rsi3 : w5<w3&& * rsi5> * rsi3);
  if (!extreme && !divergence) {
    return r.hold(fmt::format("RSI {:.1} not extreme AND no divergence vs W3", num(r.rsi())));
  }
  if (auto hold = r.trend()) return *hold;
  if (auto hold = r.rolled_over("W5", w5)) return *hold;
  const auto trigger = r.trigger();
  if (r.needs_trigger(trigger)) return r.hold("no candle trigger");
  // The first and third waves should be impulsive, so either one with only 1 to 3 inner swings
  // stops the fade.
  if (in.switches.substructure) {
    if (auto count = r.corrective_leg(0, 1)) {
      return r.hold(fmt::format("W0→W1 sub-structure not impulsive ({} sub-pivots)", *count));
    }
    if (auto count = r.corrective_leg(2, 3)) {
      return r.hold(fmt::format("W2→W3 sub-structure not impulsive ({} sub-pivots)", *count));
    }
  }
  const auto swept = r.sweep(w5);
  if (swept.missing) return r.hold(fmt::format("no sweep+recovery at W5 {:.2}", num(w5)));
  const DeltaVerdict delta = r.delta();
  // The expansion gate already ends at 1.0, so the equality fact holds from 0.95 up to 1.0.
  const unsigned confirmations =
      count_true({trigger.has_value(), divergence, std::fabs(expansion - 1.0) <= 0.05, delta.bonus > 0.0});
  auto reason = fmt::format("S20 W5 fade: {} — expansion {:.2}×, RSI {:.1}, divergence={} (W3 RSI {} → W5 RSI {}){}",
                            r.side_text(), num(expansion), num(r.rsi()), divergence, optional_text(rsi3),
                            optional_text(rsi5), suffix(swept.extreme));
  std::optional<TpLevels> levels;
  // Targets lead back towards W4: W4 116 and W5 124 give about 120.94, 119.06 and 116.
  if (r.geometry()) levels = from(w5, -(w5 - w4), {0.382, 0.618, 1.0});
  return r.finish(r.bar(5), std::move(reason), confirmations, swept.extreme, delta.bonus, levels);
}

core::TradeSignal s20_entry_wa(const S20Inputs& in) {
  const Rule r(in, "WA", against_impulse(in.direction));
  const double w4 = r.w(4), w5 = r.w(5), d = w5 - w4;
  if (auto hold = r.leg(std::fabs(d), "W4→W5")) return *hold;
  // Share of the fifth wave given back: W4 116, W5 126 and price 120 give 6 / 10 = 0.6.
  const double ratio = ratio_over(w5 - r.price(), d);
  if (!inside(ratio, 0.5, 0.7)) {
    return r.hold(fmt::format("retrace {:.1}% outside [{}%, {}%]", num(ratio * 100.0), num(50.0), num(70.0)));
  }
  if (auto hold = r.band({40, 60}, {40, 60}, "")) return *hold;
  if (auto hold = r.trend()) return *hold;
  const auto trigger = r.trigger();
  if (r.needs_trigger(trigger)) return r.hold("no candle trigger");
  // Counted up from W4, unlike the level in pullback_entry: W4 116 and W5 126 give 123, which is
  // 30 % back from W5.
  const double level = w4 + 0.7 * d;
  const auto swept = r.sweep(level);
  if (swept.missing) return r.hold(fmt::format("no sweep+recovery at 70% of W4→W5 ({:.2})", num(level)));
  const DeltaVerdict delta = r.delta();
  const unsigned confirmations = count_true({trigger.has_value(), r.sell() ? r.rsi() <= 48.0 : r.rsi() >= 52.0,
                                             delta.bonus > 0.0, std::fabs(r.price() - (w5 - 0.618 * d)) <= r.pocket()});
  auto reason = fmt::format("S20 WA entry: {} — retrace of W5 {:.1}%, RSI {:.1}{}", r.side_text(), num(ratio * 100.0),
                            num(r.rsi()), suffix(swept.extreme));
  std::optional<TpLevels> levels;
  // Some targets may already lie behind the price. W4 116 and W5 126 give 121, 118.14 and 116; for
  // a sell at 120 s20_finalize drops 121 and starts at 118.14.
  if (r.geometry()) levels = from(w5, -d, {0.5, 0.786, 1.0});
  return r.finish(r.bar(5), std::move(reason), confirmations, swept.extreme, delta.bonus, levels);
}

core::TradeSignal s20_entry_wb(const S20Inputs& in) {
  const Rule r(in, "WB", against_impulse(in.direction));
  // The correction stays empty when the count has none, so this test must come before the two
  // reads below.
  if (in.correction.size() < 2) return r.hold("no correction with ≥2 pivots");
  const WavePivot& a = in.correction[0];
  const WavePivot& b = in.correction[1];
  const double w5 = r.w(5), d = a.price - w5;
  if (auto hold = r.leg(std::fabs(d), "W5→WA")) return *hold;
  // Measures how much of wave A the price has won back: W5 126, WA 116 and price 122 give -6 / -10
  // = 0.6.
  const double ratio = ratio_over(a.price - r.price(), d);
  const double top = 0.786 * 100.0;
  if (!inside(ratio, 0.5, 0.786)) {
    return r.hold(fmt::format("retrace {:.1}% outside [{}%, {}%]", num(ratio * 100.0), num(50.0), num(top)));
  }
  if (auto hold = r.band({30, 45}, {55, 70}, "")) return *hold;
  if (auto hold = r.trend()) return *hold;
  const auto trigger = r.trigger();
  if (r.needs_trigger(trigger)) return r.hold("no candle trigger");
  if (in.switches.substructure) {
    // Wave A of a zigzag has five inner swings, of a flat three; a single
    // swing says nothing about either.
    const std::size_t count = r.sub_pivots(r.bar(5), a.index);
    if (count == 1) {
      return r.hold(fmt::format("WA leg sub-structure unclear ({} sub-pivots, expected 2-6)", count));
    }
  }
  const auto swept = r.sweep(b.price);
  if (swept.missing) return r.hold(fmt::format("no sweep+recovery at WB {:.2}", num(b.price)));
  const DeltaVerdict delta = r.delta();
  const double rsi = r.rsi();
  // Confirms near either edge of the RSI band, not in its middle: a sell, already limited to 55 to
  // 70, needs at most 57 or at least 68.
  const bool rsi_fact = r.sell() ? rsi <= 57.0 || rsi >= 68.0 : rsi <= 32.0 || rsi >= 43.0;
  const unsigned confirmations = count_true({trigger.has_value(), rsi_fact, delta.bonus > 0.0,
                                             std::fabs(r.price() - (w5 - 0.618 * (w5 - a.price))) <= r.pocket()});
  auto reason = fmt::format("S20 WB fade: {} — WA {:.2} WB {:.2}, retrace {:.1}%, RSI {:.1}{}", r.side_text(),
                            num(a.price), num(b.price), num(ratio * 100.0), num(rsi), suffix(swept.extreme));
  std::optional<TpLevels> levels;
  // Projects the length of wave A from B: W5 126, WA 116 and WB 122.5 give 112.5, 110.14 and
  // 108.68.
  if (r.geometry()) levels = from(b.price, d, {1.0, 1.236, 1.382});
  return r.finish(b.index, std::move(reason), confirmations, swept.extreme, delta.bonus, levels);
}

}  // namespace qz::indicators
