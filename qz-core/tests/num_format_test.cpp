/*
 * Checks the text fmt produces for doubles wrapped in num. The table formats its strings while it
 * is initialised, so the loop only compares. A bare {} writes plain decimals, not an exponent, for
 * large and small values alike, while a precision fixes the number of decimals and + puts a sign
 * on positive values.
 */
#include "qz_core/num_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qz::core::num;

namespace {

TEST(NumFormat, Placeholders) {
  // Infinity has no decimals to pad, so a precision leaves it as a word: {:+.1} gives +inf.
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    std::string text;
    const char* expected;
  };
  const Row rows[] = {
      {fmt::format("{}", num(70.0)), "70"},
      {fmt::format("{}", num(-100.0)), "-100"},
      {fmt::format("{}", num(0.5)), "0.5"},
      {fmt::format("{}", num(12.5)), "12.5"},
      {fmt::format("{}", num(2.1 / 10.0 * 100.0)), "21.000000000000004"},
      {fmt::format("{}", num(1e20)), "100000000000000000000"},
      {fmt::format("{}", num(1.5e-7)), "0.00000015"},
      {fmt::format("{}", num(std::nan(""))), "NaN"},
      {fmt::format("{}", num(inf)), "inf"},
      {fmt::format("{}", num(-inf)), "-inf"},
      {fmt::format("{:.2}", num(100.0)), "100.00"},
      {fmt::format("{:.2}", num(54.999)), "55.00"},
      {fmt::format("{:.0}", num(29.6)), "30"},
      {fmt::format("{:.0}", num(30.0)), "30"},
      {fmt::format("{:.1}", num(2.1)), "2.1"},
      {fmt::format("{:.5}", num(0.00012345)), "0.00012"},
      {fmt::format("{:.2}", num(std::nan(""))), "NaN"},
      {fmt::format("{:+.2}", num(1.5)), "+1.50"},
      {fmt::format("{:+.2}", num(-1.5)), "-1.50"},
      {fmt::format("{:+}", num(3.0)), "+3"},
      {fmt::format("{:+.1}", num(inf)), "+inf"},
      {fmt::format("RSI {:.2} is below oversold level {:.0}", num(0.0), num(30.0)), "RSI 0.00 is below oversold level 30"},
  };
  // One side is a std::string, so this compares characters and not pointers.
  for (const auto& row : rows) EXPECT_EQ(row.text, row.expected);
}

}  // namespace
