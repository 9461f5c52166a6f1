// The voting strategies as the bot cycle meets them: through the registry,
// by kind and by alias, with their real members.
#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_indicators/combinations.hpp"
#include "qz_indicators/fibonacci.hpp"

#include "walk_candles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

using namespace qz::core;
using qz::engine::StrategyRegistry;
namespace ind = qz::indicators;
using qz::engine::testing::walk;

namespace {

// Kinds 88 to 111 pair with composite_rows() by position, kind 88 with row 0. The name check in
// the loop stops the test if the two lists drift apart, since the later comparisons would then use
// the wrong row.
TEST(CombinationsThroughTheRegistry, EveryCompositeKindRefusesOneShortAndVotesAtItsMinimum) {
  const StrategyRegistry registry = StrategyRegistry::create();
  const auto candles = walk(300, 42);
  // 111 - 88 + 1 is 24; with another row count the loop would miss rows or index past the end.
  ASSERT_EQ(ind::composite_rows().size(), 24u);
  for (std::size_t index = 88; index <= 111; ++index) {
    const StrategyType kind = StrategyType::all()[index];
    const ind::CompositeRow& row = ind::composite_rows()[index - 88];
    ASSERT_EQ(kind.as_str(), row.name);
    // The tail is the newest row.minimum candles, so the 300 above must not be less than the
    // largest minimum, or the span would start before the vector.
    const std::span<const Candle> tail(candles.end() - static_cast<std::ptrdiff_t>(row.minimum), candles.end());

    // Dropping the first candle leaves one fewer than the minimum. The whole Signal is compared,
    // so a refusal with the right text but other fields set would fail too.
    const Signal short_one = registry.analyze(kind, tail.subspan(1), {});
    EXPECT_EQ(short_one, Signal::invalid(fmt::format("{} requires at least {} candles, got {}", row.name,
                                                     row.minimum, row.minimum - 1)));

    const Signal s = registry.analyze(kind, tail, {});
    // ASSERT, not EXPECT, because the next line dereferences the metadata.
    ASSERT_TRUE(s.valid && s.signal && s.metadata) << row.name;
    const auto& m = *s.metadata;
    EXPECT_EQ(m.at("combo"), row.name);
    // Each of the three members must land in exactly one count, so a member that could not answer
    // is tallied, not lost.
    EXPECT_EQ(m.at("buy_votes").get<int>() + m.at("sell_votes").get<int>() + m.at("hold_votes").get<int>() +
                  m.at("invalid_count").get<int>(),
              3)
        << row.name << " " << m.dump();
    // The registry hands the composite its defaults; an empty map answers the same.
    EXPECT_EQ(s, ind::analyze_composite(row, tail, {})) << row.name;
  }
}

// An alias must parse to the same kind, and the metadata then names "qel-wave-rider" and not the
// alias. The last check compares the registry's answer with that of a strategy built directly.
TEST(CombinationsThroughTheRegistry, AliasesReachTheSameComposite) {
  const StrategyRegistry registry = StrategyRegistry::create();
  const auto candles = walk(120, 7);
  const auto wave_rider = StrategyType::parse("qel-wave-rider");
  ASSERT_TRUE(wave_rider);
  for (const char* alias : {"c07", "combined-macd_stochastic_bollinger"}) {
    const auto kind = StrategyType::parse(alias);
    ASSERT_TRUE(kind) << alias;
    EXPECT_EQ(*kind, *wave_rider) << alias;
    EXPECT_EQ(registry.analyze(*kind, candles, {}).metadata->at("combo"), "qel-wave-rider") << alias;
  }
  EXPECT_EQ(registry.analyze(*wave_rider, candles, {}), ind::WaveRiderStrategy{}.analyze(candles, {}));
}

// Each row's member answers as the strategy the registry holds under its key,
// except "qel-pattern-master"'s Fibonacci member: the plain type.
TEST(CombinationsThroughTheRegistry, RowMembersAreTheRegisteredStrategies) {
  // The transparent comparator lets find() take a member's key without first building a string.
  std::map<std::string, std::unique_ptr<Strategy>, std::less<>> registered;
  for (auto& s : qz::engine::default_strategies()) {
    // The name is copied before the strategy is moved into the map.
    const std::string name(s->name());
    registered[name] = std::move(s);
  }
  const ind::FibonacciStrategy plain_fibonacci;
  const auto candles = walk(200, 3);
  for (const ind::CompositeRow& row : ind::composite_rows()) {
    for (const ind::CompositeMember& member : row.members) {
      const bool plain = row.name == "qel-pattern-master" && member.key == "fibonacci";
      const auto found = registered.find(member.key);
      ASSERT_NE(found, registered.end()) << row.name << " " << member.key;
      // The cast gives both branches one type, so the conditional yields a reference and no
      // strategy is copied.
      const Strategy& expected = plain ? static_cast<const Strategy&>(plain_fibonacci) : *found->second;
      // Both calls get this same map, so a difference in their answers comes from the strategies
      // and not from their settings.
      const ParamMap map = expected.default_params();
      EXPECT_EQ(member.call(candles, map), expected.analyze(candles, map)) << row.name << " " << member.key;
      // own_defaults may be unset; where a row supplies it, it must equal the defaults of the
      // strategy compared.
      if (member.own_defaults) {
        EXPECT_EQ(member.own_defaults(), map) << row.name << " " << member.key;
      }
    }
  }
}

TEST(CombinationsThroughTheRegistry, CombinedAndTripleConfirmation) {
  const StrategyRegistry registry = StrategyRegistry::create();
  const auto candles = walk(120, 5);
  const auto combined = *StrategyType::parse("combined");
  const auto triple = *StrategyType::parse("triple_confirmation");
  EXPECT_EQ(registry.analyze(combined, candles, {}), ind::CombinedStrategy{}.analyze(candles, {}));
  EXPECT_EQ(registry.analyze(triple, candles, {}), ind::TripleConfirmationStrategy{}.analyze(candles, {}));
  // Two identical refusals would satisfy the comparisons above, so validity is checked separately.
  EXPECT_TRUE(registry.analyze(combined, candles, {}).valid);
  EXPECT_TRUE(registry.analyze(triple, candles, {}).valid);
  // The bot cycle's "window" reaches "combined" over its default.
  EXPECT_EQ(registry.analyze(combined, candles, {{"window", 500}}).error, "Need at least 500 candles, got 120");
  // 121 is one more than the candles given, so the refusal shows that fib_window reaches the
  // strategy and pins the limit exactly.
  EXPECT_EQ(registry.analyze(triple, candles, {{"fib_window", 121}}).error, "Need at least 121 candles, got 120");
}

}  // namespace
