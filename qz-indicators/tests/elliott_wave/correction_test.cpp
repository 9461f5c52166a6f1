/*
 * Checks how classify_correction names a correction from its swing points, and how
 * count_sub_pivots counts the swings inside a leg. The name first follows from price ratios; when
 * candles are passed as well, the swing counts of the first two legs can turn a flat into a zigzag
 * or the reverse. Results are flattened to one line by describe, so a row compares pattern,
 * confidence, counts, labels and validity at once.
 */
#include "qz_indicators/elliott_wave/correction.hpp"

#include "elliott_wave/elliott_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// Odd points are marked as peaks whatever the direction. In the bearish rows B lies under A and is
// still marked a peak, so those rows pass on their prices and not on the flags.
std::vector<ZigzagPivot> points(const std::vector<double>& prices) {
  std::vector<ZigzagPivot> out;
  for (std::size_t k = 0; k < prices.size(); ++k) out.push_back({k * 10, prices[k], k % 2 == 1});
  return out;
}

// Validity appears only when it is lost, as a trailing " invalid", so the expected texts without
// it also assert a valid count.
std::string describe(const CorrectionCount& c) {
  std::string labels;
  for (const auto& p : c.points) labels += fmt::format("{}{}", labels.empty() ? "" : ",", label_text(p.label));
  return fmt::format("{} {} subs {}/{} [{}]{}", pattern_text(c.pattern), c.confidence, c.a_sub_pivots, c.b_sub_pivots,
                     labels, c.valid ? "" : " invalid");
}

