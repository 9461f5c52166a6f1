/*
 * Matches calendar events to a symbol by currency, impact and time. find_news_block answers
 * whether an entry must wait, and news_events_for lists the relevant events with their minutes
 * from now. Both split the symbol into two currencies and convert server times to UTC through
 * minutes_from, but they treat an unreadable time in opposite ways.
 */
#include "qz_engine/trading/news_rules.hpp"

#include "qz_core/text.hpp"

namespace qz::engine {

namespace core = qz::core;
using namespace std::chrono;

namespace {

// Bytes of the character at s[i]; a piece that is not UTF-8 counts as one.
std::size_t char_len(std::string_view s, std::size_t i) { return core::decode_utf8_at(s, i).length; }

// The first `n` characters of s from byte `from`, and where they end.
std::string_view take_chars(std::string_view s, std::size_t& from, std::size_t n) {
  // `from` is moved past what was taken, so a second call continues with the next characters.
  std::size_t start = from;
  for (std::size_t k = 0; k < n && from < s.size(); ++k) {
    from += char_len(s, from);
  }
  return s.substr(start, from - start);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += char_len(s, i)) ++n;
  return n;
}

bool currency_matches(const std::optional<SymbolCurrencies>& currencies, std::string_view event_currency) {
  // A symbol too short to split matches every event, so filtering errs towards blocking.
  if (!currencies) return true;
  std::string c = core::upper_case(event_currency);
  return c == currencies->base || c == currencies->quote;
}

// Whole minutes from now to the event, truncated toward zero; none when the
// event's UTC time is out of range. Counted in whole seconds, which cannot
// overflow: taking now's whole second on the event's side truncates alike.
std::optional<std::int64_t> minutes_from(core::Timestamp now, sys_seconds server_time, std::int64_t gmt_offset) {
  const auto utc = core::server_time_to_utc(server_time, gmt_offset);
  if (!utc) return std::nullopt;
  // An event at 12:01:30 seen from 12:00:00.5 is 89 whole seconds away, so 1 minute; rounding now
  // up on this side keeps the truncation toward zero.
  if (*utc > floor<seconds>(now)) return (*utc - ceil<seconds>(now)).count() / 60;
  return -((floor<seconds>(now) - *utc).count() / 60);
}

}  // namespace

// Takes characters 1 to 3 and 4 to 6 and ignores the rest, so "eurusdm" gives EUR and USD.
std::optional<SymbolCurrencies> symbol_currencies(std::string_view symbol) {
  std::string upper = core::upper_case(symbol);
  if (char_count(upper) < 6) return std::nullopt;
  std::size_t pos = 0;
  SymbolCurrencies c;
  c.base = std::string(take_chars(upper, pos, 3));
  c.quote = std::string(take_chars(upper, pos, 3));
  return c;
}

bool impact_accepted(std::string_view threshold, std::string_view impact) {
  if (threshold == "low") return impact == "low" || impact == "medium" || impact == "high";
  if (threshold == "medium") return impact == "medium" || impact == "high";
  // An unknown threshold behaves like "high".
  return impact == "high";
}

// Returns the first match in list order, not the nearest. The block points into `events`, so the
// caller must keep them alive while using it.
std::optional<NewsBlock> find_news_block(std::span<const core::CalendarEvent> events, std::string_view symbol,
                                         std::uint32_t buffer_minutes, std::string_view impact_threshold,
                                         std::int64_t gmt_offset, core::Timestamp now) {
  const auto currencies = symbol_currencies(symbol);
  const auto buffer = static_cast<std::int64_t>(buffer_minutes);
  for (const auto& e : events) {
    std::optional<std::int64_t> away;
    if (auto t = core::parse_bridge_time(e.time)) {
      away = minutes_from(now, *t, gmt_offset);
      // Both ends are inclusive and minutes are truncated: a buffer of 30 still blocks at 30 min
      // 59 s. An event whose time cannot be read skips this test and blocks with no distance.
      if (!away || *away < -buffer || *away > buffer) continue;
    }
    if (!currency_matches(currencies, e.currency)) continue;
    if (!impact_accepted(impact_threshold, e.impact)) continue;
    return NewsBlock{&e, away};
  }
  return std::nullopt;
}

std::vector<NewsEvent> news_events_for(std::span<const core::CalendarEvent> events,
                                                   std::string_view symbol, std::int64_t gmt_offset,
                                                   core::Timestamp now) {
  const auto currencies = symbol_currencies(symbol);
  std::vector<NewsEvent> out;
  for (const auto& e : events) {
    if (!currency_matches(currencies, e.currency)) continue;
    if (e.impact != "high" && e.impact != "medium") continue;
    auto t = core::parse_bridge_time(e.time);
    // Here an unreadable time drops the event, since each entry needs its minutes; past events
    // stay, with negative ones.
    if (!t) continue;
    auto away = minutes_from(now, *t, gmt_offset);
    if (!away) continue;
    out.push_back({e.name, e.currency, e.impact, e.actual, e.forecast, e.previous, *away});
  }
  return out;
}

}  // namespace qz::engine
