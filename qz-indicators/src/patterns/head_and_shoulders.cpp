#include "patterns/swing_points.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/patterns.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace qz::indicators {

namespace {

// The runs of three consecutive shoulder swings (highs for the pattern,
// lows for the inverse), oldest first, with the neck swings (the other
// kind) between them. Fed swing by swing in index order; it keeps the last
// three shoulders, each with the first neck swing after it when one comes
// before the next shoulder (a later one can never lie between the two), and
// the first run whose neckline the close has broken.
class ShoulderRuns {
public:
  struct Decision {
    bool found = false;
    double neckline = 0.0, head = 0.0, right_shoulder = 0.0;
  };

  ShoulderRuns(bool inverse, double tolerance, double close)
      : inverse_(inverse), tolerance_(tolerance), close_(close) {}

  // A neck swing at k lies after every shoulder before k, not after a
  // shoulder at k itself: feed it before the shoulder of the same index.
  void neck(std::size_t k, double price) {
    Shoulder& newest = recent_[2];
    if (newest.has_neck) return;
    newest.has_neck = true;
    newest.neck_index = k;
    newest.neck_price = price;
  }

  void shoulder(std::size_t k, double price) {
    ++shoulders_;
    recent_[0] = recent_[1];
    recent_[1] = recent_[2];
    recent_[2] = Shoulder{k, price, false, 0, 0.0};
    if (shoulders_ >= 3 && !decision_.found) try_run();
  }

  std::size_t shoulders() const { return shoulders_; }
  const Decision& decision() const { return decision_; }

private:
  struct Shoulder {
    std::size_t index;
    double price;
    bool has_neck;  // the first neck swing after it, when before the next shoulder
    std::size_t neck_index;
    double neck_price;
  };

  // The first neck swing strictly between two consecutive shoulders.
  static std::optional<double> between(const Shoulder& from, const Shoulder& to) {
    if (from.has_neck && from.neck_index < to.index) return from.neck_price;
    return std::nullopt;
  }

  void try_run() {
    const Shoulder& ls = recent_[0];
    const Shoulder& head = recent_[1];
    const Shoulder& rs = recent_[2];
    // The inverse measures the shoulders against the left one, the pattern
    // against the head. One branch, not one a comparison: with small swing
    // sizes runs come every candle and their shapes are coin tosses.
    const bool shaped = inverse_ ? (head.price < ls.price) & (head.price < rs.price) &
                                       (std::fabs(ls.price - rs.price) / ls.price <= tolerance_)
                                 : (ls.price < head.price) & (head.price > rs.price) &
                                       (std::fabs(ls.price - rs.price) / head.price <= tolerance_);
    if (!shaped) return;
    const auto left = between(ls, head);
    const auto right = between(head, rs);
    if (!left || !right) return;
    const double neckline = (*left + *right) * 0.5;
    if (inverse_ ? close_ > neckline : close_ < neckline) decision_ = Decision{true, neckline, head.price, rs.price};
  }

  bool inverse_;
  double tolerance_;
  double close_;
  // The last three shoulders, oldest first. Before three shoulders came the
  // older entries are placeholders that no run reads, and a neck swing
  // before the first shoulder marks a placeholder only.
  std::array<Shoulder, 3> recent_{};
  std::size_t shoulders_ = 0;
  Decision decision_;
};

}  // namespace

constexpr ParamTable kHeadAndShouldersParams{{{"lookback", 50.0}, {"swing_size", 5.0}, {"tolerance", 0.02}}};

core::ParamMap HeadAndShouldersStrategy::default_params() const { return defaults_of(kHeadAndShouldersParams); }

Signal HeadAndShouldersStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kHeadAndShouldersParams["lookback"]);
  const std::size_t swing_size = count_param(params, kHeadAndShouldersParams["swing_size"]);
  const double tolerance = param(params, kHeadAndShouldersParams["tolerance"]);

  // A lookback of 0 still needs a candle to price the answer.
  const std::size_t minimum = std::max<std::size_t>(lookback, 1);
  const std::size_t n = candles.size();
  if (n < minimum) return invalid("H&S requires at least {} candles, got {}", minimum, n);

  const double close = candles.back().close;
  const auto window = candles.last(lookback);
  ShoulderRuns tops(false, tolerance, close);
  ShoulderRuns bottoms(true, tolerance, close);
  patterns::scan_swing_points(window, swing_size, [&](std::size_t k, bool high, bool low) {
    if (low) tops.neck(k, window[k].low);
    if (high) tops.shoulder(k, window[k].high);
    if (high) bottoms.neck(k, window[k].high);
    if (low) bottoms.shoulder(k, window[k].low);
  });

  // The pattern is tried before its inverse, whichever run comes first.
  if (const auto& d = tops.decision(); d.found) {
    TradeSignal t = trade(SignalAction::Sell, candles,
                          fmt::format("H&S: price {:.5} broke below neckline {:.5} (head {:.5})", num(close),
                                      num(d.neckline), num(d.head)));
    t.confidence = 0.77;
    t.stop_loss = d.right_shoulder;
    t.take_profit = d.neckline - (d.head - d.neckline);
    t.level = d.neckline;
    return valid(std::move(t), std::nullopt);
  }
  if (const auto& d = bottoms.decision(); d.found) {
    TradeSignal t = trade(SignalAction::Buy, candles,
                          fmt::format("Inverse H&S: price {:.5} broke above neckline {:.5}", num(close),
                                      num(d.neckline)));
    t.confidence = 0.77;
    t.stop_loss = d.right_shoulder;
    t.take_profit = d.neckline + (d.neckline - d.head);
    t.level = d.neckline;
    return valid(std::move(t), std::nullopt);
  }
  TradeSignal t = trade(SignalAction::Hold, candles,
                        fmt::format("No H&S pattern detected (swings: {} highs, {} lows)", tops.shoulders(),
                                    bottoms.shoulders()));
  t.confidence = 0.4;
  return valid(std::move(t), std::nullopt);
}

}  // namespace qz::indicators
