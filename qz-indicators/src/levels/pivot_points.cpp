/*
 * Trades the last close back towards a pivot price when it touches one of three supports or three
 * resistances, all computed from the previous candle. Only the nearest level is tested, and if
 * that is the pivot or lies out of tolerance the result is a hold. Signal and hold alike carry the
 * full set of levels as metadata.
 */
#include "qz_indicators/levels.hpp"
#include "qz_indicators/toolkit.hpp"

#include "nearest_level.hpp"
#include "shared_params.hpp"

#include <array>

namespace qz::indicators {

core::ParamMap previous_candle_level_defaults() { return defaults_of(kPreviousCandleLevelParams); }

core::ParamMap PivotPointsStrategy::default_params() const { return defaults_of(kPreviousCandleLevelParams); }

Signal PivotPointsStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const double tolerance = param(params, kPreviousCandleLevelParams["tolerance"]);
  const std::size_t n = candles.size();
  // Two candles are the least that work: the one before last supplies the levels and the last one
  // the price.
  if (n < 2) return invalid("Need at least 2 candles, got {}", n);

  const Candle& prev = candles[n - 2];
  const double h = prev.high, l = prev.low;
  const double p = (h + l + prev.close) / 3.0;
  // High 112, low 100 and close 106 give a pivot of 106, supports at 100, 94 and 88, and
  // resistances at 112, 118 and 124.
  const double s1 = 2.0 * p - h, s2 = p - (h - l), s3 = l - 2.0 * (h - p);
  const double r1 = 2.0 * p - l, r2 = p + (h - l), r3 = h + 2.0 * (p - l);
  const std::array<levels::NamedLevel, 7> all{
      {{"s3", s3}, {"s2", s2}, {"s1", s1}, {"pivot", p}, {"r1", r1}, {"r2", r2}, {"r3", r3}}};
  // Must match the pivot's place in the array: positions below it are read as supports and those
  // above it as resistances.
  constexpr std::size_t kPivot = 3;

  const double close = candles.back().close;
  const std::size_t nearest = levels::nearest_level(all, close);
  const levels::NamedLevel& at = all[nearest];

  TradeSignal t;
  if (nearest != kPivot && levels::touches(close, at.value, tolerance)) {
    const bool support = nearest < kPivot;
    t = trade(support ? SignalAction::Buy : SignalAction::Sell, candles,
              fmt::format("Price {:.5} near pivot {} {} ({:.5})", num(close), support ? "support" : "resistance",
                          at.name, num(at.value)));
    // The stop lies beyond the outermost level whichever level was touched: 88 - 6 = 82 for a buy
    // and 124 + 6 = 130 for a sell in the example.
    t.stop_loss = support ? s3 - (r1 - p) : r3 + (p - s1);
    t.take_profit = p;
    t.confidence = 0.7;
    t.level = at.value;
  } else {
    // On the pivot itself the close has no side to trade from.
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} not near any pivot level (pivot={:.5})", num(close), num(p)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"pivot", number(p)},
                                            {"s1", number(s1)},
                                            {"s2", number(s2)},
                                            {"s3", number(s3)},
                                            {"r1", number(r1)},
                                            {"r2", number(r2)},
                                            {"r3", number(r3)},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
