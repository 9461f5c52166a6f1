#pragma once

// What the command line can set; everything else is fixed at build time.

#include "qz_bridge/default_port.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrix::desktop {

inline constexpr std::string_view kDefaultBackendUrl = "https://api.kavrix.app";
inline constexpr std::uint16_t kDefaultPagePort = 1430;

struct Options {
  bool help = false;  // --help or -h: print the usage and exit; the arguments after it are not read
  bool headless = false;
  std::uint16_t port = kDefaultPagePort;          // page host; 0 picks a free port
  std::optional<std::filesystem::path> data_dir;  // absent: the per-user data directory
  std::uint16_t bridge_port = qz::bridge::kDefaultBridgePort;
  std::string backend_url{kDefaultBackendUrl};
  // 64 hex digits; absent: the build's key.
  std::optional<std::string> bundle_key;
};

// Reads the arguments after the program name. Each option takes its value as
// the next argument or after '=' ("--port 0", "--port=0").
std::expected<Options, std::string> parse_command_line(std::span<const std::string_view> args);

inline constexpr std::string_view kUsage =
    "usage: kavrix [--headless] [--port N] [--data-dir DIR] [--bridge-port N] [--backend-url URL] "
    "[--bundle-key HEX]";

}  // namespace kavrix::desktop
