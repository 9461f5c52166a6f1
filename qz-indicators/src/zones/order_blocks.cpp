/*
 * Finds candles followed by a much larger candle of the opposite colour and signals when the last
 * close is back at the body of such a candle. Blocks are collected oldest first, and the first one
 * close enough supplies the direction, stop and level through zones::entry_at.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/zones.hpp"

#include "zones/zone.hpp"

#include <algorithm>
#include <vector>

namespace qz::indicators {

using zones::ZoneKind;

constexpr ParamTable kOrderBlocksParams{{{"lookback", 30.0}, {"impulse_multiplier", 1.5}, {"tolerance", 0.002}}};

core::ParamMap OrderBlocksStrategy::default_params() const { return defaults_of(kOrderBlocksParams); }

Signal OrderBlocksStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kOrderBlocksParams["lookback"]);
  const double multiplier = param(params, kOrderBlocksParams["impulse_multiplier"]);
  const double tolerance = param(params, kOrderBlocksParams["tolerance"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(lookback, 2);
  if (n < minimum) return invalid("Order Blocks requires at least {} candles, got {}", minimum, n);

  // Block candle j, impulse candle j + 1 up to the last one.
  std::vector<zones::Zone> blocks;
  // The `+ 1` keeps j and j + 1 within the last `lookback` candles, giving lookback - 2 pairs.
  // With a lookback below 3 no pair is tested and the result is a hold.
  for (std::size_t j = n - lookback + 1; j + 1 < n; ++j) {
    const Candle& block = candles[j];
    const Candle& impulse = candles[j + 1];
    // Negated so that a NaN body is skipped as well. A block from 102 down to 100 needs an impulse
    // body above 3 at the default multiplier of 1.5.
    if (!(zones::body(impulse) > multiplier * zones::body(block))) continue;
    const double low = std::min(block.open, block.close), high = std::max(block.open, block.close);
    if (zones::bearish(block) && !zones::bearish(impulse)) blocks.push_back({low, high, ZoneKind::Bullish});
    // A candle that closes at its open counts as not bearish, so it can only form a bearish block,
    // and one of zero height.
    if (!zones::bearish(block) && zones::bearish(impulse)) blocks.push_back({low, high, ZoneKind::Bearish});
  }

  const double close = candles.back().close;
  TradeSignal t;
  const auto hit = std::find_if(blocks.begin(), blocks.end(), [&](const zones::Zone& z) {
    // Measured against the block's midpoint: for 100 to 102, a close of 102.2 is 0.2 / 101 =
    // 0.00198 away and passes the default 0.002.
    return zones::within_tolerance(z, close, (z.low + z.high) / 2.0, tolerance);
  });
  if (hit != blocks.end()) {
    t = zones::entry_at(*hit, candles,
                        fmt::format("Order block: price {:.5} at {} OB [{:.5}, {:.5}]", num(close), zones::side(*hit),
                                    num(hit->low), num(hit->high)),
                        0.76);
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("No order block retest at current price ({} OBs found)", blocks.size()));
    t.confidence = 0.4;
  }

  return valid(std::move(t), nlohmann::json{{"order_blocks", blocks.size()}, {"price", number(close)}});
}

}  // namespace qz::indicators
