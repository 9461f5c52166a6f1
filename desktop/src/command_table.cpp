#include "kavrix_desktop/commands/bundle.hpp"
#include "kavrix_desktop/commands/mt5.hpp"
#include "kavrix_desktop/commands/plugins.hpp"
#include "kavrix_desktop/commands/telemetry.hpp"
#include "kavrix_desktop/dispatch.hpp"
#include "kavrix_desktop/state.hpp"

namespace kavrix::desktop {
namespace {

constexpr Presence req = Presence::Required;
constexpr Presence opt = Presence::Optional;

// Work that a later part of the application brings; until then the call is
// still read and checked like any other and answers that it is missing.
CommandWork later(std::string_view name) {
  return [name](const std::shared_ptr<AppState>&, const CommandArgs&) { return not_available(name); };
}

CommandWork on_state(InvokeResult (*work)(AppState&)) {
  return [work](const std::shared_ptr<AppState>& state, const CommandArgs&) { return work(*state); };
}

}  // namespace

std::vector<Command> command_table() {
  using enum ArgType;
  std::vector<Command> table = {
      {"bot_start", {{"config", Any, req}}, {}},
      {"bots_start_all_wave", {}, {}},
      {"bot_stop", {{"botId", Text, req}}, {}},
      {"bot_stop_all", {}, {}},
      {"bot_get_status", {{"botId", Text, opt}}, {}},
      {"bot_get_live_market", {{"symbol", Text, opt}}, {}},
      {"bot_get_activity", {{"botId", Text, opt}}, {}},
      {"bot_get_risk_status", {}, {}},
      {"bot_close_all_positions", {{"symbol", Text, req}}, {}},
      {"get_volatility_regime", {{"symbol", Text, req}, {"timeframe", Text, opt}, {"period", U32, opt}}, {}},
      {"get_calendar_events",
       {{"hoursAhead", U32, opt}, {"hoursBack", U32, opt}, {"impact", Text, opt}, {"currency", Text, opt}},
       {}},
      {"get_candles", {{"symbol", Text, req}, {"timeframe", Text, opt}, {"count", U32, opt}}, {}},
      {"get_current_price", {{"symbol", Text, req}}, {}},
      {"mt5_connect", {}, on_state(mt5_connect)},
      {"mt5_disconnect", {}, on_state(mt5_disconnect)},
      {"mt5_get_status", {}, on_state(mt5_get_status)},
      {"mt5_get_account", {}, on_state(mt5_get_account)},
      {"mt5_get_symbols", {}, on_state(mt5_get_symbols)},
      {"mt5_retry", {}, on_state([](AppState& s) { return mt5_retry(s); })},
      {"trades_get_all",
       {{"status", Text, opt}, {"symbol", Text, opt}, {"limit", I64, opt}, {"skip", I64, opt}},
       {}},
      {"trades_get_open", {}, {}},
      {"trades_reset_history", {}, {}},
      {"commission_get_balance", {}, {}},
      {"commission_get_history", {}, {}},
      {"analytics_overall", {{"symbolFilter", Text, opt}}, {}},
      {"analytics_by_strategy", {}, {}},
      {"strategies_list", {}, {}},
      {"strategy_info", {{"strategy", Text, req}}, {}},
      {"gold_get_analysis",
       {{"symbol", Text, req}, {"count", U32, opt}, {"timeframe", Text, opt}, {"params", NumberMap, opt}},
       {}},
      {"cache_pull_history",
       {{"symbol", Text, req}, {"timeframes", TextList, opt}, {"incremental", Bool, opt}, {"candles", U32, opt}},
       {}},
      {"cache_get_summary", {{"symbol", Text, req}}, {}},
      {"telemetry_report_today", {}, on_state([](AppState& s) { return telemetry_report_today(s, qz::core::now_utc()); })},
      {"plugins_check_updates", {}, on_state(plugins_check_updates)},
      {"plugins_download",
       {{"name", Text, req}},
       [](const std::shared_ptr<AppState>& s, const CommandArgs& a) {
         return plugins_download(*s, *a.find<std::string>("name"));
       }},
      {"get_ea_source", {}, {}},
      {"check_ea_installed", {}, {}},
      {"install_ea", {}, {}},
      {"download_ea", {}, {}},
      {"bundle_get", {}, on_state(bundle_get)},
      {"bundle_get_version", {}, on_state(bundle_get_version)},
  };
  for (auto& c : table) {
    if (!c.work) c.work = later(c.name);
  }
  return table;
}

}  // namespace kavrix::desktop
