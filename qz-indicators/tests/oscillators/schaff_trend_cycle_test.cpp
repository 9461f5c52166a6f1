/*
 * Checks the Schaff trend cycle (STC) on two levels: the stochastic pass on its own, then the
 * whole strategy with its buy and sell levels. The fast pass is compared with a slow reference
 * that rescans each window, and small series pin its edge values. The strategy rows then check
 * crossings of 25 upward and 75 downward, and that NaN or flat input holds.
 */
#include "qz_indicators/oscillators.hpp"

#include "candles.hpp"
#include "oscillator_cases.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// The pass written out window by window, as the reference for the deque one.
std::vector<double> naive_stc_pass(const std::vector<double>& v, std::size_t cycle, double factor) {
  std::vector<double> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    double hi = -INFINITY, lo = INFINITY;
    // Taking min before subtracting keeps the unsigned start from wrapping while the window is
    // still filling. With cycle 0 the loop runs no step and hi and lo keep their infinities.
    for (std::size_t j = i + 1 - std::min(cycle, i + 1); j <= i; ++j) {
      hi = std::max(hi, v[j]);
      lo = std::min(lo, v[j]);
    }
    const double prev = i == 0 ? 50.0 : out.back();
    // A flat window has no range to divide by and repeats the previous output, starting from 50.
    // In an empty window the range is infinite, and infinity over infinity gives NaN.
    const double raw = std::fabs(hi - lo) > 2.220446049250313e-16 ? (v[i] - lo) / (hi - lo) * 100.0 : prev;
    // The first value is taken unsmoothed. The comparison below is exact, so even the order of
    // these operations matters: rewriting the formula could change the last bits.
    out.push_back(i == 0 ? raw : prev + factor * (raw - prev));
  }
  return out;
}

TEST(StcPass, MatchesTheWindowByWindowPass) {
  const auto values = t::random_walk(300, 9);
  // The cycles lie below, at and beyond the 300 values. Cycle 0 cannot join them: it gives NaN,
  // which never equals itself, so it is tested separately with isnan.
  for (std::size_t cycle : {1u, 2u, 10u, 299u, 300u, 1000u}) {
    for (double factor : {0.5, 1.0, 0.1}) {
      EXPECT_EQ(stc_pass(values, cycle, factor), naive_stc_pass(values, cycle, factor))
          << "cycle " << cycle << ", factor " << factor;
    }
  }
}

TEST(StcPass, EdgeCases) {
  EXPECT_EQ(stc_pass(std::vector<double>(5, 3.0), 3, 0.5), std::vector<double>(5, 50.0)) << "flat keeps 50";
  EXPECT_EQ(stc_pass(std::vector<double>{}, 3, 0.5), std::vector<double>{});
  // 1, 3, 2 with cycle 2: raw 50 (flat first window), 100, 0.
  EXPECT_EQ(stc_pass(std::vector<double>{1, 3, 2}, 2, 0.5), (std::vector<double>{50, 75, 37.5}));
  const auto empty_windows = stc_pass(std::vector<double>{1, 3, 2}, 0, 0.5);
  EXPECT_TRUE(std::isnan(empty_windows.back())) << "cycle 0: no window, no value";
}

TEST(SchaffTrendCycleStrategy, Outcomes) {
  const auto flat = t::doji(t::constant(62, 5));
  // Equal closes keep STC at its starting 50, between both levels. With cycle 0 it is NaN, for
  // which each crossing test is false, so the result is a hold and not an error.
  t::expect_cases(SchaffTrendCycleStrategy{}, {
      {"62 equal doji", flat, {}, "hold conf=0.5 level=- | STC=50.00, no crossover at 25 or 75"},
      {"levels written shortest", flat, {{"buy_level", 25.5}}, "hold conf=0.5 level=- | STC=50.00, no crossover at 25.5 or 75"},
      {"cycle 0", flat, {{"cycle_period", 0}}, "hold conf=0.5 level=- | STC=NaN, no crossover at 25 or 75"},
      {"fast above slow", flat, {{"fast_period", 51}}, "invalid: fast_period must not exceed slow_period"},
      {"fast 0", flat, {{"fast_period", 0}}, "invalid: Not enough data for EMA computation"},
      {"crosses above the buy level", t::doji(t::wave(64)), {},
       "buy conf=0.72 level=- | STC 33.20 crossed above 25 from 3.14 (bullish momentum)"},
      {"crosses below the sell level", t::doji(t::wave(76)), {},
       "sell conf=0.72 level=- | STC 44.42 crossed below 75 from 88.83 (bearish momentum)"},
      {"no crossing", t::doji(t::wave(62)), {}, "hold conf=0.5 level=- | STC=0.09, no crossover at 25 or 75"},
  });
}

// The upward test is strict on the new value and not on the previous one.
TEST(SchaffTrendCycleStrategy, ValuesExactlyAtTheBuyLevel) {
  const auto candles = t::doji(t::wave(64));
  const auto meta = SchaffTrendCycleStrategy{}.analyze(candles, {}).metadata.value();
  // The levels are taken from the metadata at full precision, since the 33.20 and 3.14 in the text
  // are rounded and would not hit equality.
  const double stc = meta.at("stc").get<double>();
  const double stc_prev = meta.at("stc_prev").get<double>();
  EXPECT_EQ(t::describe(SchaffTrendCycleStrategy{}.analyze(candles, {{"buy_level", stc_prev}})),
            fmt::format("buy conf=0.72 level=- | STC 33.20 crossed above {} from 3.14 (bullish momentum)", num(stc_prev)));
  EXPECT_EQ(SchaffTrendCycleStrategy{}.analyze(candles, {{"buy_level", stc}}).signal->action, SignalAction::Hold);
}

TEST(SchaffTrendCycleStrategy, Metadata) {
  EXPECT_EQ(t::metadata_of(SchaffTrendCycleStrategy{}, t::doji(t::constant(62, 5)), {{"cycle_period", 0}}),
            R"({"buy_level":25.0,"price":5.0,"sell_level":75.0,"stc":null,"stc_prev":null})");
}

}  // namespace
