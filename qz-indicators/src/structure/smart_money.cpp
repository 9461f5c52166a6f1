#include "qz_indicators/param_table.hpp"
#include "qz_indicators/structure.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candle_range.hpp"
#include "zones/zone.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace qz::indicators {

namespace {

using zones::ZoneKind;

// Its own order blocks: a fixed impulse factor, both candles strictly
// coloured, and only the block candle's close kept.
constexpr double kImpulseFactor = 1.5;

struct Block {
  double level;
  ZoneKind kind;
};

bool bullish(const Candle& c) { return c.close > c.open; }

// |close - level| / level; a level of 0 is infinitely far.
double relative_gap(double close, double level) {
  if (level == 0.0) return std::numeric_limits<double>::infinity();
  return std::fabs(close - level) / level;
}

}  // namespace

constexpr ParamTable kSmartMoneyParams{{{"lookback", 30.0}, {"swing_len", 10.0}, {"tolerance", 0.002}}};

core::ParamMap SmartMoneyStrategy::default_params() const { return defaults_of(kSmartMoneyParams); }

Signal SmartMoneyStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kSmartMoneyParams["lookback"]);
  const std::size_t swing_len = count_param(params, kSmartMoneyParams["swing_len"]);
  const double tolerance = param(params, kSmartMoneyParams["tolerance"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(lookback, 2);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);
  const std::size_t start = n - lookback;
  const double close = candles.back().close;

  // The break that sets the direction: the last candle against the
  // swing_len candles before it.
  std::optional<ZoneKind> direction;
  if (n >= add_counts(swing_len, 2)) {
    const CandleRange range = candle_range(candles.subspan(n - swing_len - 1, swing_len));
    if (close > range.high) {
      direction = ZoneKind::Bullish;
    } else if (close < range.low) {
      direction = ZoneKind::Bearish;
    }
  }

  // Impulse candle k with block candle k - 1; the last candle is never an
  // impulse, so a lookback of 3 or less finds no block.
  std::vector<Block> blocks;
  for (std::size_t k = start + 2; k + 1 < n; ++k) {
    const Candle& block = candles[k - 1];
    const Candle& impulse = candles[k];
    if (!(zones::body(impulse) > kImpulseFactor * zones::body(block))) continue;
    if (zones::bearish(block) && bullish(impulse)) blocks.push_back({block.close, ZoneKind::Bullish});
    if (bullish(block) && zones::bearish(impulse)) blocks.push_back({block.close, ZoneKind::Bearish});
  }

  // Gaps of any size between candle i and candle i + 2 (none with a
  // lookback of 2 or less).
  std::vector<zones::Zone> gaps;
  for (std::size_t i = start; i + 2 < n; ++i) {
    const Candle& first = candles[i];
    const Candle& third = candles[i + 2];
    if (first.low > third.high) gaps.push_back({third.high, first.low, ZoneKind::Bearish});
    if (third.low > first.high) gaps.push_back({first.high, third.low, ZoneKind::Bullish});
  }

  TradeSignal t;
  bool decided = false;
  if (direction) {
    const ZoneKind kind = *direction;
    const std::string_view word = zones::side(kind);
    const SignalAction action = kind == ZoneKind::Bullish ? SignalAction::Buy : SignalAction::Sell;
    const auto block = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) {
      return b.kind == kind && relative_gap(close, b.level) <= tolerance;
    });
    const auto gap = std::find_if(gaps.begin(), gaps.end(),
                                  [&](const zones::Zone& z) { return z.kind == kind && zones::contains(z, close); });
    if (block != blocks.end()) {
      t = trade(action, candles,
                fmt::format("SMC: {} BOS + price at order block {:.5}", word, num(block->level)));
      t.confidence = 0.78;
      t.level = block->level;
      decided = true;
    } else if (gap != gaps.end()) {
      t = trade(action, candles,
                fmt::format("SMC: {} BOS + price filling FVG ({:.5}-{:.5})", word, num(gap->low), num(gap->high)));
      t.confidence = 0.73;
      t.level = (gap->low + gap->high) / 2.0;
      decided = true;
    }
  }
  if (!decided) {
    t = trade(SignalAction::Hold, candles,
              fmt::format("SMC: no confluence (BOS={}, OBs={}, FVGs={})", direction ? zones::side(*direction) : "none",
                          blocks.size(), gaps.size()));
    t.confidence = 0.4;
  }
  return valid(std::move(t), std::nullopt);
}

}  // namespace qz::indicators
