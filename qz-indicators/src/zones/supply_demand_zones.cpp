/*
 * Marks the candle before each unusually large one as a demand or supply zone and signals when the
 * last close is at such a zone. The average body of the window sets what counts as large, the
 * colour of the large candle picks the list, and each list is searched oldest first. Demand is
 * consulted before supply, so a close that matches both buys.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/zones.hpp"

#include "zones/zone.hpp"

#include <algorithm>
#include <vector>

namespace qz::indicators {

using zones::ZoneKind;

constexpr ParamTable kSupplyDemandZonesParams{{{"lookback", 30.0}, {"impulse_multiplier", 2.0}, {"tolerance", 0.002}}};

core::ParamMap SupplyDemandZonesStrategy::default_params() const { return defaults_of(kSupplyDemandZonesParams); }

Signal SupplyDemandZonesStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kSupplyDemandZonesParams["lookback"]);
  const double multiplier = param(params, kSupplyDemandZonesParams["impulse_multiplier"]);
  const double tolerance = param(params, kSupplyDemandZonesParams["tolerance"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(lookback, 2);
  if (n < minimum) return invalid("Supply/Demand Zones requires at least {} candles, got {}", minimum, n);

  // A lookback of 0 divides 0 by 0: no impulse beats a NaN threshold.
  double body_sum = 0.0;
  for (const Candle& c : candles.last(lookback)) body_sum += zones::body(c);
  // One threshold for the whole window, with the large candles themselves in the average: an
  // average body of 1 and the default multiplier of 2 ask for a body above 2.
  const double threshold = multiplier * (body_sum / static_cast<double>(lookback));

  // The zone candle's own colour does not matter, only the impulse's.
  std::vector<zones::Zone> demand, supply;
  // Zone candle and impulse both lie in the window that was averaged; the impulse may be the last
  // candle, whose close is then the price tested.
  for (std::size_t j = n - lookback + 1; j + 1 < n; ++j) {
    const Candle& base = candles[j];
    const Candle& impulse = candles[j + 1];
    if (!(zones::body(impulse) > threshold)) continue;
    if (zones::bearish(impulse)) {
      // From the lower end of the body up to the high, while a demand zone runs from the low to
      // the upper end of the body. A candle with open 100, close 101, high 101.5 and low 99 gives
      // supply 100 to 101.5 or demand 99 to 101.
      supply.push_back({std::min(base.open, base.close), base.high, ZoneKind::Bearish});
    } else {
      demand.push_back({base.low, std::max(base.open, base.close), ZoneKind::Bullish});
    }
  }

  const double close = candles.back().close;
  TradeSignal t;
  const auto demand_hit = std::find_if(demand.begin(), demand.end(), [&](const zones::Zone& z) {
    // The tolerance is a share of the zone's outer edge, here the low: a zone from 99 to 101
    // accepts closes up to about 101.198 at the default 0.002.
    return zones::within_tolerance(z, close, z.low, tolerance);
  });
  const auto supply_hit = std::find_if(supply.begin(), supply.end(), [&](const zones::Zone& z) {
    return zones::within_tolerance(z, close, z.high, tolerance);
  });
  if (demand_hit != demand.end()) {
    const zones::Zone& z = *demand_hit;
    t = trade(SignalAction::Buy, candles,
              fmt::format("Price {:.5} at demand zone [{:.5}, {:.5}]", num(close), num(z.low), num(z.high)));
    // Half a zone height beyond the outer edge, so 98 for a zone from 99 to 101. zones::entry_at
    // would use a full height and also set a level, which this signal does not do.
    t.stop_loss = z.low - 0.5 * (z.high - z.low);
    t.confidence = 0.74;
  } else if (supply_hit != supply.end()) {
    const zones::Zone& z = *supply_hit;
    t = trade(SignalAction::Sell, candles,
              fmt::format("Price {:.5} at supply zone [{:.5}, {:.5}]", num(close), num(z.low), num(z.high)));
    t.stop_loss = z.high + 0.5 * (z.high - z.low);
    t.confidence = 0.74;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("No active S/D zone at price (demand={}, supply={})", demand.size(), supply.size()));
    t.confidence = 0.4;
  }

  return valid(std::move(t), nlohmann::json{{"demand_zones", demand.size()},
                                            {"supply_zones", supply.size()},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
