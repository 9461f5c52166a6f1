#include "kavrix_desktop/shell/page_host.hpp"

#include "kavrix_desktop/data_dir.hpp"
#include "kavrix_desktop/shell/headless_host.hpp"
#include "kavrix_desktop/shell/window_module.hpp"
#include "kavrix_desktop/tray.hpp"

#include "qz_core/log.hpp"

#include <cstdio>

namespace kavrix::desktop {
namespace log = qz::core::log;

namespace {

constexpr std::string_view kTarget = "kavrix_desktop";

// The headless host has no window of its own: the page in the browser stands
// for the window "main", and the browser owns raising it.
class HeadlessTrayShell final : public TrayShell, MainWindow {
public:
  explicit HeadlessTrayShell(HeadlessHost& host) : host_(host), events_(host.events()) {}
  MainWindow* main_window() override { return this; }
  void emit(std::string_view event, const nlohmann::json& payload) override { events_->emit(event, payload); }
  // Called from the tray's menu while the host runs: run() returns and the process exits with 0.
  void request_exit(int) override { host_.stop(); }
  bool show() override { return true; }
  bool unminimize() override { return true; }
  bool focus() override { return true; }

private:
  HeadlessHost& host_;
  std::shared_ptr<EventSink> events_;
};

std::expected<int, std::string> run_headless(App& app, const Options& options) {
  HostOptions host_options;
  host_options.port = options.port;
  auto host = HeadlessHost::open(host_options, app_context());
  if (!host) return std::unexpected(host.error().to_string());
  auto shell = std::make_shared<HeadlessTrayShell>(**host);
  (*host)->run(*app.dispatch, tray_actions(TrayContext{app.state, app.runner, shell}));
  return 0;
}

}  // namespace

PageHostKind choose_page_host(const Options& options, bool display_named) {
  return !options.headless && display_named ? PageHostKind::Desktop : PageHostKind::Headless;
}

std::expected<int, std::string> run_page_host(App& app, const Options& options) {
  if (choose_page_host(options, display_named()) == PageHostKind::Headless) {
    return run_headless(app, options);
  }
  auto module = WindowModule::load(window_module_path());
  if (!module) {
    log::warn(kTarget, "cannot load the window module; serving the page over HTTP instead",
              {log::field("reason", module.error())});
    return run_headless(app, options);
  }
  if (!module->open_display()) {
    log::warn(kTarget, "cannot open the display; serving the page over HTTP instead");
    return run_headless(app, options);
  }
  const std::filesystem::path& dir = app.state->data_dir;
  // The tray is the last step of start-up: its failure fails the start-up.
  auto icon = tray_icon();
  if (!icon) {
    const std::string line = "Failed to setup app: error encountered during setup hook: " + icon.error().to_string() + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
  }
  DesktopHostOptions host_options;
  host_options.storage_dir = dir / "webview";
  host_options.tray_image = std::move(*icon);
  auto host = module->open(host_options, app_context());
  if (!host) return std::unexpected(host.error().to_string());
  return (*host)->run(*app.dispatch, tray_actions(TrayContext{app.state, app.runner, (*host)->shell()}));
}

}  // namespace kavrix::desktop
