/*
 * Reports the account's risk figures, puts a money value on the stops of open positions and closes
 * positions on request. Closing starts from the trade rows recorded as open and turns to the
 * terminal's own list only when no row matches. Each position closed is also released from
 * state.risk, and the outcome goes to the activity log and back as JSON. Position objects from the
 * terminal are read leniently: a missing or mistyped field becomes 0 or an empty string.
 */
#include "kavrix_desktop/commands/account_risk.hpp"

#include "kavrix_desktop/commands/values.hpp"
#include "kavrix_desktop/state.hpp"
#include "qz_core/log.hpp"
#include "qz_core/symbol.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kavrix::desktop {
namespace {

namespace log = qz::core::log;
constexpr std::string_view kTarget = "kavrix_desktop::commands::trading";

nlohmann::json text_or_null(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return *v;
}

// A position object's ticket: a whole number that fits 64 bits, else 0.
std::int64_t ticket_of(const qz::core::json::Value& position) {
  const auto* t = position.is_object() ? position.find("ticket") : nullptr;
  if (t == nullptr) return 0;
  if (t->kind() == qz::core::json::Value::Kind::Int) return t->as_int();
  if (t->kind() == qz::core::json::Value::Kind::UInt) {
    // A larger value would turn negative in the cast, so it is treated as unreadable.
    return t->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(t->as_uint())
               : 0;
  }
  return 0;
}

std::string symbol_of(const qz::core::json::Value& position) {
  const auto* s = position.is_object() ? position.find("symbol") : nullptr;
  return s && s->is_string() ? s->as_string() : std::string();
}

double number_of(const qz::core::json::Value& position, std::string_view key) {
  const auto* v = position.is_object() ? position.find(key) : nullptr;
  // A missing stop thus reads as 0.0, which stop_risk takes to mean that no stop is set.
  return v && v->is_number() ? v->as_double() : 0.0;
}

}  // namespace

double stop_risk(std::string_view symbol, double lot, double entry_price, double stop_loss) {
  // Written as a negation so that NaN is caught along with zero and negative stops. Such a
  // position adds nothing to the risk.
  if (!(stop_loss > 0.0)) return 0.0;
  // Distance to the stop in pips, times the pip value for the lot. With a pip value of 10, a pip
  // size of 0.0001, 0.5 lot, entry 1.1000 and stop 1.0950, that is 50 pips and a risk of 250. The
  // distance is absolute, so buys and sells give the same figure.
  return qz::core::pip_value_per_lot(symbol) * lot * std::abs(entry_price - stop_loss) / qz::core::pip_size(symbol);
}

std::vector<qz::engine::HeldPosition> terminal_positions(std::span<const qz::core::json::Value> positions) {
  std::vector<qz::engine::HeldPosition> out;
  for (const auto& p : positions) {
    const std::int64_t ticket = ticket_of(p);
    // ticket_of gives 0 for an unreadable ticket; without a ticket the position could not be
    // matched or closed.
    if (ticket < 1) continue;
    std::string symbol = symbol_of(p);
    // Has to come before the next line, which moves symbol away.
    const double risk = stop_risk(symbol, number_of(p, "volume"), number_of(p, "price"), number_of(p, "sl"));
    out.push_back(qz::engine::HeldPosition{.trade_id = {}, .ticket = ticket, .symbol = std::move(symbol), .risk = risk});
  }
  return out;
}

InvokeResult bot_get_risk_status(AppState& state) {
  // All figures come from one snapshot, so they belong to the same moment.
  const qz::engine::RiskSnapshot s = state.risk->snapshot(qz::core::now_utc());
  return nlohmann::json{{"budget", number_or_null(s.budget)},
                        {"consecutive_losses", s.consecutive_losses},
                        {"current_equity", number_or_null(s.current_equity)},
                        {"current_risk", number_or_null(s.current_risk)},
                        {"daily_loss", number_or_null(s.daily_loss)},
                        {"daily_loss_limit", number_or_null(s.daily_loss_limit)},
                        {"drawdown_pct", number_or_null(s.drawdown_pct)},
                        {"halt_until", text_or_null(s.halt_until)},
                        {"is_halted", s.is_halted},
                        {"is_killed", s.is_killed},
                        {"loss_target", number_or_null(s.loss_target)},
                        {"max_global_positions", s.max_global_positions},
                        {"peak_equity", number_or_null(s.peak_equity)},
                        {"profit_target", number_or_null(s.profit_target)},
                        {"session_pnl", number_or_null(s.session_pnl)},
                        {"target_hit", s.target_hit},
                        {"total_open_positions", s.total_open_positions}};
}