TEST(ClassifyCorrection, WithoutCandles) {
  struct Row {
    const char* name;
    std::vector<double> prices;
    WaveDirection direction;
    std::optional<double> origin;
    const char* expected;
  };
  const auto bull = WaveDirection::Bullish;
  const auto bear = WaveDirection::Bearish;
  // The ratio r is wave B over wave C: for 100, 104, 98 it is 4 / 6 = 0.667. An origin gives wave
  // A a length: from 103 it is 3, and a C of 4 is 1.33 times that, over the limit of 1.236; from
  // 103.5 it is 1.14 times and passes. An origin equal to A gives no length, and the limit is
  // skipped. Seven points are needed for a double zigzag and eleven for a triple, yet just the
  // first three labels are kept.
  const Row rows[] = {
      {"r 0.667: Flat", {100, 104, 98}, bull, std::nullopt, "Flat 0.7 subs 0/0 [WA,WB,WC]"},
      {"B = C", {100, 104, 104}, bull, std::nullopt, "Unknown 0.4 subs 0/0 [WA,WB,WC]"},
      {"r exactly 0.85 is Flat", {100, 117, 97}, bull, std::nullopt, "Flat 0.7 subs 0/0 [WA,WB,WC]"},
      {"r exactly 0.6 is Flat", {100, 106, 96}, bull, std::nullopt, "Flat 0.7 subs 0/0 [WA,WB,WC]"},
      {"r above 0.85", {100, 109, 99}, bull, std::nullopt, "IrregularExpanded 0.7 subs 0/0 [WA,WB,WC]"},
      {"r exactly 0.25: zigzag", {100, 101, 97}, bull, std::nullopt, "SimpleZigzag 0.75 subs 0/0 [WA,WB,WC]"},
      {"origin 103: C longer than 1.236 A", {100, 101, 97}, bull, 103.0, "Unknown 0.4 subs 0/0 [WA,WB,WC]"},
      {"origin 103.5: C within 1 .. 1.236 A", {100, 101, 97}, bull, 103.5, "SimpleZigzag 0.75 subs 0/0 [WA,WB,WC]"},
      {"origin equal to A", {100, 101, 97}, bull, 100.0, "SimpleZigzag 0.75 subs 0/0 [WA,WB,WC]"},
      {"C on the wrong side of A", {100, 101, 103}, bull, std::nullopt, "Unknown 0.4 subs 0/0 [WA,WB,WC]"},
      {"bearish zigzag upward", {100, 99, 103}, bear, std::nullopt, "SimpleZigzag 0.75 subs 0/0 [WA,WB,WC]"},
      {"bearish, C under A", {100, 99, 97}, bear, std::nullopt, "Unknown 0.4 subs 0/0 [WA,WB,WC]"},
      {"r under 0.25", {100, 100.5, 96}, bull, std::nullopt, "Unknown 0.4 subs 0/0 [WA,WB,WC]"},
      {"short C: 0.65 row", {100, 103, 95}, bull, std::nullopt, "SimpleZigzag 0.75 subs 0/0 [WA,WB,WC]"},
      {"double zigzag", {100, 104, 96, 99, 97, 99, 93}, bull, std::nullopt, "DoubleZigzag 0.65 subs 0/0 [WA,WB,WC]"},
      {"six of them: single", {100, 104, 96, 99, 97, 99}, bull, std::nullopt, "SimpleZigzag 0.75 subs 0/0 [WA,WB,WC]"},
      {"X wave too deep: from the first three", {100, 104, 96, 100, 97, 99, 93}, bull, std::nullopt,
       "SimpleZigzag 0.75 subs 0/0 [WA,WB,WC]"},
      {"triple zigzag", {100, 104, 96, 99, 97, 99, 93, 96, 94, 96, 90}, bull, std::nullopt,
       "TripleZigzag 0.6 subs 0/0 [WA,WB,WC]"},
      {"third zigzag too long: double", {100, 104, 96, 99, 97, 99, 93, 96, 94, 96, 85}, bull, std::nullopt,
       "DoubleZigzag 0.65 subs 0/0 [WA,WB,WC]"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(describe(classify_correction(points(row.prices), row.direction, std::nullopt, row.origin)), row.expected)
        << row.name;
  }
}

TEST(ClassifyCorrection, SubPivotsFromCandles) {
  // 1,200 candles alternating 100 / 101: every bar is a swing.
  std::vector<qz::core::Candle> candles;
  for (std::size_t i = 0; i < 1200; ++i) candles.push_back(t::flat(i, i % 2 == 0 ? 100 : 101));
  const std::vector<ZigzagPivot> abc{{0, 104, true}, {600, 100, false}, {1199, 106, true}};
  // The first leg has 601 swings, as the last check shows, but the stored count stops at 255. A
  // plain wrap to eight bits would leave 89.
  EXPECT_EQ(describe(classify_correction(abc, WaveDirection::Bearish, CandleRun{candles, 1200}, std::nullopt)),
            "Flat 0.7 subs 255/255 [WA,WB,WC]");
  EXPECT_EQ(count_sub_pivots(candles, 1200, 600, 1200), 0u) << "the leg must end before n";
  EXPECT_EQ(count_sub_pivots(candles, 1200, 0, 600), 601u);
}

std::vector<qz::core::Candle> flats(const std::vector<double>& prices) {
  std::vector<qz::core::Candle> out;
  // The size before the push is the index of the new candle, so indexes run from 0 without gaps
  // and match those of the pivots.
  for (double p : prices) out.push_back(t::flat(out.size(), p));
  return out;
}

// The swings inside the legs tell a zigzag (5-3-5) from a flat (3-3-5).
TEST(ClassifyCorrection, InnerSwingsReshape) {
  struct Row {
    const char* name;
    std::vector<double> prices;
    std::vector<ZigzagPivot> abc;
    WaveDirection direction;
    const char* expected;
  };
  // The first row has r = 12 / 16 = 0.75, a flat by price, and the second 4 / 12, a zigzag; the
  // counts 6/3 and 2/3 reverse both. In the last row the A leg is too short to count and gives 0,
  // so the price ratio stands.
  const Row rows[] = {
      {"Flat (r 0.75) with six swings in A and three in B becomes a zigzag",
       {100, 106, 103, 109, 106, 111, 112, 104, 108, 99, 96, 97},
       {{0, 100, false}, {6, 112, true}, {10, 96, false}},
       WaveDirection::Bearish,
       "SimpleZigzag 0.75 subs 6/3 [WA,WB,WC]"},
      {"zigzag (r 1/3) with two swings in A and three in B becomes a Flat",
       {100, 101, 102, 103, 104, 98, 101, 95, 93, 92, 93},
       {{0, 100, false}, {4, 104, true}, {9, 92, false}},
       WaveDirection::Bullish,
       "Flat 0.7 subs 2/3 [WA,WB,WC]"},
      {"without candles the same points stay a zigzag", {}, {{0, 100, false}, {4, 104, true}, {9, 92, false}},
       WaveDirection::Bullish, "SimpleZigzag 0.75 subs 0/0 [WA,WB,WC]"},
      {"an A leg of three bars is not measured",
       {100, 100, 100, 100, 104, 98, 101, 95, 93, 92, 93},
       {{0, 100, false}, {2, 104, true}, {9, 92, false}},
       WaveDirection::Bullish,
       "SimpleZigzag 0.75 subs 0/5 [WA,WB,WC]"},
  };
  for (const auto& row : rows) {
    const auto candles = flats(row.prices);
    // An empty price list stands for a call without candles and not for an empty run.
    const std::optional<CandleRun> run =
        candles.empty() ? std::nullopt : std::optional(CandleRun{candles, candles.size()});
    EXPECT_EQ(describe(classify_correction(row.abc, row.direction, run, std::nullopt)), row.expected) << row.name;
  }
}

TEST(CountSubPivots, Table) {
  const auto f4 = t::f4();
  struct Row {
    const char* name;
    std::size_t n, from, to, expected;
  };
  // A leg needs more than three bars between its ends and has to end before n; otherwise the count
  // is 0. The ends count as swings too, so a straight run gives 2.
  const Row rows[] = {
      {"from at to", 59, 10, 10, 0},
      {"from after to", 59, 16, 10, 0},
      {"three bars apart", 59, 10, 13, 0},
      {"to at n", 59, 10, 59, 0},
      {"W2 -> W3 of F4: four swings", 59, 16, 38, 4},
      {"W0 -> W1: a straight run", 59, 0, 10, 2},
  };
  for (const auto& row : rows) EXPECT_EQ(count_sub_pivots(f4, row.n, row.from, row.to), row.expected) << row.name;
  const auto flat = t::ohlc({{5, 5, 5, 5}, {5, 5, 5, 5}, {5, 5, 5, 5}, {5, 5, 5, 5}, {5, 5, 5, 5}});
  // The leg from 0 to 4 is long enough and ends before n = 5, so the zero comes from the missing
  // price range alone.
  EXPECT_EQ(count_sub_pivots(flat, 5, 0, 4), 0u) << "no range";
}

}  // namespace
