/*
 * Runs the commands that connect, stop, query and restart the MT5 bridge, all through the bridge
 * held in AppState. Connecting, stopping and a successful restart each add a line to the activity
 * log, while the plain queries leave it alone. Expected failures of account, symbol and restart
 * calls come back as error text with a prefix naming the step.
 */
#include "kavrix_desktop/commands/mt5.hpp"

#include "kavrix_desktop/state.hpp"

#include <thread>

namespace kavrix::desktop {
namespace {

constexpr std::string_view kKey = "MT5";
constexpr std::string_view kLogType = "connection";

nlohmann::json status_json(AppState& state) {
  nlohmann::json out = state.bridge->status();
  return out;
}

}  // namespace

// Start is skipped while the bridge already reports a connection, so asking again does not disturb
// a running session.
InvokeResult mt5_connect(AppState& state) {
  // A failed start shows in the status ("connected" false); it is not an error here.
  if (!state.bridge->is_connected()) (void)state.bridge->start();
  state.append_activity(kKey, kLogType, "MT5 bridge ready, waiting for EA connection");
  return status_json(state);
}

InvokeResult mt5_disconnect(AppState& state) {
  state.bridge->stop();
  state.append_activity(kKey, kLogType, "MT5 bridge stopped");
  return nlohmann::json{{"disconnected", true}, {"message", "MT5 bridge stopped"}};
}

InvokeResult mt5_get_status(AppState& state) { return status_json(state); }

InvokeResult mt5_get_account(AppState& state) {
  auto account = state.bridge->get_account();
  if (!account) return std::unexpected("Failed to get account info: " + account.error().to_string());
  nlohmann::json out = *account;
  return out;
}

InvokeResult mt5_get_symbols(AppState& state) {
  auto symbols = state.bridge->get_symbols();
  if (!symbols) return std::unexpected("Failed to get symbols: " + symbols.error().to_string());
  return nlohmann::json{{"symbols", *symbols}};
}

// Blocks the calling thread for the whole pause between stop and start. A failed start returns
// before the activity line is written, and the bridge then stays stopped.
InvokeResult mt5_retry(AppState& state, std::chrono::milliseconds pause) {
  state.bridge->stop();
  std::this_thread::sleep_for(pause);
  if (auto started = state.bridge->start(); !started) {
    return std::unexpected("Failed to restart MT5 bridge: " + started.error().to_string());
  }
  state.append_activity(kKey, kLogType, "MT5 bridge restarted");
  return status_json(state);
}

}  // namespace kavrix::desktop
