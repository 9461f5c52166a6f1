#pragma once

// The positions a bot opened and has not finalised yet, the limits on opening
// another, and the gold ladder's side tables keyed by trade id. This is the
// engine's own view; the terminal's is compared with it every cycle, and the
// trades table is the persistent record. One bot task owns all of it: no lock.

#include "qz_core/bot_config.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/time.hpp"
#include "qz_engine/trading/gold_risk.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::engine {

// How a position left: decides what its finalisation books, draws and logs.
enum class CloseKind : std::uint8_t {
  ExitRule,        // stop, target, trailing stop, early take profit, timeout
  GoldLadder,      // the gold exit ladder closed the rest
  NewsProtection,  // closed in profit before high-impact news
  NewsVanished,    // news protection found it gone at the terminal
  Orphan,          // the terminal no longer lists its ticket
};

// The figures a close writes into the trade row, and its exit marker's time.
struct PositionClose {
  CloseKind kind = CloseKind::ExitRule;
  std::string reason;  // "stop_loss", "news_protection", ...
  double exit_price = 0.0;
  double pnl = 0.0;      // what this close realised
  double pnl_pct = 0.0;  // of the whole trade; set when it is finalised
  std::string exit_time;  // "%Y.%m.%d %H:%M:%S"
  bool operator==(const PositionClose&) const = default;
};

struct OpenPosition {
  std::optional<std::int64_t> ticket{};  // absent: broker calls use ticket 0
  std::string trade_id;                  // unique within a bot's list
  std::string symbol;                    // as the bot trades it
  std::string strategy;                  // whose signal opened it
  double entry_price = 0.0;
  double lot = 0.0;          // a gold partial close lowers it, never below 0
  double stop_loss = 0.0;    // 0: none
  double take_profit = 0.0;  // 0: none
  double best_price = 0.0;   // highest high for a buy, lowest low for a sell
  core::Timestamp opened_at{};
  std::uint32_t opened_cycle = 0;
  core::SignalAction action = core::SignalAction::Buy;
  // The risk it was held with in the risk tracker (0 when nothing); the
  // tracker releases that whole at the end, however the stop or lot moved.
  double risk_added = 0.0;
  // What gold partial closes realised so far, and the lots they took: the
  // trade's row and the risk tracker get the whole trade when it ends.
  double realised_pnl = 0.0;
  double closed_lot = 0.0;
  // A close the terminal carried out whose trade row is not written yet:
  // later cycles write exactly this and finish, without asking the broker.
  std::optional<PositionClose> broker_close{};

  // After a partial close: the lot the terminal still holds, never below 0.
  void book_partial(double profit, double remaining_lot) {
    realised_pnl += profit;
    const double left = std::max(0.0, remaining_lot);
    closed_lot += std::max(0.0, lot - left);
    lot = left;
  }

  bool operator==(const OpenPosition&) const = default;
};

class PositionManager {
public:
  std::vector<OpenPosition> positions{};  // in the order added
  std::uint32_t max_positions = 1;
  bool parallel = false;

  PositionManager() = default;
  // max_open_positions (1 when absent); parallel for the "parallel" mode.
  explicit PositionManager(const core::BotConfig& config);

  void add(OpenPosition position);

  // Sequential: only when nothing is open; parallel: below max_positions.
  bool admits_new_position() const;

  // Takes out the first position with that id; false when there is none.
  bool remove(std::string_view trade_id);

  // The ids in list order, taken before positions are managed, so that a
  // walk over them survives removals.
  std::vector<std::string> trade_ids() const;
};

// Exact, case-sensitive symbol match, in list order.
std::vector<OpenPosition*> positions_for_symbol(std::vector<OpenPosition>& positions, std::string_view symbol);
std::vector<const OpenPosition*> positions_for_symbol(const std::vector<OpenPosition>& positions,
                                                      std::string_view symbol);

// The first position with that trade id, to change in place; null when none.
OpenPosition* find_position(std::vector<OpenPosition>& positions, std::string_view trade_id);
const OpenPosition* find_position(const std::vector<OpenPosition>& positions, std::string_view trade_id);

// Copies, in list order, of the positions whose ticket the terminal no longer
// lists. A position without a ticket is never among them.
std::vector<OpenPosition> untracked_positions(const std::vector<OpenPosition>& positions,
                                              std::span<const std::int64_t> terminal_tickets);

// The gold exit ladder's state of each gold trade, by trade id. Entries are
// made when a gold entry is registered and dropped when its position is
// finalised.
struct GoldSideTables {
  std::map<std::string, GoldExitPlan, std::less<>> gold_plans{};
  std::map<std::string, double, std::less<>> gold_extremes{};  // best price seen by the ladder
  std::map<std::string, GoldLadderState, std::less<>> gold_ladder_states{};

  // The plan, the extreme at the entry price and the starting ladder state.
  void register_entry(const std::string& trade_id, GoldExitPlan plan, double entry_price);
  // Each table only where it has the id.
  void remove(std::string_view trade_id);
  // Taken out of its table before a ladder step; a missing one is the
  // starting state. Put it back before the step's action is carried out.
  GoldLadderState take_ladder_state(std::string_view trade_id);
  void put_ladder_state(const std::string& trade_id, GoldLadderState state);
};

// The signal's take-profit ladder when it carries one, else [target_price].
std::vector<double> tp_levels_or_single(const core::TradeSignal& signal, double target_price);

}  // namespace qz::engine
