/*
 * Pins down the trades and skips of s11_divergence_entry, which sells when price makes a higher
 * high while RSI makes a lower one, and buys in the mirrored case. The tests start from one
 * fixture whose RSI readings sit at bars 1 (a), 2 (b), 3 (c) and 4 (now), then change a single
 * condition to reach a given limit. A setup that fails a rule gives a hold with a reason, while
 * missing data gives no result at all.
 */
#include "elliott_wave/rsi_wave_setup_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;
using qz::core::SignalAction;

namespace {

// A higher high 2020 -> 2022 with RSI 75 -> 70; RSI 66 now and price 2021
// back below c after a double top.

t::ExpectedTrade base_sell() {
  // The stop is 4.042 above the entry, which is 0.2 % of 2021, and the targets lie one, two and
  // three times that distance below it.
  return {SignalAction::Sell,
          2021,
          "S11 bearish divergence: a.price 2020.00/rsi 75.0 vs c.price 2022.00/rsi 70.0, kick 4.0 → now 66.0",
          2025.042,
          {2016.958, 2012.916, 2008.874},
          0.7,
          "B",
          "S11"};
}

TEST(S11Divergence, BearishDivergenceSell) {
  auto f = t::s11_sell();
  t::expect_trade(s11_divergence_entry(f.inputs()), base_sell(), f.describe());
}

TEST(S11Divergence, MirroredSetupBuys) {
  // Mirroring at 2021 maps a price p to 4042 - p and an RSI r to 100 - r: the stop 2025.042
  // becomes 2016.958 and RSI 75 becomes 25.
  auto f = t::mirrored(t::s11_sell(), 2021);
  t::expect_trade(s11_divergence_entry(f.inputs()),
                  {SignalAction::Buy,
                   2021,
                   "S11 bullish divergence: a.price 2022.00/rsi 25.0 vs c.price 2020.00/rsi 30.0, kick 4.0 → now 34.0",
                   2016.958,
                   {2025.042, 2029.084, 2033.126},
                   0.7,
                   "B",
                   "S11"},
                  f.describe());
}

TEST(S11Divergence, SkipsAndTrades) {
  // RSI(a) 83 and RSI now 60 keep both the divergence and the kick satisfied for c values of 80,
  // 65 and 64.9, so only the [65, 80] band can decide these rows.
  const auto with_a83_now60 = [](double rsi_c) {
    return [rsi_c](t::SetupFixture& f) {
      f.rsi_by_bar[1] = 83;
      f.rsi_by_bar[3] = rsi_c;
      f.rsi_by_bar[4] = 60;
    };
  };
  const auto sell = [](std::string c_rsi_kick) {
    return t::at_tier_b(base_sell(), "S11 bearish divergence: a.price 2020.00/rsi 83.0 vs c.price 2022.00/rsi " +
                                         c_rsi_kick + " → now 60.0",
                        0.7);
  };
  // The limits are tested from the failing side: 73 against 75 is a gap of exactly 2 and still no
  // divergence, and 70 to 69 is a kick of 1.0 where 2.0 is needed. The number that ends a skip row
  // is the price the hold carries, the last close, hence 2022.5 where that bar is replaced.
  const std::vector<t::SetupRow> rows = {
      {"RSI(c) exactly RSI(a) - 2", [](t::SetupFixture& f) { f.rsi_by_bar[3] = 73; }, std::nullopt,
       "S11 skip: no divergence — a.price 2020.00/rsi 75.0, c.price 2022.00/rsi 73.0", 2021},
      {"c.rsi 80 is inside the band", with_a83_now60(80), sell("80.0, kick 20.0")},
      {"c.rsi 65 is inside the band", with_a83_now60(65), sell("65.0, kick 5.0")},
      {"c.rsi 64.9", with_a83_now60(64.9), std::nullopt, "S11 skip: c.rsi 64.9 outside Bearish band [65, 80]", 2021},
      {"no kick", [](t::SetupFixture& f) { f.rsi_by_bar[4] = 69; }, std::nullopt,
       "S11 skip: RSI 69.0 hasn't kicked away from c.rsi 70.0 (kick 1.0 < 2.0)", 2021},
      {"price above c", [](t::SetupFixture& f) { f.candles.back() = t::at(4, {2021.5, 2023, 2020.5, 2022.5}); },
       std::nullopt, "S11 skip: current price 2022.50 hasn't crossed c.price 2022.00 (Bearish)", 2022.5},
      {"prior leg below one ATR", [](t::SetupFixture& f) { f.atr = 11; }, std::nullopt,
       "S11 skip: prior leg only 10.00 pts (< 1 ATR = 11.00)", 2021},
      {"only the trigger confirms", [](t::SetupFixture& f) { f.rsi_by_bar[1] = 74.9; }, std::nullopt,
       "S11 skip: tier C (1/4 confirmations) — need 2+ for B", 2021},
      {"polarity", [](t::SetupFixture& f) { f.pivots[1].is_high = true; }, std::nullopt,
       "S11 skip: malformed pivot sequence (polarity)", 2021},
      {"two pivots", [](t::SetupFixture& f) { f.pivots.pop_back(); }, std::nullopt,
       "S11 skip: only 2 price pivots — need ≥3", 2021},
  };
  t::check_rows(t::s11_sell(), rows, "S11", s11_divergence_entry);
}

TEST(S11Divergence, NoResult) {
  // The table stores plain function pointers, so its lambdas cannot capture anything. RSI at b is
  // not quoted in the reasons above, yet without it there is no result; index 7 lies past the last
  // candle, bar 4.
  const std::vector<std::pair<const char*, void (*)(t::SetupFixture&)>> rows = {
      {"RSI off", [](auto& f) { f.rsi_on = false; }},
      {"no RSI at b", [](auto& f) { f.rsi_by_bar.erase(2); }},
      {"no RSI now", [](auto& f) { f.rsi_by_bar.erase(4); }},
      {"c beyond the candles", [](auto& f) { f.pivots[2].index = 7; }},
  };
  for (const auto& [name, change] : rows) {
    auto f = t::s11_sell();
    change(f);
    EXPECT_EQ(s11_divergence_entry(f.inputs()), std::nullopt) << name;
  }
}

}  // namespace
