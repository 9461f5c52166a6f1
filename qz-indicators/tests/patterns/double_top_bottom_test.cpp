/*
 * Checks how DoubleTopBottomStrategy finds two matching peaks or troughs, waits for a close beyond
 * the neckline between them and derives stop, target and risk-reward. The double_top and
 * double_bottom helpers build six-bar shapes whose last close, and for the top also the second
 * peak, can be moved across a threshold. The outcome rows compare text, while later tests look
 * into the metadata, a zero-risk case and the parameter defaults. Tops are tried before bottoms,
 * so some rows show when the search moves on or stops.
 */
#include "qz_indicators/patterns.hpp"

#include "candles.hpp"
#include "pattern_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Peaks at 1 (105) and 3 (104.9); the one trough at 2 (100) is the neckline.
std::vector<Hlc> double_top(double last_close = 98.8, double second_peak = 104.9) {
  return {{100, 98, 99}, {105, 101, 104}, {103, 100, 101}, {second_peak, 101, 104}, {103, 99, 99.5}, {100, 98, last_close}};
}

// Troughs at 1 (95) and 3 (95.1); the one peak at 2 (101.5) is the neckline.
std::vector<Hlc> double_bottom(double last_close = 101.7) {
  // The breakout line is 101.5 x 1.001 = 101.6015: the default 101.7 is above it, and 101.6 is
  // above the neckline but not above the line.
  return {{102, 100, 101}, {99, 95, 96}, {101.5, 98, 101}, {100, 95.1, 99}, {101, 97, 100.5}, {103, 100.5, last_close}};
}

// The expected texts stop at different points, so a row states just the beginning of the answer
// that matters for its case.
struct Row {
  const char* name;
  std::vector<Hlc> bars;
  ParamMap params;
  const char* expected;
};

TEST(DoubleTopBottomStrategy, Outcomes) {
  std::vector<Hlc> twice = double_top();
  // Two newer peaks (99.5, 99.4) whose neckline 97 holds: the older pair
  // would have confirmed.
  twice.insert(twice.end(), {{99, 97, 98}, {99.5, 97, 98}, {99, 97, 98}, {99.4, 97, 98}, {98, 96, 98}});
  // A first peak of 110 makes the newest two peaks 8 % apart: on to the bottom.
  std::vector<Hlc> uneven_peaks = {{100, 99, 99.5}, {110, 99, 100}};
  const std::vector<Hlc> bottom = double_bottom();
  // The bottom keeps its own neckline and last close, so the expected stop and target are the same
  // as for the plain double bottom.
  uneven_peaks.insert(uneven_peaks.end(), bottom.begin(), bottom.end());
  // Peaks 105 and 103.9 differ by 1.1, which is 1.05 % of their average 104.45: too far for the
  // default 0.01, close enough for 0.011. The plain top has a risk-reward of about 0.56, so a
  // minimum of 100 turns it into a hold. A minimum of NaN also holds, because no comparison with
  // NaN succeeds.
  const Row rows[] = {
      {"four candles", {{1, 1, 1}, {2, 1, 1}, {1, 1, 1}, {2, 1, 1}}, {}, "invalid: Need at least 5 candles, got 4"},
      // avg 104.95: stop 104.95 x 1.005, target 100 - 4.95
      {"double top", double_top(), {},
       "sell conf=0.80000 level=- sl=105.47475 tp=95.05000 | Double top confirmed: peaks 105.00000/104.90000, neckline "
       "100.00000 broken"},
      {"a close on the 0.1 % line is no breakout", double_top(99.9), {},
       "hold conf=0.50000 level=- sl=- tp=- | No confirmed double top/bottom pattern detected"},
      {"a close just under it breaks", double_top(99.89), {}, "sell conf=0.80000 level=- sl=105.47475 tp=95.05000"},
      {"risk-reward below the minimum", double_top(), {{"min_risk_reward", 100}},
       "hold conf=0.50000 level=- sl=- tp=- | No confirmed"},
      {"risk-reward threshold not-a-number", double_top(), {{"min_risk_reward", NAN}},
       "hold conf=0.50000 level=- sl=- tp=- | No confirmed"},
      {"peaks 1.05 % apart", double_top(98.8, 103.9), {}, "hold conf=0.50000 level=- sl=- tp=- | No confirmed"},
      {"peaks 1.05 % apart within a wider tolerance", double_top(98.8, 103.9), {{"tolerance", 0.011}},
       "sell conf=0.80000 level=- sl=104.97225 tp=95.55000 | Double top confirmed: peaks 105.00000/103.90000"},
      {"the two newest peaks decide", twice, {},
       "hold conf=0.50000 level=- sl=- tp=- | No confirmed double top/bottom pattern detected"},
      // avg 95.05: stop 95.05 x 0.99, target 101.5 + 6.45
      {"double bottom", double_bottom(), {},
       "buy conf=0.80000 level=- sl=94.09950 tp=107.95000 | Double bottom confirmed: troughs 95.00000/95.10000, "
       "neckline 101.50000 broken"},
      {"unmatched peaks fall through to the bottom", uneven_peaks, {},
       "buy conf=0.80000 level=- sl=94.09950 tp=107.95000 | Double bottom confirmed: troughs 95.00000/95.10000"},
      {"a bottom close not above 1.001 x neckline", double_bottom(101.6), {},
       "hold conf=0.50000 level=- sl=- tp=- | No confirmed"},
      {"breakout tolerance 0", double_bottom(101.6), {{"breakout_tolerance", 0}}, "buy conf=0.80000"},
  };
  expect_rows(DoubleTopBottomStrategy{}, rows, [](const Row& r) { return hlc_bars(r.bars); });
}

