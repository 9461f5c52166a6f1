/*
 * Compares a fast and a slow moving average of the closes and signals when they cross on the
 * newest candle. A parameter selects exponential or simple averages, and both lines are then built
 * the same way by average_of_closes. That function keeps only the last two values and a count, and
 * the count must be checked before the values are used, since a line that is too short has no
 * previous value.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

#include <cmath>

namespace qz::indicators {

namespace {

// The last two values of the average of the closes over `period`, and how
// many it has. The simple one keeps math::sma's running window sum.
struct LastTwo {
  // In the simple average both stay NaN until filled: value needs a count of at least 1, previous
  // at least 2.
  double value, previous;
  std::size_t count;
};

LastTwo average_of_closes(std::span<const Candle> candles, std::size_t period, bool use_ema) {
  if (use_ema) {
    trend::SeededAverage line = trend::ema(period);
    for (const Candle& c : candles) line.push(c.close);
    return {line.value(), line.previous(), line.count()};
  }
  LastTwo out{std::nan(""), std::nan(""), 0};
  // A period of 0 would divide by zero below, and one longer than the history never fills a
  // window. Both return a count of 0.
  if (period == 0 || period > candles.size()) return out;
  const auto nf = static_cast<double>(period);
  double sum = 0.0;
  for (std::size_t i = 0; i < candles.size(); ++i) {
    sum += candles[i].close;
    // Drops the close that has just left the window. For period 3 and closes 1, 2, 3, 4 the sum is
    // 6 at i = 2 and 9 at i = 3, so value ends at 3, previous at 2 and count at 2.
    if (i >= period) sum -= candles[i - period].close;
    if (i + 1 >= period) {
      // The old value must move over before the new one is written.
      out.previous = out.value;
      out.value = sum / nf;
      ++out.count;
    }
  }
  return out;
}

}  // namespace

constexpr ParamTable kMaCrossoverParams{{{"fast_period", 20.0}, {"slow_period", 50.0}, {"use_ema", 1.0}}};

core::ParamMap MaCrossoverStrategy::default_params() const { return defaults_of(kMaCrossoverParams); }

Signal MaCrossoverStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t fast_period = count_param(params, kMaCrossoverParams["fast_period"]);
  const std::size_t slow_period = count_param(params, kMaCrossoverParams["slow_period"]);
  // Not the usual 0.5 switch: anything below 1 selects the simple average.
  const bool use_ema = param(params, kMaCrossoverParams["use_ema"]) >= 1.0;

  // Equal periods are refused as well, since they would give two identical lines.
  if (fast_period >= slow_period) return Signal::invalid("fast_period must be less than slow_period");
  const std::size_t n = candles.size();
  // One candle more than the slow period gives the simple average exactly two values, the fewest
  // that can show a cross: 51 candles for a period of 50.
  const std::size_t minimum = add_counts(slow_period, 1);
  if (n < minimum) return invalid("Moving Average crossover requires at least {} candles, got {}", minimum, n);

  const LastTwo fast = average_of_closes(candles, fast_period, use_ema);
  const LastTwo slow = average_of_closes(candles, slow_period, use_ema);
  const char* label = use_ema ? "EMA" : "SMA";

  if (slow.count < 2) return Signal::invalid("Not enough slow MA data for crossover detection");
  // A fast period of 0 passes the checks above, and with the simple average it is stopped here by
  // its count of 0.
  if (fast.count < 2) return Signal::invalid("Fast MA too short after alignment");
  const double f = fast.value, f_prev = fast.previous;
  const double s = slow.value, s_prev = slow.previous;

  TradeSignal t;
  if (trend::crossed_above(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Golden cross: {} fast ({}) {:.5} crossed above slow ({}) {:.5}", label, fast_period, num(f),
                          slow_period, num(s)));
  } else if (trend::crossed_below(f, s, f_prev, s_prev)) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Death cross: {} fast ({}) {:.5} crossed below slow ({}) {:.5}", label, fast_period, num(f),
                          slow_period, num(s)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("{} fast ({}) is {} slow ({}), no crossover", label, fast_period, trend::side(f, s),
                          slow_period));
  }
  return valid(std::move(t), nlohmann::json{{"fast_ma", number(f)},
                                            {"slow_ma", number(s)},
                                            {"fast_period", fast_period},
                                            {"slow_period", slow_period},
                                            {"ma_type", label}});
}

}  // namespace qz::indicators
