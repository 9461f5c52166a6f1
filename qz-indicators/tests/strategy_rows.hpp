#pragma once

// Helpers for strategy tests written as tables: bars given by their prices
// and one line that shows everything a result carries.

#include "qz_core/candle.hpp"
#include "qz_core/time.hpp"
#include "qz_indicators/toolkit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline strategy_rows {

struct Ohlc {
  double open, high, low, close;
  std::optional<double> tick_volume{};
};

// One-minute bars from 2025-03-04 13:00 UTC.
inline std::vector<core::Candle> bars(const std::vector<Ohlc>& prices) {
  std::vector<core::Candle> out;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    const Ohlc& p = prices[i];
    out.push_back(core::Candle{core::from_unix(1'741'093'200 + 60 * static_cast<std::int64_t>(i)), p.open, p.high, p.low,
                               p.close, p.tick_volume, std::nullopt});
  }
  return out;
}

// Bars whose open, high, low and close are all the given price, no volume.
inline std::vector<core::Candle> doji(const std::vector<double>& prices) {
  std::vector<Ohlc> out;
  for (double p : prices) out.push_back({p, p, p, p});
  return bars(out);
}

inline std::vector<Ohlc> repeat(std::size_t n, Ohlc bar) { return std::vector<Ohlc>(n, bar); }

inline std::vector<Ohlc> operator+(std::vector<Ohlc> a, const std::vector<Ohlc>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "action conf=… level=… sl=… tp=… | reason" or "invalid: message"; absent
// optionals show as "-", numbers with five decimals.
inline std::string describe(const Signal& s) {
  if (!s.valid) return "invalid: " + s.error.value_or("?") + (s.signal || s.metadata ? " (with extras)" : "");
  const TradeSignal& t = *s.signal;
  const auto opt = [](const std::optional<double>& v) { return v ? fmt::format("{:.5}", core::num(*v)) : "-"; };
  return fmt::format("{} conf={} level={} sl={} tp={} | {}", core::as_str(t.action), opt(t.confidence), opt(t.level),
                     opt(t.stop_loss), opt(t.take_profit), t.reason);
}

// Each row's result must begin with its expected line: a row names its
// input through `candles_of(row)` and carries `name`, `params` and `expected`.
template <class Rows, class CandlesOf>
void expect_rows(const core::Strategy& strategy, const Rows& rows, CandlesOf candles_of) {
  for (const auto& row : rows) {
    const std::string text = describe(strategy.analyze(candles_of(row), row.params));
    const std::string expected = row.expected;
    EXPECT_EQ(text.substr(0, expected.size()), expected) << row.name << "\ncomputed: " << text;
  }
}

// Every fallback equals its default: an empty map answers as the defaults do.
inline void expect_fallbacks_are_defaults(const core::Strategy& strategy, const std::vector<core::Candle>& candles) {
  const Signal with_defaults = strategy.analyze(candles, strategy.default_params());
  EXPECT_TRUE(with_defaults.valid) << strategy.name() << ": " << describe(with_defaults);
  EXPECT_EQ(strategy.analyze(candles, {}), with_defaults) << strategy.name();
}

}  // namespace qz::indicators::testing
