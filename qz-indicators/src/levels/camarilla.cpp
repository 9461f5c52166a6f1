/*
 * Trades the last close against eight levels spread around the previous candle's close in
 * proportion to its range. The nearest level is found first, and only that one is tested for a
 * touch. Its position then picks the trade: the second and third levels are traded back towards
 * the middle, the fourth as a breakout, and everything else is a hold.
 */
#include "qz_indicators/levels.hpp"
#include "qz_indicators/toolkit.hpp"

#include "nearest_level.hpp"
#include "shared_params.hpp"

#include <array>

namespace qz::indicators {

core::ParamMap CamarillaStrategy::default_params() const { return defaults_of(kPreviousCandleLevelParams); }

Signal CamarillaStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const double tolerance = param(params, kPreviousCandleLevelParams["tolerance"]);
  const std::size_t n = candles.size();
  if (n < 2) return invalid("Need at least 2 candles, got {}", n);

  const Candle& prev = candles[n - 2];
  const double c = prev.close;
  const double range = prev.high - prev.low;
  const double k = 1.1 * range;
  // A previous candle with high 112, low 100 and close 106 has k = 13.2, giving h1 107.1, h2
  // 108.2, h3 109.3 and h4 112.6, with l1 to l4 mirrored down to 99.4.
  const double h4 = c + k / 2.0, h3 = c + k / 4.0, h2 = c + k / 6.0, h1 = c + k / 12.0;
  const double l1 = c - k / 12.0, l2 = c - k / 6.0, l3 = c - k / 4.0, l4 = c - k / 2.0;
  const std::array<levels::NamedLevel, 8> all{
      {{"l4", l4}, {"l3", l3}, {"l2", l2}, {"l1", l1}, {"h1", h1}, {"h2", h2}, {"h3", h3}, {"h4", h4}}};
  // Must list the levels in the same order as the array, because nearest_level returns a position
  // that is compared with these names.
  enum : std::size_t { L4, L3, L2, L1, H1, H2, H3, H4 };

  const double close = candles.back().close;
  const std::size_t nearest = levels::nearest_level(all, close);
  const levels::NamedLevel& at = all[nearest];
  // The tolerance is a fraction of the level, not a price distance: 0.001 at 103.8 allows about
  // 0.10.
  const bool touched = levels::touches(close, at.value, tolerance);

  TradeSignal t;
  if (touched && (nearest == L3 || nearest == L2)) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Camarilla: price {:.5} near support {} ({:.5})", num(close), at.name, num(at.value)));
    // The stop sits 5% of the range beyond l4. In the example above that is 99.4 - 0.6 = 98.8,
    // with the target at 109.3.
    t.stop_loss = l4 - 0.05 * range;
    t.take_profit = h3;
    t.confidence = 0.75;
    t.level = at.value;
  } else if (touched && (nearest == H3 || nearest == H2)) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Camarilla: price {:.5} near resistance {} ({:.5})", num(close), at.name, num(at.value)));
    t.stop_loss = h4 + 0.05 * range;
    t.take_profit = l3;
    t.confidence = 0.75;
    t.level = at.value;
  } else if (touched && nearest == L4 && close < l4) {
    // Reached only by a close strictly under l4 yet still within tolerance of it; a close further
    // away holds.
    t = trade(SignalAction::Sell, candles,
              fmt::format("Camarilla breakout: price {:.5} below L4 ({:.5})", num(close), num(l4)));
    // The broken side's inner level becomes the stop and the target lies one full range on: 102.7
    // and 87.4 in the example.
    t.stop_loss = l3;
    t.take_profit = l4 - range;
    t.confidence = 0.7;
    t.level = l4;
  } else if (touched && nearest == H4 && close > h4) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Camarilla breakout: price {:.5} above H4 ({:.5})", num(close), num(h4)));
    t.stop_loss = h3;
    t.take_profit = h4 + range;
    t.confidence = 0.7;
    t.level = h4;
  } else {
    // A touch of l1 or h1 also ends here, as does a touch of l4 or h4 from the inner side.
    t = trade(SignalAction::Hold, candles,
              fmt::format("Camarilla: price {:.5} between levels (nearest: {})", num(close), at.name));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"h4", number(h4)},
                                            {"h3", number(h3)},
                                            {"h2", number(h2)},
                                            {"h1", number(h1)},
                                            {"l1", number(l1)},
                                            {"l2", number(l2)},
                                            {"l3", number(l3)},
                                            {"l4", number(l4)},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
