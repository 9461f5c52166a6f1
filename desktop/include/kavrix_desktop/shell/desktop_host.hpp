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
// GTK and WebKit headers stay inside desktop_host.cpp, the window module.

#include "kavrix_desktop/shell/app_context.hpp"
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

// The window host's interface. Its implementation lives in the window module
// (window_module.hpp), so that only a start that opens the window loads GTK
// and WebKit.
class DesktopHost {
public:
  virtual ~DesktopHost() = default;

  // Events to the page; safe from any thread and after the host is gone.
  virtual std::shared_ptr<EventSink> events() const = 0;
  // The window and exit request the tray actions use; safe to keep after
  // the host is gone (it then has no window).
  virtual std::shared_ptr<TrayShell> shell() = 0;
  virtual const std::string& invoke_key() const = 0;

  // Loads the page, shows the window and runs the GTK main loop until the
  // window is closed, the tray's quit or stop(). Gives the exit status.
  virtual int run(CommandDispatch& dispatch, TrayActions tray = {}) = 0;

  // Ends run() with this status; safe from any thread.
  virtual void stop(int status = 0) = 0;

  // Runs `work` on the host's thread; safe from any thread.
  virtual void post(std::function<void()> work) = 0;

  // For tests and diagnostics, on the host's thread.
  // Called once the page has finished loading.
  virtual void on_page_loaded(std::function<void()> done) = 0;
  // Runs the body of an async JavaScript function in the page and gives its
  // result converted to text, or the exception's message.
  virtual void evaluate(std::string function_body,
                        std::function<void(std::expected<std::string, std::string>)> done) = 0;
  // Writes the visible page as a PNG file.
  virtual void snapshot(std::filesystem::path file, std::function<void(bool)> done) = 0;
};

// What the window module hands out through its one exported symbol. The
// module and the executable come from the same build; the version guards
// against a module left over from another one.
inline constexpr int window_module_version = 1;
inline constexpr const char* window_module_symbol = "kavrix_window_module";

struct WindowModuleEntry {
  int version = window_module_version;
  // Initialises GTK on the named display; false when it cannot be opened.
  bool (*open_display)() = nullptr;
  // Opens the display and builds the window, the web view and the tray
  // (nothing is shown before run()). Fails when the display cannot be opened.
  qz::core::Result<std::unique_ptr<DesktopHost>> (*open)(const DesktopHostOptions& options,
                                                         AppContext context) = nullptr;
};

}  // namespace kavrix::desktop
