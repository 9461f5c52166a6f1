#pragma once

// Start-up: the application state, the background tasks, the backend URL
// check, and the dispatch the page host calls.
//
// Threads: the page host runs its loop on the main thread and only hands
// calls on; the bridge runs its own event loop thread; each page command runs
// on a command thread of the dispatch's runner (at most max_command_threads
// at once, later calls queue); background tasks run on threads of `runner`;
// each running bot will be a thread of its own.

#include "kavrix_desktop/dispatch.hpp"
#include "kavrix_desktop/environment.hpp"
#include "kavrix_desktop/options.hpp"
#include "kavrix_desktop/state.hpp"
#include "kavrix_desktop/background.hpp"
#include "kavrix_desktop/task_runner.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kavrix::desktop {

// The running application as a host receives it. `runner` runs the
// background tasks; it outlives them (its destructor waits for them), as the
// dispatch does its command threads.
struct App {
  std::shared_ptr<TaskRunner> runner;
  std::shared_ptr<AppState> state;
  std::shared_ptr<Dispatch> dispatch;
  std::shared_ptr<BackgroundTasks> background;  // the refresher and the reporter
};

struct SetupError {
  enum class Kind {
    State,       // the state could not be built: start-up fails
    BackendUrl,  // the backend URL was refused: the process exits with status 1
  };
  Kind kind;
  std::string message;
  // The tasks already spawned (the bridge auto-start), left running so the
  // caller can end the process at once; destroying this waits for them.
  std::shared_ptr<TaskRunner> tasks;
  std::shared_ptr<BackgroundTasks> background;  // the earnings reporter
};

// https:// with any host, or http:// on localhost, 127.0.0.1 or [::1] with any
// port. The host is parsed, so "http://localhost.evil.example" is refused.
bool backend_url_allowed(std::string_view url);

// Starts the bridge listener once and logs the outcome; no retry.
void auto_start_bridge(const std::shared_ptr<qz::bridge::BridgeServer>& bridge);

// Runs the start-up sequence. Starts no bot and loads no plugin. The
// background tasks take their time and pauses from `clock` (absent: the
// system's).
std::expected<App, SetupError> setup_app(const Options& options, const Environment& environment,
                                         std::shared_ptr<TaskClock> clock = nullptr);

}  // namespace kavrix::desktop
