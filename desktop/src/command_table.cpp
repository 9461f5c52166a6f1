/*
 * Builds the list that ties each command name to its declared arguments and to the function that
 * carries it out. The on_state and plain helpers wrap functions that take no command arguments,
 * while the run_ functions and the lambdas in the table unpack arguments by name. They dereference
 * required arguments without a check, so a call must have been matched against the declared list
 * before its work runs. As a last step a few commands are moved to the local lane by name.
 */
#include "kavrix_desktop/commands/account_risk.hpp"
#include "kavrix_desktop/commands/analytics.hpp"
#include "kavrix_desktop/commands/bot_control.hpp"
#include "kavrix_desktop/commands/bot_start.hpp"
#include "kavrix_desktop/services/bundle.hpp"
#include "kavrix_desktop/commands/commission.hpp"
#include "kavrix_desktop/commands/data_cache.hpp"
#include "kavrix_desktop/commands/gold_analysis.hpp"
#include "kavrix_desktop/services/ea_install.hpp"
#include "kavrix_desktop/commands/market_data.hpp"
#include "kavrix_desktop/commands/mt5.hpp"
#include "kavrix_desktop/commands/plugins.hpp"
#include "kavrix_desktop/commands/strategies.hpp"
#include "kavrix_desktop/services/telemetry.hpp"
#include "kavrix_desktop/commands/trades.hpp"
#include "kavrix_desktop/commands/trading.hpp"
#include "kavrix_desktop/dispatch.hpp"
#include "kavrix_desktop/state.hpp"

#include <algorithm>

