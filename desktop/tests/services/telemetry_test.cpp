#include "kavrix_desktop/services/telemetry.hpp"
#include "kavrix_desktop/state.hpp"

#include "../closed_trade.hpp"
#include "../scripted_clock.hpp"
#include "../stand_in_backend.hpp"
#include "../test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kavrix::desktop {
namespace {

using namespace std::chrono_literals;
using qz::core::Timestamp;
using qz::core::TradeRecord;
using qz::core::log::Level;
using testing::LogCapture;
using testing::ScriptedClock;
using testing::StandInBackend;
using testing::TempDir;

const std::string kReport(kReportPath);

// The parse result is unwrapped without a check, so the text has to be valid RFC 3339, offset
// included.
Timestamp at(const char* text) { return qz::core::parse_rfc3339(text).value(); }

// A `pl` of nullopt makes a closed trade with no profit recorded; an empty exit time will do where
// just the totals are tested.
TradeRecord closed(const std::string& id, std::optional<double> pl, const std::string& exit_time) {
  return testing::closed_trade(id, pl, exit_time);
}

// The HeldPort is a temporary, gone once the address is built. Callers rely on nothing answering
// at that port.
std::string dead_base() { return "http://127.0.0.1:" + std::to_string(testing::HeldPort().port()); }

TEST(EarningsDay, WindowIsTheUtcDateAndTheNext) {
  struct Case {
    const char* now;
    const char* from;
    const char* to;
  };
  // The offset is applied before the date is taken: 23:30 at -02:00 is 01:30 UTC on the 6th, so
  // that window starts on the 6th. The last two rows cross a year end and reach a leap day.
  const Case cases[] = {
      {"2026-01-05T00:00:00Z", "2026-01-05", "2026-01-06"},
      {"2026-01-05T23:59:59.999Z", "2026-01-05", "2026-01-06"},
      {"2026-01-05T23:30:00-02:00", "2026-01-06", "2026-01-07"},
      {"2026-12-31T12:00:00Z", "2026-12-31", "2027-01-01"},
      {"2028-02-28T10:00:00Z", "2028-02-28", "2028-02-29"},
  };
  for (const auto& c : cases) {
    auto w = day_window(at(c.now));
    EXPECT_EQ(w.from, c.from) << c.now;
    EXPECT_EQ(w.to, c.to) << c.now;
  }
}

TEST(EarningsDay, TotalsAndTheReportBody) {
  // Trades without a profit or with a zero one still count, hence 4 trades. The loss is kept as a
  // positive amount, so the net is 10 - 4 = 6.
  auto t = day_totals({closed("a", 10.0, ""), closed("b", -4.0, ""), closed("c", 0.0, ""), closed("d", std::nullopt, "")});
  EXPECT_EQ(t.trades, 4u);
  EXPECT_EQ(t.gross_profit, 10.0);
  EXPECT_EQ(t.gross_loss, 4.0);
  EXPECT_EQ(t.net_profit, 6.0);
  // The count is part of the key, so one more trade on the same day gives a new key. The reporter
  // tests below depend on that.
  EXPECT_EQ(report_key("2026-01-05", 3), "2026-01-05-3");

  StandInBackend backend;
  backend.set("POST", kReport, 200, R"({"accepted":true,"id":"r1"})");
  auto reply = report_earnings(BackendClient(backend.base()), "2026-01-05", 3, 10.0, 4.0, 6.0);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, nlohmann::json::parse(R"({"accepted":true,"id":"r1"})"));
  auto sent = backend.requests_to(kReport).at(0);
  EXPECT_EQ(sent.method, "POST");
  // Compared as text, so the sorted keys and the ".0" of whole amounts are part of what is
  // checked.
  EXPECT_EQ(sent.body, R"({"date":"2026-01-05","gross_loss":4.0,"gross_profit":10.0,"net_profit":6.0,"trades":3})");
  EXPECT_NE(sent.headers.find("Content-Type: application/json"), std::string::npos);

  // JSON has no NaN or infinity, so both go out as null while the finite loss stays a number.
  report_earnings(BackendClient(backend.base()), "2026-01-05", 1, NAN, 0.0, INFINITY);
  EXPECT_EQ(backend.requests_to(kReport).at(1).body,
            R"({"date":"2026-01-05","gross_loss":0.0,"gross_profit":null,"net_profit":null,"trades":1})");
}

