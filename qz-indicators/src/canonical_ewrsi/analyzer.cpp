/*
 * Replays the candles once through a price zigzag and turns wave matches into trade entries. RSI
 * and ATR are computed for the whole series first; then each bar is fed to the wave state, and any
 * events it returns go to grade, which drops a candidate at its first failed test. Entry, RSI
 * level and ATR are taken at the bar that confirmed the pivot, while divergence looks back at the
 * pivots' own bars. The pivots left in the state at the end supply the metadata and the Fibonacci
 * levels.
 */
#include "canonical/canonical.hpp"
#include "qz_indicators/canonical_ewrsi/wave_state.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/waves.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

namespace {

// rsi and atr are read with the candle's index, so both need a value for every candle. candles is
// only a view of the caller's data.
struct Series {
  std::span<const Candle> candles;
  std::vector<double> rsi;
  std::vector<double> atr;
};

// ratio and w3_ext come in as fractions and are scaled to percent here. w3_ext is used only for
// W4; grade passes 0 for the other setups.
std::string reason_of(WaveSetupEvent setup, double ratio, double w3_ext, double r, EntrySide side) {
  const std::string_view s = side_text(side);
  switch (setup) {
    case WaveSetupEvent::EndOfSubW2:
      return fmt::format("W2 retrace {:.1}% + RSI {:.1} + motion turn — {}", num(ratio * 100), num(r), s);
    case WaveSetupEvent::EndOfSubW3Fade:
      return fmt::format("W3 fade ext {:.1}% + RSI {:.1} — {}", num(ratio * 100), num(r), s);
    case WaveSetupEvent::EndOfSubW4:
      return fmt::format("W4 retrace {:.1}% (W3 ext {:.0}%) + RSI {:.1} — {}", num(ratio * 100), num(w3_ext * 100),
                         num(r), s);
    case WaveSetupEvent::EndOfSubW5Reversal:
      return fmt::format("W5 reversal ext {:.0}% + RSI {:.1} + divergence — {}", num(ratio * 100), num(r), s);
    case WaveSetupEvent::EndOfSubWB:
      return fmt::format("WB retrace {:.0}% of WA + RSI {:.1} — {}", num(ratio * 100), num(r), s);
    case WaveSetupEvent::EndOfSubWCReversal:
      return fmt::format("WC reversal ext {:.0}% + RSI {:.1} + divergence — {}", num(ratio * 100), num(r), s);
  }
  return {};
}

// Structural targets: base + s x L x factor.
struct Targets {
  // base is the price of the pivot that ends the setup, and the factors rise from f1 to f3, so tp1
  // is the nearest target.
  double base, length, f1, f2, f3;
};

// The indices rely on the template that made the event having supplied enough points, six for W5
// and three for W2 and WB. A Buy on W2 pivots 100, 110, 105 has base 105 and length 10, so the
// targets are 115, 121.18 and 131.18.
Targets structural_targets(WaveSetupEvent setup, const std::vector<CanonicalPivot>& pts) {
  const auto p = [&](std::size_t j) { return pts[j].price; };
  switch (setup) {
    case WaveSetupEvent::EndOfSubW2:
      return {p(2), std::fabs(p(1) - p(0)), 1.0, 1.618, 2.618};
    case WaveSetupEvent::EndOfSubW3Fade:
      // The length is only the part of wave 3 that runs past wave 1: for 100, 110, 105, 121 it is
      // 11, not 16.
      return {p(3), std::fabs(p(3) - p(1)), 0.382, 0.5, 0.618};
    case WaveSetupEvent::EndOfSubW4:
      // Waves 1 and 3 are added together: 100, 110, 105, 121, 113 gives 10 + 16 = 26, so tp2 of a
      // Buy is 113 + 26 = 139.
      return {p(4), std::fabs(p(1) - p(0)) + std::fabs(p(3) - p(2)), 0.618, 1.0, 1.618};
    case WaveSetupEvent::EndOfSubW5Reversal:
      return {p(5), std::fabs(p(5) - p(0)), 0.382, 0.618, 1.0};
    case WaveSetupEvent::EndOfSubWB:
      return {p(2), std::fabs(p(1) - p(0)), 1.0, 1.236, 1.618};
    case WaveSetupEvent::EndOfSubWCReversal:
      return {p(3), std::fabs(p(3) - p(0)), 0.618, 1.0, 1.618};
  }
  return {};
}

// RSI divergence at the setup's last extreme against the one before it.
bool divergence(const std::vector<CanonicalPivot>& pts, std::size_t last, std::size_t before, EntrySide side,
                std::span<const double> rsi) {
  const double price = pts[last].price, prior = pts[before].price;
  // Pivot indices count the bars fed to WaveState. They match positions in rsi because analyze
  // starts a fresh state at candle 0 and skips no bar.
  const double r = rsi[pts[last].index], r_prior = rsi[pts[before].index];
  // A Sell needs a higher price with a lower RSI, such as 105 over 100 while RSI drops from 70 to
  // 62. Equal prices or equal RSI values are no divergence.
  if (side == EntrySide::Sell) return price > prior && r < r_prior;
  return price < prior && r > r_prior;
}

// Takes one event from bar i and returns an entry, or nothing as soon as a test fails. The entry
// price is the close of bar i, which may come well after the pivot itself.
std::optional<CanonicalEntry> grade(const WaveStateEvent& ev, std::size_t i, const BarMotion& m, const Series& s,
                                    const CanonicalConfig& config) {
  if (!ev.setup) return std::nullopt;
  const WaveSetupEvent setup = *ev.setup;
  const auto& pts = ev.points;
  const double f = config.fib_tolerance;
  const double entry = s.candles[i].close;
  const double r = s.rsi[i];

  if (!ratio_window(setup, f, config.fib_wide).holds(ev.ratio)) return std::nullopt;
  const EntrySide side = setup_side(setup, ev.falling);
  const bool buy = side == EntrySide::Buy;

  double w3_ext = 0.0;
  if (setup == WaveSetupEvent::EndOfSubW4) {
    const double w1 = std::fabs(pts[1].price - pts[0].price), w3 = std::fabs(pts[3].price - pts[2].price);
    // Written as a negated comparison so that NaN is refused along with a first wave too short to
    // divide by.
    if (!(w1 >= kEps)) return std::nullopt;
    w3_ext = w3 / w1;
    // W4 also needs a strong wave 3. With a tolerance of 0.05 the floor is 1.568, so w1 = 10 and
    // w3 = 16 pass at 1.6.
    if (!(w3_ext >= 1.618 - f)) return std::nullopt;
  }
  // Points 5 and 3 are the ends of waves 5 and 3; for WC below, points 3 and 1 are the ends of C
  // and A.
  if (setup == WaveSetupEvent::EndOfSubW5Reversal && !divergence(pts, 5, 3, side, s.rsi)) return std::nullopt;
  if (setup == WaveSetupEvent::EndOfSubWCReversal && !divergence(pts, 3, 1, side, s.rsi)) return std::nullopt;
  if (!rsi_window(setup, side, config.rsi_tolerance).holds(r)) return std::nullopt;

  const bool turn = buy ? m.bull_turn : m.bear_turn;
  // Motion rules differ by setup: W5 has none, the W3 fade needs motion_ok whatever the
  // configuration says, and the rest need active RSI, motion and a turn towards the trade's side,
  // but only when require_motion is set.
  switch (setup) {
    case WaveSetupEvent::EndOfSubW5Reversal:
      break;
    case WaveSetupEvent::EndOfSubW3Fade:
      if (!m.motion_ok) return std::nullopt;
      break;
    default:
      if (config.require_motion && !(m.rsi_active && m.motion_ok && turn)) return std::nullopt;
      break;
  }

  // The pivot that ends the setup is its last point.
  const auto stop = canonical_stop_loss(side, config, pts.back().price, s.atr[i], entry);
  if (!stop) return std::nullopt;

  const double sign = buy ? 1.0 : -1.0;
  double tp1 = 0.0, tp2 = 0.0, tp3 = 0.0;
  // A fixed distance replaces the structural targets and is split in thirds from the entry: a Buy
  // at 100 with distance 30 gets 109.99, 120.01 and 130.
  if (config.fixed_tp) {
    const double d = *config.fixed_tp;
    tp1 = entry + sign * 0.333 * d;
    tp2 = entry + sign * 0.667 * d;
    tp3 = entry + sign * d;
  } else {
    const Targets t = structural_targets(setup, pts);
    tp1 = t.base + sign * t.length * t.f1;
    tp2 = t.base + sign * t.length * t.f2;
    tp3 = t.base + sign * t.length * t.f3;
  }
  // Structural targets are measured from the pivot, so by the confirming close price may have
  // passed them. With tp1 at 115 and a Buy entry at 116, the candidate is dropped even if tp2 and
  // tp3 still lie ahead.
  const bool beyond = buy ? (tp1 > entry && tp2 > entry && tp3 > entry) : (tp1 < entry && tp2 < entry && tp3 < entry);
  if (!beyond) return std::nullopt;

  double confidence = fixed_confidence(setup);
  if (setup == WaveSetupEvent::EndOfSubW2) {
    // Only W2 grades its confidence by ratio. A turn in either direction adds 0.1, and the clamp
    // keeps the sum within 0 to 1.
    confidence = std::clamp(w2_base_confidence(ev.ratio) + (m.bull_turn || m.bear_turn ? 0.1 : 0.0), 0.0, 1.0);
  }
  if (!(confidence >= config.min_confidence)) return std::nullopt;

  return CanonicalEntry{.bar = i,
                        .reason = reason_of(setup, ev.ratio, w3_ext, r, side),
                        .entry = entry,
                        .stop_loss = *stop,
                        .tp1 = tp1,
                        .tp2 = tp2,
                        .tp3 = tp3,
                        .confidence = confidence,
                        .side = side,
                        .setup = setup};
}

}  // namespace

