/*
 * Covers the steps from raw candles to a market state: choosing a swing threshold, a capped ATR
 * and the bar length, adding the correction that follows a finished W5, and sorting the count into
 * searching, correction, trigger or trade. The threshold and ATR tests use repeated bars, so the
 * expected numbers can be worked out by hand. The state and correction tests share one helper
 * count with fixed impulse prices and W5 on candle 50, and vary the current wave, the close or the
 * later swings.
 */
#include "qz_indicators/elliott_wave/wave_state.hpp"

#include "elliott_wave/elliott_flow_rows.hpp"
#include "elliott_wave/elliott_rows.hpp"

#include "qz_core/time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qz::indicators {
namespace {

using namespace testing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AnalysisThreshold, GivenOrAutomatic) {
  // The automatic value is three ATRs over the mean close: 3 x 0.25 / 100 = 0.0075.
  const auto quiet = repeated(30, {100, 100.125, 99.875, 100});  // ATR 0.25 on a mean of 100
  const auto wild = repeated(30, {100, 104, 96, 100});           // 3 x 8 / 100 is above the cap
  const auto still = repeated(30, {100, 100.01, 99.99, 100});    // 3 x 0.02 / 100 is below the floor
  const auto zero = repeated(30, {0, 0, 0, 0});                  // no mean to divide by
  // Rows point to the candle vectors above instead of copying them, so those vectors must outlive
  // the table.
  struct Row {
    const char* name;
    const std::vector<core::Candle>* candles;
    std::size_t n;
    // A given value of at least 0.0005 is used as it is, even below the automatic floor of 0.001.
    // With no mean or no ATR to work with, the result is 0.003.
    double given, expected;
  } rows[] = {
      {"automatic", &quiet, 30, 0.0, 0.0075},
      {"below 0.0005 is replaced", &quiet, 30, 0.0004, 0.0075},
      {"0.0005 is used", &quiet, 30, 0.0005, 0.0005},
      {"0.003 is used", &quiet, 30, 0.003, 0.003},
      {"negative is replaced", &quiet, 30, -1.0, 0.0075},
      {"capped at 0.05", &wild, 30, 0.0, 0.05},
      {"raised to 0.001", &still, 30, 0.0, 0.001},
      {"mean close below eps", &zero, 30, 0.0, 0.003},
      {"no ATR from one bar", &quiet, 1, 0.0, 0.003},
  };
  for (const auto& row : rows) {
    EXPECT_NEAR(analysis_threshold(*row.candles, row.n, row.given), row.expected, 1e-12) << row.name;
  }
  // A comparison with NaN is false, so a NaN does not count as too small: it comes back as NaN and
  // is not replaced by the automatic value.
  EXPECT_TRUE(std::isnan(analysis_threshold(quiet, 30, kNaN)));
}

TEST(AnalysisAtr, CappedAtFiveMediansOfTheLastTwoHundredBars) {
  // 40 quiet bars (true range 1), then one spike of 100: the 14-bar ATR is
  // (13 + 100) / 14 = 8.07, five medians are 5.
  auto candles = repeated(40, {100, 100.5, 99.5, 100});
  candles.push_back(at(40, {100, 150, 50, 100}));
  // The second argument is the number of bars to use, so passing 40 further down leaves the spike
  // out without changing the vector.
  EXPECT_DOUBLE_EQ(analysis_atr(candles, candles.size()), 5.0);
  // Without the spike nothing is capped.
  EXPECT_DOUBLE_EQ(analysis_atr(candles, 40), 1.0);
  // A NaN range is left out of the median instead of poisoning it.
  auto with_nan = candles;
  // Losing one range of 1 leaves the median at 1, so the cap stays at 5.
  with_nan[20].high = kNaN;
  with_nan[20].low = kNaN;
  EXPECT_DOUBLE_EQ(analysis_atr(with_nan, with_nan.size()), 5.0);
  // Flat bars have no ATR at all: 0, not a cap.
  EXPECT_EQ(analysis_atr(repeated(30, {100, 100, 100, 100}), 30), 0.0);
}

TEST(AnalysisAtr, TheMedianWindowIsTheLastTwoHundredBars) {
  // 300 bars of range 1, 150 of range 10 and a spike of 1,000: over the last
  // 200 bars the median range is 10, so the cap is 50 (over every bar it
  // would be 1 and the cap 5).
  auto candles = repeated(300, {100, 100.5, 99.5, 100});
  // The last 200 bars then hold the spike, these 150 and 49 of the quiet ones, so the median falls
  // among the ranges of 10.
  for (std::size_t i = 0; i < 150; ++i) candles.push_back(at(candles.size(), {100, 105, 95, 100}));
  candles.push_back(at(candles.size(), {100, 600, -400, 100}));
  // Uncapped, the ATR would be (13 x 10 + 1,000) / 14 = 80.7, which is above the cap.
  EXPECT_DOUBLE_EQ(analysis_atr(candles, candles.size()), 50.0);
}

