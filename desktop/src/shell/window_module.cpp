#include "kavrix_desktop/shell/window_module.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

namespace kavrix::desktop {

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

std::filesystem::path window_module_path() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path() : self.parent_path()) / window_module_file;
}

std::expected<WindowModule, std::string> WindowModule::load(const std::filesystem::path& file) {
  // Every symbol is resolved now, so a module that does not fit this
  // executable fails here and not in the middle of the window's start.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : file.string() + ": cannot be loaded");
  }
  using EntryFunction = const WindowModuleEntry* (*)();
  auto* entry_function = reinterpret_cast<EntryFunction>(::dlsym(handle, window_module_symbol));
  const WindowModuleEntry* entry = entry_function ? entry_function() : nullptr;
  if (!entry || entry->version != window_module_version || !entry->open_display || !entry->open) {
    ::dlclose(handle);
    return std::unexpected(file.string() + ": not a window module of this kavrix");
  }
  return WindowModule(entry);
}

}  // namespace kavrix::desktop
