/*
 * Reads five consecutive closes as the points X, A, B, C and D, reduces them to three ratios of
 * leg lengths and looks for the first table entry whose three windows hold them all. A match gives
 * a buy or sell with stop and target; otherwise the answer is a hold. The metadata with the five
 * points is built before the search so that both outcomes can carry it.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/patterns.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>

namespace qz::indicators {

namespace {

// A closed ratio window: nominal low x 0.85 to nominal high x 1.15, the
// products rounded as doubles (0.618 x 1.15 is 0.7106999999999999).
struct Window {
  double low, high;
  // Both ends count as inside. A NaN ratio fails both comparisons, so it matches no pattern.
  constexpr bool holds(double ratio) const { return ratio >= low && ratio <= high; }
};

// The low end shrinks and the high end grows, so a nominal range of 0.382 to 0.5 accepts about
// 0.3247 to 0.575.
constexpr Window around(double nominal_low, double nominal_high) { return {nominal_low * 0.85, nominal_high * 1.15}; }
constexpr Window around(double nominal) { return around(nominal, nominal); }

struct Pattern {
  const char* name;
  Window xab, abc, xad;
};

// In the order they are tried.
constexpr Pattern kPatterns[] = {
    {"Gartley", around(0.618), around(0.382, 0.886), around(0.786)},
    {"Butterfly", around(0.786), around(0.382, 0.886), around(1.27)},
    {"Bat", around(0.382, 0.5), around(0.382, 0.886), around(0.886)},
    {"Crab", around(0.382, 0.618), around(0.382, 0.886), around(1.618)},
};

}  // namespace

constexpr ParamTable kHarmonicPatternParams{{{"lookback", 5.0}}};

core::ParamMap HarmonicPatternStrategy::default_params() const { return defaults_of(kHarmonicPatternParams); }

Signal HarmonicPatternStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kHarmonicPatternParams["lookback"]);
  const std::size_t n = candles.size();
  if (n < lookback) return invalid("Need at least {} candles, got {}", lookback, n);
  // Keeps the five reads below inside the list: first + 4 is at most n - 1 only when lookback is
  // at least 5.
  if (lookback < 5) return Signal::invalid("Could not extract XABCD points");

  // With a lookback beyond 5 the points are the oldest five of the window.
  const std::size_t first = n - lookback;
  const double x = candles[first].close;
  const double a = candles[first + 1].close;
  const double b = candles[first + 2].close;
  const double c = candles[first + 3].close;
  const double d = candles[first + 4].close;
  const double close = candles.back().close;
  nlohmann::json metadata{{"X", number(x)}, {"A", number(a)}, {"B", number(b)},
                          {"C", number(c)}, {"D", number(d)}, {"price", number(close)}};

  // Moves metadata out through the reference capture, so every call must be returned at once and
  // metadata not used afterwards.
  const auto no_pattern = [&] {
    TradeSignal t = trade(SignalAction::Hold, candles, "No harmonic pattern detected in recent candles");
    t.confidence = 0.5;
    return valid(std::move(t), std::move(metadata));
  };
  // These two legs are the denominators of all three ratios below.
  if (std::fabs(a - x) < kEps || std::fabs(b - a) < kEps) return no_pattern();

  // Closes of 100, 110, 104, 107 and 108 give xab 0.6, abc 0.5 and xad 0.8, which fits Gartley.
  const double xab = std::fabs(b - a) / std::fabs(a - x);
  const double abc = std::fabs((c - b) / (b - a));
  const double xad = std::fabs((d - x) / (a - x));
  // Windows overlap, so table order decides: xab 0.55, abc 0.5 and xad 0.85 fit both Gartley and
  // Bat, and Gartley is returned.
  for (const Pattern& p : kPatterns) {
    if (!(p.xab.holds(xab) && p.abc.holds(abc) && p.xad.holds(xad))) continue;
    // xad has lost its sign: with X 100 and A 110, a D of 108 or 92 gives 0.8 either way.
    // Comparing X with D again tells the two apart, and equality counts as bearish.
    const bool bearish = x <= d;
    TradeSignal t = bearish ? trade(SignalAction::Sell, candles,
                                    fmt::format("Bearish {} pattern at D={:.5}", p.name, num(close)))
                            : trade(SignalAction::Buy, candles,
                                    fmt::format("Bullish {} pattern at D={:.5}", p.name, num(close)));
    t.stop_loss = bearish ? close * 1.02 : close * 0.98;
    t.take_profit = b;
    t.confidence = 0.72;
    metadata["pattern"] = p.name;
    metadata["direction"] = bearish ? "bearish" : "bullish";
    return valid(std::move(t), std::move(metadata));
  }
  return no_pattern();
}

}  // namespace qz::indicators
