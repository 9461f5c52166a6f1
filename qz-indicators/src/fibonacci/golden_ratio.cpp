/*
 * Trades the last close against golden-ratio levels of the swing that came before it. The swing's
 * extremes and their order give a trend, from which five retracement and five extension prices
 * follow. The level nearest the close in each table, together with the direction of the last three
 * closes, selects the outcome: a retracement trades with the trend, a far extension without
 * momentum trades against it, a near one with momentum follows it, and the rest hold. The tables
 * are linked by position, so ratios, prices and confidences have to stay aligned.
 */
#include "qz_indicators/fibonacci.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "fib_swing.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace qz::indicators {

namespace {

using fibonacci::FibSwing;

struct GoldenLevel {
  const char* label;
  double ratio;
};

constexpr std::array<GoldenLevel, 5> kRetracements{
    {{"0.236", 0.236}, {"0.382", 0.382}, {"0.500", 0.5}, {"0.618", 0.618}, {"0.786", 0.786}}};
constexpr std::array<GoldenLevel, 5> kExtensions{
    {{"1.000", 1.0}, {"1.272", 1.272}, {"1.618", 1.618}, {"2.000", 2.0}, {"2.618", 2.618}}};

// Positions in the tables above.
constexpr std::size_t kRetracement0618 = 3;
// The branches in analyze compare positions with < and >, so the extension table has to stay in
// ascending order for "near" and "far" to hold.
constexpr std::size_t kExtension1000 = 0;
constexpr std::size_t kExtension1272 = 1;
constexpr std::size_t kExtension1618 = 2;
constexpr std::size_t kExtension2000 = 3;

// Indexed by position in kRetracements, which makes 0.618 the strongest at 0.8 and the outer
// levels 0.236 and 0.786 the weakest at 0.65.
constexpr std::array<double, 5> kRetracementConfidence{0.65, 0.75, 0.75, 0.8, 0.65};
// Exhaustion at 1.618, 2.000, 2.618; continuation at 1.000, 1.272.
constexpr std::array<double, 5> kExtensionConfidence{0.65, 0.7, 0.75, 0.65, 0.7};

using Prices = std::array<double, 5>;

// The qualifying level nearest the close; the earlier label wins a tie. The
// distance is taken relative to the level's size, so a level below zero (the
// far extensions of a wide falling swing) is never near a positive close.
std::optional<std::size_t> nearest_within(const Prices& prices, double close, double tolerance) {
  std::optional<std::size_t> best;
  double best_distance = 0.0;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    const double distance = std::abs(close - prices[i]);
    const double relative =
        prices[i] == 0.0 ? std::numeric_limits<double>::infinity() : distance / std::abs(prices[i]);
    // Written as a negation so that a NaN close or price is skipped as well. With a tolerance of
    // 0.001, a level at 200 accepts closes up to 0.2 away.
    if (!(relative <= tolerance)) continue;
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// Pairs labels with prices by index, so the prices must have been computed from the same table.
nlohmann::json labelled(const std::array<GoldenLevel, 5>& levels, const Prices& prices) {
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < levels.size(); ++i) out.push_back({{"level", levels[i].label}, {"price", number(prices[i])}});
  return out;
}

}  // namespace

constexpr ParamTable kGoldenRatioParams{{{"window", 50.0}, {"tolerance", 0.001}}};

core::ParamMap GoldenRatioStrategy::default_params() const { return defaults_of(kGoldenRatioParams); }

