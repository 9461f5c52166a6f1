/*
 * Checks how JSON from an expert advisor is turned into times, candles and calendar events, mostly
 * with tables of input and expected result. Text goes through parse into the reader under test,
 * and a refused input is compared by its error text as well, so rewording a message breaks these
 * tests. The candle tests build on the time tests: a candle's time may be a number or text, and
 * both must respect the same range. The calendar tests also capture the log, since out-of-range
 * values are left out with a warning rather than failing the reply.
 */
#include "qz_bridge/ea_data.hpp"

#include "qz_core/time.hpp"

#include "qz_core/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qz::bridge {
namespace {

namespace json = core::json;
using namespace std::chrono;

// Malformed test input is reported as a failure, and a default value is handed back so the test
// can go on.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value());
}

sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST(ParseEaTime, AcceptedForms) {
  struct Case {
    std::string_view text;
    sys_seconds want;
  };
  // Nearly all the forms below name this one instant; 12:30 at +02:00, for example, is 10:30 UTC.
  // A date alone means midnight.
  const auto t = utc(2024, 1, 15, 10, 30, 0);
  const std::vector<Case> cases = {
      {"2024.01.15 10:30:00", t},
      {"2024/01/15 10:30:00", t},
      {"2024-01-15 10:30:00", t},
      {"2024-01-15T10:30:00Z", t},
      {"2024-01-15t10:30:00z", t},
      {"2024-01-15T12:30:00+02:00", t},
      {"2024-01-15 10:30:00 UTC", t},
      {"2024-01-15T10:30:00utc", t},
      {"2024-01-15T10:30:00  Z", t},
      {"2024-01-15T10:30:00.750Z", t},  // the fraction is dropped
      {"2024.01.15", utc(2024, 1, 15, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    auto r = parse_ea_time(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(ParseEaTime, UnreadableTextNamesItself) {
  // The first two lack seconds, and the last has month 13.
  for (std::string_view text : {"15.01.2024 10:30", "2024.01.15 10:30", "yesterday", "", "2024-13-01 00:00:00"}) {
    auto r = parse_ea_time(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Mt5);
    // Only the start is compared here; the reason that follows is left open.
    EXPECT_TRUE(r.error().detail().starts_with("invalid time string '" + std::string(text) + "': "))
        << r.error().detail();
  }
}

// A long text is quoted by its start, cut before a character, and its length.
TEST(ParseEaTime, LongTextIsQuotedByAnExcerpt) {
  struct Case {
    std::string head;  // then "é" to a megabyte
    // Counted in bytes, not characters.
    std::size_t kept;
    std::string reason;
  };
  // The excerpt holds at most 200 bytes. After 199 digits the two-byte "é" fills bytes 199 and
  // 200, so a cut at 200 would split it and 199 are kept. In the second text, 11 + 187 = 198 bytes
  // come first, the "é" ends exactly at 200, and all 200 are kept.
  for (const Case& c : {Case{std::string(199, '2'), 199, "input contains invalid characters"},
                        Case{"2024.01.15 " + std::string(187, '1'), 200, "premature end of input"}}) {
    std::string text = c.head;
    while (text.size() < (1u << 20)) text += "\xC3\xA9";
    auto r = parse_ea_time(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail(), "invalid time string '" + text.substr(0, c.kept) + "… (" +
                                      std::to_string(text.size()) + " bytes)': " + c.reason);
  }
}

// The terminal's own form is read in one step; it must give what the general
// reader gives for the same instant written the RFC 3339 way, errors included,
// within the range of candle times (from 1677-09-22 on).
TEST(ParseEaTime, TerminalFormAsTheGeneralReaderReadsIt) {
  // The hand-picked texts sit on the edges: the first and last seconds that 64-bit nanoseconds can
  // hold, the ends of the four-digit years, a real and a false leap day, and fields that are one
  // too high, zero or not a digit.
  std::vector<std::string> texts = {"1677.09.21 00:12:44", "1677.09.21 00:12:43", "2262.04.11 23:47:16",
                                    "2262.04.11 23:47:17", "0000.01.01 00:00:00", "9999.12.31 23:59:59",
                                    "2024.02.29 12:00:00", "2023.02.29 12:00:00", "2024.01.15 10:30:60",
                                    "2024.01.15 24:00:00", "2024.01.15 10:60:00", "2024.00.15 10:30:00",
                                    "2024.01.00 10:30:00", "2024.01.15 10:30:0x"};
  std::uint64_t x = 57;
  for (int i = 0; i < 5000; ++i) {
    // The seed is fixed and unsigned overflow wraps, so each run tests the same 5000 texts.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    char buf[32];
    // Each field but the year can go just past its valid values (month 0 to 13, day 0 to 32, hour
    // 0 to 24, minute and second 0 to 60), so the mix holds both readable and refused texts.
    std::snprintf(buf, sizeof buf, "%04u.%02u.%02u %02u:%02u:%02u", static_cast<unsigned>(x >> 20) % 10000,
                  static_cast<unsigned>(x >> 34) % 14, static_cast<unsigned>(x >> 40) % 33,
                  static_cast<unsigned>(x >> 46) % 25, static_cast<unsigned>(x >> 52) % 61,
                  static_cast<unsigned>(x >> 58) % 61);
    texts.emplace_back(buf);
  }
  for (const std::string& text : texts) {
    std::string rfc = text;
    // "2024.01.15 10:30:00" becomes "2024-01-15T10:30:00Z".
    rfc[4] = rfc[7] = '-';
    rfc[10] = 'T';
    rfc += 'Z';
    auto general = core::parse_rfc3339(rfc);
    // The general reader accepts times down to 1677-09-21 00:12:44, but candles start at the next
    // midnight. Its result is replaced by the range error there, so the two readers can be
    // compared.
    if (general && *general < core::parse_rfc3339("1677-09-22T00:00:00Z").value()) {
      general = std::unexpected("input is out of range");
    }
    const auto r = parse_ea_time(text);
    ASSERT_EQ(r.has_value(), general.has_value()) << text;
    if (r) {
      EXPECT_EQ(*r, floor<seconds>(*general)) << text;
    } else {
      // The message quotes the text as it was sent, not the rewritten one, while the reason must
      // be the general reader's own.
      EXPECT_EQ(r.error().detail(), "invalid time string '" + text + "': " + general.error()) << text;
    }
  }
}

TEST(CandleFromEaJson, UnixTimeAndVolumes) {
  struct Case {
    std::string_view json;
    std::optional<double> tick_volume, volume;
  };
  // A numeric tickVolume wins over tick_volume (5, not 7). A tickVolume that is a string does not
  // count, so tick_volume is used; null with nothing to fall back on gives none. volume is read on
  // its own and never fills in for a tick volume.
  const std::vector<Case> cases = {
      {R"({"time":1700000000,"open":1,"high":2,"low":0.5,"close":1.5})", std::nullopt, std::nullopt},
      {R"({"time":1700000000,"open":1,"high":2,"low":0.5,"close":1.5,"tick_volume":7})", 7.0, std::nullopt},
      {R"({"time":1700000000,"open":1,"high":2,"low":0.5,"close":1.5,"tickVolume":5,"tick_volume":7})", 5.0,
       std::nullopt},
      {R"({"time":1700000000,"open":1,"high":2,"low":0.5,"close":1.5,"tickVolume":"5","tick_volume":7})", 7.0,
       std::nullopt},
      {R"({"time":1700000000,"open":1,"high":2,"low":0.5,"close":1.5,"volume":12.5,"tickVolume":null})",
       std::nullopt, 12.5},
  };
  for (const auto& c : cases) {
    auto r = candle_from_ea_json(parse(c.json));
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().to_string();
    // 1700000000 seconds after 1970 is 2023-11-14 22:13:20 UTC.
    EXPECT_EQ(r->time, utc(2023, 11, 14, 22, 13, 20)) << c.json;
    EXPECT_EQ(r->open, 1.0);
    EXPECT_EQ(r->high, 2.0);
    EXPECT_EQ(r->low, 0.5);
    EXPECT_EQ(r->close, 1.5);
    EXPECT_EQ(r->tick_volume, c.tick_volume) << c.json;
    EXPECT_EQ(r->volume, c.volume) << c.json;
  }
}

TEST(CandleFromEaJson, TimeForms) {
  struct Case {
    std::string_view time_json;
    std::int64_t unix;
  };
  // Numbers may carry an exponent or a fraction, and the fraction is cut toward zero, so -1.5
  // gives -1 and not -2. The two texts name the same instant, 10:30 UTC, one of them through its
  // offset.
  const std::vector<Case> cases = {
      {"1.7e9", 1'700'000'000},
      {"1700000000.9", 1'700'000'000},          // truncated
      {"-1.5", -1},                             // toward zero
      {"\"2024.01.15 10:30:00\"", 1'705'314'600},
      {"\"2024-01-15T12:30:00+02:00\"", 1'705'314'600},
  };
  for (const auto& c : cases) {
    std::string text = R"({"open":1,"high":1,"low":1,"close":1,"time":)" + std::string(c.time_json) + "}";
    auto r = candle_from_ea_json(parse(text));
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
    EXPECT_EQ(core::to_unix(r->time), c.unix) << text;
  }
}

// A candle time is one a Timestamp holds from its first whole day on
// (1677-09-22T00:00:00Z to 2262-04-11T23:47:16Z), whether sent as a number or
// as text: a time past either end is refused, never wrapped round to a date
// at the other end.
TEST(CandleFromEaJson, TimesAtAndPastTheEndsOfTheRange) {
  struct Case {
    std::string_view time_json;
    std::string_view read;  // the time as the database writes it, or the error
  };
  // The upper end comes from 2^63 nanoseconds, about 9223372036.85 seconds, so 9223372036 is the
  // last whole second. The fraction is dropped before the range is checked, which is why
  // 9223372036.99 still passes. The lower end, -9223286400, lies 85636 seconds (23:47:16) after
  // -9223372036, at the first midnight. For text, the offset is applied first: 01:00 at +01:00 is
  // exactly that midnight.
  const std::vector<Case> cases = {
      {"9223372036", "2262-04-11T23:47:16+00:00"},
      {"9223372036.99", "2262-04-11T23:47:16+00:00"},
      {"9223372037", "MT5 error: invalid timestamp: 9223372037"},
      {"9223372037.0", "MT5 error: invalid timestamp: 9223372037.0"},  // a number as read
      {"-9223286400", "1677-09-22T00:00:00+00:00"},
      {"-9223286400.99", "1677-09-22T00:00:00+00:00"},  // toward zero
      {"-9223286401", "MT5 error: invalid timestamp: -9223286401"},
      {"-9223372036", "MT5 error: invalid timestamp: -9223372036"},  // a Timestamp, but not its whole first day
      {"-9223372037", "MT5 error: invalid timestamp: -9223372037"},
      {"1700000000000", "MT5 error: invalid timestamp: 1700000000000"},  // milliseconds
      {"1.7e12", "MT5 error: invalid timestamp: 1700000000000.0"},
      {"-1700000000000", "MT5 error: invalid timestamp: -1700000000000"},
      {"\"2262.04.11 23:47:16\"", "2262-04-11T23:47:16+00:00"},
      {"\"2262.04.11 23:47:17\"", "MT5 error: invalid time string '2262.04.11 23:47:17': input is out of range"},
      {"\"1677.09.22 00:00:00\"", "1677-09-22T00:00:00+00:00"},
      {"\"1677-09-22T01:00:00+01:00\"", "1677-09-22T00:00:00+00:00"},
      {"\"1677.09.21 23:59:59\"", "MT5 error: invalid time string '1677.09.21 23:59:59': input is out of range"},
      // the error of the rewritten text, as for every text the first reading refuses
      {"\"1677-09-21T00:12:44Z\"", "MT5 error: invalid time string '1677-09-21T00:12:44Z': trailing input"},
      {"\"9999-12-31T23:59:59Z\"", "MT5 error: invalid time string '9999-12-31T23:59:59Z': trailing input"},
  };
  for (const auto& c : cases) {
    std::string text = R"({"open":1,"high":1,"low":1,"close":1,"time":)" + std::string(c.time_json) + "}";
    auto r = candle_from_ea_json(parse(text));
    // Success and failure are both turned into text, so one column of the table can hold either.
    EXPECT_EQ(r ? core::format_db_time(r->time) : r.error().to_string(), c.read) << text;
  }
}

TEST(CandleFromEaJson, Errors) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // The order of the checks shows here: time first, then open, high, low and close, and the first
  // problem is the one reported. A candle lacking both high and close names 'high', and a time out
  // of range is reported although other prices are missing too. Prices must be numbers; a price
  // sent as a string counts as missing. The extreme 64-bit integers must be quoted digit for
  // digit, not rounded through a double.
  const std::vector<Case> cases = {
      {"{}", "MT5 error: candle missing or invalid 'time' field"},
      {"[1,2,3]", "MT5 error: candle missing or invalid 'time' field"},
      {R"({"time":null,"open":1})", "MT5 error: candle missing or invalid 'time' field"},
      {R"({"time":true})", "MT5 error: candle missing or invalid 'time' field"},
      {R"({"time":1,"high":2,"low":0.5,"close":1.5})", "MT5 error: candle missing 'open'"},
      {R"({"time":1,"open":"1","high":2,"low":0.5,"close":1.5})", "MT5 error: candle missing 'open'"},
      {R"({"time":1,"open":1,"low":0.5})", "MT5 error: candle missing 'high'"},
      {R"({"time":1,"open":1,"high":2,"close":1.5})", "MT5 error: candle missing 'low'"},
      {R"({"time":1,"open":1,"high":2,"low":0.5,"close":null})", "MT5 error: candle missing 'close'"},
      {R"({"time":9223372036854775807,"open":1})", "MT5 error: invalid timestamp: 9223372036854775807"},
      {R"({"time":-9223372036854775808,"open":1})", "MT5 error: invalid timestamp: -9223372036854775808"},
      {R"({"time":18446744073709551615,"open":1})", "MT5 error: invalid timestamp: 18446744073709551615"},
      {R"({"time":1e300,"open":1})", "MT5 error: invalid timestamp: 1"},  // prefix checked below
  };
  for (const auto& c : cases) {
    auto r = candle_from_ea_json(parse(c.json));
    ASSERT_FALSE(r.has_value()) << c.json;
    // How such a large number is written out in full is not fixed by this test.
    if (c.json.find("1e300") != std::string_view::npos) {
      EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string();
    } else {
      EXPECT_EQ(r.error().to_string(), c.error) << c.json;
    }
  }
}

TEST(CandlesFromEaJson, OneBadElementFailsTheWholeList) {
  auto ok = candles_from_ea_json(parse(
      R"([{"time":1,"open":1,"high":1,"low":1,"close":1},{"time":2,"open":2,"high":2,"low":2,"close":2}])"));
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ(core::to_unix((*ok)[1].time), 2);

  // The third candle lacks its close. The two good ones before it are not returned, and the error
  // does not say which element failed.
  auto bad = candles_from_ea_json(parse(R"([{"time":1,"open":1,"high":1,"low":1,"close":1},)"
                                        R"({"time":2,"open":2,"high":2,"low":2,"close":2},)"
                                        R"({"time":3,"open":3,"high":3,"low":3}])"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "MT5 error: candle missing 'close'");

  auto not_array = candles_from_ea_json(parse(R"({"time":1})"));
  ASSERT_FALSE(not_array.has_value());
  EXPECT_EQ(not_array.error().to_string(), "MT5 error: expected candle data to be an array");
}

TEST(ReadCalendarReply, Shapes) {
  const std::string event = R"({"time":"2025.03.14 13:30:00","currency":"USD","impact":"high","name":"CPI",)"
                            R"("actual":null,"forecast":3.1,"previous":3.0})";
  struct Case {
    std::string json;
    std::size_t events;
    std::optional<std::int64_t> offset;
  };
  // A bare array carries no offset. An offset that is not a whole number, is sent as a string or
  // exceeds 64 bits is dropped without harming the events. A reply of null, a scalar or an object
  // without events counts as success with no events.
  const std::vector<Case> cases = {
      {"[]", 0, std::nullopt},
      {"[" + event + "]", 1, std::nullopt},
      {R"({"gmt_offset":7200,"events":[]})", 0, 7200},
      {R"({"gmt_offset":7200.5,"events":[)" + event + "]}", 1, std::nullopt},
      {R"({"gmt_offset":-3600,"events":[)" + event + "," + event + "]}", 2, -3600},
      {R"({"gmt_offset":9223372036854775808})", 0, std::nullopt},  // beyond i64; no events member
      {R"({"gmt_offset":"7200"})", 0, std::nullopt},
      {"null", 0, std::nullopt},
      {"{}", 0, std::nullopt},
      {"\"x\"", 0, std::nullopt},
      {"5", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_calendar_reply(parse(c.json));
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().to_string();
    EXPECT_EQ(r->events.size(), c.events) << c.json;
    EXPECT_EQ(r->gmt_offset, c.offset) << c.json;
  }
}

TEST(ReadCalendarReply, MalformedEventsFail) {
  // An events member that is present must be an array, so null fails here although leaving the
  // member out is fine. One event without its impact and name fails the whole reply.
  for (std::string_view text : {R"({"gmt_offset":0,"events":null})", R"({"events":{}})",
                                R"([{"time":"2025.03.14 13:30:00","currency":"USD"}])"}) {
    auto r = read_calendar_reply(parse(text));
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(r.error().to_string().starts_with("MT5 error: failed to parse calendar events: "))
        << r.error().to_string();
  }
}

// Calendar times and offsets at and past their bounds. An event stays when
// the news rules can time it with any offset a server may have (a day either
// way); an event whose time does not read in the terminal's form is not timed
// and stays too. One WARN per reply says what was left out.
TEST(ReadCalendarReply, TimesAndOffsetsAtAndPastTheirBounds) {
  struct Case {
    std::string gmt_offset;  // the member's JSON text; empty: a bare array
    std::vector<std::string> times;
    std::optional<std::int64_t> offset;
    std::vector<std::string> kept;
    // gmt_offset appears just when the offset was refused, and event_time just when an event was
    // dropped.
    std::string warning;  // the WARN's fields; empty when there is none
  };
  const std::string now = "2025.03.14 13:30:00";
  // An offset of exactly a day, 86400 seconds, is accepted either way; one second more is refused,
  // yet the event stays. For events, the range shrinks by a day at both ends whatever offset was
  // sent: the last second, 2262.04.11 23:47:16, less a day leaves 2262.04.10 23:47:16 as the last
  // time kept. The warning names the first dropped event in the reply's order. The time written
  // with dashes is not in the terminal's form, so it stays despite its year.
  const std::vector<Case> cases = {
      {"86400", {now}, 86'400, {now}, ""},
      {"-86400", {now}, -86'400, {now}, ""},
      {"86401", {now}, std::nullopt, {now}, "gmt_offset=86401 dropped_events=0"},
      {"-86401", {now}, std::nullopt, {now}, "gmt_offset=-86401 dropped_events=0"},
      {"1000000000000000000", {now}, std::nullopt, {now}, "gmt_offset=1000000000000000000 dropped_events=0"},
      {"-9223372036854775808", {}, std::nullopt, {}, "gmt_offset=-9223372036854775808 dropped_events=0"},
      {"18446744073709551615", {}, std::nullopt, {}, "gmt_offset=18446744073709551615 dropped_events=0"},
      {"7200",
       {"9999.12.31 23:59:59", now, "0000.01.01 00:00:00"},
       7200,
       {now},
       "dropped_events=2 event_time=9999.12.31 23:59:59"},
      // A day inside either end of the range, and a second beyond that.
      {"0",
       {"1677.09.23 00:00:00", "1677.09.22 23:59:59", "2262.04.10 23:47:16", "2262.04.10 23:47:17"},
       0,
       {"1677.09.23 00:00:00", "2262.04.10 23:47:16"},
       "dropped_events=2 event_time=1677.09.22 23:59:59"},
      {"0", {"9999-12-31 23:59:59", "soon"}, 0, {"9999-12-31 23:59:59", "soon"}, ""},
      {"1000000000000000000",
       {"9999.12.31 23:59:59"},
       std::nullopt,
       {},
       "gmt_offset=1000000000000000000 dropped_events=1 event_time=9999.12.31 23:59:59"},
      {"", {now, "9999.12.31 23:59:59"}, std::nullopt, {now}, "dropped_events=1 event_time=9999.12.31 23:59:59"},
  };
  for (const auto& c : cases) {
    std::string events;
    for (const auto& t : c.times) {
      if (!events.empty()) events += ",";
      events += R"({"time":")" + t + R"(","currency":"USD","impact":"high","name":"CPI"})";
    }
    const std::string text =
        c.gmt_offset.empty() ? "[" + events + "]" : R"({"gmt_offset":)" + c.gmt_offset + R"(,"events":[)" + events + "]}";
    // A new capture for each case, made before the call, holds this reply's log lines alone.
    core::testing::LogCapture log;
    auto r = read_calendar_reply(parse(text));
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
    EXPECT_EQ(r->gmt_offset, c.offset) << text;
    std::vector<std::string> kept;
    for (const auto& e : r->events) kept.push_back(e.time);
    EXPECT_EQ(kept, c.kept) << text;

    const auto warnings = log.events("calendar times out of range ignored");
    ASSERT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u) << text;
    // No other line may be logged either, so a reply within bounds must leave the log empty.
    EXPECT_EQ(log.events().size(), warnings.size()) << text;
    if (warnings.empty()) continue;
    EXPECT_EQ(warnings[0].level, core::log::Level::Warn);
    EXPECT_EQ(warnings[0].target, "qz_bridge::server");
    std::string fields;
    // The fields are joined in the order logged, so their order is tested along with their values.
    for (const auto& f : warnings[0].fields) fields += (fields.empty() ? "" : " ") + f.name + "=" + f.value;
    EXPECT_EQ(fields, c.warning) << text;
  }
}

}  // namespace
}  // namespace qz::bridge
