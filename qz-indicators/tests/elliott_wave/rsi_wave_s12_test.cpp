/*
 * Tests the S12 setup, which trades against an overextended third wave once price and RSI have
 * turned back from it. The base fixture gives one sell, its mirror image must give the matching
 * buy, and each table row changes a copy to reach one refusal or a lower tier. A refusal is a hold
 * with a reason, while missing RSI or a pivot outside the candles gives no result at all.
 */
#include "elliott_wave/rsi_wave_setup_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;
using qz::core::SignalAction;

namespace {

// W0 2000, W1 2010, W2 2004, W3 2020 (2.0 x wave 1) at RSI 76; price 2017
// and RSI 70 after a double top.

t::ExpectedTrade base_sell() {
  // The stop is the high 2020 plus 0.12 % of the price, 2017 x 0.0012 = 2.4204. That makes the
  // risk 5.4204, and the targets lie one, two and three times that below 2017.
  return {SignalAction::Sell,
          2017,
          "S12 W3 exhaustion: SELL reversal — W0 2000.00 W1 2010.00 W2 2004.00 W3 2020.00, ext 2.00×, RSI@W3 76.0 → "
          "now 70.0",
          2022.4204,
          {2011.5796, 2006.1592, 2000.7388},
          0.8,
          "A",
          "S12"};
}

TEST(RsiWaveS12, ExhaustionSell) {
  auto f = t::s12_sell();
  t::expect_trade(rsi_wave_entry_s12(f.inputs()), base_sell(), f.describe());
}

TEST(RsiWaveS12, MirroredSetupBuys) {
  // Reflection about the entry price leaves 2017 in place: W0 becomes 4034 - 2000 = 2034 and RSI
  // 76 becomes 24.
  auto f = t::mirrored(t::s12_sell(), 2017);
  t::expect_trade(rsi_wave_entry_s12(f.inputs()),
                  {SignalAction::Buy,
                   2017,
                   "S12 W3 exhaustion: BUY reversal — W0 2034.00 W1 2024.00 W2 2030.00 W3 2014.00, ext 2.00×, RSI@W3 "
                   "24.0 → now 30.0",
                   2011.5796,
                   {2022.4204, 2027.8408, 2033.2612},
                   0.8,
                   "A",
                   "S12"},
                  f.describe());
}

TEST(RsiWaveS12, SkipsAndTrades) {
  // Stop and ladder stay those of the base sell, since the rows using this change pivots or RSI
  // but no candle.
  const auto tier_b = [](std::string w1_w3, std::string ext_rsi) {
    return t::at_tier_b(base_sell(),
                        "S12 W3 exhaustion: SELL reversal — W0 2000.00 W1 " + w1_w3 + ", ext " + ext_rsi + " → now 70.0",
                        0.7);
  };
  const std::vector<t::SetupRow> rows = {
      {"RSI not unwound", [](t::SetupFixture& f) { f.rsi_by_bar[5] = 74.5; }, std::nullopt,
       "S12 skip: RSI 74.5 hasn't unwound from W3 RSI 76.0", 2017},
      {"RSI at W3 below 70", [](t::SetupFixture& f) { f.rsi_by_bar[4] = 69; }, std::nullopt,
       "S12 skip: RSI at W3 (69.0) not in exhaustion zone for Bearish", 2017},
      {"RSI at W3 74: extension 2.0 and the trigger give tier B", [](t::SetupFixture& f) { f.rsi_by_bar[4] = 74; },
       tier_b("2010.00 W2 2004.00 W3 2020.00", "2.00×, RSI@W3 74.0")},
      {"W3 1.6 x wave 1", [](t::SetupFixture& f) { f.pivots[3].price = 2016; }, std::nullopt,
       "S12 skip: W3 extension 1.60 < 1.62 required", 2017},
      {"W3 exactly 1.618 x wave 1",
       [](t::SetupFixture& f) {
         // The extension is measured from W0: (2809 - 2000) / (2500 - 2000) = 1.618, and equality
         // passes. The stop does not follow the pivot to 2809, because it is taken from the
         // candles.
         f.pivots[1].price = 2500;
         f.pivots[3].price = 2809;
       },
       tier_b("2500.00 W2 2004.00 W3 2809.00", "1.62×, RSI@W3 76.0")},
      {"stop beyond 0.6 % of price",
       [](t::SetupFixture& f) {
         // The high of 2030 puts the stop at 2032.4204, 15.42 from the price, where 0.6 % of 2017
         // allows 12.10. Confirmation is off so that the altered candle pattern cannot decide the
         // row.
         f.candles[4] = t::at(4, {2015, 2030, 2014, 2019});
         f.require_candle_confirmation = false;
       },
       std::nullopt, "S12 skip: SL distance 15.42 exceeds 0.60% of price cap", 2017},
      {"three pivots", [](t::SetupFixture& f) { f.pivots.erase(f.pivots.begin()); }, std::nullopt,
       "S12 skip: only 3 price pivots — need ≥4 for W0-W3", 2017},
      {"polarity", [](t::SetupFixture& f) { f.pivots[2].is_high = true; }, std::nullopt,
       "S12 skip: 4-pivot sequence polarity broken", 2017},
      {"W2 below W0", [](t::SetupFixture& f) { f.pivots[2].price = 1999; }, std::nullopt,
       "S12 skip: no impulse start — W0 2000.00, W2 1999.00 (Bearish)", 2017},
      {"wave 1 below one ATR", [](t::SetupFixture& f) { f.atr = 11; }, std::nullopt,
       "S12 skip: W0-W1 leg only 10.00 pts (< 1 ATR = 11.00)", 2017},
      {"price still above W3", [](t::SetupFixture& f) { f.candles.back() = t::at(5, {2019, 2021.5, 2018, 2021}); },
       std::nullopt, "S12 skip: price 2021.00 hasn't rolled over from W3 2020.00 (Bearish)", 2021},
  };
  t::check_rows(t::s12_sell(), rows, "S12", rsi_wave_entry_s12);
}

TEST(RsiWaveS12, NoResult) {
  struct Row {
    const char* name;
    void (*change)(t::SetupFixture&);
  };
  // W1 lies on bar 2 and the newest bar is 5. Index 9 is past the six candles.
  const Row rows[] = {
      {"RSI off", [](auto& f) { f.rsi_on = false; }},
      {"no RSI at W1", [](auto& f) { f.rsi_by_bar.erase(2); }},
      {"no RSI now", [](auto& f) { f.rsi_by_bar.erase(5); }},
      {"W3 beyond the candles", [](auto& f) { f.pivots[3].index = 9; }},
  };
  for (const auto& row : rows) {
    auto f = t::s12_sell();
    row.change(f);
    EXPECT_EQ(rsi_wave_entry_s12(f.inputs()), std::nullopt) << row.name;
  }
}

}  // namespace
