/*
 * Turns a candle series and a parameter map into one trade signal plus metadata. After the
 * multi-timeframe, candle-count and range checks, analyze fills a WaveAnalysis in dependency
 * order: threshold and ATR, pivots, wave count, state, then the optional RSI and delta series. One
 * running signal then passes through the setups in a fixed sequence, starting from the correction
 * setups or the fallback entry, and a later stage may replace what an earlier one left. The order
 * is therefore part of the result. The metadata is built from the analysis, not from the winning
 * signal.
 */
#include "qz_indicators/elliott_wave/elliott_wave_strategy.hpp"

#include "qz_indicators/elliott_wave/analysis_metadata.hpp"
#include "qz_indicators/elliott_wave/fallback_entries.hpp"
#include "qz_indicators/elliott_wave/fractal_legs.hpp"
#include "qz_indicators/elliott_wave/htf_zones.hpp"
#include "qz_indicators/elliott_wave/impulse_counter.hpp"
#include "qz_indicators/elliott_wave/multi_tf_analysis.hpp"
#include "qz_indicators/elliott_wave/rsi_wave_setups.hpp"
#include "qz_indicators/elliott_wave/s20_entries.hpp"
#include "qz_indicators/elliott_wave/s21_s22.hpp"
#include "qz_indicators/elliott_wave/tick_delta.hpp"
#include "qz_indicators/elliott_wave/track_correction.hpp"
#include "qz_indicators/elliott_wave/wave_metadata.hpp"
#include "qz_indicators/elliott_wave/wave_state.hpp"
#include "qz_indicators/toolkit.hpp"

#include "elliott_wave/params.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace qz::indicators {

