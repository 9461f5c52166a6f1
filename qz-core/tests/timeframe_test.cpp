/*
 * Pins the table of timeframes and the three ways in: a plain name, a JSON string and a JSON
 * object with the name as its key. The table test ties index, name and minutes together, and the
 * others check that equality goes by identity and that near-miss spellings are refused. Error
 * texts are compared literally, so a new or reordered timeframe must be changed here both in the
 * rows and in the full list of names.
 */
#include "qz_core/timeframe.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace qz::core;

namespace {

// Builds the form {"4h": null}: the name is the key and the value carries nothing.
json::Value object_form(std::string name) {
  json::Object o;
  o.push_back(json::Member{std::move(name), json::Value(nullptr), {}});
  return json::Value(std::move(o));
}

}  // namespace

TEST(Timeframe, NamesAndMinutesInIndexOrder) {
  struct Row {
    const char* name;
    std::uint32_t minutes;
  } rows[] = {
      {"1m", 1},      {"2m", 2},      {"3m", 3},      {"4m", 4},      {"5m", 5},      {"6m", 6},
      {"7m", 7},      {"10m", 10},    {"12m", 12},    {"15m", 15},    {"20m", 20},    {"25m", 25},
      {"30m", 30},    {"35m", 35},    {"40m", 40},    {"45m", 45},    {"50m", 50},    {"55m", 55},
      {"1h", 60},     {"2h", 120},    {"3h", 180},    {"4h", 240},    {"5h", 300},    {"6h", 360},
      {"7h", 420},    {"8h", 480},    {"9h", 540},    {"10h", 600},   {"11h", 660},   {"12h", 720},
      {"13h", 780},   {"14h", 840},   {"15h", 900},   {"16h", 960},   {"17h", 1020},  {"18h", 1080},
      {"19h", 1140},  {"20h", 1200},  {"21h", 1260},  {"22h", 1320},  {"23h", 1380},  {"24h", 1440},
      {"1d", 1440},   {"1w", 10080},
  };
  // Stops the test on a size mismatch, since the loop uses one index for both tables and would
  // otherwise read past the shorter one.
  ASSERT_EQ(Timeframe::all().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(std::string("index ") + std::to_string(i) + " name " + rows[i].name);
    Timeframe tf = Timeframe::all()[i];
    // The index is the position in all(), so inserting a timeframe in the middle shifts the index
    // of every later one.
    EXPECT_EQ(tf.index(), i);
    EXPECT_EQ(tf.name(), rows[i].name);
    EXPECT_EQ(tf.minutes(), rows[i].minutes);
    auto parsed = Timeframe::parse(rows[i].name);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, tf);
    auto read = Timeframe::from_json(json::Value(rows[i].name));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, tf);
  }
}

TEST(Timeframe, DayAndTwentyFourHoursAreDistinctValuesOfEqualLength) {
  Timeframe h24 = *Timeframe::parse("24h");
  Timeframe d1 = *Timeframe::parse("1d");
  // Both last 1440 minutes yet compare unequal, so minutes() can't serve as a unique key for a
  // timeframe.
  EXPECT_NE(h24, d1);
  EXPECT_EQ(h24, Timeframe::H24);
  EXPECT_EQ(d1, Timeframe::D1);
  EXPECT_EQ(h24.minutes(), 1440u);
  EXPECT_EQ(d1.minutes(), 1440u);
  EXPECT_EQ(Timeframe(Timeframe::W1).minutes(), 10080u);
}

TEST(Timeframe, ReadsTheOneMemberObjectForm) {
  auto read = Timeframe::from_json(object_form("4h"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, Timeframe::H4);
}

TEST(Timeframe, RefusesOtherSpellings) {
  // Names match exactly: no other unit for the same length (60m for 1h), no other case, no
  // trimming of blanks, and no lengths missing from the table, such as 8m.
  for (const char* text : {"60m", "1M", "1H", "1D", "1mo", "", " 1h", "1h ", "0m", "8m", "1440"}) {
    SCOPED_TRACE(std::string("text \"") + text + "\"");
    EXPECT_FALSE(Timeframe::parse(text).has_value());
    auto read = Timeframe::from_json(json::Value(text));
    ASSERT_FALSE(read.has_value());
    // The refused text is quoted unchanged between the backticks, blanks included, so " 1h" shows
    // its leading blank.
    EXPECT_TRUE(read.error().message.starts_with("unknown variant `" + std::string(text) + "`, expected one of "))
        << read.error().message;
  }
}

TEST(Timeframe, UnknownNameListsAllNames) {
  auto read = Timeframe::from_json(json::Value("1H"));
  ASSERT_FALSE(read.has_value());
  // The names appear in index order, so 24h comes before 1d although both have the same length.
  EXPECT_EQ(read.error().message,
            "unknown variant `1H`, expected one of `1m`, `2m`, `3m`, `4m`, `5m`, `6m`, `7m`, `10m`, `12m`, `15m`, "
            "`20m`, `25m`, `30m`, `35m`, `40m`, `45m`, `50m`, `55m`, `1h`, `2h`, `3h`, `4h`, `5h`, `6h`, `7h`, "
            "`8h`, `9h`, `10h`, `11h`, `12h`, `13h`, `14h`, `15h`, `16h`, `17h`, `18h`, `19h`, `20h`, `21h`, "
            "`22h`, `23h`, `24h`, `1d`, `1w`");
}

TEST(Timeframe, RefusesValuesThatAreNotNames) {
  // A number isn't taken as a count of minutes: 60 fails on its type and doesn't become 1h.
  auto number = Timeframe::from_json(json::Value(60));
  ASSERT_FALSE(number.has_value());
  EXPECT_TRUE(number.error().message.starts_with("invalid type: integer `60`")) << number.error().message;

  auto null = Timeframe::from_json(json::Value(nullptr));
  ASSERT_FALSE(null.has_value());
  EXPECT_TRUE(null.error().message.starts_with("invalid type: null")) << null.error().message;

  // The key of the object form passes the same name check as a plain string, so the error speaks
  // of an unknown variant and not of a wrong type.
  auto unknown_key = Timeframe::from_json(object_form("60m"));
  ASSERT_FALSE(unknown_key.has_value());
  EXPECT_TRUE(unknown_key.error().message.starts_with("unknown variant `60m`")) << unknown_key.error().message;
}

TEST(Timeframe, ReadsFromJsonTextAndSaysWhereAnUnknownNameEnded) {
  auto ok = json::parse(R"({"tf": "15m"})");
  ASSERT_TRUE(ok.has_value());
  auto read = Timeframe::from_json(*ok->find("tf"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, Timeframe::M15);

  // The raw string keeps its inner quotes, so the whole JSON document is the string 60m.
  auto bad = json::parse(R"("60m")");
  ASSERT_TRUE(bad.has_value());
  auto refused = Timeframe::from_json(*bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("unknown variant `60m`, expected one of `1m`, "));
  // This value was read from text, so its error must carry a position; the test asks only that one
  // is known, not which.
  EXPECT_TRUE(refused.error().pos.known());
}
