#include "qz_indicators/param_table.hpp"
#include "qz_indicators/patterns.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qz::indicators {

namespace {

struct Extreme {
  std::size_t index;
  double price;
};

// The count of extremes found and the indices of the newest two: all the
// test reads, so a long list costs no memory. Kept with masks, not
// branches: on market data whether a bar is an extreme is a coin toss that
// no branch predictor learns.
struct Extremes {
  std::size_t count = 0;
  std::size_t previous = 0, newest = 0;

  void offer(std::size_t i, bool extreme) {
    const std::size_t keep = static_cast<std::size_t>(extreme) - 1;  // all ones when not an extreme
    count += extreme;
    previous = (previous & keep) | (newest & ~keep);
    newest = (newest & keep) | (i & ~keep);
  }
};

// What differs between the double top and the double bottom; the rest of
// the test is the same with the roles of highs and lows exchanged.
struct Side {
  bool top;
  SignalAction action;
  const char* reason;  // the two extremes and the neckline
  const char* pattern;
  const char* first_key;
  const char* second_key;
  double stop_factor;  // the bottom's stop sits 1 % below, the top's 0.5 % above
};

constexpr Side kTop{.top = true,
                    .action = SignalAction::Sell,
                    .reason = "Double top confirmed: peaks {:.5}/{:.5}, neckline {:.5} broken",
                    .pattern = "double_top",
                    .first_key = "peak1",
                    .second_key = "peak2",
                    .stop_factor = 1.005};
constexpr Side kBottom{.top = false,
                       .action = SignalAction::Buy,
                       .reason = "Double bottom confirmed: troughs {:.5}/{:.5}, neckline {:.5} broken",
                       .pattern = "double_bottom",
                       .first_key = "trough1",
                       .second_key = "trough2",
                       .stop_factor = 0.99};

// The newest two extremes of one side, when they match and the close has
// broken the neckline between them.
std::optional<Signal> confirm(const Side& side, const Extremes& extremes, std::span<const Candle> candles,
                              double tolerance, double breakout_tolerance, double min_risk_reward) {
  if (extremes.count < 2) return std::nullopt;
  const auto extreme = [&](std::size_t i) { return Extreme{i, side.top ? candles[i].high : candles[i].low}; };
  const Extreme first = extreme(extremes.previous);
  const Extreme second = extreme(extremes.newest);
  const double avg = (first.price + second.price) * 0.5;
  if (!(1.0 - std::fabs(first.price - second.price) / avg >= 1.0 - tolerance)) return std::nullopt;

  // Lowest low (highest high) of the candles from the first extreme to the second.
  double neckline = side.top ? candles[first.index].low : candles[first.index].high;
  for (std::size_t i = first.index + 1; i <= second.index; ++i)
    neckline = side.top ? std::min(neckline, candles[i].low) : std::max(neckline, candles[i].high);
  const double target = neckline - (avg - neckline);
  const double stop = avg * side.stop_factor;
  const double close = candles.back().close;
  // Reward to the target over risk to the stop; 0 when the close sits on the stop.
  const double rr = std::fabs(stop - close) > kEps ? std::fabs((close - target) / (stop - close)) : 0.0;
  const bool broken = side.top ? close < (1.0 - breakout_tolerance) * neckline
                               : close > (1.0 + breakout_tolerance) * neckline;
  if (!broken || !(rr >= min_risk_reward)) return std::nullopt;

  TradeSignal t = trade(side.action, candles,
                        fmt::format(fmt::runtime(side.reason), num(first.price), num(second.price), num(neckline)));
  t.confidence = 0.8;
  t.stop_loss = stop;
  t.take_profit = target;
  return valid(std::move(t), nlohmann::json{{"pattern", side.pattern},
                                            {side.first_key, number(first.price)},
                                            {side.second_key, number(second.price)},
                                            {"neckline", number(neckline)},
                                            {"target", number(target)},
                                            {"stop_loss", number(stop)},
                                            {"risk_reward", number(rr)},
                                            {"price", number(close)}});
}

}  // namespace

constexpr ParamTable kDoubleTopBottomParams{{{"tolerance", 0.01}, {"breakout_tolerance", 0.001}, {"min_risk_reward", 0.0}}};

core::ParamMap DoubleTopBottomStrategy::default_params() const { return defaults_of(kDoubleTopBottomParams); }

Signal DoubleTopBottomStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const double tolerance = param(params, kDoubleTopBottomParams["tolerance"]);
  const double breakout_tolerance = param(params, kDoubleTopBottomParams["breakout_tolerance"]);
  const double min_risk_reward = param(params, kDoubleTopBottomParams["min_risk_reward"]);

  const std::size_t n = candles.size();
  if (n < 5) return invalid("Need at least 5 candles, got {}", n);

  // Strict three-bar extremes over the whole list, oldest first.
  Extremes peaks, troughs;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const Candle& c = candles[i];
    const Candle& before = candles[i - 1];
    const Candle& after = candles[i + 1];
    // Both comparisons always run (& on plain bools): on long lists a
    // short-circuit branch mispredicts at nearly every candle.
    const bool above_before = c.high > before.high, above_after = c.high > after.high;
    const bool below_before = c.low < before.low, below_after = c.low < after.low;
    peaks.offer(i, above_before & above_after);
    troughs.offer(i, below_before & below_after);
  }
  // The double top is tried first.
  if (auto top = confirm(kTop, peaks, candles, tolerance, breakout_tolerance, min_risk_reward)) return *top;
  if (auto bottom = confirm(kBottom, troughs, candles, tolerance, breakout_tolerance, min_risk_reward)) return *bottom;

  TradeSignal t = trade(SignalAction::Hold, candles, "No confirmed double top/bottom pattern detected");
  t.confidence = 0.5;
  return valid(std::move(t), nlohmann::json{{"pattern", "none"},
                                            {"peaks_found", peaks.count},
                                            {"troughs_found", troughs.count},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