Signal GoldenRatioStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t window = count_param(params, kGoldenRatioParams["window"]);
  const double tolerance = param(params, kGoldenRatioParams["tolerance"]);

  const std::size_t n = candles.size();
  // The extra five candles also guarantee that the three closes read below exist, even for a
  // window of 0. The default window of 50 needs 55 candles.
  const std::size_t minimum = add_counts(window, 5);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  // The swing is the window - 1 candles before the last; each extreme is
  // placed at its first occurrence.
  const std::size_t swing_count = window == 0 ? 0 : window - 1;
  // The last candle stays out of the swing so that its close can lie beyond the extremes and reach
  // an extension. With 60 candles and a window of 50, the swing covers indices 10 to 58.
  const std::span<const Candle> swing_candles = candles.subspan(n - 1 - swing_count, swing_count);
  double high = -std::numeric_limits<double>::infinity();
  double low = std::numeric_limits<double>::infinity();
  std::size_t high_at = 0, low_at = 0;
  for (std::size_t i = 0; i < swing_candles.size(); ++i) {
    if (swing_candles[i].high > high) {
      high = swing_candles[i].high;
      high_at = i;
    }
    if (swing_candles[i].low < low) {
      low = swing_candles[i].low;
      low_at = i;
    }
  }
  const double range = high - low;
  // A window of 0 or 1 leaves no swing candles, so the range is minus infinity and ends here too.
  if (range <= 0.0) return invalid("Could not compute golden ratio levels");

  // The trend follows which extreme came first: a low before the high is an upswing. When one
  // candle holds both extremes the positions are equal and the swing counts as falling.
  const FibSwing swing{high, low, low_at < high_at};
  Prices retracements{}, extensions{};
  for (std::size_t i = 0; i < 5; ++i) {
    // For a rise from 100 to 200, the 0.618 retracement is 138.2, the 1.000 extension is the high
    // itself at 200 and the 1.618 extension is 261.8.
    retracements[i] = swing.retracement(kRetracements[i].ratio);
    extensions[i] = swing.extension(kExtensions[i].ratio);
  }

  const double c1 = candles[n - 1].close, c2 = candles[n - 2].close, c3 = candles[n - 3].close;
  // Both steps must be strict, so two equal closes in a row mean no momentum.
  const bool momentum = swing.up ? (c1 > c2 && c2 > c3) : (c1 < c2 && c2 < c3);
  const std::optional<std::size_t> retracement = nearest_within(retracements, c1, tolerance);
  const std::optional<std::size_t> extension = nearest_within(extensions, c1, tolerance);

  const SignalAction with_trend = swing.up ? SignalAction::Buy : SignalAction::Sell;
  const SignalAction against_trend = swing.up ? SignalAction::Sell : SignalAction::Buy;
  // Signed so that a stop below the entry of a buy reads as subtraction.
  const double toward_trend = swing.up ? 1.0 : -1.0;

  TradeSignal t;
  // Tested first, so a retracement wins even when an extension is within tolerance as well, and
  // momentum plays no part.
  if (retracement) {
    const double level = retracements[*retracement];
    t = trade(with_trend, candles,
              fmt::format("Golden ratio: price {:.5} at {} retracement ({:.5}) in {}", num(c1),
                          kRetracements[*retracement].label, num(level), swing.up ? "uptrend" : "downtrend"));
    // The stop sits 5% of the range beyond the swing's start: for a rise from 100 to 200 that is
    // 95, with the target at 261.8.
    t.stop_loss = swing.up ? low - 0.05 * range : high + 0.05 * range;
    t.take_profit = extensions[kExtension1618];
    t.confidence = kRetracementConfidence[*retracement];
    // A far extension is faded only once momentum has gone. The stop lies a tenth of the range
    // further along the trend and the target is back inside the swing: for the same rise, a sell
    // at 261.8 stops at 271.8 and aims for 138.2.
    t.level = level;
  } else if (extension && *extension >= kExtension1618 && !momentum) {
    const double level = extensions[*extension];
    t = trade(against_trend, candles,
              fmt::format("Golden ext exhaustion: price {:.5} at {} ext ({:.5}), fading overextension", num(c1),
                          kExtensions[*extension].label, num(level)));
    t.stop_loss = level + toward_trend * 0.1 * range;
    t.take_profit = retracements[kRetracement0618];
    t.confidence = kExtensionConfidence[*extension];
    // Near extensions are followed only while the closes still run with the trend. At 227.2 in
    // that rise the stop is 212.2 and the target 261.8.
    t.level = level;
  } else if (extension && *extension <= kExtension1272 && momentum) {
    const double level = extensions[*extension];
    t = trade(with_trend, candles,
              fmt::format("Golden ext continuation: price {:.5} breaking {} ext ({:.5}), targeting 1.618", num(c1),
                          kExtensions[*extension].label, num(level)));
    t.stop_loss = level - toward_trend * 0.15 * range;
    t.take_profit = extensions[kExtension1618];
    t.confidence = kExtensionConfidence[*extension];
    // What gets here is 1.272 without momentum, or 1.618 and 2.618 with it. The 1.000 and 2.000
    // levels are excluded and drop to the last branch, which reports no level.
    t.level = level;
  } else if (extension && *extension != kExtension1000 && *extension != kExtension2000) {
    const double level = extensions[*extension];
    t = trade(SignalAction::Hold, candles,
              fmt::format("Golden ratio: price {:.5} near {} extension ({:.5}), awaiting confirmation", num(c1),
                          kExtensions[*extension].label, num(level)));
    t.confidence = 0.45;
    t.level = level;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Golden ratio: price {:.5} not at any key level (range {:.5})", num(c1), num(range)));
    t.confidence = 0.4;
  }

  // momentum_toward_ext is relative to the trend: true means rising closes in an upswing and
  // falling closes in a downswing.
  return valid(std::move(t), nlohmann::json{{"swing_high", number(high)},
                                            {"swing_low", number(low)},
                                            {"trend", swing.up ? "up" : "down"},
                                            {"retracements", labelled(kRetracements, retracements)},
                                            {"extensions", labelled(kExtensions, extensions)},
                                            {"momentum_toward_ext", momentum}});
}

}  // namespace qz::indicators
