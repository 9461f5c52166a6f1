/*
 * Turns a wave count into a single S20 signal. s20_entries checks that RSI, an impulse and enough
 * candles are at hand, packs them into S20Inputs and runs the entry rule of the current wave. If
 * that rule gives no trade, the legs of the fractal analysis are tried with the W2 and W4 rules.
 * The first trade found wins; failing that, the caller gets one hold whose reason tells why
 * nothing was taken.
 */
#include "qz_indicators/elliott_wave/s20_entries.hpp"

#include "qz_indicators/toolkit.hpp"

#include "elliott_wave/params.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

namespace {

bool is_trade(const core::TradeSignal& signal) { return signal.action != core::SignalAction::Hold; }

// The zones as a count of their own: every point on bar 0, highs and lows
// alternating from a high for a Bearish count.
std::array<WavePivot, 6> zone_pivots(const HtfZones& zones) {
  const bool bearish = zones.direction == WaveDirection::Bearish;
  std::array<WavePivot, 6> out{};
  for (std::size_t k = 0; k < out.size(); ++k) {
    // For a Bullish count k = 0 gives true == false, a low, and k = 1 gives a high; a Bearish
    // count flips both.
    out[k] = WavePivot{zones.prices[k], 0, static_cast<ElliottLabel>(k), (k % 2 == 0) == bearish};
  }
  return out;
}

// Taking `in` by value leaves the caller's inputs untouched for the next leg. Pivots and direction
// change together because the rules derive the trade side from the direction; price, RSI and
// buffers stay those of the current bar.
S20Inputs on_impulse(S20Inputs in, const ImpulseValidation& impulse) {
  in.pivots = impulse.points;
  in.direction = impulse.direction;
  return in;
}

// The fractal legs in the order they are tried: the third, the first, the
// fifth, then the two still forming.
std::array<const FractalLeg*, 5> fractal_candidates(const FractalAnalysis& fractal) {
  // Null stands for an index past the end as well as for an empty slot. The pointers lead into
  // `fractal`, which must outlive the returned array.
  const auto leg = [&](std::size_t k) -> const FractalLeg* {
    return k < fractal.legs.size() && fractal.legs[k] ? &*fractal.legs[k] : nullptr;
  };
  return {leg(2), leg(0), leg(4), fractal.trailing ? &*fractal.trailing : nullptr,
          fractal.sub_trailing ? &*fractal.sub_trailing : nullptr};
}

// The W2 or W4 rule on a leg's sub-impulse when the leg sits at that
// sub-wave; nothing for any other leg.
std::optional<core::TradeSignal> fractal_entry(const FractalLeg& leg, const S20Inputs& base) {
  if (!leg.sub_impulse || !leg.current_sub_wave) return std::nullopt;
  const S20Inputs in = on_impulse(base, *leg.sub_impulse);
  if (*leg.current_sub_wave == ElliottLabel::W4) return s20_entry_w4(in);
  if (*leg.current_sub_wave == ElliottLabel::W2) return s20_entry_w2(in);
  return std::nullopt;
}

}  // namespace

S20Switches s20_switches(const core::ParamMap& params) {
  return S20Switches{.candle = flag_param(params, kElliottWaveParams["require_candle_confirmation"]),
                     .trend = flag_param(params, kElliottWaveParams["s20_trend_filter"]),
                     .sweep = flag_param(params, kElliottWaveParams["s20_require_sweep"]),
                     .substructure = flag_param(params, kElliottWaveParams["s20_validate_substructure"]),
                     .geometry = flag_param(params, kElliottWaveParams["s20_tp_geometry"]),
                     .strict = flag_param(params, kElliottWaveParams["s20_strict_corrective_only"]),
                     .w0w4 = flag_param(params, kElliottWaveParams["w5_w0_w4_geometry"])};
}

core::TradeSignal s20_not_tradable(std::span<const core::Candle> candles, std::size_t n, const WaveCount& count) {
  return s20_skip_signal(
      candles, n, fmt::format("S20 skip: current_wave {} is not a tradable position", label_text(count.current_wave)));
}

