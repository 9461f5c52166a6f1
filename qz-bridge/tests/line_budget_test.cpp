#include "line_budget.hpp"

#include <gtest/gtest.h>

#include <string>

using qz::bridge::detail::LineBudget;
using Answer = LineBudget::Answer;

namespace {

std::string describe(const LineBudget::Decision& d) {
  std::string out = d.answer == Answer::Granted ? "granted" : d.answer == Answer::Refused ? "refused" : "closing";
  for (auto id : d.to_close) out += " close " + std::to_string(id);
  return out;
}

}  // namespace

// A budget of 100 shared by the connections holding room. Each step: who asks
// for how much in all, and what it gets.
TEST(LineBudget, AConnectionWithinItsShareAlwaysGetsIt) {
  LineBudget budget(100);
  for (LineBudget::Id id = 1; id <= 5; ++id) budget.join(id);
  struct Step {
    LineBudget::Id id;
    std::size_t bytes;
    std::string expected;
    std::size_t held_after;
  } steps[] = {
      // alone, a connection may take the whole budget
      {1, 60, "granted", 60},
      {2, 40, "granted", 100},
      // two hold room: a third's share is 100 / 3
      {3, 34, "refused", 100},
      // within it: the one furthest past its share gives its room up
      {3, 33, "granted close 1", 133},
      // a closing connection gets nothing more
      {1, 70, "closing", 133},
      // its room counts until it is given back, but not against the others
      {2, 60, "granted", 153},
      {4, 7, "granted", 160},  // what is free
      // 2, 3 and 4 hold room, so 5's share is 25: only 2 is past its share
      {5, 25, "granted close 2", 185},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(describe(budget.ask(s.id, s.bytes)), s.expected) << s.id << " asks " << s.bytes;
    EXPECT_EQ(budget.held(), s.held_after) << s.id << " asks " << s.bytes;
  }
  // The closed ones go; what is left fits the budget.
  budget.leave(1);
  budget.leave(2);
  EXPECT_EQ(budget.held(), 65u);
  // A handled line gives its room back; its holder no longer counts for shares.
  budget.set(3, 0);
  EXPECT_EQ(describe(budget.ask(4, 75)), "granted");
  EXPECT_EQ(budget.held(), 100u);
}

TEST(LineBudget, ClosesTheLargestFirstAndNoMoreThanNeeded) {
  LineBudget budget(120);
  for (LineBudget::Id id = 1; id <= 5; ++id) budget.join(id);
  ASSERT_EQ(describe(budget.ask(1, 35)), "granted");
  ASSERT_EQ(describe(budget.ask(2, 45)), "granted");
  ASSERT_EQ(describe(budget.ask(3, 40)), "granted");
  // Four holders, a share of 30 each: all three are past it, and closing the
  // largest makes room enough.
  EXPECT_EQ(describe(budget.ask(4, 20)), "granted close 2");
  EXPECT_EQ(describe(budget.ask(5, 30)), "granted close 3");
}
