/*
 * Runs a setup function on small hand-made markets and checks its answer. check_rows copies a base
 * fixture for each row, lets the row change it, turns it into setup inputs with inputs() and runs
 * the setup; the result then goes to expect_trade or expect_skip, with describe() as the failure
 * text. The copy keeps the rows independent of each other.
 */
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

// Tests may change the values freely before calling inputs(). Nothing here checks that pivots, RSI
// and candles agree, so a row can break that on purpose. rsi_by_bar is keyed by candle index and
// may have gaps.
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
    // Rebuilt on each call, so changes to candles or RSI since the last one take effect. Bars
    // without an entry stay empty, and inputs from an earlier call should not be used after this.
    rsi_storage.assign(candles.size(), std::nullopt);
    for (const auto& [bar, value] : rsi_by_bar) {
      // A key beyond the last candle is dropped instead of being written out of bounds.
      if (bar < rsi_storage.size()) rsi_storage[bar] = value;
    }
    RsiWaveInputs in{.candles = candles,
                     .pivots = pivots,
                     .atr = atr,
                     .fib_buffer_atr_k = fib_buffer_atr_k,
                     .fib_buffer_static_pct = fib_buffer_static_pct,
                     .require_candle_confirmation = require_candle_confirmation};
    // With rsi_on false the series is left unset, which differs from a series whose values are all
    // empty.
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

// The base fixtures of the setups, each giving one trade on its own (ATR 3
// unless set).
inline SetupFixture s9_buy() {
  // Each pivot repeats an extreme of its candle: the low 2000 of bar 1, the high 2020 of bar 3,
  // the low 2006 of bar 4. The last bar has a lower wick of 1.4 under a body of 0.2, the pin bar
  // that confirms the buy.
  return SetupFixture{.candles = ohlc({{2006, 2007, 2005, 2006},
                                       {2001.5, 2002, 2000, 2000.5},
                                       {2005, 2012, 2004.5, 2011},
                                       {2015, 2020, 2014, 2019},
                                       {2012, 2013, 2006, 2007.5},
                                       {2007.8, 2008.2, 2006.4, 2008}}),
                      .pivots = {{1, 2000, false}, {3, 2020, true}, {4, 2006, false}},
                      .rsi_by_bar = {{1, 30}, {2, 50}, {3, 70}, {4, 37}, {5, 42}}};
}

inline SetupFixture s11_sell() {
  // The second high is above the first, 2022 against 2020, while its RSI is lower, 70 against 75.
  return SetupFixture{.candles = ohlc({{2001, 2002, 2000, 2001},
                                       {2015, 2020, 2014, 2019},
                                       {2012, 2013, 2010, 2011},
                                       {2018, 2022, 2017, 2021.5},
                                       {2021.5, 2021.8, 2020.5, 2021}}),
                      .pivots = {{1, 2020, true}, {2, 2010, false}, {3, 2022, true}},
                      .rsi_by_bar = {{1, 75}, {2, 40}, {3, 70}, {4, 66}}};
}

inline SetupFixture s12_sell() {
  return SetupFixture{.candles = ohlc({{2001, 2002, 2000.5, 2001},
                                       {2001, 2002, 2000, 2001.5},
                                       {2006, 2010, 2005, 2009},
                                       {2008, 2008.5, 2004, 2005},
                                       {2015, 2020, 2014, 2019},
                                       {2019, 2019.3, 2016.5, 2017}}),
                      .pivots = {{1, 2000, false}, {2, 2010, true}, {3, 2004, false}, {4, 2020, true}},
                      .rsi_by_bar = {{1, 30}, {2, 60}, {3, 45}, {4, 76}, {5, 70}}};
}

inline SetupFixture s15_buy() {
  // The last body, 1997.8 to 2001.2, covers the one before it, 2001 to 1998, while RSI turns up
  // from 30 to 31.
  return SetupFixture{
      .candles = ohlc({{2000, 2001, 1999, 2000}, {2001, 2001.5, 1997.5, 1998}, {1997.8, 2001.5, 1997.5, 2001.2}}),
      .pivots = {},
      .rsi_by_bar = {{1, 30}, {2, 31}},
      .atr = 2.4};
}

inline SetupFixture s17_sell() {
  std::vector<Ohlc> bars{{1900, 1901, 1899, 1900}};
  for (int i = 1; i <= 30; ++i) {
    // Closes alternate between 2001 and 1999, so over these 30 bars they average 2000, and the
    // highs stop at 2005.
    bars.push_back(i % 2 == 1 ? Ohlc{1999, 2005, 1998, 2001} : Ohlc{2001, 2002, 1995, 1999});
  }
  // Bar 31 reaches 2006, above that range, and closes at 2004. It is the only bar with an RSI
  // value.
  bars.push_back({2003.5, 2006, 2003.2, 2004});
  return SetupFixture{.candles = ohlc(bars), .pivots = {}, .rsi_by_bar = {{31, 60}}, .atr = 2};
}

// The fixture reflected about the price `axis` (highs become lows, RSI x
// becomes 100 - x): a buy setup turns into the matching sell.
inline SetupFixture mirrored(SetupFixture f, double axis) {
  for (auto& c : f.candles) {
    // Saved because c.high is overwritten before the new low is worked out from it.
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

// The ladder must not be empty: expect_trade takes its first entry as the expected take_profit.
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
  // These optionals are dereferenced below, so a missing one has to end this function here. The
  // assertion returns from this helper only; the caller goes on with its next row.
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
  // Comparing the whole JSON text also catches an extra field in it, such as a stop or a tier.
  EXPECT_EQ(got->to_json_text(), want.to_json_text()) << context;
}

// The expected trade with another reason, at tier B and its confidence.
inline ExpectedTrade at_tier_b(ExpectedTrade trade, std::string reason, double confidence) {
  // Price, stop and ladder are kept, so this suits changes that leave them alone.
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
  // Used only when trade is empty, together with skip_price, the newest close after the change.
  std::string skip{};
  double skip_price = 0.0;
};

inline void check_rows(const SetupFixture& base, const std::vector<SetupRow>& rows, const std::string& setup,
                       const std::function<std::optional<core::TradeSignal>(const RsiWaveInputs&)>& run) {
  for (const auto& row : rows) {
    SetupFixture f = base;
    row.change(f);
    const auto got = run(f.inputs());
    // Described after the change, so a failure shows the values the setup was given.
    const std::string context = std::string(row.name) + ": " + f.describe();
    if (row.trade) {
      expect_trade(got, *row.trade, context);
    } else {
      expect_skip(got, setup, row.skip, row.skip_price, context);
    }
  }
}

}  // namespace qz::indicators::testing
