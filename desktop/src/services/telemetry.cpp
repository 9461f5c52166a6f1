/*
 * Sums up the trades closed on the current UTC day and posts the totals to the backend. The
 * periodic reporter and the on-demand command share the same steps: day_window, read_day,
 * day_totals, report_earnings. They differ in what follows: the reporter skips a day whose key it
 * has already sent and retries failures at its next wake, while the command sends each time and
 * returns a local summary when the backend fails.
 */
#include "kavrix_desktop/services/telemetry.hpp"

#include "kavrix_desktop/state.hpp"
#include "qz_core/json.hpp"
#include "qz_core/log.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace kavrix::desktop {
namespace json = qz::core::json;
namespace log = qz::core::log;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop::commands::telemetry";

// floor, unlike a truncating cast, also rounds times before 1970 down to their own day. The
// zero-padded form makes dates sort correctly as text.
std::string utc_date(qz::core::Timestamp t) {
  const std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::expected<std::vector<qz::core::TradeRecord>, std::string> read_day(qz::core::Guarded<qz::core::Database>& db,
                                                                       const DayWindow& window) {
  auto trades = db.lock()->closed_trades_between(window.from, window.to);  // the lock ends with the query
  if (!trades) return std::unexpected(trades.error().to_string());
  return std::move(*trades);
}

}  // namespace

// Adding 86400 seconds reaches the next date at any time of day, since UTC has no daylight saving
// shifts: 2024-02-28 10:00 gives 2024-02-28 and 2024-02-29.
DayWindow day_window(qz::core::Timestamp now) {
  return DayWindow{utc_date(now), utc_date(now + std::chrono::seconds(86400))};
}

// Profits of 50, -20 and none give 3 trades, gross profit 50, gross loss 20 and net 30. The gross
// loss is kept as a positive amount, and a trade without a result counts as a trade worth 0.
DayTotals day_totals(const std::vector<qz::core::TradeRecord>& closed) {
  DayTotals t;
  // Saturates, because a plain cast would wrap a larger count around to a small one.
  t.trades = closed.size() > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                        : static_cast<std::uint32_t>(closed.size());
  for (const auto& trade : closed) {
    const double pl = trade.profit_loss.value_or(0.0);
    if (pl > 0) {
      t.gross_profit += pl;
    } else {
      t.gross_loss += std::fabs(pl);
    }
  }
  t.net_profit = t.gross_profit - t.gross_loss;
  return t;
}

// Changes when a further trade closes: "2024-03-05-7" becomes "2024-03-05-8", which makes the
// reporter send the day again.
std::string report_key(std::string_view date, std::uint32_t trades) {
  return std::string(date) + "-" + std::to_string(trades);
}

// Succeeds only on a 2xx status with a JSON body, which is returned to the caller. Each failure
// becomes a text that callers put into their log line or answer.
std::expected<nlohmann::json, std::string> report_earnings(const BackendClient& backend, std::string_view date,
                                                           std::uint32_t trades, double gross_profit,
                                                           double gross_loss, double net_profit) {
  const nlohmann::json body = {{"date", date},
                               {"trades", trades},
                               {"gross_profit", gross_profit},
                               {"gross_loss", gross_loss},
                               {"net_profit", net_profit}};
  auto response = backend.post_json(kReportPath, json::to_string(body));
  if (!response) return std::unexpected("Backend unreachable: " + response.error().detail());
  const long status = response->status;
  if (status < 200 || status > 299) {
    // The specific statuses come first; what is left, such as a redirect or another 4xx, falls to
    // the last line.
    const std::string http = "HTTP " + status_text(status);
    if (status == 401 || status == 403) return std::unexpected("Report not authorized by the backend: " + http);
    if (status == 404) return std::unexpected("Report endpoint not found: " + http);
    if (status == 429) return std::unexpected("Report rate-limited by the backend: " + http);
    if (status >= 500 && status <= 599) return std::unexpected("Backend server error: " + http);
    return std::unexpected("Unexpected backend answer: " + http);
  }
  auto reply = json::parse(response->body);
  if (!reply) {
    log::warn(kTarget, "backend reply is not JSON",
              {log::field("error", reply.error().to_string()), log::field("path", kReportPath)});
    return std::unexpected("Backend reply is not JSON: " + reply.error().to_string());
  }
  return json::to_nlohmann(*reply);
}

// One round of the periodic report. On a failure it logs and returns, leaving last_key_ unchanged.
void EarningsReporter::wake(qz::core::Timestamp now) {
  const DayWindow window = day_window(now);
  auto closed = read_day(*db_, window);
  if (!closed) {
    log::warn(kTarget, "earnings reporter: db query failed: " + closed.error());
    return;
  }
  const DayTotals totals = day_totals(*closed);
  const std::string key = report_key(window.from, totals.trades);
  // Nothing is sent for a day without closed trades, nor when the count is the same as in the last
  // report accepted.
  if (totals.trades == 0 || key == last_key_) return;
  auto sent = report_earnings(*backend_, window.from, totals.trades, totals.gross_profit, totals.gross_loss,
                              totals.net_profit);
  if (!sent) {
    // The key stays, so the same day is sent again at the next wake.
    log::warn(kTarget, "background earnings report failed: " + sent.error());
    return;
  }
  log::info(kTarget, "daily earnings reported",
            {log::field("date", window.from), log::field("trades", totals.trades),
             log::field("net_profit", totals.net_profit)});
  // Set only after a successful report; setting it earlier would suppress the retry.
  last_key_ = key;
}

void earnings_reporter(std::shared_ptr<qz::core::Guarded<qz::core::Database>> db, std::shared_ptr<const BackendClient> backend,
                       TaskClock& clock) {
  // The loop sleeps first, so the first report comes one period after the start, and it ends once
  // sleep_for gives false.
  EarningsReporter reporter(std::move(db), std::move(backend));
  while (clock.sleep_for(EarningsReporter::kPeriod)) reporter.wake(clock.now());
}

// Sends even for zero trades and does not consult the reporter's key. A failed query is an error,
// but a failed report is an ordinary answer with accepted false, so the caller can still show the
// local figures.
InvokeResult telemetry_report_today(AppState& state, qz::core::Timestamp now) {
  const DayWindow window = day_window(now);
  auto closed = read_day(*state.db, window);
  if (!closed) return std::unexpected("Database query failed: " + closed.error());
  const DayTotals totals = day_totals(*closed);
  auto sent = report_earnings(*state.backend, window.from, totals.trades, totals.gross_profit, totals.gross_loss,
                              totals.net_profit);
  if (sent) return std::move(*sent);
  log::warn(kTarget, "earnings report failed: " + sent.error());
  return nlohmann::json{
      {"accepted", false},
      {"message", "Report failed: " + sent.error()},
      {"local_summary", {{"date", window.from}, {"trades", totals.trades}, {"net_profit", totals.net_profit}}}};
}

}  // namespace kavrix::desktop
