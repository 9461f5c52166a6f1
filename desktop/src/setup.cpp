/*
 * Builds the running application from its options: state first, then background tasks, then the
 * command dispatcher. backend_url_allowed decides whether the configured server may be used, and a
 * refusal ends the setup with an error. Tasks capture shared pointers or copies of the values they
 * need, so they do not depend on the App object staying in place.
 */
#include "kavrix_desktop/setup.hpp"

#include "kavrix_desktop/services/bundle.hpp"
#include "kavrix_desktop/services/telemetry.hpp"
#include "qz_core/log.hpp"
#include "qz_core/text.hpp"

#include <cctype>

namespace kavrix::desktop {
namespace log = qz::core::log;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop";

}  // namespace

bool backend_url_allowed(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string scheme = qz::core::ascii_lower(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  // The authority ends at the first of these characters; without one, find_first_of gives npos and
  // the whole rest is kept.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Credentials before '@' are not the host ("http://localhost@evil.example").
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay part of the host, which is why the comparison at the end is with "[::1]".
    // Only a port may follow them.
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
  }
  if (host.empty()) return false;
  if (!rest.empty()) {
    if (rest[0] != ':') return false;
    for (char c : rest.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
  }
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  const std::string h = qz::core::ascii_lower(host);
  return h == "localhost" || h == "127.0.0.1" || h == "[::1]";
}

// A bridge that cannot start is logged and nothing more; the application runs on without it.
void auto_start_bridge(const std::shared_ptr<qz::bridge::BridgeServer>& bridge) {
  if (auto started = bridge->start(); started) {
    log::info(kTarget, "MT5 bridge auto-started on port " + std::to_string(bridge->port()));
  } else {
    log::error(kTarget, "failed to auto-start MT5 bridge", {log::field("error", started.error())});
  }
}

std::expected<App, SetupError> setup_app(const Options& options, const Environment& environment,
                                         std::shared_ptr<TaskClock> clock) {
  auto state = AppState::create(StateConfig{options.data_dir, options.bridge_port, options.backend_url, environment});
  if (!state) {
    log::error(kTarget, "failed to initialize application state", {log::field("error", state.error())});
    return std::unexpected(SetupError{SetupError::Kind::State, std::move(state).error(), nullptr, nullptr});
  }
  if (options.bundle_key) {
    auto key = qz::core::bundle_key_from_hex(*options.bundle_key);
    if (!key) return std::unexpected(SetupError{SetupError::Kind::State, "invalid bundle key: " + key.error(), nullptr, nullptr});
    (*state)->bundle_key = *key;
  }

  // Callers may pass their own clock to control the background sleeps; null selects the system
  // clock.
  if (!clock) clock = std::make_shared<SystemTaskClock>();
  App app;
  app.runner = std::make_shared<TaskRunner>();
  app.state = std::move(*state);
  app.background = std::make_shared<BackgroundTasks>(std::move(clock));
  // Started on the runner, so setup does not wait for the bridge to start.
  app.runner->spawn([bridge = app.state->bridge] { auto_start_bridge(bridge); });
  app.background->spawn([db = app.state->db, backend = app.state->backend](TaskClock& c) {
    earnings_reporter(db, backend, c);
  });

  if (!backend_url_allowed(options.backend_url)) {
    log::error(kTarget, "server URL must use https:// in release builds",
               {log::field("server_url", options.backend_url)});
    // The bridge and reporter tasks have been spawned by now, so the error hands their owners to
    // the caller.
    return std::unexpected(
        SetupError{SetupError::Kind::BackendUrl, "backend URL refused: " + options.backend_url, app.runner,
                   app.background});
  }
  app.background->spawn([refresher = BundleRefresher{options.backend_url, bundle_path(app.state->data_dir),
                                                     app.state->bundle_key}](TaskClock& c) {
    bundle_refresher(refresher, c);
  });

  // Commands get a runner of their own with a thread limit, separate from the one that starts the
  // bridge.
  app.dispatch =
      std::make_shared<Dispatch>(app.state, command_table(), std::make_shared<TaskRunner>(max_command_threads));
  log::info(kTarget, "kavrix desktop application initialized");
  return app;
}

}  // namespace kavrix::desktop
