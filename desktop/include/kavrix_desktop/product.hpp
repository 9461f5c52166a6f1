#pragma once

// Who the application is: the names every part of it uses.

#include "qz_core/build_settings.hpp"

#include <string_view>

namespace kavrix::desktop {

inline constexpr std::string_view product_name = "kavrix";
inline constexpr std::string_view product_version = qz::core::kAppVersion;  // "0.1.0"
// Reverse-domain identifier; also names the data directory.
inline constexpr std::string_view identifier = "app.kavrix.desktop";
inline constexpr std::string_view package_name = "kavrix-desktop";
// The environment variable that filters the log lines.
inline constexpr std::string_view log_filter_variable = "KAVRIX_LOG";

}  // namespace kavrix::desktop
