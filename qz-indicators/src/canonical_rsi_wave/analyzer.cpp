/*
 * Runs the wave templates on a zigzag of the RSI line instead of price and turns the matches into
 * trade entries. Each bar passes its index, close and RSI to the wave state, and grade filters the
 * events by ratio, RSI zone, motion and confidence. Ratios therefore measure RSI swings, while the
 * stop and targets are distances from the close of the confirming bar. Pivots keep the close
 * beside the RSI value, which lets the metadata give price levels at the end.
 */
#include "canonical/canonical.hpp"
#include "qz_indicators/canonical_rsi_wave/rsi_wave_state.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/waves.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

namespace {

// ratio is a fraction of RSI swings, scaled to percent for the text; r is the RSI at the
// confirming bar, not at the pivot.
std::string reason_of(WaveSetupEvent setup, double ratio, double r, EntrySide side) {
  const std::string_view s = side_text(side);
  switch (setup) {
    case WaveSetupEvent::EndOfSubW2:
      return fmt::format("RSI-W2 retrace {:.1}% + RSI {:.1} + price moving — {}", num(ratio * 100), num(r), s);
    case WaveSetupEvent::EndOfSubW3Fade:
      return fmt::format("RSI-W3 fade ext {:.1}% + RSI {:.1} — {}", num(ratio * 100), num(r), s);
    case WaveSetupEvent::EndOfSubW4:
      return fmt::format("RSI-W4 retrace {:.1}% + RSI {:.1} — {}", num(ratio * 100), num(r), s);
    case WaveSetupEvent::EndOfSubW5Reversal:
      return fmt::format("RSI-W5 reversal ext {:.0}% + RSI {:.1} — {}", num(ratio * 100), num(r), s);
    case WaveSetupEvent::EndOfSubWB:
      return fmt::format("RSI-WB retrace {:.0}% of WA + RSI {:.1} — {}", num(ratio * 100), num(r), s);
    case WaveSetupEvent::EndOfSubWCReversal:
      return fmt::format("RSI-WC reversal ext {:.0}% + RSI {:.1} — {}", num(ratio * 100), num(r), s);
  }
  return {};
}

// The RSI line carries the structure; prices give only the entry, and the
// stop and targets come from the ATR and the reward-to-risk multiple.
std::optional<CanonicalEntry> grade(const RsiWaveStateEvent& ev, std::size_t i, bool motion,
                                    std::span<const Candle> candles, std::span<const double> rsi,
                                    std::span<const double> atr, const RsiWaveConfig& config) {
  if (!ev.setup) return std::nullopt;
  const WaveSetupEvent setup = *ev.setup;
  if (!ratio_window(setup, config.fib_tolerance, config.fib_wide).holds(ev.ratio)) return std::nullopt;
  const EntrySide side = setup_side(setup, ev.falling);
  const double entry = candles[i].close;
  const double r = rsi[i];
  // The zone test uses RSI at bar i, which has already moved back from the pivot by at least the
  // zigzag threshold.
  if (config.rsi_zone_gate && !rsi_window(setup, side, config.rsi_tolerance).holds(r)) return std::nullopt;
  if (config.require_motion && !motion) return std::nullopt;

  // A fixed stop takes precedence over ATR. The same distance also scales the targets below, so
  // changing it moves both.
  const double dist = config.fixed_sl ? *config.fixed_sl : atr[i] * config.sl_atr_k;
  // Refuses a zero, negative or NaN distance, which would put the stop on the wrong side of the
  // entry or leave no risk to multiply.
  if (!(dist > kEps)) return std::nullopt;
  const double sign = side == EntrySide::Buy ? 1.0 : -1.0;

  // W2 confidence depends on the retrace ratio alone here, with no bonus for a turn.
  const double confidence =
      setup == WaveSetupEvent::EndOfSubW2 ? std::clamp(w2_base_confidence(ev.ratio), 0.0, 1.0) : fixed_confidence(setup);
  if (!(confidence >= config.min_confidence)) return std::nullopt;

  // A Buy at 100 with dist 2 and rr 2 gets its stop at 98 and targets at 101.332, 102.668 and 104.
  // Only tp3 reaches the full reward multiple. As dist is positive, the targets lie on the profit
  // side for a positive rr and need no further check.
  return CanonicalEntry{.bar = i,
                        .reason = reason_of(setup, ev.ratio, r, side),
                        .entry = entry,
                        .stop_loss = entry - sign * dist,
                        .tp1 = entry + sign * 0.333 * config.rr * dist,
                        .tp2 = entry + sign * 0.667 * config.rr * dist,
                        .tp3 = entry + sign * config.rr * dist,
                        .confidence = confidence,
                        .side = side,
                        .setup = setup};
}

}  // namespace

