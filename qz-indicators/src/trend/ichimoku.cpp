/*
 * Takes the midpoint of the highest high and lowest low over three counts of newest candles and
 * compares the last close with the cloud built from them. The analysis reads the three periods,
 * rejects a history shorter than the longest, and only then calls midpoint, which relies on that
 * check. A close above the cloud with tenkan above kijun buys, the opposite sells, and a mixed
 * picture holds and names where the price stands.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz::indicators {

namespace {

// Midpoint of the highest high and lowest low of the last w candles, NaN
// prices skipped; NaN for an empty window.
double midpoint(std::span<const Candle> candles, std::size_t w) {
  if (w == 0) return std::nan("");
  // Starting from the infinities lets the first real price win. fmax and fmin return the other
  // operand when one is NaN, which is how such prices drop out; if no price is real, -inf + inf
  // makes the result NaN.
  double hh = -std::numeric_limits<double>::infinity();
  double ll = std::numeric_limits<double>::infinity();
  // last(w) is undefined for a w above the span's size, so callers must check the length first.
  for (const Candle& c : candles.last(w)) {
    hh = std::fmax(hh, c.high);
    ll = std::fmin(ll, c.low);
  }
  return (hh + ll) * 0.5;
}

}  // namespace

constexpr ParamTable kIchimokuParams{{{"tenkan_period", 9.0}, {"kijun_period", 26.0}, {"senkou_b_period", 52.0}}};

core::ParamMap IchimokuStrategy::default_params() const { return defaults_of(kIchimokuParams); }

Signal IchimokuStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t tenkan_period = count_param(params, kIchimokuParams["tenkan_period"]);
  const std::size_t kijun_period = count_param(params, kIchimokuParams["kijun_period"]);
  const std::size_t senkou_b_period = count_param(params, kIchimokuParams["senkou_b_period"]);
  const std::size_t n = candles.size();
  // Every window must fit, not only the longest by default.
  const std::size_t minimum = std::max({tenkan_period, kijun_period, senkou_b_period});
  if (n < minimum) return invalid("Ichimoku requires at least {} candles, got {}", minimum, n);
  // An empty span gets this far only when all three periods are 0. The return protects
  // candles.back() below.
  if (n == 0) return Signal::invalid("No candles to analyze");

  // The spans are read on the newest candles, not shifted forward.
  const double tenkan = midpoint(candles, tenkan_period);
  const double kijun = midpoint(candles, kijun_period);
  // With tenkan 104 and kijun 100 this is 102; if senkou_b is 98, the cloud runs from 98 to 102
  // and a close of 103 buys.
  const double senkou_a = (tenkan + kijun) * 0.5;
  const double senkou_b = midpoint(candles, senkou_b_period);
  // When one span is NaN, as senkou_b is for a period of 0, fmax and fmin both return the other,
  // and the cloud shrinks to a single line.
  const double cloud_top = std::fmax(senkou_a, senkou_b);
  const double cloud_bottom = std::fmin(senkou_a, senkou_b);
  const double close = candles.back().close;

  TradeSignal t;
  if (close > cloud_top && tenkan > kijun) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Price {:.5} above cloud ({:.5}-{:.5}) and Tenkan {:.5} > Kijun {:.5}", num(close),
                          num(cloud_bottom), num(cloud_top), num(tenkan), num(kijun)));
  } else if (close < cloud_bottom && !(tenkan > kijun)) {
    // The negated test lets equal lines count towards Sell, while Buy needs tenkan strictly above
    // kijun.
    t = trade(SignalAction::Sell, candles,
              fmt::format("Price {:.5} below cloud ({:.5}-{:.5}) and Tenkan {:.5} < Kijun {:.5}", num(close),
                          num(cloud_bottom), num(cloud_top), num(tenkan), num(kijun)));
  } else {
    // A close exactly on an edge counts as inside, as both comparisons are strict.
    const char* position = close > cloud_top ? "above cloud" : close < cloud_bottom ? "below cloud" : "inside cloud";
    t = trade(SignalAction::Hold, candles,
              fmt::format("Ichimoku mixed: price {} ({:.5}), Tenkan {:.5}, Kijun {:.5}", position, num(close),
                          num(tenkan), num(kijun)));
  }
  return valid(std::move(t), nlohmann::json{{"tenkan", number(tenkan)},
                                            {"kijun", number(kijun)},
                                            {"senkou_a", number(senkou_a)},
                                            {"senkou_b", number(senkou_b)},
                                            {"cloud_top", number(cloud_top)},
                                            {"cloud_bottom", number(cloud_bottom)},
                                            {"chikou", number(close)},
                                            {"tenkan_period", tenkan_period},
                                            {"kijun_period", kijun_period},
                                            {"senkou_b_period", senkou_b_period}});
}

}  // namespace qz::indicators
