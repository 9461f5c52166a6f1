/*
 * Finds the Fibonacci level that the last close sits on and turns it into a trade in the direction
 * of the swing. Both strategies share one path: read the window and tolerance, build the swing
 * from the window's extremes, test the key retracements and then the others, and fill a signal
 * together with the level prices. The enhanced strategy adds a wave strength, a target beyond the
 * swing and a check of the extensions when no retracement matches. A close that matches nothing
 * still gives a valid result, with a Hold; too few candles or a flat range give an invalid one.
 */
#include "qz_indicators/fibonacci.hpp"
#include "qz_indicators/toolkit.hpp"

#include "fib_swing.hpp"
#include "shared_params.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace qz::indicators {

namespace {

using fibonacci::FibSwing;

// kKeyLevels and kOtherLevels refer to these entries by position, so inserting or reordering a
// ratio means updating both. Together they cover each position once.
constexpr std::array<double, 8> kRetracements{0.0, 0.236, 0.382, 0.5, 0.618, 0.707, 0.786, 1.0};
// The enhanced strategy uses entry 0 as its profit target and tests the entries in this order, so
// the order matters.
constexpr std::array<double, 5> kExtensions{1.272, 1.414, 1.618, 2.0, 2.618};

// Positions in kRetracements: the key levels 0.618, 0.707 and 0.5 are tested
// before the others, so a touched key level wins even when another is closer.
constexpr std::array<std::size_t, 3> kKeyLevels{4, 5, 3};
constexpr std::array<std::size_t, 5> kOtherLevels{0, 1, 2, 6, 7};

struct Setup {
  std::size_t window;
  double tolerance;
};

Setup read_setup(const ParamMap& params) {
  return {count_param(params, kFibonacciParams["window"]), param(params, kFibonacciParams["tolerance"])};
}

// The swing over the window, trended by the close against its midpoint (a
// close on the midpoint counts as down). None when the range is flat, which
// includes an empty window.
std::optional<FibSwing> swing_of(std::span<const Candle> window, double close) {
  double high = -std::numeric_limits<double>::infinity();
  double low = std::numeric_limits<double>::infinity();
  // The running extreme is the first argument on purpose: std::max and std::min then keep it when
  // a candle holds NaN.
  for (const Candle& c : window) {
    high = std::max(high, c.high);
    low = std::min(low, c.low);
  }
  if (high - low < kEps) return std::nullopt;
  // With low 100 and high 200 the midpoint is 150, so a close of 161.9 makes an upswing and a
  // close of 150 a downswing.
  return FibSwing{high, low, close > (low + high) * 0.5};
}

// The tolerance is a fraction of the level, not of the swing: 0.005 at a level of 200 accepts
// closes from 199 to 201. A level of exactly zero never matches, which avoids dividing by it.
bool touches(double close, double level, double tolerance) {
  return level != 0.0 && std::abs((close - level) / level) <= tolerance;
}

// Returns the first match in the given order, not the nearest one, so the order of positions sets
// the priority. The result is the ratio itself, from which callers compute the price again.
template <std::size_t N>
std::optional<double> first_touched(const FibSwing& swing, const std::array<std::size_t, N>& order, double close,
                                    double tolerance) {
  for (std::size_t i : order) {
    if (touches(close, swing.retracement(kRetracements[i]), tolerance)) return kRetracements[i];
  }
  return std::nullopt;
}

// Takes the price function as a parameter so that retracements and extensions share one output
// shape, with rows in table order.
template <std::size_t N>
nlohmann::json ratio_prices(const std::array<double, N>& ratios, auto price_of) {
  nlohmann::json out = nlohmann::json::array();
  for (double r : ratios) out.push_back({{"ratio", r}, {"price", number(price_of(r))}});
  return out;
}

}  // namespace

// This function and both strategies read the same table, so changing a default there changes all
// three.
core::ParamMap fibonacci_defaults() { return defaults_of(kFibonacciParams); }

core::ParamMap FibonacciStrategy::default_params() const { return defaults_of(kFibonacciParams); }

core::ParamMap FibonacciEnhancedStrategy::default_params() const { return defaults_of(kFibonacciParams); }