// threshold_pct is a fraction of price: 0.0006 at a price of 1.1000 asks for a reversal of
// 0.00066.
constexpr auto kAnalyzerParams = kCommonParams + ParamTable{{{"threshold_pct", 0.0006}, {"fixed_tp_pips", 0.0}}};

core::ParamMap CanonicalEwrsiStrategy::default_params() const { return defaults_of(kAnalyzerParams); }

Signal CanonicalEwrsiStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const CommonParams common = read_common_params(params);
  const double threshold_pct = param(params, kAnalyzerParams["threshold_pct"]);
  const double fixed_tp_pips = param(params, kAnalyzerParams["fixed_tp_pips"]);

  const std::size_t n = candles.size();
  const std::size_t required = common.required_candles();
  if (n < required) return invalid("canonical_ewrsi: need ≥ {} candles, got {}", required, n);

  const Series series{candles, rsi_or_neutral(candles, common.rsi_period), atr_by_bar(candles, common.atr_period)};
  // Fields not named here, such as fib_tolerance, rsi_tolerance and require_motion, keep the
  // struct's own defaults and are not set from params.
  const CanonicalConfig config{.fixed_tp = pip_distance(fixed_tp_pips, common.pip_size),
                               .fixed_sl = pip_distance(common.fixed_sl_pips, common.pip_size),
                               .min_confidence = common.min_confidence,
                               .pip_size = common.pip_size,
                               .fib_wide = common.fib_wide};

  WaveState state(threshold_pct);
  std::vector<CanonicalEntry> entries;
  for (std::size_t i = 0; i < n; ++i) {
    const auto events = state.on_bar(candles[i]);
    // Events appear only on a bar that confirms a pivot, so bar motion is worked out for those
    // bars alone.
    if (events.empty()) continue;
    const BarMotion motion = bar_motion(candles, series.rsi, i);
    for (const auto& ev : events) {
      if (auto e = grade(ev, i, motion, series, config)) entries.push_back(std::move(*e));
    }
  }

  nlohmann::json md = nlohmann::json::object();
  nlohmann::json points = nlohmann::json::array();
  std::vector<double> prices;
  // These are the pivots held after the last candle. The unfinished leg's extreme is not among
  // them, since it has not been confirmed.
  const auto pivots = state.pivots().all();
  for (std::size_t j = 0; j < pivots.size(); ++j) {
    points.push_back(CanonicalImpulsePoint{j, pivots[j]}.to_json());
    prices.push_back(pivots[j].price);
  }
  md["impulse_points"] = std::move(points);
  write_fib_levels(md, prices);
  return finish_analysis("canonical_ewrsi", "canonical", candles, common,
                         {{"threshold_pct", number(threshold_pct)}, {"fixed_tp_pips", optional_pips(fixed_tp_pips)}},
                         entries.size(), filter_entries(entries, common.w3_fade_only), std::move(md));
}

}  // namespace qz::indicators
