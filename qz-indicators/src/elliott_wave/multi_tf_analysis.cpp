/*
 * Runs the same Elliott wave strategy on hourly, five-minute and one-minute candles built from one
 * M1 series, then has the three answers merged into one signal. The hourly pass comes first, since
 * its findings are written into the parameters of the two lower passes. Too few M1 bars give an
 * invalid signal, and too few hourly bars fall back to a marked one-minute analysis.
 */
#include "qz_indicators/elliott_wave/multi_tf_analysis.hpp"

#include "qz_indicators/elliott_wave/elliott_wave_strategy.hpp"
#include "qz_indicators/elliott_wave/multi_tf_gates.hpp"
#include "qz_indicators/resample.hpp"
#include "qz_indicators/toolkit.hpp"

#include "elliott_wave/params.hpp"

#include "qz_core/time.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace qz::indicators {

namespace {

constexpr std::size_t kMinM1Bars = 120;
constexpr std::size_t kMinH1Bars = 30;

// The caller's map without the switch that brought the call here, so the
// frame's own analysis stays on one timeframe.
ParamMap frame_map(const ParamMap& params, double rsi_period, double require_candle_confirmation) {
  ParamMap out = params;
  // An absent key reads as the fallback in kElliottWaveParams, which is 0 for this switch although
  // the registry offers 1.
  out.erase("multi_tf_enabled");
  out.insert_or_assign("rsi_period", rsi_period);
  out.insert_or_assign("require_candle_confirmation", require_candle_confirmation);
  return out;
}

void write_over(ParamMap& target, const ParamMap& keys) {
  for (const auto& [key, value] : keys) target.insert_or_assign(key, value);
}

// The 1-minute answer alone, marked with why the hourly view is missing.
Signal degraded(std::span<const Candle> candles, const ParamMap& params, std::size_t h1_bars) {
  ParamMap single = params;
  single.insert_or_assign("multi_tf_enabled", 0.0);
  Signal out = ElliottWaveStrategy{}.analyze(candles, single);
  const std::string note = fmt::format("(degraded: H1 {}bars < {})", h1_bars, kMinH1Bars);
  if (out.signal) out.signal->reason += " " + note;
  // The marks need an object to live in, so absent metadata or metadata of another type is
  // replaced by an empty object first.
  if (!out.metadata || !out.metadata->is_object()) out.metadata = nlohmann::json::object();
  (*out.metadata)["mtf_degraded"] = true;
  (*out.metadata)["mtf_degraded_reason"] = note;
  return out;
}

}  // namespace

// The remainder of a time before 1970 is negative, so a day is added: -1 becomes 86,399.
std::int64_t utc_second_of_day(const Candle& candle) {
  const std::int64_t rem = core::to_unix(candle.time) % 86'400;
  return rem < 0 ? rem + 86'400 : rem;
}

Signal analyze_multi_tf(std::span<const Candle> candles, const ParamMap& params) {
  const std::size_t n = candles.size();
  if (n < kMinM1Bars) return invalid("Multi-TF: need ≥{} M1 bars, got {}", kMinM1Bars, n);
  const std::vector<Candle> m5_bars = resample_candles(candles, 5);
  const std::vector<Candle> h1_bars = resample_candles(candles, 60);
  // Passing the M1 minimum is not enough here: 120 gapless minutes cover only two hours, far from
  // 30 hourly bars.
  if (h1_bars.size() < kMinH1Bars) return degraded(candles, params, h1_bars.size());

  const ElliottWaveStrategy strategy;
  // H1 and M5 run with candle confirmation off; only M1 follows the caller's setting. Each frame
  // has its own RSI period.
  const ParamMap h1_map = frame_map(params, param(params, "rsi_period_h1", 14), 0);
  ParamMap m5_map = frame_map(params, param(params, "rsi_period_m5", 9), 0);
  ParamMap m1_map =
      frame_map(params, param(params, "rsi_period_m1", 7),
                param(params, kElliottWaveParams["require_candle_confirmation"]));

  const Signal h1 = strategy.analyze(h1_bars, h1_map);
  const H1FrameKeys keys = h1_frame_keys(h1);
  // Must happen after the H1 pass and before the lower ones. H1's values replace equal keys the
  // caller supplied.
  write_over(m5_map, keys.m5);
  write_over(m1_map, keys.m1);
  const Signal m5 = strategy.analyze(m5_bars, m5_map);
  const Signal m1 = strategy.analyze(candles, m1_map);
  return merge_multi_tf(utc_second_of_day(candles[n - 1]), candles[n - 1].close, h1, m5, m1);
}

}  // namespace qz::indicators