InvokeResult bot_close_all_positions(AppState& state, const std::string& symbol) {
  // The lock lasts for this statement only, so the slow terminal calls below do not keep others
  // from the database.
  auto open = state.db->lock()->open_trades();
  if (!open) return std::unexpected("Failed to query open trades: " + open.error().to_string());

  std::vector<qz::core::TradeRecord> selected;
  for (auto& t : *open) {
    if (symbol.empty() || t.symbol == symbol) selected.push_back(std::move(t));
  }
  // An empty symbol logs under system:trades, a named one under its own key, such as
  // system:trades:EURUSD.
  const std::string key = symbol.empty() ? std::string("system:trades") : "system:trades:" + symbol;
  const std::string which = symbol.empty() ? std::string("all symbols") : symbol;
  std::size_t closed = 0;
  nlohmann::json errors = nlohmann::json::array();
  // Closed at the terminal, but the trade's row still says open.
  nlohmann::json unrecorded = nlohmann::json::array();

  // One matching row is enough to take this branch, which returns at its end; the terminal's own
  // list is not consulted then.
  if (!selected.empty()) {
    for (const auto& t : selected) {
      double pnl = 0.0;
      double pnl_pct = 0.0;
      // A row without a ticket has nothing to close at the terminal; it is only marked closed,
      // with zero profit.
      if (t.mt5_order_id) {
        auto result = state.bridge->close_position(t.symbol, *t.mt5_order_id);
        if (!result) {
          errors.push_back(fmt::format("Order {} (ticket {}): {}", t.trade_id, *t.mt5_order_id, result.error().to_string()));
          // The row stays open and its risk stays booked, because the position still exists. The
          // remaining trades are still tried.
          continue;
        }
        pnl = *result;
        // Profit as a share of the position's full value: entry 1.1, 0.5 lot and a contract size
        // of 100000 make 55000, so a profit of 110 is 0.2 percent. A zero value would divide by
        // zero, hence the check.
        const double notional = t.entry_price * t.lot_size * qz::core::contract_size(t.symbol);
        pnl_pct = notional > 0.0 ? pnl / notional * 100.0 : 0.0;
      }
      // The bridge's close answer carries no price. The position is closed
      // whatever the row says; a row that missed it is the trader's to know.
      auto written = state.db->lock()->close_trade(t.trade_id, 0.0, qz::core::format_db_time(qz::core::now_utc()),
                                                   pnl, pnl_pct);
      if (!written) {
        const std::int64_t ticket = t.mt5_order_id.value_or(0);
        log::error(kTarget, "position closed but its trade row was not updated",
                   {log::field("trade_id", t.trade_id), log::field("ticket", ticket),
                    log::field("error", written.error())});
        unrecorded.push_back(fmt::format("Order {} (ticket {}): {}", t.trade_id, ticket, written.error().to_string()));
      }
      // Its bot, if one still runs, finds it gone and books its result; its
      // place and risk are free now.
      state.risk->release(t.trade_id, t.mt5_order_id);
      // Counts closes whose row could not be written as well. With three trades, one refused and
      // one unrecorded, closed is 2 and errors and unrecorded hold one entry each.
      ++closed;
    }
    state.append_activity(key, "trade", fmt::format("Closed {}/{} positions for {}", closed, selected.size(), which));
    return nlohmann::json{{"closed", closed},
                          {"errors", std::move(errors)},
                          {"symbol", symbol},
                          {"total_open", selected.size()},
                          {"unrecorded", std::move(unrecorded)}};
  }

  // Nothing recorded as open: close what the terminal itself reports, and
  // say what could not be done instead of reporting a bare zero.
  auto positions = state.bridge->get_positions();
  // A failed query still produces a normal answer, with closed at 0 and the reason in errors.
  if (!positions) {
    errors.push_back("Failed to get positions: " + positions.error().to_string());
  } else {
    for (const auto& p : *positions) {
      const std::int64_t ticket = ticket_of(p);
      if (ticket < 1) continue;
      const std::string position_symbol = symbol_of(p);
      if (!symbol.empty() && position_symbol != symbol) continue;
      if (auto result = state.bridge->close_position(position_symbol, ticket); result) {
        // There is no trade id for a position known only to the terminal, so it is released by its
        // ticket.
        state.risk->release({}, ticket);
        ++closed;
      } else {
        errors.push_back(fmt::format("Position {} (ticket {}): {}", position_symbol, ticket, result.error().to_string()));
      }
    }
  }
  state.append_activity(key, "trade", fmt::format("Closed {} MT5 positions for {}", closed, which));
  // total_open counts recorded trades, which is why it is 0 here even when closed is not.
  return nlohmann::json{{"closed", closed},
                        {"errors", std::move(errors)},
                        {"symbol", symbol},
                        {"total_open", 0},
                        {"unrecorded", std::move(unrecorded)}};
}

}  // namespace kavrix::desktop
