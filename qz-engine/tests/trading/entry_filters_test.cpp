// The filter phase: the quality score and its tiers, the order-flow delta,
// the news surprise, and each filter that ends a cycle.

#include "qz_engine/trading/entry_filters.hpp"
#include "entry_cycle.hpp"
#include "fake_broker.hpp"
#include "utc_time.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::engine {
namespace {

using core::SignalAction;
using core::StrategyType;
using core::Timeframe;
using test_support::at;
using test_support::EntryCycle;
using test_support::EventLog;
using test_support::FakeBroker;

// Fixed factors are compared exactly, while products and sums get a tolerance because they round.
// The lower tier edge is inclusive: 0.4 still trades at half the lot, and 0.3999 yields no
// multiplier, which means no trade.
TEST(EntryScore, TiersFactorsAndQuality) {
  struct Tier {
    double raw;
    std::optional<double> lot_mult;
  };
  for (const Tier& t : std::vector<Tier>{{0.8, 1.0}, {0.4, 0.5}, {0.3999, std::nullopt}, {0.595, 0.5}, {0.92, 1.0},
                                         {0.3825, std::nullopt}}) {
    EXPECT_EQ(tier_lot_multiplier(t.raw), t.lot_mult) << "raw_score " << t.raw;
  }
  EXPECT_NEAR(1.0 * regime_factor(MarketRegime::Ranging) * hurst_factor(nlohmann::json{{"regime", "random"}}), 0.595,
              1e-12);
  // An absent Hurst result is neutral, but a result whose regime can't be read (a number, or an
  // array instead of an object) falls to 0.85, the same factor as "random".
  EXPECT_EQ(hurst_factor(std::nullopt), 1.0);
  EXPECT_EQ(hurst_factor(nlohmann::json{{"regime", "trending"}}), 1.15);
  EXPECT_EQ(hurst_factor(nlohmann::json{{"regime", "mean_reverting"}}), 1.1);
  EXPECT_EQ(hurst_factor(nlohmann::json{{"regime", 1}}), 0.85);
  EXPECT_EQ(hurst_factor(nlohmann::json::array()), 0.85);
  EXPECT_EQ(regime_factor(MarketRegime::Volatile), 0.6);
  EXPECT_EQ(regime_factor(MarketRegime::Unknown), 0.8);
  EXPECT_EQ(regime_factor(MarketRegime::Trending), 1.0);
  // The four inputs add 30, 16.67, 25 and 20 points per unit, and a missing first one counts as
  // 0.5: 15 + 16.67 + 20 + 20 = 71.67.
  EXPECT_NEAR(entry_quality(std::nullopt, 1.0, 0.8, 1.0), 71.666666666666, 1e-9);
  // Unbounded, these inputs would add up to 51 + 50 + 25 + 20 = 146; the score has to stop at 100.
  EXPECT_NEAR(entry_quality(1.7, 3.0, 1.0, 1.0), 100.0, 1e-9);
  EXPECT_NEAR(entry_quality(0.5, 1.0, 0.7, 0.5), 15 + 16.666666666666 + 17.5 + 10, 1e-9);
}

// Uses the close as the open too, so a test case varies just the range, the place of the close in
// it and the volume.
core::Candle bar(double high, double low, double close, std::optional<double> tick_volume = std::nullopt) {
  return {std::chrono::sys_seconds{}, close, high, low, close, tick_volume, std::nullopt};
}

// A candle adds its volume when it closes at the high, subtracts it at the low and adds nothing at
// the middle. A candle without range must also add 0: dividing by its zero height would turn the
// sum into NaN and fail the first check. Six candles are too few for a value.
TEST(OrderFlowDelta, FiveCandlesBeforeTheNewest) {
  std::vector<core::Candle> flat(7, bar(1.1, 1.1, 1.1));
  EXPECT_EQ(order_flow_delta(flat), 0.0);
  EXPECT_EQ(order_flow_delta(std::span(flat).first(6)), std::nullopt);
  // Closing at the high with volume 3 (candle 2 of 7), one at the low (volume
  // 0 counts 1); the first and the newest candle do not count.
  std::vector<core::Candle> c = {bar(2, 1, 1, 100), bar(2, 1, 2, 3), bar(2, 1, 1, 0), bar(2, 1, 1.5),
                                 bar(1, 1, 1),      bar(2, 1, 1.5),  bar(2, 1, 1, 100)};
  // Only +3 and -1 remain, since the mid-range closes and the flat candle add 0. Either outer
  // candle would pull the sum down by 100 if it were counted.
  EXPECT_NEAR(*order_flow_delta(c), 3.0 - 1.0, 1e-12);
}

// Minutes are negative for a release in the past. A beat strengthens the event's currency, so it
// favours Buy when that is the base of the pair and Sell when it is the quote; a miss turns this
// round.
TEST(NewsSurprise, FirstReleasedHighImpactEventDecides) {
  auto event = [](std::string currency, double actual, double forecast, std::int64_t minutes,
                  std::string impact = "high") {
    return NewsEvent{"CPI", std::move(currency), std::move(impact), actual, forecast, std::nullopt, minutes};
  };
  struct Case {
    std::string_view name;
    std::vector<NewsEvent> events;
    std::optional<SignalAction> favoured;
  };
  // A 20 % gap is too small and 25 % is enough. In "first one decides" the 10 % event comes first
  // and ends the search, although the second one is 100 % off its forecast. A forecast of 0.0005
  // is too close to zero to divide by.
  const std::vector<Case> cases = {
      {"exactly 20 % changes nothing", {event("EUR", 1.2, 1.0, -5)}, std::nullopt},
      {"base currency beats", {event("EUR", 1.25, 1.0, -5)}, SignalAction::Buy},
      {"quote currency beats", {event("USD", 1.25, 1.0, -5)}, SignalAction::Sell},
      {"quote currency misses", {event("USD", 0.7, 1.0, -1)}, SignalAction::Buy},
      {"16 minutes ago", {event("EUR", 2.0, 1.0, -16)}, std::nullopt},
      {"in the future", {event("EUR", 2.0, 1.0, 0)}, std::nullopt},
      {"medium impact", {event("EUR", 2.0, 1.0, -5, "medium")}, std::nullopt},
      {"first one decides", {event("EUR", 1.1, 1.0, -3), event("EUR", 2.0, 1.0, -3)}, std::nullopt},
      {"tiny forecast", {event("EUR", 5.0, 0.0005, -3)}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The lower-case symbol must still match the upper-case event currencies.
    auto s = news_surprise("eurusd", c.events);
    EXPECT_EQ(s ? std::optional(s->favoured) : std::nullopt, c.favoured) << c.name;
  }
}

// The unmodified series yields a Buy at 1.1, so each case changes one setting and sees whether
// that order still goes out.
TEST_F(EntryCycle, FiltersThatEndTheCycle) {
  struct Case {
    std::string_view name;
    std::function<void(BotRuntime&, FakeBroker&)> arrange;
    std::string_view message;  // empty: the order goes out
  };
  // Both price limits are compared with the newest close of 1.1, and a limit equal to it lets the
  // trade pass. The loss limit of 6.0 is exceeded even by the smallest lot: 0.1 lots × 6.5 pips ×
  // 10 a pip is 6.5.
  const std::vector<Case> cases = {
      {"lower limit at the price", [](BotRuntime& r, FakeBroker&) { r.config.lower_limit = 1.1; }, ""},
      {"lower limit above", [](BotRuntime& r, FakeBroker&) { r.config.lower_limit = 1.1001; },
       "price below lower limit, skipping"},
      {"upper limit below", [](BotRuntime& r, FakeBroker&) { r.config.upper_limit = 1.0999; },
       "price above upper limit, skipping"},
      {"news blocks",
       [](BotRuntime& r, FakeBroker& b) {
         r.config.news_filter_enabled = true;
         b.news_allows = false;
       },
       "skipping trade — high-impact news event within buffer window"},
      {"news surprise against",
       [](BotRuntime& r, FakeBroker& b) {
         r.config.news_filter_enabled = true;
         // USD at 3.0 against 2.0 is a 50 % beat, which favours selling EURUSD and so opposes the
         // Buy.
         b.events = {{"CPI", "USD", "high", 3.0, 2.0, std::nullopt, -5}};
       },
       "signal conflicts with news surprise — skipping trade"},
      {"news off ignores the source",
       [](BotRuntime&, FakeBroker& b) {
         b.news_allows = false;
         b.events = {{"CPI", "USD", "high", 3.0, 2.0, std::nullopt, -5}};
       },
       ""},
      {"max loss limit", [](BotRuntime& r, FakeBroker&) { r.config.max_loss_limit = 6.0; },
       "single trade risk exceeds max loss limit, skipping"},
      {"strict confirm not aligned",
       [](BotRuntime& r, FakeBroker&) { r.config.confirm_strategy = StrategyType::HurstExponent; },
       "strict confirm gate skipped trade (confirm not aligned)"},
      {"tier C from a weak weight", [](BotRuntime& r, FakeBroker&) { r.weights = {{"rsi", 0.4}}; },
       "[REPLAY] Tier C signal blocked: raw_score < 0.40"},
  };
  for (const auto& c : cases) {
    // The framework ran SetUp once for the whole test; later cases need it again because the loop
    // ends by replacing the broker and the runtime.
    SetUp();
    c.arrange(rt, *broker);
    EventLog local;
    // A filter that refuses a trade is a normal end of the cycle, so the result is a success even
    // when no order goes out.
    ASSERT_TRUE(cycle().has_value()) << c.name;
    EXPECT_EQ(broker->orders.size(), c.message.empty() ? 1u : 0u) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(local.count(c.message), 1u) << c.name;
    }
    broker = std::make_shared<FakeBroker>();
    rt = BotRuntime{};
  }
}

// Buy needs a delta above zero and Sell one below it, so a delta of exactly zero must stop both.
// Calling entry_filters directly lets the test choose the side instead of waiting for a strategy
// to signal it.
TEST_F(EntryCycle, ZeroOrderFlowDeltaBlocksBothSides) {
  rt.config.timeframe = Timeframe::M15;
  // Seven candles are the fewest that give a delta, and high equal to low makes it 0 despite the
  // volume of 5. The timestamp is 16:19 UTC, the same minute as the cycle time below.
  const std::vector<core::Candle> flat(7, core::Candle{core::from_unix(1741105140), 1.1, 1.1, 1.1, 1.1, 5.0,
                                                       std::nullopt});
  broker->candles = flat;
  const CycleValues values{"", false, at("2025-03-04T16:19:00Z"), 1.1, 1.1, 1.1, flat, 1};
  for (SignalAction action : {SignalAction::Buy, SignalAction::Sell}) {
    EntryCandidate e;
    e.primary_name = "rsi";
    e.voters = {"rsi"};
    e.bar_minutes = 15;
    e.signal.action = action;
    EventLog local;
    EXPECT_FALSE(entry_filters(rt, {broker, broker, broker, broker, broker}, values, e)) << core::as_str(action);
    auto blocked = local.find("signal blocked by volume delta filter (OFI proxy)");
    ASSERT_TRUE(blocked) << core::as_str(action);
    EXPECT_EQ(blocked->field("delta"), "0.0");
  }
}

}  // namespace
}  // namespace qz::engine
