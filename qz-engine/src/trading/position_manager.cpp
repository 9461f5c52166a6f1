/*
 * Holds the list of open positions, decides whether another may join it, and offers free functions
 * that look positions up by symbol, trade id or ticket. The pointer-returning lookups point into
 * the caller's vector, so adding or erasing an element can leave their results dangling. Separate
 * tables keyed by trade id carry what an open gold trade needs until its exit; registering fills
 * all three together and removal clears all three. Nothing here takes a lock.
 */
#include "qz_engine/trading/position_manager.hpp"

#include <algorithm>
#include <unordered_set>

namespace qz::engine {

namespace {

// Position is named by the caller, since it can't be deduced from the arguments; passing the const
// type lets one body serve both overloads.
template <typename Position, typename List>
std::vector<Position*> matching_symbol(List& positions, std::string_view symbol) {
  std::vector<Position*> out;
  for (Position& p : positions) {
    if (p.symbol == symbol) out.push_back(&p);
  }
  return out;
}

template <typename Position, typename List>
Position* first_with_id(List& positions, std::string_view trade_id) {
  auto it = std::ranges::find(positions, trade_id, &OpenPosition::trade_id);
  return it == positions.end() ? nullptr : &*it;
}

}  // namespace

// With no configured maximum the cap is 1, so parallel mode then admits a position only when the
// list is empty.
PositionManager::PositionManager(const core::BotConfig& config)
    : max_positions(config.max_open_positions.value_or(1)),
      parallel(config.trading_mode == core::TradingMode::Parallel) {}

void PositionManager::add(OpenPosition position) { positions.push_back(std::move(position)); }

// Outside parallel mode the cap is ignored: one open position blocks the next even if the cap is
// 5. add() does not ask this itself.
bool PositionManager::admits_new_position() const {
  return parallel ? positions.size() < max_positions : positions.empty();
}

bool PositionManager::remove(std::string_view trade_id) {
  auto it = std::ranges::find(positions, trade_id, &OpenPosition::trade_id);
  if (it == positions.end()) return false;
  positions.erase(it);
  return true;
}

std::vector<std::string> PositionManager::trade_ids() const {
  std::vector<std::string> ids;
  ids.reserve(positions.size());
  for (const OpenPosition& p : positions) ids.push_back(p.trade_id);
  return ids;
}

std::vector<OpenPosition*> positions_for_symbol(std::vector<OpenPosition>& positions, std::string_view symbol) {
  return matching_symbol<OpenPosition>(positions, symbol);
}

std::vector<const OpenPosition*> positions_for_symbol(const std::vector<OpenPosition>& positions,
                                                      std::string_view symbol) {
  return matching_symbol<const OpenPosition>(positions, symbol);
}

OpenPosition* find_position(std::vector<OpenPosition>& positions, std::string_view trade_id) {
  return first_with_id<OpenPosition>(positions, trade_id);
}

const OpenPosition* find_position(const std::vector<OpenPosition>& positions, std::string_view trade_id) {
  return first_with_id<const OpenPosition>(positions, trade_id);
}

// Positions without a ticket are skipped, as there is nothing to compare. An empty terminal list
// returns every position that has a ticket.
std::vector<OpenPosition> untracked_positions(const std::vector<OpenPosition>& positions,
                                              std::span<const std::int64_t> terminal_tickets) {
  const std::unordered_set<std::int64_t> held(terminal_tickets.begin(), terminal_tickets.end());
  std::vector<OpenPosition> out;
  for (const OpenPosition& p : positions) {
    if (p.ticket && !held.contains(*p.ticket)) out.push_back(p);
  }
  return out;
}

// Registering an id again replaces its plan and restarts the extreme at the entry price and the
// ladder from its default state.
void GoldSideTables::register_entry(const std::string& trade_id, GoldExitPlan plan, double entry_price) {
  gold_plans.insert_or_assign(trade_id, std::move(plan));
  gold_extremes.insert_or_assign(trade_id, entry_price);
  gold_ladder_states.insert_or_assign(trade_id, GoldLadderState{});
}

void GoldSideTables::remove(std::string_view trade_id) {
  if (auto it = gold_plans.find(trade_id); it != gold_plans.end()) gold_plans.erase(it);
  if (auto it = gold_extremes.find(trade_id); it != gold_extremes.end()) gold_extremes.erase(it);
  if (auto it = gold_ladder_states.find(trade_id); it != gold_ladder_states.end()) gold_ladder_states.erase(it);
}

// The entry leaves the table, so progress is kept only if put_ladder_state stores it again. An
// unknown id yields a default state.
GoldLadderState GoldSideTables::take_ladder_state(std::string_view trade_id) {
  auto it = gold_ladder_states.find(trade_id);
  if (it == gold_ladder_states.end()) return GoldLadderState{};
  GoldLadderState state = it->second;
  gold_ladder_states.erase(it);
  return state;
}

void GoldSideTables::put_ladder_state(const std::string& trade_id, GoldLadderState state) {
  gold_ladder_states.insert_or_assign(trade_id, state);
}

// A ladder that is present wins even when it is empty; target_price counts only without one.
std::vector<double> tp_levels_or_single(const core::TradeSignal& signal, double target_price) {
  if (signal.tp_ladder) return *signal.tp_ladder;
  return {target_price};
}

}  // namespace qz::engine
