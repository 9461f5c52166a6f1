/*
 * Checks how records of a trading terminal are read from JSON, how status and account are written
 * back, and how server time becomes UTC. Readers take a parsed value and return either the record
 * or an error whose exact text is part of the contract. A record may come as an object with named
 * fields or as an array in a fixed order. Most failing inputs are made from one good text by
 * replacing a piece of it, so each differs in a single point.
 */
#include "qz_core/mt5_records.hpp"
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace json = qz::core::json;
using namespace qz::core;

namespace {

// Returns a value, so it cannot use ASSERT, which needs a void function. Bad test text is reported
// and the test goes on with a null value.
json::Value val(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value());
}

// A complete and valid account that the tests alter. The balance is written as the integer 1000 on
// purpose of type: a field of type double must accept it.
constexpr std::string_view kAccount =
    R"({"login":12345,"server":"Demo-1","balance":1000,"equity":1010.5,"margin":20.25,)"
    R"("margin_free":990.25,"margin_level":4990.12,"profit":10.5,"currency":"USD",)"
    R"("leverage":100,"name":"Jane Doe","company":"Broker Ltd"})";

// Replaces the first occurrence only. A missing piece is reported, since the test would otherwise
// run on the unaltered text, and the second check keeps replace from throwing on npos.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string s(text);
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

TEST(Mt5Records, AccountInfoReadsEveryField) {
  // Puts an unknown key with nested content in front of the known ones. The reader must skip all
  // of it and still find the twelve fields.
  auto a = read_mt5_account_info(val(replaced(kAccount, "{", R"({"extra":[1,{"x":2}],)")));
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->login, 12345);
  EXPECT_EQ(a->server, "Demo-1");
  EXPECT_EQ(a->balance, 1000.0);
  EXPECT_EQ(a->equity, 1010.5);
  EXPECT_EQ(a->margin, 20.25);
  EXPECT_EQ(a->margin_free, 990.25);
  EXPECT_EQ(a->margin_level, 4990.12);
  EXPECT_EQ(a->profit, 10.5);
  EXPECT_EQ(a->currency, "USD");
  EXPECT_EQ(a->leverage, 100);
  EXPECT_EQ(a->name, "Jane Doe");
  EXPECT_EQ(a->company, "Broker Ltd");
}

TEST(Mt5Records, AccountInfoErrors) {
  // An integer field refuses 12345.0 even though its value is whole, and 9223372036854775808 is
  // one more than the largest i64. A value that is neither object nor array is named by its type,
  // and an array that is too short is reported by its length.
  struct Row {
    std::string text;
    const char* message;
  } rows[] = {
      {replaced(kAccount, "12345", "12345.0"), "invalid type: floating point `12345.0`, expected i64"},
      {replaced(kAccount, "12345", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {replaced(kAccount, R"(,"company":"Broker Ltd")", ""), "missing field `company`"},
      {replaced(kAccount, R"("Demo-1")", "7"), "invalid type: integer `7`, expected a string"},
      {replaced(kAccount, "1010.5", "null"), "invalid type: null, expected f64"},
      {"\"account\"", "invalid type: string \"account\", expected struct MT5AccountInfo"},
      {"[12345,\"Demo-1\"]", "invalid length 2, expected struct MT5AccountInfo with 12 elements"},
  };
  for (const auto& row : rows) {
    auto a = read_mt5_account_info(val(row.text));
    ASSERT_FALSE(a.has_value()) << row.text;
    EXPECT_EQ(a.error().message, row.message) << row.text;
  }
}

TEST(Mt5Records, ARepeatedKeyKeepsItsLastValueLikeAMap) {
  // The earlier value is never read, so its wrong type does not matter.
  auto a = read_mt5_account_info(val(replaced(kAccount, R"("login":12345)", R"("login":"x","login":777)")));
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->login, 777);
}

TEST(Mt5Records, SymbolInfoInBothForms) {
  auto s = read_mt5_symbol_info(val(
      R"({"name":"EURUSD","bid":1.08551,"ask":1.08562,"spread":12,"digits":5,"trade_mode":4,)"
      R"("volume_min":0.01,"volume_max":100,"volume_step":0.01})"));
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->spread, 12.0);
  EXPECT_EQ(s->digits, 5);
  EXPECT_EQ(s->trade_mode, 4);
  EXPECT_EQ(s->volume_max, 100.0);

  // The array form has no names, so the position alone decides: name, bid, ask, spread, digits,
  // trade_mode, then the smallest, largest and step volume.
  auto positional = read_mt5_symbol_info(val(R"(["EURUSD",1.08551,1.08562,12,5,4,0.01,100,0.01])"));
  ASSERT_TRUE(positional.has_value()) << positional.error().message;
  EXPECT_EQ(positional->name, "EURUSD");
  EXPECT_EQ(positional->ask, 1.08562);
  EXPECT_EQ(positional->volume_step, 0.01);

  // The later fields are missing as well, yet the wrong type of digits is what gets reported.
  EXPECT_EQ(read_mt5_symbol_info(val(R"({"name":"EURUSD","bid":1,"ask":1,"spread":1,"digits":5.0})")).error().message,
            "invalid type: floating point `5.0`, expected i32");
  // 2147483648 is one more than the largest i32. It stands in fifth place, where digits belongs.
  EXPECT_EQ(read_mt5_symbol_info(val(R"(["EURUSD",1,1,1,2147483648,4,0.01,100,0.01])")).error().message,
            "invalid value: integer `2147483648`, expected i32");
  // Nine elements are read and the tenth is refused, with a different message from the one for an
  // array that is too short.
  EXPECT_EQ(read_mt5_symbol_info(val(R"(["EURUSD",1,1,1,5,4,0.01,100,0.01,7])")).error().message,
            "invalid length 10, expected fewer elements in array");
}

