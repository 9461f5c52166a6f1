/*
 * Writes the results of an Elliott wave analysis into a JSON metadata object. add_analysis_keys is
 * the entry point: it fills the general keys itself and leaves the fractal, sweep and RSI parts to
 * helpers that return JSON. The sweep and RSI helpers return nullopt when their inputs do not
 * allow an answer, and their keys are then left out. Nothing here changes the analysis; it only
 * reads AnalysisKeys.
 */
#include "qz_indicators/elliott_wave/analysis_metadata.hpp"

#include "qz_indicators/elliott_wave/record_json.hpp"
#include "qz_indicators/toolkit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qz::indicators {

namespace {

// The newest swing still counts as fresh this many bars later.
constexpr std::size_t kFreshBars = 200;
// Only reported in the sweep's JSON. It is not passed to level_sweep, so changing it alters the
// metadata and not the search.
constexpr std::size_t kSweepLookback = 5;

nlohmann::json parent_json(const WaveCount& parent) {
  nlohmann::json out = nlohmann::json::object();
  write_impulse(out, "impulse", parent.impulse);
  write_correction(out, "correction", parent.correction);
  write_label(out, "current_wave", parent.current_wave);
  out["completion_pct"] = number(parent.completion_pct);
  write_direction(out, "trend_direction", parent.trend);
  out["is_diagonal"] = parent.is_diagonal;
  out["short_term_only"] = parent.short_term_only;
  return out;
}

nlohmann::json fractal_json(const FractalAnalysis& fractal) {
  nlohmann::json legs = nlohmann::json::array();
  // A missing leg becomes null instead of being skipped, so a leg's place in the array still
  // matches its place in the analysis.
  for (const auto& leg : fractal.legs) legs.push_back(leg ? to_json(*leg) : nlohmann::json(nullptr));
  nlohmann::json out{{"parent", parent_json(fractal.parent)}, {"legs", std::move(legs)}};
  write_fractal_leg(out, "trailing", fractal.trailing);
  write_fractal_leg(out, "sub_trailing", fractal.sub_trailing);
  out["child_threshold"] = number(fractal.child_threshold);
  return out;
}

bool is_pullback(ElliottLabel wave) {
  return wave == ElliottLabel::W2 || wave == ElliottLabel::W4 || wave == ElliottLabel::WA || wave == ElliottLabel::WB;
}

// The pierce of the Trigger level among the newest bars, on the side the
// pullback runs against: with the impulse in W2 and W4, against it in WA
// and WB.
std::optional<nlohmann::json> sweep_json(const AnalysisKeys& in) {
  // The null test on count has to stay ahead of the reads of in.count below.
  if (in.state.kind != MarketStateKind::Trigger || in.count == nullptr) return std::nullopt;
  const ElliottLabel wave = in.count->current_wave;
  if (!is_pullback(wave)) return std::nullopt;
  const bool with_impulse = wave == ElliottLabel::W2 || wave == ElliottLabel::W4;
  // The comparison flips the side for WA and WB. A bearish trend gives true in W2 and false in WA;
  // a trend that is not Bearish gives false in W2 and true in WA.
  const bool bearish = (in.count->trend == WaveDirection::Bearish) == with_impulse;
  const auto sweep = level_sweep(in.candles, in.candles.size(), bearish, in.state.sweep_target);
  if (!sweep) return std::nullopt;
  return nlohmann::json{{"level", number(sweep->level)},
                        {"sweep_extreme", number(sweep->sweep_extreme)},
                        {"sweep_index", sweep->sweep_index},
                        {"recovery_index", sweep->recovery_index},
                        {"sweep_depth", number(sweep->sweep_depth)},
                        {"lookback", kSweepLookback}};
}

// The RSI at each of the newest (up to six) swings, labelled from W0.
std::optional<nlohmann::json> rsi_wave_json(const AnalysisKeys& in) {
  if (!in.rsi_wave_enabled || !in.rsi || in.pivots.size() < 3) return std::nullopt;
  const std::size_t k = std::min<std::size_t>(6, in.pivots.size());
  // Keeps the swings in their stored order, so W0 is the first of the chosen ones. The labels
  // count places in this window and are not taken from the wave count.
  const auto newest = in.pivots.last(k);
  nlohmann::json points = nlohmann::json::array();
  for (std::size_t i = 0; i < k; ++i) {
    const auto& p = newest[i];
    // A swing whose index lies past the RSI series, or whose RSI is not set, is shown at the
    // neutral 50 so the points keep one entry per swing.
    double value = 50.0;
    if (p.index < in.rsi->size() && (*in.rsi)[p.index]) value = *(*in.rsi)[p.index];
    points.push_back({{"label", fmt::format("W{}", i)},
                      {"index", p.index},
                      {"value", number(value)},
                      {"is_peak", p.is_high}});
  }
  const std::size_t last_bar = in.candles.empty() ? 0 : in.candles.size() - 1;
  // The indices are unsigned, so a swing beyond the last bar has to be caught first or the
  // subtraction would wrap to a huge age. With 1000 candles and the newest swing at 790 the age is
  // 209, more than kFreshBars, and is_fresh is false.
  const std::size_t age = newest.back().index > last_bar ? 0 : last_bar - newest.back().index;
  return nlohmann::json{{"points", std::move(points)},
                        {"direction", newest.back().is_high ? "Bullish" : "Bearish"},
                        {"current_label", fmt::format("W{}", k - 1)},
                        {"is_fresh", age <= kFreshBars},
                        {"threshold", 0.0}};
}

}  // namespace

