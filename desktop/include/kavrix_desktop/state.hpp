#pragma once

// The one application state every command, tray action and background task
// reaches. Each member is its own shared handle, so a task can keep one alive
// without the others. Where two locks are held together, `bots` is taken
// before `db`.

#include "kavrix_desktop/activity.hpp"
#include "kavrix_desktop/backend_client.hpp"
#include "kavrix_desktop/bot_tasks.hpp"
#include "kavrix_desktop/data_dir.hpp"
#include "kavrix_desktop/environment.hpp"
#include "kavrix_desktop/plugin_loader.hpp"
#include "qz_bridge/server.hpp"
#include "qz_core/bundle.hpp"
#include "qz_core/db/database.hpp"
#include "qz_core/guarded.hpp"
#include "qz_engine/registry.hpp"
#include "qz_engine/trading/risk_tracker.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavrix::desktop {

struct RunningBot {
  std::string symbol;
  nlohmann::json config;  // as the page sent it, strategy ids replaced by names
  // Cleared (release) to stop the bot; the bot task holds the other handle.
  std::shared_ptr<std::atomic<bool>> running;
};

using BotMap = std::map<std::string, RunningBot, std::less<>>;

// What the state is built from.
struct StateConfig {
  std::optional<std::filesystem::path> data_dir;  // absent: the per-user data directory
  std::uint16_t bridge_port = qz::bridge::kDefaultBridgePort;
  std::string backend_url;
  Environment environment{};  // where the data directory is found
};

struct AppState {
  std::shared_ptr<qz::core::Guarded<qz::core::Database>> db;
  std::shared_ptr<qz::core::Guarded<qz::core::Database>> cache_db;  // the candle cache's own connection
  std::shared_ptr<qz::bridge::BridgeServer> bridge;       // synchronised inside
  std::shared_ptr<const qz::engine::StrategyRegistry> registry;
  std::shared_ptr<qz::core::Guarded<PluginRegistry>> plugins;
  std::shared_ptr<const BackendClient> backend;
  std::shared_ptr<qz::core::Guarded<BotMap>> bots;
  std::shared_ptr<qz::core::Guarded<ActivityLog>> activity;
  std::shared_ptr<qz::engine::RiskTracker> risk;          // synchronised inside
  // Held while the state lives, so a second instance cannot share the data directory.
  std::shared_ptr<const InstanceLock> instance_lock;
  // Declared last of the handles: the bot threads are joined while the
  // instance lock is still held.
  std::shared_ptr<BotTasks> bot_tasks = std::make_shared<BotTasks>();

  // Finds (and once moves) the data directory, opens the database twice,
  // creates the bridge server and publishes its token, builds the registry,
  // the plugins directory and the backend client. The listener is not started.
  static std::expected<std::shared_ptr<AppState>, std::string> create(const StateConfig& config);

  // Stamps the entry with the current time before waiting for the lock.
  void append_activity(std::string_view key, std::string_view log_type, std::string_view message,
                       std::optional<nlohmann::json> data = std::nullopt);

  // What the shell's application handle gives: where the data lives, and
  // the key that verifies strategy bundles.
  std::filesystem::path data_dir;
  qz::core::BundleKey bundle_key = qz::core::builtin_bundle_key();
};

// The answer to the page does not wait on a bot's row; a failed write is
// logged (ERROR "failed to write bot state"), so the row's lag is known.
void log_bot_state_write(const qz::core::Result<void>& written, std::string_view bot_id);

}  // namespace kavrix::desktop
