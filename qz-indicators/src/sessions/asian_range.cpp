/*
 * Fades the edges of a recent price range: it buys when the newest close is near or below the low
 * and sells when it is near or above the high. The range is a block of range_bars candles counted
 * back from the end of the list, not picked by clock time. Whichever branch is taken, the range
 * figures go into the metadata.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/sessions.hpp"
#include "qz_indicators/toolkit.hpp"

#include "sessions/session_range.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kAsianRangeParams{{{"range_bars", 14.0}, {"tolerance", 0.0003}}};

core::ParamMap AsianRangeStrategy::default_params() const { return defaults_of(kAsianRangeParams); }

Signal AsianRangeStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t range_bars = count_param(params, kAsianRangeParams["range_bars"]);
  const double tolerance = param(params, kAsianRangeParams["tolerance"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(range_bars, 3);
  if (n < minimum) return invalid("Asian Range requires at least {} candles, got {}", minimum, n);
  if (range_bars == 0) return Signal::invalid("Asian Range range_bars must be at least 1");

  // The two newest candles are the ones being judged, not part of the range.
  const CandleRange range = candle_range(candles.subspan(n - 2 - range_bars, range_bars));
  const double h = range.high, l = range.low;
  const double r = h - l;
  const double mid = (h + l) * 0.5;
  const double p = candles[n - 1].close;

  // A zero edge cannot be measured relatively; only a close beyond it counts.
  const bool near_low = p < l || (l != 0.0 && std::fabs(p - l) / l <= tolerance);
  // With a high of 1.1040 and a tolerance of 0.0003, a close of 1.1037 is near enough (a relative
  // gap of about 0.00027), but 1.1030 is not.
  const bool near_high = p > h || (h != 0.0 && std::fabs(p - h) / h <= tolerance);

  TradeSignal t;
  // In a narrow range both flags can be true, and then the Buy wins because it is tested first.
  if (near_low) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Asian range: price {:.5} at/below range low {:.5}", num(p), num(l)));
    // For a range of 1.1000 to 1.1040 the stop is 1.0988, 30% of the width below the low, and the
    // target is the middle, 1.1020.
    t.stop_loss = l - 0.3 * r;
    t.take_profit = mid;
    t.confidence = 0.7;
    t.level = l;
  } else if (near_high) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Asian range: price {:.5} at/above range high {:.5}", num(p), num(h)));
    t.stop_loss = h + 0.3 * r;
    t.take_profit = mid;
    t.confidence = 0.7;
    t.level = h;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Asian range: price {:.5} within [{:.5}, {:.5}]", num(p), num(l), num(h)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"range_high", number(h)},
                                            {"range_low", number(l)},
                                            {"range", number(r)},
                                            {"mid", number(mid)},
                                            {"price", number(p)}});
}

}  // namespace qz::indicators
