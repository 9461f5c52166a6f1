#pragma once

// A closed trade row as the trade store keeps it, for the earnings tests.

#include "qz_core/db/records.hpp"

#include <optional>
#include <string>

namespace kavrix::desktop::testing {

inline qz::core::TradeRecord closed_trade(const std::string& id, std::optional<double> profit_loss,
                                          const std::string& exit_time) {
  qz::core::TradeRecord t;
  t.trade_id = id;
  t.symbol = "EURUSD";
  t.order_type = "buy";
  t.entry_price = 1.1;
  t.lot_size = 0.1;
  t.entry_time = "2026-01-05T08:00:00+00:00";
  t.strategy = "rsi";
  t.status = "closed";
  t.exit_price = 1.2;
  t.exit_time = exit_time;
  t.profit_loss = profit_loss;
  return t;
}

}  // namespace kavrix::desktop::testing