namespace kavrix::desktop {
namespace {

// Short names that keep the argument lists in the table readable.
constexpr Presence req = Presence::Required;
constexpr Presence opt = Presence::Optional;

// Adapts a function that needs only the state. Function pointers do not convert between return
// types, so the compiler picks this overload or the next by what the function returns. A lambda
// without captures converts too, which lets a table row wrap a call that needs further arguments,
// such as the current time for telemetry_report_today, evaluated at each call.
CommandWork on_state(InvokeResult (*work)(AppState&)) {
  return [work](const std::shared_ptr<AppState>& state, const CommandArgs&) -> Answer { return work(*state); };
}
// For functions that already return an Answer, which is passed on unchanged.
CommandWork on_state(Answer (*work)(AppState&)) {
  return [work](const std::shared_ptr<AppState>& state, const CommandArgs&) { return work(*state); };
}

// Work that needs neither the state nor the arguments.
CommandWork plain(InvokeResult (*work)()) {
  // Both parameters are ignored. The search roots used by the EA commands are read inside the
  // wrapped lambdas, so they are looked up afresh on each call and not when the table is built.
  return [work](const std::shared_ptr<AppState>&, const CommandArgs&) { return work(); };
}

// The pattern for the run_ functions: a required argument is dereferenced straight from find,
// which relies on the table marking it req, and an optional one is passed on as an empty optional,
// leaving the default to the called function. The type asked for must agree with the declared one,
// as std::string does with Text and std::uint32_t with U32.
InvokeResult run_get_candles(const std::shared_ptr<AppState>& s, const CommandArgs& a) {
  return get_candles(*s->bridge, *a.find<std::string>("symbol"), a.optional<std::string>("timeframe"),
                     a.optional<std::uint32_t>("count"));
}

InvokeResult run_get_current_price(const std::shared_ptr<AppState>& s, const CommandArgs& a) {
  return get_current_price(*s->bridge, *a.find<std::string>("symbol"));
}

// Changing symbol to optional in the table would make the dereference here invalid for calls that
// omit it.
InvokeResult run_get_volatility_regime(const std::shared_ptr<AppState>& s, const CommandArgs& a) {
  return get_volatility_regime(*s->bridge, *a.find<std::string>("symbol"), a.optional<std::string>("timeframe"),
                               a.optional<std::uint32_t>("period"));
}

// Arguments are looked up by their exact spelling, so hoursAhead and hoursBack have to stay the
// same here and in the table row.
InvokeResult run_get_calendar_events(const std::shared_ptr<AppState>& s, const CommandArgs& a) {
  return get_calendar_events(*s->bridge, a.optional<std::uint32_t>("hoursAhead"),
                             a.optional<std::uint32_t>("hoursBack"), a.optional<std::string>("impact"),
                             a.optional<std::string>("currency"));
}

InvokeResult run_cache_pull_history(const std::shared_ptr<AppState>& s, const CommandArgs& a) {
  // The fields are filled by position, with candles before incremental. The table row lists those
  // two the other way round, which does no harm because the lookup goes by name.
  PullOptions options{*a.find<std::string>("symbol"), a.optional<std::vector<std::string>>("timeframes"),
                      a.optional<std::uint32_t>("candles"), a.optional<bool>("incremental")};
  return pull_history(*s, options);
}

InvokeResult run_cache_get_summary(const std::shared_ptr<AppState>& s, const CommandArgs& a) {
  // Reads from the candle cache's own database handle, not from the one that holds the trades.
  return cache_get_summary(*s->cache_db, *a.find<std::string>("symbol"));
}

InvokeResult run_gold_get_analysis(const std::shared_ptr<AppState>& s, const CommandArgs& a) {
  // Missing params become an empty map, so gold_analysis cannot tell them from params sent empty.
  GoldRequest request{*a.find<std::string>("symbol"), a.optional<std::uint32_t>("count"),
                      a.optional<std::string>("timeframe"),
                      a.optional<std::map<std::string, double>>("params").value_or(std::map<std::string, double>{})};
  return gold_analysis(*s->bridge, *s->registry, request);
}

InvokeResult run_trades_get_all(const std::shared_ptr<AppState>& s, const CommandArgs& a) {
  // Filled by position: status, symbol, limit, skip. Two neighbours share a type in each pair, so
  // swapping them would still compile.
  return trades_get_all(*s, TradeListArgs{a.optional<std::string>("status"), a.optional<std::string>("symbol"),
                                          a.optional<std::int64_t>("limit"), a.optional<std::int64_t>("skip")});
}

InvokeResult run_analytics_overall(const std::shared_ptr<AppState>& s, const CommandArgs& a) {
  // Without a filter an empty optional is passed on, not an empty string.
  return analytics_overall(*s, a.optional<std::string>("symbolFilter"));
}

InvokeResult run_strategy_info(const std::shared_ptr<AppState>& s, const CommandArgs& a) {
  return strategy_info(*s, *a.find<std::string>("strategy"));
}

}  // namespace

// Returns a fresh table by value on each call. To add a command, give its row the same argument
// names and types that its function looks up, and mark as req whatever that function dereferences
// unchecked.
std::vector<Command> command_table() {
  using enum ArgType;
  std::vector<Command> table = {
      {"bot_start",
       {{"config", Any, req}},
       [](const std::shared_ptr<AppState>& s, const CommandArgs& a) {
         // The shared pointer itself is handed over, not a reference, so the work can keep the
         // state alive beyond this call. The config is declared as Any and arrives as raw JSON,
         // which leaves checking its shape to bot_start.
         return bot_start(s, *a.find<qz::core::json::Value>("config"));
       }},
      {"bots_start_all_wave", {}, [](const std::shared_ptr<AppState>& s, const CommandArgs&) {
         // Also takes the shared pointer, as bot_start does.
         return bots_start_all_wave(s);
       }},
      {"bot_stop",
       {{"botId", Text, req}},
       [](const std::shared_ptr<AppState>& s, const CommandArgs& a) {
         return bot_stop(*s, *a.find<std::string>("botId"));
       }},
      {"bot_stop_all", {}, on_state(bot_stop_all)},
      {"bot_get_status",
       {{"botId", Text, opt}},
       [](const std::shared_ptr<AppState>& s, const CommandArgs& a) {
         // A call without botId passes an empty optional, which keeps "no bot named" apart from a
         // bot whose id is an empty string.
         return bot_get_status(*s, a.optional<std::string>("botId"));
       }},
      {"bot_get_live_market",
       {{"symbol", Text, opt}},
       [](const std::shared_ptr<AppState>& s, const CommandArgs& a) {
         return bot_get_live_market(*s, a.optional<std::string>("symbol"));
       }},
      {"bot_get_activity",
       {{"botId", Text, opt}},
       [](const std::shared_ptr<AppState>& s, const CommandArgs& a) {
         return bot_get_activity(*s, a.optional<std::string>("botId"));
       }},
      {"bot_get_risk_status", {}, on_state(bot_get_risk_status)},
      {"bot_close_all_positions",
       {{"symbol", Text, req}},
       [](const std::shared_ptr<AppState>& s, const CommandArgs& a) {
         // The symbol must be given, and an empty one selects every symbol, so closing everything
         // takes an explicit empty string.
         return bot_close_all_positions(*s, *a.find<std::string>("symbol"));
       }},
      {"get_volatility_regime",
       {{"symbol", Text, req}, {"timeframe", Text, opt}, {"period", U32, opt}},
       run_get_volatility_regime},
      {"get_calendar_events",
       {{"hoursAhead", U32, opt}, {"hoursBack", U32, opt}, {"impact", Text, opt}, {"currency", Text, opt}},
       run_get_calendar_events},
      {"get_candles", {{"symbol", Text, req}, {"timeframe", Text, opt}, {"count", U32, opt}}, run_get_candles},
      {"get_current_price", {{"symbol", Text, req}}, run_get_current_price},
      {"mt5_connect", {}, on_state(mt5_connect)},
      {"mt5_disconnect", {}, on_state(mt5_disconnect)},
      {"mt5_get_status", {}, on_state(mt5_get_status)},
      {"mt5_get_account", {}, on_state(mt5_get_account)},
      {"mt5_get_symbols", {}, on_state(mt5_get_symbols)},
      {"mt5_retry", {}, on_state([](AppState& s) { return mt5_retry(s); })},
      {"trades_get_all",
       {{"status", Text, opt}, {"symbol", Text, opt}, {"limit", I64, opt}, {"skip", I64, opt}},
       run_trades_get_all},
      {"trades_get_open", {}, on_state(trades_get_open)},
      {"trades_reset_history", {}, on_state(trades_reset_history)},
      {"commission_get_balance", {}, on_state(commission_get_balance)},
      {"commission_get_history", {}, on_state(commission_get_history)},
      {"analytics_overall", {{"symbolFilter", Text, opt}}, run_analytics_overall},
      {"analytics_by_strategy", {}, on_state(analytics_by_strategy)},
      {"strategies_list", {}, on_state([](AppState& s) { return strategies_list(s); })},
      {"strategy_info", {{"strategy", Text, req}}, run_strategy_info},
      {"gold_get_analysis",
       {{"symbol", Text, req}, {"count", U32, opt}, {"timeframe", Text, opt}, {"params", NumberMap, opt}},
       run_gold_get_analysis},
      {"cache_pull_history",
       {{"symbol", Text, req}, {"timeframes", TextList, opt}, {"incremental", Bool, opt}, {"candles", U32, opt}},
       run_cache_pull_history},
      {"cache_get_summary", {{"symbol", Text, req}}, run_cache_get_summary},
      {"telemetry_report_today", {}, on_state([](AppState& s) { return telemetry_report_today(s, qz::core::now_utc()); })},
      {"plugins_check_updates", {}, on_state(plugins_check_updates)},
      {"plugins_download",
       {{"name", Text, req}},
       [](const std::shared_ptr<AppState>& s, const CommandArgs& a) {
         return plugins_download(*s, *a.find<std::string>("name"));
       }},
      {"get_ea_source", {}, plain([]() -> InvokeResult { return get_ea_source(); })},
      {"check_ea_installed", {},
       plain([]() -> InvokeResult { return check_ea_installed(Mt5SearchRoots::from_process()); })},
      {"install_ea", {}, plain([]() -> InvokeResult { return install_ea(Mt5SearchRoots::from_process()); })},
      {"download_ea", {}, plain([]() { return download_ea(Mt5SearchRoots::from_process().home); })},
      {"bundle_get", {}, on_state(bundle_get)},
      {"bundle_get_version", {}, on_state(bundle_get_version)},
  };
  // Answered from the application's own state alone.
  constexpr std::string_view kLocal[] = {"bot_stop", "bot_stop_all", "bot_get_status", "bot_get_activity",
                                         "mt5_get_status"};
  for (auto& c : table) {
    // Matching is by name, and a name in kLocal without a row is ignored silently. A command
    // renamed in the table must be renamed there too, or it drops back to the lane a Command has
    // by default.
    if (std::ranges::find(kLocal, c.name) != std::end(kLocal)) c.lane = Lane::Local;
  }
  return table;
}

}  // namespace kavrix::desktop
