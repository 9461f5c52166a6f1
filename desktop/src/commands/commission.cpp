/*
 * Answers two commission queries as JSON from the database behind the shared state: the balance
 * now and the ledger's past entries. The balance puts the profit and commission already in the
 * ledger beside the profit of closed trades, whose commission is worked out afresh on each call. A
 * failed read ends the call with an error text instead of partial figures.
 */
#include "kavrix_desktop/commands/commission.hpp"

#include "kavrix_desktop/commands/trades.hpp"
#include "kavrix_desktop/commands/values.hpp"
#include "kavrix_desktop/state.hpp"
#include "qz_core/db/database.hpp"

namespace kavrix::desktop {

InvokeResult commission_get_balance(AppState& state) {
  double ledger_profit = 0.0, ledger_commission = 0.0, profit = 0.0;
  {
    // Both reads under one lock, so the figures come from one moment.
    auto db = state.db->lock();
    auto totals = db->commission_totals();
    if (!totals) return std::unexpected("Failed to read ledger: " + totals.error().to_string());
    std::tie(ledger_profit, ledger_commission) = *totals;
    auto current = qz::core::closed_profit_sum(*db);
    if (!current) return std::unexpected("Failed to read current profit: " + current.error().detail());
    profit = *current;
  }
  const double commission = commission_on(profit);
  // Rounding comes last, so the totals are rounded sums and not sums of rounded parts: 0.004 and
  // 0.004 each show as 0, yet their total of 0.008 shows as 0.01.
  auto cents = [](double v) { return number_or_null(round_cents(v)); };
  return nlohmann::json{{"ledger_profit", cents(ledger_profit)},
                        {"ledger_commission", cents(ledger_commission)},
                        {"current_profit", cents(profit)},
                        {"current_commission", cents(commission)},
                        {"total_profit", cents(ledger_profit + profit)},
                        {"total_commission", cents(ledger_commission + commission)}};
}

InvokeResult commission_get_history(AppState& state) {
  // The lock lasts for this statement only, so the JSON below is built without holding up other
  // users of the database.
  auto rows = state.db->lock()->commission_history();
  if (!rows) return std::unexpected("Failed to read ledger history: " + rows.error().to_string());
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& r : *rows) {
    entries.push_back({{"id", r.id},
                       {"reason", r.reason},
                       {"net_profit", number_or_null(r.net_profit)},
                       {"commission", number_or_null(r.commission)},
                       {"trades_cleared", r.trades_cleared},
                       {"created_at", r.created_at}});
  }
  return nlohmann::json{{"entries", std::move(entries)}};
}

}  // namespace kavrix::desktop
