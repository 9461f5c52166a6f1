/*
 * Checks the price ladders, the impulse rules and the guideline score against hand-worked numbers.
 * Ladders are compared level by level, rule breaches as complete lists of messages in their order,
 * and scores within a tiny tolerance. Where the last binary digit matters, a separate exact
 * comparison follows, so reordering the arithmetic can fail a test even if the result looks the
 * same.
 */
#include "qz_indicators/elliott_wave/fib_rules.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;

namespace {

// Used only in the message of the size check, where the whole ladder shows which level is missing
// or extra.
std::string describe(const std::vector<WaveFibLevel>& ladder) {
  std::string out;
  for (const auto& l : ladder) out += fmt::format("{}={}@{} ", l.label, l.price, l.ratio);
  return out;
}

TEST(FibLadders, ReferencePrices) {
  struct Row {
    const char* name;
    std::vector<WaveFibLevel> ladder;
    std::vector<double> prices;
    std::vector<const char*> labels;
  };
  // Retracements go back from the second price: 200 - 100 x 0.236 = 176.4. For a falling swing the
  // difference is negative, which puts the levels above it. Expansions add the swing to the third
  // price: 150 + 100 x 0.618 = 211.8.
  const Row rows[] = {
      {"retracements of 100 -> 200", fib_retracements(100, 200),
       {176.4, 161.8, 150, 138.2, 129.3, 121.4, 111.4},
       {"23.6%", "38.2%", "50.0%", "61.8%", "70.7%", "78.6%", "88.6%"}},
      {"retracements of a falling swing 200 -> 100 lie above b", fib_retracements(200, 100),
       {123.6, 138.2, 150, 161.8, 170.7, 178.6, 188.6},
       {"23.6%", "38.2%", "50.0%", "61.8%", "70.7%", "78.6%", "88.6%"}},
      {"expansions of 100 -> 200 from 150", fib_expansions(100, 200, 150),
       {211.8, 250, 273.6, 288.2, 311.8, 350, 411.8, 511.8},
       {"61.8% expansion", "100.0% expansion", "123.6% expansion", "138.2% expansion", "161.8% expansion",
        "200.0% expansion", "261.8% expansion", "361.8% expansion"}},
  };
  for (const auto& row : rows) {
    // Stops before the loop below, which would read past the end of a shorter ladder.
    ASSERT_EQ(row.ladder.size(), row.prices.size()) << row.name << ": " << describe(row.ladder);
    for (std::size_t j = 0; j < row.prices.size(); ++j) {
      EXPECT_NEAR(row.ladder[j].price, row.prices[j], 1e-9)
          << row.name << " level " << j << ": expected " << row.prices[j] << ", computed " << row.ladder[j].price;
      EXPECT_EQ(row.ladder[j].label, row.labels[j]) << row.name;
    }
    // Ratios must rise strictly, so a duplicate level fails as well as a swapped one.
    for (std::size_t j = 1; j < row.ladder.size(); ++j) EXPECT_LT(row.ladder[j - 1].ratio, row.ladder[j].ratio) << row.name;
  }
  // The price is b - (b - a) x r exactly as doubles give it.
  EXPECT_EQ(fmt::format("{}", fib_retracements(100, 200)[5].price), "121.39999999999999");
  // The ratio is the rounded 0.707, not the square root of 0.5, which would be about 0.70711.
  EXPECT_EQ(fib_retracements(100, 200)[4].ratio, 0.707);
  EXPECT_EQ(fib_retracements(100, 200)[6].ratio, 0.886);
}

// Builds a count with bars five apart and labels taken from the index. The last member is true on
// odd points even in the bearish rows, where those points are lows, so there the direction
// argument alone tells which way the count runs.
std::array<WavePivot, 6> count(std::array<double, 6> prices, ElliottLabel fifth = ElliottLabel::W5) {
  std::array<WavePivot, 6> out{};
  for (std::size_t j = 0; j < 6; ++j) {
    out[j] = WavePivot{prices[j], j * 5, static_cast<ElliottLabel>(j), j % 2 == 1};
  }
  out[5].label = fifth;
  return out;
}

// Touching a limit counts as breaking it: W2 equal to W0 breaks rule 1, and W4 equal to W1 breaks
// rule 2. In the shortest-W3 row the lengths are 10, 8 and 14; with W5 labelled WX the last
// becomes 0, and 8 is no longer the smallest.
TEST(ImpulseRules, Violations) {
  const std::string r1 = "Rule 1: Wave 2 retraces more than 100% of Wave 1";
  const std::string r2 = "Rule 2: Wave 4 enters Wave 1 price territory (not a diagonal)";
  const std::string r3 = "Rule 3: Wave 3 is the shortest impulse wave";
  const std::string r3b = "Rule 3b: Wave 3 did not break Wave 1 (truncated impulse — invalid 5-wave count)";
  struct Row {
    const char* name;
    std::array<WavePivot, 6> points;
    WaveDirection direction;
    std::vector<std::string> expected;
  };
  const auto bull = WaveDirection::Bullish;
  const auto bear = WaveDirection::Bearish;
  const Row rows[] = {
      {"textbook bullish count", count({100, 110, 104, 120, 115, 126}), bull, {}},
      {"W2 below W0, W3 under W1: rules 1 and 3b", count({100, 110, 99, 108, 111, 115}), bull, {r1, r3b}},
      {"W2 equal to W0 breaks rule 1", count({100, 110, 100, 125, 115, 130}), bull, {r1}},
      {"shortest W3", count({100, 110, 104, 112, 111, 125}), bull, {r3}},
      {"shortest W3 but W5 labelled WX: len5 is 0", count({100, 110, 104, 112, 111, 125}, ElliottLabel::WX), bull, {}},
      {"bearish W4 equal to W1 breaks rule 2", count({200, 190, 195, 170, 190, 160}), bear, {r2}},
      {"bearish textbook count", count({200, 190, 196, 180, 185, 172}), bear, {}},
      {"a bullish count read as bearish breaks 1, 2 and 3b", count({100, 110, 104, 120, 115, 126}), bear, {r1, r2, r3b}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(validate_impulse_rules(row.points, row.direction), row.expected) << row.name;
  }
  // The overload takes points and direction from the record and must agree with the same count in
  // the table.
  ImpulseValidation v{.points = count({100, 110, 99, 108, 111, 115}), .direction = bull};
  EXPECT_EQ(validate_impulse_rules(v), (std::vector<std::string>{r1, r3b}));
}

// In the worked example r2 is 6/10, x3 16/10, r4 5/16 and q5 11/10. When W1 equals W0 the three
// ratios over wave 1 would divide by 0, so only r4 = 8/20 = 0.4 scores, with 0.05.
TEST(GuidelineScore, ReferenceValues) {
  struct Row {
    const char* name;
    std::array<double, 6> prices;
    double expected;
  };
  const Row rows[] = {
      // r2 0.6 (+0.10), x3 1.6 (+0.05), r4 0.3125 (+0.02), q5 1.1 (+0.05)
      {"the worked example", {100, 110, 104, 120, 115, 126}, 0.22000000000000003},
      {"every guideline at its best", {100, 110, 104, 121, 114, 124}, 0.30000000000000004},
      {"bounds are inclusive: r2 0.5, x3 1.0, r4 0.5, q5 1.2", {100, 110, 105, 115, 110, 122}, 0.25},
      {"W1 equal to W0: only wave 4 scores", {100, 100, 95, 115, 107, 120}, 0.05},
      {"nothing near a ratio", {100, 110, 109, 110.5, 110.4, 150}, 0.0},
  };
  for (const auto& row : rows) {
    const double computed = guideline_score(count(row.prices));
    EXPECT_NEAR(computed, row.expected, 1e-15)
        << row.name << ": W0..W5 " << fmt::format("{}", row.prices) << ", expected " << row.expected << ", computed "
        << computed;
  }
  // Pins the exact double, which depends on the order in which the parts are added; the tolerance
  // above would let a different order pass.
  EXPECT_EQ(guideline_score(count({100, 110, 104, 120, 115, 126})), 0.22000000000000003);
}

}  // namespace
