/*
 * Checks the strategy that needs several of three members, Fibonacci, pivot points and double top
 * or bottom, to agree on a direction. Rows of votes are turned into scripted answers for a Spy,
 * analyze_triple_confirmation runs on them, and the signal, its metadata and the recorded member
 * maps are compared with literal texts. Answers are matched to members by call order, so the
 * script has to be in place before the analysis and each run needs a new Spied. The last test
 * compares the real members with their strategy types.
 */
#include "qz_indicators/combinations.hpp"
#include "qz_indicators/fibonacci.hpp"
#include "qz_indicators/levels.hpp"
#include "qz_indicators/patterns.hpp"

#include "candles.hpp"
#include "combination_rows.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// The three calls refer to the `spy` inside this very object, so it must be used in place and not
// copied.
struct Spied {
  Spy spy;
  TripleConfirmationMembers members{spy.member("fibonacci"), spy.member("pivot_points"),
                                    spy.member("double_top_bottom")};
};

// Members' votes with reasons "a", "b" and "c"; no trade part for `Fail`.
enum class Vote { Buy, Sell, Hold, Fail };

// Position decides the member: index 0 answers for Fibonacci, 1 for the pivot points and 2 for the
// double top or bottom. The reason letter then shows in the result whose vote was quoted.
std::vector<Signal> votes(std::array<Vote, 3> v) {
  std::vector<Signal> out;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string reason(1, static_cast<char>('a' + i));
    // Inside this function the bare Buy, Sell and Hold are the signal actions, while the votes
    // need their Vote:: prefix.
    switch (v[i]) {
      case Vote::Buy: out.push_back(voted(Buy, 0.7, reason)); break;
      case Vote::Sell: out.push_back(voted(Sell, 0.7, reason)); break;
      case Vote::Hold: out.push_back(voted(Hold, 0.5, reason)); break;
      case Vote::Fail: out.push_back(failed()); break;
    }
  }
  return out;
}

// The number after the slash counts the members that chose a side, and the confidence follows it,
// not the number that agree: 0.98 for three, 0.85 for two and 0.6 for one. Two buys against a sell
// therefore give 2/3 and 0.98, more than two buys and a hold with 2/2 and 0.85.
TEST(TripleConfirmation, Decisions) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  using enum Vote;
  struct Row {
    const char* name;
    std::array<Vote, 3> votes;
    ParamMap params;
    const char* expected;
  };
  // The winning side needs min_agreement votes and more votes than the other side, so one buy
  // against one sell stays a hold even when one vote is enough. The limit is cut to a whole number
  // first: 2.9 acts as 2.
  const Row rows[] = {
      {"two buys and a sell", {Buy, Buy, Sell}, {},
       "buy conf=0.98000 level=- sl=- tp=- | "
       "Triple confirmation buy: 2/3 indicators agree (Fib: a; Pivot: b; DblTopBot: c)"},
      {"two buys and a hold", {Buy, Buy, Hold}, {},
       "buy conf=0.85000 level=- sl=- tp=- | Triple confirmation buy: 2/2 indicators agree (Fib: a; Pivot: b)"},
      {"one buy is too few by default", {Buy, Hold, Hold}, {},
       "hold conf=0.50000 level=- sl=- tp=- | Triple confirmation: insufficient agreement (buy=1, sell=0, need=2)"},
      {"one buy with min_agreement 1", {Buy, Hold, Hold}, {{"min_agreement", 1}},
       "buy conf=0.60000 level=- sl=- tp=- | Triple confirmation buy: 1/1 indicators agree (Fib: a)"},
      {"a tie with min_agreement 1", {Buy, Sell, Hold}, {{"min_agreement", 1}},
       "hold conf=0.50000 level=- sl=- tp=- | Triple confirmation: insufficient agreement (buy=1, sell=1, need=1)"},
      {"min_agreement 0", {Sell, Hold, Hold}, {{"min_agreement", 0}},
       "sell conf=0.60000 level=- sl=- tp=- | Triple confirmation sell: 1/1 indicators agree (Fib: a)"},
      {"min_agreement NaN counts as 0", {Sell, Hold, Hold}, {{"min_agreement", nan}},
       "sell conf=0.60000 level=- sl=- tp=- | Triple confirmation sell: 1/1 indicators agree (Fib: a)"},
      {"a negative min_agreement counts as 0", {Sell, Hold, Hold}, {{"min_agreement", -3}},
       "sell conf=0.60000 level=- sl=- tp=- | Triple confirmation sell: 1/1 indicators agree (Fib: a)"},
      {"a huge min_agreement saturates", {Buy, Buy, Hold}, {{"min_agreement", 1e30}},
       "hold conf=0.50000 level=- sl=- tp=- | "
       "Triple confirmation: insufficient agreement (buy=2, sell=0, need=18446744073709551615)"},
      {"min_agreement 2.9 is 2", {Sell, Sell, Buy}, {{"min_agreement", 2.9}},
       "sell conf=0.98000 level=- sl=- tp=- | "
       "Triple confirmation sell: 2/3 indicators agree (Fib: a; Pivot: b; DblTopBot: c)"},
      {"three sells", {Sell, Sell, Sell}, {{"min_agreement", 3}},
       "sell conf=0.98000 level=- sl=- tp=- | "
       "Triple confirmation sell: 3/3 indicators agree (Fib: a; Pivot: b; DblTopBot: c)"},
      {"a failed member neither counts nor explains", {Fail, Buy, Buy}, {},
       "buy conf=0.85000 level=- sl=- tp=- | "
       "Triple confirmation buy: 2/2 indicators agree (Pivot: b; DblTopBot: c)"},
      {"nothing at all", {Fail, Fail, Hold}, {},
       "hold conf=0.50000 level=- sl=- tp=- | Triple confirmation: insufficient agreement (buy=0, sell=0, need=2)"},
  };
  // The last close is 85 + 19 = 104, the price each row expects, holds included.
  const auto candles = from_closes(line(20, 85.0, 1.0));
  for (const Row& row : rows) {
    Spied s;
    s.spy.answers = votes(row.votes);
    const Signal result = analyze_triple_confirmation(s.members, candles, row.params);
    EXPECT_EQ(describe(result), row.expected) << row.name;
    // The members' own prices are 0.0, so the price has to come from the candles.
    EXPECT_EQ(result.signal->price, 104.0) << row.name;
  }
}

