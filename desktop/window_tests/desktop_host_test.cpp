// The desktop host in a real window under a virtual display (run by CTest
// through xvfb-run and dbus-run-session), loaded from the window module as
// kavrix loads it: the packed page loads from the application's scheme, its calls reach the real dispatch, events reach the
// page, and calls that do not come from our page with our key are refused.

#include "kavrix_desktop/setup.hpp"
#include "kavrix_desktop/shell/window_module.hpp"
#include "kavrix_desktop/state.hpp"
#include "kavrix_desktop/tray.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;

// Forwards to the application's dispatch and keeps the names it was given.
class RecordingDispatch final : public CommandDispatch {
public:
  // Keeps a reference only, so the wrapped dispatch must outlive this one.
  explicit RecordingDispatch(CommandDispatch& inner) : inner_(inner) {}
  void invoke(std::string command, qz::core::json::Value args, Reply reply) override {
    {
      // Guards the list alone and is released before forwarding, so a slow or re-entrant command
      // does not run under the lock.
      std::lock_guard lock(mutex_);
      // The name is copied here because the call below moves it away. It is recorded before the
      // outcome is known, so commands that end in an error count too.
      names_.push_back(command);
    }
    inner_.invoke(std::move(command), std::move(args), std::move(reply));
  }
  int count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(names_.begin(), names_.end(), name));
  }

private:
  CommandDispatch& inner_;
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

// What the page does, as the access module does it: fetch("/ipc/...") with
// the key from the meta tag, and an EventSource on "/events".
constexpr const char* kPageChecks = R"JS(
const key = document.querySelector('meta[name="kavrix-invoke-key"]').content;
const call = async (command, k, body = "{}") => {
  const r = await fetch("/ipc/" + encodeURIComponent(command),
                        { method: "POST", headers: { "Content-Type": "application/json", "X-Kavrix-Key": k }, body });
  return r.status + " " + (await r.text());
};
const out = {};
out.title = document.title;
out.size = innerWidth + "x" + innerHeight;
out.origin = location.href;
out.status = await call("mt5_get_status", key);
out.unknown = await call("no_such_command", key);
out.badBody = await call("mt5_get_status", key, "{");
out.wrongKey = await call("mt5_disconnect", "0000");
out.noKey = await call("mt5_disconnect", "");
out.shellCommand = await call("plugin:window|close", key);
out.bare = await window.webkit.messageHandlers.kavrix
  .postMessage(JSON.stringify({ command: "mt5_disconnect", body: "{}" }))
  .then(() => "answered", (e) => "refused " + e.message);
out.frame = await new Promise((resolve) => {
  document.addEventListener("securitypolicyviolation", (e) => resolve("blocked by " + e.violatedDirective), { once: true });
  const frame = document.createElement("iframe");
  frame.src = "data:text/html,<script>window.webkit.messageHandlers.kavrix.postMessage(JSON.stringify(" +
    "{key:'" + key + "',command:'mt5_disconnect',body:'{}'}))</script>";
  document.body.append(frame);
  setTimeout(() => resolve("loaded"), 3000);
});
location.href = "https://example.invalid/";
await new Promise((r) => setTimeout(r, 500));
out.afterNavigation = location.href;
const source = new EventSource("/events?key=" + encodeURIComponent(key));
window.kavrixGot = new Promise((resolve) => {
  source.addEventListener("tray-open-setup", (e) => resolve("tray-open-setup " + e.data));
});
out.stream = await new Promise((resolve) => {
  source.addEventListener("open", () => resolve("open " + source.readyState));
  setTimeout(() => resolve("never opened"), 3000);
});
// Messages are handled in order: once this is answered, the subscription is in.
await call("mt5_get_status", key);
return JSON.stringify(out);
)JS";

