#include "qz_indicators/intraday.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/time.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz::indicators {

std::string_view as_str(EntrySide side) { return side == EntrySide::Long ? "Long" : "Short"; }

double price_pip_size(double price) {
  if (price > 500.0) return 0.1;
  if (price > 30.0) return 0.01;
  return 0.0001;
}

bool is_gold_feed(double last_close) { return !(last_close < 500.0); }

namespace {

std::int64_t bucket_key(const Candle& candle, std::int64_t seconds) {
  return core::to_unix(candle.time) / seconds;
}

}  // namespace

std::vector<Candle> bucket_candles(std::span<const Candle> candles, std::int64_t seconds) {
  std::vector<Candle> bars;
  if (candles.empty() || seconds <= 0) return bars;
  Candle open = candles.front();
  open.tick_volume.reset();
  open.volume.reset();
  std::int64_t key = bucket_key(open, seconds);
  for (const Candle& c : candles.subspan(1)) {
    const std::int64_t k = bucket_key(c, seconds);
    if (k == key) {
      // fmax/fmin drop a not-a-number operand.
      open.high = std::fmax(open.high, c.high);
      open.low = std::fmin(open.low, c.low);
      open.close = c.close;
      continue;
    }
    bars.push_back(open);
    open = Candle{c.time, c.open, c.high, c.low, c.close, std::nullopt, std::nullopt};
    key = k;
  }
  return bars;  // the open bucket is still forming
}

std::vector<double> closed_m5_closes(std::span<const Candle> candles) {
  std::vector<double> closes;
  for (std::size_t i = 1; i < candles.size(); ++i) {
    if (bucket_key(candles[i], 300) != bucket_key(candles[i - 1], 300)) closes.push_back(candles[i - 1].close);
  }
  return closes;
}

std::optional<double> ema_last(std::span<const double> values, std::size_t period) {
  if (period == 0 || values.size() < period) return std::nullopt;
  double sum = 0.0;
  for (std::size_t i = 0; i < period; ++i) sum += values[i];
  const auto p = static_cast<double>(period);
  double ema = sum / p;
  const double a = 2.0 / (p + 1.0);
  for (std::size_t i = period; i < values.size(); ++i) ema = (1.0 - a) * ema + a * values[i];
  return ema;
}

namespace {

double true_range(const Candle& bar, double previous_close) {
  return std::fmax(std::fmax(bar.high - bar.low, std::fabs(bar.high - previous_close)),
                   std::fabs(bar.low - previous_close));
}

}  // namespace

std::optional<double> m5_atr(std::span<const Candle> bars, std::size_t period) {
  if (bars.size() < add_counts(period, 1)) return std::nullopt;
  const auto p = static_cast<double>(period);
  double sum = 0.0;
  for (std::size_t i = 1; i <= period; ++i) sum += true_range(bars[i], bars[i - 1].close);
  double atr = sum / p;  // 0 / 0 for period 0
  for (std::size_t i = period + 1; i < bars.size(); ++i) {
    atr = ((p - 1.0) * atr + true_range(bars[i], bars[i - 1].close)) / p;
  }
  return atr;
}

std::uint32_t utc_hour(std::chrono::sys_seconds time) {
  const auto since_midnight = time - std::chrono::floor<std::chrono::days>(time);
  return static_cast<std::uint32_t>(since_midnight.count() / 3600);
}

std::uint32_t hour_param(const ParamMap& params, std::string_view key, double fallback) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::min(count_param(params, key, fallback), kMax));
}

bool in_two_sessions(std::uint32_t hour, std::uint32_t first_start, std::uint32_t first_end,
                     std::uint32_t second_start, std::uint32_t second_end) {
  return (first_start <= hour && hour < first_end) || (second_start <= hour && hour < second_end);
}

bool in_session_window(std::uint32_t hour, std::uint32_t start, std::uint32_t end) {
  if (start <= end) return start <= hour && hour < end;
  return hour >= start || hour < end;
}

namespace {

Signal plain_hold(std::string reason, double price, std::string_view setup) {
  TradeSignal t{.action = SignalAction::Hold, .price = price, .reason = std::move(reason), .confidence = 0.4};
  return valid(std::move(t).with_setup(setup), std::nullopt);
}

}  // namespace

Signal round_engulf_hold(std::string reason, double price) { return plain_hold(std::move(reason), price, "RE5"); }

Signal bos_orderblock_hold(std::string reason, double price) { return plain_hold(std::move(reason), price, "OB5"); }

std::vector<double> round_levels_around(double x) {
  const double base = std::floor(x);
  std::vector<double> levels;
  levels.reserve(22);
  for (int j = -5; j <= 5; ++j) {
    levels.push_back(base + j);
    levels.push_back(base + j + 0.5);
  }
  return levels;
}

std::optional<double> nearest_round_level(std::span<const double> levels, double target) {
  std::optional<double> best;
  double best_distance = 0.0;
  for (double level : levels) {
    const double distance = std::fabs(level - target);
    if (!best || distance < best_distance) {  // strict: the lower of a tie stays
      best = level;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<OrderBlock> find_order_block(std::span<const Candle> bars, std::size_t n, EntrySide side,
                                           std::size_t lookback, std::size_t disp, double atr, double mult) {
  if (disp == 0 || !(atr > 0.0) || disp >= n || n > bars.size()) return std::nullopt;
  const std::size_t first = n > lookback ? n - lookback : 0;
  const double threshold = atr * mult;
  // Newest first: the first qualifying candidate is the block.
  for (std::size_t i = n - disp; i-- > first;) {
    const Candle& bar = bars[i];
    const double later = bars[i + disp].close;
    const bool qualifies = side == EntrySide::Long ? bar.close < bar.open && later - bar.close > threshold
                                                   : bar.close > bar.open && bar.close - later > threshold;
    if (qualifies) return OrderBlock{bar.high, bar.low};
  }
  return std::nullopt;
}

}  // namespace qz::indicators
