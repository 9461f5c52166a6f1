#pragma once

// The plugin commands: the backend's manifest of offered plugins, checking it
// against the plugins directory, and downloading one plugin into it.

#include "kavrix_desktop/host.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrix::desktop {

struct AppState;

// The build's target triple, which the backend's downloads are named by.
#if defined(__x86_64__)
inline constexpr std::string_view kPluginPlatform = "x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
inline constexpr std::string_view kPluginPlatform = "aarch64-unknown-linux-gnu";
#else
#error "no plugin platform text for this architecture"
#endif

struct ManifestPlugin {
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::optional<std::string> display_name;
  bool available_for_platform = false;
  std::optional<std::string> sha256;
  std::optional<std::string> file;
};

struct ManifestResponse {
  std::vector<ManifestPlugin> plugins;
};

// Strict: a missing required key, a known key given twice, a wrong type or
// anything after the value fails; unknown keys are skipped.
std::expected<ManifestResponse, std::string> parse_plugin_manifest(std::string_view text);

inline constexpr std::chrono::milliseconds kManifestTimeout{10'000};

// POSTs the platform to "/api/plugins/manifest" and reads the answer whatever its status.
std::expected<ManifestResponse, std::string> fetch_plugin_manifest(
    std::string_view base_url, std::chrono::milliseconds timeout = kManifestTimeout);

// Bytes other than ASCII letters, digits and "-._~" as %XX.
std::string percent_encode(std::string_view text);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

struct PluginDownloadLimits {
  std::chrono::milliseconds timeout{300'000};
  std::size_t max_bytes = 256u << 20;
};

InvokeResult plugins_check_updates(AppState& state);
InvokeResult plugins_download(AppState& state, const std::string& name, const PluginDownloadLimits& limits = {});

}  // namespace kavrix::desktop