Signal FibonacciStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const Setup setup = read_setup(params);
  // This check has to come before candles.last, whose count must not exceed the size of the span.
  if (candles.size() < setup.window) return invalid("Need at least {} candles, got {}", setup.window, candles.size());
  // A window of 0 passes the size check even with no candles, so back() needs this guard. The
  // empty window then ends in the invalid result below.
  const double close = candles.empty() ? 0.0 : candles.back().close;
  const std::optional<FibSwing> swing = swing_of(candles.last(setup.window), close);
  if (!swing) return invalid("Could not compute Fibonacci levels");
  const auto retracement = [&](double r) { return swing->retracement(r); };

  const std::optional<double> key = first_touched(*swing, kKeyLevels, close, setup.tolerance);
  // The other levels are searched only when no key level matched, and the later wording and
  // confidence test key again to tell the two cases apart.
  const std::optional<double> ratio = key ? key : first_touched(*swing, kOtherLevels, close, setup.tolerance);

  TradeSignal t;
  if (ratio) {
    const double level = retracement(*ratio);
    const char* kind = key ? (swing->up ? "support" : "resistance") : "level";
    t = trade(swing->up ? SignalAction::Buy : SignalAction::Sell, candles,
              fmt::format("Price {:.5} near Fib {:.3} {} {:.5} in {}", num(close), num(*ratio), kind, num(level),
                          swing->up ? "uptrend" : "downtrend"));
    // The stop is the extreme where the swing began and the target the one it ran to. For a swing
    // from 100 to 200 and a close of 161.9, the 0.382 level at 161.8 can match: a buy with stop
    // 100 and target 200.
    t.stop_loss = swing->up ? swing->low : swing->high;
    t.take_profit = swing->up ? swing->high : swing->low;
    t.confidence = key ? 0.75 : 0.65;
    t.level = level;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} not near any Fib level (range {:.5}-{:.5})", num(close), num(swing->low),
                          num(swing->high)));
    t.confidence = 0.5;
  }

  // The levels are reported for a Hold as well. Ratios 0 and 1 in that list are the two ends of
  // the swing.
  return valid(std::move(t), nlohmann::json{{"swing_high", number(swing->high)},
                                            {"swing_low", number(swing->low)},
                                            {"trend", swing->up ? "up" : "down"},
                                            {"levels", ratio_prices(kRetracements, retracement)},
                                            {"price", number(close)}});
}

Signal FibonacciEnhancedStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const Setup setup = read_setup(params);
  if (candles.size() < setup.window) return invalid("Need at least {} candles, got {}", setup.window, candles.size());
  const double close = candles.empty() ? 0.0 : candles.back().close;
  const std::optional<FibSwing> swing = swing_of(candles.last(setup.window), close);
  if (!swing) return invalid("Zero price range in window");
  const auto retracement = [&](double r) { return swing->retracement(r); };
  const auto extension = [&](double e) { return swing->extension(e); };

  // The share of the swing between its start and the close: 161.9 in an upswing from 100 to 200
  // gives 0.619. As the trend follows the close's side of the midpoint, the value starts at about
  // 0.5 in either direction. swing_of has already refused a flat range, so the divisor is not
  // zero.
  const double wave = (swing->up ? close - swing->low : swing->high - close) / swing->range();
  const std::optional<double> key = first_touched(*swing, kKeyLevels, close, setup.tolerance);
  const std::optional<double> ratio = key ? key : first_touched(*swing, kOtherLevels, close, setup.tolerance);
  std::optional<double> reached;
  // Extensions are considered only when no retracement matched, so a level inside the swing takes
  // precedence.
  if (!ratio) {
    for (double e : kExtensions) {
      if (touches(close, extension(e), setup.tolerance)) {
        reached = e;
        break;
      }
    }
  }

  TradeSignal t;
  if (ratio) {
    const double level = retracement(*ratio);
    const char* kind = key ? (swing->up ? "support" : "resistance") : "level";
    t = trade(swing->up ? SignalAction::Buy : SignalAction::Sell, candles,
              fmt::format("Enhanced Fib {}: price {:.5} near {:.3} {} {:.5}, wave={:.2}", swing->up ? "buy" : "sell",
                          num(close), num(*ratio), kind, num(level), num(wave)));
    t.stop_loss = swing->up ? swing->low : swing->high;
    // The target lies past the swing's extreme instead of on it: for a rise from 100 to 200 it is
    // 200 + 100 * 0.272 = 227.2, and for a fall over the same range 72.8.
    t.take_profit = extension(kExtensions[0]);
    t.confidence = key ? 0.78 : 0.68;
    t.level = level;
  } else if (reached) {
    // The move is taken as spent at its extension: trade against the trend.
    const double level = extension(*reached);
    t = trade(swing->up ? SignalAction::Sell : SignalAction::Buy, candles,
              fmt::format("Enhanced Fib at extension {:.3} ({:.5}), profit target reached", num(*reached), num(level)));
    t.confidence = 0.65;
    t.level = level;
  } else {
    // Reached when neither table has a level within tolerance; no stop, target or level is set
    // here.
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} not near any Fib level (range {:.5}-{:.5}, wave={:.2})", num(close),
                          num(swing->low), num(swing->high), num(wave)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"swing_high", number(swing->high)},
                                            {"swing_low", number(swing->low)},
                                            {"trend", swing->up ? "up" : "down"},
                                            {"wave_strength", number(wave)},
                                            {"retracement_levels", ratio_prices(kRetracements, retracement)},
                                            {"extension_levels", ratio_prices(kExtensions, extension)},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