TEST(EarningsDay, ReportFailuresByKind) {
  StandInBackend backend;
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The status picks the wording, and the 200 row fails on its body instead. That row's text is
  // just a prefix, since the parser's own message follows it.
  const std::vector<Case> cases = {
      {401, "", "Report not authorized by the backend: HTTP 401 Unauthorized"},
      {403, "", "Report not authorized by the backend: HTTP 403 Forbidden"},
      {404, "", "Report endpoint not found: HTTP 404 Not Found"},
      {429, "", "Report rate-limited by the backend: HTTP 429 Too Many Requests"},
      {500, "", "Backend server error: HTTP 500 Internal Server Error"},
      {503, "", "Backend server error: HTTP 503 Service Unavailable"},
      {302, "", "Unexpected backend answer: HTTP 302 Found"},
      {418, "", "Unexpected backend answer: HTTP 418 I'm a teapot"},
      {200, "ok", "Backend reply is not JSON: "},
  };
  for (const auto& c : cases) {
    backend.set("POST", kReport, c.status, c.body);
    LogCapture log;
    auto got = report_earnings(BackendClient(backend.base()), "2026-01-05", 1, 1.0, 0.0, 1.0);
    ASSERT_FALSE(got) << c.status;
    EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    auto warned = log.events("backend reply is not JSON");
    // The refused rows have empty bodies, which are not JSON either, yet log no such warning: the
    // body matters once the status is 200.
    EXPECT_EQ(warned.size(), c.status == 200 ? 1u : 0u) << c.status;
    if (!warned.empty()) {
      EXPECT_EQ(warned[0].level, Level::Warn);
      EXPECT_EQ(warned[0].field("path"), kReport);
      EXPECT_NE(warned[0].field("error"), "<absent>");
    }
  }
  auto dead = report_earnings(BackendClient(dead_base()), "2026-01-05", 1, 1.0, 0.0, 1.0);
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().starts_with("Backend unreachable: ")) << dead.error();
}

class Earnings : public ::testing::Test {
protected:
  // A fatal failure in SetUp keeps the test body from running, so tests may use `state` unchecked.
  // The 200 answer is a default that a test replaces by setting the same route again.
  void SetUp() override {
    auto built = AppState::create(StateConfig{tmp.path(), 0, backend.base()});
    ASSERT_TRUE(built) << built.error();
    state = *built;
    backend.set("POST", kReport, 200, R"({"accepted":true})");
  }
  // ASSERT_TRUE returns from this helper alone: a failed insert marks the test as failed, but its
  // body runs on.
  void add(const TradeRecord& t) { ASSERT_TRUE(state->db->lock()->insert_trade(t)); }
  // Holds the bodies since the test began, oldest first, including those the backend refused, so
  // the counts below are cumulative.
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (auto& r : backend.requests_to(kReport)) out.push_back(r.body);
    return out;
  }

  TempDir tmp;
  StandInBackend backend;
  std::shared_ptr<AppState> state;
  const Timestamp now = at("2026-01-05T12:00:00Z");
};

// The profits 1, 2, 4 and 8 give a different sum for every mix of trades, so a total shows which
// were counted. 23:59:59 still belongs to the 5th, midnight to the 6th, and the open trade is left
// out although its exit time lies in the day.
TEST_F(Earnings, TheDayEndsAtMidnightUtc) {
  add(closed("late", 1.0, "2026-01-05T23:59:59+00:00"));
  add(closed("next", 2.0, "2026-01-06T00:00:00+00:00"));
  add(closed("before", 4.0, "2026-01-04T23:59:59+00:00"));
  auto open = closed("open", 8.0, "2026-01-05T10:00:00+00:00");
  open.status = "open";
  add(open);
  ASSERT_TRUE(telemetry_report_today(*state, now));
  ASSERT_TRUE(telemetry_report_today(*state, at("2026-01-06T00:00:00Z")));
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           R"({"date":"2026-01-05","gross_loss":0.0,"gross_profit":1.0,"net_profit":1.0,"trades":1})",
                           R"({"date":"2026-01-06","gross_loss":0.0,"gross_profit":2.0,"net_profit":2.0,"trades":1})"}));
}

TEST_F(Earnings, ReporterSendsOnlyWhatIsNewAndRetriesFailures) {
  EarningsReporter reporter(state->db, state->backend);
  LogCapture log;
  reporter.wake(now);  // no trades: nothing to send
  EXPECT_TRUE(reports().empty());

  add(closed("a", 10.0, "2026-01-05T09:00:00+00:00"));
  add(closed("b", -4.0, "2026-01-05T10:00:00+00:00"));
  add(closed("c", 0.0, "2026-01-05T11:00:00+00:00"));
  reporter.wake(now);
  EXPECT_EQ(reports(), std::vector<std::string>{
                           R"({"date":"2026-01-05","gross_loss":4.0,"gross_profit":10.0,"net_profit":6.0,"trades":3})"});
  EXPECT_EQ(reporter.last_key(), "2026-01-05-3");
  auto reported = log.events("daily earnings reported");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].target, "kavrix_desktop::commands::telemetry");
  EXPECT_EQ(reported[0].field("date"), "2026-01-05");
  EXPECT_EQ(reported[0].field("trades"), "3");
  EXPECT_EQ(reported[0].field("net_profit"), "6.0");

  reporter.wake(now);  // the same count: not again
  EXPECT_EQ(reports().size(), 1u);

  // The fourth trade changes the key and so triggers a report, which the 503 then refuses.
  add(closed("d", 1.5, "2026-01-05T11:30:00+00:00"));
  backend.set("POST", kReport, 503, "");
  reporter.wake(now);
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_EQ(reporter.last_key(), "2026-01-05-3");  // the failure is not remembered
  auto failed = log.events("background earnings report failed: Backend server error: HTTP 503 Service Unavailable");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, Level::Warn);

  // An empty object is enough for success; "accepted" need not be in the reply.
  backend.set("POST", kReport, 200, "{}");
  // No trade was added since the failure. The report goes out because the remembered key still
  // ends in 3, now with 10 + 1.5 = 11.5 gross and 11.5 - 4 = 7.5 net.
  reporter.wake(now);
  ASSERT_EQ(reports().size(), 3u);
  EXPECT_EQ(reports()[2], R"({"date":"2026-01-05","gross_loss":4.0,"gross_profit":11.5,"net_profit":7.5,"trades":4})");
  EXPECT_EQ(reporter.last_key(), "2026-01-05-4");
}