TEST(DoubleTopBottomStrategy, Metadata) {
  const DoubleTopBottomStrategy strategy;
  const Signal top = strategy.analyze(hlc_bars(double_top()), {});
  ASSERT_TRUE(top.valid);
  const nlohmann::json& m = *top.metadata;
  // |98.8 - 95.05| / |105.47475 - 98.8|
  EXPECT_NEAR(m["risk_reward"].get<double>(), 3.75 / 6.67475, 1e-12) << m.dump();
  EXPECT_NEAR(m["stop_loss"].get<double>(), 105.47475, 1e-12) << m.dump();
  EXPECT_NEAR(m["target"].get<double>(), 95.05, 1e-12) << m.dump();
  // The three computed values are checked with a tolerance above; removing them lets the rest be
  // compared exactly, which also catches a missing or extra key.
  nlohmann::json rest = m;
  for (const char* key : {"risk_reward", "stop_loss", "target"}) rest.erase(key);
  EXPECT_EQ(rest, (nlohmann::json{{"pattern", "double_top"}, {"peak1", 105.0}, {"peak2", 104.9}, {"neckline", 100.0},
                                  {"price", 98.8}}));

  const Signal bottom = strategy.analyze(hlc_bars(double_bottom()), {});
  ASSERT_TRUE(bottom.valid);
  EXPECT_EQ(bottom.metadata->at("pattern"), "double_bottom");
  EXPECT_EQ(bottom.metadata->at("trough1"), 95.0);
  EXPECT_EQ(bottom.metadata->at("trough2"), 95.1);
  EXPECT_EQ(bottom.metadata->at("neckline"), 101.5);
  EXPECT_NEAR(bottom.metadata->at("risk_reward").get<double>(), (107.95 - 101.7) / (101.7 - 94.0995), 1e-12);

  // An unconfirmed pattern still reports how many peaks and troughs were found, which separates a
  // shape that did not break from one that was not there.
  struct Hold {
    const char* name;
    std::vector<Hlc> bars;
    ParamMap params;
    nlohmann::json expected;
  };
  const Hold holds[] = {
      {"top on the line", double_top(99.9), {},
       {{"pattern", "none"}, {"peaks_found", 2}, {"troughs_found", 1}, {"price", 99.9}}},
      {"top below the minimum risk-reward", double_top(), {{"min_risk_reward", 100}},
       {{"pattern", "none"}, {"peaks_found", 2}, {"troughs_found", 1}, {"price", 98.8}}},
      {"bottom not broken", double_bottom(101.6), {},
       {{"pattern", "none"}, {"peaks_found", 1}, {"troughs_found", 2}, {"price", 101.6}}},
  };
  for (const auto& h : holds) {
    const Signal s = strategy.analyze(hlc_bars(h.bars), h.params);
    // Stops before the dereference below if the answer carries no metadata.
    ASSERT_TRUE(s.valid && s.metadata) << h.name;
    EXPECT_EQ(*s.metadata, h.expected) << h.name;
    // JSON equality treats 2 and 2.0 as the same number, so the type of the count shows only in
    // the dumped text.
    EXPECT_EQ(s.metadata->dump().find("peaks_found\":2.0"), std::string::npos) << "counts are integers";
  }
}

// A close on the stop leaves risk-reward at 0 (not a division by zero),
// which still meets the default minimum of 0.
TEST(DoubleTopBottomStrategy, CloseOnTheStopGivesRiskRewardZero) {
  // Peaks 200 at 1 and 3: stop 200 x 1.005, neckline 190. A negative
  // breakout tolerance moves the breakout line above the close on the stop.
  const std::vector<Hlc> bars = {{190, 180, 185}, {200, 190, 195}, {195, 190, 192}, {200, 190, 195},
                                 {195, 190, 192}, {202, 200, 200 * 1.005}};
  // The line becomes 190 x 1.1 = 209, so the close of 201 counts as a break while it equals the
  // stop. The distance to the stop, the divisor of risk-reward, is then 0. The last high of 202
  // has no bar after it and is not a peak.
  const Signal top = DoubleTopBottomStrategy{}.analyze(hlc_bars(bars), {{"breakout_tolerance", -0.1}});
  ASSERT_TRUE(top.valid);
  // Forty characters end just after the stop, so the target is left out of the comparison.
  EXPECT_EQ(describe(top).substr(0, 40), "sell conf=0.80000 level=- sl=201.00000 t");
  EXPECT_EQ(top.metadata->at("risk_reward"), 0.0);
}

// The partial map is tried on a close of 99.9 because the breakout tolerance decides that case: a
// fallback of 0 would put the line at 100 and turn the hold into a sell.
TEST(DoubleTopBottomStrategy, DefaultsAndFallbacks) {
  const DoubleTopBottomStrategy strategy;
  EXPECT_EQ(strategy.default_params(),
            (ParamMap{{"tolerance", 0.01}, {"breakout_tolerance", 0.001}, {"min_risk_reward", 0}}));
  expect_fallbacks_are_defaults(strategy, hlc_bars(double_top()));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(300, 11)));
  // Composites pass partial maps: a missing key takes its fallback.
  EXPECT_EQ(strategy.analyze(hlc_bars(double_top(99.9)), {{"tolerance", 0.01}}),
            strategy.analyze(hlc_bars(double_top(99.9)), strategy.default_params()));
}

}  // namespace
