#pragma once

// The expert advisor the application carries (ea/KavrixEA.mq5, built in as
// text) and its installation into MetaTrader 5's Experts folders.

#include "kavrix_desktop/host.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrix::desktop {

inline constexpr std::string_view kEaFileName = "KavrixEA.mq5";

// Where MetaTrader 5 is looked for. Read from the process at each command, so
// that tests hand in a fixture tree and leave the environment alone.
struct Mt5SearchRoots {
  std::optional<std::filesystem::path> home;         // none: nothing is found
  std::optional<std::filesystem::path> wine_prefix;  // WINEPREFIX, when absolute
  std::string user = "Unknown";                      // login name below Wine's drive_c/users

  // HOME (else the user database), WINEPREFIX and the effective user's login name.
  static Mt5SearchRoots from_process();
};

// The carried program text: UTF-8 with LF line ends.
std::string_view ea_source();

// The text between the first two double quotes of the first line holding
// "#property version" (everything after a lone quote), else "unknown".
std::string read_ea_version(std::string_view source);

// read_ea_version of the carried text.
const std::string& ea_version();

// The Experts folders that exist below the Wine bottles of `roots` (macOS
// bottles under "Library/Application Support" and the Linux Wine prefixes),
// sorted and without duplicates.
std::vector<std::filesystem::path> find_experts_dirs(const Mt5SearchRoots& roots);

// Writes the carried program into every Experts folder whose copy is missing
// or carries another version line. Failures are logged, never answered.
nlohmann::json install_ea(const Mt5SearchRoots& roots);

// Which Experts folders hold an up-to-date copy and which an outdated one.
nlohmann::json check_ea_installed(const Mt5SearchRoots& roots);

// The carried program text as a JSON string.
nlohmann::json get_ea_source();

// Saves the carried program as "KavrixEA.mq5" in home/Downloads (which must
// already exist).
InvokeResult download_ea(const std::optional<std::filesystem::path>& home);

}  // namespace kavrix::desktop
