#pragma once

// What the S20 tests expect of a signal, and how a failure prints it.

#include "elliott_wave/elliott_rows.hpp"

#include "qz_indicators/elliott_wave/s20_entries.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline s20_rows {

// A hold when tier is empty; otherwise a trade whose take profit is the
// ladder's first price.
struct Want {
  core::SignalAction action = core::SignalAction::Hold;
  double price = 0.0;
  std::string reason{};
  std::optional<double> stop{};
  std::vector<double> ladder{};
  double confidence = 0.4;
  std::optional<std::string> tier{};
};

inline Want skip(double price, std::string reason) { return Want{.price = price, .reason = std::move(reason)}; }

inline Want buy(double price, std::string reason, double stop, std::vector<double> ladder, double confidence,
                std::string tier) {
  return Want{core::SignalAction::Buy, price, std::move(reason), stop, std::move(ladder), confidence, std::move(tier)};
}

inline Want sell(double price, std::string reason, double stop, std::vector<double> ladder, double confidence,
                 std::string tier) {
  return Want{core::SignalAction::Sell, price, std::move(reason), stop, std::move(ladder), confidence, std::move(tier)};
}

inline std::string describe(const core::TradeSignal& s) {
  const auto opt = [](const std::optional<double>& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
  std::string ladder;
  if (s.tp_ladder) {
    for (double p : *s.tp_ladder) ladder += fmt::format("{}{}", ladder.empty() ? "" : ", ", p);
  }
  return fmt::format("{} {} \"{}\" stop {} tp {} ladder [{}] confidence {} tier {} setup {} level {}",
                     core::as_str(s.action), s.price, s.reason, opt(s.stop_loss), opt(s.take_profit), ladder,
                     opt(s.confidence), s.tier.value_or("-"), s.setup.value_or("-"), opt(s.level));
}

inline bool near(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-9; }

// Every field the S20 signal carries, prices to 1e-9.
inline void expect_signal(const core::TradeSignal& got, const Want& want, const std::string& name) {
  SCOPED_TRACE(name + ": " + describe(got));
  EXPECT_EQ(got.action, want.action);
  EXPECT_PRED2(near, got.price, want.price);
  EXPECT_EQ(got.reason, want.reason);
  EXPECT_EQ(got.setup, std::optional<std::string>("S20"));
  EXPECT_EQ(got.level, std::nullopt);
  EXPECT_EQ(got.tier, want.tier);
  ASSERT_TRUE(got.confidence.has_value());
  EXPECT_NEAR(*got.confidence, want.confidence, 1e-12);
  if (!want.tier) {
    EXPECT_EQ(got.stop_loss, std::nullopt);
    EXPECT_EQ(got.take_profit, std::nullopt);
    EXPECT_EQ(got.tp_ladder, std::nullopt);
    return;
  }
  ASSERT_TRUE(got.stop_loss && got.take_profit && got.tp_ladder);
  EXPECT_PRED2(near, *got.stop_loss, *want.stop);
  ASSERT_EQ(got.tp_ladder->size(), want.ladder.size());
  for (std::size_t k = 0; k < want.ladder.size(); ++k) EXPECT_PRED2(near, (*got.tp_ladder)[k], want.ladder[k]) << k;
  EXPECT_EQ(*got.take_profit, got.tp_ladder->front());
}

// An RSI series of n bars with values only at the given bars.
inline std::vector<std::optional<double>> rsi_at(std::size_t n, std::vector<std::pair<std::size_t, double>> values) {
  std::vector<std::optional<double>> out(n);
  for (const auto& [bar, value] : values) out.at(bar) = value;
  return out;
}

// A rule's inputs over the candles: price the last close, atr as given.
inline S20Inputs rule_inputs(const std::vector<core::Candle>& candles, const ImpulseValidation& impulse, double rsi,
                             double atr, S20Switches switches = {}) {
  return S20Inputs{.pivots = impulse.points,
                   .direction = impulse.direction,
                   .buffers = {.atr = atr},
                   .candles = candles,
                   .n = candles.size(),
                   .price = candles.empty() ? 0.0 : candles.back().close,
                   .rsi = rsi,
                   .switches = switches};
}

// The worked W2 example: W0 2000 (bar 0), W1 2020 (bar 1), W2 2005.5
// (bar 5), the last bar a bullish pin bar closing at the 61.8 % retrace
// after a sweep of the 70 % level.
inline std::vector<Ohlc> w2_bars() {
  return {{2002, 2003, 2000, 2001}, {2015, 2020, 2014, 2019},       {2019, 2019.5, 2014, 2015},
          {2015, 2016, 2010, 2011}, {2011, 2012, 2007, 2008},       {2008, 2009, 2005.5, 2006.5},
          {2006.5, 2008, 2006.2, 2007.8}, {2007.5, 2007.9, 2006.5, 2007.64}};
}

inline ImpulseValidation w2_impulse() {
  return impulse({2000, 2020, 2005.5, 2030, 2020, 2040}, {0, 1, 5, 6, 7, 7});
}

// Bars 0 .. 3 of the Bullish count W0 2000, W1 2010, W2 2004, W3 2020, and
// the bars after them.
inline std::vector<core::Candle> impulse_then(const std::vector<Ohlc>& later) {
  std::vector<Ohlc> bars{{2001, 2002, 2000, 2001.5}, {2008, 2010, 2007, 2009}, {2006, 2006.5, 2004, 2005},
                         {2017, 2020, 2016, 2019}};
  bars.insert(bars.end(), later.begin(), later.end());
  return ohlc(bars);
}

// W4 2012 on bar 4; the last bar a bullish pin bar at 2012.5 with its low
// at 2011.2.
inline std::vector<core::Candle> w4_candles() {
  return impulse_then({{2014, 2014.5, 2012, 2013},
                       {2013, 2013.5, 2012.2, 2012.4},
                       {2012.4, 2013, 2012.1, 2012.6},
                       {2012.6, 2012.9, 2011.2, 2012.5}});
}

}  // namespace qz::indicators::testing::inline s20_rows