TEST(BarMinutes, SignedWholeMinutesAtLeastOne) {
  struct Row {
    std::int64_t gap;
    // Seconds are cut down to whole minutes, so 959 gives 15 and 960 gives 16. The gap keeps its
    // sign: -600 is -10 minutes and is raised to 1, not read as 10.
    std::int64_t minutes;
  } rows[] = {{959, 15}, {960, 16}, {60, 1}, {59, 1}, {0, 1}, {-600, 1}, {3600, 60}};
  for (const auto& row : rows) {
    auto candles = repeated(30, {100, 101, 99, 100});
    // Only the gap between the last two bars is changed: of 30 bars, 28 is the index of the one
    // before last.
    candles.back().time = candles[28].time + std::chrono::seconds(row.gap);
    EXPECT_EQ(bar_minutes(candles, candles.size()), row.minutes) << "gap " << row.gap;
  }
}

std::string describe_state(const MarketState& s) {
  // Prints just the fields that belong to the kind: a sweep target for a trigger, a zone for a
  // trigger or a correction, and no prices for a trade. Rounding keeps floating-point noise out of
  // the compared text.
  switch (s.kind) {
    case MarketStateKind::Trigger:
      return fmt::format("Trigger {} {}-{} sweep {}", label_text(s.wave_label), r6(s.zone_low), r6(s.zone_high),
                         r6(s.sweep_target));
    case MarketStateKind::Correction:
      return fmt::format("Correction {} {}-{}", label_text(s.wave_label), r6(s.zone_low), r6(s.zone_high));
    case MarketStateKind::Trade: return fmt::format("Trade {}", label_text(s.wave_label));
    default: return std::string(state_text(s.kind));
  }
}

// The bearish prices are the bullish ones mirrored, each pair adding up to 4070, so both
// directions have legs of the same length.
WaveCount count_at(ElliottLabel wave, WaveDirection direction = WaveDirection::Bullish) {
  const auto prices = direction == WaveDirection::Bullish ? std::array<double, 6>{2000, 2020, 2008, 2050, 2035, 2070}
                                                          : std::array<double, 6>{2070, 2050, 2062, 2020, 2035, 2000};
  return WaveCount{.impulse = impulse(prices, {0, 10, 20, 30, 40, 50}, direction),
                   .trend = direction,
                   .current_wave = wave};
}

