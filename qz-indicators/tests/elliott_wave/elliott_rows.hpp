#pragma once

// Candles and one-line descriptions for the Elliott toolkit tests. F4 is the
// textbook impulse 100, 110, 104, 120, 115, 126 with a pullback to 122,
// walked in steps of 1 (59 one-minute candles).

#include "canonical/fixtures.hpp"

#include "qz_indicators/elliott_wave/records.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline elliott_toolkit_rows {

inline std::vector<core::Candle> f4() { return read_csv("f4.csv", "elliott_wave"); }

// Candle i of the list at 1,700,000,000 + 60 i.
inline std::vector<core::Candle> ohlc(const std::vector<Ohlc>& rows) {
  std::vector<core::Candle> out;
  for (const auto& r : rows) out.push_back(at(out.size(), r));
  return out;
}

inline std::vector<core::Candle> with(std::vector<core::Candle> candles, Ohlc next) {
  candles.push_back(at(candles.size(), next));
  return candles;
}

// Candles that walk through the turning points in steps of 1 from `first`;
// candle 0 closes down onto `first` (or up, with first_up).
inline std::vector<core::Candle> walk(double first, const std::vector<double>& turns, bool first_up = false) {
  std::vector<core::Candle> out{
      at(0, first_up ? Ohlc{first - 1, first, first - 1, first} : Ohlc{first + 1, first + 1, first, first})};
  double c = first;
  for (double target : turns) {
    const double step = target > c ? 1 : -1;
    std::vector<double> steps;
    for (double x = c; x != target; x += step) steps.push_back(step);
    append_steps(out, steps);
    c = target;
  }
  return out;
}

// A count of the six prices at the bars, labelled W0 .. W5.
inline ImpulseValidation impulse(std::array<double, 6> prices, std::array<std::uint64_t, 6> bars,
                                 WaveDirection direction = WaveDirection::Bullish) {
  ImpulseValidation out{.score = 0.5, .direction = direction, .valid = true};
  const bool first_high = direction == WaveDirection::Bearish;
  for (std::size_t k = 0; k < 6; ++k) {
    out.points[k] = WavePivot{prices[k], bars[k], static_cast<ElliottLabel>(k), (k % 2 == 1) != first_high};
  }
  return out;
}

// "Bullish 0,10,16,38,43,54 score 0.31 WA 0 diagonal=false short=false".
inline std::string describe(const std::optional<WaveCount>& count) {
  if (!count) return "none";
  if (!count->impulse) return fmt::format("no impulse {} {}", label_text(count->current_wave), count->completion_pct);
  const ImpulseValidation& v = *count->impulse;
  std::string bars;
  for (const auto& p : v.points) bars += fmt::format("{}{}", bars.empty() ? "" : ",", p.index);
  return fmt::format("{} {} score {} {} {} diagonal={} short={}{}", direction_text(count->trend), bars, v.score,
                     label_text(count->current_wave), count->completion_pct, count->is_diagonal,
                     count->short_term_only, v.valid && v.violations.empty() ? "" : " (not clean)");
}

}  // namespace qz::indicators::testing
