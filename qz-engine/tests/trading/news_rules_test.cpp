#include "qz_engine/trading/news_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qz::engine {
namespace {

namespace core = qz::core;
using namespace std::chrono;

core::CalendarEvent event(std::string time, std::string currency, std::string impact, std::string name = "CPI") {
  core::CalendarEvent e;
  e.time = std::move(time);
  e.currency = std::move(currency);
  e.impact = std::move(impact);
  e.name = std::move(name);
  return e;
}

// 2025-03-14 12:00:00.250 UTC: a fraction, so truncation toward zero shows.
const core::Timestamp kNow = sys_days{2025y / March / 14} + 12h + 250ms;

TEST(SymbolCurrencies, SixCharactersOrMore) {
  EXPECT_EQ(symbol_currencies("eurusd"), (SymbolCurrencies{"EUR", "USD"}));
  EXPECT_EQ(symbol_currencies("XAUUSDm"), (SymbolCurrencies{"XAU", "USD"}));
  EXPECT_EQ(symbol_currencies("US30"), std::nullopt);
  EXPECT_EQ(symbol_currencies("EURUS"), std::nullopt);
  // Characters, not bytes: "É" is two bytes.
  EXPECT_EQ(symbol_currencies("éurusd"), (SymbolCurrencies{"ÉUR", "USD"}));
  EXPECT_EQ(symbol_currencies("éurus"), std::nullopt);
}

TEST(ImpactAccepted, Table) {
  struct Case {
    std::string_view threshold;
    bool low, medium, high;
  };
  const std::vector<Case> cases = {
      {"low", true, true, true},     {"medium", false, true, true}, {"high", false, false, true},
      {"High", false, false, true},  {"", false, false, true},      {"Medium", false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(impact_accepted(c.threshold, "low"), c.low) << c.threshold;
    EXPECT_EQ(impact_accepted(c.threshold, "medium"), c.medium) << c.threshold;
    EXPECT_EQ(impact_accepted(c.threshold, "high"), c.high) << c.threshold;
    EXPECT_FALSE(impact_accepted(c.threshold, "HIGH")) << c.threshold;
  }
}

TEST(FindNewsBlock, BufferEdgesWithServerOffset) {
  // The server runs two hours ahead of UTC: 14:30 on its clock is 12:30 UTC.
  struct Case {
    std::string server_time;
    std::int64_t minutes_away;  // blocks within -30..30
  };
  const std::vector<Case> cases = {
      {"2025.03.14 14:30:00", 29},   // 29 min 59.75 s ahead, truncated
      {"2025.03.14 14:31:00", 30},   // 30 min 59.75 s: still 30 whole minutes
      {"2025.03.14 14:32:00", 31},
      {"2025.03.14 13:30:00", -30},  // 30 min 0.25 s ago
      {"2025.03.14 13:29:00", -31},
  };
  for (const auto& c : cases) {
    std::vector<core::CalendarEvent> events{event(c.server_time, "USD", "high")};
    auto block = find_news_block(events, "EURUSD", 30, "high", 7200, kNow);
    const bool expected_block = c.minutes_away >= -30 && c.minutes_away <= 30;
    EXPECT_EQ(block.has_value(), expected_block) << c.server_time;
    if (block) {
      EXPECT_EQ(block->minutes_away, c.minutes_away) << c.server_time;
      EXPECT_EQ(block->event, &events[0]);
    }
  }
}

TEST(FindNewsBlock, CurrencyImpactAndUnreadableTime) {
  const std::vector<core::CalendarEvent> events = {
      event("2025.03.14 12:10:00", "JPY", "high", "BoJ"),     // other currency
      event("2025.03.14 12:10:00", "usd", "medium", "PMI"),   // impact below the threshold
      event("2025-03-14 12:10:00", "eur", "high", "ECB"),     // time unreadable: not ruled out by time
      event("2025.03.14 12:10:00", "USD", "high", "NFP"),
  };
  auto block = find_news_block(events, "eurusd", 15, "high", 0, kNow);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->event->name, "ECB");
  EXPECT_EQ(block->minutes_away, std::nullopt);

  auto medium = find_news_block(std::span(events).first(2), "EURUSD", 15, "medium", 0, kNow);
  ASSERT_TRUE(medium.has_value());
  EXPECT_EQ(medium->event->name, "PMI");
  EXPECT_EQ(medium->minutes_away, 9);

  // A short symbol filters no currency.
  auto any = find_news_block(std::span(events).first(1), "US30", 15, "high", 0, kNow);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->event->name, "BoJ");

  EXPECT_FALSE(find_news_block(std::span(events).first(2), "EURUSD", 15, "high", 0, kNow).has_value());
  EXPECT_FALSE(find_news_block({}, "EURUSD", 15, "low", 0, kNow).has_value());
}

TEST(NewsEventsFor, KeepsHighAndMediumOfTheSymbolWithReadableTimes) {
  auto e1 = event("2025.03.14 16:00:00", "USD", "high", "NFP");
  e1.forecast = 180.0;
  e1.previous = 150.5;
  const std::vector<core::CalendarEvent> events = {
      e1,
      event("2025.03.14 16:00:00", "USD", "low", "Claims"),
      event("2025-03-14 16:00:00", "USD", "high", "Dashes"),
      event("2025.03.14 13:00:00", "eur", "medium", "ECB"),
      event("2025.03.14 13:00:00", "GBP", "high", "BoE"),
  };
  auto out = news_events_for(events, "EURUSD", 7200, kNow);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (NewsEvent{"NFP", "USD", "high", std::nullopt, 180.0, 150.5, 119}));
  EXPECT_EQ(out[1].name, "ECB");
  EXPECT_EQ(out[1].minutes_until, -60);
}

}  // namespace
}  // namespace qz::engine
