#pragma once

// What the application takes from the process's environment. The process
// entry reads it once; everything else takes it as a value, so that tests
// give their own instead of changing the process's.

#include <filesystem>
#include <optional>
#include <string>

namespace kavrix::desktop {

struct Environment {
  std::optional<std::string> home{};           // HOME
  std::optional<std::string> xdg_data_home{};  // XDG_DATA_HOME
  std::filesystem::path working_dir{};         // empty when it cannot be read

  static Environment of_process();
  // From entries "NAME=value" ending in a null, as the process's `environ`;
  // the first entry of a name counts, as with getenv.
  static Environment of(const char* const* entries, std::filesystem::path working_dir);
};

}  // namespace kavrix::desktop
