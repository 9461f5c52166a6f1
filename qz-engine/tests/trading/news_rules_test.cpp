/*
 * Tests the rules that match calendar events to a symbol and measure how far away they are.
 * Symbols are split into currencies, impacts are held against a threshold, and server clock times
 * are turned into UTC by subtracting the server's offset. Two functions build on this: one finds
 * the first event that blocks trading, the other lists the events worth showing. They treat an
 * unreadable time differently but must agree on minutes, which the last two tests check together
 * up to the ends of the timestamp range.
 */
#include "qz_engine/trading/news_rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qz::engine {
namespace {

namespace core = qz::core;
using namespace std::chrono;

// Fields not passed in keep their defaults, so a test that needs a forecast or a previous value
// sets it afterwards.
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

// The first three characters and the next three become the two currencies, in upper case, and
// anything after the sixth is dropped. With fewer than six there is no pair at all, which the
// blocking rule takes as no currency filter.
TEST(SymbolCurrencies, SixCharactersOrMore) {
  EXPECT_EQ(symbol_currencies("eurusd"), (SymbolCurrencies{"EUR", "USD"}));
  EXPECT_EQ(symbol_currencies("XAUUSDm"), (SymbolCurrencies{"XAU", "USD"}));
  EXPECT_EQ(symbol_currencies("US30"), std::nullopt);
  EXPECT_EQ(symbol_currencies("EURUS"), std::nullopt);
  // Characters, not bytes: "É" is two bytes.
  EXPECT_EQ(symbol_currencies("éurusd"), (SymbolCurrencies{"ÉUR", "USD"}));
  EXPECT_EQ(symbol_currencies("éurus"), std::nullopt);
}

// Both arguments are matched by exact case. An unknown threshold such as "Medium" or an empty one
// acts like "high", the narrowest choice, and an impact of "HIGH" passes under none of them.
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
    // The event's address is checked below as well: the result points into the caller's events, so
    // they must outlive it.
    auto block = find_news_block(events, "EURUSD", 30, "high", 7200, kNow);
    // Both ends count as inside. Since minutes are cut toward zero, the block reaches almost a
    // minute past the 30 on either side.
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
  // The first two events fail on currency and impact. The third has dashes in its date, so its
  // time cannot be read; it blocks anyway, without minutes, and comes before NFP because the first
  // match wins.
  auto block = find_news_block(events, "eurusd", 15, "high", 0, kNow);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->event->name, "ECB");
  EXPECT_EQ(block->minutes_away, std::nullopt);

  // A lower threshold lets PMI through, and its lower-case "usd" still matches. From 12:00:00.25
  // to 12:10:00 is 9 min 59.75 s, hence 9.
  auto medium = find_news_block(std::span(events).first(2), "EURUSD", 15, "medium", 0, kNow);
  ASSERT_TRUE(medium.has_value());
  EXPECT_EQ(medium->event->name, "PMI");
  EXPECT_EQ(medium->minutes_away, 9);

  // A short symbol filters no currency.
  auto any = find_news_block(std::span(events).first(1), "US30", 15, "high", 0, kNow);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->event->name, "BoJ");

  // The same two events under "high": one has the wrong currency, the other too little impact, so
  // neither blocks.
  EXPECT_FALSE(find_news_block(std::span(events).first(2), "EURUSD", 15, "high", 0, kNow).has_value());
  EXPECT_FALSE(find_news_block({}, "EURUSD", 15, "low", 0, kNow).has_value());
}

// An event with an unreadable time is left out here, while the blocking rule keeps it: a list
// entry needs its minutes.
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
  // 16:00 on the server is 14:00 UTC, 1 h 59 min 59.75 s ahead, which gives 119.
  EXPECT_EQ(out[0], (NewsEvent{"NFP", "USD", "high", std::nullopt, 180.0, 150.5, 119}));
  EXPECT_EQ(out[1].name, "ECB");
  // 13:00 on the server is 11:00 UTC, already an hour past: the list has no cut-off for events
  // that are over.
  EXPECT_EQ(out[1].minutes_until, -60);
}

// What both rules give for one high-impact USD event: its minutes away, or
// none when it is passed over.
struct Timed {
  std::optional<std::int64_t> block;
  std::optional<std::int64_t> listed;
};
// Runs one event through both rules so that their minutes can be compared side by side.
Timed time_event(const std::string& server_time, std::int64_t gmt_offset, core::Timestamp now) {
  const std::vector<core::CalendarEvent> events{event(server_time, "USD", "high")};
  Timed out;
  // With a buffer this wide the distance cannot rule the event out, so an empty result means that
  // the time or the offset was refused.
  constexpr auto kAnyDistance = std::numeric_limits<std::uint32_t>::max();  // minutes, over 8000 years
  if (auto block = find_news_block(events, "EURUSD", kAnyDistance, "high", gmt_offset, now)) {
    // A block without minutes would leave the field empty just like no block at all, so this tells
    // the two apart.
    EXPECT_TRUE(block->minutes_away.has_value()) << server_time;
    out.block = block->minutes_away;
  }
  auto listed = news_events_for(events, "EURUSD", gmt_offset, now);
  EXPECT_LE(listed.size(), 1u);
  if (!listed.empty()) out.listed = listed[0].minutes_until;
  return out;
}