namespace {


// A key missing from the map is read with these, not with the defaults.
struct ElliottSettings {
  // Only the input to analysis_threshold. Pivots, wave count, fractal analysis and metadata use
  // the result kept in WaveAnalysis::threshold, so this raw value should not be passed to them
  // directly.
  double zigzag_threshold;
  std::size_t lookback_pivots;
  bool gold_mode;
  double entry_zone_low, entry_zone_high;
  bool rsi_enabled;
  std::size_t rsi_period;
  double rsi_bull_threshold, rsi_bear_threshold;
  double rsi_w2_low, rsi_w2_high, rsi_w4_low, rsi_w4_high, rsi_wc_max;
  // Price tolerances come in pairs: an ATR multiple and a fraction of price. The fallback entry
  // takes the larger of the two, so with ATR 2, a multiple of 0.25 and a fraction of 0.003 at
  // close 100 the tolerance is max(0.5, 0.3) = 0.5.
  double fib_buffer_atr_k, fib_buffer_static_pct, fib_buffer_confluence_atr_k, fib_buffer_confluence_static_pct;
  // require_delta_gate also decides whether the tick delta series is computed at all; with it off
  // the setups receive no delta points.
  bool abc_reversal_enabled, require_candle_confirmation, require_delta_gate;
  std::size_t tick_delta_ema_period;
  bool fractal_enabled;
  double fractal_child_ratio;
  bool fractal_sub_pullback_enabled, s8_trailing_enabled, layer2_s7_enabled;
  bool regime_filter_enabled;
  // Takes effect only when it is smaller than the number of candles. A longer lookback skips the
  // range filter instead of failing, and zero is rejected while the filter is on.
  std::size_t regime_lookback;
  double regime_min_efficiency;
};

// Designated initialisers have to follow the declaration order of ElliottSettings, so a new field
// goes in the same place in both. A field forgotten here still compiles and is silently zero or
// false.
ElliottSettings read_settings(const ParamMap& p) {
  return ElliottSettings{
      .zigzag_threshold = param(p, kElliottWaveParams["zigzag_threshold"]),
      .lookback_pivots = count_param(p, kElliottWaveParams["lookback_pivots"]),
      .gold_mode = flag_param(p, kElliottWaveParams["gold_mode"]),
      .entry_zone_low = param(p, kElliottWaveParams["entry_zone_low"]),
      .entry_zone_high = param(p, kElliottWaveParams["entry_zone_high"]),
      .rsi_enabled = flag_param(p, kElliottWaveParams["rsi_enabled"]),
      .rsi_period = count_param(p, kElliottWaveParams["rsi_period"]),
      .rsi_bull_threshold = param(p, kElliottWaveParams["rsi_bull_threshold"]),
      .rsi_bear_threshold = param(p, kElliottWaveParams["rsi_bear_threshold"]),
      .rsi_w2_low = param(p, kElliottWaveParams["rsi_w2_low"]),
      .rsi_w2_high = param(p, kElliottWaveParams["rsi_w2_high"]),
      .rsi_w4_low = param(p, kElliottWaveParams["rsi_w4_low"]),
      .rsi_w4_high = param(p, kElliottWaveParams["rsi_w4_high"]),
      .rsi_wc_max = param(p, kElliottWaveParams["rsi_wc_max"]),
      .fib_buffer_atr_k = param(p, kElliottWaveParams["fib_buffer_atr_k"]),
      .fib_buffer_static_pct = param(p, kElliottWaveParams["fib_buffer_static_pct"]),
      .fib_buffer_confluence_atr_k = param(p, kElliottWaveParams["fib_buffer_confluence_atr_k"]),
      .fib_buffer_confluence_static_pct = param(p, kElliottWaveParams["fib_buffer_confluence_static_pct"]),
      .abc_reversal_enabled = flag_param(p, kElliottWaveParams["abc_reversal_enabled"]),
      .require_candle_confirmation = flag_param(p, kElliottWaveParams["require_candle_confirmation"]),
      .require_delta_gate = flag_param(p, kElliottWaveParams["require_delta_gate"]),
      // fmax: a NaN period is raised to 2 like any other below it.
      .tick_delta_ema_period = to_count(std::fmax(param(p, kElliottWaveParams["tick_delta_ema_period"]), 2.0)),
      .fractal_enabled = flag_param(p, kElliottWaveParams["fractal_enabled"]),
      .fractal_child_ratio = param(p, kElliottWaveParams["fractal_child_ratio"]),
      .fractal_sub_pullback_enabled = flag_param(p, kElliottWaveParams["fractal_sub_pullback_enabled"]),
      .s8_trailing_enabled = flag_param(p, kElliottWaveParams["s8_trailing_enabled"]),
      .layer2_s7_enabled = flag_param(p, kElliottWaveParams["layer2_s7_enabled"]),
      .regime_filter_enabled = flag_param(p, kElliottWaveParams["regime_filter_enabled"]),
      .regime_lookback = count_param(p, kElliottWaveParams["regime_lookback"]),
      .regime_min_efficiency = param(p, kElliottWaveParams["regime_min_efficiency"]),
  };
}

// Keeps an absent key apart from a key set to zero, which a plain number with a default could not
// do. It looks in the map directly, so the parameter table supplies no fallback here.
std::optional<double> optional_param(const ParamMap& p, std::string_view key) {
  auto it = p.find(std::string(key));
  return it == p.end() ? std::nullopt : std::optional<double>(it->second);
}

// The keys read late, with the RSI series and the delta entries.
struct LateSettings {
  double rsi_wb_low, rsi_wb_high;
  // Empty when the caller passed no such reading. They go to the correction setups as optionals,
  // so absence stays visible there.
  std::optional<double> rsi_h1_current, rsi_h1_at_w3, rsi_h1_at_w5;
  double rsi_h1_bull_min, rsi_h1_bear_max;
  bool w5_w0_w4_geometry;
};

LateSettings read_late_settings(const ParamMap& p) {
  return LateSettings{.rsi_wb_low = param(p, kElliottWaveParams["rsi_wb_low"]),
                      .rsi_wb_high = param(p, kElliottWaveParams["rsi_wb_high"]),
                      .rsi_h1_current = optional_param(p, "rsi_h1_current"),
                      .rsi_h1_at_w3 = optional_param(p, "rsi_h1_at_w3"),
                      .rsi_h1_at_w5 = optional_param(p, "rsi_h1_at_w5"),
                      .rsi_h1_bull_min = param(p, kElliottWaveParams["rsi_h1_bull_min"]),
                      .rsi_h1_bear_max = param(p, kElliottWaveParams["rsi_h1_bear_max"]),
                      .w5_w0_w4_geometry = flag_param(p, kElliottWaveParams["w5_w0_w4_geometry"])};
}

// Net move over the range of the last lb bars; NaN when a price is NaN.
double efficiency(std::span<const Candle> candles, std::size_t lb) {
  // The caller must ensure 1 <= lb <= n: lb of 0 would read candles[n], one past the end, and lb
  // above n would wrap the unsigned start index. With lb of 1 both closes are the same candle and
  // the net move is 0.
  const std::size_t n = candles.size();
  double hi = -std::numeric_limits<double>::infinity(), lo = std::numeric_limits<double>::infinity();
  for (std::size_t i = n - lb; i < n; ++i) {
    hi = std::max(hi, candles[i].high);
    lo = std::min(lo, candles[i].low);
  }
  // The floor keeps a completely flat window from dividing by zero; its result is then 0. For
  // closes going from 100 to 104 inside a range of 97 to 105 the answer is 4 / 8 = 0.5, and a
  // straight run from low to high approaches 1.
  const double range = std::max(hi - lo, kEps);
  return std::fabs(candles[n - 1].close - candles[n - lb].close) / range;
}

// Everything one analysis works out before its answer.
struct WaveAnalysis {
  // The effective zigzag threshold from analysis_threshold, shared by the pivots, the count and
  // the fractal analysis so that they work on the same scale.
  double threshold = 0.0;
  double atr = 0.0;
  std::vector<ZigzagPivot> pivots;
  std::optional<WaveCount> count;
  // Filled only when the fractal analysis is enabled, since nothing else reads it.
  std::optional<WaveCount> raw_count;  // before the post-W5 correction
  MarketState state;
  // The outer optional is empty when RSI is switched off; the inner ones let a single bar be
  // without a value.
  std::optional<std::vector<std::optional<double>>> rsi;
  std::optional<std::vector<std::optional<DeltaPoint>>> delta;
  // Extension ratio for the fallback target. analyze overwrites it once the bar length is known.
  double ext = 2.618;
  std::optional<FractalAnalysis> fractal;
};

std::optional<RsiSeries> rsi_view(const WaveAnalysis& a) {
  if (!a.rsi) return std::nullopt;
  return RsiSeries(*a.rsi);
}

// The points are a span over the vector inside the analysis, so the analysis must outlive the
// result and its delta must not be reassigned while the result is in use. The gate flag is passed
// on even when there are no points.
DeltaSeries delta_view(const WaveAnalysis& a, bool require_delta_gate) {
  DeltaSeries out{.require_delta_gate = require_delta_gate};
  if (a.delta) out.points = std::span<const std::optional<DeltaPoint>>(*a.delta);
  return out;
}

// The switches of the last three setups.
struct LateSetups {
  // When on, the late setups are confined to the Trigger state; when off, the state is ignored and
  // the RSI series alone decides.
  bool state_machine_enabled;
  bool s20_enabled, s21_enabled, s22_enabled;
  S20Switches s20;
};

LateSetups read_late_setups(const ParamMap& p) {
  return LateSetups{.state_machine_enabled = flag_param(p, kElliottWaveParams["state_machine_enabled"]),
                    .s20_enabled = flag_param(p, kElliottWaveParams["s20_enabled"]),
                    .s21_enabled = flag_param(p, kElliottWaveParams["s21_enabled"]),
                    .s22_enabled = flag_param(p, kElliottWaveParams["s22_enabled"]),
                    .s20 = s20_switches(p)};
}

// S20, S21 and S22 need the RSI series, and with the state machine on the
// close inside the Trigger zone.
bool late_setups_may_run(const WaveAnalysis& a, bool state_machine_enabled) {
  // The RSI series exists only if RSI is enabled, so switching RSI off also silences S20, S21 and
  // S22 whatever their own switches say.
  return a.rsi.has_value() && (!state_machine_enabled || a.state.kind == MarketStateKind::Trigger);
}

// A Hold counts as no answer here, so a late setup that only explains why it stayed out cannot
// overwrite a trade found earlier.
bool fires(const std::optional<TradeSignal>& answer) {
  return answer && answer->action != SignalAction::Hold;
}

// S20, then S21, then S22, each replacing the running signal only when it
// trades. S21 reruns S20 with the same inputs, so one answer serves both.
TradeSignal run_late_setups(TradeSignal running, const WaveAnalysis& a, const ElliottSettings& s,
                            const RsiWaveInputs& rsi_inputs, const RsiWaveSwitches& switches, const LateSetups& late,
                            const std::optional<HtfZones>& zones) {
  const std::span<const Candle> candles = rsi_inputs.candles;
  const std::size_t n = candles.size();
  const DeltaSeries delta = delta_view(a, s.require_delta_gate);
  std::optional<TradeSignal> s20;
  // S21 takes the S20 answer as one of its members, so it is worked out even when S20 itself is
  // switched off. In that case it feeds the confluence but never becomes the running signal by
  // itself.
  if (late.s20_enabled || late.s21_enabled) {
    // Without a wave count S20 still runs, on a default WaveCount, whereas S22 below is told of
    // the absence by a null pointer.
    s20 = s20_entries(a.count.value_or(WaveCount{}), a.fractal ? &*a.fractal : nullptr,
                      S20Rsi{.rsi_enabled = s.rsi_enabled, .series = rsi_view(a)},
                      S20Buffers{.atr = a.atr,
                                 .pocket_atr_k = s.fib_buffer_atr_k,
                                 .static_pct = s.fib_buffer_static_pct},
                      delta, candles, n, late.s20, zones);
  }
  // Copied, not moved, because the S21 members below still need the same answer.
  if (late.s20_enabled && fires(s20)) running = *s20;
  if (late.s21_enabled) {
    S21Members members{.s12 = rsi_wave_entry_s12(rsi_inputs), .s20 = s20};
    if (s.rsi_enabled) members.s9 = rsi_wave_entry_s9(rsi_inputs, switches.s9);
    // The fires test is not applied to this answer: whatever s21_confluence returns replaces the
    // running signal, and an empty result leaves it alone.
    if (auto confluence = s21_confluence(candles[n - 1].close, members, switches.s9_allow_sells)) {
      running = std::move(*confluence);
    }
  }
  // Comes last, so when several late setups trade on the same bar S22 wins over S21, and S21 over
  // S20. It shares the sweep requirement with the S20 switches.
  if (late.s22_enabled) {
    auto flat = s22_irregular_flat(S22Inputs{.candles = candles,
                                             .count = a.count ? &*a.count : nullptr,
                                             .rsi = rsi_view(a),
                                             .atr = a.atr,
                                             .fib_buffer_static_pct = s.fib_buffer_static_pct,
                                             .delta = delta,
                                             .require_sweep = late.s20.sweep,
                                             .require_candle_confirmation = s.require_candle_confirmation});
    if (fires(flat)) running = std::move(*flat);
  }
  return running;
}

}  // namespace