// Drives one run as a chain of callbacks: page loaded, page checks, tray "setup", the awaited
// event, snapshot, tray "quit". The results are gathered in locals and judged only after run
// returns.
TEST(DesktopHost, ThePageInTheWindowTalksToTheCore) {
  ASSERT_TRUE(display_named()) << "run under xvfb-run";
  auto module = WindowModule::load(KAVRIX_WINDOW_MODULE);
  ASSERT_TRUE(module) << module.error();
  // The process id keeps runs going on at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("kavrix-window-" + std::to_string(::getpid()));
  Options options;
  options.data_dir = dir;
  options.bridge_port = 0;
  options.backend_url = "https://h";
  auto app = setup_app(options, {});
  ASSERT_TRUE(app) << app.error().message;
  app->runner->wait_idle();  // the bridge auto-start

  DesktopHostOptions host_options;
  host_options.storage_dir = dir / "webview";
  host_options.stop_on_signals = false;
  auto icon = tray_icon();
  ASSERT_TRUE(icon) << icon.error().to_string();
  host_options.tray_image = std::move(*icon);
  // Declared after the module, so the host is destroyed before the module it came from, on early
  // returns too.
  auto opened = module->open(host_options, app_context());
  ASSERT_TRUE(opened) << opened.error().to_string();
  DesktopHost& host = **opened;
  RecordingDispatch dispatch(*app->dispatch);
  auto tray = tray_actions(TrayContext{app->state, app->runner, host.shell()});

  // Filled by reference from the callbacks below. If the script never answers, this stays empty,
  // fails to parse and is reported by the object check.
  std::string checks;
  std::string event;
  bool snapshot_written = false;
  const fs::path snapshot = fs::path(KAVRIX_BINARY_DIR) / "desktop" / "window_host.png";
  // Removes the picture of an earlier run, so a file found there afterwards comes from this one.
  fs::remove(snapshot);

  std::atomic<bool> done{false};
  // Declared after done and opened, so its destructor asks it to stop and joins it before either
  // goes away.
  std::jthread watchdog([&](std::stop_token stop) {
    // 150 s, stretched on a busy machine (up to ten times at ten times its cores).
    double load = 0;
    // Load per core, held between 1 and 10: a load of 16 on 8 cores gives 2, hence 3000 steps or
    // 300 s, while a load of 4 gives 0.5 and is raised to 1. An unreadable load counts as 1, and
    // an unknown core count of 0 is taken as 1 to avoid dividing by zero.
    const double slack =
        std::clamp(::getloadavg(&load, 1) == 1 ? load / std::max(1u, std::thread::hardware_concurrency()) : 1.0, 1.0, 10.0);
    const int steps = static_cast<int>(1500 * slack);
    // Sleeping in short pieces lets the thread notice the end of the test within about 100 ms.
    for (int i = 0; i < steps && !stop.stop_requested() && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // 99 differs from the 0 that quit gives, so a timeout shows up as a wrong exit status.
    if (!done) host.stop(99);
  });

  // Set before run, which blocks until the window is told to stop. Each step is nested in the
  // answer of the one before it, which fixes their order.
  host.on_page_loaded([&] {
    host.evaluate(kPageChecks, [&](std::expected<std::string, std::string> result) {
      // An error text is not a JSON object, so the check after the run fails and prints it.
      checks = result ? *result : "script failed: " + result.error();
      // The script has already opened the event stream and added its listener, so this event
      // cannot arrive too early to be seen.
      tray.at("setup")();  // shows the window and sends the event
      // The promise was left on window by the first script, so awaiting it here relies on the page
      // not having been replaced in between.
      host.evaluate("return await window.kavrixGot;", [&](std::expected<std::string, std::string> got) {
        event = got ? *got : "script failed: " + got.error();
        host.snapshot(snapshot, [&](bool ok) {
          snapshot_written = ok;
          // Quit comes last because it ends run; sent earlier, it could cut off the snapshot.
          tray.at("quit")();
        });
      });
    });
  });
  const int status = host.run(dispatch, tray);
  // Set right after run so the watchdog leaves its loop and does not stop a host that has
  // finished.
  done = true;

  EXPECT_EQ(status, 0);
  // With exceptions turned off, bad JSON yields a discarded value, which the object check below
  // catches.
  auto out = nlohmann::json::parse(checks, nullptr, false);
  ASSERT_TRUE(out.is_object()) << checks;
  EXPECT_EQ(out["title"], "kavrix");
  EXPECT_EQ(out["size"], "1400x900");
  EXPECT_EQ(out["origin"], "kavrix://localhost/index.html");
  const std::string status_answer = out["status"];
  // Only the start and two fields are compared, so the other fields of the status may change
  // freely.
  EXPECT_TRUE(status_answer.starts_with(R"(200 {"ok":true,"value":{)") &&
              status_answer.find(R"("connected":false)") != std::string::npos &&
              status_answer.find(R"("message":"EA not connected")") != std::string::npos)
      << status_answer;
  // A command that fails still answers HTTP 200 with ok false; status 403 is what a wrong or empty
  // key gets.
  EXPECT_EQ(out["unknown"], R"(200 {"ok":false,"error":"Command no_such_command not found"})");
  EXPECT_EQ(out["badBody"], R"(200 {"ok":false,"error":"invalid JSON body: EOF while parsing an object at line 1 column 1"})");
  EXPECT_EQ(out["wrongKey"], R"(403 {"ok":false,"error":"forbidden"})");
  EXPECT_EQ(out["noKey"], R"(403 {"ok":false,"error":"forbidden"})");
  EXPECT_EQ(out["shellCommand"], R"(200 {"ok":false,"error":"plugin:window|close not allowed"})");
  // This message went straight to the native handler without a key, so its promise is rejected.
  EXPECT_EQ(out["bare"], "refused forbidden");
  // The page's content policy stops the frame itself, so the script inside never gets to post its
  // message, although it was given the right key.
  EXPECT_EQ(out["frame"], "blocked by frame-src");
  // Read half a second after the script tried to leave for another site; the address has not
  // moved.
  EXPECT_EQ(out["afterNavigation"], "kavrix://localhost/index.html");
  // 1 is the OPEN state of an EventSource.
  EXPECT_EQ(out["stream"], "open 1");
  EXPECT_EQ(event, "tray-open-setup null");
  EXPECT_TRUE(snapshot_written);
  // Every refused call stayed away from the dispatch.
  EXPECT_EQ(dispatch.count("mt5_disconnect"), 0);
  // The script's first and last status calls both carry the right key and a valid body; the one
  // with the broken body is not counted on.
  EXPECT_GE(dispatch.count("mt5_get_status"), 2);

  // Closes the window first, then lets remaining tasks finish, and only then removes the directory
  // that holds the web storage and application data. The error code keeps a failed cleanup from
  // throwing.
  opened->reset();
  app->runner->wait_idle();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kavrix::desktop
