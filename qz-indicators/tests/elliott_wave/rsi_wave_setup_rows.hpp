#pragma once

// A small owning fixture for the RSI-wave setups (candles, pivots, RSI by
// bar, ATR) and the checks of their answers: a trade to 1e-9, a skip hold
// exactly.

#include "elliott_wave/elliott_rows.hpp"

#include "qz_indicators/elliott_wave/rsi_wave_setups.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline rsi_wave_setup_rows {

struct SetupFixture {
  std::vector<core::Candle> candles;
  std::vector<ZigzagPivot> pivots;
  std::map<std::size_t, double> rsi_by_bar;
  double atr = 3.0;
  double fib_buffer_atr_k = 0.3;
  double fib_buffer_static_pct = 0.0012;
  bool rsi_on = true;
  bool require_candle_confirmation = true;
  std::vector<std::optional<double>> rsi_storage{};
  std::vector<std::optional<DeltaPoint>> delta_storage{};

  // The spans point into this fixture: keep it alive while they are used.
  RsiWaveInputs inputs() {
    rsi_storage.assign(candles.size(), std::nullopt);
    for (const auto& [bar, value] : rsi_by_bar) {
      if (bar < rsi_storage.size()) rsi_storage[bar] = value;
    }
    RsiWaveInputs in{.candles = candles,
                     .pivots = pivots,
                     .atr = atr,
                     .fib_buffer_atr_k = fib_buffer_atr_k,
                     .fib_buffer_static_pct = fib_buffer_static_pct,
                     .require_candle_confirmation = require_candle_confirmation};
    if (rsi_on) in.rsi = RsiSeries(rsi_storage);
    if (!delta_storage.empty()) in.delta.points = std::span<const std::optional<DeltaPoint>>(delta_storage);
    return in;
  }

  // One line of every input, for failure messages.
  std::string describe() const {
    std::string out = fmt::format("atr {} static {} confirm {} rsi {}", atr, fib_buffer_static_pct,
                                  require_candle_confirmation, rsi_on);
    for (const auto& p : pivots) out += fmt::format(" | pivot {}@{}{}", p.price, p.index, p.is_high ? "H" : "L");
    for (const auto& [bar, v] : rsi_by_bar) out += fmt::format(" | rsi[{}]={}", bar, v);
    for (const auto& c : candles) out += fmt::format(" | [{},{},{},{}]", c.open, c.high, c.low, c.close);
    return out;
  }
};

// The fixture reflected about the price `axis` (highs become lows, RSI x
// becomes 100 - x): a buy setup turns into the matching sell.
inline SetupFixture mirrored(SetupFixture f, double axis) {
  for (auto& c : f.candles) {
    const double high = c.high;
    c.open = 2 * axis - c.open;
    c.high = 2 * axis - c.low;
    c.low = 2 * axis - high;
    c.close = 2 * axis - c.close;
  }
  for (auto& p : f.pivots) {
    p.price = 2 * axis - p.price;
    p.is_high = !p.is_high;
  }
  for (auto& [bar, v] : f.rsi_by_bar) v = 100 - v;
  return f;
}

struct ExpectedTrade {
  core::SignalAction action;
  double price;
  std::string reason;
  double stop_loss;
  std::vector<double> ladder;
  double confidence;
  std::string tier;
  std::string setup;
};

inline void expect_trade(const std::optional<core::TradeSignal>& got, const ExpectedTrade& want,
                         const std::string& context) {
  ASSERT_TRUE(got.has_value()) << context;
  SCOPED_TRACE(context + "\n got " + got->to_json_text());
  EXPECT_EQ(got->action, want.action);
  EXPECT_NEAR(got->price, want.price, 1e-9);
  EXPECT_EQ(got->reason, want.reason);
  ASSERT_TRUE(got->stop_loss && got->take_profit && got->tp_ladder && got->confidence);
  EXPECT_NEAR(*got->stop_loss, want.stop_loss, 1e-9);
  ASSERT_EQ(got->tp_ladder->size(), want.ladder.size());
  for (std::size_t i = 0; i < want.ladder.size(); ++i) EXPECT_NEAR((*got->tp_ladder)[i], want.ladder[i], 1e-9) << i;
  EXPECT_NEAR(*got->take_profit, want.ladder.front(), 1e-9);
  EXPECT_NEAR(*got->confidence, want.confidence, 1e-9);
  EXPECT_EQ(got->tier, want.tier);
  EXPECT_EQ(got->setup, want.setup);
  EXPECT_FALSE(got->level.has_value());
}

// The hold a setup declines with: the newest close, confidence 0.4, its
// code and reason, nothing else.
inline void expect_skip(const std::optional<core::TradeSignal>& got, const std::string& setup,
                        const std::string& reason, double price, const std::string& context) {
  ASSERT_TRUE(got.has_value()) << context;
  const core::TradeSignal want{.action = core::SignalAction::Hold,
                               .price = price,
                               .reason = reason,
                               .confidence = 0.4,
                               .setup = setup};
  EXPECT_EQ(got->to_json_text(), want.to_json_text()) << context;
}

// The expected trade with another reason, at tier B and its confidence.
inline ExpectedTrade at_tier_b(ExpectedTrade trade, std::string reason, double confidence) {
  trade.reason = std::move(reason);
  trade.tier = "B";
  trade.confidence = confidence;
  return trade;
}

// One change to a base fixture and what the setup answers then.
struct SetupRow {
  const char* name;
  std::function<void(SetupFixture&)> change;
  std::optional<ExpectedTrade> trade{};  // else the skip below
  std::string skip{};
  double skip_price = 0.0;
};

inline void check_rows(const SetupFixture& base, const std::vector<SetupRow>& rows, const std::string& setup,
                       const std::function<std::optional<core::TradeSignal>(const RsiWaveInputs&)>& run) {
  for (const auto& row : rows) {
    SetupFixture f = base;
    row.change(f);
    const auto got = run(f.inputs());
    const std::string context = std::string(row.name) + ": " + f.describe();
    if (row.trade) {
      expect_trade(got, *row.trade, context);
    } else {
      expect_skip(got, setup, row.skip, row.skip_price, context);
    }
  }
}

}  // namespace qz::indicators::testing