// rsi_threshold is in RSI points, not a fraction: at 5.0, a fall from 70 to 65 confirms a high.
constexpr auto kAnalyzerParams = kCommonParams + ParamTable{{{"rsi_threshold", 5.0}, {"rr", 2.0}, {"sl_atr_k", 1.0}}};

core::ParamMap CanonicalRsiWaveStrategy::default_params() const { return defaults_of(kAnalyzerParams); }

Signal CanonicalRsiWaveStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const CommonParams common = read_common_params(params);
  const double rsi_threshold = bounded_param(params, kAnalyzerParams["rsi_threshold"], 0.5);
  const double rr = bounded_param(params, kAnalyzerParams["rr"], 0.5);
  const double sl_atr_k = bounded_param(params, kAnalyzerParams["sl_atr_k"], 0.05);

  const std::size_t n = candles.size();
  const std::size_t required = common.required_candles();
  if (n < required) return invalid("canonical_rsi_wave: need >= {} candles, got {}", required, n);

  const auto rsi = rsi_or_neutral(candles, common.rsi_period);
  const auto atr = atr_by_bar(candles, common.atr_period);
  // Tolerances, rsi_zone_gate and require_motion are not named here, so they stay at the struct's
  // defaults.
  const RsiWaveConfig config{.fixed_sl = pip_distance(common.fixed_sl_pips, common.pip_size),
                             .min_confidence = common.min_confidence,
                             .rr = rr,
                             .sl_atr_k = sl_atr_k,
                             .pip_size = common.pip_size,
                             .fib_wide = common.fib_wide};

  RsiWaveState state(rsi_threshold);
  std::vector<CanonicalEntry> entries;
  for (std::size_t i = 0; i < n; ++i) {
    // The index passed is the candle's position, so pivots can be traced back to candles; the
    // close travels along for the price levels.
    const auto events = state.on_bar({i, candles[i].close, rsi[i]});
    if (events.empty()) continue;
    // Motion depends on the bar alone, so it is computed once and shared by the events of that
    // bar.
    const bool motion = motion_ok(candles, i);
    for (const auto& ev : events) {
      if (auto e = grade(ev, i, motion, candles, rsi, atr, config)) entries.push_back(std::move(*e));
    }
  }

  // Levels come from the closes at the RSI pivots, not from RSI values.
  nlohmann::json md = nlohmann::json::object();
  nlohmann::json points = nlohmann::json::array();
  std::vector<double> prices;
  const auto pivots = state.pivots().all();
  for (std::size_t j = 0; j < pivots.size(); ++j) {
    points.push_back(RsiPivot{j, pivots[j]}.to_json());
    prices.push_back(pivots[j].price);
  }
  // Both keys carry the same array. The copy must come before the move, or the first key would
  // receive a moved-from value.
  md["impulse_points"] = points;
  md["rsi_pivot_points"] = std::move(points);
  write_fib_levels(md, prices);
  return finish_analysis("canonical_rsi_wave", "canonical_rsi_wave", candles, common,
                         {{"rsi_threshold", number(rsi_threshold)}, {"rr", number(rr)}, {"sl_atr_k", number(sl_atr_k)}},
                         entries.size(), filter_entries(entries, common.w3_fade_only), std::move(md));
}

}  // namespace qz::indicators
