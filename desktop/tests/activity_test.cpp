/*
 * Checks the activity log's limit for each key and the exact JSON text of its entries. The log is
 * filled through append and read back through entries, while the JSON tests build entries with a
 * fixed time so that whole strings can be compared.
 */
#include "kavrix_desktop/activity.hpp"

#include "qz_core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavrix::desktop {
namespace {

using namespace std::chrono;

ActivityEntry entry(std::string message) {
  return ActivityEntry{qz::core::now_utc(), "bot", std::move(message), std::nullopt};
}

TEST(ActivityLog, KeepsTheNewest500PerKey) {
  ActivityLog log;
  log.append("other", entry("untouched"));
  // One more than the limit: m1 is dropped, which leaves m2 to m501. The entry under "other" shows
  // that the limit does not count across keys.
  for (int i = 1; i <= 501; ++i) log.append("bot-1", entry("m" + std::to_string(i)));
  auto list = log.entries("bot-1");
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front().message, "m2");
  EXPECT_EQ(list.back().message, "m501");
  ASSERT_EQ(log.entries("other").size(), 1u);
  EXPECT_EQ(log.entries("other")[0].message, "untouched");
  EXPECT_TRUE(log.entries("never").empty());
}

TEST(ActivityEntry, JsonFormWithAbsentAndNullData) {
  qz::core::Timestamp t = sys_days{2026y / January / 5} + 9h + 30min;
  ActivityEntry without{t, "connection", "MT5 bridge stopped", std::nullopt};
  // An optional holding a JSON null differs from an empty one: this entry is written with
  // "data":null, the one above without the key.
  ActivityEntry with_null{t, "bot", "x", nlohmann::json(nullptr)};
  ActivityEntry with_data{t, "trade", "y", nlohmann::json{{"ticket", 7}}};
  EXPECT_EQ(qz::core::json::to_string(without.to_json()),
            R"({"log_type":"connection","message":"MT5 bridge stopped","timestamp":"2026-01-05T09:30:00Z"})");
  EXPECT_EQ(qz::core::json::to_string(with_null.to_json()),
            R"({"data":null,"log_type":"bot","message":"x","timestamp":"2026-01-05T09:30:00Z"})");
  std::vector<ActivityEntry> list = {without, with_data};
  EXPECT_EQ(qz::core::json::to_string(ActivityEntry::serialize(list)),
            R"([{"log_type":"connection","message":"MT5 bridge stopped","timestamp":"2026-01-05T09:30:00Z"},)"
            R"({"data":{"ticket":7},"log_type":"trade","message":"y","timestamp":"2026-01-05T09:30:00Z"}])");
}

TEST(ActivityEntry, TimestampCarriesOnlyTheDigitsItNeeds) {
  const qz::core::Timestamp base = sys_days{2026y / January / 5} + 9h + 30min;
  struct Case {
    nanoseconds offset;
    const char* text;
  };
  // The fraction comes in groups of three digits: none, three, six or nine. So 120ms gives .120
  // and keeps its last zero.
  const Case cases[] = {
      {0ns, "2026-01-05T09:30:00Z"},
      {120ms, "2026-01-05T09:30:00.120Z"},
      {123456us, "2026-01-05T09:30:00.123456Z"},
      {123456789ns, "2026-01-05T09:30:00.123456789Z"},
  };
  for (const auto& c : cases) {
    ActivityEntry e{base + c.offset, "bot", "m", std::nullopt};
    EXPECT_EQ(e.to_json()["timestamp"], c.text);
  }
}

}  // namespace
}  // namespace kavrix::desktop