TEST(MarketStateOfCount, ZonesOfThePullbackWaves) {
  auto wb = count_at(ElliottLabel::WB);
  // Only the A point is needed here, since the WB zone is measured on the leg from W5 to A.
  wb.correction = CorrectionCount{.points = {WavePivot{2040, 55, ElliottLabel::WA, false}}};
  auto wb_empty = count_at(ElliottLabel::WB);
  wb_empty.correction = CorrectionCount{};
  // A zone lies between 61.8 % and 70 % of the leg before the pullback. For W2 the leg is 2000 to
  // 2020, which gives 2020 - 12.36 = 2007.64 and 2020 - 14 = 2006. For WB the leg falls from 2070
  // to 2040, so the zone is above A, from 2058.54 to 2061. The sweep target is the 70 % edge, the
  // low in one case and the high in the other. A close on the edge is inside the zone.
  struct Row {
    const char* name;
    std::optional<WaveCount> count;
    double close;
    std::string expected;
  } rows[] = {
      {"no count", std::nullopt, 2007, "Searching"},
      {"W2 inside its zone", count_at(ElliottLabel::W2), 2007, "Trigger W2 2006-2007.64 sweep 2006"},
      {"W2 on the zone's low", count_at(ElliottLabel::W2), 2006, "Trigger W2 2006-2007.64 sweep 2006"},
      {"W2 above its zone", count_at(ElliottLabel::W2), 2010, "Correction W2 2006-2007.64"},
      {"W4 uses W2 -> W3", count_at(ElliottLabel::W4), 2024, "Trigger W4 2020.6-2024.044 sweep 2020.6"},
      {"WA uses W4 -> W5", count_at(ElliottLabel::WA), 2060, "Correction WA 2045.5-2048.37"},
      {"WB uses W5 -> WA", wb, 2060, "Trigger WB 2058.54-2061 sweep 2061"},
      {"WB without correction", count_at(ElliottLabel::WB), 2060, "Searching"},
      {"WB with a correction of no points", wb_empty, 2060, "Searching"},
      {"bearish W2 zone above the close", count_at(ElliottLabel::W2, WaveDirection::Bearish), 2060,
       "Correction W2 2062.36-2064"},
      {"W3", count_at(ElliottLabel::W3), 2040, "Trade W3"},
      {"W5", count_at(ElliottLabel::W5), 2040, "Trade W5"},
      {"WC", count_at(ElliottLabel::WC), 2040, "Trade WC"},
      {"W0", count_at(ElliottLabel::W0), 2040, "Searching"},
      {"W1", count_at(ElliottLabel::W1), 2040, "Searching"},
      {"WX", count_at(ElliottLabel::WX), 2040, "Searching"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe_state(market_state(row.count, row.close)), row.expected) << row.name;
}

// Turns a braced list into a vector. A ZigzagPivot starts with the index and then the price, while
// a WavePivot starts with the price, so values must not be copied across unchanged.
std::vector<ZigzagPivot> zz(std::initializer_list<ZigzagPivot> p) { return p; }

TEST(PostW5Correction, TwoSwingsMakeAProvisionalAB) {
  const auto candles = repeated(60, {2060, 2061, 2059, 2060});
  auto count = count_at(ElliottLabel::WA);
  // W5 is on candle 50, so the swings at 40 and 50 are not part of the correction and the two
  // after it become A and B.
  const auto pivots = zz({{40, 2035, false}, {50, 2070, true}, {54, 2050, false}, {57, 2062, true}});
  attach_post_w5_correction(count, pivots, candles, candles.size());
  EXPECT_EQ(count.current_wave, ElliottLabel::WB);
  EXPECT_EQ(count.completion_pct, 0.7);
  ASSERT_TRUE(count.correction);
  EXPECT_EQ(*count.correction,
            (CorrectionCount{.points = {WavePivot{2050, 54, ElliottLabel::WA, false},
                                        WavePivot{2062, 57, ElliottLabel::WB, true}},
                             .confidence = 0.3,
                             .valid = false,
                             .pattern = CorrectivePattern::Unknown}));
}

TEST(PostW5Correction, ThreeSwingsAreClassifiedAndReachWCOnceCHasABarBehindIt) {
  const auto candles = repeated(60, {2060, 2061, 2059, 2060});
  // C is on 58 and the last candle is 59, so one bar stands behind C, which is enough to move on
  // to WC.
  const auto three = zz({{50, 2070, true}, {53, 2050, false}, {55, 2062, true}, {58, 2040, false}});
  auto count = count_at(ElliottLabel::WA);
  attach_post_w5_correction(count, three, candles, candles.size());
  EXPECT_EQ(count.current_wave, ElliottLabel::WC);
  EXPECT_EQ(count.completion_pct, 0.9);
  ASSERT_TRUE(count.correction);
  EXPECT_EQ(count.correction->points.size(), 3u);
  EXPECT_EQ(count.correction->points[2].label, ElliottLabel::WC);

  // C on the last bar: classified, but the wave stays WA.
  const auto at_last = zz({{50, 2070, true}, {53, 2050, false}, {55, 2062, true}, {59, 2040, false}});
  auto open = count_at(ElliottLabel::WA);
  attach_post_w5_correction(open, at_last, candles, candles.size());
  EXPECT_EQ(open.current_wave, ElliottLabel::WA);
  EXPECT_EQ(open.completion_pct, 0.0);
  // The correction is attached even though the current wave and the completion stay as they were.
  EXPECT_TRUE(open.correction);
}

TEST(PostW5Correction, OneSwingOrAFreshW5LeavesTheCountAlone) {
  const auto candles = repeated(60, {2060, 2061, 2059, 2060});
  auto one = count_at(ElliottLabel::WA);
  attach_post_w5_correction(one, zz({{50, 2070, true}, {58, 2050, false}}), candles, candles.size());
  // The whole count is compared with a newly built one, so a partly written correction would be
  // noticed as well.
  EXPECT_EQ(one, count_at(ElliottLabel::WA));
  // W5 two bars back: index + 2 is not below the last bar.
  auto fresh = count_at(ElliottLabel::W5);
  // With 60 candles the last index is 59, and 57 + 2 is not below it. Two swings follow this W5,
  // enough for an A and a B, so it is the age of W5 that holds the correction back.
  fresh.impulse->points[5].index = 57;
  const auto before = fresh;
  attach_post_w5_correction(fresh, zz({{57, 2070, true}, {58, 2050, false}, {59, 2060, true}}), candles,
                            candles.size());
  EXPECT_EQ(fresh, before);
}

}  // namespace
}  // namespace qz::indicators
