#pragma once

// The window host is a shared module beside the executable ("kavrix-window.so"),
// loaded only when kavrix opens its window: a headless start never maps GTK,
// WebKit or the tray's libraries. The module resolves the application's own
// functions (logging, the page, the dispatch's answers) from the executable,
// which exports them.

#include "kavrix_desktop/shell/desktop_host.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace kavrix::desktop {

inline constexpr std::string_view window_module_file = "kavrix-window.so";

// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY).
bool display_named();

// The module's place: beside the running executable.
std::filesystem::path window_module_path();

class WindowModule {
public:
  // Loads the module and checks its entry; the error is the reason to show
  // (the loader's own text for a missing file or an unresolved symbol).
  // A loaded module stays mapped for the rest of the process: GTK and GLib
  // register types that cannot be unloaded.
  static std::expected<WindowModule, std::string> load(const std::filesystem::path& file);

  bool open_display() const { return entry_->open_display(); }
  qz::core::Result<std::unique_ptr<DesktopHost>> open(const DesktopHostOptions& options, AppContext context) const {
    return entry_->open(options, std::move(context));
  }

private:
  explicit WindowModule(const WindowModuleEntry* entry) : entry_(entry) {}
  const WindowModuleEntry* entry_;
};

}  // namespace kavrix::desktop
