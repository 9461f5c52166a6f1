#include "patterns/swing_points.hpp"
#include "qz_indicators/patterns.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qz::indicators {

namespace {

using patterns::SwingPoint;

// The first swing point whose index lies strictly between `after` and
// `before`. Runs advance oldest first, so each search starts where the
// previous one stopped: one pass over the points for all runs together.
class FirstBetween {
public:
  explicit FirstBetween(const std::vector<SwingPoint>& points) : points_(points) {}

  std::optional<double> find(std::size_t after, std::size_t before) {
    while (next_ < points_.size() && points_[next_].index <= after) ++next_;
    if (next_ < points_.size() && points_[next_].index < before) return points_[next_].price;
    return std::nullopt;
  }

private:
  const std::vector<SwingPoint>& points_;
  std::size_t next_ = 0;
};

}  // namespace

core::ParamMap HeadAndShouldersStrategy::default_params() const {
  return {{"lookback", 50.0}, {"swing_size", 5.0}, {"tolerance", 0.02}};
}

Signal HeadAndShouldersStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, "lookback", 50.0);
  const std::size_t swing_size = count_param(params, "swing_size", 5.0);
  const double tolerance = param(params, "tolerance", 0.02);

  // A lookback of 0 still needs a candle to price the answer.
  const std::size_t minimum = std::max<std::size_t>(lookback, 1);
  const std::size_t n = candles.size();
  if (n < minimum) return invalid("H&S requires at least {} candles, got {}", minimum, n);

  const patterns::SwingPoints swings = patterns::window_swing_points(candles.last(lookback), swing_size);
  const auto& highs = swings.highs;
  const auto& lows = swings.lows;
  const double close = candles.back().close;

  if (!lows.empty()) {
    FirstBetween left(lows), right(lows);
    for (std::size_t i = 0; i + 2 < highs.size(); ++i) {
      const SwingPoint& ls = highs[i];
      const SwingPoint& head = highs[i + 1];
      const SwingPoint& rs = highs[i + 2];
      if (!(ls.price < head.price && head.price > rs.price && std::fabs(ls.price - rs.price) / head.price <= tolerance))
        continue;
      const auto low_left = left.find(ls.index, head.index);
      const auto low_right = right.find(head.index, rs.index);
      if (!low_left || !low_right) continue;
      const double neckline = (*low_left + *low_right) * 0.5;
      if (close < neckline) {
        TradeSignal t = trade(SignalAction::Sell, candles,
                              fmt::format("H&S: price {:.5} broke below neckline {:.5} (head {:.5})", num(close),
                                          num(neckline), num(head.price)));
        t.confidence = 0.77;
        t.stop_loss = rs.price;
        t.take_profit = neckline - (head.price - neckline);
        t.level = neckline;
        return valid(std::move(t), std::nullopt);
      }
    }
  }

  if (!highs.empty()) {
    FirstBetween left(highs), right(highs);
    for (std::size_t i = 0; i + 2 < lows.size(); ++i) {
      const SwingPoint& ls = lows[i];
      const SwingPoint& head = lows[i + 1];
      const SwingPoint& rs = lows[i + 2];
      // Measured against the left shoulder here, against the head above.
      if (!(head.price < ls.price && head.price < rs.price && std::fabs(ls.price - rs.price) / ls.price <= tolerance))
        continue;
      const auto high_left = left.find(ls.index, head.index);
      const auto high_right = right.find(head.index, rs.index);
      if (!high_left || !high_right) continue;
      const double neckline = (*high_left + *high_right) * 0.5;
      if (close > neckline) {
        TradeSignal t = trade(SignalAction::Buy, candles,
                              fmt::format("Inverse H&S: price {:.5} broke above neckline {:.5}", num(close),
                                          num(neckline)));
        t.confidence = 0.77;
        t.stop_loss = rs.price;
        t.take_profit = neckline + (neckline - head.price);
        t.level = neckline;
        return valid(std::move(t), std::nullopt);
      }
    }
  }

  TradeSignal t = trade(SignalAction::Hold, candles,
                        fmt::format("No H&S pattern detected (swings: {} highs, {} lows)", highs.size(), lows.size()));
  t.confidence = 0.4;
  return valid(std::move(t), std::nullopt);
}

}  // namespace qz::indicators
