#pragma once

// What the two canonical wave strategies share: parameter bounds, the RSI
// and ATR series, the motion measures of a bar, the grading windows, the
// stop of canonical_ewrsi, the choice of the signal and the metadata.

#include "qz_indicators/canonical/wave_templates.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::indicators {

enum class EntrySide : std::uint8_t { Buy, Sell };

// "Buy" or "Sell".
std::string_view side_text(EntrySide side);

// One graded setup.
struct CanonicalEntry {
  std::size_t bar = 0;
  std::string reason{};
  double entry = 0.0;
  double stop_loss = 0.0;
  double tp1 = 0.0, tp2 = 0.0, tp3 = 0.0;
  double confidence = 0.0;
  EntrySide side = EntrySide::Buy;
  WaveSetupEvent setup = WaveSetupEvent::EndOfSubW2;
};

struct CanonicalConfig {
  std::optional<double> fixed_tp{};  // distances in price
  std::optional<double> fixed_sl{};
  double rsi_tolerance = 5.0;
  double fib_tolerance = 0.05;
  double sl_atr_buffer = 0.25;
  double sl_min_pct = 0.002;
  double sl_max_pct = 0.005;
  double min_confidence = 0.5;
  double pip_size = 0.1;
  bool require_motion = true;
  bool fib_wide = false;
};

struct RsiWaveConfig {
  std::optional<double> fixed_sl{};
  double rsi_tolerance = 5.0;
  double fib_tolerance = 0.05;
  double min_confidence = 0.5;
  double rr = 2.0;
  double sl_atr_k = 1.0;
  double pip_size = 0.1;
  bool require_motion = true;
  bool fib_wide = false;
  bool rsi_zone_gate = false;
};

// ---- parameters ----

// The rows both strategies offer; each adds its own.
inline constexpr ParamTable kCommonParams{{{"min_confidence", 0.5},
                                           {"rsi_period", 14.0},
                                           {"atr_period", 14.0},
                                           {"setup_filter", 1.0},
                                           {"fib_mode", 0.0},
                                           {"fixed_sl_pips", 0.0},
                                           {"pip_size", 0.1}}};

// max(value, bound) with a NaN value reading as the bound.
double bounded_param(const ParamMap& params, const ParamSpec& row, double bound);
// The same, then the fraction dropped (saturating).
std::size_t bounded_count(const ParamMap& params, const ParamSpec& row, double bound);
// "last_signal_ts": whole seconds, the fraction dropped; NaN and absent read
// 0; beyond the 64-bit range it saturates.
std::int64_t last_signal_ts(const ParamMap& params);
// price distance of a pip count when that count is above 0.
std::optional<double> pip_distance(double pips, double pip_size);
// A pip count in the metadata: the number when above 0, else null.
nlohmann::json optional_pips(double pips);

// The parameters both strategies read alike, after their bounds.
struct CommonParams {
  double min_confidence = 0.5;
  std::size_t rsi_period = 14;
  std::size_t atr_period = 14;
  bool w3_fade_only = true;  // "setup_filter"
  bool fib_wide = false;     // "fib_mode"
  double fixed_sl_pips = 0.0;
  double pip_size = 0.1;
  std::int64_t last_ts = 0;

  // max(rsi_period, atr_period) + 50, saturating.
  std::size_t required_candles() const;
};
CommonParams read_common_params(const ParamMap& params);

// ---- series ----

// rsi_series with the warm-up read as 50.
std::vector<double> rsi_or_neutral(std::span<const Candle> candles, std::size_t period);
// Wilder ATR aligned to the bars: value j of the smoothed true range belongs
// to bar j + period - 1; bars before read 0.
std::vector<double> atr_by_bar(std::span<const Candle> candles, std::size_t period);

// ---- motion of a bar ----

struct BarMotion {
  bool bull_turn = false;
  bool bear_turn = false;
  bool rsi_active = false;
  bool motion_ok = false;
};

// Path length of the last nine close changes over their net move; absent
// before bar 9, +inf when the net move is not above eps.
std::optional<double> choppiness_ratio(std::span<const Candle> candles, std::size_t i);
bool motion_ok(std::span<const Candle> candles, std::size_t i);
BarMotion bar_motion(std::span<const Candle> candles, std::span<const double> rsi, std::size_t i);

// ---- grading ----

struct Window {
  double lo, hi;
  bool holds(double x) const { return x >= lo && x <= hi; }
};

// The Fibonacci-ratio window of a setup.
Window ratio_window(WaveSetupEvent setup, double fib_tolerance, bool wide);
// The RSI window of a buy or a sell of a setup.
Window rsi_window(WaveSetupEvent setup, EntrySide side, double rsi_tolerance);
// The side a setup trades: with the first leg for W2, W4 and B, against it
// for the W3 fade and the reversals.
EntrySide setup_side(WaveSetupEvent setup, bool falling);
// The fixed confidence of every setup but W2.
double fixed_confidence(WaveSetupEvent setup);
// W2's confidence before any turn bonus: its closeness to 0.65, halved.
double w2_base_confidence(double ratio);

// canonical_ewrsi's stop: a fixed distance when set; otherwise the setup's
// level with an ATR buffer, held between 0.2 % and 0.5 % of the entry.
// Without a fixed distance there is no stop for an entry that is not a
// positive finite number.
std::optional<double> canonical_stop_loss(EntrySide side, const CanonicalConfig& config, double level, double atr,
                                          double entry);

// ---- result ----

// Keeps only W3 fades when the filter is on.
std::vector<CanonicalEntry> filter_entries(const std::vector<CanonicalEntry>& entries, bool w3_fade_only);

// The newest kept entry among the last four bars whose bar time is after
// last_ts; the summary text on every result; the metadata as given.
core::Signal canonical_signal(std::span<const Candle> candles, const std::vector<CanonicalEntry>& kept,
                              std::int64_t last_ts, std::string summary, nlohmann::json metadata);

// The end of every analysis that had candles enough: the entries and the
// summary object (under summary_key; the strategy's own config members with
// the shared ones added) into the metadata, then the signal with the
// summary text.
core::Signal finish_analysis(std::string_view engine, std::string_view summary_key, std::span<const Candle> candles, const CommonParams& common,
                             nlohmann::json own_config, std::size_t recorded, const std::vector<CanonicalEntry>& kept,
                             nlohmann::json metadata);

// The metadata records. j, a pivot's position among the held ones, is
// written as its label ("0" ... "11").
struct CanonicalImpulsePoint {
  std::size_t j = 0;
  CanonicalPivot pivot{};
  nlohmann::json to_json() const;
};

struct RsiPivot {
  std::size_t j = 0;
  RsiWavePivot pivot{};
  nlohmann::json to_json() const;
};

struct CanonicalEntryMarker {
  std::int64_t time = 0;
  EntrySide action = EntrySide::Buy;
  WaveSetupEvent label = WaveSetupEvent::EndOfSubW2;
  double price = 0.0;
  nlohmann::json to_json() const;
};

struct CanonicalTradeRecord {
  std::int64_t entry_time = 0;
  const CanonicalEntry* entry = nullptr;
  nlohmann::json to_json() const;
};

// Writes "fib_retracements", "fib_expansions" and "golden_zone" from the
// prices of the held pivots (oldest first).
void write_fib_levels(nlohmann::json& out, std::span<const double> pivot_prices);
// Writes "entry_markers" (every kept entry) and "trades" (the oldest 200).
void write_entries(nlohmann::json& out, std::span<const Candle> candles, const std::vector<CanonicalEntry>& kept);

}  // namespace qz::indicators
