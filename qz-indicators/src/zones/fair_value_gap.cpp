/*
 * Looks for price gaps between a candle and the one two places later, and signals when the last
 * close lies inside such a gap. The scan keeps gaps in time order, and the first one containing
 * the close supplies the entry through zones::entry_at.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/zones.hpp"

#include "zones/zone.hpp"

#include <algorithm>
#include <vector>

namespace qz::indicators {

using zones::ZoneKind;

constexpr ParamTable kFairValueGapParams{{{"lookback", 20.0}, {"min_gap_pct", 0.0005}}};

core::ParamMap FairValueGapStrategy::default_params() const { return defaults_of(kFairValueGapParams); }

Signal FairValueGapStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kFairValueGapParams["lookback"]);
  const double min_gap = param(params, kFairValueGapParams["min_gap_pct"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(lookback, 2);
  if (n < minimum) return invalid("FVG requires at least {} candles, got {}", minimum, n);

  // The gap lies between candle a and candle a + 2; a zero edge makes the
  // gap's size 0.
  std::vector<zones::Zone> gaps;
  // Both ends of the triple stay inside the last `lookback` candles: 30 candles with a lookback of
  // 20 run a from 10 to 27, which is 18 triples. A lookback of 0 starts at n and finds none.
  for (std::size_t a = n - lookback; a + 2 < n; ++a) {
    const Candle& first = candles[a];
    const Candle& third = candles[a + 2];
    if (third.low > first.high) {
      // Relative to the gap's lower edge: from 100 to 100.06 is 0.0006, which passes the default
      // minimum of 0.0005.
      const double size = first.high == 0.0 ? 0.0 : (third.low - first.high) / first.high;
      if (size >= min_gap) gaps.push_back({first.high, third.low, ZoneKind::Bullish});
    }
    if (third.high < first.low) {
      const double size = third.high == 0.0 ? 0.0 : (first.low - third.high) / third.high;
      if (size >= min_gap) gaps.push_back({third.high, first.low, ZoneKind::Bearish});
    }
  }

  const double close = candles.back().close;
  TradeSignal t;
  const auto hit =
      std::find_if(gaps.begin(), gaps.end(), [&](const zones::Zone& z) { return zones::contains(z, close); });
  if (hit != gaps.end()) {
    t = zones::entry_at(*hit, candles,
                        fmt::format("FVG fill: price {:.5} in {} gap [{:.5}, {:.5}]", num(close), zones::side(*hit),
                                    num(hit->low), num(hit->high)),
                        0.74);
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("No FVG fill at current price ({} gaps found)", gaps.size()));
    t.confidence = 0.4;
  }

  return valid(std::move(t), nlohmann::json{{"fvg_count", gaps.size()}, {"price", number(close)}});
}

}  // namespace qz::indicators
