#pragma once

// Candles with chosen times and volumes, and one-line descriptions of trade
// parts, for the tests of the single-timeframe wave analysis.

#include "canonical/fixtures.hpp"

#include "qz_core/num_format.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/time.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline elliott_flow_rows {

// Rounded to 1e-6 so that 2005 - 1.618 x 5 reads 1996.91.
inline std::string r6(double x) { return fmt::format("{}", core::num(std::round(x * 1e6) / 1e6)); }

// "sell 2008 conf 0.62 sl 2010.5 tp 1996.91 level 2008 ladder [2005.5, 1996.91]
// S7 C | <reason>"; absent parts are left out.
inline std::string describe(const core::TradeSignal& t) {
  std::string out = fmt::format("{} {}", core::as_str(t.action), r6(t.price));
  if (t.confidence) out += " conf " + r6(*t.confidence);
  if (t.stop_loss) out += " sl " + r6(*t.stop_loss);
  if (t.take_profit) out += " tp " + r6(*t.take_profit);
  if (t.level) out += " level " + r6(*t.level);
  if (t.tp_ladder) {
    std::string rungs;
    for (double x : *t.tp_ladder) rungs += (rungs.empty() ? "" : ", ") + r6(x);
    out += " ladder [" + rungs + "]";
  }
  if (t.setup) out += " " + *t.setup;
  if (t.tier) out += " " + *t.tier;
  return out + " | " + t.reason;
}

// The trade line of a valid answer, the error of an invalid one.
inline std::string answer_line(const core::Signal& s) {
  if (!s.valid) return "invalid | " + s.error.value_or("-");
  return s.signal ? describe(*s.signal) : "valid without trade";
}

// `count` copies of one bar, a minute apart from 1,700,000,000.
inline std::vector<core::Candle> repeated(std::size_t count, Ohlc bar) {
  std::vector<core::Candle> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(at(i, bar));
  return out;
}

inline core::Candle with_tick_volume(core::Candle c, std::optional<double> v) {
  c.tick_volume = v;
  return c;
}

}  // namespace qz::indicators::testing
