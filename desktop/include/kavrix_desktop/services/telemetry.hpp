#pragma once

// The daily earnings report: the day's closed-trade totals, sent to the
// backend by an hourly background reporter and on the page's request.

#include "kavrix_desktop/backend_client.hpp"
#include "qz_core/guarded.hpp"
#include "kavrix_desktop/host.hpp"
#include "kavrix_desktop/background.hpp"
#include "qz_core/db/database.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavrix::desktop {

struct AppState;

inline constexpr std::string_view kReportPath = "/api/telemetry/report";

// The UTC day of `now` and the next, as "%Y-%m-%d": a trade belongs to the
// day when its exit time, as text, is at or after `from` and before `to`.
struct DayWindow {
  std::string from;
  std::string to;
};
DayWindow day_window(qz::core::Timestamp now);

struct DayTotals {
  std::uint32_t trades = 0;
  double gross_profit = 0.0;
  double gross_loss = 0.0;  // positive or 0
  double net_profit = 0.0;
};
DayTotals day_totals(const std::vector<qz::core::TradeRecord>& closed);

// The date, a hyphen and the number of trades: a day is reported again only
// when its count changes.
std::string report_key(std::string_view date, std::uint32_t trades);

// POSTs the totals to "/api/telemetry/report"; gives the backend's JSON reply.
std::expected<nlohmann::json, std::string> report_earnings(const BackendClient& backend, std::string_view date,
                                                           std::uint32_t trades, double gross_profit,
                                                           double gross_loss, double net_profit);

// The background reporter's memory: the key of its last successful report.
class EarningsReporter {
public:
  static constexpr std::chrono::seconds kPeriod{3600};

  EarningsReporter(std::shared_ptr<qz::core::Guarded<qz::core::Database>> db, std::shared_ptr<const BackendClient> backend)
      : db_(std::move(db)), backend_(std::move(backend)) {}

  // One wake: totals the day of `now` and reports them when there is something new.
  void wake(qz::core::Timestamp now);
  const std::string& last_key() const { return last_key_; }

private:
  std::shared_ptr<qz::core::Guarded<qz::core::Database>> db_;
  std::shared_ptr<const BackendClient> backend_;
  std::string last_key_;
};

// Sleeps an hour before every wake (never reports at start); runs until the clock stops.
void earnings_reporter(std::shared_ptr<qz::core::Guarded<qz::core::Database>> db, std::shared_ptr<const BackendClient> backend,
                       TaskClock& clock);

InvokeResult telemetry_report_today(AppState& state, qz::core::Timestamp now);

}  // namespace kavrix::desktop
