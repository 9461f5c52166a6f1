#pragma once

// Candle shapes and a one-line description of a result, for the trend
// strategy tests.

#include "qz_core/time.hpp"
#include "qz_indicators/toolkit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline trend_rows {

struct Ohlc {
  double open, high, low, close;
};

inline std::vector<core::Candle> bars(const std::vector<Ohlc>& rows) {
  std::vector<core::Candle> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Ohlc& r = rows[i];
    out.push_back(core::Candle{core::from_unix(1'741'093'200 + 60 * static_cast<std::int64_t>(i)), r.open, r.high,
                               r.low, r.close, std::nullopt, std::nullopt});
  }
  return out;
}

// R(n): candle i opens at 100 + i, spans 99 + i to 101 + i and closes at 100.5 + i.
inline std::vector<Ohlc> ramp_rows(std::size_t n) {
  std::vector<Ohlc> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<double>(i);
    out.push_back({100 + x, 101 + x, 99 + x, 100.5 + x});
  }
  return out;
}
inline std::vector<core::Candle> ramp(std::size_t n) { return bars(ramp_rows(n)); }

// The same bars reflected through 150: rises become falls, highs lows.
inline std::vector<Ohlc> mirrored(std::vector<Ohlc> rows) {
  for (Ohlc& r : rows) r = {300 - r.open, 300 - r.low, 300 - r.high, 300 - r.close};
  return rows;
}

// Candles with open = high = low = close.
inline std::vector<core::Candle> doji(const std::vector<double>& prices) {
  std::vector<Ohlc> rows;
  for (double p : prices) rows.push_back({p, p, p, p});
  return bars(rows);
}

// Action, confidence, stop loss, take profit, level (five decimals) and
// reason on one line.
inline std::string describe(const core::Signal& s) {
  if (!s.valid) return "invalid: " + s.error.value_or("?") + (s.signal || s.metadata ? " (with extras)" : "");
  const core::TradeSignal& t = *s.signal;
  const auto opt = [](const std::optional<double>& v) { return v ? fmt::format("{:.5}", core::num(*v)) : "-"; };
  const std::string confidence = t.confidence ? fmt::format("{}", core::num(*t.confidence)) : "-";
  return fmt::format("{} conf={} sl={} tp={} level={} | {}", core::as_str(t.action), confidence,
                     opt(t.stop_loss), opt(t.take_profit), opt(t.level), t.reason);
}

// One row of a strategy's outcome table: its candles, its parameters and the
// expected describe() line.
struct Case {
  const char* name;
  std::vector<core::Candle> candles;
  core::ParamMap params;
  const char* expected;
};

inline void expect_cases(const core::Strategy& strategy, std::span<const Case> rows) {
  for (const Case& row : rows) {
    EXPECT_EQ(describe(strategy.analyze(row.candles, row.params)), row.expected) << strategy.name() << ": " << row.name;
  }
}

}  // namespace qz::indicators::testing
