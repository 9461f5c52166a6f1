/*
 * Calls two strategies through the registry by name, on one fixed price series, to pin down what a
 * caller gets back. The first test checks the exact signal text and then that last_signal_ts can
 * silence the same signal; the second checks only that the name reaches a strategy which reports
 * that name in its metadata.
 */
#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

using namespace qz::core;
using qz::engine::StrategyRegistry;

namespace {

// 64 one-minute candles from 2040: 40 falling steps, 4 rising, 4 falling,
// 14 rising, one falling; each opens at the previous close.
std::vector<Candle> rsi_wave_fixture() {
  // The closes run from 2040 down to 2000, up to 2004, back to 2000, up to 2014 and end at 2013,
  // so the series turns down on its last candle.
  std::vector<double> steps(40, -1.0);
  steps.insert(steps.end(), 4, 1.0);
  steps.insert(steps.end(), 4, -1.0);
  steps.insert(steps.end(), 14, 1.0);
  steps.push_back(-1.0);
  std::vector<Candle> out{Candle{from_unix(1'700'000'000), 2041, 2041, 2040, 2040, std::nullopt, std::nullopt}};
  for (double d : steps) {
    const double o = out.back().close, c = o + d;
    // out.size() is the new candle's index, so candle i opens 60 * i seconds after the first.
    out.push_back(Candle{from_unix(1'700'000'000 + 60 * static_cast<std::int64_t>(out.size())), o, std::max(o, c),
                         std::min(o, c), c, std::nullopt, std::nullopt});
  }
  return out;
}

// A trade-mode cell's call: its RSI-wave parameters, the page's extra
// "setup_kind" and the bot's last_signal_ts over the strategy's defaults.
TEST(CanonicalRegistry, TradeModeCellCall) {
  const StrategyRegistry registry = StrategyRegistry::create();
  const auto kind = *StrategyType::parse("canonical_rsi_wave");
  const auto candles = rsi_wave_fixture();
  ParamMap cell{{"rsi_threshold", 5}, {"rr", 2},       {"min_confidence", 0.5},
                {"setup_filter", 1},  {"sl_atr_k", 1}, {"fixed_sl_pips", 0},
                {"setup_kind", 3}};
  const Signal s = registry.analyze(kind, candles, cell);
  ASSERT_TRUE(s.valid) << s.error.value_or("");
  EXPECT_EQ(s.signal->reason, "RSI-W3 fade ext 203.7% + RSI 66.2 — Sell");
  // The error text is filled on success too, with the tally of entries.
  EXPECT_EQ(s.error, "canonical_rsi_wave: 1 entries (1 after filter)");

  // This is the time of the last candle, index 63. The tally stays at 1, which shows that the
  // entry is still found but no longer signalled.
  cell["last_signal_ts"] = 1'700'000'000 + 60 * 63;
  const Signal again = registry.analyze(kind, candles, cell);
  EXPECT_FALSE(again.valid);
  EXPECT_FALSE(again.signal);
  EXPECT_EQ(again.error, "canonical_rsi_wave: 1 entries (1 after filter)");
}

TEST(CanonicalRegistry, EwrsiIsRegistered) {
  const StrategyRegistry registry = StrategyRegistry::create();
  const Signal s = registry.analyze(*StrategyType::parse("canonical_ewrsi"), rsi_wave_fixture(), {});
  ASSERT_TRUE(s.metadata);
  EXPECT_EQ(s.metadata->at("canonical").at("engine"), "canonical_ewrsi");
}

}  // namespace
