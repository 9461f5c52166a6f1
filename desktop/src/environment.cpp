#include "kavrix_desktop/environment.hpp"

#include <cstdlib>

namespace kavrix::desktop {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

Environment Environment::of_process() {
  Environment env;
  env.home = variable("HOME");
  env.xdg_data_home = variable("XDG_DATA_HOME");
  std::error_code ec;
  env.working_dir = std::filesystem::current_path(ec);
  if (ec) env.working_dir.clear();
  return env;
}

}  // namespace kavrix::desktop
