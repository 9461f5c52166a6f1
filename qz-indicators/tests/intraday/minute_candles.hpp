#pragma once

// One-minute candle lists for the intraday strategies: a flat run ending at a
// given UTC time, with single minutes set by their clock time. A namespace of
// their own: the canonical fixtures have a describe() of another shape, and
// both are linked into one test program.

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/strategy.hpp"
#include "qz_core/time.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qz::indicators::testing::minutes {

// 2025-03-04 00:00 UTC.
inline constexpr std::int64_t kDay = 1'741'046'400;

inline std::int64_t at(int hour, int minute) { return kDay + hour * 3600 + minute * 60; }

// n candles one minute apart, the last at `last`, O=H=L=C=price.
inline std::vector<core::Candle> flat_minutes(std::size_t n, std::int64_t last, double price) {
  std::vector<core::Candle> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto t = last - 60 * static_cast<std::int64_t>(n - 1 - i);
    out.push_back(core::Candle{core::from_unix(t), price, price, price, price, std::nullopt, std::nullopt});
  }
  return out;
}

// The candle stamped hour:minute on kDay (it must be in the list).
inline core::Candle& minute(std::vector<core::Candle>& candles, int hour, int minute) {
  const auto last = core::to_unix(candles.back().time);
  return candles[candles.size() - 1 - static_cast<std::size_t>((last - at(hour, minute)) / 60)];
}

inline void set(std::vector<core::Candle>& candles, int hour, int min, double o, double h, double l, double c) {
  core::Candle& k = minute(candles, hour, min);
  k.open = o;
  k.high = h;
  k.low = l;
  k.close = c;
}

inline void set_flat(std::vector<core::Candle>& candles, int hour, int min, double price) {
  set(candles, hour, min, price, price, price, price);
}

inline void shift(std::vector<core::Candle>& candles, std::int64_t seconds) {
  for (auto& c : candles) c.time += std::chrono::seconds(seconds);
}

// What the registry does: the caller's values over the strategy's defaults.
inline core::Signal through_defaults(const core::Strategy& strategy, const std::vector<core::Candle>& candles,
                                     const core::ParamMap& overrides) {
  core::ParamMap params = strategy.default_params();
  for (const auto& [k, v] : overrides) params[k] = v;
  return strategy.analyze(candles, params);
}

// One line per result: action, price, stops, confidence, labels, reason and
// whether metadata came along.
inline std::string describe(const core::Signal& s) {
  if (!s.valid) return "invalid: " + s.error.value_or("?") + (s.signal || s.metadata ? " (with extras)" : "");
  const core::TradeSignal& tr = *s.signal;
  const auto opt = [](const std::optional<double>& v) { return v ? fmt::format("{:.4f}", *v) : std::string("-"); };
  return fmt::format("{} {} sl={} tp={} conf={} {}/{} | {}{}", core::as_str(tr.action), tr.price, opt(tr.stop_loss),
                     opt(tr.take_profit), opt(tr.confidence), tr.setup.value_or("-"), tr.tier.value_or("-"),
                     tr.reason, s.metadata ? " +meta" : "");
}

}  // namespace qz::indicators::testing::minutes