TEST_F(Earnings, ReporterSleepsAnHourBeforeEveryWake) {
  add(closed("a", 10.0, "2026-01-05T09:00:00+00:00"));
  ScriptedClock clock;
  clock.time = now;
  std::vector<std::size_t> seen;  // reports sent when each pause begins
  // Called as each pause begins, with n counting from 1; returning false at the third ends the
  // loop.
  clock.script = [&](std::size_t n) {
    seen.push_back(reports().size());
    return n < 3;
  };
  earnings_reporter(state->db, state->backend, clock);
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::seconds>{3600s, 3600s, 3600s}));
  // Nothing is sent before the first pause. The first wake sends the trade, and the second finds
  // the same count, so the third pause still sees one report.
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 1}));
}

TEST_F(Earnings, ReporterLogsADatabaseFailure) {
  // Without its table the query itself fails, before there is anything to report.
  ASSERT_TRUE(state->db->lock()->connection().execute_batch("DROP TABLE trades"));
  EarningsReporter reporter(state->db, state->backend);
  LogCapture log;
  reporter.wake(now);
  // Taken without a filter: the failure has to leave exactly one event.
  auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_TRUE(events[0].message.starts_with("earnings reporter: db query failed: Database error: ")) << events[0].message;
  EXPECT_TRUE(reports().empty());

  // A database failure is an error for the command too, as there are no totals to build a local
  // summary from.
  auto command = telemetry_report_today(*state, now);
  ASSERT_FALSE(command);
  EXPECT_TRUE(command.error().starts_with("Database query failed: Database error: ")) << command.error();
}

TEST_F(Earnings, CommandPassesTheReplyOrAnswersWithTheLocalSummary) {
  backend.set("POST", kReport, 200, R"({"accepted":true,"rank":{"z":1,"a":[2.5]}})");
  // Unlike the reporter, the command sends a day without trades, as zeros, and hands back the
  // backend's whole reply, nested fields included.
  auto empty_day = telemetry_report_today(*state, now);
  ASSERT_TRUE(empty_day) << empty_day.error();
  EXPECT_EQ(*empty_day, nlohmann::json::parse(R"({"accepted":true,"rank":{"z":1,"a":[2.5]}})"));
  EXPECT_EQ(reports(), std::vector<std::string>{
                           R"({"date":"2026-01-05","gross_loss":0.0,"gross_profit":0.0,"net_profit":0.0,"trades":0})"});

  add(closed("a", 10.0, "2026-01-05T09:00:00+00:00"));
  add(closed("b", -4.0, "2026-01-05T10:00:00+00:00"));
  backend.set("POST", kReport, 404, "");
  LogCapture log;
  // A refused report is still a successful result: "accepted" is false, the message holds the
  // reason, and the summary has the net of 10 - 4 = 6.
  auto refused = telemetry_report_today(*state, now);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(qz::core::json::to_string(*refused),
            R"({"accepted":false,"local_summary":{"date":"2026-01-05","net_profit":6.0,"trades":2},)"
            R"("message":"Report failed: Report endpoint not found: HTTP 404 Not Found"})");
  EXPECT_EQ(log.events("earnings report failed: Report endpoint not found: HTTP 404 Not Found").size(), 1u);

  // This state has its own directory and so an empty database, which is why the summary shows
  // zeros despite the trades added above.
  auto dead = AppState::create(StateConfig{tmp.path() / "dead", 0, dead_base()});
  ASSERT_TRUE(dead) << dead.error();
  auto unreachable = telemetry_report_today(**dead, now);
  ASSERT_TRUE(unreachable) << unreachable.error();
  EXPECT_EQ((*unreachable)["accepted"], false);
  EXPECT_TRUE((*unreachable)["message"].get<std::string>().starts_with("Report failed: Backend unreachable: "));
  EXPECT_EQ((*unreachable)["local_summary"], nlohmann::json::parse(R"({"date":"2026-01-05","net_profit":0.0,"trades":0})"));
}

}  // namespace
}  // namespace kavrix::desktop
