/*
 * Gathers the few process settings the program needs into plain values, from the real environment
 * or from a block the caller supplies.
 */
#include "kavrix_desktop/environment.hpp"

#include <unistd.h>

#include <string_view>

namespace kavrix::desktop {

namespace {

// The first match wins. "HOMES=/a" does not match HOME, and "HOME=" gives an empty string, not an
// absent value.
std::optional<std::string> variable(const char* const* entries, std::string_view name) {
  for (auto e = entries; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

}  // namespace

Environment Environment::of_process() {
  std::error_code ec;
  auto working_dir = std::filesystem::current_path(ec);
  // An empty path marks the directory as unknown; app_data_dir then refuses relative names.
  if (ec) working_dir.clear();
  return of(environ, std::move(working_dir));
}

Environment Environment::of(const char* const* entries, std::filesystem::path working_dir) {
  Environment env;
  env.home = variable(entries, "HOME");
  env.xdg_data_home = variable(entries, "XDG_DATA_HOME");
  env.working_dir = std::move(working_dir);
  return env;
}

}  // namespace kavrix::desktop
