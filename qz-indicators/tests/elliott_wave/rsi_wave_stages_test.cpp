/*
 * Checks how run_rsi_wave_stages chooses between a running signal and the results of the S9, S11,
 * S12, S15 and S17 setups. Table rows pair a hand-made fixture with a parameter map, which
 * rsi_wave_switches turns into switches, and describe() condenses the outcome into a short text to
 * compare. A setup's trade may replace a running hold, while a setup's own hold does so only where
 * an S9 skip meets the S8 parent-W hold. The last test starts from candles alone and goes through
 * ElliottWaveStrategy::analyze.
 */
#include "elliott_wave/rsi_wave_setup_rows.hpp"

#include "qz_indicators/elliott_wave/elliott_wave_strategy.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;
using qz::core::SignalAction;
using qz::core::TradeSignal;

namespace {

// RSI 38 on bar 5 is only one point above the 37 at the pullback pivot, which turns the S9 buy
// into a skip that quotes both numbers.
t::SetupFixture s9_skip() {
  auto f = t::s9_buy();
  f.rsi_by_bar[5] = 38;  // RSI has not resumed
  return f;
}

// The whole RSI map is replaced, so 31 then 33 are the only readings. Both lie above 30 and
// nothing crosses, unlike the 30 to 31 step that makes the S15 buy.
t::SetupFixture s15_skip() {
  auto f = t::s15_buy();
  f.rsi_by_bar = {{1, 31}, {2, 33}};
  return f;
}

TradeSignal hold(std::string reason) {
  return TradeSignal{.action = SignalAction::Hold, .price = 1, .reason = std::move(reason), .confidence = 0.4};
}

// This hold and kParentW differ only in their reason text, so when an S9 skip replaces one and not
// the other, the text is what decided.
const TradeSignal kMonitoring = hold("Monitoring: 7 pivots detected. Waiting for entry setup.");
const TradeSignal kParentW =
    hold("S8 skip: parent W5 (trailing-based S8 disabled — set s8_trailing_enabled=1 to enable)");

// "buy S9" for a setup's trade, "hold S9: <reason>" for its hold,
// "unchanged" when the running signal came back as it went in.
std::string describe(const TradeSignal& got, const TradeSignal& running) {
  // Equality is tested first, so a running hold that was kept reads "unchanged" and is not
  // mistaken for a setup's own hold.
  if (got == running) return "unchanged";
  if (got.action == SignalAction::Hold) return fmt::format("hold {}: {}", got.setup.value_or("-"), got.reason);
  return fmt::format("{} {}", qz::core::as_str(got.action), got.setup.value_or("-"));
}

TEST(RsiWaveStages, WhichResultReplacesTheRunningSignal) {
  const qz::core::ParamMap s9_on{{"s9_enabled", 1}, {"rsi_wave_enabled", 1}};
  const qz::core::ParamMap s9_sells{{"s9_enabled", 1}, {"rsi_wave_enabled", 1}, {"s9_allow_sells", 1}};
  struct Row {
    const char* name;
    t::SetupFixture fixture;
    qz::core::ParamMap params;
    TradeSignal running;
    const char* expected;
  };
  // S15 and S17 trade with an empty map, so they are on unless switched off; S9 needs both
  // s9_enabled and rsi_wave_enabled, and a third key for sells.
  const Row rows[] = {
      {"S9 buy", t::s9_buy(), s9_on, kMonitoring, "buy S9"},
      {"S9 sell without s9_allow_sells", t::mirrored(t::s9_buy(), 2008), s9_on, kMonitoring, "unchanged"},
      {"S9 sell with s9_allow_sells", t::mirrored(t::s9_buy(), 2008), s9_sells, kMonitoring, "sell S9"},
      {"S9 skip over an S8 parent-W hold", s9_skip(), s9_on, kParentW,
       "hold S9: S9 skip: RSI 38.0 hasn't resumed from pullback-pivot RSI 37.0"},
      {"S9 skip over a Monitoring hold", s9_skip(), s9_on, kMonitoring, "unchanged"},
      {"S9 is off when its keys are missing", t::s9_buy(), {}, kMonitoring, "unchanged"},
      {"S9 needs rsi_wave_enabled too", t::s9_buy(), {{"s9_enabled", 1}}, kMonitoring, "unchanged"},
      {"a running trade is kept", t::s9_buy(), s9_on, TradeSignal{.action = SignalAction::Sell, .price = 1},
       "unchanged"},
      {"S11 sell", t::s11_sell(), s9_on, kMonitoring, "sell S11"},
      {"S12 sell", t::s12_sell(), s9_on, kMonitoring, "sell S12"},
      {"S15 buy", t::s15_buy(), {}, kMonitoring, "buy S15"},
      {"S17 sell", t::s17_sell(), {}, kParentW, "sell S17"},
      {"S17 switched off", t::s17_sell(), {{"s17_enabled", 0}}, kMonitoring, "unchanged"},
      {"S11 .. S17 skips never replace", s15_skip(), {}, kParentW, "unchanged"},
  };
  for (auto row : rows) {
    const auto got = run_rsi_wave_stages(row.running, row.fixture.inputs(), rsi_wave_switches(row.params));
    EXPECT_EQ(describe(got, row.running), row.expected) << row.name << "\n" << got.to_json_text();
  }
}

TEST(RsiWaveStages, NoneRunsWithoutRsi) {
  const qz::core::ParamMap all_on{{"s9_enabled", 1}, {"rsi_wave_enabled", 1}, {"s9_allow_sells", 1}};
  // The s9_skip() fixture is paired with kParentW because that is the one hold an S9 skip would
  // replace; with another hold, a stage that ran by mistake could go unnoticed.
  for (auto fixture : {t::s9_buy(), t::s11_sell(), t::s12_sell(), t::s15_buy(), t::s17_sell(), s9_skip()}) {
    fixture.rsi_on = false;
    EXPECT_EQ(run_rsi_wave_stages(kParentW, fixture.inputs(), rsi_wave_switches(all_on)), kParentW)
        << fixture.describe();
  }
}

// Through the analysis: the range of the S17 fixture is faded once the RSI
// series is on, and left to the earlier stages without it.
TEST(RsiWaveStages, InsideTheAnalysis) {
  const ElliottWaveStrategy strategy;
  // Only the candles are taken. The fixture's own ATR 2 and RSI 60 play no part, so the stop is 7
  // away (2011 against 2004) and the targets step down by 7.
  const auto candles = t::s17_sell().candles;
  const auto answer = [&](const qz::core::ParamMap& params) {
    const auto s = strategy.analyze(candles, params);
    return s.valid && s.signal ? s.signal->to_json_text() : "no trade part";
  };
  // ATR 7 of the swings, RSI 77.4 after the climb from bar 0: tier A.
  EXPECT_EQ(answer({{"rsi_enabled", 1}}),
            R"({"action":"sell","price":2004.0,"reason":"S17 range fade: SELL at top — band [1995.00, 2005.00] )"
            R"((1.4× ATR), price 2004.00, RSI 77.4","stop_loss":2011.0,"take_profit":1997.0,"confidence":0.78,)"
            R"("setup":"S17","tier":"A","tp_ladder":[1997.0,1990.0,1983.0]})");
  const std::string monitoring =
      R"({"action":"hold","price":2004.0,"reason":"Monitoring: 2 pivots detected. Waiting for entry setup.",)"
      R"("confidence":0.4})";
  EXPECT_EQ(answer({}), monitoring) << "RSI off";
  EXPECT_EQ(answer({{"rsi_enabled", 1}, {"s17_enabled", 0}}), monitoring) << "S17 off";
}

}  // namespace
