/*
 * Checks the strategy that combines a Fibonacci member with a pivot point member. Most tests hand
 * analyze_combined a member set whose calls land in a Spy: scripted answers go in, and the
 * returned signal and recorded calls are compared with a table. The script must be filled before
 * the analysis, because the spy picks each answer by call number, Fibonacci first. The last test
 * leaves the spies out and compares the real members with the strategy types they should call.
 */
#include "qz_indicators/combinations.hpp"
#include "qz_indicators/fibonacci.hpp"
#include "qz_indicators/levels.hpp"

#include "candles.hpp"
#include "combination_rows.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// The member calls keep the address of `spy`, so a Spied has to stay where it was built. In a
// copy, the members would still record into the first object's spy.
struct Spied {
  Spy spy;
  // Must stay declared after `spy`: members are initialised in declaration order, and this
  // initialiser already uses it.
  CombinedMembers members{spy.member("fibonacci"), spy.member("pivot_points")};
};

// The window is cut to a whole number, 20.9 becoming 20, and the candle minimum is that number but
// at least 1. With one candle, window 0 therefore runs, and the member still receives window=0,
// not the raised minimum.
TEST(Combined, WindowDecidesTheMinimumAndReachesTheFibonacciMember) {
  struct Row {
    const char* name;
    std::size_t candles;
    ParamMap params;
    const char* error;  // empty: runs
    // Stays empty in the refused rows, which makes the comparison of calls also prove that no
    // member was reached.
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"one short of the default window", 19, {}, "Need at least 20 candles, got 19", {}},
      {"exactly the default window", 20, {}, "",
       {"fibonacci {tolerance=0.0005, window=20}", "pivot_points {tolerance=0.0005}"}},
      {"a fractional window drops its fraction", 20, {{"window", 20.9}}, "",
       {"fibonacci {tolerance=0.0005, window=20}", "pivot_points {tolerance=0.0005}"}},
      {"tolerance reaches both members", 30, {{"window", 25}, {"tolerance", 0.002}}, "",
       {"fibonacci {tolerance=0.002, window=25}", "pivot_points {tolerance=0.002}"}},
      {"a huge window saturates", 50, {{"window", 1e30}}, "Need at least 18446744073709551615 candles, got 50", {}},
      {"window 0 with no candles", 0, {{"window", 0}}, "Need at least 1 candle, got 0", {}},
      {"a negative window with no candles", 0, {{"window", -3}}, "Need at least 1 candle, got 0", {}},
      {"window 0 with one candle runs", 1, {{"window", 0}}, "",
       {"fibonacci {tolerance=0.0005, window=0}", "pivot_points {tolerance=0.0005}"}},
  };
  for (const Row& row : rows) {
    Spied s;
    // Both answers are buys, so a row that gets past the candle check has a result whichever
    // window it used.
    s.spy.answers = {voted(Buy, 0.6, "f"), voted(Buy, 0.7, "p")};
    const Signal result = analyze_combined(s.members, from_closes(constant(row.candles, 100.0)), row.params);
    // Looks at the first character only, which tells an empty text from a message. A refused row
    // must equal the whole invalid signal, not just its error text.
    if (*row.error) {
      EXPECT_EQ(result, Signal::invalid(row.error)) << row.name;
    } else {
      EXPECT_TRUE(result.valid) << row.name << ": " << describe(result);
    }
    EXPECT_EQ(s.spy.calls, row.calls) << row.name;
  }
}

