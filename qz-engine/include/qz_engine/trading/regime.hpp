#pragma once

// The market regime a bot trades in, and the trend direction the engine's
// gates report.

#include "qz_core/candle.hpp"

#include <cstdint>
#include <deque>
#include <span>
#include <string_view>

namespace qz::engine {

enum class MarketRegime : std::uint8_t { Trending = 0, Ranging = 1, Volatile = 2, Unknown = 3 };

// "trending", "ranging", "volatile", "unknown".
std::string_view as_str(MarketRegime regime);

enum class TrendDirection : std::uint8_t { Up = 0, Down = 1, Flat = 2 };

// "up", "down", "flat".
std::string_view as_str(TrendDirection direction);

// The four measures one classification reads, kept apart so that they can be
// checked on their own.
struct RegimeMeasures {
  double adx = 25.0;
  double bandwidth_percentile = 50.0;
  double atr_ratio = 1.0;
  double short_range = 0.0;  // mean true range of the last 5 candles
  double long_range = 0.0;   // mean true range of the last 20 candles
  double atr14 = 0.0;        // Wilder's average true range over 14; 0 with fewer candles
};

// Labels a bot's market from its candles. A new label is adopted only after
// `confirm_len` equal candidates in a row, so one odd bar does not flip the
// bot's strategy choice. Owned by one bot; not thread-safe.
class RegimeClassifier {
public:
  // Fewer candles than this leave the classifier untouched.
  static constexpr std::size_t min_candles = 100;

  std::deque<MarketRegime> history{};
  std::uint64_t confirm_len = 3;
  double adx_trend = 20.0;
  double adx_weak = 15.0;
  double pctile_high = 80.0;
  double pctile_low = 25.0;
  double min_ratio = 0.65;
  MarketRegime current = MarketRegime::Unknown;

  // Candles oldest first. Records one candidate when there are at least
  // `min_candles` and returns the confirmed regime.
  MarketRegime classify(std::span<const core::Candle> candles);
  // The same, from the measures of those `candle_count` candles.
  MarketRegime classify(std::size_t candle_count, const RegimeMeasures& m);

  // The candidate the thresholds give for a set of measures; never unknown.
  MarketRegime candidate(const RegimeMeasures& m) const;
};

// The measures of a candle list of any length (at least one candle).
RegimeMeasures regime_measures(std::span<const core::Candle> candles);

}  // namespace qz::engine
