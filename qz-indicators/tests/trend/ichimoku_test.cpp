/*
 * Checks the Ichimoku strategy's reading of price against the cloud together with the Tenkan and
 * Kijun lines. Each line is the middle of the highest high and lowest low in its window, so blocks
 * of identical candles put it at a chosen price. The rows stress equal lines and zero-length
 * windows, where the buying and selling conditions are not symmetrical.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

std::vector<t::Ohlc> repeat(std::size_t n, t::Ohlc bar) { return std::vector<t::Ohlc>(n, bar); }

// The first list is taken by value and extended, so the caller's copy stays unchanged and calls
// can be nested.
std::vector<t::Ohlc> join(std::vector<t::Ohlc> a, const std::vector<t::Ohlc>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(IchimokuStrategy, Outcomes) {
  // The last 26 candles span 99 to 101, so Tenkan and Kijun are both 100, while the 52-candle
  // window still reaches the old high: (120 + 99) / 2 = 109.5.
  const auto below_cloud =
      join(join(repeat(26, {115, 120, 110, 115}), repeat(25, {100, 101, 99, 100})), {{100, 101, 99, 99.5}});
  const auto flat_above = join(repeat(26, {50, 51, 49, 50}), repeat(26, {100, 101, 99, 100.5}));
  // Selling requires only that Tenkan is not greater than Kijun, so equal lines and a NaN Tenkan
  // both sell below the cloud, whereas buying needs a strict excess. The minimum is the longest
  // window; with all three at 0 it vanishes, and empty input has to be caught by a separate check.
  const t::Case rows[] = {
      {"one candle short", t::ramp(51), {}, "invalid: Ichimoku requires at least 52 candles, got 51"},
      {"a longer tenkan sets the minimum", t::ramp(55), {{"tenkan_period", 60}},
       "invalid: Ichimoku requires at least 60 candles, got 55"},
      {"no windows and no candles", {}, {{"tenkan_period", 0}, {"kijun_period", 0}, {"senkou_b_period", 0}},
       "invalid: No candles to analyze"},
      {"steady rise: unshifted spans put price above", t::ramp(60), {},
       "buy conf=- sl=- tp=- level=- | Price 159.50000 above cloud (133.50000-150.75000) and Tenkan 155.00000 > Kijun "
       "146.50000"},
      {"below the cloud with equal lines sells", t::bars(below_cloud), {},
       "sell conf=- sl=- tp=- level=- | Price 99.50000 below cloud (100.00000-109.50000) and Tenkan 100.00000 < Kijun "
       "100.00000"},
      {"above the cloud with equal lines holds", t::bars(flat_above), {},
       "hold conf=- sl=- tp=- level=- | Ichimoku mixed: price above cloud (100.50000), Tenkan 100.00000, Kijun "
       "100.00000"},
      {"tenkan 0 is NaN: the cloud is senkou B alone", t::bars(t::mirrored(t::ramp_rows(60))), {{"tenkan_period", 0}},
       "sell conf=- sl=- tp=- level=- | Price 140.50000 below cloud (166.50000-166.50000) and Tenkan NaN < Kijun "
       "153.50000"},
      {"no windows: everything NaN, inside", t::ramp(3), {{"tenkan_period", 0}, {"kijun_period", 0}, {"senkou_b_period", 0}},
       "hold conf=- sl=- tp=- level=- | Ichimoku mixed: price inside cloud (102.50000), Tenkan NaN, Kijun NaN"},
  };
  const IchimokuStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"tenkan_period", 9}, {"kijun_period", 26}, {"senkou_b_period", 52}}));
}

TEST(IchimokuStrategy, Metadata) {
  EXPECT_EQ(IchimokuStrategy{}.analyze(t::ramp(60), {}).metadata->dump(),
            R"({"chikou":159.5,"cloud_bottom":133.5,"cloud_top":150.75,"kijun":146.5,"kijun_period":26,)"
            R"("senkou_a":150.75,"senkou_b":133.5,"senkou_b_period":52,"tenkan":155.0,"tenkan_period":9})");
}

}  // namespace