// The table's keys and registry values in the shape the header offers.
constexpr auto kDefaults = [] {
  // The array takes its length from the parameter table, so adding a row there needs no change
  // here. The lambda runs at compile time.
  std::array<ElliottParam, std::size(kElliottWaveParams.rows)> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = {kElliottWaveParams.rows[i].key, kElliottWaveParams.rows[i].value};
  }
  return out;
}();

// The span points at an array with static storage, so callers may keep it for the life of the
// program.
std::span<const ElliottParam> elliott_wave_defaults() { return kDefaults; }

core::ParamMap ElliottWaveStrategy::default_params() const { return defaults_of(kElliottWaveParams); }

// Reads params as given and does not merge default_params into them, so the two ways of calling
// can behave differently for a missing key. The multi-timeframe branch is taken before any other
// check, including the minimum candle count.
Signal ElliottWaveStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  // The registry's defaults switch this on; a direct call without the key
  // stays on one timeframe.
  if (flag_param(params, kElliottWaveParams["multi_tf_enabled"]))
    return analyze_multi_tf(candles, params);
  const ElliottSettings s = read_settings(params);
  const std::size_t n = candles.size();
  // Has to come before the last candle is read, since an empty span has none.
  if (n < 30) return invalid("Need at least 30 candles for Elliott Wave, got {}", n);
  const double close = candles[n - 1].close;

  // The strict comparison guarantees that the lookback window fits in the candles. With 100
  // candles a lookback of 99 is measured, while one of 100 skips the filter and the analysis goes
  // on.
  if (s.regime_filter_enabled && n > s.regime_lookback) {
    // Without a window there is nothing to measure; say so rather than guess.
    if (s.regime_lookback == 0) return invalid("Range filter needs regime_lookback of at least 1, got 0");
    const double eff = efficiency(candles, s.regime_lookback);
    // A suppressed range is a valid Hold without metadata, returned before any pivots are
    // computed. An efficiency equal to the minimum passes, and so does NaN, because the comparison
    // is then false.
    if (eff < s.regime_min_efficiency) {
      return valid(TradeSignal{.action = SignalAction::Hold,
                               .price = close,
                               .reason = fmt::format("Regime: RANGE (efficiency {:.2} < {:.2}) — all setups suppressed",
                                                     num(eff), num(s.regime_min_efficiency)),
                               .confidence = 0.4},
                   std::nullopt);
    }
  }

  WaveAnalysis a;
  // The steps from here depend on each other: the pivots need the threshold, the correction needs
  // the count and the pivots, and the state is taken from the corrected count.
  a.threshold = analysis_threshold(candles, n, s.zigzag_threshold);
  a.atr = analysis_atr(candles, n);
  a.pivots = zigzag_pivots(candles, n, a.threshold);
  a.count = count_impulse(candles, n, s.lookback_pivots, a.threshold);
  // Must be copied before the next line, which changes the count in place. The fractal analysis
  // works from this uncorrected count, while the setups and the metadata use the corrected one.
  if (s.fractal_enabled) a.raw_count = a.count;
  if (a.count) attach_post_w5_correction(*a.count, a.pivots, candles, n);
  a.state = market_state(a.count, close);
  if (s.rsi_enabled) a.rsi = rsi_series(candles, s.rsi_period);
  if (s.require_delta_gate) a.delta = tick_delta_entries(candles, s.tick_delta_ema_period);
  const LateSettings late = read_late_settings(params);
  // One flag selects both the fallback extension and the take-profit ratio of the correction
  // setups, so the two stay in step. Bars of 15 minutes get 2.618, bars of 30 minutes get 1.618.
  const bool short_bars = bar_minutes(candles, n) < 16;
  a.ext = short_bars ? 2.618 : 1.618;

  // Stays empty when there is no wave count or when track_correction has no answer; both cases
  // lead to the fallback entry.
  std::optional<TradeSignal> layer1;
  if (a.count) {
    layer1 = track_correction(*a.count, candles, n, close,
                              WaveRsiContext{.rsi = rsi_view(a),
                                             .rsi_enabled = s.rsi_enabled,
                                             .rsi_w2_low = s.rsi_w2_low,
                                             .rsi_w2_high = s.rsi_w2_high,
                                             .rsi_w4_low = s.rsi_w4_low,
                                             .rsi_w4_high = s.rsi_w4_high,
                                             .rsi_wb_low = late.rsi_wb_low,
                                             .rsi_wb_high = late.rsi_wb_high,
                                             .rsi_wc_max = s.rsi_wc_max,
                                             .rsi_h1_bull_min = late.rsi_h1_bull_min,
                                             .rsi_h1_bear_max = late.rsi_h1_bear_max,
                                             .h1_current = late.rsi_h1_current,
                                             .h1_at_w3 = late.rsi_h1_at_w3,
                                             .h1_at_w5 = late.rsi_h1_at_w5},
                              FibBufferContext{.atr = a.atr,
                                               .fib_buffer_atr_k = s.fib_buffer_atr_k,
                                               .fib_buffer_static_pct = s.fib_buffer_static_pct,
                                               .fib_buffer_confluence_atr_k = s.fib_buffer_confluence_atr_k,
                                               .fib_buffer_confluence_static_pct = s.fib_buffer_confluence_static_pct},
                              CorrectionSettings{.abc_reversal_enabled = s.abc_reversal_enabled,
                                                 .zone_low = s.entry_zone_low,
                                                 .zone_high = s.entry_zone_high,
                                                 .tp_ratio = short_bars ? TpRatio::R2618 : TpRatio::R1618,
                                                 .require_trigger = s.require_candle_confirmation,
                                                 .geometry = late.w5_w0_w4_geometry},
                              delta_view(a, s.require_delta_gate));
  }
  // A hold from the correction setups is kept too: it says why no entry.
  TradeSignal running =
      layer1 ? std::move(*layer1)
             : fallback_entry(FallbackInputs{.candles = candles,
                                             .pivots = a.pivots,
                                             .atr = a.atr,
                                             .fib_buffer_atr_k = s.fib_buffer_atr_k,
                                             .fib_buffer_static_pct = s.fib_buffer_static_pct,
                                             .require_candle_confirmation = s.require_candle_confirmation,
                                             .ext = a.ext});

  // Applied before the S8 check so that S8 judges the signal as the gate left it, not the one the
  // first layer produced.
  running = s7_gate(std::move(running), s.layer2_s7_enabled);
  if (s.fractal_enabled) {
    // Computed even when the sub-pullback setup is off or may not replace the signal, because S20
    // and the metadata also read the result.
    a.fractal = fractal_analysis(candles, a.raw_count, s.lookback_pivots, a.threshold, s.fractal_child_ratio);
    // s8_sub_pullback is not given the running signal and its answer replaces it outright, so this
    // check is the only protection for an earlier trade.
    if (s.fractal_sub_pullback_enabled && s8_may_replace(running)) {
      running = s8_sub_pullback(S8Inputs{.candles = candles,
                                         .fractal = *a.fractal,
                                         .trailing_enabled = s.s8_trailing_enabled,
                                         .atr = a.atr,
                                         .rsi = rsi_view(a),
                                         .rsi_w2_low = s.rsi_w2_low,
                                         .rsi_w2_high = s.rsi_w2_high,
                                         .rsi_w4_low = s.rsi_w4_low,
                                         .rsi_w4_high = s.rsi_w4_high,
                                         .fib_buffer_atr_k = s.fib_buffer_atr_k,
                                         .fib_buffer_static_pct = s.fib_buffer_static_pct,
                                         .require_candle_confirmation = s.require_candle_confirmation,
                                         .delta = delta_view(a, s.require_delta_gate)});
    }
  }
  // Built once and used twice, by the RSI wave stages and again by S21 for its S9 and S12 members,
  // so both see identical inputs.
  const RsiWaveInputs rsi_inputs{.candles = candles,
                                 .pivots = a.pivots,
                                 .rsi = rsi_view(a),
                                 .atr = a.atr,
                                 .fib_buffer_atr_k = s.fib_buffer_atr_k,
                                 .fib_buffer_static_pct = s.fib_buffer_static_pct,
                                 .delta = delta_view(a, s.require_delta_gate),
                                 .require_candle_confirmation = s.require_candle_confirmation};

  const RsiWaveSwitches switches = rsi_wave_switches(params);
  running = run_rsi_wave_stages(std::move(running), rsi_inputs, switches);

  const LateSetups late_setups = read_late_setups(params);
  // Worked out ahead of the gate below because the metadata reports the zones even when the late
  // setups do not run. The same goes for the S20 geometry switch read just above.
  const std::optional<HtfZones> zones = htf_zones(candles, params);
  if (late_setups_may_run(a, late_setups.state_machine_enabled)) {
    running = run_late_setups(std::move(running), a, s, rsi_inputs, switches, late_setups, zones);
  }

  // A missing count is replaced by a default WaveCount, so metadata is produced for an analysis
  // without waves too.
  nlohmann::json metadata = build_wave_metadata(a.count.value_or(WaveCount{}), candles, s.gold_mode, a.pivots,
                                                rsi_view(a), a.threshold, s.rsi_enabled, s.rsi_period);
  // Adds to the object made above, so it has to follow it. Here a missing count or fractal is
  // passed as a null pointer.
  add_analysis_keys(metadata,
                    AnalysisKeys{.candles = candles,
                                 .delta = delta_view(a, s.require_delta_gate).points,
                                 .atr = a.atr,
                                 .fib_buffer_atr_k = s.fib_buffer_atr_k,
                                 .fib_buffer_static_pct = s.fib_buffer_static_pct,
                                 .fib_buffer_confluence_atr_k = s.fib_buffer_confluence_atr_k,
                                 .fib_buffer_confluence_static_pct = s.fib_buffer_confluence_static_pct,
                                 .fractal = a.fractal ? &*a.fractal : nullptr,
                                 .state = a.state,
                                 .count = a.count ? &*a.count : nullptr,
                                 .s20_tp_geometry = late_setups.s20.geometry,
                                 .zones = zones,
                                 .pivots = a.pivots,
                                 .rsi = rsi_view(a),
                                 .rsi_wave_enabled = switches.rsi_wave_enabled});
  return valid(std::move(running), std::move(metadata));
}

}  // namespace qz::indicators
