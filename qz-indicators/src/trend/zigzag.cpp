/*
 * Reduces the candles to alternating swing points, takes the latest high and low pivots as
 * resistance and support, and trades when the last close lies near one of them. The pivots come
 * from zigzag_pivots; they are first turned into a list of waves for the report and then scanned
 * for the two levels. The threshold that shapes the pivots also sets the nearness band and the
 * distance of stops and targets.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"
#include "qz_indicators/waves/zigzag_pivots.hpp"

#include <cmath>
#include <optional>

namespace qz::indicators {

constexpr ParamTable kZigzagParams{{{"threshold", 0.05}}};

core::ParamMap ZigzagStrategy::default_params() const { return defaults_of(kZigzagParams); }

Signal ZigzagStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const double h = param(params, kZigzagParams["threshold"]);
  const std::size_t n = candles.size();
  if (n < 5) return invalid("Need at least 5 candles, got {}", n);

  const std::vector<ZigzagPivot> pivots = zigzag_pivots(candles, n, h);
  if (pivots.size() < 2) return Signal::invalid("Not enough ZigZag pivots detected");

  nlohmann::json waves = nlohmann::json::array();
  for (std::size_t i = 1; i < pivots.size(); ++i) {
    const ZigzagPivot& from = pivots[i - 1];
    const ZigzagPivot& to = pivots[i];
    // Each wave joins two neighbouring pivots, so there is one wave fewer than pivots. Its
    // duration is 0 if the index does not grow, and equal prices count as down.
    waves.push_back({{"from", number(from.price)},
                     {"to", number(to.price)},
                     {"magnitude", number(std::fabs(to.price - from.price))},
                     {"duration", to.index > from.index ? to.index - from.index : 0},
                     {"direction", to.price > from.price ? "up" : "down"}});
  }
  std::optional<double> resistance, support;
  // The conditional picks which variable is assigned, and later pivots overwrite earlier ones, so
  // each level ends at its most recent pivot. Either may stay empty.
  for (const ZigzagPivot& p : pivots) (p.is_high ? resistance : support) = p.price;

  // Half the threshold, as a fraction of the level: with 0.05 and a support of 100, closes from
  // about 97.5 to 102.5 are near.
  const double near = h * 0.5;
  const double close = candles.back().close;
  const auto level_text = [](std::optional<double> level) {
    return level ? fmt::format("{:.5}", num(*level)) : std::string("N/A");
  };
  TradeSignal t;
  // The kEps test keeps the division away from zero. Support is tried first, so a close near both
  // levels buys.
  if (support && *support > kEps && std::fabs(close - *support) / *support <= near) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Price {:.5} near ZigZag dynamic support {:.5}", num(close), num(*support)));
    t.confidence = 0.7;
    // With a support of 100 and a threshold of 0.05 the stop is 95. The target is the resistance
    // if there is one, otherwise 105.
    t.stop_loss = (1.0 - h) * *support;
    t.take_profit = resistance ? *resistance : (1.0 + h) * *support;
    t.level = *support;
  } else if (resistance && *resistance > kEps && std::fabs(close - *resistance) / *resistance <= near) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Price {:.5} near ZigZag dynamic resistance {:.5}", num(close), num(*resistance)));
    t.confidence = 0.7;
    // Mirrors the Buy side: the stop lies above the resistance, and the support is the target when
    // it exists.
    t.stop_loss = (1.0 + h) * *resistance;
    t.take_profit = support ? *support : (1.0 - h) * *resistance;
    t.level = *resistance;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} between ZigZag levels (sup={}, res={})", num(close), level_text(support),
                          level_text(resistance)));
    t.confidence = 0.5;
  }
  // A level that was never found is reported as JSON null.
  const auto level_json = [](std::optional<double> level) { return level ? number(*level) : nlohmann::json(nullptr); };
  return valid(std::move(t), nlohmann::json{{"pivot_count", pivots.size()},
                                            {"waves", std::move(waves)},
                                            {"dynamic_resistance", level_json(resistance)},
                                            {"dynamic_support", level_json(support)},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
