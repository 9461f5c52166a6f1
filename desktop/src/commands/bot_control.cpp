/*
 * Stops running bots and answers questions about their state, activity and market prices. The bot
 * map behind its lock is the shared state, and each entry holds a running flag that its task
 * shares. Stopping takes the entry out of the map, clears the flag and then marks the stored row,
 * without waiting for the task to end.
 */
#include "kavrix_desktop/commands/bot_control.hpp"

#include "kavrix_desktop/commands/values.hpp"
#include "kavrix_desktop/state.hpp"

#include <algorithm>
#include <vector>

namespace kavrix::desktop {
namespace {

// Reports the flag itself, not mere presence in the map: during a restart an entry can still be
// listed with its flag already clear.
nlohmann::json bot_object(const std::string& id, const RunningBot& bot) {
  return nlohmann::json{{"bot_id", id},
                        {"config", bot.config},
                        {"running", bot.running->load(std::memory_order_acquire)},
                        {"symbol", bot.symbol}};
}

}  // namespace

InvokeResult bot_stop(AppState& state, const std::string& bot_id) {
  auto bots = state.bots->lock();
  // The extracted node owns the bot, so the reference below stays valid after the map has let go
  // of it.
  auto node = bots->extract(bot_id);
  if (!node) return std::unexpected("No running bot found for bot_id: " + bot_id);
  const RunningBot& bot = node.mapped();
  // The map stays locked until the return. A new start of this id can therefore enter the map, and
  // save its row as running, only after the stopped mark is written.
  bot.running->store(false);
  // A bot without a row is stopped all the same.
  log_bot_state_write(state.db->lock()->mark_bot_stopped(bot_id), bot_id);
  const std::string label = bot.symbol + " (" + bot_id + ")";
  state.append_activity(bot_id, "bot", "Trading bot stopped for " + label);
  return nlohmann::json{
      {"bot_id", bot_id}, {"message", "Bot stopped for " + label}, {"status", "stopped"}, {"symbol", bot.symbol}};
}

InvokeResult bot_stop_all(AppState& state) {
  std::vector<std::string> ids;
  {
    auto bots = state.bots->lock();
    for (const auto& [id, bot] : *bots) ids.push_back(id);
    // The ids are gathered first because extracting while iterating would invalidate the iterator.
    // One hold covers both loops, so each id is still there.
    for (const auto& id : ids) bots->extract(id).mapped().running->store(false);
  }
  if (!ids.empty()) {
    auto db = state.db->lock();
    for (const auto& id : ids) log_bot_state_write(db->mark_bot_stopped(id), id);
  }
  state.append_activity("system:bots", "bot", "All bots stopped (" + std::to_string(ids.size()) + ")");
  // Taken before ids is moved into the answer. With no bots the command still succeeds, with count
  // 0.
  const std::size_t count = ids.size();
  return nlohmann::json{
      {"count", count}, {"message", "Stopped " + std::to_string(count) + " bots"}, {"stopped", std::move(ids)}};
}

InvokeResult bot_get_status(AppState& state, const std::optional<std::string>& bot_id) {
  auto bots = state.bots->lock();
  if (!bot_id) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, bot] : *bots) list.push_back(bot_object(id, bot));
    return nlohmann::json{{"bots", std::move(list)}};
  }
  if (auto found = bots->find(*bot_id); found != bots->end()) return bot_object(found->first, found->second);
  // An unknown id is an answer, not an error: not running, with null fields.
  return nlohmann::json{{"bot_id", *bot_id}, {"config", nullptr}, {"running", false}, {"symbol", nullptr}};
}

InvokeResult bot_get_activity(AppState& state, const std::optional<std::string>& bot_id) {
  auto log = state.activity->lock();
  if (bot_id) return nlohmann::json{{"bot_id", *bot_id}, {"logs", ActivityEntry::serialize(log->entries(*bot_id))}};
  nlohmann::json all = nlohmann::json::object();
  for (const auto& key : log->keys()) all[key] = ActivityEntry::serialize(log->entries(key));
  return all;
}

InvokeResult bot_get_live_market(AppState& state, const std::optional<std::string>& symbol) {
  std::vector<std::string> symbols;
  if (symbol) {
    symbols.push_back(*symbol);
  } else {
    auto bots = state.bots->lock();
    for (const auto& [id, bot] : *bots) {
      // Two bots on one symbol cause one request and one entry.
      if (std::ranges::find(symbols, bot.symbol) == symbols.end()) symbols.push_back(bot.symbol);
    }
  }
  // No lock is held while the expert advisor answers.
  nlohmann::json market = nlohmann::json::array();
  for (const auto& s : symbols) {
    auto bars = state.bridge->get_candles(s, "1m", 2);
    // A failing symbol gets an error entry, and the others are still asked.
    if (!bars) {
      market.push_back(nlohmann::json{{"symbol", s}, {"error", bars.error().to_string()}});
      continue;
    }
    // back() needs an element; a symbol without bars is left out of the answer.
    if (bars->empty()) continue;
    const auto& bar = bars->back();
    market.push_back(nlohmann::json{{"symbol", s},
                                    {"price", number_or_null(bar.close)},
                                    {"open", number_or_null(bar.open)},
                                    {"high", number_or_null(bar.high)},
                                    {"low", number_or_null(bar.low)},
                                    {"time", qz::core::format_db_time(bar.time)}});
  }
  return nlohmann::json{{"market", std::move(market)}};
}

}  // namespace kavrix::desktop
