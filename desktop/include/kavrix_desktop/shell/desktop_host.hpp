#pragma once

// The desktop host: a GTK window "main" with a WebKitGTK web view that loads
// the packed page from the application's own URL scheme (kavrix://localhost),
// and the tray menu through Ayatana AppIndicator.
//
// Page to core: a user script, injected at document start in the top frame of
// our own pages only, carries the page's `fetch("/ipc/<command>")` and
// `new EventSource("/events?key=K")` to the script message handler "kavrix",
// so the page's access module is the same in both hosts. Every message holds
// the invocation key and is checked together with the page's URI before the
// dispatch sees it (see page_calls.hpp). Core to page: events are handed to
// the user script by calling a function in the page.
//
// Threads: everything GTK runs on the thread that calls run(); events() and
// stop() may be used from any thread.
//
// GTK and WebKit headers stay inside desktop_host.cpp.

#include "kavrix_desktop/app_context.hpp"
#include "kavrix_desktop/host.hpp"
#include "kavrix_desktop/tray.hpp"

#include "qz_core/error.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kavrix::desktop {

struct DesktopHostOptions {
  std::filesystem::path storage_dir;  // the web view's local storage and cache
  bool stop_on_signals = true;        // SIGINT and SIGTERM end run() with status 0
  // The tray's image, decoded (tray_icon()); without one there is no tray.
  std::optional<TrayImage> tray_image;
};

class DesktopHost {
public:
  // Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY).
  static bool display_named();

  // Initialises GTK on the named display; false when it cannot be opened.
  static bool open_display();

  // Opens the display and builds the window, the web view and the tray
  // (nothing is shown before run()). Fails when the display cannot be opened.
  static qz::core::Result<std::unique_ptr<DesktopHost>> open(const DesktopHostOptions& options, AppContext context);

  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Events to the page; safe from any thread and after the host is gone.
  std::shared_ptr<EventSink> events() const;
  // The window and exit request the tray actions use; safe to keep after
  // the host is gone (it then has no window).
  std::shared_ptr<TrayShell> shell();
  const std::string& invoke_key() const;

  // Loads the page, shows the window and runs the GTK main loop until the
  // window is closed, the tray's quit or stop(). Gives the exit status.
  int run(CommandDispatch& dispatch, TrayActions tray = {});

  // Ends run() with this status; safe from any thread.
  void stop(int status = 0);

  // Runs `work` on the host's thread; safe from any thread.
  void post(std::function<void()> work);

  // For tests and diagnostics, on the host's thread.
  // Called once the page has finished loading.
  void on_page_loaded(std::function<void()> done);
  // Runs the body of an async JavaScript function in the page and gives its
  // result converted to text, or the exception's message.
  void evaluate(std::string function_body, std::function<void(std::expected<std::string, std::string>)> done);
  // Writes the visible page as a PNG file.
  void snapshot(std::filesystem::path file, std::function<void(bool)> done);

  struct Impl;

private:
  explicit DesktopHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrix::desktop
