/*
 * Trades a close that touches or leaves the Bollinger Bands, buying at the lower one and selling
 * at the upper. The lines come from bands::bollinger, and the newest close is part of the window
 * they are computed from, so a sharp move also widens the bands it is measured against.
 */
#include "qz_indicators/bands.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "bands/band_lines.hpp"

namespace qz::indicators {

constexpr ParamTable kBollingerBandsParams{{{"period", 20.0}, {"std_dev_multiplier", 2.0}}};

core::ParamMap BollingerBandsStrategy::default_params() const { return defaults_of(kBollingerBandsParams); }

Signal BollingerBandsStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kBollingerBandsParams["period"]);
  const double multiplier = param(params, kBollingerBandsParams["std_dev_multiplier"]);

  const std::size_t n = candles.size();
  if (n < period) return invalid("Bollinger Bands requires at least {} candles, got {}", period, n);
  // Keeps period 0 away from bollinger() and, with an empty list, from candles.back().
  if (period == 0) return Signal::invalid("Could not compute SMA for Bollinger Bands");

  // For unequal closes, one value lies at most sqrt(period - 1) population deviations from the
  // mean. With period 4 that is about 1.73, so a multiplier of 2 is out of reach.
  const bands::BollingerLines b = bands::bollinger(candles, period, multiplier);
  const double c = candles.back().close;

  TradeSignal t;
  // Inclusive: with a middle of 100, a deviation of 3 and a multiplier of 2, a close of exactly 94
  // buys. If the bands coincide and both tests hold, this one wins.
  if (c <= b.lower) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Price {:.5} at or below lower band {:.5} (squeeze potential)", num(c), num(b.lower)));
  } else if (c >= b.upper) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Price {:.5} at or above upper band {:.5} (overbought)", num(c), num(b.upper)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} within bands (lower: {:.5}, upper: {:.5})", num(c), num(b.lower), num(b.upper)));
  }

  // std_dev is the plain deviation, before the multiplier; bandwidth is in percent of the middle.
  return valid(std::move(t), nlohmann::json{{"upper", number(b.upper)},
                                            {"middle", number(b.middle)},
                                            {"lower", number(b.lower)},
                                            {"bandwidth", number(bands::bandwidth(b))},
                                            {"std_dev", number(b.sd)},
                                            {"period", period},
                                            {"multiplier", number(multiplier)}});
}

}  // namespace qz::indicators
