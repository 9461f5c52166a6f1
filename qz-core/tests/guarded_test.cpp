/*
 * Checks that a guarded value is reached through the handle from lock(), which holds the lock for
 * as long as it lives.
 */
#include "qz_core/guarded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qz::core {
namespace {

TEST(Guarded, HoldsItsValueBehindTheLock) {
  // The constructor passes its arguments on to the vector: two copies of "x".
  Guarded<std::vector<std::string>> names(2, "x");
  {
    // The inner scope ends this handle's life before names is locked again below.
    auto names_now = names.lock();
    names_now->push_back("y");
    EXPECT_EQ(*names_now, (std::vector<std::string>{"x", "x", "y"}));
  }
  EXPECT_EQ(names.lock()->size(), 3u);
}

TEST(Guarded, WritersOnManyThreadsLoseNothing) {
  Guarded<long> total(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10'000; ++i) {
        // Locked anew on each pass, so the threads interleave. 8 threads times 10,000 passes must
        // give 80,000.
        auto value = total.lock();
        *value = *value + 1;  // read and write under one lock
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(*total.lock(), 80'000);
}

}  // namespace
}  // namespace qz::core
