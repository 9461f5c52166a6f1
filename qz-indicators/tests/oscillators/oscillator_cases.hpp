#pragma once

// Shared by the oscillator tests: doji candles and a one-line description
// of a result, so that a table of rows reads like the rules it checks.

#include "qz_indicators/toolkit.hpp"

#include "qz_core/time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline oscillator_rows {

// Candles with open = high = low = close and no volume, one minute apart.
inline std::vector<core::Candle> doji(const std::vector<double>& closes) {
  std::vector<core::Candle> out;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const double c = closes[i];
    out.push_back(core::Candle{core::from_unix(1'741'093'200 + 60 * static_cast<std::int64_t>(i)), c, c, c, c,
                               std::nullopt, std::nullopt});
  }
  return out;
}

// A sine wave around 100, amplitude 10, 0.3 radians a bar: crossings of
// every kind at known lengths (checked against an independent computation).
inline std::vector<double> wave(std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(100.0 + 10.0 * std::sin(static_cast<double>(i) * 0.3));
  return out;
}

// "action conf=<conf or -> level=<level or -> | reason", or "invalid: <error>".
inline std::string describe(const core::Signal& s) {
  if (!s.valid) return "invalid: " + s.error.value_or("?") + (s.signal || s.metadata ? " (with extras)" : "");
  const core::TradeSignal& tr = *s.signal;
  std::string out{core::as_str(tr.action)};
  out += tr.confidence ? fmt::format(" conf={}", num(*tr.confidence)) : " conf=-";
  out += tr.level ? fmt::format(" level={:.4}", num(*tr.level)) : " level=-";
  if (tr.stop_loss || tr.take_profit) out += " (with stop loss or take profit)";
  out += " | " + tr.reason;
  return out;
}

struct Case {
  const char* name;
  std::vector<core::Candle> candles;
  core::ParamMap params;
  std::string expected;
};

// Every row through the strategy; a valid result is priced at the newest close.
inline void expect_cases(const core::Strategy& strategy, const std::vector<Case>& rows) {
  for (const auto& row : rows) {
    const core::Signal s = strategy.analyze(row.candles, row.params);
    EXPECT_EQ(describe(s), row.expected) << strategy.name() << ": " << row.name;
    if (s.valid) {
      EXPECT_EQ(s.signal->price, row.candles.back().close) << row.name;
      EXPECT_TRUE(s.metadata && s.metadata->is_object()) << row.name;
    }
  }
}

inline std::string metadata_of(const core::Strategy& strategy, const std::vector<core::Candle>& candles,
                               const core::ParamMap& params) {
  const core::Signal s = strategy.analyze(candles, params);
  return s.metadata ? s.metadata->dump() : "no metadata: " + describe(s);
}

}  // namespace qz::indicators::testing
