#pragma once

// The trade table as the page sees it: the list, the open trades joined with
// the terminal's positions, and the reset that books the closed trades into
// the commission ledger.

#include "kavrix_desktop/host.hpp"

#include "qz_core/db/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrix::desktop {

struct AppState;

// The only form in which a stored strategy reaches the page: the kind's
// opaque id when the text names a kind (or is one's id), else the hash of the
// text itself.
std::string public_strategy_id(std::string_view stored);

// A trade row as the list shows it: every column but bot_id and signal_reason.
nlohmann::json trade_list_row(const qz::core::TradeRecord& trade);

struct TradeListArgs {
  std::optional<std::string> status;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> limit;  // default 100; negative: no limit
  std::optional<std::int64_t> skip;   // default 0
};
InvokeResult trades_get_all(AppState& state, const TradeListArgs& args);

// The open trades with the live price and profit of their positions. A trade
// whose ticket the terminal no longer holds is closed at the newest 1-minute
// close and left out; without such a price it stays open and listed.
InvokeResult trades_get_open(AppState& state);

// Books the closed trades' profit and commission as one ledger row and
// deletes them, all in one transaction.
InvokeResult trades_reset_history(AppState& state);

// 10 % of a positive profit, nothing on a loss.
double commission_on(double profit);

}  // namespace kavrix::desktop
