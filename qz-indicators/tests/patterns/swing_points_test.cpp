/*
 * Checks scan_swing_points against a plain double loop over the same candles, with both results
 * written as text lists. The table holds the scan and the double loop to the same hand-written
 * lists, which gives the random trials a reference to lean on. Highs and lows are judged apart, so
 * a candle may land in both lists or in neither.
 */
#include "patterns/swing_points.hpp"

#include "pattern_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace qz::indicators;
using namespace qz::indicators::testing;
using patterns::scan_swing_points;

namespace {

// Swing points as "index:price " lists (a NaN price is never equal to itself).
struct Swings {
  std::string highs, lows;
};

// The space after each entry stays at the end of the list, so expected texts carry it too, as in
// "1:3 5:4 ".
void add(std::string& out, std::size_t k, double price) { out += fmt::format("{}:{} ", k, qz::core::num(price)); }

Swings scanned(const std::vector<qz::core::Candle>& c, std::size_t s) {
  Swings out;
  scan_swing_points(c, s, [&](std::size_t k, bool high, bool low) {
    if (high) add(out.highs, k, c[k].high);
    if (low) add(out.lows, k, c[k].low);
  });
  return out;
}

// The rule compared candle by candle, as written.
Swings direct(const std::vector<qz::core::Candle>& c, std::size_t s) {
  Swings out;
  // The first test must come before the subtraction, which would wrap for s above the size. The
  // second drops windows where no candle has s neighbours on both sides: 4 candles with s = 2 give
  // 2 >= 4 - 2, hence nothing.
  if (s >= c.size() || s >= c.size() - s) return out;
  for (std::size_t k = s; k < c.size() - s; ++k) {
    bool high = true, low = true;
    for (std::size_t j = k - s; j <= k + s; ++j) {
      if (j == k) continue;
      // A tie passes, but a comparison with NaN is false on either side, so a NaN neighbour or a
      // NaN of its own fails the candle for that list. With s = 0 nothing is compared and even a
      // NaN price is listed.
      high = high && c[k].high >= c[j].high;
      low = low && c[k].low <= c[j].low;
    }
    if (high) add(out.highs, k, c[k].high);
    if (low) add(out.lows, k, c[k].low);
  }
  return out;
}

// Bars with the given highs and lows.
std::vector<qz::core::Candle> highs_lows(const std::vector<double>& highs, const std::vector<double>& lows) {
  std::vector<Hl> out;
  for (std::size_t i = 0; i < highs.size(); ++i) out.push_back({highs[i], lows[i]});
  return hl_bars(out, 0);
}

TEST(WindowSwingPoints, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    std::vector<double> highs, lows;
    std::size_t s;
    const char* expected_highs;
    const char* expected_lows;
  };
  const Row rows[] = {
      {"equal neighbours do not disqualify", {1, 2, 2, 1, 1}, {1, 0, 0, 1, 1}, 1, "1:2 2:2 ", "1:0 2:0 "},
      {"a flat window: every examined candle is both", {5, 5, 5, 5, 5}, {4, 4, 4, 4, 4}, 2, "2:5 ", "2:4 "},
      {"s = 0: every candle, not-a-number included", {1, nan, 3}, {nan, 2, 1}, 0, "0:1 1:NaN 2:3 ", "0:NaN 1:2 2:1 "},
      // Skipping the NaN would make 5 (2) and 4 (4) swing highs.
      {"a not-a-number neighbour disqualifies", {1, 2, 5, nan, 4, 3, 1}, {9, 8, 7, 6, 5, 4, 3}, 1, "", ""},
      // The NaN at 3 sits in the windows of 2, 3 and 4 only (s = 1).
      {"a not-a-number high fails itself", {1, 3, 2, nan, 2, 4, 1}, {1, 1, 1, 1, 1, 1, 1}, 1, "1:3 5:4 ",
       "1:1 2:1 3:1 4:1 5:1 "},
      {"leaves the window after s candles", {9, nan, 1, 1, 5, 1, 1}, {0, 0, 0, 0, 0, 0, 0}, 2, "4:5 ",
       "2:0 3:0 4:0 "},
      {"infinities compare as numbers", {1, inf, inf, 1, -inf}, {-inf, -inf, 0, 0, 0}, 1, "1:inf 2:inf ", "1:-inf 3:0 "},
      {"s = size / 2 leaves nothing", {1, 2, 1, 2}, {1, 0, 1, 0}, 2, "", ""},
      {"s beyond the window", {1, 2, 1}, {1, 0, 1}, 7, "", ""},
      {"no candles", {}, {}, 0, "", ""},
  };
  for (const auto& row : rows) {
    const auto candles = highs_lows(row.highs, row.lows);
    const Swings swings = scanned(candles, row.s);
    EXPECT_EQ(swings.highs, row.expected_highs) << row.name;
    EXPECT_EQ(swings.lows, row.expected_lows) << row.name;
    const Swings expected = direct(candles, row.s);
    EXPECT_EQ(expected.highs, row.expected_highs) << row.name << ": the direct rule";
    EXPECT_EQ(expected.lows, row.expected_lows) << row.name << ": the direct rule";
  }
}

// Seeded random windows with ties and not-a-number prices against the
// direct comparisons, for every swing size up to past the middle.
TEST(WindowSwingPoints, AgreesWithDirectComparisons) {
  std::mt19937_64 rng(29);
  std::uniform_int_distribution<int> level(0, 6);  // few levels: many ties
  std::uniform_int_distribution<int> chance(0, 19);
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t size = 1 + static_cast<std::size_t>(trial % 40);
    std::vector<double> highs, lows;
    for (std::size_t i = 0; i < size; ++i) {
      // About one price in twenty is NaN. Highs span 10 to 16 and lows 5 to 11, so a low may
      // exceed its candle's high, which does no harm as the two are never compared.
      highs.push_back(chance(rng) == 0 ? std::nan("") : 10.0 + level(rng));
      lows.push_back(chance(rng) == 0 ? std::nan("") : 5.0 + level(rng));
    }
    const auto candles = highs_lows(highs, lows);
    // A candle is left to examine only while 2 * s < size. For 5 candles, s = 2 leaves index 2 and
    // s = 3 leaves none, so the largest s must give empty lists.
    for (std::size_t s = 0; s <= size / 2 + 1; ++s) {
      const Swings got = scanned(candles, s);
      const Swings want = direct(candles, s);
      ASSERT_EQ(got.highs, want.highs) << "trial " << trial << ", s " << s;
      ASSERT_EQ(got.lows, want.lows) << "trial " << trial << ", s " << s;
    }
  }
}

}  // namespace
