/*
 * Builds the application's shared state from its configuration, in an order that matters: the data
 * directory is settled and locked first, then the databases are opened, the bridge gets a fresh
 * token, and the plugins directory is made. Most failures end the creation with a message, but a
 * token file that cannot be written is just logged. The parts that change later sit behind their
 * own locks, which append_activity and the tray's actions take for as long as they need them.
 */
#include "kavrix_desktop/state.hpp"

#include "kavrix_desktop/data_dir.hpp"
#include "qz_core/json.hpp"
#include "qz_core/log.hpp"
#include "qz_core/secret.hpp"

namespace kavrix::desktop {
namespace fs = std::filesystem;
namespace log = qz::core::log;

namespace {
constexpr std::string_view kTarget = "kavrix_desktop::state";
}

std::expected<std::shared_ptr<AppState>, std::string> AppState::create(const StateConfig& config) {
  auto resolved = app_data_dir(config.data_dir, config.environment);
  if (!resolved) return std::unexpected("failed to resolve app data dir: " + resolved.error());
  const fs::path dir = std::move(*resolved);

  migrate_legacy_data_dir(dir);

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  // Before anything in it is written: a second instance would overwrite the
  // token and the database rows of the first.
  auto lock = lock_data_dir(dir);
  if (!lock) return std::unexpected(std::move(lock).error());

  const fs::path db_path = dir / kDatabaseFile;
  // A path that sanitizing would change holds invalid UTF-8. It is refused here, before it is
  // logged or handed to the database.
  if (qz::core::json::sanitize_utf8(db_path.native()) != db_path.native()) {
    return std::unexpected(std::string("app data path is not valid UTF-8"));
  }
  log::info(kTarget, "opening database", {log::field("path", db_path.native())});
  auto main_db = qz::core::Database::open(db_path.native());
  if (!main_db) return std::unexpected("database init failed: " + main_db.error().to_string());
  // A second connection to the same file. Each gets its own lock below, so code holding db does
  // not keep others from taking cache_db.
  auto cache_db = qz::core::Database::open(db_path.native());
  if (!cache_db) return std::unexpected("candle cache database init failed: " + cache_db.error().to_string());

  qz::bridge::BridgeSettings bridge_settings;
  bridge_settings.port = config.bridge_port;
  auto token = qz::core::random_secret();
  if (!token) return std::unexpected("failed to create the bridge token: " + token.error().to_string());
  // The token moves into the bridge, so from here on it is read back through bridge->token().
  auto bridge = std::make_shared<qz::bridge::BridgeServer>(bridge_settings, std::move(*token));

  const fs::path token_path = dir / kTokenFile;
  if (auto written = write_bridge_token(token_path, bridge->token()); !written) {
    // The token stays valid in memory; only clients that read the file are affected.
    log::warn(kTarget, "failed to write bridge-token",
              {log::field("error", written.error().message()), log::field("path", path_text(token_path))});
  }

  auto registry = std::make_shared<const qz::engine::StrategyRegistry>(qz::engine::StrategyRegistry::create());

  const fs::path plugins_dir = dir / kPluginsDir;
  fs::create_directories(plugins_dir, ec);
  if (ec) return std::unexpected(ec.message());

  // The state is put together after the last step that can return an error, so a caller gets a
  // complete state or none.
  auto state = std::make_shared<AppState>();
  state->data_dir = dir;
  state->db = std::make_shared<qz::core::Guarded<qz::core::Database>>(std::move(*main_db));
  state->cache_db = std::make_shared<qz::core::Guarded<qz::core::Database>>(std::move(*cache_db));
  state->bridge = std::move(bridge);
  state->registry = std::move(registry);
  state->plugins = std::make_shared<qz::core::Guarded<PluginRegistry>>(plugins_dir);
  state->backend = std::make_shared<const BackendClient>(config.backend_url);
  state->bots = std::make_shared<qz::core::Guarded<BotMap>>();
  state->activity = std::make_shared<qz::core::Guarded<ActivityLog>>();
  state->risk = qz::engine::RiskTracker::create();
  // The lock on the directory now belongs to the state; left in the local variable, it would end
  // with this function.
  state->instance_lock = std::move(*lock);
  return state;
}

void AppState::append_activity(std::string_view key, std::string_view log_type, std::string_view message,
                               std::optional<nlohmann::json> data) {
  // The entry is built and stamped before the lock is taken, so the lock covers just the append.
  ActivityEntry entry{qz::core::now_utc(), std::string(log_type), std::string(message), std::move(data)};
  activity->lock()->append(key, std::move(entry));
}

// A failed write is logged and not passed on, so a caller working through several bots carries on
// with the next.
void log_bot_state_write(const qz::core::Result<void>& written, std::string_view bot_id) {
  if (written) return;
  log::error(kTarget, "failed to write bot state", {log::field("bot_id", bot_id), log::field("error", written.error())});
}

}  // namespace kavrix::desktop
