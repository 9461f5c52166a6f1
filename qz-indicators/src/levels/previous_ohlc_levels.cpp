/*
 * Turns the candles before the latest one into four price levels (high, low, close and pivot) and
 * signals when the latest close touches the outer two. The size and lookback checks come first,
 * because the window arithmetic after them relies on both. A touch of the high sells, a touch of
 * the low buys, and both aim for the pivot. The other outcomes are a Hold, and the result carries
 * the levels in its JSON whichever way it went.
 */
#include "qz_indicators/levels.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "nearest_level.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace qz::indicators {

constexpr ParamTable kPreviousOhlcLevelsParams{{{"lookback", 20.0}, {"tolerance", 0.0005}}};

core::ParamMap PreviousOhlcLevelsStrategy::default_params() const { return defaults_of(kPreviousOhlcLevelsParams); }

Signal PreviousOhlcLevelsStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kPreviousOhlcLevelsParams["lookback"]);
  const double tolerance = param(params, kPreviousOhlcLevelsParams["tolerance"]);
  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(lookback, 1);
  if (n < minimum) return invalid("Previous OHLC requires at least {} candles, got {}", minimum, n);
  // An empty period has no open or close to stand on.
  if (lookback == 0) return invalid("Previous OHLC lookback must be at least 1");

  // The latest candle stays out of the window, otherwise its own high or low could become the
  // level it is tested against. With 21 candles and a lookback of 20 the window is indices 0 to
  // 19, and index 20 supplies the price.
  const std::span<const Candle> period = candles.subspan(n - 1 - lookback, lookback);
  double prev_high = -std::numeric_limits<double>::infinity();
  double prev_low = std::numeric_limits<double>::infinity();
  for (const Candle& c : period) {
    prev_high = std::max(prev_high, c.high);
    prev_low = std::min(prev_low, c.low);
  }
  const double prev_close = period.back().close;
  const double prev_open = period.front().open;
  // A high of 110, a low of 100 and a close of 106 give 316 / 3 = 105.33.
  const double pivot = (prev_high + prev_low + prev_close) / 3.0;
  const std::array<levels::NamedLevel, 4> all{
      {{"prev_high", prev_high}, {"prev_low", prev_low}, {"prev_close", prev_close}, {"pivot", pivot}}};
  // Indices into the array above; reordering its entries means changing these too.
  enum : std::size_t { High, Low };

  const double close = candles.back().close;
  const std::size_t nearest = levels::nearest_level(all, close);
  const levels::NamedLevel& at = all[nearest];
  const bool touched = levels::touches(close, at.value, tolerance);
  const double band = prev_high - prev_low;

  TradeSignal t;
  if (touched && nearest == High) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Price {:.5} at previous high {:.5} (resistance)", num(close), num(prev_high)));
    // The stop sits 5% of the period's range beyond the level: 110 + 0.05 * 10 = 110.5 in a 100 to
    // 110 range, or 99.5 on the buy side.
    t.stop_loss = prev_high + 0.05 * band;
    t.take_profit = pivot;
    t.confidence = 0.72;
    t.level = prev_high;
  } else if (touched && nearest == Low) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Price {:.5} at previous low {:.5} (support)", num(close), num(prev_low)));
    t.stop_loss = prev_low - 0.05 * band;
    t.take_profit = pivot;
    t.confidence = 0.72;
    t.level = prev_low;
  } else {
    // Touches of prev_close or the pivot land here as well, since only the two extremes trade.
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} between levels (nearest: {} at {:.5})", num(close), at.name, num(at.value)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"prev_high", number(prev_high)},
                                            {"prev_low", number(prev_low)},
                                            {"prev_close", number(prev_close)},
                                            {"prev_open", number(prev_open)},
                                            {"pivot", number(pivot)},
                                            {"nearest", at.name},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
