/*
 * Caches the symbol's class and keeps a bot's trade statistics, both overall counts and a bounded
 * history of results.
 */
#include "qz_engine/trading/bot_runtime.hpp"

namespace qz::engine {

const core::SymbolClass& BotRuntime::symbol_class() {
  // Classifies again only when the configured symbol no longer matches the cached name.
  if (!classified || classified->name != config.symbol) classified = core::classify_symbol(config.symbol);
  return *classified;
}

void RollingStats::record_result(double pnl) {
  ++total;
  if (pnl > 0.0) ++wins;
  if (history.size() >= capacity) history.pop_front();
  history.push_back(pnl);
}

void RollingStats::record(std::string_view reason, double pnl) {
  record_result(pnl);
  if (reason == "stop_loss") {
    ++stop_losses;
  } else if (reason == "take_profit") {
    ++take_profits;
  } else if (reason == "smart_timeout" || reason == "max_hold_time") {
    ++timeouts;
  }
}

double rolling_reward_risk(const std::deque<double>& history) {
  double win_sum = 0.0;
  double loss_sum = 0.0;
  std::size_t wins = 0;
  std::size_t losses = 0;
  for (double x : history) {
    if (x > 0.0) {
      win_sum += x;
      ++wins;
    } else if (x < 0.0) {
      loss_sum += -x;
      ++losses;
    }
  }
  // Without both a win and a loss there is no ratio, so 0 is returned. For 30, 10 and -10 the
  // averages are 20 and 10, giving 2.0; zeros are ignored.
  if (wins == 0 || losses == 0) return 0.0;
  return (win_sum / static_cast<double>(wins)) / (loss_sum / static_cast<double>(losses));
}

}  // namespace qz::engine