// The confidence depends on the outcome alone: 0.95 for agreement, 0.7 for a lone or contradicted
// vote and 0.5 for no vote. The members' own 0.6 and 0.7 are not averaged in. A member without a
// trade part is treated as a hold with an empty reason.
TEST(Combined, Decisions) {
  struct Row {
    const char* name;
    Signal fib, pivot;
    const char* expected;
    const char* metadata;
  };
  // The metadata texts are compared literally, so their keys stand in alphabetical order, the
  // order in which nlohmann::json keeps and dumps them.
  const Row rows[] = {
      {"both buy", voted(Buy, 0.6, "f"), voted(Buy, 0.7, "p"),
       "buy conf=0.95000 level=- sl=- tp=- | Combined buy: Fib + Pivot agree (f | p)",
       R"({"fibonacci":{"action":"Buy","reason":"f"},"pivot_points":{"action":"Buy","reason":"p"},"price":104.0})"},
      {"both sell", voted(Sell, 0.6, "f"), voted(Sell, 0.7, "p"),
       "sell conf=0.95000 level=- sl=- tp=- | Combined sell: Fib + Pivot agree (f | p)",
       R"({"fibonacci":{"action":"Sell","reason":"f"},"pivot_points":{"action":"Sell","reason":"p"},"price":104.0})"},
      {"only Fibonacci", voted(Buy, 0.6, "f"), voted(Hold, 0.5, "p"),
       "hold conf=0.70000 level=- sl=- tp=- | Only Fibonacci signals (f), waiting for Pivot confirmation",
       R"({"fibonacci":{"action":"Buy","reason":"f"},"pivot_points":{"action":"Hold","reason":"p"},"price":104.0})"},
      {"Fibonacci without a trade part, pivot sells", failed(), voted(Sell, 0.7, "p"),
       "hold conf=0.70000 level=- sl=- tp=- | Only Pivot signals (p), waiting for Fibonacci confirmation",
       R"({"fibonacci":{"action":"Hold","reason":""},"pivot_points":{"action":"Sell","reason":"p"},"price":104.0})"},
      {"buy against sell", voted(Buy, 0.6, "f"), voted(Sell, 0.7, "p"),
       "hold conf=0.70000 level=- sl=- tp=- | Fib and Pivot disagree: f vs p",
       R"({"fibonacci":{"action":"Buy","reason":"f"},"pivot_points":{"action":"Sell","reason":"p"},"price":104.0})"},
      {"sell against buy", voted(Sell, 0.6, "f"), voted(Buy, 0.7, "p"),
       "hold conf=0.70000 level=- sl=- tp=- | Fib and Pivot disagree: f vs p",
       R"({"fibonacci":{"action":"Sell","reason":"f"},"pivot_points":{"action":"Buy","reason":"p"},"price":104.0})"},
      {"both hold", voted(Hold, 0.5, "f"), voted(Hold, 0.5, "p"),
       "hold conf=0.50000 level=- sl=- tp=- | Neither Fibonacci nor Pivot Points show a signal",
       R"({"fibonacci":{"action":"Hold","reason":"f"},"pivot_points":{"action":"Hold","reason":"p"},"price":104.0})"},
      {"both failed", failed(), failed(),
       "hold conf=0.50000 level=- sl=- tp=- | Neither Fibonacci nor Pivot Points show a signal",
       R"({"fibonacci":{"action":"Hold","reason":""},"pivot_points":{"action":"Hold","reason":""},"price":104.0})"},
  };
  // The validity flag is not read: an invalid member with a trade part votes.
  Signal invalid_buy = voted(Buy, 0.6, "f");
  // Only the flag changes; the trade part with its buy stays in place.
  invalid_buy.valid = false;
  // Twenty closes rising by 1 from 85 end at 85 + 19 = 104, and twenty is just enough for the
  // default window.
  const auto candles = from_closes(line(20, 85.0, 1.0));
  for (const Row& row : rows) {
    Spied s;
    s.spy.answers = {row.fib, row.pivot};
    const Signal result = analyze_combined(s.members, candles, {});
    EXPECT_EQ(describe(result), row.expected) << row.name;
    // The scripted members carry price 0.0, so 104 can only come from the last candle's close.
    EXPECT_EQ(result.signal->price, 104.0) << row.name;
    EXPECT_EQ(result.metadata->dump(), row.metadata) << row.name;
  }
  // Same votes as the "both buy" row except for the cleared flag, and the same text is expected.
  Spied s;
  s.spy.answers = {invalid_buy, voted(Buy, 0.7, "p")};
  EXPECT_EQ(describe(analyze_combined(s.members, candles, {})),
            "buy conf=0.95000 level=- sl=- tp=- | Combined buy: Fib + Pivot agree (f | p)");
}

// The trade part keeps the NaN while the metadata must hold a real null. Dumping would not show
// the difference, since the JSON library writes a NaN as null too, so the stored value itself is
// tested.
TEST(Combined, NotANumberCloseIsNullInTheMetadata) {
  auto candles = from_closes(constant(20, 100.0));
  candles.back().close = std::numeric_limits<double>::quiet_NaN();
  Spied s;
  s.spy.answers = {voted(Buy, 0.6, "f"), voted(Buy, 0.7, "p")};
  const Signal result = analyze_combined(s.members, candles, {});
  EXPECT_TRUE(std::isnan(result.signal->price));
  EXPECT_TRUE((*result.metadata)["price"].is_null());
}

TEST(Combined, DefaultsAndRealMembers) {
  EXPECT_EQ(CombinedStrategy{}.default_params(), (ParamMap{{"window", 20}, {"tolerance", 0.0005}}));
  // The plain Fibonacci type, not the enhanced one the registry holds under "fibonacci".
  const auto candles = from_closes(random_walk(60, 7));
  const ParamMap fib_map{{"window", 20}, {"tolerance", 0.01}};
  // Guards the next check: if both types answered alike on these candles, the comparison could not
  // tell which one the member calls.
  ASSERT_NE(FibonacciStrategy{}.analyze(candles, fib_map), FibonacciEnhancedStrategy{}.analyze(candles, fib_map));
  EXPECT_EQ(combined_members().fibonacci(candles, fib_map), FibonacciStrategy{}.analyze(candles, fib_map));
  EXPECT_EQ(combined_members().pivot_points(candles, {{"tolerance", 0.01}}),
            PivotPointsStrategy{}.analyze(candles, {{"tolerance", 0.01}}));
  // An empty map makes the strategy fall back on its defaults; 60 candles are well above the
  // window of 20.
  const Signal s = CombinedStrategy{}.analyze(candles, {});
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(s.signal->price, candles.back().close);
}

}  // namespace
