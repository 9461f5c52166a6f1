/*
 * Lays a grid of evenly spaced prices and trades when the last two closes straddle the grid line
 * nearest to the latest close. The spacing comes from the caller or, failing that, from the size
 * of the price. A trade needs both a crossing and a close still within tolerance of the line, so
 * proximity is worked out first and the direction second.
 */
#include "qz_indicators/levels.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>
#include <limits>

namespace qz::indicators {

namespace {

// A step that suits the price's magnitude.
double automatic_step(double close) {
  // The comparisons are strict, so a close of exactly 1000 gets a step of 1.0 and exactly 10 gets
  // 0.005.
  if (close > 1000.0) return 10.0;
  if (close > 100.0) return 1.0;
  if (close > 10.0) return 0.5;
  return 0.005;
}

}  // namespace

// A level_step of zero or below selects the automatic step.
constexpr ParamTable kRoundNumberLevelsParams{{{"level_step", 0.0}, {"tolerance", 0.0003}}};

core::ParamMap RoundNumberLevelsStrategy::default_params() const { return defaults_of(kRoundNumberLevelsParams); }

Signal RoundNumberLevelsStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const double given_step = param(params, kRoundNumberLevelsParams["level_step"]);
  const double tolerance = param(params, kRoundNumberLevelsParams["tolerance"]);
  if (candles.size() < 2) return invalid("Need at least 2 candles");

  const double close = candles.back().close;
  const double prev_close = candles[candles.size() - 2].close;
  const double step = given_step > 0.0 ? given_step : automatic_step(close);
  // With a step of 0.005, a close of 1.2349 is 246.98 steps, which rounds to 247 and gives 1.235.
  const double nearest_round = step * std::round(close / step);  // half away from zero
  const double distance = std::abs(close - nearest_round);
  // Relative to the level, 0.0001 away from 1.235 is about 0.00008, inside the default 0.0003. A
  // level of zero cannot be divided by, so it gets a distance that no ordinary tolerance admits.
  const double relative_distance =
      nearest_round == 0.0 ? std::numeric_limits<double>::max() : distance / nearest_round;
  const bool at_level = relative_distance <= tolerance;

  TradeSignal t;
  // A close that ran far past the line does not count: from 1998 to 2003 crosses 2000, but 3 /
  // 2000 = 0.0015 exceeds the default tolerance and the result is Hold.
  if (at_level && prev_close < nearest_round && nearest_round <= close) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Price {:.5} broke above round level {:.5}", num(close), num(nearest_round)));
    t.confidence = 0.65;
    t.level = nearest_round;
  } else if (at_level && close <= nearest_round && nearest_round < prev_close) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Price {:.5} broke below round level {:.5}", num(close), num(nearest_round)));
    t.confidence = 0.65;
    t.level = nearest_round;
  } else if (at_level) {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} hovering at round level {:.5}", num(close), num(nearest_round)));
    t.confidence = 0.55;
    t.level = nearest_round;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} between levels (nearest: {:.5})", num(close), num(nearest_round)));
    t.confidence = 0.4;
  }

  return valid(std::move(t), nlohmann::json{{"nearest_round", number(nearest_round)},
                                            {"above", number(nearest_round + step)},
                                            {"below", number(nearest_round - step)},
                                            {"level_step", number(step)},
                                            {"distance", number(distance)},
                                            {"relative_distance", number(relative_distance)},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