std::optional<core::TradeSignal> s20_entries(const WaveCount& count, const FractalAnalysis* fractal, const S20Rsi& rsi,
                                             const S20Buffers& buffers, const DeltaSeries& delta,
                                             std::span<const core::Candle> candles, std::size_t n,
                                             const S20Switches& switches, const std::optional<HtfZones>& zones) {
  // Without RSI the result is empty, so S20 has no say at all; the later failures return a hold
  // with a reason instead.
  if (!rsi.rsi_enabled || !rsi.series) return std::nullopt;
  n = std::min(n, candles.size());
  if (!count.impulse) return s20_skip_signal(candles, n, "S20 skip: no validated impulse");
  if (n <= 1) return s20_skip_signal(candles, n, "S20 skip: insufficient candles");
  const auto series = *rsi.series;
  // The series is indexed by candle, so the current bar is n - 1. The n <= 1 test above keeps that
  // subtraction from wrapping.
  if (n - 1 >= series.size() || !series[n - 1]) {
    return s20_skip_signal(candles, n, "S20 skip: RSI unavailable on current bar");
  }

  // fmax lifts the ATR to at least kEps and also swaps a NaN for it, so the rules compare leg
  // lengths with a real number.
  S20Inputs base{.direction = count.impulse->direction,
                 .buffers = {std::fmax(buffers.atr, kEps), buffers.pocket_atr_k, buffers.static_pct},
                 .delta = delta,
                 .candles = candles,
                 .n = n,
                 .price = candles[n - 1].close,
                 .rsi = *series[n - 1],
                 .switches = switches,
                 .rsi_series = series};
  base.pivots = count.impulse->points;
  if (count.correction) base.correction = count.correction->points;

  // Zones steer W2, W4 and WB; the W2 and W4 rules then measure on the zones
  // whichever count chose the wave.
  ElliottLabel wave = count.current_wave;
  // With zones at W4 a count at W3 runs the W4 rule. With zones at W3 a count at W2 stays at W2,
  // yet is measured on the zone prices. The other rules read `base`, the count's own points.
  S20Inputs motive = base;
  if (zones) {
    const ElliottLabel z = zones->current_wave;
    if (z == ElliottLabel::W2 || z == ElliottLabel::W4 || z == ElliottLabel::WB) wave = z;
    motive.pivots = zone_pivots(*zones);
    motive.direction = zones->direction;
  }

  std::optional<core::TradeSignal> main;
  switch (wave) {
    case ElliottLabel::W2: main = s20_entry_w2(motive); break;
    case ElliottLabel::W4: main = s20_entry_w4(motive); break;
    case ElliottLabel::WB: main = s20_entry_wb(base); break;
    // In strict mode W3, W5 and WA leave `main` empty, and the search moves on to the fractal
    // legs.
    case ElliottLabel::W3:
      if (!switches.strict) main = s20_entry_w3(base);
      break;
    case ElliottLabel::W5:
      if (!switches.strict) main = s20_entry_w5(base);
      break;
    case ElliottLabel::WA:
      if (!switches.strict) main = s20_entry_wa(base);
      break;
    default: break;
  }
  // A hold is not final here: a fractal leg may still give a trade, and only then is this hold
  // dropped.
  if (main && is_trade(*main)) return main;

  std::optional<core::TradeSignal> first_hold;
  if (fractal) {
    for (const FractalLeg* leg : fractal_candidates(*fractal)) {
      if (!leg) continue;
      auto result = fractal_entry(*leg, base);
      if (!result) continue;
      if (is_trade(*result)) return result;
      // Legs come in order of preference, so the first hold belongs to the most preferred leg that
      // sits at a W2 or W4.
      if (!first_hold) first_hold = std::move(result);
    }
  }
  if (main) return main;
  if (first_hold) return first_hold;
  return s20_not_tradable(candles, n, count);
}

}  // namespace qz::indicators