TEST(NewsRules, CalendarTimesAndOffsetsAtAndPastTheirBounds) {
  // Subtracting an offset this large from a time would overflow, so it has to be refused before it
  // is used.
  constexpr auto kLowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto kHighest = std::numeric_limits<std::int64_t>::max();
  const core::Timestamp late = core::Timestamp::max();  // 2262-04-11T23:47:16.854775807Z
  // The earliest nanosecond time lies inside 1677-09-21, but the accepted range begins at the
  // following midnight, so 23:59:59 on the 21st is passed over.
  const core::Timestamp early = sys_days{1677y / September / 22} + 500ms;
  struct Case {
    std::string server_time;
    std::int64_t gmt_offset;
    core::Timestamp now;
    std::optional<std::int64_t> minutes;  // none: passed over
  };
  const std::vector<Case> cases = {
      {"2025.03.14 14:30:00", 7200, kNow, 29},
      {"2025.03.14 14:30:00", 86'400, kNow, -1290},  // a day either way is taken
      {"2025.03.14 14:30:00", -86'400, kNow, 1589},
      {"2025.03.14 14:30:00", 86'401, kNow, std::nullopt},
      {"2025.03.14 14:30:00", -86'401, kNow, std::nullopt},
      {"2025.03.14 14:30:00", 1'000'000'000'000'000'000, kNow, std::nullopt},
      {"2025.03.14 14:30:00", kLowest, kNow, std::nullopt},
      {"2025.03.14 14:30:00", kHighest, kNow, std::nullopt},
      {"9999.12.31 23:59:59", 7200, kNow, std::nullopt},
      {"9999.12.31 23:59:59", 86'400, kNow, std::nullopt},
      {"0000.01.01 00:00:00", -86'400, kNow, std::nullopt},
      // Right inside and just past the last second, on either clock.
      {"2262.04.11 23:47:16", 0, late, 0},  // 0.85 s ago
      {"2262.04.12 01:47:16", 7200, late, 0},
      {"2262.04.11 23:17:16", 0, late, -30},
      {"2262.04.11 23:47:17", 0, late, std::nullopt},
      {"2262.04.12 01:47:17", 7200, late, std::nullopt},
      {"2262.04.10 23:47:17", -86'400, late, std::nullopt},
      // Right inside and just before the first whole day.
      {"1677.09.22 00:00:00", 0, early, 0},  // 0.5 s ago
      {"1677.09.22 00:30:00", 0, early, 29},
      {"1677.09.22 02:00:00", 7200, early, 0},
      {"1677.09.21 23:59:59", 0, early, std::nullopt},
      {"1677.09.22 01:59:59", 7200, early, std::nullopt},
      // From one end to the other: seconds fit where nanoseconds would overflow.
      {"2262.04.11 23:47:16", 0, early, 307'444'307},
      {"1677.09.22 00:00:00", 0, late, -307'444'307},
  };
  for (const auto& c : cases) {
    const auto got = time_event(c.server_time, c.gmt_offset, c.now);
    const std::string where = c.server_time + " offset " + std::to_string(c.gmt_offset) + " now " +
                              core::format_rfc3339(c.now);
    // Both rules must give the same answer, whether that is a number of minutes or a refusal.
    EXPECT_EQ(got.block, c.minutes) << where;
    EXPECT_EQ(got.listed, c.minutes) << where;
  }
}

// Counted in seconds, minutes_away is what the nanosecond difference
// truncated toward zero gives wherever that difference fits, the ends of the
// range included.
TEST(NewsRules, MinutesAwayAsTheNanosecondDifferenceTruncated) {
  // The outer bases lie 185 s inside the range, so the steps below reach its last whole second and
  // its first midnight exactly, and the nanosecond difference still fits.
  const core::Timestamp bases[] = {kNow, core::Timestamp::max() - 185s, sys_days{1677y / September / 22} + 185s};
  const nanoseconds fractions[] = {0ns, 1ns, 250ms, 999'999'999ns};
  for (const auto base : bases) {
    for (const auto fraction : fractions) {
      const core::Timestamp now = floor<seconds>(base) + fraction;
      // The steps cover a little over three minutes each way, so several minute boundaries and the
      // change of sign are crossed one second at a time.
      for (std::int64_t d = -185; d <= 185; ++d) {
        const auto utc = floor<seconds>(base) + seconds{d};
        if (!core::in_time_range(utc)) continue;
        // duration_cast drops the fraction toward zero: 60 s ahead with now 1 ns into its second
        // gives 0 minutes, while 60 s ago gives -1.
        const std::int64_t want = duration_cast<minutes>(utc - now).count();
        for (std::int64_t offset : {0, 7200, -86'400}) {
          // The offset is added to build the server's clock text, and the rules must take it off
          // again, so the minutes stay the same for all three offsets.
          const auto got = time_event(core::format_ea_time(utc + seconds{offset}), offset, now);
          EXPECT_EQ(got.block, want) << core::format_rfc3339(utc) << " from " << core::format_rfc3339(now);
          EXPECT_EQ(got.listed, want) << core::format_rfc3339(utc) << " from " << core::format_rfc3339(now);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qz::engine
