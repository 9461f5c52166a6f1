/*
 * Checks the range and spread of RandomSource's draws. Fixed seeds make the statistical bounds
 * repeatable: they do not pass on one run and fail on the next.
 */
#include "qz_transformer/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using qz::transformer::RandomSource;

namespace {

TEST(RandomSource, UniformStaysInsideTheHalfOpenRange) {
  RandomSource random(5);
  double lowest = 1.0, highest = -1.0;
  for (int i = 0; i < 200'000; ++i) {
    const double x = random.uniform(1.0);
    ASSERT_TRUE(x >= -1.0 && x < 1.0) << x;
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
  }
  EXPECT_LT(lowest, -0.999);
  EXPECT_GT(highest, 0.999);
}

// The shuffle in train_spsa swaps order[i] with order[index(i)], so i itself must be possible for
// an element to stay in place.
TEST(RandomSource, IndexCoversZeroToIInclusive) {
  RandomSource random(9);
  EXPECT_EQ(random.index(0), 0u);
  std::vector<int> seen(7, 0);
  for (int i = 0; i < 7'000; ++i) {
    const std::size_t j = random.index(6);
    ASSERT_LE(j, 6u);
    ++seen[j];
  }
  for (int count : seen) EXPECT_GT(count, 800) << "roughly 1,000 each";
}

TEST(RandomSource, SignsAreBothSigns) {
  RandomSource random(11);
  int plus = 0;
  for (int i = 0; i < 10'000; ++i) {
    const double s = random.sign();
    ASSERT_TRUE(s == 1.0 || s == -1.0) << s;
    plus += s > 0;
  }
  // The spread of 10,000 fair signs is 50, so the bounds lie six of those from 5,000.
  EXPECT_GT(plus, 4'700);
  EXPECT_LT(plus, 5'300);
}

TEST(RandomSource, ASeedFixesTheSequenceAndTheSystemSeedsDiffer) {
  RandomSource a(123), b(123);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.uniform(0.5), b.uniform(0.5));
  RandomSource c, d;
  std::set<double> draws{c.uniform(1.0), d.uniform(1.0)};
  // A set keeps equal values once, so two entries mean the two unseeded sources drew differently.
  EXPECT_EQ(draws.size(), 2u);
}

}  // namespace
