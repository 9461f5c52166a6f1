/*
 * Checks extract_features against values worked out by hand from a linear ramp of candles. Rows
 * start at bar 20, so row k describes bar k + 20. Most tests alter one or two bars of a 25-bar
 * ramp, which gives five rows, and then read the rows those bars fall in.
 */
#include "qz_transformer/features.hpp"

#include "candles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::transformer;
using qz::transformer::testing::bar;

namespace {

// Close 100 + t, open 0.5 below, high 1 above, low 1.5 below, tick volume
// 100 + 10t.
std::vector<qz::core::Candle> ramp(std::size_t n) {
  std::vector<qz::core::Candle> out;
  for (std::size_t t = 0; t < n; ++t) {
    const double c = 100.0 + static_cast<double>(t);
    out.push_back(bar(t, c - 0.5, c + 1.0, c - 1.5, c, 100.0 + 10.0 * static_cast<double>(t)));
  }
  return out;
}

TEST(ExtractFeatures, RowCount) {
  // 24 bars are one short of the minimum, although four of them would lie past bar 20; 25 bars
  // give five rows.
  EXPECT_FALSE(extract_features(ramp(24)));
  EXPECT_FALSE(extract_features({}));
  for (std::size_t n : {25u, 26u, 100u}) {
    const auto rows = extract_features(ramp(n));
    ASSERT_TRUE(rows) << n;
    EXPECT_EQ(rows->size(), n - 20) << n;
  }
}

TEST(ExtractFeatures, EveryFeatureOfTheLastBar) {
  const auto rows = extract_features(ramp(25));
  ASSERT_TRUE(rows);
  // Bar 24 has open 123.5, high 125, low 122.5 and close 124, so its range is 2.5, its body 0.5
  // and both wicks 1. 114.5 is the mean of the closes 105 to 124; 119 and 104 are the closes 5 and
  // 20 bars back.
  const FeatureRow expected{std::log(124.0 / 123.0), 2.5 / 124, 0.5 / 124, 1.0 / 124, 1.0 / 124,
                            std::log(340.0 / 330.0), 124 / 114.5 - 1, 124.0 / 119 - 1, 124.0 / 104 - 1,
                            0.0002030900207851582};
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    EXPECT_NEAR(rows->back()[i], expected[i], 1e-12) << "feature " << i << ": expected " << expected[i]
                                                      << ", computed " << rows->back()[i];
  }
  // Row 0 is bar 20: the 20-bar return reads bar 0.
  EXPECT_NEAR(rows->front()[8], 120.0 / 100 - 1, 1e-12);
}

TEST(ExtractFeatures, Volumes) {
  auto c = ramp(25);
  for (auto& k : c) k.tick_volume.reset();
  auto rows = extract_features(c);
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) EXPECT_EQ(row[5], 0.0) << "every bar counts 1";

  c[23].tick_volume = 0.2;  // below 1 counts as 1
  c[24].volume = 3.0;       // used when the tick volume is absent
  rows = extract_features(c);
  ASSERT_TRUE(rows);
  // Row 3 is bar 23, whose 0.2 counts as 1 after another 1, giving log(1 / 1). Row 4 is bar 24:
  // log(3 / 1).
  EXPECT_EQ((*rows)[3][5], 0.0);
  EXPECT_NEAR((*rows)[4][5], std::log(3.0), 1e-15);
}

TEST(ExtractFeatures, ZeroCloseAndClamps) {
  auto c = ramp(25);
  // With close 0 the divisor becomes 1e-10: the range 2, the body -1 and the upper wick 1 all run
  // into the clamp at 5 or -5.
  c[22] = bar(22, 1, 2, 0, 0, 320);
  const auto rows = extract_features(c);
  ASSERT_TRUE(rows);
  const FeatureRow& b22 = (*rows)[2];
  EXPECT_EQ(b22[1], 5.0) << "range over 1e-10";
  EXPECT_EQ(b22[2], -5.0) << "body";
  EXPECT_EQ(b22[3], 5.0) << "upper wick";
  EXPECT_EQ(b22[4], 0.0) << "lower wick, numerator 0";
  EXPECT_EQ(b22[0], 0.0) << "no log return into a zero close";
  EXPECT_EQ((*rows)[3][0], 0.0) << "nor out of one";

  auto jump = ramp(25);
  jump[24].close = 728;  // 7 times the close 20 bars before
  const auto jumped = extract_features(jump);
  ASSERT_TRUE(jumped);
  // 728 / 104 - 1 is 6, which the clamp cuts to 5.
  EXPECT_EQ(jumped->back()[8], 5.0);
}

TEST(ExtractFeatures, NonFiniteBecomesZero) {
  auto c = ramp(25);
  c[24].high = std::numeric_limits<double>::infinity();
  c[24].open = std::nan("");
  const auto rows = extract_features(c);
  ASSERT_TRUE(rows);
  // Non-finite values have to be replaced before clamping, or infinity would end up as 5.
  EXPECT_EQ(rows->back()[1], 0.0) << "an infinite range is 0, not 5";
  EXPECT_EQ(rows->back()[2], 0.0) << "NaN body";
  for (double x : rows->back()) EXPECT_TRUE(std::isfinite(x) && std::fabs(x) <= 5.0);
}

TEST(ExtractFeatures, ConstantClosesHaveNoVolatility) {
  std::vector<qz::core::Candle> c;
  for (std::size_t t = 0; t < 30; ++t) c.push_back(bar(t, 50, 51, 49, 50, 100));
  const auto rows = extract_features(c);
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) {
    EXPECT_EQ(row[9], 0.0);
    EXPECT_EQ(row[6], 0.0);
  }
}

}  // namespace