TEST(Mt5Records, OrderResultFieldsAreAllOptional) {
  auto full = read_order_result(val(R"({"ticket":5,"order_id":"5","price":1.1,"volume":0.1})"));
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->ticket, 5);
  EXPECT_EQ(full->order_id, "5");
  EXPECT_EQ(full->price, 1.1);
  EXPECT_EQ(full->volume, 0.1);

  auto empty = read_order_result(val("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->ticket || empty->order_id || empty->volume || empty->price);

  // An explicit null counts as absent and does not disturb the fields after it.
  auto null_ticket = read_order_result(val(R"({"ticket":null,"order_id":"9"})"));
  ASSERT_TRUE(null_ticket.has_value());
  EXPECT_FALSE(null_ticket->ticket.has_value());
  EXPECT_EQ(null_ticket->order_id, "9");

  // The array form still needs every position, optional ones as null.
  EXPECT_TRUE(read_order_result(val("[null,null,null,null]")).has_value());
  EXPECT_EQ(read_order_result(val("[5]")).error().message, "invalid length 1, expected struct OrderResult with 4 elements");
  // Optional means that a field may be absent or null; a present value of the wrong type is still
  // an error.
  EXPECT_EQ(read_order_result(val(R"({"order_id":5})")).error().message, "invalid type: integer `5`, expected a string");
}

TEST(Mt5Records, CalendarEventsAsAList) {
  auto events = read_calendar_events(val(
      R"([{"time":"2026.01.30 15:30:00","currency":"USD","impact":"high","name":"Nonfarm Payrolls",)"
      R"("actual":null,"forecast":1.5},)"
      R"({"time":"2026.01.30 17:00:00","currency":"EUR","impact":"low","name":"X","previous":-0.25}])"));
  // The time is kept as the text it came in, not parsed, which is why "t" is good enough in the
  // failing list below.
  ASSERT_TRUE(events.has_value()) << events.error().message;
  ASSERT_EQ(events->size(), 2u);
  const auto& e = (*events)[0];
  EXPECT_EQ(e.time, "2026.01.30 15:30:00");
  EXPECT_EQ(e.currency, "USD");
  EXPECT_EQ(e.impact, "high");
  EXPECT_EQ(e.name, "Nonfarm Payrolls");
  // actual is null and previous is not there at all, and both read as no value.
  EXPECT_FALSE(e.actual.has_value());
  EXPECT_EQ(e.forecast, 1.5);
  EXPECT_FALSE(e.previous.has_value());
  EXPECT_EQ((*events)[1].previous, -0.25);

  // The first event is complete and the second lacks its impact. One bad element fails the whole
  // list, so no partial result comes back.
  auto missing = read_calendar_events(val(
      R"([{"time":"t","currency":"USD","impact":"high","name":"a"},{"time":"t","currency":"USD","name":"b"}])"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `impact`");
  EXPECT_EQ(read_calendar_events(val("{}")).error().message, "invalid type: map, expected a sequence");
  EXPECT_EQ(read_calendar_event(val("null")).error().message, "invalid type: null, expected struct CalendarEvent");
}

TEST(Mt5Records, StatusIsWrittenWithAllEightKeysSorted) {
  struct Row {
    // The arguments are the number of connected EAs, the account, the server and the balance.
    // connected and the message follow from the number: 0 gives false, 1 the singular and more the
    // plural with the count. Equity and the margins are not passed and so are written as null. The
    // NaN balance in the last row is null too, because JSON has no such number.
    Mt5Status status;
    const char* text;
  } rows[] = {
      {make_mt5_status(0, std::nullopt, std::nullopt, std::nullopt),
       R"({"account":null,"balance":null,"connected":false,"equity":null,"margin":null,"margin_free":null,)"
       R"("message":"EA not connected","server":null})"},
      {make_mt5_status(1, 12345, "Demo-1", 1000.0),
       R"({"account":12345,"balance":1000.0,"connected":true,"equity":null,"margin":null,"margin_free":null,)"
       R"("message":"EA connected","server":"Demo-1"})"},
      {make_mt5_status(3, std::nullopt, std::nullopt, std::nullopt),
       R"({"account":null,"balance":null,"connected":true,"equity":null,"margin":null,"margin_free":null,)"
       R"("message":"3 EAs connected","server":null})"},
      {make_mt5_status(2, -1, "S", std::numeric_limits<double>::quiet_NaN()),
       R"({"account":-1,"balance":null,"connected":true,"equity":null,"margin":null,"margin_free":null,)"
       R"("message":"2 EAs connected","server":"S"})"},
  };
  for (const auto& row : rows) {
    // The conversion to nlohmann::json writes absent values as null instead of leaving them out,
    // so readers can count on the same eight keys.
    nlohmann::json j = row.status;
    EXPECT_EQ(json::to_string(j), row.text);
  }
}

TEST(Mt5Records, AccountIsWrittenWithAllTwelveKeys) {
  MT5AccountInfo a;
  a.login = 51234567;
  a.server = "SimBroker-Demo";
  a.balance = 10000.0;
  a.equity = 10012.5;
  a.margin = 0.0;
  a.margin_free = 10012.5;
  // Infinity has no form in JSON and is written as null, whereas the margin of zero above stays a
  // number, 0.0.
  a.margin_level = std::numeric_limits<double>::infinity();
  a.profit = -0.25;
  a.currency = "USD";
  a.leverage = 100;
  a.name = "Sim";
  a.company = "Sim Ltd";
  nlohmann::json j = a;
  EXPECT_EQ(json::to_string(j),
            R"({"balance":10000.0,"company":"Sim Ltd","currency":"USD","equity":10012.5,"leverage":100,)"
            R"("login":51234567,"margin":0.0,"margin_free":10012.5,"margin_level":null,"name":"Sim","profit":-0.25,)"
            R"("server":"SimBroker-Demo"})");
}

TEST(Mt5Records, ServerTimeToUtcWithinTheOffsetAndTimeBounds) {
  // The largest offset accepted in either direction, in seconds. The bound itself is allowed, and
  // one second more is refused.
  constexpr std::int64_t kDay = 86'400;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t server_time;  // Unix seconds on the server's clock
    std::int64_t gmt_offset;
    std::optional<std::int64_t> utc;
  };
  // UTC is the server time minus the offset: 1'741'959'000 - 7200 = 1'741'951'800. The range
  // applies to the result, so a server time a day before kFirstUnixSecond is accepted with an
  // offset of -kDay. With kMin as offset, or kMin and kMax as server time, the plain subtraction
  // would overflow, so the answer must be no value without relying on it.
  const std::vector<Case> cases = {
      {1'741'959'000, 7200, 1'741'951'800},
      {1'741'959'000, kDay, 1'741'959'000 - kDay},
      {1'741'959'000, -kDay, 1'741'959'000 + kDay},
      {1'741'959'000, kDay + 1, std::nullopt},
      {1'741'959'000, -kDay - 1, std::nullopt},
      {1'741'959'000, 1'000'000'000'000'000'000, std::nullopt},
      {1'741'959'000, kMin, std::nullopt},
      {1'741'959'000, kMax, std::nullopt},
      // The UTC time at and past either end of the range.
      {kFirstUnixSecond + 3600, 3600, kFirstUnixSecond},
      {kFirstUnixSecond + 3600, 3601, std::nullopt},
      {kLastUnixSecond - 3600, -3600, kLastUnixSecond},
      {kLastUnixSecond - 3600, -3601, std::nullopt},
      {kFirstUnixSecond - kDay, -kDay, kFirstUnixSecond},
      {kLastUnixSecond + kDay, kDay, kLastUnixSecond},
      {kFirstUnixSecond - kDay - 1, -kDay, std::nullopt},
      {kLastUnixSecond + kDay + 1, kDay, std::nullopt},
      // The years 0 and 9999 a calendar text can hold, and the ends of the seconds.
      {-62'167'219'200, 0, std::nullopt},
      {253'402'300'799, -kDay, std::nullopt},
      {kMin, kDay, std::nullopt},
      {kMax, -kDay, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = server_time_to_utc(from_unix(c.server_time), c.gmt_offset);
    // Compared as plain seconds, so that a failure prints numbers, and an empty result stays
    // distinct from any time.
    std::optional<std::int64_t> got_unix;
    if (got) got_unix = to_unix(*got);
    EXPECT_EQ(got_unix, c.utc) << "server time " << c.server_time << ", offset " << c.gmt_offset;
  }
}
