/*
 * Checks how a typed symbol is turned into a listed name. Normalization gives both sides a
 * comparable form, matching picks a name from an ordered list, and the cache adds a lifetime and a
 * single-refresh guard on top. The cache tests drive time by hand through a fake clock, so expiry
 * is exact and nothing sleeps.
 */
#include "qz_bridge/symbols.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qz::bridge {
namespace {

TEST(NormalizeSymbol, Table) {
  struct Case {
    std::string_view in, out;
  };
  const std::vector<Case> cases = {
      {" eur/usd ", "EURUSD"},
      {"BTC\\USD", "BTCUSD"},
      {"xauusd.m", "XAUUSD.M"},
      {"\t\u00A0gbp/jpy\u3000\n", "GBPJPY"},  // Unicode white space at both ends
      {"eur usd", "EUR USD"},                 // inner blanks stay
      {"stra\u00DFe", "STRASSE"},             // full upper-casing: one letter may become two
      {"\u00E9ur\u03C3", "\u00C9UR\u03A3"},
      {" / ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_symbol(c.in), c.out) << "input '" << c.in << "'";
}

TEST(NormalizeSymbol, InvalidUtf8BytesPassThrough) {
  // The literal is split because a hex escape takes every hex digit that follows, and "c" is one.
  EXPECT_EQ(normalize_symbol(std::string("ab\xFF" "c")), std::string("AB\xFF" "C"));
}

std::vector<SymbolEntry> entries(std::vector<std::string> names) { return make_symbol_entries(names); }

// Equality must be tried on the whole list before substrings: "XAUUSDm" also contains "xauusd"
// once normalized, so a single combined pass would return it instead of the later "XAUUSD".
TEST(MatchSymbol, PassesInOrderOverAllEntries) {
  struct Case {
    std::vector<std::string> names;
    std::string_view input;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"XAUUSDm", "XAUUSD"}, "xauusd", "XAUUSD"},    // normalized equality
      {{"XAUUSDm", "XAUUSD"}, "XAUUSDm", "XAUUSDm"},  // exact
      {{"XAUUSDm", "XAUUSD"}, "XAU", "XAUUSDm"},      // substring, first in order
      {{"XAUUSD.pro", "xauusd"}, "xauusd", "xauusd"}, // exact later beats partial earlier
      {{"EURUSD.pro"}, "EUR/USD", "EURUSD.pro"},
      {{"EURUSD", "GBPUSD"}, "USDJPY", std::nullopt},
      {{}, "EURUSD", std::nullopt},
      {{"EURUSD", "GBPUSD"}, " / ", "EURUSD"},  // an empty needle matches the first entry
  };
  for (const auto& c : cases) {
    auto e = entries(c.names);
    EXPECT_EQ(match_symbol(c.input, e), c.want) << "input '" << c.input << "'";
  }
}

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  SymbolCache::Clock fn() {
    // Captures this and reads now on each call, so advancing the field is seen by the cache. The
    // clock must therefore outlive the cache, which is why each test declares it first.
    return [this] { return now; };
  }
};

TEST(SymbolCache, StaleUntilStoredThenFreshForTheLifetime) {
  FakeClock clock;
  SymbolCache cache(std::chrono::seconds(3600), clock.fn());
  EXPECT_FALSE(cache.is_fresh());
  EXPECT_EQ(cache.fresh_names(), std::nullopt);
  EXPECT_EQ(cache.resolve_if_fresh("eurusd"), std::nullopt);
  // Without entries, resolve hands the input back unchanged, while resolve_if_fresh reports
  // nothing.
  EXPECT_EQ(cache.resolve("eurusd"), "eurusd");

  cache.store(entries({"EURUSD.pro", "XAUUSDm"}));
  EXPECT_EQ(cache.fresh_names(), (std::vector<std::string>{"EURUSD.pro", "XAUUSDm"}));
  EXPECT_EQ(cache.resolve_if_fresh("eur/usd"), "EURUSD.pro");
  // No match in a fresh list returns the input, not nullopt, which is kept for a stale cache.
  EXPECT_EQ(cache.resolve_if_fresh("USDJPY"), "USDJPY");

  // The lifetime's end is exclusive: fresh at an age of 3599 s, stale at exactly 3600 s.
  clock.now += std::chrono::seconds(3599);
  EXPECT_TRUE(cache.is_fresh());
  clock.now += std::chrono::seconds(1);
  EXPECT_FALSE(cache.is_fresh());
  EXPECT_EQ(cache.resolve_if_fresh("eur/usd"), std::nullopt);
  EXPECT_EQ(cache.resolve("eur/usd"), "EURUSD.pro");  // stale entries still map
}

TEST(SymbolCache, OneBackgroundRefreshAtATime) {
  FakeClock clock;
  SymbolCache cache(std::chrono::seconds(3600), clock.fn());
  EXPECT_TRUE(cache.try_begin_refresh());
  EXPECT_FALSE(cache.try_begin_refresh());  // already running
  cache.end_refresh();
  EXPECT_FALSE(cache.refreshing());
  EXPECT_TRUE(cache.try_begin_refresh());
  cache.store(entries({"EURUSD"}));  // a store ends the refresh too
  EXPECT_FALSE(cache.refreshing());
  // Refused for freshness alone, as no refresh is running; one hour later the age reaches 3600 s
  // and it is granted.
  EXPECT_FALSE(cache.try_begin_refresh());  // fresh
  clock.now += std::chrono::hours(1);
  EXPECT_TRUE(cache.try_begin_refresh());
}

TEST(SymbolCache, EmptyReplyIsFreshToo) {
  FakeClock clock;
  SymbolCache cache(std::chrono::seconds(3600), clock.fn());
  // Freshness comes from having stored, not from holding names.
  cache.store({});
  EXPECT_EQ(cache.fresh_names(), std::vector<std::string>{});
  EXPECT_EQ(cache.resolve_if_fresh("EURUSD"), "EURUSD");
}

}  // namespace
}  // namespace qz::bridge
