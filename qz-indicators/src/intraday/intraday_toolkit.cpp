/*
 * Builds the shared pieces the intraday strategies are made of: time buckets, moving averages,
 * true-range averages, session tests, round levels and order blocks. BarBuilder, SeededEma and
 * WilderAtr keep running state and are fed one item at a time, oldest first; bucket_candles,
 * ema_last and m5_atr each run one of them over a whole list. Several results are optional, and an
 * empty one means there was too little input or nothing matched.
 */
#include "qz_indicators/intraday.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/time.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz::indicators {

std::string_view as_str(EntrySide side) { return side == EntrySide::Long ? "Long" : "Short"; }

// Both bounds are strict: 500.0 itself gives 0.01 and 30.0 gives 0.0001. A not-a-number price
// fails both tests and also gets 0.0001.
double price_pip_size(double price) {
  if (price > 500.0) return 0.1;
  if (price > 30.0) return 0.01;
  return 0.0001;
}

// Written as a negation so that a not-a-number close counts as gold, as does exactly 500.0.
bool is_gold_feed(double last_close) { return !(last_close < 500.0); }

namespace {

// A bucket length below one second is read as one second.
std::int64_t bucket_key(const Candle& candle, std::int64_t seconds) {
  return core::to_unix(candle.time) / std::max<std::int64_t>(seconds, 1);
}

}  // namespace

// Merges the candle into the open bar, or hands back the finished bar once the bucket key changes.
// The newest bar therefore stays inside the builder until a candle of another bucket arrives.
std::optional<Candle> BarBuilder::add(const Candle& c) {
  const std::int64_t k = bucket_key(c, seconds_);
  if (open_ && k == key_) {
    // fmax/fmin drop a not-a-number operand.
    open_->high = std::fmax(open_->high, c.high);
    open_->low = std::fmin(open_->low, c.low);
    open_->close = c.close;
    return std::nullopt;
  }
  std::optional<Candle> closed = open_;
  // The new bar takes the time of its first candle, which after a gap can be later than the start
  // of the bucket.
  open_ = Candle{c.time, c.open, c.high, c.low, c.close, std::nullopt, std::nullopt};
  key_ = k;
  return closed;
}

std::vector<Candle> bucket_candles(std::span<const Candle> candles, std::int64_t seconds) {
  std::vector<Candle> bars;
  if (candles.empty()) return bars;
  // One allocation for candles in time order without gaps; growing the list
  // bar by bar costs more than the walk itself on long lists.
  const std::int64_t span = bucket_key(candles.back(), seconds) - bucket_key(candles.front(), seconds);
  // A list in reverse order gives a negative span, which the cast would turn into a huge size. The
  // cap by candles.size() does the same job for long gaps. Keys 10 to 13 without gaps reserve 3,
  // for the closed bars 10, 11 and 12.
  if (span > 0) bars.reserve(std::min(static_cast<std::size_t>(span), candles.size()));
  BarBuilder builder(seconds);
  for (const Candle& c : candles) {
    if (auto bar = builder.add(c)) bars.push_back(*bar);
  }
  return bars;  // the open bucket is still forming
}

// Takes the close just before each change of the 300-second key, so a candle at 12:04 followed by
// one at 12:05 yields the 12:04 close. The last bucket adds nothing because no later key has
// closed it.
std::vector<double> closed_m5_closes(std::span<const Candle> candles) {
  std::vector<double> closes;
  for (std::size_t i = 1; i < candles.size(); ++i) {
    if (bucket_key(candles[i], 300) != bucket_key(candles[i - 1], 300)) closes.push_back(candles[i - 1].close);
  }
  return closes;
}

// The first period_ values are averaged into a seed, and later ones are smoothed in. With period
// 3, the values 1, 2, 3 seed 2.0; a following 6 has weight 2 / 4 and moves it to 4.0.
void SeededEma::add(double value) {
  ++count_;
  const auto p = static_cast<double>(period_);
  if (count_ < period_) {
    sum_ += value;
  } else if (count_ == period_) {
    sum_ += value;
    ema_ = sum_ / p;
  } else {
    const double a = 2.0 / (p + 1.0);
    ema_ = (1.0 - a) * ema_ + a * value;
  }
}

