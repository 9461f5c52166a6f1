/*
 * Spreads the volume of the last `lookback` candles over equal price bins and trades a close that
 * has left the busiest price area. The window's extremes fix the bin width, each candle puts its
 * whole volume into one bin, and the fullest bin is then widened to neighbours until it holds the
 * wanted share of the total. Outside that area the signal aims back at the middle of the fullest
 * bin; inside it the signal is a hold.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/volume.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz::indicators {

namespace {
constexpr std::size_t kMaxBins = 1'000'000;
}  // namespace

constexpr ParamTable kVolumeProfileParams{{{"lookback", 50.0}, {"num_bins", 20.0}, {"value_area_pct", 0.7}}};

core::ParamMap VolumeProfileStrategy::default_params() const { return defaults_of(kVolumeProfileParams); }

Signal VolumeProfileStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kVolumeProfileParams["lookback"]);
  const std::size_t bin_count = count_param(params, kVolumeProfileParams["num_bins"]);
  const double value_area_pct = param(params, kVolumeProfileParams["value_area_pct"]);

  const std::size_t n = candles.size();
  if (n < lookback) return invalid("Volume Profile requires at least {} candles, got {}", lookback, n);

  const auto window = candles.last(lookback);
  // Starting from opposite infinities lets the first ordinary candle set both ends; an empty
  // window leaves the range at minus infinity, which the check below refuses.
  double range_high = -std::numeric_limits<double>::infinity(), range_low = std::numeric_limits<double>::infinity();
  for (const Candle& c : window) {
    range_high = std::max(range_high, c.high);
    range_low = std::min(range_low, c.low);
  }
  // The negated comparison also refuses a NaN range. Past this point the window holds a candle and
  // the bin width is not computed from a zero range.
  if (lookback == 0 || !(range_high - range_low >= kEps)) {
    return Signal::invalid("Price range too small for volume profile");
  }
  if (bin_count == 0) return Signal::invalid("num_bins must be > 0");
  // One entry per bin: a bot parameter in the billions would exhaust memory.
  if (bin_count > kMaxBins) return Signal::invalid("num_bins must be <= 1000000");

  const double width = (range_high - range_low) / static_cast<double>(bin_count);
  std::vector<double> bins(bin_count, 0.0);
  double total = 0.0;
  for (const Candle& c : window) {
    // With a range from 100 to 110 and 20 bins the width is 0.5, so a typical price of 103.2 gives
    // 6.4 and lands in bin 6. A price of exactly 110 gives 20 and is held to bin 19.
    const double tp = (c.high + c.low + c.close) / 3.0;
    // A close outside its own bar can put the typical price outside the
    // range: below it (or NaN) counts in the first bin, above it in the last.
    const std::size_t bin = std::min(to_count(std::floor((tp - range_low) / width)), bin_count - 1);
    const double v = candle_volume(c);
    bins[bin] += v;
    total += v;
  }

  std::size_t poc = 0;
  double poc_volume = 0.0;
  for (std::size_t i = 0; i < bin_count; ++i) {
    // Strictly greater, so the lowest of equally full bins wins, and a window without volume keeps
    // bin 0.
    if (bins[i] > poc_volume) {
      poc = i;
      poc_volume = bins[i];
    }
  }

  std::size_t lo = poc, hi = poc;
  double acc = bins[poc];
  // Bins 2, 5, 3, 1 with a share of 0.7 need 7.7 of 11: start at the 5, take the 3 above rather
  // than the 2 below, and stop at 8. The break ends the loop when both ends are reached, as a
  // share above 1 would otherwise run on.
  while (acc < value_area_pct * total) {
    const bool below = lo > 0, above = hi + 1 < bin_count;
    if (!below && !above) break;
    // `below` is tested before bins[lo - 1] is read, which keeps lo from wrapping at 0. Equal
    // neighbours extend the area downwards.
    if (above && (!below || bins[hi + 1] > bins[lo - 1])) {
      acc += bins[++hi];
    } else {
      acc += bins[--lo];
    }
  }

  // The middle of the fullest bin, whereas the area runs from the lower edge of bin lo to the
  // upper edge of bin hi. From 100 with width 0.5, bin 6 gives 103.25, and bins 5 to 7 give 102.5
  // to 104.
  const double poc_price = range_low + width * (static_cast<double>(poc) + 0.5);
  const double va_low = range_low + width * static_cast<double>(lo);
  const double va_high = range_low + width * (static_cast<double>(hi) + 1.0);
  const double c = candles.back().close;

  TradeSignal t;
  // A close exactly on either edge still counts as inside and holds.
  if (va_low > c) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Volume Profile: price {:.5} below Value Area Low {:.5}", num(c), num(va_low)));
    t.take_profit = poc_price;
    t.level = poc_price;
    t.confidence = 0.7;
  } else if (va_high < c) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Volume Profile: price {:.5} above Value Area High {:.5}", num(c), num(va_high)));
    t.take_profit = poc_price;
    t.level = poc_price;
    t.confidence = 0.7;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Volume Profile: price {:.5} in value area [VA Low {:.5}, VA High {:.5}]", num(c), num(va_low),
                          num(va_high)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"poc", number(poc_price)},
                                            {"va_high", number(va_high)},
                                            {"va_low", number(va_low)},
                                            {"range_high", number(range_high)},
                                            {"range_low", number(range_low)},
                                            {"price", number(c)}});
}

}  // namespace qz::indicators