// The reasons list includes the outvoted sell, in member order, and the vote limit appears as the
// whole number 2. The double top member receives two settings the composite offers no key for,
// 0.001 and 0, next to its tolerance.
TEST(TripleConfirmation, MetadataAndMemberMaps) {
  Spied s;
  s.spy.answers = votes({Vote::Buy, Vote::Buy, Vote::Sell});
  auto candles = from_closes(line(20, 85.0, 1.0));
  const Signal result = analyze_triple_confirmation(s.members, candles, {});
  EXPECT_EQ(result.metadata->dump(),
            R"({"buy_votes":2,"min_agreement":2,"price":104.0,"reasons":["Fib: a","Pivot: b","DblTopBot: c"],)"
            R"("sell_votes":1})");
  EXPECT_EQ(s.spy.calls, (std::vector<std::string>{
                             "fibonacci {tolerance=0.0005, window=20}", "pivot_points {tolerance=0.0005}",
                             "double_top_bottom {breakout_tolerance=0.001, min_risk_reward=0, tolerance=0.01}"}));

  // One tolerance key serves both Fibonacci and the pivot points, while pattern_tolerance reaches
  // the third member under the name tolerance. The window 30.7 becomes 30, so 31 candles are
  // enough.
  Spied changed;
  changed.spy.answers = votes({Vote::Hold, Vote::Hold, Vote::Hold});
  analyze_triple_confirmation(changed.members, from_closes(constant(31, 100.0)),
                              {{"fib_window", 30.7}, {"tolerance", 0.001}, {"pattern_tolerance", 0.02}});
  EXPECT_EQ(changed.spy.calls, (std::vector<std::string>{
                                   "fibonacci {tolerance=0.001, window=30}", "pivot_points {tolerance=0.001}",
                                   "double_top_bottom {breakout_tolerance=0.001, min_risk_reward=0, tolerance=0.02}"}));

  // Done only now because the first part needed the real close of 104 in its metadata.
  candles.back().close = std::numeric_limits<double>::quiet_NaN();
  Spied nan_close;
  nan_close.spy.answers = votes({Vote::Buy, Vote::Buy, Vote::Hold});
  const Signal priced = analyze_triple_confirmation(nan_close.members, candles, {});
  EXPECT_TRUE(std::isnan(priced.signal->price));
  // Tests the stored value, since a NaN left in the metadata would also be dumped as null and go
  // unnoticed.
  EXPECT_TRUE((*priced.metadata)["price"].is_null());
}

// The minimum is the whole part of fib_window but at least 1: 30.5 asks for 30 candles, 0 asks for
// one, and 1e30 saturates at the largest 64-bit count.
TEST(TripleConfirmation, TooFewCandlesCallsNoMember) {
  struct Row {
    std::size_t candles;
    ParamMap params;
    const char* error;
  };
  const Row rows[] = {
      {19, {}, "Need at least 20 candles, got 19"},
      {29, {{"fib_window", 30.5}}, "Need at least 30 candles, got 29"},
      {0, {{"fib_window", 0}}, "Need at least 1 candle, got 0"},
      {50, {{"fib_window", 1e30}}, "Need at least 18446744073709551615 candles, got 50"},
  };
  for (const Row& row : rows) {
    // No script is needed, because the spy must not be called at all; a call would be recorded
    // even without an answer.
    Spied s;
    EXPECT_EQ(analyze_triple_confirmation(s.members, from_closes(constant(row.candles, 100.0)), row.params),
              Signal::invalid(row.error));
    EXPECT_TRUE(s.spy.calls.empty()) << row.error;
  }
}

// The real members are called with non-default tolerances, so a member that ignored its map and
// used defaults could be told apart wherever the tolerance changes the answer.
TEST(TripleConfirmation, DefaultsAndRealMembers) {
  EXPECT_EQ(TripleConfirmationStrategy{}.default_params(),
            (ParamMap{{"fib_window", 20}, {"tolerance", 0.0005}, {"pattern_tolerance", 0.01}, {"min_agreement", 2}}));
  const auto candles = from_closes(random_walk(60, 11));
  const ParamMap fib_map{{"window", 20}, {"tolerance", 0.01}};
  const ParamMap dtb_map{{"tolerance", 0.02}, {"breakout_tolerance", 0.001}, {"min_risk_reward", 0}};
  const auto& members = triple_confirmation_members();
  EXPECT_EQ(members.fibonacci(candles, fib_map), FibonacciStrategy{}.analyze(candles, fib_map));
  EXPECT_EQ(members.pivot_points(candles, {{"tolerance", 0.01}}),
            PivotPointsStrategy{}.analyze(candles, {{"tolerance", 0.01}}));
  EXPECT_EQ(members.double_top_bottom(candles, dtb_map), DoubleTopBottomStrategy{}.analyze(candles, dtb_map));
  // With an empty map the strategy uses its own defaults, and 60 candles exceed the window of 20,
  // so the result has to be valid whatever the members vote.
  const Signal s = TripleConfirmationStrategy{}.analyze(candles, {});
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(s.signal->price, candles.back().close);
}

}  // namespace
