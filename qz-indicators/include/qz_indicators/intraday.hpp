#pragma once

// Intraday strategies on one-minute candles and their shared helpers.
// Sources in src/intraday/<registry key>.cpp ("scalping" in src/scalping/);
// the registration table includes this header.
//
// The strategies rebuild closed M5 and H1 bars from the one-minute list by
// candle time alone: nothing checks that the input really is one-minute data.

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/strategy.hpp"
#include "qz_indicators/param_table.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::indicators {

// The direction a gold strategy looks for; reasons print "Long" or "Short".
enum class EntrySide { Long, Short };
std::string_view as_str(EntrySide side);

// 0.1 above 500, 0.01 above 30, else 0.0001 (also for not-a-number).
double price_pip_size(double price);

// The gold feeds trade above 500; a close below it is another market. Exactly
// 500 and not-a-number pass.
bool is_gold_feed(double last_close);

// Closed bars of `seconds` each from candles oldest first. A bucket is a run
// of consecutive candles with equal time / seconds; a bar carries its first
// candle's time and open, the greatest high and least low (not-a-number
// ignored), its last candle's close and no volumes. The bucket of the newest
// candle is still forming and never emitted. One pass.
std::vector<core::Candle> bucket_candles(std::span<const core::Candle> candles, std::int64_t seconds);

// bucket_candles one candle at a time, for callers that fold the bars as
// they close instead of keeping them all.
class BarBuilder {
public:
  explicit BarBuilder(std::int64_t seconds) : seconds_(seconds) {}
  // The bar this candle closes, if it opens a new bucket.
  std::optional<core::Candle> add(const core::Candle& candle);

private:
  std::int64_t seconds_;
  std::int64_t key_ = 0;
  std::optional<core::Candle> open_{};
};

// ema_last fed one value at a time.
class SeededEma {
public:
  explicit SeededEma(std::size_t period) : period_(period) {}
  void add(double value);
  std::optional<double> value() const;

private:
  std::size_t period_;
  std::size_t count_ = 0;
  double sum_ = 0.0;
  double ema_ = 0.0;
};

// m5_atr fed one bar at a time.
class WilderAtr {
public:
  explicit WilderAtr(std::size_t period) : period_(period) {}
  void add(const core::Candle& bar);
  std::optional<double> value() const;

private:
  std::size_t period_;
  std::size_t count_ = 0;
  double previous_close_ = 0.0;
  double sum_ = 0.0;
  double atr_ = 0.0;
};

// The closes of bucket_candles(candles, 300), without building the bars.
std::vector<double> closed_m5_closes(std::span<const core::Candle> candles);

// EMA seeded by the mean of the first `period` values, a = 2 / (period + 1).
// Absent for period 0 or fewer values than the period.
std::optional<double> ema_last(std::span<const double> values, std::size_t period);

// Wilder ATR over rebuilt bars: absent with fewer than period + 1 bars;
// period 0 gives a present not-a-number.
std::optional<double> m5_atr(std::span<const core::Candle> bars, std::size_t period);

// Whole hours since midnight UTC, 0 to 23.
std::uint32_t utc_hour(std::chrono::sys_seconds time);

// An hour parameter reads like a count but saturates at 4294967295.
std::uint32_t hour_param(const core::ParamMap& params, std::string_view key, double fallback);
inline std::uint32_t hour_param(const core::ParamMap& params, const ParamSpec& row) {
  return hour_param(params, row.key, row.fallback);
}

// start <= hour < end in either window; no wrap past midnight.
bool in_two_sessions(std::uint32_t hour, std::uint32_t first_start, std::uint32_t first_end, std::uint32_t second_start,
                     std::uint32_t second_end);

// start <= hour < end, wrapping past midnight when start > end.
bool in_session_window(std::uint32_t hour, std::uint32_t start, std::uint32_t end);

// The plain holds of the two gold strategies: confidence 0.4, setup "RE5" or
// "OB5", no metadata.
core::Signal round_engulf_hold(std::string reason, double price);
core::Signal bos_orderblock_hold(std::string reason, double price);

// The 22 half and whole levels from floor(x) - 5 to floor(x) + 5.5, ascending.
std::vector<double> round_levels_around(double x);

// The level closest to the target; on a tie the earlier (lower) one.
std::optional<double> nearest_round_level(std::span<const double> levels, double target);

struct OrderBlock {
  double high = 0.0;
  double low = 0.0;
  bool operator==(const OrderBlock&) const = default;
};

// The newest opposite-coloured bar among bars[max(0, n - lookback) .. n - disp - 1]
// whose close is followed, disp bars later, by a move of more than atr x mult
// in the side's direction. None for disp 0, atr not above 0 or disp >= n.
std::optional<OrderBlock> find_order_block(std::span<const core::Candle> bars, std::size_t n, EntrySide side,
                                           std::size_t lookback, std::size_t disp, double atr, double mult);

// "round_engulf_m5": in the H1 EMA trend, the newest closed M5 bar engulfs
// the one before it near a round level during London or New York. Gold only.
class RoundEngulfM5Strategy final : public core::Strategy {
public:
  std::string_view name() const override { return "round_engulf_m5"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "bos_orderblock_m5": in the H1 EMA trend, the newest closed M5 bar retests
// the newest order block and closes with the trend. Gold only; research.
class BosOrderblockM5Strategy final : public core::Strategy {
public:
  std::string_view name() const override { return "bos_orderblock_m5"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// The EMA after every value: absent for entries 0 .. period - 2 (and all of
// them for period 0 or more than the values), then ema_last of the values so far.
std::vector<std::optional<double>> scalp_ema_series(std::span<const double> values, std::size_t period);

// The hold of the scalping strategy's skip steps: confidence 0.4, setup
// "SCALP" and seven metadata keys, among them the RSI tail for the chart.
core::Signal scalping_skip_signal(std::string reason, double close1, double atr14,
                                  std::span<const std::optional<double>> rsi, std::optional<double> m5_close);

// "scalping": a fast/slow EMA cross of one-minute closes confirmed by the
// one-minute RSI and the trend of an EMA over closed M5 closes, in one UTC
// session window; stop and target at fixed pip distances. Any symbol.
class ScalpingStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "scalping"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

struct SwingPivot {
  std::size_t bar_index = 0;
  double price = 0.0;
  bool is_high = false;
  bool operator==(const SwingPivot&) const = default;
};

// Bars whose high (low) is strictly above (below) that of every other bar
// within `lookback` bars on each side, in bar order; a bar that is both gives
// its high first. None when there are no more than 2 x lookback candles.
// Linear in the candles for any lookback.
std::vector<SwingPivot> find_swing_pivots(std::span<const core::Candle> candles, std::size_t lookback);

// "rsi_only": swing structure (higher highs and lows, or lower ones), a
// Fibonacci pullback zone on the trend's impulse and an RSI extreme; the stop
// beyond the protective pivot. The gold analysis copies its metadata.
class RsiOnlyStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "rsi_only"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