std::optional<double> SeededEma::value() const {
  // Period 0 needs its own test: no count is below zero, and add never reaches the seeding branch
  // for it.
  if (period_ == 0 || count_ < period_) return std::nullopt;
  return ema_;
}

std::optional<double> ema_last(std::span<const double> values, std::size_t period) {
  SeededEma ema(period);
  for (double v : values) ema.add(v);
  return ema.value();
}

namespace {

// Widens the bar's range to take in a gap from the previous close: a bar from 10 to 12 after a
// close of 15 gives max(2, 3, 5) = 5.
double true_range(const Candle& bar, double previous_close) {
  return std::fmax(std::fmax(bar.high - bar.low, std::fabs(bar.high - previous_close)),
                   std::fabs(bar.low - previous_close));
}

}  // namespace

// The first bar only supplies a previous close, so the seed needs period_ + 1 bars. With period 3,
// bars two to four are summed and averaged, and smoothing starts at bar five.
void WilderAtr::add(const Candle& bar) {
  const std::size_t i = count_++;
  const auto p = static_cast<double>(period_);
  if (i > 0) {
    const double tr = true_range(bar, previous_close_);
    if (i <= period_) {
      sum_ += tr;
    } else {
      atr_ = ((p - 1.0) * atr_ + tr) / p;
    }
  }
  if (i == period_) atr_ = sum_ / p;  // 0 / 0 for period 0
  previous_close_ = bar.close;
}

std::optional<double> WilderAtr::value() const {
  if (count_ < add_counts(period_, 1)) return std::nullopt;
  return atr_;
}

std::optional<double> m5_atr(std::span<const Candle> bars, std::size_t period) {
  WilderAtr atr(period);
  for (const Candle& bar : bars) atr.add(bar);
  return atr.value();
}

std::uint32_t utc_hour(std::chrono::sys_seconds time) {
  // Flooring rounds down even before 1970, so the hour stays within 0 to 23: one second before the
  // epoch gives 23.
  const auto since_midnight = time - std::chrono::floor<std::chrono::days>(time);
  return static_cast<std::uint32_t>(since_midnight.count() / 3600);
}

std::uint32_t hour_param(const ParamMap& params, std::string_view key, double fallback) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Capping before the cast keeps an oversized count from wrapping round to a small, plausible
  // hour.
  return static_cast<std::uint32_t>(std::min(count_param(params, key, fallback), kMax));
}

// The end hours are excluded. Neither window wraps past midnight, so one whose start is after its
// end matches no hour.
bool in_two_sessions(std::uint32_t hour, std::uint32_t first_start, std::uint32_t first_end, std::uint32_t second_start,
                     std::uint32_t second_end) {
  return (first_start <= hour && hour < first_end) || (second_start <= hour && hour < second_end);
}

// A start after the end means a window across midnight: 22 to 5 accepts 23 and 4 but not 5. Equal
// start and end give an empty window.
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

// Lists whole and half levels in ascending order, from five below the floor of x to five and a
// half above it: 2350.3 gives 2345.0 to 2355.5.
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

// The tie rule relies on ascending input: 2350.25 picks 2350.0 over 2350.5. An empty list gives no
// level.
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

// Looks in the first n bars for a candle against the side whose close was left behind by more than
// atr * mult, measured at the close disp bars later. A long block is a falling candle before a
// rise.
std::optional<OrderBlock> find_order_block(std::span<const Candle> bars, std::size_t n, EntrySide side,
                                           std::size_t lookback, std::size_t disp, double atr, double mult) {
  // The negated ATR test also refuses not-a-number. disp >= n must be ruled out before n - disp is
  // taken, since that unsigned subtraction would wrap.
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