// Takes the wider of an ATR-based and a price-based tolerance, neither below 0. With atr 2, atr_k
// 0.25, static_pct 0.001 and close 400 the two are 0.5 and 0.4, so the result is 0.5.
double buffer_tolerance(double atr, double atr_k, double static_pct, double close) {
  // fmax drops a NaN operand, so a NaN product reads as 0.
  return std::max(std::fmax(atr * atr_k, 0.0), std::fmax(static_pct * std::fabs(close), 0.0));
}

// Adds to the metadata passed in and overwrites keys of the same name. Readers have to treat
// tick_volume_delta, fractal, sweep, rsi_wave and the htf_ details as optional.
void add_analysis_keys(nlohmann::json& metadata, const AnalysisKeys& in) {
  const std::size_t n = in.candles.size();
  const double close = n == 0 ? 0.0 : in.candles[n - 1].close;
  // The series has to match the candles one to one; with another length its last element could
  // belong to a different bar than the last close.
  if (in.delta && n >= 1 && in.delta->size() == n && (*in.delta)[n - 1]) {
    metadata["tick_volume_delta"] = to_json(*(*in.delta)[n - 1]);
  }
  metadata["atr"] = number(in.atr);
  metadata["buffer_pocket_tol"] =
      number(buffer_tolerance(in.atr, in.fib_buffer_atr_k, in.fib_buffer_static_pct, close));
  metadata["buffer_confluence_tol"] =
      number(buffer_tolerance(in.atr, in.fib_buffer_confluence_atr_k, in.fib_buffer_confluence_static_pct, close));
  if (in.fractal != nullptr) metadata["fractal"] = fractal_json(*in.fractal);
  write_state(metadata, "market_state", in.state);
  metadata["s20_tp_geometry"] = in.s20_tp_geometry ? "fib_expansion" : "r_ladder";
  // Written in both cases, so a reader can test this key before looking for the other htf_ ones.
  metadata["htf_active"] = in.zones.has_value();
  if (in.zones) {
    write_label(metadata, "htf_current_wave", in.zones->current_wave);
    write_direction(metadata, "htf_direction", in.zones->direction);
    const auto& p = in.zones->prices;
    metadata["htf_prices"] = {{"w0", number(p[0])}, {"w1", number(p[1])}, {"w2", number(p[2])},
                              {"w3", number(p[3])}, {"w4", number(p[4])}, {"w5", number(p[5])}};
  }
  if (auto sweep = sweep_json(in)) metadata["sweep"] = std::move(*sweep);
  if (auto wave = rsi_wave_json(in)) metadata["rsi_wave"] = std::move(*wave);
}

}  // namespace qz::indicators
