#include "kavrix_desktop/entry.hpp"

#include "kavrix_desktop/product.hpp"
#include "kavrix_desktop/state.hpp"
#include "qz_bridge/server.hpp"
#include "qz_core/log.hpp"

#include <cstdio>
#include <cstdlib>

namespace kavrix::desktop {
namespace {

void to_stderr(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

void run_process(std::span<const std::string_view> args, const HostRunner& host) {
  if (auto installed = qz::core::log::install_global_logger(log_filter_variable); !installed) {
    to_stderr(installed.error());
    finish(101);
  }
  auto options = parse_command_line(args);
  if (!options) {
    to_stderr("kavrix: " + options.error());
    to_stderr(std::string(kUsage));
    finish(2);
  }
  if (options->help) {
    std::string usage = std::string(kUsage) + "\n";
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    finish(0);
  }
  auto app = setup_app(*options, Environment::of_process());
  if (!app) {
    // A refused backend URL is logged already and ends the process at once.
    if (app.error().kind == SetupError::Kind::State) {
      to_stderr("Failed to setup app: error encountered during setup hook: " + app.error().message);
    }
    finish(1);
  }
  auto status = host(*app, *options);
  // The process ends without stopping the bridge: what it left out of the
  // log in a window not yet over is summed up now or never.
  if (app->state->bridge) app->state->bridge->summarise_left_out_lines();
  if (!status) {
    to_stderr("FATAL: kavrix failed to start: " + status.error());
    finish(1);
  }
  finish(*status);
}

}  // namespace kavrix::desktop
