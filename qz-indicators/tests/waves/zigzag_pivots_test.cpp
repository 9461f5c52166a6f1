/*
 * Runs a table of short candle lists through zigzag_pivots and compares the pivots as one text, so
 * index, price, kind and order are checked together. In these rows a non-empty result ends with
 * the extreme still being tracked, which no reversal has confirmed; that is why six flat candles
 * give one pivot. A failed row prints its name and the loop goes on.
 */
#include "qz_indicators/waves/zigzag_pivots.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

std::string describe(const std::vector<ZigzagPivot>& pivots) {
  std::string out;
  for (const auto& p : pivots) {
    out += fmt::format("({}, {}, {})", p.index, qz::core::num(p.price), p.is_high ? "high" : "low");
  }
  return out.empty() ? "none" : out;
}

TEST(ZigzagPivots, Table) {
  struct Row {
    const char* name;
    std::vector<qz::core::Candle> candles;
    std::size_t n;
    double threshold;
    const char* expected;
  };
  // At 5 %, the rise from 100 to 105 confirms the low at index 0 and the fall from 110 to 104 the
  // high at index 2. At threshold 0 one bar can end a leg and start the next, hence (3, 104,
  // low)(3, 104, high).
  const auto swings = t::doji({100, 105, 110, 104, 99});
  const Row rows[] = {
      {"one candle", t::doji({5}), 1, 0.05, "none"},
      {"no candles", {}, 0, 0.05, "none"},
      {"flat: the open extreme only", t::doji(std::vector<double>(6, 5.0)), 6, 0.05, "(0, 5, low)"},
      {"threshold 0: every bar reverses", swings, 5, 0.0,
       "(0, 100, low)(2, 110, high)(3, 104, low)(3, 104, high)(4, 99, low)"},
      {"a negative threshold is used as given", swings, 5, -1.0,
       "(0, 100, low)(2, 110, high)(3, 104, low)(3, 104, high)(4, 99, low)"},
      {"5 %: exactly 5 % confirms", swings, 5, 0.05, "(0, 100, low)(2, 110, high)(4, 99, low)"},
      {"n counts the candles used", swings, 3, 0.0, "(0, 100, low)(2, 110, high)(2, 110, low)"},
      {"n beyond the list is the list", swings, 99, 0.05, "(0, 100, low)(2, 110, high)(4, 99, low)"},
      {"a NaN threshold confirms nothing", swings, 5, std::nan(""), "(4, 99, low)"},
      {"an up bar first tracks the high", t::bars({{1, 2, 0.5, 1.5}, {1.5, 1.6, 1.0, 1.2}}), 2, 0.1,
       "(0, 2, high)(1, 1, low)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(describe(zigzag_pivots(row.candles, row.n, row.threshold)), row.expected) << row.name;
  }
}

}  // namespace
